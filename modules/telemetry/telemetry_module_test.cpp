#include "modules/telemetry/telemetry_module.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/telemetry/sli_record.h"
#include "foundation/telemetry/telemetry_data_writer.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "modules/telemetry/telemetry_sender.h"
#include "test-support/capture_server.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

class ManualClockTracker final : public UptimeTracker {
public:
    ManualClockTracker() : UptimeTracker(300.0, AString("ClientSideAvailability")) {}
    double NowSeconds() override { return seconds; }
    int64_t NowEpochMs() override { return 1'000'000 + static_cast<int64_t>(seconds * 1000); }
    double seconds = 0.0;
};

Client::AppOptions TestOptions()
{
    Client::AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

class TelemetryModuleTest : public ::testing::Test {
protected:
    TelemetryModuleTest()
    {
        TelemetrySenderSettings settings;
        settings.applicationName = "TestApp";
        settings.applicationVersion = "15.4.0.1";
        settings.machineId = "machine";
        settings.endpoint = capture.Url();
        settings.extraTrustedCertificatesPem = Testing::CaptureServer::CaPem();
        settings.applicationStartTimeMs = 1234;
        settings.collector.tickMilliseconds = 50;
        settings.dataWriterFlushIntervalSeconds = 0.2;
        sender = std::make_unique<TelemetrySender>(settings);
        tracker.Start();
    }

    // The bodies posted so far that hold the text.
    std::vector<std::string> BodiesWith(const std::string& text)
    {
        std::vector<std::string> bodies;
        for (const Testing::CapturedRequest& request : capture.Requests()) {
            if (request.body.find(text) != std::string::npos)
                bodies.push_back(request.body);
        }
        return bodies;
    }

    Testing::CaptureServer capture;
    std::unique_ptr<TelemetrySender> sender;
    ManualClockTracker tracker;
    Client::App app{TestOptions(), nullptr, nullptr, nullptr};
};

TEST_F(TelemetryModuleTest, OnceTagsDecideAloneAndAreCapped)
{
    TelemetryModule module(app, *sender, tracker);
    EXPECT_FALSE(module.AcceptOnceTag(""));
    EXPECT_TRUE(module.AcceptOnceTag("t"));
    EXPECT_FALSE(module.AcceptOnceTag("t"));
    for (size_t i = 1; i < TelemetryModule::kMaxOnceTags; ++i)
        EXPECT_TRUE(module.AcceptOnceTag("tag" + std::to_string(i)));
    EXPECT_FALSE(module.AcceptOnceTag("one-too-many"));
    EXPECT_EQ(module.GetApplicationStartTime(), 1234u);
}

TEST_F(TelemetryModuleTest, RouteFedTablesAreCapped)
{
    TelemetryModule module(app, *sender, tracker);
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> accept;
        size_t cap;
    };
    const Case cases[] = {
        {"SLI keys", [&](const std::string& key) { return module.AcceptSliKey("label", key); },
         TelemetryModule::kMaxSliDefaultKeys},
        {"common data keys", [&](const std::string& key) { return module.AcceptCommonDataKey(key); },
         TelemetryModule::kMaxCommonDataKeys},
        {"availability items", [&](const std::string& key) { return module.AcceptUptimeItem(key); },
         TelemetryModule::kMaxUptimeItemsPerWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.cap; ++i) {
            std::string key(1, 'k');
            key.append(std::to_string(i));
            ASSERT_TRUE(c.accept(key));
        }
        EXPECT_TRUE(c.accept("k0"));  // a known key stays accepted
        EXPECT_FALSE(c.accept("new"));
    }
    module.FlushUptime();  // a new window takes new items again
    EXPECT_TRUE(module.AcceptUptimeItem("new"));
}

TEST_F(TelemetryModuleTest, UptimeWindowsAndLabelsReachTheCollectionService)
{
    TelemetryModule module(app, *sender, tracker);
    sender->GetSliCollector().AddLabel("k", "v");
    tracker.NotifySuccess(AString("store"));
    tracker.seconds = 100.0;
    module.FlushUptime();
    tracker.seconds = 500.0;  // credited until 300 s after the notification, no longer
    module.FlushUptime();
    tracker.seconds = 900.0;  // nothing more: the item is forgotten and not reported
    module.FlushUptime();

    SliRecord own;
    own.sliName = AString("mine");
    own.labels.Set(AString("k"), AString("w"));
    sender->GetSliCollector().Report(own);
    sender->GetDataWriter().Flush();

    ASSERT_TRUE(Testing::WaitFor([&]() { return BodiesWith("\"sli_name\":\"mine\"").size() == 1; }, 20s));
    ASSERT_TRUE(Testing::WaitFor(
        [&]() { return BodiesWith("ClientSideAvailability.store").size() >= 1; }, 20s));
    std::string all;
    for (const std::string& body : BodiesWith("qzvpc__universal_sli_count"))
        all += body;
    EXPECT_NE(all.find("\"successes\":\"100.000000\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"successes\":\"200.000000\""), std::string::npos) << all;
    size_t windows = 0;
    for (size_t at = all.find("ClientSideAvailability.store"); at != std::string::npos;
         at = all.find("ClientSideAvailability.store", at + 1))
        ++windows;
    EXPECT_EQ(windows, 2u);
    EXPECT_NE(all.find("\"labels.k\":\"w\""), std::string::npos) << all;  // the record's own label wins
    EXPECT_NE(all.find("\"labels.k\":\"v\""), std::string::npos) << all;  // the default elsewhere
    EXPECT_NE(all.find("\"labels.qzv_patch_version\":\"15.4\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"common.machine_id\":\"machine\""), std::string::npos) << all;
}

TEST_F(TelemetryModuleTest, CollectorEventsCarryCommonDataAndTextValues)
{
    BindingProperty data = BindingProperty::NewStructure();
    data["count"].SetSigned(5);
    data["ok"].SetBool(true);
    data["name"].SetString("x");
    EventStringMap map = EventDataToStringMap(data);
    EXPECT_EQ(map, (EventStringMap{{"count", "5"}, {"ok", "true"}, {"name", "x"}}));
    sender->SetCommonData("region", "EUW");
    sender->SendEvent("ev", map);
    ASSERT_TRUE(Testing::WaitFor([&]() { return !BodiesWith("vesk__veclient__ev").empty(); }, 20s));
    const std::string body = BodiesWith("vesk__veclient__ev")[0];
    EXPECT_NE(body.find("\"common.region\":\"EUW\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"count\":\"5\""), std::string::npos) << body;
}

}  // namespace
}  // namespace Vesk
