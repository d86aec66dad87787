// The development install's manifest: each plug-in after what it depends on, once, and the asset
// plug-in without a built-in description preloaded with a description file of its own.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/development_manifest.h"

namespace Vesk::Client {
namespace {

size_t PositionOf(const std::string& text, const std::string& id)
{
    return text.find("\"" + id + "\"");
}

TEST(DevelopmentManifestTest, ListsDependenciesFirstAndOnce)
{
    const std::vector<std::string_view> ids = {"vqx-be-services-api", "vqx-be-entitlements", "vqx-be-qzv-maps"};
    const DevelopmentManifest result = MakeDevelopmentManifest(ids);
    const std::string& text = result.manifest;
    // entitlements depends on qzv-vxj-auth, vesk-messaging-service and services-api; qzv-vxj-auth
    // on qzv-client-config and services-api; maps on the game-data asset plug-in only.
    for (const auto& [before, after] :
         std::vector<std::pair<std::string, std::string>>{{"vqx-be-services-api", "vqx-be-entitlements"},
                                                          {"vqx-be-qzv-vxj-auth", "vqx-be-entitlements"},
                                                          {"vqx-be-qzv-client-config", "vqx-be-qzv-vxj-auth"},
                                                          {"vqx-be-vesk-messaging-service", "vqx-be-entitlements"},
                                                          {"vqx-be-qzv-game-data", "vqx-be-qzv-maps"}}) {
        SCOPED_TRACE(before + " before " + after);
        ASSERT_NE(PositionOf(text, before), std::string::npos);
        ASSERT_NE(PositionOf(text, after), std::string::npos);
        EXPECT_LT(PositionOf(text, before), PositionOf(text, after));
    }
    EXPECT_EQ(text.find("\"vqx-be-services-api\""), text.rfind("\"vqx-be-services-api\""));
    EXPECT_LT(text.find("\"vqx-be-qzv-game-data\""), text.find("\"plugins\""));
    ASSERT_EQ(result.descriptionFiles.size(), 1u);
    EXPECT_EQ(result.descriptionFiles[0].first, "vqx-be-qzv-game-data/description.json");
    EXPECT_NE(result.descriptionFiles[0].second.find(R"("subtype": "asset")"), std::string::npos);
}

TEST(DevelopmentManifestTest, EmptyAndUnsafeIds)
{
    EXPECT_EQ(MakeDevelopmentManifest({}).manifest,
              "{\n  \"id\": \"development\",\n  \"preloaded_plugins\": [],\n  \"plugins\": []\n}\n");
    const std::vector<std::string_view> ids = {"../etc", "vqx-be-Upper", ""};
    const DevelopmentManifest result = MakeDevelopmentManifest(ids);
    EXPECT_EQ(result.manifest.find("etc"), std::string::npos);
    EXPECT_EQ(result.manifest.find("Upper"), std::string::npos);
    EXPECT_TRUE(result.descriptionFiles.empty());
}

}  // namespace
}  // namespace Vesk::Client
