// The compiled-in tables of the plug-in manager: the description of every built-in back-end
// plug-in, and the names of the application's own modules, which every plug-in may call without
// declaring them. Both are constant sorted arrays: they exist before any code runs and never change.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "plugin-manager/plugin_description.h"

namespace Vesk::Client {

// One built-in description. Every row has type "backend", an empty mock and no per-locale bundles.
struct BuiltinDescriptionRow {
    std::string_view name;  // full id, the row's key
    std::string_view app;
    std::string_view subtype;
    std::string_view feature;
    PluginThreadingModel threading = PluginThreadingModel::kSequential;
    bool hasBundledAssets = false;   // the rows with bundles ship "assets.wad"
    std::string_view implementsId;   // empty, or the one plug-in this one stands in for
    std::string_view dependencies;   // short names separated by single blanks, in order
};

// The 127 rows, sorted by full id in byte order.
std::span<const BuiltinDescriptionRow> BuiltinDescriptionRows();
// Exact, case-sensitive lookup; null when the id has no row.
const BuiltinDescriptionRow* FindBuiltinDescriptionRow(std::string_view fullName);
// The row as a description record (a copy); empty when the id has no row.
std::optional<PluginDescriptionResource> FindBuiltinPluginDescription(std::string_view fullName);
PluginDescriptionResource DescriptionFromRow(const BuiltinDescriptionRow& row);

// The 11 full names of the application's own modules, sorted in byte order.
std::span<const std::string_view> BuiltinModuleNames();
bool IsBuiltinModuleName(std::string_view fullName);

}  // namespace Vesk::Client
