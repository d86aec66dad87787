#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <string>
#include <vector>

#include "foundation/telemetry/metrics_statistics.h"
#include "foundation/telemetry/metrics_system.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

TEST(MetricStatisticsTest, PercentilesExtremesAndBins) {
    struct Row {
        const char* label;
        std::vector<double> samples;
        std::vector<double> bounds;
        MetricValueKind kind;
        double average, median, p95, p99;
        std::vector<uint64_t> binCounts;
    };
    std::vector<double> hundredDown;
    for (int i = 100; i >= 1; --i) hundredDown.push_back(i);
    const std::vector<Row> rows = {
        {"one to hundred, unsorted", hundredDown, {50.0}, MetricValueKind::Double, 50.5, 50.5, 95.05, 99.01, {49, 51}},
        {"single sample", {7.0}, {}, MetricValueKind::Signed, 7.0, 7.0, 7.0, 7.0, {}},
        // A sample equal to a bound counts in the bin that starts there.
        {"on the bounds", {10.0, 20.0, 5.0, 25.0}, {20.0, 10.0, 10.0}, MetricValueKind::Double, 15.0, 15.0, 24.25,
         24.85, {1, 1, 2}},
        {"no samples", {}, {1.0}, MetricValueKind::Unsigned, 0.0, 0.0, 0.0, 0.0, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MetricStatistics statistics;
        ComputeMetricStatistics(row.samples, row.bounds, row.kind, statistics);
        EXPECT_DOUBLE_EQ(statistics.average, row.average);
        EXPECT_DOUBLE_EQ(statistics.median, row.median);
        EXPECT_NEAR(statistics.percentile95, row.p95, 1e-9);
        EXPECT_NEAR(statistics.percentile99, row.p99, 1e-9);
        EXPECT_EQ(statistics.extremesKind, row.kind);
        EXPECT_EQ(statistics.noBins, row.bounds.empty());
        std::vector<uint64_t> counts;
        for (const MetricBin& bin : statistics.bins) counts.push_back(bin.count);
        EXPECT_EQ(counts, row.binCounts);
        for (size_t i = 1; i < statistics.bins.size(); ++i) {
            EXPECT_EQ(statistics.bins[i].lowerBound, statistics.bins[i - 1].upperBound);
            EXPECT_LT(statistics.bins[i].lowerBound, statistics.bins[i].upperBound);
        }
    }
}

TEST(MetricStatisticsTest, StandardDeviationAndTypedExtremes) {
    MetricStatistics statistics;
    ComputeMetricStatistics({2, 4, 4, 4, 5, 5, 7, 9}, {}, MetricValueKind::Signed, statistics);
    EXPECT_DOUBLE_EQ(statistics.standardDeviation, 2.0);
    EXPECT_EQ(statistics.minimum.signedValue, 2);
    EXPECT_EQ(statistics.maximum.signedValue, 9);

    ComputeMetricStatistics({-3.5, 2.5}, {}, MetricValueKind::Unsigned, statistics);
    EXPECT_EQ(statistics.minimum.unsignedValue, 0u);  // clamped, never wrapped
    EXPECT_EQ(statistics.maximum.unsignedValue, 3u);
}

TEST(MetricStatisticsTest, SampleSetKeepsTheMostRecentWindow) {
    MetricSampleSet set({}, MetricValueKind::Double, 3);
    for (double sample : {100.0, 1.0, 2.0, 3.0}) set.Add(sample);
    MetricStatistics statistics;
    ASSERT_TRUE(set.Compute(statistics));
    EXPECT_DOUBLE_EQ(statistics.maximum.doubleValue, 3.0);
    EXPECT_DOUBLE_EQ(statistics.average, 2.0);
}

class MetricsSystemTest : public ::testing::Test {
protected:
    // An item that counts its releases and runs `onUpdate` when sampled.
    MetricItem* NewItem(const std::string& name, std::function<void()> onUpdate = {}) {
        auto* item = new MetricItem();
        item->name = name;
        item->update = std::move(onUpdate);
        item->release = [this](MetricItem* doomed) {
            ++released[doomed->name];
            delete doomed;
        };
        return item;
    }

    std::map<std::string, int> released;
};

TEST_F(MetricsSystemTest, AddOrUpdateKeepsOneItemPerCaseSensitiveName) {
    MetricsSystem system(1000);
    MetricItem* first = AddOrUpdateIntegerMetric(system, "net", "http", "requests", 5);
    MetricItem* second = AddOrUpdateIntegerMetric(system, "net", "http", "requests", 9);
    MetricItem* upper = AddOrUpdateIntegerMetric(system, "net", "http", "Requests", 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, upper);
    EXPECT_EQ(system.Find("net.http.requests"), first);

    MetricsSnapshot snapshot;
    system.TakeSnapshot(snapshot);
    ASSERT_EQ(snapshot.gauges.size(), 2u);
    EXPECT_EQ(snapshot.gauges["net.http.requests"].kind, MetricValueKind::Signed);
    EXPECT_EQ(snapshot.gauges["net.http.requests"].signedValue, 9);
    EXPECT_EQ(snapshot.gauges["net.http.Requests"].signedValue, 1);
    EXPECT_TRUE(snapshot.statistics.empty());
}

TEST_F(MetricsSystemTest, RegisterRefusesTakenNamesAndStopReleasesEachItemOnce) {
    {
        MetricsSystem system(1000);
        EXPECT_TRUE(system.Register("a", NewItem("a")));
        EXPECT_TRUE(system.Register("b", NewItem("b")));
        MetricItem* duplicate = NewItem("a");
        EXPECT_FALSE(system.Register("a", duplicate));
        duplicate->release(duplicate);  // still the caller's
        EXPECT_EQ(released["a"], 1);
        system.Stop();
        EXPECT_EQ(released["a"], 2);
        EXPECT_EQ(released["b"], 1);
        EXPECT_EQ(system.Find("a"), nullptr);
    }  // the destructor's Stop finds nothing left
    EXPECT_EQ(released["a"], 2);
    EXPECT_EQ(released["b"], 1);
}

TEST_F(MetricsSystemTest, SamplingThreadUpdatesInputsBeforeTheirUsers) {
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto record = [&](const char* name) {
        return [&, name] {
            std::lock_guard<std::mutex> guard(orderMutex);
            order.push_back(name);
        };
    };
    MetricsSystem system(5);
    MetricItem* total = NewItem("total", record("total"));
    MetricItem* unrelated = NewItem("unrelated", record("unrelated"));
    MetricItem* input = NewItem("input", record("input"));
    total->inputs[0] = input;
    ASSERT_TRUE(system.Register("total", total));
    ASSERT_TRUE(system.Register("unrelated", unrelated));
    ASSERT_TRUE(system.Register("input", input));  // goes before "total", which lists it
    system.Start();
    ASSERT_TRUE(Testing::WaitFor([&] {
        std::lock_guard<std::mutex> guard(orderMutex);
        return order.size() >= 6;
    }));
    system.Stop();
    std::lock_guard<std::mutex> guard(orderMutex);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
              (std::vector<std::string>{"input", "total", "unrelated", "input", "total", "unrelated"}));
}

TEST(WriteMetricsStatisticsTest, NestedAndFlatNames) {
    MetricsSnapshot snapshot;
    snapshot.gauges["net.http.requests"] = MetricValue::FromUnsigned(12);
    snapshot.gauges["app.ready"] = MetricValue::FromBool(true);
    snapshot.gauges["uptime"] = MetricValue::FromDouble(1.5);
    snapshot.gauges["a.b.c.d"] = MetricValue::FromString("x");
    snapshot.gauges["n.m.signed"] = MetricValue::FromSigned(-4);
    BindingProperty nested = BindingProperty::NewStructure();
    WriteMetricsStatistics(snapshot, false, nested);
    EXPECT_EQ(nested.GetMember("net").GetMember("http").GetMember("requests").GetUnsignedOr(0), 12u);
    EXPECT_TRUE(nested.GetMember("app").GetMember("ready").GetMember("app.ready").GetBoolOr(false));
    EXPECT_EQ(nested.GetMember("uptime").GetMember("uptime").GetMember("uptime").GetDoubleOr(0), 1.5);
    EXPECT_EQ(nested.GetMember("a").GetMember("b").GetMember("c.d").ToString(), "x");
    EXPECT_EQ(nested.GetMember("n").GetMember("m").GetMember("signed").GetSignedOr(0), -4);
    EXPECT_EQ(nested.GetSize(), 5u);

    // Both forms in one result, flat written last: 'net.http.requests' appears twice.
    BindingProperty both = BindingProperty::NewStructure();
    WriteMetricsStatistics(snapshot, false, both);
    WriteMetricsStatistics(snapshot, true, both);
    EXPECT_EQ(both.GetMember("net.http.requests").GetUnsignedOr(0), 12u);
    EXPECT_EQ(both.GetMember("net").GetMember("http").GetMember("requests").GetUnsignedOr(0), 12u);
    EXPECT_EQ(both.GetMember("a.b.c.d").ToString(), "x");
    EXPECT_EQ(both.GetMember("uptime").GetDoubleOr(0), 1.5);  // the flat gauge replaces the nested levels
}

TEST(WriteMetricsStatisticsTest, StatisticMembersAndBins) {
    MetricStatistics three;
    three.average = 1;
    three.standardDeviation = 2;
    three.median = 3;
    three.percentile95 = 4;
    three.percentile99 = 5;
    three.percentile999 = 6;
    three.extremesKind = MetricValueKind::Signed;
    three.minimum = MetricValue::FromSigned(-1);
    three.maximum = MetricValue::FromSigned(30);
    three.bins = {{-DBL_MAX, 10, 1}, {10, 20, 1}, {20, DBL_MAX, 2}};
    MetricStatistics single;
    single.extremesKind = MetricValueKind::Double;
    single.bins = {{-DBL_MAX, 0.5, 3}};
    MetricStatistics unknownKind;
    unknownKind.extremesKind = MetricValueKind::String;
    unknownKind.noBins = true;
    MetricStatistics emptyBins;

    MetricsSnapshot snapshot;
    snapshot.statistics["lat"] = three;
    snapshot.statistics["one"] = single;
    snapshot.statistics["odd"] = unknownKind;
    snapshot.statistics["none"] = emptyBins;
    BindingProperty flat = BindingProperty::NewStructure();
    WriteMetricsStatistics(snapshot, true, flat);

    struct Expect {
        const char* member;
        double value;
    };
    for (const Expect& row : std::vector<Expect>{{"lat_avg", 1}, {"lat_stddev", 2}, {"lat_median", 3},
                                                 {"lat_p95", 4}, {"lat_p99", 5}, {"lat_p999", 6},
                                                 {"lat_bin_min_to_10_000000", 25},
                                                 {"lat_bin_10_000000_to_20_000000", 25},
                                                 {"lat_bin_20_000000_to_max", 50},
                                                 {"one_bin_min_to_0_500000", 100}}) {
        SCOPED_TRACE(row.member);
        ASSERT_TRUE(flat.GetMember(row.member).IsFloat());
        EXPECT_DOUBLE_EQ(flat.GetMember(row.member).GetDoubleOr(-1), row.value);
    }
    EXPECT_EQ(flat.GetMember("lat_min").GetSignedOr(0), -1);
    EXPECT_EQ(flat.GetMember("lat_max").GetSignedOr(0), 30);
    EXPECT_EQ(flat.GetMember("lat_count").GetUnsignedOr(0), 4u);
    EXPECT_TRUE(flat.GetMember("lat_count").IsUnsigned());
    EXPECT_EQ(flat.GetMember("one_count").GetUnsignedOr(0), 3u);
    EXPECT_FALSE(flat.HasMember("odd_min"));
    EXPECT_FALSE(flat.HasMember("odd_max"));
    EXPECT_FALSE(flat.HasMember("odd_count"));
    EXPECT_TRUE(flat.HasMember("odd_avg"));
    EXPECT_TRUE(flat.GetMember("none_count").IsUnsigned());
    EXPECT_EQ(flat.GetMember("none_count").GetUnsignedOr(1), 0u);
    EXPECT_EQ(flat.GetSize(), 12u + 10u + 6u + 9u);
}

}  // namespace
}  // namespace Vesk
