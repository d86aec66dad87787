// The player's region and locale in the running manager: the per-locale bundles follow the locale
// the source gives, a change remounts every plug-in's bundles and announces the new pair.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "remoting/server/remoting_server.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

class RegionPlugin : public PluginAppModule {};
void Factory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<RegionPlugin>(out, info, "region-r");
}
constexpr PluginRegistryEntry kRows[] = {{"vqx-be-region-r", &Factory}};
constexpr PluginRegistry kRegistry{kRows};

AppOptions RegionHeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct RegionLoggerHold {
    RegionLoggerHold() { Logger::Create(); }
    ~RegionLoggerHold() { Logger::Release(); }
};

TEST(PluginManagerRegionTest, ALocaleChangeRemountsTheBundlesOfTheNewLocaleAndIsAnnounced)
{
    RegionLoggerHold loggerHold;
    Testing::StartupLogCapture log;
    Vesk::Testing::TempDir folder;
    folder.WriteFile("vqx-be-region-r/description.json",
                     R"({"name": "vqx-be-region-r", "veskMeta": {"type": "backend", "subtype": "logic",
                         "perLocaleAssetBundles": {"en_US": ["en.wad"], "fr_FR": ["fr.wad"]}}})");
    folder.WriteFile("plugin-manifest.json",
                     R"({"id": "region", "preloaded_plugins": [], "plugins": [{"name": "vqx-be-region-r"}]})");
    std::mutex lock;
    std::pair<std::string, std::string> current{"NA", "en_US"};
    App app(RegionHeadlessOptions(), nullptr, nullptr, nullptr);
    PluginManagerOptions options;
    options.pluginsPath = folder.Path();
    options.registry = &kRegistry;
    options.traffic.regionLocale = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return current;
    };
    PluginManagerAppModule manager(app, std::move(options));
    app.AddModule(&manager);

    const std::string prefix = "            Plugin Manager| Could not mount ";
    std::vector<std::string> announced;
    app.Steps().initRemotingServer = [&] {
        EXPECT_EQ(log.Count(prefix + "en.wad for vqx-be-region-r"), 1u);
        EXPECT_EQ(log.Count(prefix + "fr.wad for vqx-be-region-r"), 0u);
        app.GetServer().BindingManager::Subscribe("OnRegionLocaleChanged", 1, [&](const BindingProperty& value) {
            announced.push_back(value.GetMember("region").ToString() + " " + value.GetMember("locale").ToString());
        });
        {
            std::lock_guard<std::mutex> hold(lock);
            current = {"EUW", "fr_FR"};
        }
        manager.OnRegionLocaleChanged("EUW", "fr_FR");
        app.Quit();
        return true;
    };
    ASSERT_EQ(app.Run().code, 0);
    EXPECT_EQ(log.Count(prefix + "en.wad for vqx-be-region-r"), 1u);
    EXPECT_EQ(log.Count(prefix + "fr.wad for vqx-be-region-r"), 1u);
    EXPECT_EQ(announced, std::vector<std::string>{"EUW fr_FR"});
}

}  // namespace
}  // namespace Vesk::Client
