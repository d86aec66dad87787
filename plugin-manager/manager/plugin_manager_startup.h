// What start-up reads for the plug-in manager from the command line: folders, manifest name,
// deferred loading and the plug-in selection mask; and the creation of the module itself, which
// the executable hands to the start-up driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/startup_driver.h"
#include "plugin-manager/manager/plugin_manager_module.h"

namespace Vesk::Client {

// The manager's options from the arguments: "--plugins-path", "--plugins-data-path",
// "--manifest-name", "--quick-launch" without "--headless", "--plugins-mask" (an unreadable mask is
// ignored), the launcher client's port and token; and from start-up: the launcher recovery for the
// external client when the launcher went away, and the data store's region and locale for the
// assets. The start-up record every plug-in gets holds the arguments, start-up's KZV mask, the
// region and locale of this moment, the platform id, the services handle and the metrics.
PluginManagerOptions ReadPluginManagerOptions(const std::vector<std::string>& arguments,
                                              const PluginManagerStartup& startup = {});
// The external client's way to a launcher that moved, from start-up's launcher recovery.
ReconnectInfo ReconnectInfoFromLauncherRecovery(LauncherReconnectProvider recovery);
// The manager as start-up creates it: the options above and the plug-in table of the executable
// (not owned; null: no plug-in has a factory).
std::unique_ptr<RemoteAppModule> CreatePluginManagerModule(App& app, const std::vector<std::string>& arguments,
                                                            const PluginManagerStartup& startup,
                                                            const PluginRegistry* registry);

}  // namespace Vesk::Client
