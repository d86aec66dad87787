// The description records of a plug-in, shared by the built-in description table and the
// description files: its threading model, its kind and properties, and the whole description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/binding_property.h"

namespace Vesk::Client {

// How a plug-in's job queue runs its jobs. There is no value 0.
enum class PluginThreadingModel : int32_t {
    kDedicated = 1,
    kSequential = 2,
    kConcurrent = 3,
    kParallel = 4,
};

// "dedicated", "sequential", "concurrent", "parallel"; "unknown" for any other value.
const char* PluginThreadingModelName(int32_t model);
// A name or a number 1 to 4 (also as a string of digits); empty for anything else.
std::optional<PluginThreadingModel> ParsePluginThreadingModel(const BindingProperty& value);

struct PluginMetadataResource {
    std::string type;
    std::string subtype;
    std::string app;
    std::string feature;
    std::string mock;
    bool hasBundledAssets = false;
    std::vector<std::string> globalAssetBundles;
    // Locale -> any value; each value must be an array of strings (checked when a description loads).
    BindingProperty perLocaleAssetBundles;
    std::vector<std::string> implements;
    PluginThreadingModel threading = PluginThreadingModel::kSequential;
};

struct PluginDescriptionResource {
    std::string name;
    PluginMetadataResource veskMeta;
    std::vector<std::string> pluginDependencies;
};

// Converts a parsed description file. Every member is optional (absent or null keeps the default)
// and unknown members are ignored; any other form of a known member fails the whole value.
std::optional<PluginDescriptionResource> DescriptionFromValue(const BindingProperty& value);

}  // namespace Vesk::Client
