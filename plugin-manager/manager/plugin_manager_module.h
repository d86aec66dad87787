// PluginManagerAppModule: the built-in module "plugin-manager" that turns the manifest and the
// descriptions into running plug-ins and takes them down again.
//
// OnInit loads the manifest and the descriptions, validates the load order and registers one job
// queue per plug-in. OnStart creates one PluginBinding per manifest entry and, unless loading is
// deferred (then POST "/plugin-manager/v1/load" does it), creates and initialises each admitted
// plug-in in load order: its factory runs on the main thread, its Initialize on its own queue
// while the main thread waits and keeps serving main-thread jobs. OnStop un-initialises them in
// reverse order, each after its functions were retired and its queue drained.
//
// Every plug-in reaches the process through its own CoreApi table; the callbacks find the plug-in's
// binding right behind the table. All hooks run on the main thread; the table's entries run on
// whatever thread the plug-in's code runs. Requests between plug-ins are in
// plugin_manager_requests.cpp, events in plugin_manager_events.cpp, the local API in
// plugin_manager_routes.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote_app_module.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/manager/plugin_manager_traffic.h"
#include "plugin-manager/direct_request_records.h"
#include "remoting/bindings/remoting_result.h"
#include "plugin-manager/plugin_metadata.h"
#include "plugin-manager/plugin_registry.h"

namespace Vesk {
class RemotingBindingModule;
}  // namespace Vesk

namespace Vesk::Client {

inline constexpr char kPluginManagerStatusUri[] = "/plugin-manager/v1/status";
inline constexpr char kPluginManagerLoadUri[] = "/plugin-manager/v1/load";
inline constexpr char kPluginManagerPluginsUri[] = "/plugin-manager/v2/plugins";
inline constexpr char kPluginManagerDescriptionsUri[] = "/plugin-manager/v2/descriptions";
inline constexpr char kPluginManagerManifestUri[] = "/plugin-manager/v3/plugins-manifest";

// The failure texts handed to a direct request's `fail`.
inline constexpr char kDirectRequestSelfReferential[] = "DIRECT_REQUEST_CLIENT_SELF_REFERENTIAL_REQUEST";
inline constexpr char kDirectRequestNonDependent[] = "CORE_API_DIRECT_REQUEST_INVALID_REQUEST_TO_NON_DEPENDENT";
inline constexpr char kDirectRequestNoScheduler[] = "SCHEDULER_NOT_AVAILABLE";
// The parallel queue on which asynchronous direct requests wait for their targets.
inline constexpr char kDirectRequestQueue[] = "direct";

struct PluginManagerOptions {
    std::optional<std::string> pluginsPath;
    std::optional<std::string> pluginsDataPath;
    std::string manifestName = kDefaultManifestName;
    bool deferredLoading = false;
    AppModuleStartupInfo startupInfo;
    std::optional<uint64_t> selectionMask;
    // The factories (the executable's generated table, or a test's own); null: every built-in id
    // without a factory. Not owned; must outlive the module.
    const PluginRegistry* registry = nullptr;
    // Web requests, launcher-hosted plug-ins and assets.
    PluginManagerTrafficOptions traffic;
};

// Where one plug-in stands, as the manager's status shows it.
enum class PluginRunState : int32_t {
    kPending = 0,       // not created (yet)
    kNotAvailable = 1,  // described and listed, but its code is not part of this build
    kNotSelected = 2,   // the other member of its selectable pair was chosen
    kRunning = 3,
    kFailed = 4,        // its Initialize failed or its factory threw: its functions are retired
    kStopped = 5,
    kNotBackend = 6,    // front-end or asset plug-in: never created here
};
const char* PluginRunStateName(PluginRunState state);

class PluginManagerAppModule : public RemoteAppModule {
public:
    struct PluginBinding;

    PluginManagerAppModule(App& app, PluginManagerOptions options);
    ~PluginManagerAppModule() override;

    Result OnInit() override;
    Result OnStart() override;
    void OnStop() override;
    void AddApplicationLogic(RemotingServer& server) override;
    // Main thread: every plug-in's bundles are unmounted and mounted again (the per-locale ones
    // follow the current locale), then "OnRegionLocaleChanged" is fired when declared.
    void OnRegionLocaleChanged(const std::string& region, const std::string& locale) override;

    PluginManagerState GetState() const { return state; }
    // {"state": ..., "plugins": {full name: run state}} as the status route answers it.
    BindingProperty StatusValue() const;
    // Runs plug-in initialisation once (the deferred load); later calls do nothing.
    void LoadPlugins();
    const PluginMetadata& GetMetadata() const { return metadata; }
    // The state of the named plug-in; empty when it has no binding.
    std::optional<PluginRunState> GetRunState(const std::string& fullName) const;
    PluginManagerTraffic& GetTraffic() { return *traffic; }

    // The request check of a plug-in's local request: the target (the path's first segment as a
    // back-end full name) must be a built-in module, the caller itself or a declared dependency,
    // and the request must name a method.
    static bool MayRequest(const PluginDescription& caller, uint32_t method, const std::string& path);

    // ---- The local API (see plugin_manager_routes.cpp).
    // [PluginResource] of every binding in load order; one plug-in's record (404 "Plugin not found.").
    BindingProperty PluginsValue() const;
    RemotingTypedResult<BindingProperty> PluginValue(const std::string& plugin) const;
    // The descriptions as read, in load order; one plug-in's description (404 "Plugin not found.").
    BindingProperty DescriptionsValue() const;
    RemotingTypedResult<BindingProperty> DescriptionValue(const std::string& plugin) const;
    // The {plugin} argument of a route: a full name ("vqx-" prefix) or a back-end short name.
    PluginBinding* FindPluginBinding(const std::string& plugin) const;
    // Routes registered after the manager's own ones (the asset routes). Set before the App
    // registers its routes.
    using RouteAdder = std::function<void(RemotingServer& server)>;
    void AddRoutes(RouteAdder adder) { routeAdders.push_back(std::move(adder)); }
    // Where GET "/plugin-manager/v1/external-plugins/availability" reads its answer (the external
    // client, under its own lock); NotAvailable without one.
    void SetExternalAvailabilitySource(std::function<ExternalPluginsResource()> source)
    {
        externalAvailability = std::move(source);
    }

private:
    bool ValidatePlugins();
    bool ValidatePlugin(const PluginDescription& description);
    void BuildContractMap();
    void RegisterPluginQueues();
    void CreatePluginBindings();
    void InitPlugins();
    void InitPlugin(PluginBinding& binding);
    void UnInitPlugin(PluginBinding& binding);
    void RetireBinding(PluginBinding& binding);
    void RebuildRoutes();
    void PublishState();
    void WaitOnMainThread(const std::shared_ptr<JobCompletion>& done);

    void DeclarePluginManagerTypes(RemotingServer& server);
    void FireRegionLocaleChanged(const std::string& region, const std::string& locale);

    // CoreApi callbacks.
    friend struct PluginCoreApiCallbacks;
    void CoreApiRequest(PluginBinding& binding, RemotingBindingResult* result, const RemotingBindingRequest* request);
    void CoreApiDirectRequest(PluginBinding& binding, CoreApiDirectFunctionResult* result,
                              CoreApiDirectFunctionRequest* request);
    void SendDirectRequestSync(PluginBinding& binding, const std::string& target, CoreApiDirectFunctionResult* result,
                               CoreApiDirectFunctionRequest* request);
    void SendDirectRequestAsync(PluginBinding& binding, const std::string& target, CoreApiDirectFunctionResult* result,
                                CoreApiDirectFunctionRequest* request);
    // Queues `job` on the queue `target`; with `wait`, waits until `done` is fulfilled or the job
    // was dropped unrun. False when the job was not run: refused, or dropped by a stopping queue.
    bool QueueDirectRequestJob(const std::string& source, const std::string& target, const std::string& name,
                               std::function<void()> job, std::promise<void>* done, bool wait);
    void CoreApiFireEvent(PluginBinding& binding, const CBindingEvent* event);
    void CoreApiSubscribe(PluginBinding& binding, const char* eventName, uint32_t subscriberId,
                          CBindingEventCallback callback, void* context, bool priority);
    void CoreApiUnsubscribe(PluginBinding& binding, const char* eventName, uint32_t subscriberId);
    void DeclareEventOnDemand(const std::string& eventName);
    // The server's handler of one subscriber: drops what the target may not see, queues the rest.
    void QueueEvent(PluginBinding& target, const std::string& eventName, const BindingProperty& value, bool priority);
    uint32_t CoreApiQueueJob(PluginBinding& binding, const char* name, void (*function)(void*), void* argument,
                             double delaySeconds, bool priority);
    // The queue that serves a plug-in or a contract's implementer; empty when none is known.
    std::string QueueOfPlugin(const std::string& fullName) const;

    PluginManagerOptions options;
    const PluginRegistry& registry;
    PluginFileSystem fileSystem;
    PluginMetadata metadata;
    std::map<std::string, std::string> contracts;  // contract full name -> implementing plug-in
    PluginManagerState state = PluginManagerState::NotReady;
    bool pluginsLoaded = false;
    std::atomic<bool> stopping{false};
    RemotingServer* remotingServer = nullptr;
    std::vector<std::unique_ptr<PluginBinding>> bindings;
    std::unique_ptr<PluginManagerTraffic> traffic;
    std::vector<RouteAdder> routeAdders;
    std::function<ExternalPluginsResource()> externalAvailability;
};

// Calls the subscriber's callback with the event when the binding still holds a subscription of
// that name of the same kind (`external`: an event of a launcher-hosted plug-in). Runs on the
// subscriber's queue; a value that does not convert is not delivered.
void DeliverEventToPlugin(const std::string& eventName, const BindingProperty& value,
                          PluginManagerAppModule::PluginBinding& target, const BindingManager* types, bool external);

}  // namespace Vesk::Client
