#include "modules/tracing/tracing_app_module.h"

#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

uint64_t WallToSteadyMicros(uint64_t when, uint64_t wallNow, uint64_t steadyNow) {
    const uint64_t age = when < wallNow ? wallNow - when : 0;
    return age < steadyNow ? steadyNow - age : 0;
}

namespace {

uint64_t Converted(uint64_t when) {
    return WallToSteadyMicros(when, TraceWallNowMicros(), TraceNowMicros());
}

std::string TextMember(const BindingProperty& body, const char* name) {
    std::string text;
    body.GetMember(name).GetStringInto(text);
    return text;
}

uint64_t WhenMember(const BindingProperty& body) {
    const BindingProperty& when = body.GetMember("when");
    if (when.IsUnsigned())
        return when.GetUnsignedOr(0);
    const int64_t value = when.GetSignedOr(0);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// An enumeration member given by its name or its number.
int32_t EnumMember(const BindingProperty& body, const char* name, std::initializer_list<const char*> names) {
    const BindingProperty& member = body.GetMember(name);
    std::string text;
    if (member.GetStringInto(text)) {
        int32_t index = 0;
        for (const char* candidate : names) {
            if (text == candidate)
                return index;
            ++index;
        }
        return 0;
    }
    return static_cast<int32_t>(member.IsUnsigned() ? member.GetUnsignedOr(0) : member.GetSignedOr(0));
}

}  // namespace

void TraceSessionTracing::AddTraceRecord(const std::string& name, const std::string& src, const std::string& dest,
                                         const std::string& tags, const std::string& details) {
    session.AddTraceRecord(name, src, dest, tags, details);
}
void TraceSessionTracing::BeginTimeSeriesEvent(const std::string& eventName, uint64_t when) {
    session.BeginTimeSeriesEvent(TimeSeriesEventBeginV1{when, eventName});
}
void TraceSessionTracing::EndTimeSeriesEvent(const std::string& eventName, const char* suffix) {
    TimeSeriesEventEndV1 record{TraceNowMicros(), eventName, std::nullopt};
    if (suffix != nullptr)
        record.suffix = std::string(suffix);
    session.EndTimeSeriesEvent(std::move(record));
}
void TraceSessionTracing::AddTimeSeriesMarker(const std::string& eventName, const std::string& markerName) {
    session.AddTimeSeriesMarker(TimeSeriesEventMarkerV1{TraceNowMicros(), eventName, markerName});
}
void TraceSessionTracing::AddNonTimingEvent(const std::string& eventName, const std::string& value,
                                            const std::string& unit) {
    session.AddNonTimingEvent(NonTimingEventV1{0, eventName, value, unit});
}
void TraceSessionTracing::BeginTracingPhase(const std::string& name, int32_t importance) {
    session.BeginTracingPhase(name, importance);
}
void TraceSessionTracing::EndTracingPhase(const std::string& name) { session.EndTracingPhase(name); }
void TraceSessionTracing::TraceModule(uint32_t moduleId, const std::string& name, int32_t type,
                                      int32_t threadingModel) {
    session.TraceModule(TracingModuleV1{moduleId, name, type, threadingModel});
}
void TraceSessionTracing::TraceSubscribe(const std::string& uri, uint32_t moduleId) {
    session.TraceSubscribe(uri, moduleId);
}
void TraceSessionTracing::TraceUnsubscribe(const std::string& uri, uint32_t moduleId) {
    session.TraceUnsubscribe(uri, moduleId);
}
void TraceSessionTracing::TraceEventFired(const std::string& name, uint32_t moduleId) {
    session.TraceEventFired(name, moduleId);
}
void TraceSessionTracing::TraceStepEvent(const std::string& name, uint32_t moduleId) {
    session.TraceStepEvent(name, moduleId);
}
void TraceSessionTracing::BeginPerformanceMetric(const std::string& name) { session.BeginPerformanceMetric(name); }
void TraceSessionTracing::EndPerformanceMetric(const std::string& name) { session.EndPerformanceMetric(name); }
void TraceSessionTracing::RecordCallStart(const TracingCallBeginV1& start) {
    session.RecordCallStart(TracingCallBeginV1(start));
}
void TraceSessionTracing::RecordCallEnd(const TracingCallEndV1& end) {
    session.RecordCallTiming(TracingCallEndV1(end));
}
void TraceSessionTracing::TraceWebRequest(const TracingWebRequestV1& request) {
    session.TraceWebRequest(TracingWebRequestV1(request));
}
void TraceSessionTracing::TraceWebResponse(const TracingWebResponseV1& response) {
    session.TraceWebResponse(TracingWebResponseV1(response));
}
void TraceSessionTracing::TracePushMessage(const std::string& name, int32_t serviceProxy,
                                           const BindingProperty& payload) {
    session.TracePushMessage(name, serviceProxy, payload);
}
void TraceSessionTracing::TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, const std::string& destination,
                                           const std::string& method, uint32_t parameterCount,
                                           const BindingProperty& arguments) {
    std::vector<BindingProperty> list;
    if (arguments.IsCollection()) {
        for (size_t i = 0; i < arguments.GetSize(); ++i)
            list.push_back(arguments.GetElement(i));
    }
    session.TraceJqzxRequest(requestId, moduleId, destination, method, parameterCount, std::move(list));
}
void TraceSessionTracing::TraceJqzxResponse(uint64_t requestId, const std::string& destination,
                                            const std::string& method, const std::string& resultType, bool isError,
                                            bool success, const BindingProperty& body) {
    session.TraceJqzxResponse(requestId, destination, method, resultType, isError, success, body);
}
void TraceSessionTracing::TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, const std::string& service,
                                                   const std::string& method, uint64_t timeoutMillis,
                                                   const std::string& payload) {
    session.TraceServiceProxyRequest(requestId, moduleId, service, method, timeoutMillis, payload);
}
void TraceSessionTracing::TraceServiceProxyResponse(uint64_t requestId, const std::string& service,
                                                    const std::string& method, uint32_t payloadSize,
                                                    const std::string& status, bool success, const std::string& text) {
    session.TraceServiceProxyResponse(requestId, service, method, payloadSize, status, success, text);
}
void TraceSessionTracing::TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                                     const std::string& url,
                                                     const std::vector<std::string>& arguments) {
    std::vector<BindingProperty> list;
    for (const std::string& argument : arguments) {
        BindingProperty value;
        value.SetString(argument);
        list.push_back(std::move(value));
    }
    session.TraceExternalPluginRequest(requestId, moduleId, verb, url, std::move(list));
}
void TraceSessionTracing::TraceExternalPluginResponse(uint64_t requestId, const std::string& verb,
                                                      const std::string& url, bool succeeded,
                                                      const BindingProperty& result) {
    session.TraceExternalPluginResponse(requestId, verb, url, succeeded ? 1 : 0, result);
}
void TraceSessionTracing::TraceCriticalFlowEvent(const std::string& eventId, bool succeeded,
                                                 const std::string& payload) {
    session.TraceCriticalFlowEvent(eventId, succeeded, payload);
}
void TraceSessionTracing::TraceCriticalFlowValue(const std::string& eventId, bool succeeded,
                                                 const BindingProperty& payload) {
    session.TraceCriticalFlowEvent(eventId, succeeded, payload);
}
void TraceSessionTracing::RecordEvent(const std::string& name, const std::string& text,
                                      const BindingProperty& details) {
    session.RecordEvent(name, text, details);
}

TracingAppModule::TracingAppModule(App& app, TraceSession& traceSession)
    : RemoteAppModule(app, "tracing", ThreadingType::kParallel), session(traceSession) {
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "TracingAppModule started");
}

TracingAppModule::~TracingAppModule() {
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "TracingAppModule stopped");
}

void TracingAppModule::AddApplicationLogic(RemotingServer& server) {
    TraceSession* trace = &session;
    RegisterRestPost(server, "/tracing/v1/trace/event",
                     [trace](const BindingProperty& body) {
                         trace->PushEventRecord(TracingEventV1{Converted(WhenMember(body)), TextMember(body, "name"),
                                                               TextMember(body, "src"), TextMember(body, "dest"),
                                                               TextMember(body, "tags"), TextMember(body, "details")});
                     })
        .AddArgument("tracingEvent", "", kArgumentLocationBody)
        .SetHelp("Record a tracing event.");
    RegisterRestPost(server, "/tracing/v1/trace/time-series-event/{eventName}",
                     [trace](const std::string& eventName, uint64_t when) {
                         trace->BeginTimeSeriesEvent(TimeSeriesEventBeginV1{Converted(when), eventName});
                     })
        .AddArgument("eventName", "Name of the event", kArgumentLocationPath)
        .AddArgument("when", "When the event occurred", kArgumentLocationBody)
        .SetHelp("Record the beginning of a time series event.");
    RegisterRestDelete(server, "/tracing/v1/trace/time-series-event/{eventName}",
                       [trace](const std::string& eventName, uint64_t when, const std::string* suffix) {
                           TimeSeriesEventEndV1 record{Converted(when), eventName, std::nullopt};
                           if (suffix != nullptr)
                               record.suffix = *suffix;
                           trace->EndTimeSeriesEvent(std::move(record));
                       })
        .AddArgument("eventName", "Name of the event", kArgumentLocationPath)
        .AddArgument("when", "When the event occurred", kArgumentLocationQuery)
        .AddArgument("suffix", "Optional eventName suffix to apply that mutates the event name to indicate the outcome",
                     kArgumentLocationQuery)
        .SetHelp("Record the ending of a time series event.");
    RegisterRestPost(server, "/tracing/v1/trace/time-series-event/{eventName}/marker/{markerName}",
                     [trace](const std::string& eventName, const std::string& markerName, uint64_t when) {
                         trace->AddTimeSeriesMarker(TimeSeriesEventMarkerV1{Converted(when), eventName, markerName});
                     })
        .AddArgument("eventName", "Plugin name", kArgumentLocationPath)
        .AddArgument("markerName", "Name of the marker within the event", kArgumentLocationPath)
        .AddArgument("when", "When the marker event occurred", kArgumentLocationBody)
        .SetHelp("Record a marker within a time series event.");
    RegisterRestPost(server, "/tracing/v1/trace/non-timing-event/{eventName}",
                     [trace](const std::string& eventName, uint64_t when, const std::string& value,
                             const std::string& unit) {
                         // The session stamps non-timing events itself.
                         trace->PushRecord(NonTimingEventV1{Converted(when), eventName, value, unit});
                     })
        .AddArgument("eventName", "Name of the event", kArgumentLocationPath)
        .AddArgument("when", "When the event occurred", kArgumentLocationBody)
        .AddArgument("value", "The value to be recorded", kArgumentLocationQuery)
        .AddArgument("unit", "The unit of measurement for the value", kArgumentLocationQuery)
        .SetHelp("Record a non timing telemetry event.");
    RegisterRestPost(server, "/tracing/v1/trace/step-event",
                     [this](const std::string& eventName) { AddStepEvent(eventName); })
        .AddArgument("eventName", "Name of the event", kArgumentLocationBody)
        .SetHelp("Record a tracing step event.");
    RegisterRestPost(server, "/tracing/v1/trace/phase/begin",
                     [trace](const BindingProperty& body) {
                         trace->PushPhaseBegin(TracingPhaseBeginV1{Converted(WhenMember(body)), TextMember(body, "name"),
                                                                   EnumMember(body, "importance",
                                                                              {"trivial", "minor", "major"})});
                     })
        .AddArgument("phaseBegin", "", kArgumentLocationBody)
        .SetHelp("Record a tracing phase beginning.");
    RegisterRestPost(server, "/tracing/v1/trace/phase/end",
                     [trace](const BindingProperty& body) {
                         trace->PushPhaseEnd(TracingPhaseEndV1{Converted(WhenMember(body)), TextMember(body, "name")});
                     })
        .AddArgument("phaseEnd", "", kArgumentLocationBody)
        .SetHelp("Record a tracing phase ending.");
    RegisterRestPost(server, "/tracing/v1/trace/module",
                     [trace](const BindingProperty& body) {
                         const BindingProperty& id = body.GetMember("moduleId");
                         trace->TraceModule(TracingModuleV1{
                             static_cast<uint32_t>(id.IsUnsigned() ? id.GetUnsignedOr(0) : id.GetSignedOr(0)),
                             TextMember(body, "name"),
                             EnumMember(body, "type",
                                        {"kUnknown", "kRemoteAppModule", "kBackEndPlugin", "kBackendOther",
                                         "kFrontEndPlugin", "kRemotingSource"}),
                             EnumMember(body, "threadingModel",
                                        {"kNone", "kMainThread", "kDedicated", "kSequential", "kConcurrent",
                                         "kParallel"})});
                     })
        .AddArgument("module", "", kArgumentLocationBody)
        .SetHelp("Record a module description.");
    RegisterRestPost(server, "/tracing/v1/performance/{name}",
                     [trace](const std::string& name) { trace->BeginPerformanceMetric(name); })
        .AddArgument("name", "", kArgumentLocationPath)
        .SetHelp("Starts recording of a performance metric.");
    RegisterRestDelete(server, "/tracing/v1/performance/{name}",
                       [trace](const std::string& name) { trace->EndPerformanceMetric(name); })
        .AddArgument("name", "", kArgumentLocationPath)
        .SetHelp("Ends recording of a performance metric.");
    RegisterRestPost(server, "/tracing/v1/trace/critical-flow",
                     [trace](const BindingProperty& body) {
                         // The time stays as the caller gave it.
                         trace->PushCriticalFlowRecord(TracingCriticalFlowEventV1{
                             WhenMember(body), TextMember(body, "eventId"), body.GetMember("succeeded").GetBoolOr(false),
                             TextMember(body, "payloadString")});
                     })
        .AddArgument("criticalFlowEvent", "", kArgumentLocationBody)
        .SetHelp("Record a crtical flow event.");
}

}  // namespace Vesk::Client
