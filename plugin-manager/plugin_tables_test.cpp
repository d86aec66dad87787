// The compiled-in tables: description rows, module names, the registry and the selectable pairs.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/builtin_descriptions.h"
#include "plugin-manager/builtin_plugin_ids.h"
#include "plugin-manager/parse_bitmask.h"
#include "plugin-manager/plugin_registry.h"
#include "plugin-manager/selectable_pairs.h"

namespace Vesk::Client {
namespace {

constexpr char kGameData[] = "vqx-be-qzv-game-data";
constexpr char kIntegration[] = "vqx-be-qzv-game-client-chat";

std::map<std::string, PluginDescriptionResource> AllDescriptions()
{
    std::map<std::string, PluginDescriptionResource> all;
    for (const BuiltinDescriptionRow& row : BuiltinDescriptionRows())
        all.emplace(std::string(row.name), DescriptionFromRow(row));
    return all;
}

TEST(BuiltinDescriptionsTest, RowsAreKeyedByNameAndDependOnlyOnKnownPlugins)
{
    const auto all = AllDescriptions();
    ASSERT_EQ(all.size(), 127u);
    size_t dependencyCount = 0;
    size_t onGameData = 0;
    std::vector<std::string> withoutDependencies;
    for (const auto& [id, description] : all) {
        SCOPED_TRACE(id);
        EXPECT_EQ(description.name, id);
        EXPECT_EQ(description.veskMeta.type, "backend");
        EXPECT_TRUE(description.veskMeta.mock.empty());
        EXPECT_EQ(description.veskMeta.hasBundledAssets, !description.veskMeta.globalAssetBundles.empty());
        for (const std::string& dependency : description.pluginDependencies) {
            EXPECT_TRUE(all.count(dependency) == 1 || dependency == kGameData) << dependency;
            EXPECT_NE(dependency, kIntegration);
            EXPECT_NE(dependency, id);
            onGameData += dependency == kGameData ? 1 : 0;
        }
        for (const std::string& stood : description.veskMeta.implements)
            EXPECT_EQ(all.count(stood), 1u) << stood;
        dependencyCount += description.pluginDependencies.size();
        if (description.pluginDependencies.empty())
            withoutDependencies.push_back(id);
    }
    EXPECT_EQ(dependencyCount, 774u);
    EXPECT_EQ(onGameData, 36u);
    EXPECT_EQ(withoutDependencies,
              (std::vector<std::string>{"vqx-be-kzv-client-config", "vqx-be-kzv-license-agreement",
                                        "vqx-be-qzv-celebration-manager", "vqx-be-qzv-data-test", "vqx-be-qzv-l10n",
                                        "vqx-be-qzv-license-agreement", "vqx-be-services-api"}));
}

// A depth-first walk that fails on a back edge: the rows admit a load order.
TEST(BuiltinDescriptionsTest, DependencyGraphHasNoCycle)
{
    const auto all = AllDescriptions();
    std::map<std::string, int> state;  // 1 visiting, 2 done
    std::vector<std::string> order;
    std::function<bool(const std::string&)> visit = [&](const std::string& id) {
        int& mark = state[id];
        if (mark == 2)
            return true;
        if (mark == 1)
            return false;
        mark = 1;
        auto found = all.find(id);
        if (found != all.end()) {
            for (const std::string& dependency : found->second.pluginDependencies) {
                if (!visit(dependency)) {
                    ADD_FAILURE() << "cycle through " << id << " -> " << dependency;
                    return false;
                }
            }
        }
        state[id] = 2;
        order.push_back(id);
        return true;
    };
    for (const auto& entry : all)
        ASSERT_TRUE(visit(entry.first));
    EXPECT_EQ(order.size(), 128u);  // the rows and the game-data plug-in
}

TEST(BuiltinDescriptionsTest, RowsThatDiffer)
{
    struct Case {
        const char* id;
        const char* app;
        const char* subtype;
        PluginThreadingModel threading;
        std::vector<std::string> implements;
    };
    const Case cases[] = {
        {"vqx-be-qzv-lobby", "qzv", "logic", PluginThreadingModel::kSequential, {}},
        {"vqx-be-client-config", "foundation", "logic", PluginThreadingModel::kParallel, {}},
        {"vqx-be-kzv-client-config", "foundation", "logic", PluginThreadingModel::kParallel, {"vqx-be-client-config"}},
        {"vqx-be-kzv-vesk-messaging-service", "vesk", "protocol", PluginThreadingModel::kSequential,
         {"vqx-be-vesk-messaging-service"}},
        {"vqx-be-kzv-vxj-auth", "qzv", "logic", PluginThreadingModel::kSequential, {"vqx-be-qzv-vxj-auth"}},
        {kIntegration, "qzv", "integration", PluginThreadingModel::kSequential, {}},
        {"vqx-be-qzv-chat", "qzv", "logic", PluginThreadingModel::kDedicated, {}},
        {"vqx-be-qzv-login", "qzv", "logic", PluginThreadingModel::kConcurrent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto description = FindBuiltinPluginDescription(c.id);
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ(description->veskMeta.app, c.app);
        EXPECT_EQ(description->veskMeta.subtype, c.subtype);
        EXPECT_EQ(description->veskMeta.threading, c.threading);
        EXPECT_EQ(description->veskMeta.implements, c.implements);
    }
    const auto maps = FindBuiltinPluginDescription("vqx-be-qzv-maps");
    ASSERT_TRUE(maps.has_value());
    EXPECT_EQ(maps->pluginDependencies, std::vector<std::string>{kGameData});
    const auto sanitizer = FindBuiltinPluginDescription("vqx-be-sanitizer");
    ASSERT_TRUE(sanitizer.has_value());
    EXPECT_EQ(sanitizer->veskMeta.globalAssetBundles, std::vector<std::string>{"assets.wad"});
    EXPECT_FALSE(FindBuiltinPluginDescription(kGameData).has_value());
}

TEST(BuiltinDescriptionsTest, ModuleNames)
{
    EXPECT_EQ(BuiltinModuleNames().size(), 11u);
    for (const char* id : {"vqx-be-data-store", "vqx-be-plugin-manager", "vqx-be-veskclient", "vqx-be-tracing"})
        EXPECT_TRUE(IsBuiltinModuleName(id)) << id;
    for (const char* id : {"data-store", "vqx-be-qzv-lobby", "VQX-BE-DATA-STORE", ""})
        EXPECT_FALSE(IsBuiltinModuleName(id)) << id;
    for (std::string_view id : BuiltinModuleNames()) {
        EXPECT_EQ(FindBuiltinDescriptionRow(id), nullptr) << id;
        EXPECT_EQ(PluginRegistryWithoutFactories().Find(id), nullptr) << id;
    }
}

TEST(PluginRegistryTest, ListsEveryDescribedPluginButTheDevelopmentOne)
{
    const PluginRegistry& registry = PluginRegistryWithoutFactories();
    EXPECT_TRUE(registry.IsSorted());
    ASSERT_EQ(registry.Rows().size(), 126u);
    std::set<std::string_view> ids;
    for (const PluginRegistryEntry& entry : registry.Rows()) {
        ids.insert(entry.id);
        EXPECT_NE(FindBuiltinDescriptionRow(entry.id), nullptr) << entry.id;
        EXPECT_EQ(entry.id.substr(0, 7), "vqx-be-");
    }
    for (const BuiltinDescriptionRow& row : BuiltinDescriptionRows()) {
        if (row.name != "vqx-be-qzv-dev-util") {
            EXPECT_EQ(ids.count(row.name), 1u) << row.name;
        }
    }
    EXPECT_EQ(registry.Find("vqx-be-qzv-dev-util"), nullptr);
    EXPECT_EQ(registry.Find(kGameData), nullptr);
}

TEST(PluginRegistryTest, LookupIsExact)
{
    const PluginRegistry& registry = PluginRegistryWithoutFactories();
    ASSERT_NE(registry.Find("vqx-be-qzv-lobby"), nullptr);
    for (const char* id : {"qzv-lobby", "VQX-BE-QZV-LOBBY", "vqx-be-qzv-lobby ", "vqx-be-qzv-lob", "vqx-fe-qzv-lobby", ""})
        EXPECT_EQ(registry.Find(id), nullptr) << '"' << id << '"';
}

TEST(SelectablePairsTest, MaskChoosesOneMemberPerPair)
{
    const char* const low[] = {"vqx-be-vesk-messaging-service", "vqx-be-qzv-vxj-auth", "vqx-be-client-config",
                               "vqx-be-qzv-license-agreement"};
    const char* const high[] = {"vqx-be-kzv-vesk-messaging-service", "vqx-be-kzv-vxj-auth", "vqx-be-kzv-client-config",
                                "vqx-be-kzv-license-agreement"};
    struct Case {
        uint64_t mask;
        bool highSelected[4];
    };
    const Case cases[] = {
        {0, {false, false, false, false}},     {5, {true, false, true, false}},
        {15, {true, true, true, true}},        {3, {true, true, false, false}},
        {16, {false, false, false, false}},    {~uint64_t{0} << 4, {false, false, false, false}},
        {~uint64_t{0}, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        for (int pair = 0; pair < 4; ++pair) {
            EXPECT_EQ(SelectablePluginPairs::IsSelected(c.mask, high[pair]), c.highSelected[pair]) << high[pair];
            EXPECT_EQ(SelectablePluginPairs::IsSelected(c.mask, low[pair]), !c.highSelected[pair]) << low[pair];
        }
        EXPECT_FALSE(SelectablePluginPairs::IsSelected(c.mask, "vqx-be-qzv-lobby"));
        EXPECT_TRUE(SelectablePluginPairs::Admits(c.mask, "vqx-be-qzv-lobby"));
    }
}

TEST(SelectablePairsTest, StatusText)
{
    const std::string text = SelectablePluginPairs::StatusText(5);
    EXPECT_EQ(text.rfind("Plugin Selection Status:\nSelectable Plugin Pair\n{\n"
                         "\t LOW - vqx-be-vesk-messaging-service: INACTIVE\n"
                         "\tHIGH - vqx-be-kzv-vesk-messaging-service: ACTIVE\n}\n"
                         "Selectable Plugin Pair\n{\n\t LOW - vqx-be-qzv-vxj-auth: ACTIVE\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\tHIGH - vqx-be-kzv-license-agreement: INACTIVE\n}\n"), std::string::npos);
}

TEST(ParseBitmaskTest, TakesOnlyWholeDecimalNumbers)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> mask;
    };
    const Case cases[] = {
        {"0", 0},          {"5", 5},          {"15", 15},          {"18446744073709551615", ~uint64_t{0}},
        {"007", 7},        {"", std::nullopt}, {"12abc", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {"0x10", std::nullopt},
        {"18446744073709551616", std::nullopt}, {"abc", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = ParseBitmask(AString(c.text));
        ASSERT_EQ(result.IsFailed(), !c.mask.has_value());
        if (c.mask)
            EXPECT_EQ(*result, *c.mask);
        else
            EXPECT_EQ(result.GetFailure().GetMessage(),
                      std::string("Failed to parse string (\"") + c.text + "\") as Bitmask value.");
    }
}

}  // namespace
}  // namespace Vesk::Client
