// Plug-in folders, the manifest reader and the description loader.
#include "plugin-manager/plugin_metadata.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "plugin-manager/builtin_descriptions.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {
namespace {

const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

constexpr char kDescriptionFileName[] = "description.json";

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

void LogError(const char* format, const std::string& first, const std::string& second = std::string(),
              const std::string& third = std::string())
{
    LogMessage(kLogLevelError, kLogCategoryDbg, format, first.c_str(), second.c_str(), third.c_str());
}

// The manifest's truth rule for "lazy".
bool TruthValue(const BindingProperty& value)
{
    if (value.IsBool())
        return value.GetBoolOr(false);
    if (value.IsNumber())
        return value.GetNumberOr(0.0) != 0.0;
    if (value.IsString()) {
        const std::string& text = value.GetStringOr(EmptyText());
        return text == "true" || text == "1";
    }
    if (value.IsCollection() || value.IsStructure())
        return value.GetSize() != 0;
    return false;
}

std::vector<PluginManifestEntry> EntriesOf(const std::vector<std::string>& names)
{
    std::vector<PluginManifestEntry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names)
        entries.push_back(PluginManifestEntry{PluginNames::FromFullName(name), {}, false});
    return entries;
}

}  // namespace

bool IsSafePluginFileName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

bool IsSafeManifestName(std::string_view name)
{
    constexpr std::string_view kSuffix = ".json";
    return name.size() > kSuffix.size() && name.ends_with(kSuffix) &&
           IsSafePluginFileName(name.substr(0, name.size() - kSuffix.size()));
}

PluginFileSystem::PluginFileSystem(const std::optional<std::string>& pluginsPath,
                                   const std::optional<std::string>& pluginsDataPath)
{
    char buffer[4096] = {};
    if (GetExecutableDirectory(sizeof(buffer), buffer))
        appPath = WithSlash(buffer);
    if (pluginsPath && !pluginsPath->empty()) {
        std::string_view rest = *pluginsPath;
        while (true) {
            const size_t semicolon = rest.find(';');
            const std::string_view piece = rest.substr(0, semicolon);
            // An empty piece names no folder and is skipped.
            if (!piece.empty())
                pluginPaths.push_back(WithSlash(std::string(piece)));
            if (semicolon == std::string_view::npos)
                break;
            rest = rest.substr(semicolon + 1);
        }
    }
    if (pluginsDataPath && !pluginsDataPath->empty())
        pluginPaths.push_back(WithSlash(*pluginsDataPath));
    pluginPaths.push_back(kRelativePluginFolder);
}

std::optional<std::string> PluginFileSystem::Read(const std::string& relativePath) const
{
    for (const std::string& folder : pluginPaths) {
        std::ifstream file(folder + relativePath, std::ios::binary);
        if (!file.is_open())
            continue;
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }
    return std::nullopt;
}

std::vector<std::string> PluginFileSystem::DescribePaths() const
{
    std::vector<std::string> lines{"App file system path is: " + appPath};
    for (const std::string& folder : pluginPaths)
        lines.push_back("Plugins file system path used : " + folder + ".");
    return lines;
}

std::vector<std::string> PluginFileSystem::GetAssetBundleCandidatePaths(const std::string& fullName,
                                                                        const std::string& bundle) const
{
    std::vector<std::string> candidates;
    for (const std::string& folder : pluginPaths)
        candidates.push_back(folder + fullName + "/" + bundle);
    return candidates;
}

std::vector<std::pair<std::string, std::string>> GetAssetLookupCandidates(const std::string& region,
                                                                          const std::string& locale)
{
    return {{region, locale}, {region, "default"}, {"global", locale}, {"global", "default"}};
}

BindingResult PluginMetadata::OpenJsonFile(const std::string& relativeName) const
{
    const std::optional<std::string> text = fileSystem.Read(relativeName);
    if (!text) {
        return BindingResult::Failed("Could not open json file " + relativeName + ".");
    }
    return ParseJsonToBindingProperty(*text);
}

bool PluginMetadata::LoadManifest(const std::string& manifestName)
{
    BindingResult result = OpenJsonFile(manifestName);
    if (!result.IsOk()) {
        LogError("Could not load plugin manifest file %s because: %s", manifestName, result.GetErrorMessage());
        return false;
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Loaded plugin manifest file %s.", manifestName.c_str());
    return ParseManifest(std::move(result.value));
}

bool PluginMetadata::ParseManifest(BindingProperty root)
{
    if (!root.IsStructure()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Plugin manifest is missing the root-level structure.");
        return false;
    }
    if (!root.HasMember("id")) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Plugin manifest is missing an id field.");
        return false;
    }
    id = ScalarText(root.GetMember("id"));
    if (!ReadManifestList(root, "preloaded_plugins", preloadedPlugins) || !ReadManifestList(root, "plugins", plugins))
        return false;
    manifest = std::move(root);
    return true;
}

bool PluginMetadata::ReadManifestList(const BindingProperty& root, const char* listName,
                                      std::vector<PluginManifestEntry>& out)
{
    const BindingProperty& list = root.GetMember(listName);
    if (!list.IsCollection()) {
        LogError("Plugin manifest is missing a %s collection.", listName);
        return false;
    }
    out.reserve(out.size() + list.GetSize());
    for (size_t index = 0; index < list.GetSize(); ++index) {
        const BindingProperty& element = list.GetElement(index);
        if (!element.IsStructure() || !element.HasMember("name")) {
            LogError("Plugin manifest has malformed %s collection element.", listName);
            return false;
        }
        PluginManifestEntry entry;
        entry.names = PluginNames::FromFullName(ScalarText(element.GetMember("name")));
        entry.lazy = TruthValue(element.GetMember("lazy"));
        const BindingProperty& affinity = element.GetMember("affinity");
        if (!affinity.IsEmpty()) {
            if (affinity.IsCollection()) {
                for (size_t item = 0; item < affinity.GetSize(); ++item) {
                    const BindingProperty& value = affinity.GetElement(item);
                    if (value.IsString())
                        entry.affinity.push_back(value.GetStringOr(EmptyText()));
                    else
                        LogError("Plugin %s has a malformed affinity in its collection.", entry.names.fullName);
                }
            } else {
                LogError("Plugin %s has a malformed affinity collection.", entry.names.fullName);
            }
        }
        if (element.HasMember("as")) {
            const BindingProperty& as = element.GetMember("as");
            if (!as.IsCollection()) {
                LogError("%s %s has non-array 'as' property with type %s.", listName, entry.names.fullName,
                         BindingProperty::KindName(as.GetKind()));
                return false;
            }
            for (size_t item = 0; item < as.GetSize(); ++item)
                aliases[PluginNames::FromFullName(ScalarText(as.GetElement(item)))] = entry.names;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

bool PluginMetadata::LoadAllDescriptions()
{
    for (const auto* list : {&preloadedPlugins, &plugins}) {
        for (const PluginManifestEntry& entry : *list) {
            if (!LoadDescription(entry.names.fullName))
                return false;
        }
    }
    return true;
}

std::optional<PluginDescriptionResource> PluginMetadata::ReadDescriptionFile(const std::string& relativePath,
                                                                             std::string& failure) const
{
    const std::optional<std::string> text = fileSystem.Read(relativePath);
    if (!text) {
        failure = "Could not open json file";
        return std::nullopt;
    }
    BindingResult parsed = ParseJsonToBindingProperty(*text);
    std::optional<PluginDescriptionResource> description;
    if (parsed.IsOk())
        description = DescriptionFromValue(parsed.value);
    if (!description)
        failure = "Could not parse json file";
    return description;
}

bool PluginMetadata::LoadDescription(const std::string& fullName)
{
    if (FindDescription(fullName) != nullptr) {
        LogError("Plugin desc for %s is already loaded.", fullName);
        return false;
    }
    PluginDescription description;
    if (std::optional<PluginDescriptionResource> builtin = FindBuiltinPluginDescription(fullName)) {
        description.resource = std::move(*builtin);
    } else {
        // The name becomes a folder: only plain plug-in names may.
        if (!IsSafePluginFileName(fullName)) {
            LogError("Plugin desc for %s cannot be read: the name is not a plain plug-in name.", fullName);
            return false;
        }
        const std::string path = fullName + "/" + kDescriptionFileName;
        std::string failure;
        std::optional<PluginDescriptionResource> file = ReadDescriptionFile(path, failure);
        if (!file) {
            LogError("Could not load plugin desc file %s because: %s", path, failure);
            return false;
        }
        description.resource = std::move(*file);
    }
    const PluginDescriptionResource& resource = description.resource;
    description.entry.names = PluginNames::FromFullName(resource.name);
    if (description.entry.names.fullName != fullName) {
        LogError("Plugin desc for %s contains a different name: %s", fullName, description.entry.names.fullName);
        return false;
    }
    const PluginMetadataResource& meta = resource.veskMeta;
    description.declaredType = PluginType{meta.type, meta.subtype};
    description.app = meta.app;
    description.feature = meta.feature;
    description.threading = meta.threading;
    description.mock = meta.mock;
    const BindingProperty& perLocale = meta.perLocaleAssetBundles;
    for (auto member = perLocale.MembersBegin(); member != perLocale.MembersEnd(); ++member) {
        const BindingProperty& value = member.Value();
        if (!value.IsCollection()) {
            LogError("Plugin desc for %s has a perLocalAssetBundles entry that is not a collection.", fullName);
            return false;
        }
        std::vector<std::string> bundles;
        for (size_t index = 0; index < value.GetSize(); ++index) {
            const BindingProperty& element = value.GetElement(index);
            if (element.IsEmpty())
                continue;
            if (!element.IsString()) {
                LogError("Plugin desc for %s has a perLocalAssetBundles entry that is not a collection of strings.",
                         fullName);
                return false;
            }
            bundles.push_back(element.GetStringOr(EmptyText()));
        }
        description.perLocaleAssetBundles[member.Name()] = std::move(bundles);
    }
    description.globalAssetBundles = meta.globalAssetBundles;
    description.implements.push_back(PluginManifestEntry{description.entry.names, {}, false});
    for (PluginManifestEntry& entry : EntriesOf(meta.implements))
        description.implements.push_back(std::move(entry));
    description.dependencies = EntriesOf(resource.pluginDependencies);
    PluginNames key = description.entry.names;
    descriptions.emplace(std::move(key), std::move(description));
    return true;
}

int32_t PluginMetadata::LoadOrderIndex(const std::string& fullName) const
{
    int32_t index = 0;
    for (const auto* list : {&preloadedPlugins, &plugins}) {
        for (const PluginManifestEntry& entry : *list) {
            if (entry.names.fullName == fullName)
                return index;
            ++index;
        }
    }
    return -1;
}

const PluginDescription* PluginMetadata::FindDescription(const std::string& fullName) const
{
    PluginNames key;
    key.fullName = fullName;
    auto found = descriptions.find(key);
    return found != descriptions.end() ? &found->second : nullptr;
}

PluginDescription* PluginMetadata::FindDescription(const std::string& fullName)
{
    return const_cast<PluginDescription*>(std::as_const(*this).FindDescription(fullName));
}

}  // namespace Vesk::Client
