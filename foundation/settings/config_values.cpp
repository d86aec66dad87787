// Typed getters and setters over the persisted-value store, the cached settings files and their
// binary forms.
#include "foundation/settings/config_values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/settings/config_file.h"
#include "foundation/settings/settings_keys.h"

namespace Vesk {
namespace {

// A stored float of this text counts as missing.
constexpr const char* kMissingFloatText = "$##$";

bool IsPersistedKey(const char* path, const char* section, const char* key)
{
    ConfigPersistence* store = ConfigPersistence::Instance();
    return store != nullptr && store->IsPersisted(path, section, key);
}

}  // namespace

bool ConfigTextToBool(const char* text)
{
    if (strcasecmp(text, "true") == 0)
        return true;
    if (strcasecmp(text, "false") == 0)
        return false;
    return std::atoi(text) != 0;
}

int32_t ConfigTextToInt(const char* text)
{
    const int32_t value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    if (value == 0 && std::strcmp(text, "0") != 0)
        return strcasecmp(text, "true") == 0 ? 1 : 0;
    return value;
}

int64_t ConfigTextToInt64(const char* text)
{
    long long value = 0;
    if (std::sscanf(text, "%lli", &value) == 1)
        return value;
    return strcasecmp(text, "true") == 0 ? 1 : 0;
}

// ---- Per-file getters ----------------------------------------------------------------------------

bool ConfigFile::GetBool(bool& out, uint32_t hash, bool defaultValue)
{
    if (!textLoaded) {
        out = defaultValue;
        return binaryLoaded && binaryTables.GetBinaryAsBool(hash, out);
    }
    bool value = defaultValue;
    if (binaryFromDefaults)
        binaryTables.GetBinaryAsBool(hash, value);
    const bool found = FindText(scratch, hash, value ? "1" : "0");
    out = ConfigTextToBool(scratch.c_str());
    return found;
}

bool ConfigFile::GetInt(int32_t& out, uint32_t hash, int32_t defaultValue)
{
    if (!textLoaded) {
        out = defaultValue;
        return binaryLoaded && binaryTables.GetBinaryAsInt(hash, out);
    }
    int32_t value = defaultValue;
    if (binaryFromDefaults)
        binaryTables.GetBinaryAsInt(hash, value);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "%i", value);
    const bool found = FindText(scratch, hash, fallback);
    out = ConfigTextToInt(scratch.c_str());
    return found;
}

bool ConfigFile::GetInt64(int64_t& out, uint32_t hash, int64_t defaultValue)
{
    if (!textLoaded) {
        out = defaultValue;
        return binaryLoaded && binaryTables.GetBinaryAsInt64(hash, out);
    }
    int64_t value = defaultValue;
    if (binaryFromDefaults)
        binaryTables.GetBinaryAsInt64(hash, value);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "%lli", static_cast<long long>(value));
    const bool found = FindText(scratch, hash, fallback);
    out = ConfigTextToInt64(scratch.c_str());
    return found;
}

bool ConfigFile::GetFloat(float& out, uint32_t hash, float defaultValue)
{
    if (!textLoaded) {
        out = defaultValue;
        return binaryLoaded && binaryTables.GetBinaryAsFloat(hash, out);
    }
    float value = defaultValue;
    if (binaryFromDefaults)
        binaryTables.GetBinaryAsFloat(hash, value);
    const bool found = FindText(scratch, hash, kMissingFloatText);
    out = scratch == kMissingFloatText ? value : static_cast<float>(std::atof(scratch.c_str()));
    return found;
}

bool ConfigFile::GetString(std::string& out, uint32_t hash, const char* defaultValue)
{
    const char* fallbackDefault = defaultValue ? defaultValue : "";
    if (!textLoaded) {
        if (binaryLoaded && binaryTables.GetBinaryAsText(hash, out))
            return true;
        out = fallbackDefault;
        return false;
    }
    std::string fallback = fallbackDefault;
    if (binaryFromDefaults)
        binaryTables.GetBinaryAsText(hash, fallback);
    const bool found = FindText(scratch, hash, fallback.c_str());
    out = scratch;
    return found;
}

// ---- Cache getters -------------------------------------------------------------------------------

bool ConfigFileCache::GetBool(bool& out, const char* path, const char* section, const char* key,
                              bool defaultValue)
{
    return Open(path, false)->GetBool(out, ConfigKeyHash(section, key), defaultValue);
}

bool ConfigFileCache::GetInt(int32_t& out, const char* path, const char* section, const char* key,
                             int32_t defaultValue)
{
    return Open(path, false)->GetInt(out, ConfigKeyHash(section, key), defaultValue);
}

bool ConfigFileCache::GetFloat(float& out, const char* path, const char* section, const char* key,
                               float defaultValue)
{
    return Open(path, false)->GetFloat(out, ConfigKeyHash(section, key), defaultValue);
}

bool ConfigFileCache::GetString(std::string& out, const char* path, const char* section,
                                const char* key, const char* defaultValue)
{
    return Open(path, false)->GetString(out, ConfigKeyHash(section, key), defaultValue);
}

// ---- Typed values --------------------------------------------------------------------------------

bool GetConfigBool(const char* path, const char* section, const char* key, bool defaultValue)
{
    bool value = defaultValue;
    if (IsPersistedKey(path, section, key)) {
        GetPersistedBool(value, path, section, key);
        return value;
    }
    GetConfigFileCache().GetBool(value, path, section, key, defaultValue);
    return value;
}

int32_t GetConfigInt(const char* path, const char* section, const char* key, int32_t defaultValue)
{
    int32_t value = defaultValue;
    if (IsPersistedKey(path, section, key)) {
        GetPersistedInt(value, path, section, key);
        return value;
    }
    GetConfigFileCache().GetInt(value, path, section, key, defaultValue);
    return value;
}

int64_t GetConfigInt64(const char* path, const char* section, const char* key, int64_t defaultValue)
{
    int64_t value = defaultValue;
    if (IsPersistedKey(path, section, key)) {
        GetPersistedInt64(value, path, section, key);
        return value;
    }
    GetConfigFileCache().Open(path, false)->GetInt64(value, ConfigKeyHash(section, key), defaultValue);
    return value;
}

float GetConfigFloat(const char* path, const char* section, const char* key, float defaultValue)
{
    float value = defaultValue;
    if (IsPersistedKey(path, section, key)) {
        GetPersistedFloat(value, path, section, key);
        return value;
    }
    GetConfigFileCache().GetFloat(value, path, section, key, defaultValue);
    return value;
}

void GetConfigString(std::string& out, const char* path, const char* section, const char* key,
                     const char* defaultValue)
{
    if (IsPersistedKey(path, section, key)) {
        if (!GetPersistedString(out, path, section, key))
            out = defaultValue ? defaultValue : "";
        return;
    }
    GetConfigFileCache().GetString(out, path, section, key, defaultValue);
}

void SetConfigBool(const char* path, const char* section, const char* key, bool value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%i", value ? 1 : 0);
    (void)SetConfigString(path, section, key, text);
}

void SetConfigInt64(const char* path, const char* section, const char* key, int64_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lli", static_cast<long long>(value));
    (void)SetConfigString(path, section, key, text);
}

void SetConfigFloat(const char* path, const char* section, const char* key, float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value));
    (void)SetConfigString(path, section, key, text);
}

bool SetConfigString(const char* path, const char* section, const char* key, const char* value)
{
    const char* text = value ? value : "";
    if (std::strpbrk(text, "\r\n") != nullptr) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryDsk,
                   "Failed to write value for %s:%s in %s: the value holds a line break.\n",
                   key ? key : "", section ? section : "", path ? path : "");
        return false;
    }
    if (std::strpbrk(text, "#;") != nullptr)
        LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryDsk,
                   "Value %s for %s:%s in %s holds a comment character and reads back cut short.\n",
                   text, key ? key : "", section ? section : "", path ? path : "");
    if (ConfigPersistence* store = ConfigPersistence::Instance())
        store->RecordValue(path, section, key, text);

    const std::string target = NormalizeConfigSeparators(path);
    bool written = WriteConfigValue(section, key, text, target.c_str());
    if (!written) {
        const size_t separator = target.rfind('/');
        CreateDirectoryPathA(separator == std::string::npos ? target : target.substr(0, separator));
        written = WriteConfigValue(section, key, text, target.c_str());
    }
    if (!written) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryDsk,
                   "Failed to write value %s for %s:%s in %s.\n", text, key ? key : "",
                   section ? section : "", path ? path : "");
        return false;
    }
    GetConfigFileCache().Invalidate(path);
    return true;
}

}  // namespace Vesk
