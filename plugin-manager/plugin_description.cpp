// Threading-model names and the conversion of a parsed description file into its records.
#include "plugin-manager/plugin_description.h"

#include <cstring>

namespace Vesk::Client {
namespace {

const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

constexpr const char* kThreadingNames[] = {"unknown", "dedicated", "sequential", "concurrent", "parallel"};

bool ReadText(const BindingProperty& value, std::string& out)
{
    if (value.IsEmpty())
        return true;
    if (!value.IsString())
        return false;
    return value.GetStringInto(out);
}

// An array of strings whose null elements are skipped; null or absent keeps the list empty.
bool ReadTextList(const BindingProperty& value, std::vector<std::string>& out)
{
    if (value.IsEmpty())
        return true;
    if (!value.IsCollection())
        return false;
    for (size_t index = 0; index < value.GetSize(); ++index) {
        const BindingProperty& element = value.GetElement(index);
        if (element.IsEmpty())
            continue;
        std::string text;
        if (!element.IsString() || !element.GetStringInto(text))
            return false;
        out.push_back(std::move(text));
    }
    return true;
}

bool ReadFlag(const BindingProperty& value, bool& out)
{
    if (value.IsEmpty())
        return true;
    if (value.IsBool()) {
        out = value.GetBoolOr(false);
        return true;
    }
    if (value.IsString()) {
        const std::string& text = value.GetStringOr(EmptyText());
        if (text == "true" || text == "1") {
            out = true;
            return true;
        }
        if (text == "false" || text == "0") {
            out = false;
            return true;
        }
    }
    return false;
}

bool ReadMetadata(const BindingProperty& value, PluginMetadataResource& meta)
{
    if (value.IsEmpty())
        return true;
    if (!value.IsStructure())
        return false;
    if (!ReadText(value.GetMember("type"), meta.type) || !ReadText(value.GetMember("subtype"), meta.subtype) ||
        !ReadText(value.GetMember("app"), meta.app) || !ReadText(value.GetMember("feature"), meta.feature) ||
        !ReadText(value.GetMember("mock"), meta.mock) ||
        !ReadFlag(value.GetMember("hasBundledAssets"), meta.hasBundledAssets) ||
        !ReadTextList(value.GetMember("globalAssetBundles"), meta.globalAssetBundles) ||
        !ReadTextList(value.GetMember("implements"), meta.implements))
        return false;
    const BindingProperty& perLocale = value.GetMember("perLocaleAssetBundles");
    if (!perLocale.IsEmpty()) {
        if (!perLocale.IsStructure())
            return false;
        meta.perLocaleAssetBundles = BindingProperty::NewStructure();
        for (auto member = perLocale.MembersBegin(); member != perLocale.MembersEnd(); ++member) {
            if (!member.Value().IsEmpty())
                meta.perLocaleAssetBundles[member.Name()] = member.Value();
        }
    }
    const BindingProperty& threading = value.GetMember("threading");
    if (!threading.IsEmpty()) {
        const std::optional<PluginThreadingModel> model = ParsePluginThreadingModel(threading);
        if (!model)
            return false;
        meta.threading = *model;
    }
    return true;
}

}  // namespace

const char* PluginThreadingModelName(int32_t model)
{
    return model >= 1 && model <= 4 ? kThreadingNames[model] : kThreadingNames[0];
}

std::optional<PluginThreadingModel> ParsePluginThreadingModel(const BindingProperty& value)
{
    int64_t number = 0;
    if (value.IsInteger()) {
        number = value.GetIntegerOr(0);
    } else if (value.IsString()) {
        const std::string& text = value.GetStringOr(EmptyText());
        for (int32_t index = 1; index <= 4; ++index) {
            if (text == kThreadingNames[index])
                return static_cast<PluginThreadingModel>(index);
        }
        if (text.size() != 1 || text[0] < '0' || text[0] > '9')
            return std::nullopt;
        number = text[0] - '0';
    } else {
        return std::nullopt;
    }
    if (number < 1 || number > 4)
        return std::nullopt;
    return static_cast<PluginThreadingModel>(number);
}

std::optional<PluginDescriptionResource> DescriptionFromValue(const BindingProperty& value)
{
    PluginDescriptionResource description;
    if (!value.IsStructure())
        return std::nullopt;
    if (!ReadText(value.GetMember("name"), description.name) ||
        !ReadMetadata(value.GetMember("veskMeta"), description.veskMeta) ||
        !ReadTextList(value.GetMember("pluginDependencies"), description.pluginDependencies))
        return std::nullopt;
    return description;
}

}  // namespace Vesk::Client
