#include "plugin-manager/manager/plugin_manager_startup.h"

#include "app/app_assembly.h"
#include "app/command_line.h"
#include "plugin-manager/parse_bitmask.h"

namespace Vesk::Client {

PluginManagerOptions ReadPluginManagerOptions(const std::vector<std::string>& arguments,
                                              const PluginManagerStartup& startup)
{
    PluginManagerOptions options;
    if (const std::optional<std::string> value = GetOptionValue("--plugins-mask", arguments)) {
        auto mask = ParseBitmask(AString(value->c_str()));
        if (!mask.IsFailed())
            options.selectionMask = *mask;
    }
    options.startupInfo.arguments = arguments;
    options.startupInfo.SetKzvOptionsMask(startup.kzvOptionsMask);
    options.pluginsPath = GetOptionValue("--plugins-path", arguments);
    options.pluginsDataPath = GetOptionValue("--plugins-data-path", arguments);
    options.manifestName = GetOptionValue("--manifest-name", arguments).value_or(kDefaultManifestName);
    options.deferredLoading = HasOption("--quick-launch", arguments) && !HasOption("--headless", arguments);
    const LauncherClientOptions launcher = ReadLauncherClientOptions(arguments);
    options.traffic.launcherPort = launcher.port;
    options.traffic.launcherToken = launcher.authToken;
    if (startup.launcherRecovery)
        options.traffic.reconnectInfo = ReconnectInfoFromLauncherRecovery(startup.launcherRecovery);
    if (startup.regionLocale) {
        options.traffic.regionLocale = startup.regionLocale;
        auto [region, locale] = startup.regionLocale();
        options.startupInfo.SetRegion(std::move(region));
        options.startupInfo.SetLocale(std::move(locale));
    }
    options.startupInfo.SetPlatformId(startup.platformId);
    options.startupInfo.SetServicesApi(startup.servicesApi);
    options.startupInfo.SetMetrics(startup.metrics);
    return options;
}

ReconnectInfo ReconnectInfoFromLauncherRecovery(LauncherReconnectProvider recovery)
{
    if (!recovery)
        return {};
    return [recovery = std::move(recovery)](const std::function<bool()>& giveUp) -> MaybeType<Failure, LauncherEndpoint> {
        MaybeType<Failure, std::pair<uint16_t, std::string>> endpoint = recovery(giveUp);
        if (endpoint.IsFailed())
            return endpoint.GetFailure();
        return LauncherEndpoint{endpoint->first, endpoint->second};
    };
}

std::unique_ptr<RemoteAppModule> CreatePluginManagerModule(App& app, const std::vector<std::string>& arguments,
                                                            const PluginManagerStartup& startup,
                                                            const PluginRegistry* registry)
{
    PluginManagerOptions options = ReadPluginManagerOptions(arguments, startup);
    options.registry = registry;
    return std::make_unique<PluginManagerAppModule>(app, std::move(options));
}

}  // namespace Vesk::Client
