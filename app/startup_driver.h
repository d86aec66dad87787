// The start-up and shutdown driver of the back-end process: builds the long-lived objects in their
// fixed order (logger, arguments, working directory and settings, file log, the permission repair
// mode, banner, the working-directory check, command-line log, the App and its run steps), runs
// the App, tears everything down and returns the process's exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {
class BindingProperty;
}

namespace Vesk::ServicesAPI {
class MetricsRegistry;
}

namespace Vesk::Client {

class App;
class RemoteAppModule;
struct ServicesApiHandle;

struct StartupSettings;

// Asks for the launcher client's new local-API port and auth token after the launcher client was
// lost; gives up when the predicate says so.
using LauncherReconnectProvider =
    std::function<MaybeType<Failure, std::pair<uint16_t, std::string>>(std::function<bool()> giveUp)>;

// The player's current (region, locale), read at any time from any thread.
using RegionLocaleProvider = std::function<std::pair<std::string, std::string>()>;

// What start-up hands the plug-in manager besides the App and the arguments; any may be empty.
struct PluginManagerStartup {
    LauncherReconnectProvider launcherRecovery;
    RegionLocaleProvider regionLocale;
    // For every plug-in's start-up record: the KZV options mask ("--kzv-opts"), the region's
    // platform id, the services library's handle and its metrics registry (borrowed; they outlive
    // the plug-in manager).
    uint64_t kzvOptionsMask = 0;
    std::string platformId;
    ServicesApiHandle* servicesApi = nullptr;
    ServicesAPI::MetricsRegistry* metrics = nullptr;
};

// Creates the plug-in manager, the last built-in module, from the App, the arguments and the
// start-up objects above. The executable provides it (the manager's library builds on this one).
using PluginManagerFactory = std::function<std::unique_ptr<RemoteAppModule>(
    App& app, const std::vector<std::string>& arguments, const PluginManagerStartup& startup)>;

// The built-in system modules and the start-up objects they need (the system settings, the
// machine id, the telemetry client, the data store's settings). They live in a library above the
// App, so the executable hands them to Main. Each step runs once, on the main thread, in order.
class SystemModules {
public:
    virtual ~SystemModules() = default;
    // Loads "system.yaml" with the command-line overrides (ends the process when it cannot).
    virtual BindingProperty LoadSystemYaml(const std::vector<std::string>& arguments) = 0;
    // After the settings and the file log: machine id, telemetry client, data store settings.
    virtual void BeforeApp(const StartupSettings& settings, const std::vector<std::string>& arguments) = 0;
    // The telemetry event sender handed to the App (may be null).
    virtual void* TelemetryEventSender() = 0;
    // Creates the built-in modules in order, adds them to the App and fills its hooks.
    virtual void CreateModules(App& app) = 0;
    // After BeforeApp: the hand-off to the launcher client. An exit code when the process ends
    // here (the launcher client took over, or failed critically), else nothing.
    virtual std::optional<int> HandOffToLauncher(const StartupSettings&, const std::vector<std::string>&)
    {
        return std::nullopt;
    }
    // After a hand-off that let start-up go on: the chosen hand-off's recovery, for the plug-in
    // manager's external client. Empty when there is none.
    virtual LauncherReconnectProvider LauncherRecovery() const { return {}; }
    // After BeforeApp: the data store's region and locale, for the plug-ins' assets. Empty when
    // there is no data store.
    virtual RegionLocaleProvider RegionLocale() const { return {}; }
    // After CreateModules, before the plug-in manager: metrics and the services library, started
    // for the region's platform id without waiting for the network; fills the platform id, the
    // services handle and the metrics registry of `startup`.
    virtual void StartServices(PluginManagerStartup& /*startup*/) {}
    // After the plug-in manager is destroyed: the services library shut down and deleted, then the
    // metrics registry.
    virtual void StopServices() {}
};
using SystemModulesFactory = std::function<std::unique_ptr<SystemModules>()>;

// `arguments`: the command line without the program path. Main thread, once per process.
// Without a factory no built-in system module, or no plug-in manager, is created.
int Main(std::vector<std::string> arguments, const SystemModulesFactory& systemModules = {},
         const PluginManagerFactory& createPluginManager = {});

// The folder of the local API's key and certificate: "<user data folder>/<application>/Remoting".
std::string RemotingIdentityFolder(const std::string& applicationName);

}  // namespace Vesk::Client
