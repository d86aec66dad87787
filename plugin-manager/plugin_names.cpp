// Plug-in names and kinds.
#include "plugin-manager/plugin_names.h"

#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

bool HasPrefix(const std::string& name, const char* prefix)
{
    return name.size() >= kPluginPrefixLength && name.compare(0, kPluginPrefixLength, prefix) == 0;
}

}  // namespace

const PluginType& BackendPluginType()
{
    static const PluginType kBackend{"backend", ""};
    return kBackend;
}

std::string PluginTypeText(const PluginType& type)
{
    return type.type + ":" + type.subtype;
}

PluginType GetTypeFromFullName(const std::string& fullName)
{
    if (HasPrefix(fullName, kBackendPluginPrefix))
        return {"backend", ""};
    if (HasPrefix(fullName, kFrontendPluginPrefix))
        return {"frontend", ""};
    LogPluginManagerMessage(kLogLevelError, "GetTypeFromFullName() called with a fullName of \"" + fullName +
                                                "\" whose type can't be determined");
    return {"unknown", ""};
}

std::string GetFullNameFromShortNameAndType(const std::string& shortName, const PluginType& type)
{
    if (type.type == "backend")
        return kBackendPluginPrefix + shortName;
    if (type.type == "frontend")
        return kFrontendPluginPrefix + shortName;
    LogPluginManagerMessage(kLogLevelError, "GetFullNameFromShortNameAndType(\"" + shortName + "\", \"" +
                                                PluginTypeText(type) + "\") called with an unknown type");
    return kOtherPluginPrefix + shortName;
}

std::string GetShortNameFromFullName(const std::string& fullName)
{
    // A name shorter than a prefix has no short name; it is not an error worth stopping for.
    return fullName.size() < kPluginPrefixLength ? std::string() : fullName.substr(kPluginPrefixLength);
}

bool HasPlatformPrefix(const std::string& name)
{
    return name.compare(0, 4, "vqx-") == 0 && name.size() >= 4;
}

PluginNames PluginNames::FromFullName(const std::string& name)
{
    PluginNames names;
    names.fullName = name;
    names.shortName = GetShortNameFromFullName(name);
    PluginType kind = GetTypeFromFullName(name);
    names.type = std::move(kind.type);
    names.subtype = std::move(kind.subtype);
    return names;
}

PluginNames PluginNames::FromShortNameAndType(const std::string& shortNameValue, const PluginType& kind)
{
    PluginNames names;
    names.fullName = GetFullNameFromShortNameAndType(shortNameValue, kind);
    names.shortName = shortNameValue;
    names.type = kind.type;
    names.subtype = kind.subtype;
    return names;
}

bool IsBackendType(const std::string& type)
{
    return type == "backend";
}

bool IsFrontendType(const PluginType& type)
{
    return type.type == "frontend";
}

bool IsBackendNonAsset(const PluginType& type)
{
    return type.type == "backend" && type.subtype != "asset";
}

bool IsBackendIntegration(const PluginType& type)
{
    return type.type == "backend" && type.subtype == "integration";
}

void LogPluginManagerMessage(uint32_t severity, const std::string& text)
{
    LogMessage(severity, kLogCategoryDbg, "            Plugin Manager| %s", text.c_str());
}

}  // namespace Vesk::Client
