#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::RecordingService;

std::string Describe(const MetricSamples& samples)
{
    std::string text;
    for (const MetricSample& sample : samples)
        text += (text.empty() ? "" : ",") + sample.key.keyText + "=" + std::to_string(sample.value);
    return text;
}

TEST(MetricsRegistryTest, KeysSortTheirTagsAndEqualTextsShareOneCounter)
{
    EXPECT_EQ(MetricKey("plain", {}).keyText, "plain");
    EXPECT_EQ(MetricKey("n", {{"b", "2"}, {"a", "1"}}).keyText, "n-a:1-b:2");
    EXPECT_EQ(MakeOperationMetricKey("client-request-Loadouts-createLoadout", "error").keyText,
              "qzv.client-operations.error.m1_rate-operation:client-request-Loadouts-createLoadout");

    MetricsRegistry registry(false, false);
    const RequestMetrics first = registry.AddRequestMetrics("client-request-GsmEdge-getGameDTO");
    const RequestMetrics second = registry.AddRequestMetrics("client-request-GsmEdge-getGameDTO");
    EXPECT_EQ(first.latency, second.latency);
    EXPECT_EQ(first.traffic, second.traffic);
    EXPECT_EQ(first.error, second.error);
    EXPECT_NE(first.latency, first.traffic);
}

TEST(MetricsRegistryTest, CollectDeltasReportsOnlyWhatChangedSinceTheLastReport)
{
    MetricsRegistry registry(false, false);
    const RequestMetrics a = registry.AddRequestMetrics("a");
    RequestMetrics b;
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* expected;
    };
    const std::string ta = "qzv.client-operations.traffic.m1_rate-operation:a";
    const std::vector<Step> steps = {
        {"nothing counted yet", [] {}, ""},
        {"one handled answer", [&] { a.Count(12, false); },
         "qzv.client-operations.latency.m1_rate-operation:a=12,qzv.client-operations.traffic.m1_rate-operation:a=1"},
        {"no change", [] {}, ""},
        {"a failure", [&] { a.Count(3, true); },
         "qzv.client-operations.error.m1_rate-operation:a=1,qzv.client-operations.latency.m1_rate-operation:a=3,"
         "qzv.client-operations.traffic.m1_rate-operation:a=1"},
        {"a counter registered late comes with its full value",
         [&] {
             b = registry.AddRequestMetrics("b");
             b.traffic->fetch_add(5);
             b.traffic->fetch_add(2);
         },
         "qzv.client-operations.traffic.m1_rate-operation:b=7"},
        {"zero latency is left out", [&] { a.Count(0, false); }, "qzv.client-operations.traffic.m1_rate-operation:a=1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        MetricSamples deltas;
        registry.CollectDeltas(deltas);
        EXPECT_EQ(Describe(deltas), step.expected);
    }

    // Increases handed back as undelivered join the next report, beside new ones.
    MetricSamples lost = {{MakeOperationMetricKey("a", "traffic"), 4}};
    registry.ReturnUndelivered(lost);
    a.Count(1, false);
    MetricSamples deltas;
    registry.CollectDeltas(deltas);
    EXPECT_EQ(Describe(deltas),
              "qzv.client-operations.latency.m1_rate-operation:a=1,qzv.client-operations.traffic.m1_rate-operation:a=5");
    registry.CollectDeltas(deltas);
    EXPECT_EQ(Describe(deltas), "");
}

TEST(MetricsRegistryTest, CountingOnOtherThreadsWhileReportingLosesNothing)
{
    auto registry = CreateMetricsRegistry(false, false);
    const RequestMetrics metrics = registry->AddRequestMetrics("busy");
    constexpr int kThreads = 3;
    constexpr int kCounts = 20000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCounts; ++i)
                metrics.Count(2, i % 4 == 0);
            finished.fetch_add(1);
        });
    }
    int64_t traffic = 0;
    int64_t latency = 0;
    int64_t errors = 0;
    auto collect = [&] {
        MetricSamples deltas;
        registry->CollectDeltas(deltas);
        for (const MetricSample& sample : deltas) {
            if (sample.key.name == "qzv.client-operations.traffic.m1_rate")
                traffic += sample.value;
            else if (sample.key.name == "qzv.client-operations.latency.m1_rate")
                latency += sample.value;
            else
                errors += sample.value;
        }
    };
    while (finished.load() < kThreads) {
        collect();
        registry->AddRequestMetrics("registered-meanwhile-" + std::to_string(traffic % 7));
    }
    for (std::thread& thread : threads)
        thread.join();
    collect();
    EXPECT_EQ(traffic, kThreads * kCounts);
    EXPECT_EQ(latency, 2 * kThreads * kCounts);
    EXPECT_EQ(errors, kThreads * kCounts / 4);
}

int64_t g_fakeNow = 0;
int64_t FakeNow()
{
    return g_fakeNow;
}

TEST(MetricsRegistryTest, FlowsExpireOnceAndTicksWaitForAttributesAndEnabling)
{
    MetricsRegistry registry(false, true);
    registry.SetClockForTesting(&FakeNow);
    FlowMetrics& flow = registry.AddFlowMetrics("client-request-smogworxShoppe-purchase-flow", 5000);
    g_fakeNow = 1000;
    flow.Start("p1");
    flow.Start("");
    EXPECT_EQ(flow.inFlight.size(), 1u);

    g_fakeNow = 10000;
    registry.Tick();  // disabled and without attributes: nothing expires
    EXPECT_EQ(flow.inFlight.size(), 1u);
    registry.SetEnabled(true);
    registry.Tick();  // still no attributes
    EXPECT_EQ(flow.inFlight.size(), 1u);

    MetricsPlatformInfo info;
    info.Set("EUW1", "ZJQ");
    EXPECT_TRUE(registry.SetCommonAttributes(info));
    EXPECT_FALSE(registry.SetCommonAttributes(info));
    ASSERT_EQ(registry.CommonAttributes().size(), 4u);
    EXPECT_EQ(registry.CommonAttributes()[3], (std::pair<std::string, std::string>("game_version", "15.4")));

    // Open exactly as long as the time-out: not yet expired; one millisecond more: expired once.
    g_fakeNow = 6000;
    registry.Tick();
    EXPECT_EQ(flow.inFlight.size(), 1u);
    g_fakeNow = 6001;
    registry.Tick();
    EXPECT_TRUE(flow.inFlight.empty());
    EXPECT_EQ(flow.counters.error->load(), 1);
    EXPECT_EQ(flow.counters.latency->load(), 5000);
    EXPECT_EQ(flow.counters.traffic->load(), 0);
    flow.Finish("p1", true);  // late: already counted
    EXPECT_EQ(flow.counters.traffic->load(), 0);

    // A flow that finishes in time counts the registry clock's milliseconds.
    flow.Start("p2");
    g_fakeNow = 6251;
    flow.Finish("p2", false);
    EXPECT_EQ(flow.counters.traffic->load(), 1);
    EXPECT_EQ(flow.counters.error->load(), 2);
    EXPECT_EQ(flow.counters.latency->load(), 5250);

    registry.Shutdown();
    registry.SetEnabled(true);
    EXPECT_TRUE(registry.IsShutDown());
    EXPECT_FALSE(registry.SetCommonAttributes(info));
}

// Counts the reports it is handed.
class CountingReporter final : public MetricReporter {
public:
    explicit CountingReporter(int& count) : reports(count) {}
    void Report(const MetricSamples&, const MetricAttributes&) override { ++reports; }
    void ReportSummary(const MetricSamples&, void*) override {}

private:
    int& reports;
};

TEST(MetricsRegistryTest, ReportsOnTheFirstEnabledTickThenOncePerInterval)
{
    MetricsRegistry registry(false, false);
    registry.SetClockForTesting(&FakeNow);
    int reports = 0;
    registry.AddReporter(std::make_unique<CountingReporter>(reports));
    MetricsPlatformInfo info;
    info.Set("EUW1", "ZJQ");
    registry.SetCommonAttributes(info);
    registry.SetEnabled(true);
    // The services thread ticks every 0.05 s; the interval counts from the tick that reported.
    const struct {
        int64_t now;
        int reports;
    } ticks[] = {
        {1000, 1}, {1050, 1}, {1000 + kMetricsIntervalMs - 1, 1}, {1000 + kMetricsIntervalMs, 2},
        {1050 + kMetricsIntervalMs, 2}, {1000 + 2 * kMetricsIntervalMs - 1, 2}, {5000 + 2 * kMetricsIntervalMs, 3},
        {4999 + 3 * kMetricsIntervalMs, 3}, {5000 + 3 * kMetricsIntervalMs, 4},
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.now);
        g_fakeNow = tick.now;
        registry.Tick();
        EXPECT_EQ(reports, tick.reports);
    }
}

TEST(MetricsRegistryTest, ServiceUrlsMustBeHttpsUnlessLoopbackIsAllowed)
{
    struct Row {
        const char* url;
        bool loopback;
        bool accepted;
    };
    const Row rows[] = {
        {"", false, false},
        {"https://", false, false},
        {"https://collector.example/opmon", false, true},
        {"http://collector.example/opmon", false, false},
        {"http://127.0.0.1:9000/x", false, false},
        {"http://127.0.0.1:9000/x", true, true},
        {"http://127.0.0.1.evil.example/x", true, false},
        {"ftp://collector.example", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(IsAcceptableServiceUrl(row.url, row.loopback), row.accepted);
    }
}

class MetricsCollectorTest : public ::testing::Test {
protected:
    std::unique_ptr<MetricsRegistry> MakeRegistry()
    {
        MetricsSettings settings;
        settings.collectorUrl = collector.BaseUrl() + "/opmon/collector/v3/events/rfc422Metrics";
        settings.trust = RecordingService::Trust();
        auto registry = std::make_unique<MetricsRegistry>(true, false, settings);
        MetricsPlatformInfo info;
        info.Set("EUW1", "ZJQ");
        registry->SetCommonAttributes(info);
        registry->SetEnabled(true);
        return registry;
    }
    // Ticks (as the services thread does) until the collector has seen `count` requests, then a
    // few more ticks so that the answer is processed.
    void TickUntil(MetricsRegistry& registry, size_t count)
    {
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                registry.Tick();
                return collector.RequestCount() >= count && registry.Context().GetPromiseCount() == 0;
            },
            std::chrono::seconds(30)));
    }

    PromiseRegistry promises;
    RecordingService collector;
};

TEST_F(MetricsCollectorTest, CollectorReceivesOneBodyOfTheChangedCounters)
{
    auto registry = MakeRegistry();
    const RequestMetrics metrics = registry->AddRequestMetrics("client-request-Loadouts-createLoadout");
    metrics.Count(40, true);
    registry->AddRequestMetrics("client-request-Loadouts-deleteLoadout");  // never counted: never sent
    TickUntil(*registry, 1);

    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Testing::RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/opmon/collector/v3/events/rfc422Metrics");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    ASSERT_GE(request.body.size(), 4u);
    EXPECT_EQ(request.body.substr(0, 2), "[ ");
    EXPECT_EQ(request.body.substr(request.body.size() - 2), " ]");

    BindingResult parsed = ParseJsonToBindingProperty(request.body);
    ASSERT_TRUE(parsed.ok);
    BindingProperty report = parsed.value[size_t{0}];
    EXPECT_EQ(report["common"]["attributes"]["rfc190_product"].ToString(), "services-api");
    EXPECT_EQ(report["common"]["attributes"]["vxj_platform_id"].ToString(), "EUW1");
    EXPECT_EQ(report["common"]["attributes"]["game_version"].ToString(), "15.4");
    EXPECT_GT(report["common"]["timestamp"].ToInt64Or(-1), 1600000000000);
    BindingProperty& metricsArray = report["metrics"];
    ASSERT_EQ(metricsArray.GetSize(), 3u);
    std::vector<std::string> names;
    for (size_t i = 0; i < metricsArray.GetSize(); ++i) {
        BindingProperty& entry = metricsArray[i];
        EXPECT_EQ(entry["interval.ms"].ToInt64Or(-1), 60000);
        EXPECT_EQ(entry["attributes"]["operation"].ToString(), "client-request-Loadouts-createLoadout");
        names.push_back(entry["name"].ToString() + "=" + std::to_string(entry["value"].ToInt64Or(-1)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"qzv.client-operations.error.m1_rate=1",
                                               "qzv.client-operations.latency.m1_rate=40",
                                               "qzv.client-operations.traffic.m1_rate=1"}));
}

TEST_F(MetricsCollectorTest, ReportTheCollectorRefusedJoinsTheNextOne)
{
    auto registry = MakeRegistry();
    int64_t clock = 0;
    static int64_t* s_clock = nullptr;
    s_clock = &clock;
    registry->SetClockForTesting([] { return *s_clock; });
    collector.Answer("/opmon/collector/v3/events/rfc422Metrics", 503, "busy");
    const RequestMetrics metrics = registry->AddRequestMetrics("op");
    metrics.Count(7, false);
    TickUntil(*registry, 1);

    collector.Answer("/opmon/collector/v3/events/rfc422Metrics", 200, "");
    metrics.Count(1, false);
    clock += kMetricsIntervalMs;
    TickUntil(*registry, 2);
    BindingResult parsed = ParseJsonToBindingProperty(collector.Requests()[1].body);
    ASSERT_TRUE(parsed.ok);
    BindingProperty entries = parsed.value[size_t{0}]["metrics"];
    std::vector<std::string> names;
    for (size_t i = 0; i < entries.GetSize(); ++i)
        names.push_back(entries[i]["name"].ToString() + "=" + std::to_string(entries[i]["value"].ToInt64Or(-1)));
    EXPECT_EQ(names, (std::vector<std::string>{"qzv.client-operations.latency.m1_rate=8",
                                               "qzv.client-operations.traffic.m1_rate=2"}));

    // Nothing changed: no request at all.
    clock += kMetricsIntervalMs;
    registry->Tick();
    registry->Tick();
    EXPECT_EQ(collector.RequestCount(), 2u);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
