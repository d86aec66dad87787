// The executable's plug-in table: a row for every built-in plug-in id, with the factory of each
// plug-in of this build (generated from the plug-ins' build calls) and none for the others.
// Linking this library links every plug-in of the build; nothing below the plug-ins links it.
#pragma once

#include <span>
#include <string_view>

#include "plugin-manager/plugin_registry.h"

namespace Vesk::Client {

// Constant data, sorted by id; handed to the plug-in manager by the executable.
const PluginRegistry& BuiltinPluginRegistry();

// The ids of the plug-ins of this build (the rows with a factory), sorted.
std::span<const std::string_view> BuiltPluginIds();

}  // namespace Vesk::Client
