// Metrics and the services library as start-up makes and stops them: the log lines in order, the
// platform facts of the metrics, a handle with every part, nothing sent to the network while no
// plug-in asked for it, and the teardown (the library, then metrics, once).
#include "modules/builtin/services_startup.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/services_api_handle.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "foundation/testing/startup_log_capture.h"
#include "remoting/formats/yaml_conversion.h"
#include "test-support/loopback_server.h"

namespace Vesk {
namespace {

std::vector<std::string> Texts(Client::Testing::StartupLogCapture& capture)
{
    std::vector<std::string> texts;
    for (const Client::Testing::CapturedLogLine& line : capture.Take())
        texts.push_back(line.text);
    return texts;
}

TEST(ServicesStartupTest, SettingsComeFromTheRegionAndTheMetricsSection)
{
    const BindingResult parsed = ParseYamlToBindingProperty(
        "region_data:\n  EUW: {vxj_platform_id: EUW1}\n  NA: {default_locale: en_US}\n"
        "metrics: {collector_url: 'https://collector.example/opmon/collector/v3/events/rfc422Metrics'}\n");
    ASSERT_TRUE(parsed.IsOk()) << parsed.GetErrorMessage();
    const BindingProperty& settings = parsed.value;
    struct Row {
        const char* region;
        const char* platformId;
    };
    for (const Row& row : {Row{"EUW", "EUW1"}, Row{"NA", ""}, Row{"OC", ""}, Row{"", ""}}) {
        SCOPED_TRACE(row.region);
        const ServicesStartupSettings read = ReadServicesStartupSettings(settings, row.region);
        EXPECT_EQ(read.platformId, row.platformId);
        EXPECT_EQ(read.metricsCollectorUrl, "https://collector.example/opmon/collector/v3/events/rfc422Metrics");
    }
    EXPECT_EQ(ReadServicesStartupSettings(BindingProperty(), "EUW").metricsCollectorUrl, "");
}

TEST(ServicesStartupTest, StartsOfflineWithEveryPartAndStopsTheLibraryBeforeMetrics)
{
    // Where metrics would go: nothing may connect, since no plug-in enabled them.
    Testing::LoopbackServer collector([](Testing::Connection&) {});
    Client::Testing::StartupLogCapture capture;
    ServicesStartupSettings settings;
    settings.platformId = "EUW1";
    settings.metricsCollectorUrl =
        "https://127.0.0.1:" + std::to_string(collector.Port()) + "/opmon/collector/v3/events/rfc422Metrics";
    ServicesStartup services(settings);

    const std::vector<std::string> started = Texts(capture);
    const std::vector<std::string> expected = {"Metrics setup...", "Metrics: adding standard reporters",
                                               "Metrics setup... complete", "ServicesAPI setup...",
                                               "ServicesAPI setup... complete"};
    EXPECT_EQ(started, expected);

    Client::ServicesApiHandle* handle = services.Handle();
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->configStore, nullptr);
    EXPECT_NE(handle->identityHolder, nullptr);
    EXPECT_NE(handle->playerSessionTokenHolder, nullptr);
    EXPECT_NE(handle->gameSessionTokenHolder, nullptr);
    EXPECT_NE(handle->messagingTable, nullptr);
    EXPECT_NE(handle->summonerTokens, nullptr);
    EXPECT_NE(handle->shoppe, nullptr);
    ASSERT_TRUE(handle->update);

    ServicesAPI::MetricsRegistry* metrics = services.Metrics();
    ASSERT_NE(metrics, nullptr);
    const ServicesAPI::MetricAttributes& attributes = metrics->CommonAttributes();
    for (const auto& attribute : std::vector<std::pair<std::string, std::string>>{
             {"vxj_platform_id", "EUW1"}, {"platform_type", "desktop"}, {"application_id", "ZJQ"}}) {
        EXPECT_NE(std::find(attributes.begin(), attributes.end(), attribute), attributes.end()) << attribute.first;
    }
    EXPECT_FALSE(metrics->IsEnabled());

    // What the services-api plug-in's timer does, a few times over: still nothing on the network.
    for (int tick = 0; tick < 5; ++tick) {
        handle->update();
        metrics->Tick();
    }
    EXPECT_EQ(collector.AcceptedCount(), 0);

    capture.Take();
    services.Stop();
    EXPECT_EQ(services.Handle(), nullptr);
    EXPECT_EQ(services.Metrics(), nullptr);
    // The registry is shut down, then its destructor shuts it down once more.
    const std::vector<std::string> stopped = Texts(capture);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "Metrics are shutdown, all requests will be ignored"), 2)
        << ::testing::PrintToString(stopped);
    services.Stop();
    EXPECT_TRUE(Texts(capture).empty());
}

}  // namespace
}  // namespace Vesk
