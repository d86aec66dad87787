// The trace records that every part of the back end hands to the tracing session, and the batch
// that carries them from the producers to the tracing worker: one list per record kind. The call and
// web request records are declared with AppTracing (app/app_tracing.h), which the App fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_tracing.h"
#include "foundation/values/binding_property.h"

namespace Vesk::Client {

// Importance of a tracing phase.
enum : int32_t { kPhaseTrivial = 0, kPhaseMinor = 1, kPhaseMajor = 2 };

// HTTP method values of the trace (0 none, 1 DELETE .. 7 PUT, 8 another verb).
int32_t TraceMethodFromVerb(const std::string& verb);

struct TracingEventV1 {
    uint64_t when = 0;
    std::string name, src, dest, tags, details;
};
struct TimeSeriesEventBeginV1 {
    uint64_t when = 0;
    std::string eventName;
};
struct TimeSeriesEventEndV1 {
    uint64_t when = 0;
    std::string eventName;
    std::optional<std::string> suffix;  // absent and empty differ
};
struct TimeSeriesEventMarkerV1 {
    uint64_t when = 0;
    std::string eventName, markerName;
};
struct NonTimingEventV1 {
    uint64_t when = 0;
    std::string eventName, value, unit;
};
struct TracingPhaseBeginV1 {
    uint64_t when = 0;
    std::string name;
    int32_t importance = 0;
};
struct TracingPhaseEndV1 {
    uint64_t when = 0;
    std::string name;
};
struct TracingModuleV1 {  // no time stamp
    uint32_t moduleId = 0;
    std::string name;
    int32_t type = 0;
    int32_t threadingModel = 0;
};
struct TracingSubscribeV1 {
    uint64_t when = 0;
    std::string uri;
    uint32_t moduleId = 0;
};
struct TracingUnsubscribeV1 {
    uint64_t when = 0;
    std::string uri;
    uint32_t moduleId = 0;
};
struct TracingEventFiredV1 {
    uint64_t when = 0;
    std::string name;
    uint32_t moduleId = 0;
};
struct TracingResourceDeliveryV1 {
    uint64_t when = 0;
    std::string eventType, uri;
    BindingProperty data;
};
struct TracingPushMessageV1 {
    uint64_t when = 0;
    std::string name;
    int32_t serviceProxy = 0;
    BindingProperty payload;
};
struct TracingRemotingConnectionV1 {  // no time stamp
    uint32_t connectionId = 0;
    uint32_t second = 0;
    std::string peer;
};
struct TracingJqzxRequestV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    uint32_t moduleId = 0;
    std::string destination, method;
    uint32_t parameterCount = 0;
    std::vector<BindingProperty> arguments;
};
struct TracingJqzxResponseV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    std::string destination, method, resultType;
    bool isError = false;
    bool success = false;
    BindingProperty body;
};
struct TracingServiceProxyRequestV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    uint32_t moduleId = 0;
    std::string service, method;
    uint64_t timeoutMillis = 0;
    std::string payload;
};
struct TracingServiceProxyResponseV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    std::string service, method;
    uint32_t payloadSize = 0;
    std::string status;
    bool success = false;
    std::string text;
};
struct TracingExternalPluginRequestV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    uint32_t moduleId = 0;
    int32_t method = 0;
    std::string url;
    std::vector<BindingProperty> arguments;
};
struct TracingExternalPluginResponseV1 {
    uint64_t when = 0;
    uint64_t requestId = 0;
    int32_t method = 0;
    std::string url;
    int32_t success = 0;
    BindingProperty result;
};
struct TracingStepEventV1 {
    uint64_t when = 0;
    std::string name;
    uint32_t moduleId = 0;
};
struct TracingPerformanceBeginV1 {
    uint64_t when = 0;
    std::string name;
};
struct TracingPerformanceEndV1 {
    uint64_t when = 0;
    std::string name;
};
struct TracingCriticalFlowEventV1 {
    uint64_t when = 0;
    std::string eventId;
    bool succeeded = false;
    std::string payloadString;
};

// Records are held by value: appending one costs no allocation of its own once a list has grown.
template <class T>
using TraceRecordList = std::vector<T>;

// One list per record kind, at the positions 0 to 27.
class TraceBatch {
public:
    using Lists = std::tuple<
        TraceRecordList<TracingEventV1>, TraceRecordList<TimeSeriesEventBeginV1>,
        TraceRecordList<TimeSeriesEventEndV1>, TraceRecordList<TimeSeriesEventMarkerV1>,
        TraceRecordList<NonTimingEventV1>, TraceRecordList<TracingPhaseBeginV1>, TraceRecordList<TracingPhaseEndV1>,
        TraceRecordList<TracingModuleV1>, TraceRecordList<TracingSubscribeV1>, TraceRecordList<TracingUnsubscribeV1>,
        TraceRecordList<TracingEventFiredV1>, TraceRecordList<TracingResourceDeliveryV1>,
        TraceRecordList<TracingPushMessageV1>, TraceRecordList<TracingRemotingConnectionV1>,
        TraceRecordList<TracingCallBeginV1>, TraceRecordList<TracingCallEndV1>,
        TraceRecordList<TracingWebRequestV1>, TraceRecordList<TracingWebResponseV1>,
        TraceRecordList<TracingJqzxRequestV1>, TraceRecordList<TracingJqzxResponseV1>,
        TraceRecordList<TracingServiceProxyRequestV1>, TraceRecordList<TracingServiceProxyResponseV1>,
        TraceRecordList<TracingExternalPluginRequestV1>, TraceRecordList<TracingExternalPluginResponseV1>,
        TraceRecordList<TracingStepEventV1>, TraceRecordList<TracingPerformanceBeginV1>,
        TraceRecordList<TracingPerformanceEndV1>, TraceRecordList<TracingCriticalFlowEventV1>>;
    static constexpr size_t kKindCount = std::tuple_size_v<Lists>;

    template <class T>
    TraceRecordList<T>& List() {
        return std::get<TraceRecordList<T>>(lists);
    }
    template <class T>
    const TraceRecordList<T>& List() const {
        return std::get<TraceRecordList<T>>(lists);
    }
    // Exchanges every list whole.
    void Swap(TraceBatch& other) noexcept { lists.swap(other.lists); }
    // Destroys every record; the lists keep their storage.
    void Clear() noexcept;
    size_t Size() const noexcept;
    bool Empty() const noexcept { return Size() == 0; }

private:
    Lists lists;
};

}  // namespace Vesk::Client
