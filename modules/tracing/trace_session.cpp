#include "modules/tracing/trace_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/log_context.h"
#include "foundation/clocks.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/file_provider.h"
#include "foundation/log_message.h"
#include "foundation/system/thread.h"
#include "modules/tracing/compact_json_writer.h"
#include "modules/tracing/critical_flows.h"
#include "modules/tracing/player_experience.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

uint64_t TraceNowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t TraceWallNowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

int32_t TraceMethodFromVerb(const std::string& verb) {
    std::string upper;
    for (char c : verb)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static const char* const kNames[] = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};
    for (int32_t i = 0; i < 7; ++i) {
        if (upper == kNames[i])
            return i + 1;
    }
    return 0;
}

void TraceBatch::Clear() noexcept {
    // A list that a burst made large gives its storage back; the usual sizes are kept for reuse.
    constexpr size_t kKeptRecords = 16384;
    const auto clear = [](auto& list) {
        list.clear();
        if (list.capacity() > kKeptRecords) {
            list.shrink_to_fit();
        }
    };
    std::apply([&](auto&... list) { (clear(list), ...); }, lists);
}

size_t TraceBatch::Size() const noexcept {
    return std::apply([](const auto&... list) { return (list.size() + ...); }, lists);
}

bool TracingWriter::AddTracingData(const TraceBatch&) {
    return true;
}

TraceSession::TraceSession(TraceSessionSettings sessionSettings) : settings(std::move(sessionSettings)) {
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "Tracing started");
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    clock.steadyStartNanos = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(steady).count());
    clock.steadyStartMicros = clock.steadyStartNanos / 1000;
    const auto wallNanos = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
    clock.wallStartTicks = wallNanos / 100;
    clock.wallStartMicros = wallNanos / 1000;
    worker = std::thread([this] { RunWorker(); });
}

TraceSession::~TraceSession() {
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "Tracing stopping");
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested.store(true);
    }
    stopWake.notify_all();
    if (worker.joinable()) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "Joining tracing worker thread.");
        worker.join();
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "Tracing stopped");
}

template <class T>
void TraceSession::PushRecord(T&& record) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pendingCount >= settings.maxPendingRecords) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending.List<std::decay_t<T>>().push_back(std::move(record));
    ++pendingCount;
}

#define VESK_TRACE_PUSH(T) template void TraceSession::PushRecord<T>(T &&);
VESK_TRACE_PUSH(TracingEventV1)
VESK_TRACE_PUSH(TimeSeriesEventBeginV1)
VESK_TRACE_PUSH(TimeSeriesEventEndV1)
VESK_TRACE_PUSH(TimeSeriesEventMarkerV1)
VESK_TRACE_PUSH(NonTimingEventV1)
VESK_TRACE_PUSH(TracingPhaseBeginV1)
VESK_TRACE_PUSH(TracingPhaseEndV1)
VESK_TRACE_PUSH(TracingModuleV1)
VESK_TRACE_PUSH(TracingSubscribeV1)
VESK_TRACE_PUSH(TracingUnsubscribeV1)
VESK_TRACE_PUSH(TracingEventFiredV1)
VESK_TRACE_PUSH(TracingResourceDeliveryV1)
VESK_TRACE_PUSH(TracingPushMessageV1)
VESK_TRACE_PUSH(TracingRemotingConnectionV1)
VESK_TRACE_PUSH(TracingCallBeginV1)
VESK_TRACE_PUSH(TracingCallEndV1)
VESK_TRACE_PUSH(TracingWebRequestV1)
VESK_TRACE_PUSH(TracingWebResponseV1)
VESK_TRACE_PUSH(TracingJqzxRequestV1)
VESK_TRACE_PUSH(TracingJqzxResponseV1)
VESK_TRACE_PUSH(TracingServiceProxyRequestV1)
VESK_TRACE_PUSH(TracingServiceProxyResponseV1)
VESK_TRACE_PUSH(TracingExternalPluginRequestV1)
VESK_TRACE_PUSH(TracingExternalPluginResponseV1)
VESK_TRACE_PUSH(TracingStepEventV1)
VESK_TRACE_PUSH(TracingPerformanceBeginV1)
VESK_TRACE_PUSH(TracingPerformanceEndV1)
VESK_TRACE_PUSH(TracingCriticalFlowEventV1)
#undef VESK_TRACE_PUSH

void TraceSession::AddTraceRecord(std::string name, std::string src, std::string dest, std::string tags,
                                  std::string details) {
    PushRecord(TracingEventV1{TraceNowMicros(), std::move(name), std::move(src), std::move(dest), std::move(tags),
                              std::move(details)});
}
void TraceSession::BeginTimeSeriesEvent(TimeSeriesEventBeginV1&& record) { PushRecord(std::move(record)); }
void TraceSession::EndTimeSeriesEvent(TimeSeriesEventEndV1&& record) { PushRecord(std::move(record)); }
void TraceSession::AddTimeSeriesMarker(TimeSeriesEventMarkerV1&& record) { PushRecord(std::move(record)); }
void TraceSession::AddNonTimingEvent(NonTimingEventV1&& record) {
    record.when = TraceNowMicros();
    PushRecord(std::move(record));
}
void TraceSession::BeginTracingPhase(std::string name, int32_t importance) {
    PushRecord(TracingPhaseBeginV1{TraceNowMicros(), std::move(name), importance});
}
void TraceSession::EndTracingPhase(std::string name) { PushRecord(TracingPhaseEndV1{TraceNowMicros(), std::move(name)}); }
void TraceSession::TraceModule(TracingModuleV1&& record) { PushRecord(std::move(record)); }
void TraceSession::TraceSubscribe(std::string uri, uint32_t moduleId) {
    PushRecord(TracingSubscribeV1{TraceNowMicros(), std::move(uri), moduleId});
}
void TraceSession::TraceUnsubscribe(std::string uri, uint32_t moduleId) {
    PushRecord(TracingUnsubscribeV1{TraceNowMicros(), std::move(uri), moduleId});
}
void TraceSession::TraceEventFired(std::string name, uint32_t moduleId) {
    PushRecord(TracingEventFiredV1{TraceNowMicros(), std::move(name), moduleId});
}
void TraceSession::TraceResourceDelivery(std::string eventType, std::string uri, const BindingProperty& data) {
    PushRecord(TracingResourceDeliveryV1{TraceNowMicros(), std::move(eventType), std::move(uri), data});
}
void TraceSession::TracePushMessage(std::string name, int32_t serviceProxy, const BindingProperty& payload) {
    PushRecord(TracingPushMessageV1{TraceNowMicros(), std::move(name), serviceProxy, payload});
}
void TraceSession::RecordCallStart(TracingCallBeginV1&& record) { PushRecord(std::move(record)); }
void TraceSession::RecordCallTiming(TracingCallEndV1&& record) { PushRecord(std::move(record)); }
void TraceSession::TraceWebRequest(TracingWebRequestV1&& record) { PushRecord(std::move(record)); }
void TraceSession::TraceWebResponse(TracingWebResponseV1&& record) { PushRecord(std::move(record)); }
void TraceSession::TraceJqzxRequest(uint64_t requestId, uint32_t moduleId, std::string destination,
                                    std::string method, uint32_t parameterCount,
                                    std::vector<BindingProperty> arguments) {
    PushRecord(TracingJqzxRequestV1{TraceNowMicros(), requestId, moduleId, std::move(destination), std::move(method),
                                    parameterCount, std::move(arguments)});
}
void TraceSession::TraceJqzxResponse(uint64_t requestId, std::string destination, std::string method,
                                     std::string resultType, bool isError, bool success, const BindingProperty& body) {
    PushRecord(TracingJqzxResponseV1{TraceNowMicros(), requestId, std::move(destination), std::move(method),
                                     std::move(resultType), isError, success, body});
}
void TraceSession::TraceServiceProxyRequest(uint64_t requestId, uint32_t moduleId, std::string service,
                                            std::string method, uint64_t timeoutMillis, std::string payload) {
    PushRecord(TracingServiceProxyRequestV1{TraceNowMicros(), requestId, moduleId, std::move(service),
                                            std::move(method), timeoutMillis, std::move(payload)});
}
void TraceSession::TraceServiceProxyResponse(uint64_t requestId, std::string service, std::string method,
                                             uint32_t payloadSize, std::string status, bool success,
                                             std::string text) {
    PushRecord(TracingServiceProxyResponseV1{TraceNowMicros(), requestId, std::move(service), std::move(method),
                                             payloadSize, std::move(status), success, std::move(text)});
}
void TraceSession::TraceExternalPluginRequest(uint64_t requestId, uint32_t moduleId, const std::string& verb,
                                              std::string url, std::vector<BindingProperty> arguments) {
    PushRecord(TracingExternalPluginRequestV1{TraceNowMicros(), requestId, moduleId, TraceMethodFromVerb(verb),
                                              std::move(url), std::move(arguments)});
}
void TraceSession::TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, std::string url,
                                               int32_t success, const BindingProperty& result) {
    PushRecord(TracingExternalPluginResponseV1{TraceNowMicros(), requestId, TraceMethodFromVerb(verb),
                                               std::move(url), success, result});
}
void TraceSession::TraceStepEvent(std::string name, uint32_t moduleId) {
    PushRecord(TracingStepEventV1{TraceNowMicros(), std::move(name), moduleId});
}
void TraceSession::BeginPerformanceMetric(std::string name) {
    PushRecord(TracingPerformanceBeginV1{TraceNowMicros(), std::move(name)});
}
void TraceSession::EndPerformanceMetric(std::string name) {
    PushRecord(TracingPerformanceEndV1{TraceNowMicros(), std::move(name)});
}
void TraceSession::TraceCriticalFlowEvent(std::string eventId, bool succeeded, std::string payload) {
    PushRecord(TracingCriticalFlowEventV1{TraceNowMicros(), std::move(eventId), succeeded, std::move(payload)});
}
void TraceSession::TraceCriticalFlowEvent(std::string eventId, bool succeeded, const BindingProperty& payload) {
    TraceCriticalFlowEvent(std::move(eventId), succeeded, BindingPropertyToJson(payload));
}
void TraceSession::RecordEvent(std::string name, const std::string& text, const BindingProperty& details) {
    TraceCriticalFlowEvent(std::move(name), false, text + " " + BindingPropertyToJson(details));
}

std::string TraceSession::GetTraceFilePath() const {
    std::lock_guard<std::mutex> lock(mutex);
    return traceFilePath;
}

void TraceSession::RunWorker() {
    ThreadName name;
    std::snprintf(name.shortName, sizeof name.shortName, "%s", "Tracing");
    name.longName = "Tracing";
    SetThreadName(name);
    LogContextScope context("Tracing");
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Tracing worker thread running.");

    const std::string folder =
        settings.traceFolder.empty() ? MakeLogFolder(settings.logFolderName.c_str()) : settings.traceFolder;
    LocalDateTime now;
    GetLocalDateTime(now);
    char dateTime[32];
    std::snprintf(dateTime, sizeof dateTime, "%04u-%02u-%02uT%02u-%02u-%02u", static_cast<unsigned>(now.year),
                  static_cast<unsigned>(now.month), static_cast<unsigned>(now.day), static_cast<unsigned>(now.hour),
                  static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second));
    const std::string path = folder + dateTime + "_" + std::to_string(::getpid()) + "_" + settings.applicationName +
                             "-tracing.json";
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Keeping up to %i tracing logs.", settings.maxFileCount);
    if (!folder.empty())
        PruneOldFiles(folder, settings.applicationName + "-tracing", ".json",
                      settings.maxFileCount <= 0 ? 1 : settings.maxFileCount, true);

    CriticalFlowLogReporter reporter;
    if (settings.enabled) {
        auto writer = std::make_unique<CompactJsonWriter>(clock);
        if (writer->Open(path, settings.buildInformation, dateTime)) {
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Tracing %s at %s", writer->GetDisplayName().c_str(),
                       path.c_str());
            consumers.push_back(std::move(writer));
            std::lock_guard<std::mutex> lock(mutex);
            traceFilePath = path;
        } else {
            LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryGen, "Failed to Init %s at %s.",
                       writer->GetDisplayName().c_str(), path.c_str());
        }
        if (settings.telemetrySink) {
            consumers.push_back(std::make_unique<PlayerExperienceTelemetry>(settings.telemetrySink));
            consumers.push_back(std::make_unique<ServiceProxyTelemetry>(settings.telemetrySink));
        }
        if (settings.addConsumers)
            settings.addConsumers(consumers, clock);
        consumers.push_back(std::make_unique<CriticalFlowConsumer>(reporter, GetCriticalFlowDefinitions()));
        if (settings.addCrashReportAttachment)
            settings.addCrashReportAttachment(path);
    } else {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Tracing is disabled.");
    }
    if (consumers.empty())
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "No tracing writers.");

    TraceBatch batch;
    bool stopDecided = false;
    uint64_t reportedDrops = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        pending.Swap(batch);
        pendingCount = 0;
        lock.unlock();
        if (!batch.Empty()) {
            for (auto& consumer : consumers) {
                if (!consumer->AddTracingData(batch))
                    LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryGen, "Failed to add tracing data to the %s.",
                               consumer->GetDisplayName().c_str());
            }
        }
        batch.Clear();
        const uint64_t drops = dropped.load(std::memory_order_relaxed);
        if (drops != reportedDrops) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg, "Tracing dropped %llu records: too many pending.",
                       static_cast<unsigned long long>(drops - reportedDrops));
            reportedDrops = drops;
        }
        if (stopDecided)
            break;
        lock.lock();
        if (stopRequested.load()) {
            stopDecided = true;
        } else {
            // One pass every 100 ms; a stop ends the wait at once and gets its final pass.
            stopWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopRequested.load(); });
            stopDecided = stopRequested.load();
        }
    }
    for (auto& consumer : consumers) {
        if (!consumer->Uninit())
            LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryGen, "Failed to uninit the %s.",
                       consumer->GetDisplayName().c_str());
    }
    consumers.clear();
    LogMessage(kLogLevelAlways, kLogCategoryDbg | kLogCategoryGen, "Tracing worker thread exiting.");
}

}  // namespace Vesk::Client
