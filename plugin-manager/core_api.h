// The boundary records between a plug-in and the process: the packed event record handed to
// subscribers, the CoreApi record a plug-in receives at initialisation and the table of process
// functions it reaches through that record. Every table entry takes the table itself as its first
// argument. The plug-in manager fills the table; a plug-in only calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/astring.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/binding/packed_field.h"

namespace Vesk {

class BindingProperty;
struct RemotingBindingRequest;
struct RemotingBindingResult;

#pragma pack(push, 1)

// One event as a subscriber receives it: {event name; packed value; wake word; subscriber's
// context}. Resource, service-proxy and legacy events leave the wake word 0.
struct CBindingEvent {
    PackedField<const char*> eventName;
    CBindingProperty data;
    PackedField<uint32_t> wakeWord;
    PackedField<void*> context;
};

#pragma pack(pop)

static_assert(sizeof(CBindingEvent) == 36);

// The C callback through which a subscriber receives its events.
using CBindingEventCallback = void (*)(const CBindingEvent* event);

}  // namespace Vesk

namespace Vesk::Client {

struct CoreApiDirectFunctionResult;
struct CoreApiDirectFunctionRequest;
struct CoreApiExternalWebResult;

// An outgoing web request of a plug-in, as it crosses the boundary.
struct CoreApiExternalWebRequest {
    int32_t method = 0;
    const char* url = nullptr;
    const char* const* headerPairs = nullptr;  // name, value, name, value, ...
    uint64_t headerPairCount = 0;
    const char* body = nullptr;
    int32_t bodyLength = 0;
    int32_t timeoutSeconds = 0;
    bool finalFlag = false;  // follow redirects
    // Set: the request is asynchronous and `completion` receives (userData, result) once, on the
    // plug-in's own queue (see web_request_records.h for the cases where it cannot be).
    void (*completion)(void* userData, CoreApiExternalWebResult* result) = nullptr;
    void* userData = nullptr;
};

// A measurement that is not a duration: {name, value, unit}.
struct NonTimingEvent {
    std::string name;
    double value = 0.0;
    std::string unit;
};

struct CoreApiFunctionTable;

// What a plug-in receives at initialisation: the table of process functions and its module id.
struct CoreApi {
    const CoreApiFunctionTable* table = nullptr;
    uint32_t moduleId = 0;
};

// The process functions of a plug-in, in the order of the PluginAppModule operations that reach
// them. An entry left null is refused by the forwarding operation.
struct CoreApiFunctionTable {
    using Table = const CoreApiFunctionTable*;

    void (*directRequest)(Table, CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*) = nullptr;

    void (*addTraceRecord)(Table, const std::string& name, const std::string& source, const std::string& destination,
                           const std::string& tags, const std::string& details) = nullptr;
    void (*beginTimeSeriesEvent)(Table, const std::string& name, uint64_t time) = nullptr;
    void (*endTimeSeriesEvent)(Table, const std::string& name, const char* suffix) = nullptr;
    void (*addTimeSeriesMarker)(Table, const std::string& name, const std::string& marker) = nullptr;
    void (*beginTracingPhase)(Table, const std::string& name, int32_t importance) = nullptr;
    void (*endTracingPhase)(Table, const std::string& name) = nullptr;
    void (*addNonTimingEvent)(Table, const NonTimingEvent& event) = nullptr;
    void (*traceSubscribe)(Table, const std::string& uri, uint32_t moduleId) = nullptr;
    void (*traceUnsubscribe)(Table, const std::string& uri, uint32_t moduleId) = nullptr;
    void (*traceEventFired)(Table, const std::string& description, uint32_t moduleId) = nullptr;
    void (*traceJqzxRequest)(Table, uint64_t requestId, uint32_t moduleId, const std::string& destination,
                             const std::string& method, int32_t argumentCount, const BindingProperty& arguments) = nullptr;
    void (*traceJqzxResponse)(Table, uint64_t requestId, const std::string& destination, const std::string& method,
                              const std::string& typeName, bool isError, bool success,
                              const BindingProperty& result) = nullptr;
    void (*traceServiceProxyRequest)(Table, uint64_t requestId, uint32_t moduleId, const std::string& service,
                                     const std::string& method, uint64_t timeoutMillis,
                                     const std::string& payload) = nullptr;
    void (*traceServiceProxyResponse)(Table, uint64_t requestId, const std::string& service, const std::string& method,
                                      int32_t payloadSize, const std::string& status, int32_t success,
                                      const std::string& text) = nullptr;
    void (*traceExternalPluginRequest)(Table, uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                       const std::string& url, const std::vector<std::string>& arguments) = nullptr;
    void (*traceExternalPluginResponse)(Table, uint64_t requestId, const std::string& verb, const std::string& url,
                                        bool succeeded, const BindingProperty& result) = nullptr;
    void (*addStepEvent)(Table, const std::string& name, uint32_t moduleId) = nullptr;
    void (*traceCriticalFlowEventValue)(Table, const std::string& eventId, bool succeeded,
                                        const BindingProperty& payload) = nullptr;
    void (*traceCriticalFlowEventText)(Table, const std::string& eventId, bool succeeded,
                                       const AString& payload) = nullptr;
    void (*reportError)(Table, const std::string& name, const std::string& text,
                        const BindingProperty& details) = nullptr;

    void (*request)(Table, RemotingBindingResult*, const RemotingBindingRequest*) = nullptr;
    void (*externalPluginRequest)(Table, RemotingBindingResult*, const RemotingBindingRequest*) = nullptr;
    void (*webRequest)(Table, CoreApiExternalWebResult*, const CoreApiExternalWebRequest*) = nullptr;
    void (*fireEvent)(Table, const CBindingEvent* event) = nullptr;
    void (*subscribe)(Table, const char* eventName, uint32_t moduleId, CBindingEventCallback callback,
                      void* context, bool system) = nullptr;
    void (*unsubscribe)(Table, const char* eventName, uint32_t moduleId) = nullptr;
    void (*externalPluginSubscribe)(Table, const char* eventName, uint32_t moduleId, CBindingEventCallback callback,
                                    void* context, bool system) = nullptr;
    void (*externalPluginUnsubscribe)(Table, const char* eventName, uint32_t moduleId) = nullptr;
    uint32_t (*queueJob)(Table, const char* name, void (*function)(void*), void* data, double delaySeconds,
                         bool system) = nullptr;
    void (*yield)(Table) = nullptr;
    void (*beginSchedulerTrace)(Table, const char* name, int32_t kind) = nullptr;
    void (*endSchedulerTrace)(Table) = nullptr;
    void (*traceJqzxMessage)(Table, const std::string& name, int32_t serviceProxy,
                             const BindingProperty& message) = nullptr;
    // The id of the scheduler's job that runs on the calling thread; 0 off the dispatchers.
    uint32_t (*currentJobId)(Table) = nullptr;
};

}  // namespace Vesk::Client
