// TraceSession: the one tracing state of the process. Producers on any thread append records under
// one mutex; the worker thread "Tracing" swaps the whole pending batch out about every 100 ms and
// hands it to its consumers (the trace file writer, the critical-flow checker and any others).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/tracing/trace_records.h"

namespace Vesk::Client {

// Microseconds of the monotonic clock.
uint64_t TraceNowMicros();
// Microseconds of the wall clock since 1970-01-01 UTC.
uint64_t TraceWallNowMicros();

// The session's start on both clocks.
struct TraceClock {
    uint64_t steadyStartNanos = 0;
    uint64_t steadyStartMicros = 0;
    uint64_t wallStartTicks = 0;  // 100 ns since 1970
    uint64_t wallStartMicros = 0;
};

// A consumer of record batches, fed by the worker only.
class TracingWriter {
public:
    explicit TracingWriter(std::string name) : displayName(std::move(name)) {}
    virtual ~TracingWriter() = default;
    virtual bool Uninit() = 0;
    virtual bool AddTracingData(const TraceBatch& batch);
    const std::string& GetDisplayName() const { return displayName; }

private:
    std::string displayName;
};

// Sends one analytics event of the telemetry consumers: name and data entries in order.
using TraceTelemetrySink =
    std::function<void(const std::string& eventName, const std::vector<std::pair<std::string, std::string>>& data)>;

struct TraceSessionSettings {
    bool enabled = true;
    int32_t maxFileCount = 10;
    std::string logFolderName;    // under the application's "Logs/" folder
    std::string traceFolder;      // when not empty, used as is instead (ends with "/")
    std::string applicationName;
    std::string buildInformation;  // a JSON object text
    size_t maxPendingRecords = 500'000;  // records beyond it are dropped and counted
    // Where the player-experience and service-proxy timings go; without it they are not made.
    TraceTelemetrySink telemetrySink;
    // Consumers the worker adds after its own ones (tests, the telemetry timings).
    std::function<void(std::vector<std::unique_ptr<TracingWriter>>& consumers, const TraceClock& clock)>
        addConsumers;
    // Called once with the trace file path when tracing is enabled (the crash report attachment).
    std::function<void(const std::string& path)> addCrashReportAttachment;
};

class TraceSession {
public:
    explicit TraceSession(TraceSessionSettings settings);
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // ---- Entry points (any thread; never fail, never wait for file work).
    void AddTraceRecord(std::string name, std::string src, std::string dest, std::string tags, std::string details);
    void BeginTimeSeriesEvent(TimeSeriesEventBeginV1&& record);
    void EndTimeSeriesEvent(TimeSeriesEventEndV1&& record);
    void AddTimeSeriesMarker(TimeSeriesEventMarkerV1&& record);
    void AddNonTimingEvent(NonTimingEventV1&& record);  // re-stamped now
    void BeginTracingPhase(std::string name, int32_t importance);
    void EndTracingPhase(std::string name);
    void TraceModule(TracingModuleV1&& record);
    void TraceSubscribe(std::string uri, uint32_t moduleId);
    void TraceUnsubscribe(std::string uri, uint32_t moduleId);
    void TraceEventFired(std::string name, uint32_t moduleId);
    void TraceResourceDelivery(std::string eventType, std::string uri, const BindingProperty& data);
    void TracePushMessage(std::string name, int32_t serviceProxy, const BindingProperty& payload);
    void RecordCallStart(TracingCallBeginV1&& record);
    void RecordCallTiming(TracingCallEndV1&& record);
    void TraceWebRequest(TracingWebRequestV1&& record);
    void TraceWebResponse(TracingWebResponseV1&& record);
    void TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, std::string destination, std::string method,
                          uint32_t parameterCount, std::vector<BindingProperty> arguments);
    void TraceJqzxResponse(uint64_t requestId, std::string destination, std::string method, std::string resultType,
                           bool isError, bool success, const BindingProperty& body);
    void TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, std::string service, std::string method,
                                  uint64_t timeoutMillis, std::string payload);
    void TraceServiceProxyResponse(uint64_t requestId, std::string service, std::string method,
                                   uint32_t payloadSize, std::string status, bool success, std::string text);
    void TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb, std::string url,
                                    std::vector<BindingProperty> arguments);
    void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, std::string url, int32_t success,
                                     const BindingProperty& result);
    void TraceStepEvent(std::string name, uint32_t moduleId);
    void BeginPerformanceMetric(std::string name);
    void EndPerformanceMetric(std::string name);
    void TraceCriticalFlowEvent(std::string eventId, bool succeeded, std::string payload);
    void TraceCriticalFlowEvent(std::string eventId, bool succeeded, const BindingProperty& payload);
    // A failed critical-flow step: "<text> <details as JSON>".
    void RecordEvent(std::string name, const std::string& text, const BindingProperty& details);
    // A record whose time stamp the caller set (the local API's routes).
    void PushCriticalFlowRecord(TracingCriticalFlowEventV1&& record) { PushRecord(std::move(record)); }
    void PushEventRecord(TracingEventV1&& record) { PushRecord(std::move(record)); }
    void PushPhaseBegin(TracingPhaseBeginV1&& record) { PushRecord(std::move(record)); }
    void PushPhaseEnd(TracingPhaseEndV1&& record) { PushRecord(std::move(record)); }

    // Appends one record (instantiated for every record kind).
    template <class T>
    void PushRecord(T&& record);

    const TraceClock& GetClock() const { return clock; }
    // The trace file's path once the worker has named it; empty before.
    std::string GetTraceFilePath() const;
    // Records refused because the pending batch was full.
    uint64_t GetDroppedRecordCount() const { return dropped.load(); }

private:
    void RunWorker();

    TraceSessionSettings settings;
    TraceBatch pending;
    size_t pendingCount = 0;
    mutable std::mutex mutex;
    TraceClock clock;
    std::string traceFilePath;  // guarded by mutex
    std::vector<std::unique_ptr<TracingWriter>> consumers;  // worker only
    std::atomic<bool> stopRequested{false};  // set under mutex, so the worker's wait cannot miss it
    std::condition_variable stopWake;        // ends the worker's wait between passes at once
    std::atomic<uint64_t> dropped{0};
    std::thread worker;
};

}  // namespace Vesk::Client
