// The manager's record of one plug-in (PluginManagerAppModule::PluginBinding) and the CoreApi table
// that leads back to it. Only the manager's own sources include this header.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "plugin-manager/core_api.h"
#include "plugin-manager/manager/plugin_assets.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk {
class RemotingBindingModule;
}

namespace Vesk::Client {

// A plug-in's table with its binding right behind it: an entry finds its caller from the table.
struct PluginCoreTable {
    CoreApiFunctionTable table;
    PluginManagerAppModule::PluginBinding* binding = nullptr;
};
static_assert(std::is_standard_layout_v<PluginCoreTable>);

// One subscription of a plug-in to an event name. `external` marks subscriptions to events of the
// launcher-hosted plug-ins; their deliveries come from the external client, not from the server.
struct PluginSubscription {
    CBindingEventCallback callback = nullptr;
    void* context = nullptr;
    bool external = false;
    bool priority = false;
};

struct PluginManagerAppModule::PluginBinding {
    PluginDescription description;
    PluginFactoryResult factoryResult;
    PluginCoreTable api;
    CoreApi access;
    std::unique_ptr<RemotingBindingModule> bindingModule;
    PluginManagerAppModule* manager = nullptr;
    std::atomic<PluginRunState> runState{PluginRunState::kPending};

    // Event name -> subscription; one entry per name, a later subscription replaces it.
    std::map<std::string, PluginSubscription> subscriptions;
    mutable std::mutex subscriptionLock;

    // The plug-in's asset bundles and those mounted (written by the asset serving, read by the
    // routes).
    PluginAssetBundles assets;

    const std::string& FullName() const { return description.entry.names.fullName; }
    const std::string& ShortName() const { return description.entry.names.shortName; }
    // True when this plug-in is `fullName` or declares it as a dependency.
    bool DependsOn(const std::string& fullName) const;
};

// Writes a failure into a result record (whatever it held is overwritten, not freed).
void FailPluginResult(RemotingBindingResult* result, int32_t status, const std::string& message);

}  // namespace Vesk::Client
