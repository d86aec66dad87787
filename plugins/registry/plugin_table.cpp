#include "plugins/registry/plugin_table.h"

#include <array>

#include "built_plugins.h"
#include "plugin-manager/builtin_plugin_ids.h"

namespace Vesk::Client {
namespace {

// A plug-in whose id is not a built-in id (a typo in its build call) stops the build here.
static_assert(AreBuiltinPluginRows(kBuiltPluginRows), "every plug-in of the build needs a built-in id");

constexpr auto kRows = MakeBuiltinPluginRows(kBuiltPluginRows);
constexpr PluginRegistry kRegistry{kRows};

constexpr auto kIds = [] {
    std::array<std::string_view, kBuiltPluginRows.size()> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = kBuiltPluginRows[i].id;
    return ids;
}();

}  // namespace

const PluginRegistry& BuiltinPluginRegistry() { return kRegistry; }

std::span<const std::string_view> BuiltPluginIds() { return kIds; }

}  // namespace Vesk::Client
