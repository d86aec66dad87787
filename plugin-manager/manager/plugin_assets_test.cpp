// Plug-in asset serving: candidates in lookup order, refused paths, content-based ETags, 304,
// HEAD and missing assets; bundles that cannot be mounted.
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/file_provider.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/manager/plugin_assets.h"
#include "plugin-manager/plugin_metadata.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

// The answer's bytes: its value, written unchanged.
std::string BodyOf(const RemotingResult& result)
{
    EXPECT_TRUE(result.GetFormatOverride().engaged);
    EXPECT_EQ(result.GetFormatOverride().format, RemotingSerializedFormat::None);
    static const BindingProperty::Blob none;
    const BindingProperty::Blob& bytes = result.value.GetBlobOr(none);
    return std::string(bytes.begin(), bytes.end());
}

struct AssetFixture : ::testing::Test {
    static DiskFileProvider& Disk()
    {
        static DiskFileProvider disk;
        return disk;
    }
    Vesk::Testing::TempDir first;
    Vesk::Testing::TempDir second;
    std::string region = "EUW";
    std::string locale = "en_US";
    PluginFileSystem files{first.Path() + ";" + second.Path(), std::nullopt};
    PluginAssets assets{files, [this]() { return std::make_pair(region, locale); }};

    void SetUp() override { RegisterFileProvider(&Disk()); }
};

TEST_F(AssetFixture, CandidatesFollowTheLookupOrderAndRefuseUnsafeInput)
{
    EXPECT_EQ(assets.Candidates("qzv-lobby", "images/a.png"),
              (std::vector<std::string>{"vqx-be-qzv-lobby/EUW/en_US/images/a.png",
                                        "vqx-be-qzv-lobby/EUW/default/images/a.png",
                                        "vqx-be-qzv-lobby/global/en_US/images/a.png",
                                        "vqx-be-qzv-lobby/global/default/images/a.png"}));
    const char* refusedPaths[] = {"../x.png", "a/../../x", "a/..", "/etc/passwd", "a\\b.png", "C:/x", ""};
    for (const char* path : refusedPaths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(assets.Candidates("qzv-lobby", path).empty());
    }
    EXPECT_TRUE(assets.Candidates("qzv-lobby", std::string("a\0b", 3)).empty());
    for (const char* plugin : {"", "../x", "Qzv", "a/b"}) {
        SCOPED_TRACE(plugin);
        EXPECT_TRUE(assets.Candidates(plugin, "a.png").empty());
    }
    // A region or locale that is not a plain name drops its pairs, not the global default.
    region = "../EUW";
    locale = "en US";
    EXPECT_EQ(assets.Candidates("qzv-lobby", "a.png"),
              (std::vector<std::string>{"vqx-be-qzv-lobby/global/default/a.png"}));
}

TEST_F(AssetFixture, GetServesTheFirstCandidateWithAContentETagAnd304)
{
    second.WriteFile("vqx-be-qzv-lobby/global/default/images/a.png", "global bytes");
    second.WriteFile("vqx-be-qzv-lobby/EUW/en_US/images/a.png", "regional bytes");
    second.WriteFile("vqx-be-qzv-lobby/global/default/data", "no extension");

    RemotingResult result = assets.GetAsset("qzv-lobby", "images/a.png", "");
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(BodyOf(result), "regional bytes");
    const RemotingResponseInfo& info = result.GetResponseInfo();
    const std::string etag = info.headers.at("ETag");
    EXPECT_EQ(etag, PluginAssets::ETagOf("regional bytes"));
    EXPECT_EQ(etag.size(), 30u);
    EXPECT_EQ(info.headers.at("Content-Type"), "image/png");
    EXPECT_EQ(info.headers.at("Cache-Control"), "no-cache, private, max-age=31536000");
    EXPECT_EQ(info.contentEncoding, "identity");
    EXPECT_EQ(info.statusCode, 0);

    RemotingResult cached = assets.GetAsset("qzv-lobby", "images/a.png", etag);
    EXPECT_EQ(cached.GetResponseInfo().statusCode, 304);
    EXPECT_EQ(BodyOf(cached), "");
    EXPECT_EQ(cached.GetResponseInfo().headers.at("ETag"), etag);

    // The ETag follows the content, not the path.
    second.WriteFile("vqx-be-qzv-lobby/EUW/en_US/images/a.png", "new regional bytes");
    RemotingResult changed = assets.GetAsset("qzv-lobby", "images/a.png", etag);
    EXPECT_EQ(changed.GetResponseInfo().statusCode, 0);
    EXPECT_EQ(BodyOf(changed), "new regional bytes");

    RemotingResult plain = assets.GetAsset("qzv-lobby", "data", "");
    EXPECT_EQ(plain.GetResponseInfo().headers.at("Content-Type"), "application/octet-stream");

    // The first root wins over the second for the same candidate.
    first.WriteFile("vqx-be-qzv-lobby/EUW/en_US/images/a.png", "first root");
    RemotingResult rooted = assets.GetAsset("qzv-lobby", "images/a.png", "");
    EXPECT_EQ(BodyOf(rooted), "first root");
}

// A file on disk is served only when its resolved path stays inside the plug-in's folder: links
// that lead out of it (to a file, a folder or another plug-in's folder) are not followed.
TEST_F(AssetFixture, LinksOutOfThePluginFolderAreNotFollowed)
{
    Vesk::Testing::TempDir outside;
    const std::string secret = outside.WriteFile("secret.txt", "secret bytes");
    outside.WriteFile("folder/inner.txt", "outside folder");
    outside.WriteFile("linked-plugin/global/default/linked.txt", "linked plug-in folder");
    second.WriteFile("vqx-be-qzv-lobby/global/default/real.txt", "inside bytes");
    second.WriteFile("vqx-be-qzv-other/global/default/other.txt", "another plug-in");
    const std::string base = second.Path() + "/vqx-be-qzv-lobby/global/default/";
    const std::pair<std::string, std::string> links[] = {
        {secret, base + "secret.txt"},
        {outside.Path() + "/folder", base + "folder"},
        {"real.txt", base + "alias.txt"},
        {"../../../vqx-be-qzv-other/global/default/other.txt", base + "other.txt"},
        {base + "loop.txt", base + "loop.txt"},
        // The plug-in's folder itself may be a link: what lies inside the folder it names counts.
        {outside.Path() + "/linked-plugin", first.Path() + "/vqx-be-qzv-linked"},
    };
    for (const auto& [target, link] : links)
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    struct Case {
        const char* plugin;
        const char* path;
        const char* served;  // null: refused
    };
    const Case cases[] = {
        {"qzv-lobby", "secret.txt", nullptr},   {"qzv-lobby", "folder/inner.txt", nullptr},
        {"qzv-lobby", "other.txt", nullptr},    {"qzv-lobby", "loop.txt", nullptr},
        {"qzv-lobby", "alias.txt", "inside bytes"}, {"qzv-lobby", "real.txt", "inside bytes"},
        {"qzv-linked", "linked.txt", "linked plug-in folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + "/" + c.path);
        const RemotingResult get = assets.GetAsset(c.plugin, c.path, "");
        const RemotingResult head = assets.HeadAsset(c.plugin, c.path, "");
        EXPECT_EQ(get.IsOk(), c.served != nullptr);
        EXPECT_EQ(head.IsOk(), c.served != nullptr);
        if (c.served != nullptr)
            EXPECT_EQ(BodyOf(get), c.served);
        else
            EXPECT_EQ(get.GetResponseInfo().statusCode, 404);
    }
}

TEST_F(AssetFixture, MissingAssetsFailAndOnlyHeadWarns)
{
    Logger::Create();
    {
        Testing::StartupLogCapture log;
        RemotingResult get = assets.GetAsset("qzv-lobby", "none.png", "");
        EXPECT_FALSE(get.IsOk());
        EXPECT_EQ(get.GetErrorMessage(), "Failed to serve /qzv-lobby/assets/none.png");
        RemotingResult refused = assets.GetAsset("qzv-lobby", "../secret", "");
        EXPECT_FALSE(refused.IsOk());
        EXPECT_TRUE(log.Take().empty());

        RemotingResult head = assets.HeadAsset("qzv-lobby", "none.png", "");
        EXPECT_FALSE(head.IsOk());
        EXPECT_EQ(head.GetErrorMessage(), "Failed to find /qzv-lobby/assets/none.png");
        EXPECT_EQ(log.Count("            Plugin Manager| Failed to find /qzv-lobby/assets/none.png"), 1u);
    }
    second.WriteFile("vqx-be-qzv-lobby/global/default/b.json", "{}");
    RemotingResult head = assets.HeadAsset("qzv-lobby", "b.json", "");
    EXPECT_TRUE(head.IsOk());
    EXPECT_EQ(head.GetBodyStream(), nullptr);
    EXPECT_EQ(head.GetResponseInfo().statusCode, 200);
    EXPECT_EQ(head.GetResponseInfo().headers.at("ETag"), PluginAssets::ETagOf("{}"));
    EXPECT_EQ(head.GetResponseInfo().headers.at("Content-Type"), "application/json");
    Logger::Release();
}

TEST_F(AssetFixture, BundlesThatCannotBeMountedAreReported)
{
    Logger::Create();
    Testing::StartupLogCapture log;
    PluginAssetBundles plugin;
    plugin.fullName = "vqx-be-qzv-lobby";
    plugin.globalAssetBundles = {"assets.wad"};
    plugin.perLocaleAssetBundles["en_US"] = {"en.wad"};
    plugin.perLocaleAssetBundles["fr_FR"] = {"fr.wad"};
    assets.MountAll(nullptr, {&plugin});
    EXPECT_TRUE(plugin.mountedAssetBundles.empty());
    EXPECT_EQ(plugin.orderWadFileMounted, -1);
    EXPECT_EQ(log.Count("            Plugin Manager| Could not mount assets.wad for vqx-be-qzv-lobby"), 1u);
    EXPECT_EQ(log.Count("            Plugin Manager| Could not mount en.wad for vqx-be-qzv-lobby"), 1u);
    EXPECT_EQ(log.Count("            Plugin Manager| Could not mount fr.wad for vqx-be-qzv-lobby"), 0u);
    EXPECT_EQ(log.Count("            Plugin Manager| Could not mount all asset bundles for vqx-be-qzv-lobby"), 1u);
    assets.Mount(nullptr, nullptr);
    EXPECT_EQ(log.Count("            Plugin Manager| MountWadFile() called with a null pb"), 1u);
    Logger::Release();
}

}  // namespace
}  // namespace Vesk::Client
