// The two telemetry consumers of the trace: player-experience timings (time series, non-timing
// values, performance measurements) and sampled service-proxy call durations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/tracing/trace_session.h"

namespace Vesk::Performance {
class PerformanceSampler;
}

namespace Vesk::Client {

class PlayerExperienceTelemetry : public TracingWriter {
public:
    // Names beyond this many in each table are not tracked (a local client cannot grow them without end).
    static constexpr size_t kMaxNames = 2000;
    // Creates the sampler of one performance measurement (tests replace it).
    using SamplerFactory = std::function<std::unique_ptr<Performance::PerformanceSampler>()>;

    explicit PlayerExperienceTelemetry(TraceTelemetrySink sink, SamplerFactory samplers = {});
    ~PlayerExperienceTelemetry() override;
    bool Uninit() override { return true; }
    bool AddTracingData(const TraceBatch& batch) override;
    uint64_t GetUntrackedNameCount() const { return untracked; }

private:
    struct Timing {
        uint32_t occurrenceId = 0;
        uint64_t beginTime = 0;
    };
    // The next occurrence id of a count-table name; false when the table is full.
    bool NextCount(const std::string& name, uint32_t& occurrence);
    void SendNonTiming(const std::string& name, const std::string& logName, const std::string& value,
                       const std::string& unit, uint32_t occurrence);

    TraceTelemetrySink sink;
    SamplerFactory samplerFactory;
    std::unordered_map<std::string, Timing> timings;
    std::unordered_map<std::string, uint32_t> counts;
    std::unordered_map<std::string, std::unique_ptr<Performance::PerformanceSampler>> running;
    uint64_t untracked = 0;
};

class ServiceProxyTelemetry : public TracingWriter {
public:
    static constexpr size_t kMaxPendingCalls = 10'000;
    explicit ServiceProxyTelemetry(TraceTelemetrySink sink);
    bool Uninit() override { return true; }
    bool AddTracingData(const TraceBatch& batch) override;

private:
    struct Call {
        uint64_t when = 0;
        std::string service, method;
    };
    TraceTelemetrySink sink;
    std::unordered_map<uint64_t, Call> pending;
};

}  // namespace Vesk::Client
