// What start-up reads for the plug-in manager: the options of the command line and the start-up
// record every plug-in gets (arguments, start-up's KZV mask, region and locale, platform id,
// services handle, metrics).
#include "plugin-manager/manager/plugin_manager_startup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

TEST(PluginManagerStartupTest, OptionsFromTheCommandLine)
{
    struct Row {
        std::vector<std::string> arguments;
        bool deferredLoading;
        std::optional<uint64_t> selectionMask;
    };
    const Row rows[] = {
        {{}, false, std::nullopt},
        {{"--quick-launch", "--plugins-mask=8"}, true, 8},
        {{"--quick-launch", "--headless", "--plugins-mask=x"}, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        Testing::StartupLogCapture capture;
        const PluginManagerOptions options = ReadPluginManagerOptions(row.arguments);
        EXPECT_EQ(options.startupInfo.arguments, row.arguments);
        EXPECT_EQ(options.deferredLoading, row.deferredLoading);
        EXPECT_EQ(options.selectionMask, row.selectionMask);
        EXPECT_TRUE(capture.Take().empty()) << "a bad selection mask is ignored silently";
    }
}

TEST(PluginManagerStartupTest, TheStartupRecordCarriesWhatStartupMade)
{
    // Only carried, never used here: any addresses do.
    auto* services = reinterpret_cast<ServicesApiHandle*>(uintptr_t{0x1000});
    auto* metrics = reinterpret_cast<ServicesAPI::MetricsRegistry*>(uintptr_t{0x2000});
    PluginManagerStartup startup;
    startup.regionLocale = [] { return std::make_pair(std::string("EUW"), std::string("en_GB")); };
    startup.kzvOptionsMask = 3;
    startup.platformId = "EUW1";
    startup.servicesApi = services;
    startup.metrics = metrics;
    const PluginManagerOptions options = ReadPluginManagerOptions({"--kzv-opts=5"}, startup);
    const AppModuleStartupInfo& record = options.startupInfo;
    EXPECT_EQ(record.Region(), "EUW");
    EXPECT_EQ(record.Locale(), "en_GB");
    EXPECT_EQ(record.PlatformId(), "EUW1");
    EXPECT_EQ(record.KzvOptionsMask(), 3u);  // start-up's, which read it earlier
    EXPECT_EQ(record.ServicesApi(), services);
    EXPECT_EQ(record.Metrics(), metrics);
    EXPECT_EQ(record.LauncherApi(), nullptr);
    ASSERT_TRUE(options.traffic.regionLocale);

    // Without start-up's objects: empty texts and null pointers.
    const AppModuleStartupInfo bare = ReadPluginManagerOptions({}).startupInfo;
    EXPECT_EQ(bare.Region(), "");
    EXPECT_EQ(bare.PlatformId(), "");
    EXPECT_EQ(bare.ServicesApi(), nullptr);
    EXPECT_EQ(bare.Metrics(), nullptr);
}

}  // namespace
}  // namespace Vesk::Client
