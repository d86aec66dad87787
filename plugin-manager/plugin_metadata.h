// The plug-in folders, the manifest (which plug-ins to load, in which order) and the descriptions
// of the named plug-ins. The manager builds PluginFileSystem and PluginMetadata when it is
// constructed and fills the store once, in its metadata loading phase.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"
#include "plugin-manager/plugin_description.h"
#include "plugin-manager/plugin_names.h"

namespace Vesk::Client {

inline constexpr char kDefaultManifestName[] = "plugin-manifest.json";
inline constexpr char kRelativePluginFolder[] = "Plugins/";

// True for a name made only of lower-case letters, digits and hyphens: the only plug-in names
// that may become parts of a path.
bool IsSafePluginFileName(std::string_view name);
// True for a manifest file name: such a name followed by ".json".
bool IsSafeManifestName(std::string_view name);

// The ordered plug-in folders, each ending in a slash.
class PluginFileSystem {
public:
    PluginFileSystem(const std::optional<std::string>& pluginsPath, const std::optional<std::string>& pluginsDataPath);
    // The whole file from the first folder in which it opens; empty when none has it.
    std::optional<std::string> Read(const std::string& relativePath) const;
    std::vector<std::string> DescribePaths() const;
    std::vector<std::string> GetAssetBundleCandidatePaths(const std::string& fullName, const std::string& bundle) const;
    const std::string& AppPath() const { return appPath; }
    const std::vector<std::string>& PluginPaths() const { return pluginPaths; }

private:
    std::string appPath;
    std::vector<std::string> pluginPaths;
};

// (region, locale), (region, "default"), ("global", locale), ("global", "default").
std::vector<std::pair<std::string, std::string>> GetAssetLookupCandidates(const std::string& region,
                                                                          const std::string& locale);

struct PluginManifestEntry {
    PluginNames names;
    std::vector<std::string> affinity;
    bool lazy = false;
};

struct PluginDescription {
    PluginManifestEntry entry;
    PluginType declaredType;
    std::string app;
    std::string feature;
    std::vector<std::string> globalAssetBundles;
    std::unordered_map<std::string, std::vector<std::string>> perLocaleAssetBundles;
    std::string mock;
    std::vector<PluginManifestEntry> dependencies;
    std::vector<PluginManifestEntry> implements;  // the plug-in itself first
    PluginThreadingModel threading = PluginThreadingModel::kSequential;
    int32_t moduleId = 0;
    PluginDescriptionResource resource;
};

class PluginMetadata {
public:
    explicit PluginMetadata(const PluginFileSystem& fileSystem) : fileSystem(fileSystem) {}

    bool LoadManifest(const std::string& manifestName);
    BindingResult OpenJsonFile(const std::string& relativeName) const;
    bool ParseManifest(BindingProperty root);
    bool ReadManifestList(const BindingProperty& root, const char* listName, std::vector<PluginManifestEntry>& out);

    bool LoadAllDescriptions();
    bool LoadDescription(const std::string& fullName);
    // The description file as a record; a failure text "Could not open json file" or
    // "Could not parse json file".
    std::optional<PluginDescriptionResource> ReadDescriptionFile(const std::string& relativePath,
                                                                 std::string& failure) const;

    // Position in preloaded plug-ins followed by plug-ins; -1 when the name is in neither.
    int32_t LoadOrderIndex(const std::string& fullName) const;
    const PluginDescription* FindDescription(const std::string& fullName) const;
    PluginDescription* FindDescription(const std::string& fullName);

    BindingProperty manifest;
    std::string id;
    std::vector<PluginManifestEntry> preloadedPlugins;
    std::vector<PluginManifestEntry> plugins;
    std::map<PluginNames, PluginNames, PluginNamesLess> aliases;
    std::map<PluginNames, PluginDescription, PluginNamesLess> descriptions;

private:
    const PluginFileSystem& fileSystem;
};

}  // namespace Vesk::Client
