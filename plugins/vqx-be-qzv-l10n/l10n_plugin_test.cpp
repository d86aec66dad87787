// The region and locale plug-in in the real plug-in manager, reading a stand-in of the data-store
// module: a table of install settings and region data with the record served (or the failed start
// and its log line), and the route as the UI process and another plug-in reach it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugins/vqx-be-qzv-l10n/l10n_plugin.h"

namespace Vesk::Client {
namespace {

using Testing::Json;

constexpr char kL10nId[] = "vqx-be-qzv-l10n";
constexpr char kUiId[] = "vqx-be-test-ui";
constexpr char kRegionLocaleUri[] = "/veskclient/region-locale";
constexpr char kGlobalsUri[] = "/data-store/v1/install-settings/globals";
constexpr char kRegionDataUri[] = "/data-store/v1/system-settings/region_data";

// The four fields as "region|locale|webRegion|webLanguage".
std::string Fields(const L10n::Api::RegionLocale& record)
{
    auto text = [](const AString& value) { return std::string(value.Data(), value.Length()); };
    return text(record.region) + "|" + text(record.locale) + "|" + text(record.webRegion) + "|" + text(record.webLanguage);
}

TEST(L10nPluginTest, ReadsRegionLocaleAndWebValuesOnceAtStart)
{
    struct Row {
        const char* name;
        std::optional<std::string> globals;     // absent: the install settings cannot be read
        std::optional<std::string> regionData;  // absent: the region data cannot be read
        std::string served;                     // region|locale|webRegion|webLanguage
        const char* failure;                    // the Error line of a failed start, or null
    } rows[] = {
        {"region, locale and web region",
         R"({"region": "RG1", "locale": "en_GB", "other": 1})",
         R"({"RG1": {"web_region": "rg1"}, "RG2": {"web_region": "rg2"}})", "RG1|en_GB|rg1|en", nullptr},
        {"a one-character locale is its own web language", R"({"region": "RG1", "locale": "e"})",
         R"({"RG1": {"web_region": "rg1"}})", "RG1|e|rg1|e", nullptr},
        {"an empty locale gives an empty web language", R"({"region": "RG1", "locale": ""})",
         R"({"RG1": {"web_region": "rg1"}})", "RG1||rg1|", nullptr},
        {"a missing locale reads as empty text", R"({"region": "RG1"})", R"({"RG1": {"web_region": "rg1"}})",
         "RG1||rg1|", nullptr},
        {"a region entry without web region starts with an empty one", R"({"region": "RG1", "locale": "fr_FR"})",
         R"({"RG1": {"servers": {}}})", "RG1|fr_FR||fr", nullptr},
        {"a numeric region reads as its decimal text", R"({"region": 7, "locale": "de_DE"})",
         R"({"7": {"web_region": "w7"}})", "7|de_DE|w7|de", nullptr},
        {"region data of the region in another case is a missing region", R"({"region": "RG1", "locale": "en_GB"})",
         R"({"rg1": {"web_region": "rg1"}})", "RG1|en_GB||", "Region data from system settings is missing current region."},
        {"a null region entry is a missing region", R"({"region": "RG1", "locale": "en_GB"})", R"({"RG1": null})",
         "RG1|en_GB||", "Region data from system settings is missing current region."},
        {"install settings that cannot be read", std::nullopt, R"({"RG1": {"web_region": "rg1"}})", "|||",
         "Failed to get region and locale from local settings"},
        {"region data that cannot be read", R"({"region": "RG1", "locale": "en_GB"})", std::nullopt, "RG1|en_GB||",
         "Failed to get region data from system settings"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A plug-in that depends on this one reads the record too (it would not start after a failure).
        // The data-store module's stand-in loads first, as the module runs before any plug-in.
        std::vector<Testing::PluginRow> plugins = {Testing::StandIn("vqx-be-data-store"),
                                                   Testing::Plugin(kL10nId, &CreateL10nPlugin)};
        if (row.failure == nullptr)
            plugins.push_back(Testing::StandIn(kUiId, {kL10nId}));
        Testing::PluginTestHarness harness(std::move(plugins));
        if (row.globals)
            harness.Preset(kGlobalsUri, Json(*row.globals));
        if (row.regionData)
            harness.Preset(kRegionDataUri, Json(*row.regionData));
        if (row.failure == nullptr) {
            ASSERT_TRUE(harness.Start());
            const Testing::Reply outside = harness.CallFromOutside(kHttpMethodGet, kRegionLocaleUri);
            ASSERT_EQ(outside.status, 200);
            const BindingProperty& value = outside.value;
            EXPECT_EQ(value.GetMember("region").ToString() + "|" + value.GetMember("locale").ToString() + "|" +
                          value.GetMember("webRegion").ToString() + "|" + value.GetMember("webLanguage").ToString(),
                      row.served);
            // Another plug-in reads the same record through the manager.
            EXPECT_EQ(Testing::ToJson(harness.Call(kUiId, kHttpMethodGet, kRegionLocaleUri).value),
                      Testing::ToJson(value));
            EXPECT_TRUE(harness.Log().Has(std::string("Using ") + value.GetMember("region").ToString() +
                                          " as player region"));
            continue;
        }
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(harness.Start()), "vqx-be-qzv-l10n is not running: Failed");
        EXPECT_TRUE(harness.Log().Has(row.failure));
        // The fields stay as far as they were read; the manager retires the failed plug-in's route.
        EXPECT_EQ(Fields(harness.Get<L10n::L10nPlugin>(kL10nId).GetRegionLocale()), row.served);
        EXPECT_NE(harness.CallFromOutside(kHttpMethodGet, kRegionLocaleUri).status, 200);
    }
}

}  // namespace
}  // namespace Vesk::Client
