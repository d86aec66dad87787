// Plug-in names and kinds: a plug-in's full name ("vqx-be-qzv-lobby"), its short name (the full
// name without its seven-character prefix) and its type and subtype, the rules that turn one into
// the others, and the kind predicates the plug-in manager sorts plug-ins by. Pure functions apart
// from the error lines they log through LogPluginManagerMessage.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk::Client {

// Kind of a plug-in: "backend", "frontend" or "unknown", and a subtype ("logic", "protocol",
// "integration", "asset"); names never yield a subtype.
struct PluginType {
    std::string type;
    std::string subtype;
};

// {type "backend", no subtype}: what callers pass when they hold only a back-end short name.
const PluginType& BackendPluginType();

inline constexpr const char kBackendPluginPrefix[] = "vqx-be-";
inline constexpr const char kFrontendPluginPrefix[] = "vqx-fe-";
inline constexpr const char kOtherPluginPrefix[] = "vqx-xx-";
inline constexpr size_t kPluginPrefixLength = 7;

// "type:subtype" (an empty subtype leaves the text ending in ':').
std::string PluginTypeText(const PluginType& type);

// The type a full name's prefix implies; "unknown" (and an Error line) for any other name.
PluginType GetTypeFromFullName(const std::string& fullName);
// "vqx-be-" or "vqx-fe-" after the type, "vqx-xx-" (and an Error line) for any other type.
std::string GetFullNameFromShortNameAndType(const std::string& shortName, const PluginType& type);
// The full name without its first seven characters; empty for a name shorter than that.
std::string GetShortNameFromFullName(const std::string& fullName);
// True when the name begins with the platform prefix "vqx-".
bool HasPlatformPrefix(const std::string& name);

// A plug-in's four names. As the key of an ordered map only fullName counts (PluginNamesLess).
struct PluginNames {
    std::string fullName;
    std::string shortName;
    std::string type;
    std::string subtype;

    PluginNames() = default;
    PluginNames(const std::string& shortNameValue, const PluginType& kind) { *this = FromShortNameAndType(shortNameValue, kind); }

    static PluginNames FromFullName(const std::string& name);
    static PluginNames FromShortNameAndType(const std::string& shortNameValue, const PluginType& kind);
    PluginType Kind() const { return {type, subtype}; }
};

struct PluginNamesLess {
    bool operator()(const PluginNames& a, const PluginNames& b) const { return a.fullName < b.fullName; }
};

bool IsBackendType(const std::string& type);
bool IsFrontendType(const PluginType& type);
bool IsBackendNonAsset(const PluginType& type);
bool IsBackendIntegration(const PluginType& type);

// One line "            Plugin Manager| <text>" in the DBG category at the given severity.
void LogPluginManagerMessage(uint32_t severity, const std::string& text);

}  // namespace Vesk::Client
