// A plug-in table: for every back-end plug-in id, the function that creates it. A table is constant
// data sorted by id; a row whose plug-in is not part of the build has no factory, and the manager
// reports it as not available instead of creating anything. The executable's table is generated
// above the plug-ins (plugins/registry/plugin_table.h); tests build their own from rows.
#pragma once

#include <span>
#include <string_view>

#include "plugin-manager/plugin_app_module.h"

namespace Vesk::Client {

// Fills `out` with a new plug-in; `info` is copied by the plug-in.
using PluginFactory = void (*)(PluginFactoryResult* out, const AppModuleStartupInfo* info);

struct PluginRegistryEntry {
    std::string_view id;              // full id, "vqx-be-" and the short name
    PluginFactory factory = nullptr;  // null: the plug-in is not part of this build
};

// A sorted table of entries with exact lookup.
class PluginRegistry {
public:
    constexpr explicit PluginRegistry(std::span<const PluginRegistryEntry> rows) : rows(rows) {}
    // Exact, case-sensitive; null when the id has no row.
    const PluginRegistryEntry* Find(std::string_view id) const;
    std::span<const PluginRegistryEntry> Rows() const { return rows; }
    // True when the rows are sorted by id in byte order without duplicates.
    bool IsSorted() const;

private:
    std::span<const PluginRegistryEntry> rows;
};

// The generic creation routine every factory runs: a new plug-in of the class, the start-up record
// copied in, the verbose-logging option read, then registration under the short name.
template <typename Plugin>
void CreatePlugin(PluginFactoryResult* out, const AppModuleStartupInfo* info, const char* shortName)
{
    auto* plugin = new Plugin();
    if (info != nullptr)
        plugin->SetStartupInfo(*info);
    plugin->ReadVerboseLoggingOption();
    PluginAppModule::RegisterPlugin(plugin, out, shortName);
}

}  // namespace Vesk::Client
