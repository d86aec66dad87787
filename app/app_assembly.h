// Application assembly: wires the local API endpoint and the process singleton into the App's run
// steps, and the signal watch through which SIGTERM and SIGINT end the run like a quit request.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "app/app_endpoint.h"
#include "app/process_singleton.h"
#include "foundation/telemetry/logging_api.h"

namespace Vesk::Client {

// Owns what the run steps use; must outlive App::Run.
class AppAssembly {
public:
    // `identityFolder`: where the local API's key and certificate are kept.
    AppAssembly(App& app, std::string identityFolder);
    ~AppAssembly();

    // Fills the App's steps: "Init Remoting Socket" (and the App's port), "Init Logging Remoting
    // Interface" (the logging functions and "OnLog"), "Adding Remoting Calls"
    // (App::AddRemotingCalls with the endpoint's token routes), "Acquiring
    // Process Singleton" (the lockfile password accepted for "vesk", then the lockfile), its
    // release, and "Init Remoting Server".
    void InstallRunSteps();

    AppEndpoint& GetEndpoint() { return endpoint; }

private:
    App& app;
    AppEndpoint endpoint;
    std::string identityFolder;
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
