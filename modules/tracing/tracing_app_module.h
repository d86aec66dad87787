// TracingAppModule: the built-in module "tracing" (parallel queue) with the "/tracing/v1/" routes
// through which local clients add their own records; and TraceSessionTracing, the App's view of
// the tracing session.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_tracing.h"
#include "app/remote_app_module.h"
#include "modules/tracing/trace_session.h"

namespace Vesk::Client {

// A caller's wall-clock `when` (microseconds since 1970) moved onto the steady base: the record
// keeps the caller's distance from now; future times become now, times before the steady clock's
// start become 0.
uint64_t WallToSteadyMicros(uint64_t when, uint64_t wallNow, uint64_t steadyNow);

class TraceSessionTracing final : public AppTracing {
public:
    explicit TraceSessionTracing(TraceSession& session) : session(session) {}
    void AddTraceRecord(const std::string& name, const std::string& src, const std::string& dest,
                        const std::string& tags, const std::string& details) override;
    void BeginTimeSeriesEvent(const std::string& eventName, uint64_t when) override;
    void EndTimeSeriesEvent(const std::string& eventName, const char* suffix) override;
    void AddTimeSeriesMarker(const std::string& eventName, const std::string& markerName) override;
    void AddNonTimingEvent(const std::string& eventName, const std::string& value, const std::string& unit) override;
    void BeginTracingPhase(const std::string& name, int32_t importance) override;
    void EndTracingPhase(const std::string& name) override;
    void TraceModule(uint32_t moduleId, const std::string& name, int32_t type, int32_t threadingModel) override;
    void TraceSubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) override;
    void TraceEventFired(const std::string& name, uint32_t moduleId) override;
    void TraceStepEvent(const std::string& name, uint32_t moduleId) override;
    void BeginPerformanceMetric(const std::string& name) override;
    void EndPerformanceMetric(const std::string& name) override;
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const std::string& payload) override;
    void TraceCriticalFlowValue(const std::string& eventId, bool succeeded, const BindingProperty& payload) override;
    void RecordEvent(const std::string& name, const std::string& text, const BindingProperty& details) override;
    void RecordCallStart(const TracingCallBeginV1& start) override;
    void RecordCallEnd(const TracingCallEndV1& end) override;
    void TraceWebRequest(const TracingWebRequestV1& request) override;
    void TraceWebResponse(const TracingWebResponseV1& response) override;
    void TracePushMessage(const std::string& name, int32_t serviceProxy, const BindingProperty& payload) override;
    void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                          const std::string& method, uint32_t parameterCount, const BindingProperty& arguments) override;
    void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                           const std::string& resultType, bool isError, bool success,
                           const BindingProperty& body) override;
    void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                  const std::string& method, uint64_t timeoutMillis,
                                  const std::string& payload) override;
    void TraceServiceProxyResponse(uint64_t requestId, const std::string& service, const std::string& method,
                                   uint32_t payloadSize, const std::string& status, bool success,
                                   const std::string& text) override;
    void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                    const std::string& url, const std::vector<std::string>& arguments) override;
    void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url,
                                     bool succeeded, const BindingProperty& result) override;

private:
    TraceSession& session;
};

class TracingAppModule final : public RemoteAppModule {
public:
    TracingAppModule(App& app, TraceSession& session);
    ~TracingAppModule() override;
    void AddApplicationLogic(RemotingServer& server) override;

private:
    TraceSession& session;
};

}  // namespace Vesk::Client
