// The manifest reader, the plug-in folders and the description loader.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/plugin_metadata.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;
using Testing::StartupLogCapture;

struct Fixture {
    TempDir folder;
    PluginFileSystem fileSystem{folder.Path(), std::nullopt};
    PluginMetadata metadata{fileSystem};
    StartupLogCapture log;

    bool LoadManifest(const std::string& text)
    {
        folder.WriteFile("plugin-manifest.json", text);
        return metadata.LoadManifest("plugin-manifest.json");
    }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        for (const auto& line : log.Take()) {
            if (line.level == kLogLevelError)
                errors.push_back(line.text);
        }
        return errors;
    }
};

TEST(PluginManifestTest, AcceptedAndRejectedManifests)
{
    struct Case {
        const char* name;
        const char* text;
        bool loads;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"empty lists", R"({"id": "x", "preloaded_plugins": [], "plugins": []})", true, {}},
        {"plugins an object", R"({"id": "x", "preloaded_plugins": [], "plugins": {}})", false,
         {"Plugin manifest is missing a plugins collection."}},
        {"no preloaded list", R"({"id": "x", "plugins": {}})", false,
         {"Plugin manifest is missing a preloaded_plugins collection."}},
        {"root an array", R"([])", false, {"Plugin manifest is missing the root-level structure."}},
        {"no id", R"({"preloaded_plugins": [], "plugins": []})", false, {"Plugin manifest is missing an id field."}},
        {"element without name", R"({"id": 1, "preloaded_plugins": [{"lazy": true}], "plugins": []})", false,
         {"Plugin manifest has malformed preloaded_plugins collection element."}},
        {"element not an object", R"({"id": 1, "preloaded_plugins": [], "plugins": ["vqx-be-a"]})", false,
         {"Plugin manifest has malformed plugins collection element."}},
        {"as a string", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-a", "as": "x"}]})", false,
         {"plugins vqx-be-a has non-array 'as' property with type string."}},
        {"empty as", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-a", "as": []}]})", true, {}},
        {"not json", R"({"id": )", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        EXPECT_EQ(fixture.LoadManifest(c.text), c.loads);
        const std::vector<std::string> errors = fixture.Errors();
        if (std::string(c.name) == "not json") {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Could not load plugin manifest file plugin-manifest.json because: Error: ", 0), 0u)
                << errors[0];
        } else {
            EXPECT_EQ(errors, c.errors);
        }
    }
}

TEST(PluginManifestTest, MissingFileNamesTheFileTwice)
{
    Fixture fixture;
    EXPECT_FALSE(fixture.metadata.LoadManifest("plugin-manifest.json"));
    EXPECT_EQ(fixture.Errors(), std::vector<std::string>{"Could not load plugin manifest file plugin-manifest.json "
                                                         "because: Could not open json file plugin-manifest.json."});
}

TEST(PluginManifestTest, EntryFields)
{
    Fixture fixture;
    ASSERT_TRUE(fixture.LoadManifest(R"({"id": 5, "preloaded_plugins": [{"name": "vqx-be-p"}], "plugins": [
        {"name": "vqx-be-a", "lazy": "1", "affinity": ["a", 3, "b"], "as": ["vqx-be-alias"]},
        {"name": "vqx-be-b", "lazy": "yes", "affinity": "a"},
        {"name": "vqx-be-c", "lazy": 2, "affinity": null, "as": ["vqx-be-alias"]},
        {"name": "vqx-be-d", "lazy": [], "extra": {"kept": true}}]})"));
    const PluginMetadata& metadata = fixture.metadata;
    EXPECT_EQ(metadata.id, "5");
    ASSERT_EQ(metadata.preloadedPlugins.size(), 1u);
    ASSERT_EQ(metadata.plugins.size(), 4u);
    EXPECT_TRUE(metadata.plugins[0].lazy);
    EXPECT_FALSE(metadata.plugins[1].lazy);
    EXPECT_TRUE(metadata.plugins[2].lazy);
    EXPECT_FALSE(metadata.plugins[3].lazy);
    EXPECT_EQ(metadata.plugins[0].affinity, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(metadata.plugins[1].affinity.empty());
    EXPECT_EQ(fixture.Errors(), (std::vector<std::string>{"Plugin vqx-be-a has a malformed affinity in its collection.",
                                                          "Plugin vqx-be-b has a malformed affinity collection."}));
    ASSERT_EQ(metadata.aliases.size(), 1u);
    EXPECT_EQ(metadata.aliases.begin()->first.fullName, "vqx-be-alias");
    EXPECT_EQ(metadata.aliases.begin()->second.fullName, "vqx-be-c");
    EXPECT_EQ(metadata.LoadOrderIndex("vqx-be-p"), 0);
    EXPECT_EQ(metadata.LoadOrderIndex("vqx-be-d"), 4);
    EXPECT_EQ(metadata.LoadOrderIndex("vqx-be-e"), -1);
    EXPECT_TRUE(metadata.manifest.HasMember("plugins"));
}

TEST(PluginManifestTest, IdForms)
{
    const std::pair<const char*, const char*> cases[] = {{"5", "5"}, {"\"abc\"", "abc"}, {"{}", ""}, {"true", "true"},
                                                         {"1.5", "1.500000"}, {"-3", "-3"}};
    for (const auto& [json, text] : cases) {
        SCOPED_TRACE(json);
        Fixture fixture;
        ASSERT_TRUE(fixture.LoadManifest(std::string(R"({"preloaded_plugins": [], "plugins": [], "id": )") + json + "}"));
        EXPECT_EQ(fixture.metadata.id, text);
    }
}

TEST(PluginFileSystemTest, FoldersInOrderAndFirstFolderWins)
{
    TempDir first;
    TempDir second;
    PluginFileSystem fileSystem(first.Path() + "/;" + second.Path(), std::nullopt);
    EXPECT_EQ(fileSystem.PluginPaths(),
              (std::vector<std::string>{first.Path() + "/", second.Path() + "/", "Plugins/"}));
    first.WriteFile("x.json", "first");
    second.WriteFile("x.json", "second");
    second.WriteFile("y.json", "only second");
    EXPECT_EQ(fileSystem.Read("x.json"), "first");
    EXPECT_EQ(fileSystem.Read("y.json"), "only second");
    EXPECT_FALSE(fileSystem.Read("z.json").has_value());

    PluginFileSystem withData(";" + first.Path() + ";;", second.Path());
    EXPECT_EQ(withData.PluginPaths(), (std::vector<std::string>{first.Path() + "/", second.Path() + "/", "Plugins/"}));
    EXPECT_EQ(withData.GetAssetBundleCandidatePaths("vqx-be-a", "assets.wad")[1], second.Path() + "/vqx-be-a/assets.wad");
    const auto pairs = GetAssetLookupCandidates("EUW", "en_GB");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"global", "default"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"EUW", "default"}));
}

TEST(PluginNamesCheckTest, OnlyPlainNamesBecomePaths)
{
    for (const char* name : {"vqx-be-qzv-game-data", "a", "0-9"})
        EXPECT_TRUE(IsSafePluginFileName(name)) << name;
    for (const char* name : {"", "../etc", "vqx-be-A", "a/b", "a.b", "a b", "a\\b", "a_b"})
        EXPECT_FALSE(IsSafePluginFileName(name)) << name;
    EXPECT_TRUE(IsSafeManifestName("plugin-manifest.json"));
    for (const char* name : {"../plugin-manifest.json", ".json", "manifest", "/etc/x.json", "a.b.json"})
        EXPECT_FALSE(IsSafeManifestName(name)) << name;
}

struct DescriptionCase {
    const char* name;
    const char* file;  // description.json of vqx-be-qzv-test; null: none
    bool loads;
    const char* error;  // the one error line; null: none
};

TEST(PluginDescriptionFileTest, FilesAndTheirFaults)
{
    const char* open = "Could not load plugin desc file vqx-be-qzv-test/description.json because: Could not open json file";
    const char* parse =
        "Could not load plugin desc file vqx-be-qzv-test/description.json because: Could not parse json file";
    const DescriptionCase cases[] = {
        {"name only", R"({"name": "vqx-be-qzv-test"})", true, nullptr},
        {"no file", nullptr, false, open},
        {"short name", R"({"name": "qzv-test"})", false,
         "Plugin desc for vqx-be-qzv-test contains a different name: qzv-test"},
        {"threading by name", R"({"name": "vqx-be-qzv-test", "veskMeta": {"threading": "dedicated"}})", true, nullptr},
        {"threading by number", R"({"name": "vqx-be-qzv-test", "veskMeta": {"threading": 4}})", true, nullptr},
        {"threading unknown", R"({"name": "vqx-be-qzv-test", "veskMeta": {"threading": "fast"}})", false, parse},
        {"threading out of range", R"({"name": "vqx-be-qzv-test", "veskMeta": {"threading": 9}})", false, parse},
        {"type a number", R"({"name": "vqx-be-qzv-test", "veskMeta": {"type": 3}})", false, parse},
        {"per-locale an array", R"({"name": "vqx-be-qzv-test", "veskMeta": {"perLocaleAssetBundles": []}})", false,
         parse},
        {"per-locale one bundle",
         R"({"name": "vqx-be-qzv-test", "veskMeta": {"perLocaleAssetBundles": {"en_GB": ["a.wad"], "de_DE": null}}})",
         true, nullptr},
        {"per-locale a string", R"({"name": "vqx-be-qzv-test", "veskMeta": {"perLocaleAssetBundles": {"en_GB": "a"}}})",
         false, "Plugin desc for vqx-be-qzv-test has a perLocalAssetBundles entry that is not a collection."},
        {"per-locale a number inside",
         R"({"name": "vqx-be-qzv-test", "veskMeta": {"perLocaleAssetBundles": {"en_GB": ["a", 1]}}})", false,
         "Plugin desc for vqx-be-qzv-test has a perLocalAssetBundles entry that is not a collection of strings."},
        {"null dependency", R"({"name": "vqx-be-qzv-test", "pluginDependencies": ["vqx-be-qzv-login", null],
                                "unknown": 1, "veskMeta": {"other": []}})",
         true, nullptr},
        {"not json", R"({"name": )", false, parse},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        if (c.file != nullptr)
            fixture.folder.WriteFile("vqx-be-qzv-test/description.json", c.file);
        EXPECT_EQ(fixture.metadata.LoadDescription("vqx-be-qzv-test"), c.loads);
        std::vector<std::string> errors;
        for (const std::string& line : fixture.Errors()) {
            // The name parser's own line about an unprefixed name is not this loader's.
            if (line.find("GetTypeFromFullName") == std::string::npos)
                errors.push_back(line);
        }
        if (c.error != nullptr)
            EXPECT_EQ(errors, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(fixture.metadata.descriptions.size(), c.loads ? 1u : 0u);
    }
}

TEST(PluginDescriptionFileTest, LoadedFields)
{
    Fixture fixture;
    fixture.folder.WriteFile("vqx-be-qzv-test/description.json", R"({"name": "vqx-be-qzv-test", "veskMeta": {
        "type": "backend", "subtype": "asset", "threading": "2", "hasBundledAssets": "1",
        "perLocaleAssetBundles": {"en_GB": ["a.wad"]}, "implements": ["vqx-be-qzv-contract", null]},
        "pluginDependencies": ["vqx-be-qzv-login", null]})");
    ASSERT_TRUE(fixture.metadata.LoadDescription("vqx-be-qzv-test"));
    const PluginDescription* description = fixture.metadata.FindDescription("vqx-be-qzv-test");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->declaredType.type, "backend");
    EXPECT_EQ(description->declaredType.subtype, "asset");
    EXPECT_EQ(description->threading, PluginThreadingModel::kSequential);
    EXPECT_TRUE(description->resource.veskMeta.hasBundledAssets);
    ASSERT_EQ(description->implements.size(), 2u);
    EXPECT_EQ(description->implements[0].names.fullName, "vqx-be-qzv-test");
    EXPECT_EQ(description->implements[1].names.fullName, "vqx-be-qzv-contract");
    ASSERT_EQ(description->dependencies.size(), 1u);
    EXPECT_EQ(description->dependencies[0].names.shortName, "qzv-login");
    EXPECT_EQ(description->perLocaleAssetBundles.at("en_GB"), std::vector<std::string>{"a.wad"});

    // A second load of the same name fails and changes nothing.
    EXPECT_FALSE(fixture.metadata.LoadDescription("vqx-be-qzv-test"));
    EXPECT_EQ(fixture.Errors().back(), "Plugin desc for vqx-be-qzv-test is already loaded.");
}

TEST(PluginDescriptionFileTest, BuiltinRowWinsOverAFileAndUnsafeNamesReadNoFile)
{
    Fixture fixture;
    fixture.folder.WriteFile("vqx-be-qzv-lobby/description.json", R"({"name": "vqx-be-qzv-lobby", "veskMeta": {"feature": "file"}})");
    ASSERT_TRUE(fixture.metadata.LoadDescription("vqx-be-qzv-lobby"));
    EXPECT_EQ(fixture.metadata.FindDescription("vqx-be-qzv-lobby")->feature, "Lobby");
    EXPECT_EQ(fixture.metadata.FindDescription("vqx-be-qzv-lobby")->threading, PluginThreadingModel::kSequential);

    fixture.folder.WriteFile("secret/description.json", R"({"name": "vqx-be-../secret"})");
    EXPECT_FALSE(fixture.metadata.LoadDescription("vqx-be-../secret"));
    EXPECT_EQ(fixture.metadata.descriptions.size(), 1u);
}

TEST(PluginDescriptionFileTest, NameListedTwiceFailsAtTheSecond)
{
    Fixture fixture;
    fixture.folder.WriteFile("vqx-be-qzv-game-data/description.json", R"({"name": "vqx-be-qzv-game-data"})");
    ASSERT_TRUE(fixture.LoadManifest(R"({"id": "x", "preloaded_plugins": [{"name": "vqx-be-qzv-game-data"}],
        "plugins": [{"name": "vqx-be-qzv-maps"}, {"name": "vqx-be-qzv-game-data"}]})"));
    EXPECT_FALSE(fixture.metadata.LoadAllDescriptions());
    EXPECT_EQ(fixture.Errors().back(), "Plugin desc for vqx-be-qzv-game-data is already loaded.");
    EXPECT_EQ(fixture.metadata.descriptions.size(), 2u);
}

}  // namespace
}  // namespace Vesk::Client
