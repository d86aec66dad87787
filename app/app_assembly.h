// Application assembly: the App's start options from the start-up settings, the launcher client's
// port and token, the local API endpoint and the process singleton wired into the App's run steps,
// and the signal watch through which SIGTERM and SIGINT end the run like a quit request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_options.h"
#include "app/app_endpoint.h"
#include "app/process_singleton.h"
#include "foundation/telemetry/logging_api.h"

namespace Vesk {
class AsyncFileLogger;
}

namespace Vesk::Client {

struct StartupSettings;

// The App's start options: the arguments, the "system.yaml" values, the version text, the install
// directory, the log folder without the "--log-subdir" part, the crash-reporting choice, developer
// features off, and the log cessation check. The check holds the file-logger slot (which must
// outlive the App) and the cessation size; once the logger in the slot has written that many bytes
// it stops the file log for the rest of the run. Nothing happens while the slot is empty.
AppOptions MakeAppOptions(const std::vector<std::string>& arguments, const StartupSettings& settings,
                          const std::unique_ptr<AsyncFileLogger>& fileLogger);

// The launcher client's local API as the command line names it: "--veskclient-auth-token" and the
// port of "--veskclient-app-port" (absent when the option is absent or empty; ParsePort logs an
// invalid one and it stays absent).
struct LauncherClientOptions {
    std::optional<uint16_t> port;
    std::optional<std::string> authToken;
};
LauncherClientOptions ReadLauncherClientOptions(const std::vector<std::string>& arguments);

// The KZV options status: "--\nKZV Options Status (Mask: <mask>):\n" and one line per named bit.
std::string PrintKzvOptions(uint64_t mask);
// "--kzv-opts": absent or unreadable gives 0 (each logged); a read mask is logged with its status.
// The mask reaches every plug-in through its start-up record.
uint64_t ReadKzvOptions(const std::vector<std::string>& arguments);

// Owns what the run steps use; must outlive App::Run.
class AppAssembly {
public:
    // `identityFolder`: where the local API's key and certificate are kept.
    AppAssembly(App& app, std::string identityFolder);
    ~AppAssembly();

    // Fills the App's steps: "Init Remoting Socket" (and the App's port), "Init Logging Remoting
    // Interface" (the logging functions and "OnLog"), "Adding Remoting Calls"
    // (App::AddRemotingCalls with the endpoint's token routes), "Acquiring
    // Process Singleton" (the lockfile password accepted for "vesk", then the lockfile; a singleton
    // that did not acquire is deleted at once), its release, and "Init Remoting Server".
    void InstallRunSteps();

    AppEndpoint& GetEndpoint() { return endpoint; }

private:
    App& app;
    AppEndpoint endpoint;
    std::string identityFolder;
    PreparedIdentitySource preparedIdentity;  // a new server identity being made, when one is needed
    std::unique_ptr<ProcessSingleton> singleton;
    std::unique_ptr<LoggingApi> loggingApi;  // one per process; made by "Init Logging Remoting Interface"
};

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts afterwards). Call first
// thing in Main, before any thread exists.
void BlockTerminationSignals();

// Waits on its own thread for SIGTERM or SIGINT and then queues App::Quit on the main thread.
class TerminationSignalWatch {
public:
    explicit TerminationSignalWatch(App& app);
    ~TerminationSignalWatch();
    TerminationSignalWatch(const TerminationSignalWatch&) = delete;
    TerminationSignalWatch& operator=(const TerminationSignalWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace Vesk::Client
