// AppTracing: what the App and the built-in modules need of the tracing module. The tracing module
// lives in a library above the App and installs its implementation with App::SetTracing; until
// then (and in tests without it) every trace call is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vesk {
class BindingProperty;
}

namespace Vesk::Client {

// The records of local API calls and of the plug-ins' web requests are the trace file's own: the
// App and the plug-in manager fill them here and the tracing module stores them as they are.

// The start of one local API call.
struct TracingCallBeginV1 {
    uint64_t when = 0;  // steady clock, microseconds
    uint64_t requestId = 0;  // the App's running call number
    uint32_t jobId = 0;
    uint32_t connectionId = 0;  // 0 for requests of modules and plug-ins
    std::string peer;
    int32_t method = 0;
    std::string methodText, uri;  // the verb as sent when method is 8; the path
    uint32_t headerCount = 0;
    uint32_t bodyLength = 0;
};
// Its end.
struct TracingCallEndV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    bool success = false;
    std::string error;
    int32_t status = 0;  // its own when set, else 201 for PUT, 200 with a value, else 204
    uint32_t headerCount = 0;
    uint32_t hasBody = 0;  // 1 when the call returned a value
};
// An outgoing web request of a plug-in.
struct TracingWebRequestV1 {
    uint64_t when = 0;  // steady clock, microseconds
    uint64_t requestId = 0;
    uint32_t moduleId = 0;
    int32_t method = 0;
    std::string url;
    uint32_t headerCount = 0;
    uint32_t bodyLength = 0;
    uint64_t timeoutMillis = 0;
    bool async = false;
    std::string body;  // or the "<encoding-encoded>" marker
};
// Its outcome: transfer result (-1 when the request was not performed), status and text.
struct TracingWebResponseV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    int32_t method = 0;
    std::string url;
    int32_t transferResult = 0;
    int32_t status = 0;
    uint32_t headerCount = 0;
    uint32_t bodyLength = 0;
    std::string body;
};

class AppTracing {
public:
    virtual ~AppTracing() = default;
    virtual void AddTraceRecord(const std::string& name, const std::string& src, const std::string& dest,
                                const std::string& tags, const std::string& details) = 0;
    // `when`: steady-clock microseconds.
    virtual void BeginTimeSeriesEvent(const std::string& eventName, uint64_t when) = 0;
    // A null suffix is absent; an empty one is present.
    virtual void EndTimeSeriesEvent(const std::string& eventName, const char* suffix) = 0;
    virtual void AddTimeSeriesMarker(const std::string& eventName, const std::string& markerName) = 0;
    virtual void AddNonTimingEvent(const std::string& eventName, const std::string& value,
                                   const std::string& unit) = 0;
    virtual void BeginTracingPhase(const std::string& name, int32_t importance) = 0;
    virtual void EndTracingPhase(const std::string& name) = 0;
    virtual void TraceModule(uint32_t moduleId, const std::string& name, int32_t type, int32_t threadingModel) = 0;
    virtual void TraceSubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceUnsubscribe(const std::string& uri, uint32_t moduleId) = 0;
    virtual void TraceEventFired(const std::string& name, uint32_t moduleId) = 0;
    virtual void TraceStepEvent(const std::string& name, uint32_t moduleId) = 0;
    virtual void BeginPerformanceMetric(const std::string& name) = 0;
    virtual void EndPerformanceMetric(const std::string& name) = 0;
    virtual void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const std::string& payload) = 0;
    virtual void TraceCriticalFlowValue(const std::string& eventId, bool succeeded, const BindingProperty& payload) = 0;
    virtual void RecordEvent(const std::string& name, const std::string& text, const BindingProperty& details) = 0;
    // The call records of local API calls; dropped unless the tracing module takes them.
    virtual void RecordCallStart(const TracingCallBeginV1&) {}
    virtual void RecordCallEnd(const TracingCallEndV1&) {}
    // The plug-ins' outgoing web requests and their outcomes; dropped unless the tracing module
    // takes them.
    virtual void TraceWebRequest(const TracingWebRequestV1&) {}
    virtual void TraceWebResponse(const TracingWebResponseV1&) {}
    // Records of plug-ins' traffic (legacy data service, service proxy, launcher-hosted plug-ins,
    // pushed messages); dropped unless the tracing module takes them. `arguments` of a legacy
    // call is a collection of the converted arguments.
    virtual void TracePushMessage(const std::string& /*name*/, int32_t /*serviceProxy*/,
                                  const BindingProperty& /*payload*/) {}
    virtual void TraceJqzxRequest(uint64_t /*requestId*/, uint32_t /*moduleId*/, const std::string& /*destination*/,
                                  const std::string& /*method*/, uint32_t /*parameterCount*/,
                                  const BindingProperty& /*arguments*/) {}
    virtual void TraceJqzxResponse(uint64_t /*requestId*/, const std::string& /*destination*/,
                                   const std::string& /*method*/, const std::string& /*resultType*/,
                                   bool /*isError*/, bool /*success*/, const BindingProperty& /*body*/) {}
    virtual void TraceServiceProxyRequest(uint64_t /*requestId*/, uint32_t /*moduleId*/,
                                          const std::string& /*service*/, const std::string& /*method*/,
                                          uint64_t /*timeoutMillis*/, const std::string& /*payload*/) {}
    virtual void TraceServiceProxyResponse(uint64_t /*requestId*/, const std::string& /*service*/,
                                           const std::string& /*method*/, uint32_t /*payloadSize*/,
                                           const std::string& /*status*/, bool /*success*/,
                                           const std::string& /*text*/) {}
    virtual void TraceExternalPluginRequest(uint64_t /*requestId*/, uint32_t /*moduleId*/,
                                            const std::string& /*verb*/, const std::string& /*url*/,
                                            const std::vector<std::string>& /*arguments*/) {}
    virtual void TraceExternalPluginResponse(uint64_t /*requestId*/, const std::string& /*verb*/,
                                             const std::string& /*url*/, bool /*succeeded*/,
                                             const BindingProperty& /*result*/) {}
};

}  // namespace Vesk::Client
