#include "modules/tracing/player_experience.h"

#include <algorithm>
#include <set>

#include "foundation/log_message.h"
#include "modules/performance/performance.h"

namespace Vesk::Client {

namespace {

constexpr uint64_t kLogCategoryXtr = 1ull << 2;
constexpr uint32_t kMaxReportedOccurrence = 9;

bool ReportedUnderShortName(const std::string& name) {
    static const std::set<std::string> names = {
        "loading-screen-render", "bootstrap-time-to-interactivity", "champ-select-lock-in",
        "champ-select-pick-intent", "champ-select-init", "champ-select-runes-init", "champ-select-ban",
        "champ-select-skin-select", "store-loaded"};
    return names.count(name) != 0;
}

}  // namespace

PlayerExperienceTelemetry::PlayerExperienceTelemetry(TraceTelemetrySink eventSink, SamplerFactory samplers)
    : TracingWriter("ServiceProxyTelemetry"), sink(std::move(eventSink)), samplerFactory(std::move(samplers)) {
    if (!samplerFactory)
        samplerFactory = [] { return Performance::CreatePerformanceSampler(); };
}

PlayerExperienceTelemetry::~PlayerExperienceTelemetry() = default;

bool PlayerExperienceTelemetry::NextCount(const std::string& name, uint32_t& occurrence) {
    auto found = counts.find(name);
    if (found == counts.end()) {
        if (counts.size() >= kMaxNames) {
            ++untracked;
            return false;
        }
        counts.emplace(name, 0);
        occurrence = 0;
        return true;
    }
    occurrence = ++found->second;
    return true;
}

void PlayerExperienceTelemetry::SendNonTiming(const std::string& name, const std::string& logName,
                                              const std::string& value, const std::string& unit,
                                              uint32_t occurrence) {
    if (occurrence > kMaxReportedOccurrence) {
        LogMessage(kLogLevelOkay, kLogCategoryDbg | kLogCategoryXtr,
                   "Didn't send telemetry for %s because non timing occurrenceId was %u", logName.c_str(), occurrence);
        return;
    }
    sink("zjq-player-experience-non-timing",
         {{"value", value}, {"unit", unit}, {"tag", name}, {"occurrenceId", std::to_string(occurrence)}});
}

bool PlayerExperienceTelemetry::AddTracingData(const TraceBatch& batch) {
    for (const auto& r : batch.List<TimeSeriesEventBeginV1>()) {
        auto found = timings.find(r.eventName);
        if (found == timings.end()) {
            if (timings.size() >= kMaxNames) {
                ++untracked;
                continue;
            }
            timings.emplace(r.eventName, Timing{0, r.when});
            continue;
        }
        ++found->second.occurrenceId;
        if (found->second.beginTime != 0)
            LogMessage(kLogLevelOkay, kLogCategoryDbg | kLogCategoryXtr,
                       "Didn't send telemetry for %s because end was missing", r.eventName.c_str());
        found->second.beginTime = r.when;
    }
    for (const auto& r : batch.List<TimeSeriesEventEndV1>()) {
        auto found = timings.find(r.eventName);
        if (found == timings.end() || found->second.beginTime == 0) {
            LogMessage(kLogLevelOkay, kLogCategoryDbg | kLogCategoryXtr,
                       "Didn't send telemetry for %s because begin was missing", r.eventName.c_str());
            continue;
        }
        Timing& timing = found->second;
        if (timing.occurrenceId > kMaxReportedOccurrence) {
            LogMessage(kLogLevelOkay, kLogCategoryDbg | kLogCategoryXtr,
                       "Didn't send telemetry for %s because begin occurrenceId was %u", r.eventName.c_str(),
                       timing.occurrenceId);
        } else {
            const std::string tag = r.suffix ? r.eventName + "_" + *r.suffix : r.eventName;
            const uint64_t duration = r.when > timing.beginTime ? r.when - timing.beginTime : 0;
            const std::vector<std::pair<std::string, std::string>> data = {
                {"duration", std::to_string(duration)}, {"tag", tag},
                {"occurrenceId", std::to_string(timing.occurrenceId)}};
            sink("zjq-player-experience-duration", data);
            if (ReportedUnderShortName(tag))
                sink("zjq_duration", data);
        }
        timing.beginTime = 0;
    }
    for (const auto& r : batch.List<NonTimingEventV1>()) {
        uint32_t occurrence = 0;
        if (NextCount(r.eventName, occurrence))
            SendNonTiming(r.eventName, r.eventName, r.value, r.unit, occurrence);
    }
    for (const auto& r : batch.List<TracingPerformanceBeginV1>()) {
        if (running.count(r.name) != 0) {
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Attempting to start performance metric that is already running: %s",
                       r.name.c_str());
            continue;
        }
        if (running.size() >= kMaxNames) {
            ++untracked;
            continue;
        }
        auto sampler = samplerFactory();
        sampler->Reset(0, 0);
        running.emplace(r.name, std::move(sampler));
    }
    for (const auto& r : batch.List<TracingPerformanceEndV1>()) {
        auto found = running.find(r.name);
        if (found == running.end()) {
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Attempting to end performance metric when no metric exists: %s",
                       r.name.c_str());
            continue;
        }
        std::unordered_map<std::string, std::string> results;
        found->second->RefreshMemory();
        found->second->Summarize(results, false);
        running.erase(found);
        std::vector<std::pair<std::string, std::string>> ordered(results.begin(), results.end());
        std::sort(ordered.begin(), ordered.end());
        for (const auto& [key, value] : ordered) {
            const std::string name = r.name + "." + key;
            uint32_t occurrence = 0;
            if (!NextCount(name, occurrence))
                continue;
            SendNonTiming(name, r.name, value, name.find("memory") != std::string::npos ? "MB" : "CT", occurrence);
        }
    }
    return true;
}

ServiceProxyTelemetry::ServiceProxyTelemetry(TraceTelemetrySink eventSink)
    : TracingWriter("ServiceProxyTelemetry"), sink(std::move(eventSink)) {}

bool ServiceProxyTelemetry::AddTracingData(const TraceBatch& batch) {
    for (const auto& r : batch.List<TracingServiceProxyRequestV1>()) {
        if (pending.size() < kMaxPendingCalls)
            pending.emplace(r.requestId, Call{r.when, r.service, r.method});
    }
    for (const auto& r : batch.List<TracingServiceProxyResponseV1>()) {
        auto found = pending.find(r.requestId);
        if (found == pending.end())
            continue;
        const Call& call = found->second;
        if (call.when % 100 == 0) {
            const uint64_t duration = r.when > call.when ? (r.when - call.when) / 1000 : 0;
            sink("zjq-service-proxy-call-duration",
                 {{"callDuration", std::to_string(duration)}, {"serviceName", call.service}, {"methodName", call.method}});
        }
        pending.erase(found);
    }
    return true;
}

}  // namespace Vesk::Client
