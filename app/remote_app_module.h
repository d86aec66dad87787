// RemoteAppModule: the base of the modules compiled into the back end (tracing, telemetry, data
// store, system information, crash reporting, plug-in manager). Where a plug-in goes through the
// plug-in manager's CoreApi table, a built-in module calls the App, its scheduler and its server
// directly. Its jobs, events and requests run on its own job queue: a main-thread queue for every
// built-in module except tracing.
//
// Threads: the operations run on the thread of the module's current job. RequestInternal blocks
// its caller until the request ran; on the main thread it keeps running main-thread jobs meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "plugin-manager/app_module.h"

namespace Vesk {
class RemotingServer;
}

namespace Vesk::Client {

class RemoteAppModule : public AppModule {
public:
    using Result = RemoteAppModuleResult;

    // Registers the module's queue (kind 1) with the threading type: 1 main thread, 5 parallel.
    RemoteAppModule(App& app, const std::string& name, ThreadingType threadingType);
    ~RemoteAppModule() override;

    // ---- AppModule operations.
    void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) override;
    void AddTraceRecord(const std::string& name, const std::string& source, const std::string& destination,
                        const std::string& tags, const std::string& details) override;
    void BeginTimeSeriesEvent(const std::string& eventName, uint64_t time) override;
    void EndTimeSeriesEvent(const std::string& eventName, const char* suffix) override;
    void AddTimeSeriesMarker(const std::string& eventName, const std::string& marker) override;
    void BeginTracingPhase(const std::string& phaseName, int32_t importance) override;
    void EndTracingPhase(const std::string& phaseName) override;
    void AddNonTimingEvent(const NonTimingEvent& event) override;
    void TraceSubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceEventFired(const std::string& description, uint32_t moduleId) override;
    void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                          const std::string& method, int32_t argumentCount, const BindingProperty& arguments) override;
    void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                           const std::string& typeName, bool isError, bool success,
                           const BindingProperty& result) override;
    void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                  const std::string& method, uint64_t timeoutMillis,
                                  const std::string& payload) override;
    void TraceServiceProxyResponse(uint64_t requestId, const std::string& service, const std::string& method,
                                   int32_t payloadSize, const std::string& status, int32_t success,
                                   const std::string& text) override;
    void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                    const std::string& url, const std::vector<std::string>& arguments) override;
    void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                     bool succeeded, const BindingProperty& result) override;
    void AddStepEvent(const std::string& eventName) override;
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const BindingProperty& payload) override;
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const AString& payload) override;
    void ReportError(const std::string& errorName, const std::string& text, const BindingProperty& details) override;
    // A synchronous local request to the App, a built-in module or a plug-in, run as a job of the
    // queue named by the path's first segment; 503 when it cannot be queued.
    void RequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) override;
    // Answered 501: built-in modules do not reach the launcher-hosted plug-ins.
    void ExternalPluginRequestInternal(RemotingBindingResult* result, const RemotingBindingRequest* request) override;
    void ExternalWebRequestInternal(CoreApiExternalWebResult* result, const CoreApiExternalWebRequest* request) override;
    void FireEvent(const CBindingEvent* event) override;
    void SubscribeInternal(const char* eventName, uint32_t subscriptionId, CBindingEventCallback callback,
                           void* data, bool system) override;
    void UnsubscribeInternal(const char* eventName, uint32_t subscriptionId) override;
    void SubscribeExternalPluginInternal(const char* eventName, uint32_t id, CBindingEventCallback callback,
                                         void* data, bool system) override;
    void UnsubscribeExternalPluginInternal(const char* eventName, uint32_t id) override;
    // Queues function(data) on the module's own queue, due now plus the delay.
    uint32_t QueueJobInternal(const char* jobName, void (*function)(void*), void* data, double delaySeconds,
                              bool system) override;
    // On the main thread: runs the App's due main-thread jobs. On a dispatcher: yields the current
    // job's executing slot (AppScheduler::Yield).
    void Yield() override;
    void BeginSchedulerTrace(const std::string& traceName, int32_t kind) override;
    void EndSchedulerTrace() override;

    // ---- Life operations that the App calls.
    virtual Result OnInit() { return {}; }
    virtual Result OnStart() { return {}; }
    // Reserved hook; nothing calls it.
    virtual void OnReserved() {}
    virtual void OnStop() {}
    virtual void OnRegionLocaleChanged(const std::string& region, const std::string& locale);
    // Unsubscribes every event handler and empties the module's tables; the start-up driver calls
    // it after the run, while the App's server still exists (built-in modules outlive the App).
    void ReleaseEventHandlers() { Cleanup(); }
    // A module that serves local API routes registers them here.
    virtual void AddApplicationLogic(RemotingServer& server);

    const std::string& GetName() const { return moduleName; }
    uint32_t GetQueueId() const { return queueId; }
    App& GetApp() const { return app; }
    RemotingServer* GetServer() const { return server; }
    void SetServer(RemotingServer* value) { server = value; }

protected:
    // Where RunLocalRequest sends a request: the queue that runs it, the caller's queue name, the
    // failure text when it is not run, and the calling plug-in (empty for a built-in module), whom
    // the route sees through CurrentLocalCaller().
    struct LocalRequestRoute {
        std::string queue;
        std::string source;
        const char* notQueuedMessage = "";
        std::optional<std::string> caller;
    };
    // Runs the request as a job of route.queue (it may run inline on this dispatcher) and waits for
    // it; 503 with the route's message when the job is refused or dropped unrun.
    void RunLocalRequest(RemotingBindingResult* result, const RemotingBindingRequest* request,
                         const LocalRequestRoute& route);
    // The call records of a local request (connection 0, no peer), dropped without a tracing module.
    static void TraceCallStart(App& app, const RemotingBindingRequest& request, uint64_t requestNumber,
                               uint32_t jobId);
    static void TraceCallEnd(App& app, const RemotingBindingResult& result, uint64_t requestNumber, int32_t method);
    // Declares an "OnJsonApiEvent_..." or "OnJqzxEvent_..." name on the server unless it exists.
    void DeclareEventIfNeeded(const std::string& eventName);
    // "Event: <name>", with " (<type> <uri>)" for "OnJsonApiEvent" and " (<typeName>)" for
    // "OnJqzxEvent": the name of the job that delivers an event.
    static std::string EventJobName(const std::string& eventName, const BindingProperty& value);
    // Waits until `done` completes: the main thread keeps running its jobs, a dispatcher lends its
    // slot to other work (and, when the scheduler stops, waits for the job before rethrowing), any
    // other thread sleeps. Labelled in the scheduler trace.
    void WaitForJob(JobCompletion& done, const std::string& label, uint32_t jobId);

private:
    void QueueEvent(const std::string& eventName, const BindingProperty& value, CBindingEventCallback callback,
                    void* data, bool system);

    std::string moduleName;
    uint32_t queueId = 0;
    App& app;
    RemotingServer* server = nullptr;
};

}  // namespace Vesk::Client
