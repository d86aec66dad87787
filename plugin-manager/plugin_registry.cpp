// Lookup in a plug-in table, and the table of every built-in id without factories.
#include "plugin-manager/plugin_registry.h"

#include <algorithm>

#include "plugin-manager/builtin_plugin_ids.h"

namespace Vesk::Client {
namespace {

constexpr auto kRowsWithoutFactories = MakeBuiltinPluginRows(std::array<PluginRegistryEntry, 0>{});
static_assert(kBuiltinPluginCount == 126);
constexpr PluginRegistry kRegistryWithoutFactories{kRowsWithoutFactories};

}  // namespace

const PluginRegistryEntry* PluginRegistry::Find(std::string_view id) const
{
    const auto found = std::lower_bound(rows.begin(), rows.end(), id,
                                         [](const PluginRegistryEntry& row, std::string_view key) { return row.id < key; });
    return found != rows.end() && found->id == id ? &*found : nullptr;
}

bool PluginRegistry::IsSorted() const
{
    return std::adjacent_find(rows.begin(), rows.end(), [](const PluginRegistryEntry& a, const PluginRegistryEntry& b) {
               return !(a.id < b.id);
           }) == rows.end();
}

const PluginRegistry& PluginRegistryWithoutFactories() { return kRegistryWithoutFactories; }

}  // namespace Vesk::Client
