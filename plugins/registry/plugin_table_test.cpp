// The executable's plug-in table: every built-in id has a row and a description, and every plug-in
// of the build is created from its row, answers to the row's id and is taken down again.
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "plugin-manager/builtin_descriptions.h"
#include "plugin-manager/builtin_plugin_ids.h"
#include "plugins/registry/plugin_table.h"

namespace Vesk::Client {
namespace {

TEST(PluginTableTest, EveryBuiltinIdHasARowAndADescription)
{
    const PluginRegistry& table = BuiltinPluginRegistry();
    EXPECT_TRUE(table.IsSorted());
    ASSERT_EQ(table.Rows().size(), kBuiltinPluginCount);
    for (std::string_view id : kBuiltinPluginIds) {
        SCOPED_TRACE(std::string(id));
        EXPECT_NE(table.Find(id), nullptr);
        EXPECT_NE(FindBuiltinDescriptionRow(id), nullptr);
    }
    std::set<std::string_view> withFactory;
    for (const PluginRegistryEntry& row : table.Rows()) {
        if (row.factory != nullptr)
            withFactory.insert(row.id);
    }
    const std::set<std::string_view> built(BuiltPluginIds().begin(), BuiltPluginIds().end());
    EXPECT_EQ(withFactory, built);
    EXPECT_EQ(built.count("vqx-be-services-api"), 1u);
}

TEST(PluginTableTest, EachBuiltPluginAnswersToItsRowAndGoesDownAgain)
{
    for (const PluginRegistryEntry& row : BuiltinPluginRegistry().Rows()) {
        if (row.factory == nullptr)
            continue;
        SCOPED_TRACE(std::string(row.id));
        AppModuleStartupInfo info;
        info.arguments = {"--verbose-logging"};
        info.SetKzvOptionsMask(5);
        PluginFactoryResult out;
        row.factory(&out, &info);
        ASSERT_NE(out.plugin, nullptr);
        ASSERT_NE(out.entryPoints, nullptr);
        ASSERT_NE(out.shortName, nullptr);
        EXPECT_EQ(std::string_view(out.shortName), row.id.substr(std::string_view("vqx-be-").size()));
        EXPECT_EQ(out.plugin->GetNames().fullName, row.id);
        ASSERT_TRUE(out.plugin->GetStartupInfo().has_value());
        EXPECT_EQ(out.plugin->GetStartupInfo()->KzvOptionsMask(), 5u);
        EXPECT_TRUE(out.plugin->IsVerboseLogging());
        EXPECT_NE(out.bindingExport, nullptr);
        out.entryPoints->uninit(out.plugin);
    }
}

}  // namespace
}  // namespace Vesk::Client
