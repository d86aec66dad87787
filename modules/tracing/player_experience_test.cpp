#include "modules/tracing/player_experience.h"

#include "gtest/gtest.h"
#include "modules/performance/performance.h"

namespace Vesk::Client {
namespace {

using Data = std::vector<std::pair<std::string, std::string>>;
using Sent = std::vector<std::pair<std::string, Data>>;

template <class T>
void AddRecord(TraceBatch& batch, T record) {
    batch.List<T>().push_back(std::move(record));
}

class FakeSampler : public Performance::PerformanceSampler {
public:
    void Reset(uint32_t, uint32_t) override {}
    void Summarize(std::unordered_map<std::string, std::string>& map, bool) override {
        map["perf.primary.cpuavg"] = "1.500";
        map["perf.primary.memoryuse"] = "20.000";
    }
    void RefreshMemory() override {}
};

struct Fixture {
    Sent sent;
    PlayerExperienceTelemetry telemetry{
        [this](const std::string& name, const Data& data) { sent.emplace_back(name, data); },
        [] { return std::make_unique<FakeSampler>(); }};
};

Data Duration(const std::string& duration, const std::string& tag, const std::string& occurrence) {
    return {{"duration", duration}, {"tag", tag}, {"occurrenceId", occurrence}};
}

TEST(PlayerExperienceTest, BeginEndPairsWithinAndAcrossBatches) {
    Fixture f;
    TraceBatch same;  // begin and end in one batch pair up
    AddRecord(same, TimeSeriesEventEndV1{3500, "store-loaded", std::nullopt});
    AddRecord(same, TimeSeriesEventBeginV1{1000, "store-loaded"});
    f.telemetry.AddTracingData(same);
    TraceBatch begin;
    AddRecord(begin, TimeSeriesEventBeginV1{10'000, "store-loaded"});
    AddRecord(begin, TimeSeriesEventBeginV1{10'000, "other"});
    f.telemetry.AddTracingData(begin);
    TraceBatch end;
    AddRecord(end, TimeSeriesEventEndV1{12'000, "store-loaded", std::string("failed")});
    AddRecord(end, TimeSeriesEventEndV1{12'000, "other", std::nullopt});
    AddRecord(end, TimeSeriesEventEndV1{12'000, "never-begun", std::nullopt});
    f.telemetry.AddTracingData(end);
    const Sent expected = {
        {"zjq-player-experience-duration", Duration("2500", "store-loaded", "0")},
        {"zjq_duration", Duration("2500", "store-loaded", "0")},
        {"zjq-player-experience-duration", Duration("2000", "store-loaded_failed", "1")},
        {"zjq-player-experience-duration", Duration("2000", "other", "0")},
    };
    EXPECT_EQ(f.sent, expected);
}

TEST(PlayerExperienceTest, OccurrencesBeyondTenAreNotSent) {
    Fixture f;
    for (uint64_t i = 0; i < 11; ++i) {
        TraceBatch batch;
        AddRecord(batch, TimeSeriesEventBeginV1{100 + i * 10, "x"});
        AddRecord(batch, TimeSeriesEventEndV1{105 + i * 10, "x", std::nullopt});
        AddRecord(batch, NonTimingEventV1{1, "memory-free", std::to_string(i), "Bytes"});
        f.telemetry.AddTracingData(batch);
    }
    ASSERT_EQ(f.sent.size(), 20u);
    EXPECT_EQ(f.sent[18].second, Duration("5", "x", "9"));
    EXPECT_EQ(f.sent[19].second, (Data{{"value", "9"}, {"unit", "Bytes"}, {"tag", "memory-free"}, {"occurrenceId", "9"}}));
    // Two begins before an end: the second begin's time counts.
    TraceBatch twice;
    AddRecord(twice, TimeSeriesEventBeginV1{1000, "y"});
    f.telemetry.AddTracingData(twice);
    TraceBatch again;
    AddRecord(again, TimeSeriesEventBeginV1{2000, "y"});
    AddRecord(again, TimeSeriesEventEndV1{2600, "y", std::nullopt});
    f.telemetry.AddTracingData(again);
    EXPECT_EQ(f.sent.back().second, Duration("600", "y", "1"));
}

TEST(PlayerExperienceTest, PerformanceMeasurementsReportUnitsByKey) {
    Fixture f;
    TraceBatch batch;
    AddRecord(batch, TracingPerformanceBeginV1{1, "ux_run"});
    AddRecord(batch, TracingPerformanceBeginV1{2, "ux_run"});  // already running: ignored
    AddRecord(batch, TracingPerformanceEndV1{3, "ux_run"});
    AddRecord(batch, TracingPerformanceEndV1{4, "not-running"});
    f.telemetry.AddTracingData(batch);
    const Sent expected = {
        {"zjq-player-experience-non-timing",
         {{"value", "1.500"}, {"unit", "CT"}, {"tag", "ux_run.perf.primary.cpuavg"}, {"occurrenceId", "0"}}},
        {"zjq-player-experience-non-timing",
         {{"value", "20.000"}, {"unit", "MB"}, {"tag", "ux_run.perf.primary.memoryuse"}, {"occurrenceId", "0"}}},
    };
    EXPECT_EQ(f.sent, expected);
}

TEST(PlayerExperienceTest, NameTablesAreCapped) {
    Fixture f;
    TraceBatch batch;
    for (size_t i = 0; i < PlayerExperienceTelemetry::kMaxNames + 5; ++i) {
        AddRecord(batch, TimeSeriesEventBeginV1{1, std::string("t").append(std::to_string(i))});
        AddRecord(batch, NonTimingEventV1{1, std::string("n").append(std::to_string(i)), "1", "CT"});
    }
    f.telemetry.AddTracingData(batch);
    EXPECT_EQ(f.telemetry.GetUntrackedNameCount(), 10u);
    EXPECT_EQ(f.sent.size(), PlayerExperienceTelemetry::kMaxNames);
}

TEST(ServiceProxyTelemetryTest, SampledCallDurations) {
    Sent sent;
    ServiceProxyTelemetry telemetry([&](const std::string& name, const Data& data) { sent.emplace_back(name, data); });
    TraceBatch requests;
    AddRecord(requests, TracingServiceProxyRequestV1{1'000'200, 1, 7, "svc", "get", 1000, "{}"});
    AddRecord(requests, TracingServiceProxyRequestV1{1'000'201, 2, 7, "svc", "put", 1000, "{}"});
    AddRecord(requests, TracingServiceProxyRequestV1{9, 1, 7, "svc", "dup", 1000, "{}"});  // the first of an id stays
    telemetry.AddTracingData(requests);
    TraceBatch responses;
    AddRecord(responses, TracingServiceProxyResponseV1{1'012'700, 1, "svc", "get", 2, "OK", true, "{}"});
    AddRecord(responses, TracingServiceProxyResponseV1{1'012'701, 2, "svc", "put", 2, "OK", true, "{}"});
    AddRecord(responses, TracingServiceProxyResponseV1{1'012'701, 3, "svc", "none", 2, "OK", true, "{}"});
    AddRecord(responses, TracingServiceProxyResponseV1{1'012'701, 1, "svc", "get", 2, "OK", true, "{}"});  // gone
    telemetry.AddTracingData(responses);
    const Sent expected = {{"zjq-service-proxy-call-duration",
                            {{"callDuration", "12"}, {"serviceName", "svc"}, {"methodName", "get"}}}};
    EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace Vesk::Client
