// The base of every module of the application. ResourceSubscriber holds a module's resource
// subscriptions; AppModule adds the module's identity, its tables of event handlers, timers, jobs
// and service-proxy waiters, and the virtual operations through which a module reaches the rest of
// the process. AppModule implements only the subscription operations; every operation that needs
// the process is pure and is implemented by PluginAppModule (through the CoreApi table) or by
// RemoteAppModule (directly against the App).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/astring.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "plugin-manager/core_api.h"

namespace Vesk {
class BindingManager;
}

namespace Vesk::Client {

class AppModule;

// Resource event types.
enum class PluginResourceEventType : int32_t { Create = 0, Update = 1, Delete = 2 };

// "Create", "Update" or "Delete"; null for any other value.
inline const char* PluginResourceEventTypeName(int64_t type)
{
    static const char* const kNames[] = {"Create", "Update", "Delete"};
    return type >= 0 && type < 3 ? kNames[type] : nullptr;
}

// One resource change: {uri; event type; data, empty for a deletion}.
struct PluginResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    BindingProperty data;
};

// The channel name of a resource URI: "OnJsonApiEvent_" followed by the URI's first three
// non-empty segments joined by "_" (five when the first is "qzv-platform-config").
std::string JsonApiEventName(const std::string& uri);

// The subscription part of every module.
class ResourceSubscriber {
public:
    using ResourceCallback = std::function<void(const PluginResourceEvent&)>;
    using ValueGetter = std::function<MaybeType<Failure, BindingProperty>(const std::string& uri)>;

    ResourceSubscriber() = default;
    ResourceSubscriber(const ResourceSubscriber&) = delete;
    ResourceSubscriber& operator=(const ResourceSubscriber&) = delete;
    virtual ~ResourceSubscriber() = default;
    virtual void Subscribe(const std::string& uri);
    virtual void Unsubscribe(const std::string& uri);

    // Moves the getter in and keeps the manager pointer; from then on subscriptions are accepted.
    void Initialize(ValueGetter getter, BindingManager* manager);
    bool IsInitialized() const { return static_cast<bool>(valueGetter); }

protected:
    std::unordered_map<std::string, ResourceCallback> exactSubscriptions;
    std::unordered_map<std::string, ResourceCallback> wildcardSubscriptions;
    ValueGetter valueGetter;
    BindingManager* subscriberBindingManager = nullptr;
    std::unordered_set<std::string> subscriberTexts;
};

// The sending side of a module's telemetry; bound to its module. Created by AppModule::Initialize.
class AppModuleTelemetryEventSender {
public:
    explicit AppModuleTelemetryEventSender(AppModule& owner) : owner(owner) {}
    virtual ~AppModuleTelemetryEventSender() = default;
    AppModule& GetOwner() const { return owner; }

private:
    AppModule& owner;
};

// A service-proxy answer kept for its waiter.
struct PluginServiceProxyResponse {
    std::string uuid;
    std::string serviceName;
    std::string methodName;
    std::string payload;
    int32_t status = 0;
    std::string error;
};

// A legacy data-service push delivered to a module.
struct PluginJqzxEvent {
    std::string clientId;
    std::string subtopic;
    std::string typeName;
    BindingProperty body;
};

// One named timer of a module, and one queued job waiting to run.
struct TimerEntry {
    uint64_t generation = 0;
    double periodSeconds = 0.0;
    std::function<void()> callback;
};
struct PendingJob {
    std::string name;
    std::function<void()> body;
};

class AppModule : public ResourceSubscriber {
public:
    using EventHandler = std::function<void(const PluginResourceEvent&)>;
    using JqzxHandler = std::function<void(const PluginJqzxEvent&)>;
    using ServiceProxyHandler = std::function<void(const PluginServiceProxyResponse&)>;

    AppModule() = default;
    ~AppModule() override;

    // ---- Virtual operations, in table order.
    // Counts subscribers per channel and subscribes the channel on first use.
    void Subscribe(const std::string& uri) override;
    // Releases the channel with its last subscriber.
    void Unsubscribe(const std::string& uri) override;
    // Remembers the launcher-hosted plug-ins' availability.
    virtual void OnExternalPluginsAvailabilityChanged(uint32_t state);
    virtual void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request);
    virtual void AddTraceRecord(const std::string& a, const std::string& b, const std::string& c,
                                const std::string& d, const std::string& e) = 0;
    virtual void BeginTimeSeriesEvent(const std::string& name, uint64_t time) = 0;
    virtual void EndTimeSeriesEvent(const std::string& name, const char* suffix) = 0;
    virtual void AddTimeSeriesMarker(const std::string& name, const std::string& marker) = 0;
    virtual void BeginTracingPhase(const std::string& name, int32_t importance) = 0;
    virtual void EndTracingPhase(const std::string& name) = 0;
    virtual void AddNonTimingEvent(const NonTimingEvent& event) = 0;
    virtual void TraceSubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceEventFired(const std::string& description, uint32_t moduleId) = 0;
    virtual void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                                  const std::string& method, int32_t argumentCount,
                                  const BindingProperty& arguments) = 0;
    virtual void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                                   const std::string& typeName, bool isError, bool secondFlag,
                                   const BindingProperty& result) = 0;
    virtual void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                          const std::string& method, uint64_t value, const std::string& text) = 0;
    virtual void TraceServiceProxyResponse(uint64_t id, const std::string& a, const std::string& b, int32_t c,
                                           const std::string& d, int32_t e, const std::string& f) = 0;
    virtual void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                            const std::string& url, const std::vector<std::string>& list) = 0;
    virtual void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                             bool succeeded, const BindingProperty& value) = 0;
    virtual void AddStepEvent(const std::string& name) = 0;
    virtual void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded,
                                        const BindingProperty& payload) = 0;
    virtual void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload) = 0;
    virtual void ReportError(const std::string& name, const std::string& text, const BindingProperty& details) = 0;
    virtual void RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) = 0;
    virtual void ExternalPluginRequestInternal(RemotingBindingResult* result,
                                               const RemotingBindingRequest* request) = 0;
    virtual void ExternalWebRequestInternal(CoreApiExternalWebResult* result,
                                            const CoreApiExternalWebRequest* request) = 0;
    virtual void FireEvent(const CBindingEvent* event) = 0;
    virtual void SubscribeInternal(const char* eventName, uint32_t moduleId, CBindingEventCallback callback,
                                   void* context, bool system) = 0;
    virtual void UnsubscribeInternal(const char* eventName, uint32_t moduleId) = 0;
    virtual void SubscribeExternalPluginInternal(const char* eventName, uint32_t moduleId,
                                                 CBindingEventCallback callback, void* context, bool system) = 0;
    virtual void UnsubscribeExternalPluginInternal(const char* eventName, uint32_t moduleId) = 0;
    virtual uint32_t QueueJobInternal(const char* name, void (*function)(void*), void* data, double delaySeconds,
                                      bool system) = 0;
    virtual void Yield() = 0;
    virtual void BeginSchedulerTrace(const std::string& name, int32_t kind) = 0;
    virtual void EndSchedulerTrace() = 0;

    // ---- Services.
    // The module's own initialisation: id, request counter, name, user agent, telemetry sender and
    // the resource value getter (a local GET of the URI).
    void Initialize(uint32_t id, const std::string& moduleName, const std::string& agent);
    // Installs the handler of an event name and subscribes the name.
    void SubscribeToEvent(const std::string& eventName, EventHandler handler, bool system);
    // Lets the module's current job give way to others, labelled "Wait: yield" in the trace.
    void YieldJob();
    // The next traced request id (atomic fetch-and-add).
    uint64_t NextRequestId() { return requestCounter.fetch_add(1); }

    const std::string& GetModuleNameData() const { return name; }
    uint32_t GetModuleId() const { return moduleId; }
    const std::string& GetUserAgent() const { return userAgent; }
    AppModuleTelemetryEventSender* GetTelemetryEventSender() const { return telemetryEventSender.get(); }
    BindingManager* GetModuleBindingManager() const { return bindingManager; }
    uint32_t GetExternalPluginsState() const;
    uint32_t GetSubscriptionCount(const std::string& channel) const;
    bool HasEventHandler(const std::string& eventName) const { return eventHandlers.count(eventName) != 0; }
    bool IsStopping() const { return stopping; }

    // The boundary callback of every resource-channel subscription; the context is the module.
    static void ResourceEventCallback(const CBindingEvent* event);

protected:
    // Un-initialisation clean-up: unsubscribes every event handler and empties the tables.
    void Cleanup();

    BindingManager* bindingManager = nullptr;
    uint32_t moduleId = 0;
    std::atomic<uint64_t> requestCounter{1};
    std::string name;
    std::string userAgent;
    std::unique_ptr<AppModuleTelemetryEventSender> telemetryEventSender;
    std::unordered_map<std::string, std::string> jqzxClassNames;
    std::unordered_map<uint64_t, std::string> jqzxClassNamesByType;
    std::unordered_map<std::string, std::shared_ptr<EventHandler>> eventHandlers;
    mutable std::mutex externalPluginsLock;
    std::unordered_set<std::string> watchedExternalChannels;
    uint32_t externalPluginsState = 0;
    std::unordered_map<std::string, uint32_t> subscriptionCounts;
    std::unordered_map<std::string, JqzxHandler> jqzxEventHandlers;
    std::unordered_map<std::string, ServiceProxyHandler> serviceProxyWaiters;
    std::unordered_map<std::string, ServiceProxyHandler> serviceProxyAsyncHandlers;
    std::unordered_map<std::string, PluginServiceProxyResponse> pendingServiceProxyResponses;
    std::mutex serviceProxyLock;
    std::unordered_map<std::string, TimerEntry> timers;
    std::mutex timerLock;
    std::unordered_map<uint64_t, PendingJob> pendingJobs;
    uint64_t nextJobSequence = 1;
    std::mutex jobLock;
    std::unordered_map<std::string, std::shared_ptr<std::function<void(const PluginJqzxEvent&)>>> jqzxHandlerTable;
    bool stopping = false;

private:
    void DispatchResourceEvent(const PluginResourceEvent& event);
    MaybeType<Failure, BindingProperty> ReadLocalValue(const std::string& uri);
};

}  // namespace Vesk::Client
