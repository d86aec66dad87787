// Name hashes of settings keys and the persisted-value store's rule and value lookups.
#include "foundation/settings/settings_keys.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vesk {
namespace {

ConfigPersistence* instance = nullptr;

}  // namespace

uint32_t NameHashContinue(uint32_t state, const char* text, size_t length)
{
    if (text == nullptr)
        return state;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        state = state * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }
    return state;
}

uint32_t NameHashContinue(uint32_t state, const char* text)
{
    return text == nullptr ? state : NameHashContinue(state, text, std::strlen(text));
}

uint32_t NameHash(const char* text) { return NameHashContinue(0, text); }

uint32_t PersistKeyHash(const char* file, const char* section, const char* setting)
{
    return NameHashContinue(NameHashContinue(NameHash(file), section), setting);
}

uint32_t ConfigKeyHash(const char* section, const char* key)
{
    return NameHashContinue(NameHashContinue(NameHash(section), "*", 1), key);
}

ConfigPersistence* ConfigPersistence::Instance() { return instance; }

// Reading and writing the JSON files is in config_persistence.cpp.
ConfigPersistence::ConfigPersistence()
{
    instance = this;
    ReadRulesFile(GetDefaultSettingsToPersistPath());
    ReadRulesFile(GetOverrideSettingsToPersistPath().c_str());
    LoadPersistedSettings();
}

ConfigPersistence::~ConfigPersistence()
{
    if (instance == this)
        instance = nullptr;
}

bool ConfigPersistence::IsPersisted(const char* file, const char* section, const char* setting) const
{
    const auto fileRule = rules.find(NameHash(file));
    if (fileRule == rules.end())
        return false;
    const auto sectionRule = fileRule->second.sections.find(NameHash(section));
    if (sectionRule == fileRule->second.sections.end())
        return fileRule->second.persisted;
    const auto keyRule = sectionRule->second.settings.find(NameHash(setting));
    if (keyRule == sectionRule->second.settings.end())
        return sectionRule->second.persisted;
    return keyRule->second;
}

void ConfigPersistence::RecordValue(const char* file, const char* section, const char* setting,
                                    const char* value)
{
    if (!IsPersisted(file, section, setting))
        return;
    const char* text = value ? value : "";
    const uint32_t key = PersistKeyHash(file, section, setting);
    auto found = values.find(key);
    if (found == values.end()) {
        values.emplace(key, PersistedValue {AString(file ? file : ""), AString(section ? section : ""),
                                            AString(setting ? setting : ""), AString(text)});
    } else {
        if (found->second.value.Length() == std::strlen(text) && found->second.value.Equals(text))
            return;
        found->second.value = text;
    }
    dirty = true;
}

bool ConfigPersistence::GetPersistedValue(AString& out, const char* file, const char* section,
                                          const char* setting) const
{
    const auto found = values.find(PersistKeyHash(file, section, setting));
    if (found == values.end())
        return false;
    out = found->second.value;
    return true;
}

// ---- Typed readings of stored values -------------------------------------------------------------

namespace {

bool StoredText(AString& out, const char* path, const char* section, const char* key)
{
    ConfigPersistence* store = ConfigPersistence::Instance();
    return store != nullptr && store->GetPersistedValue(out, path, section, key);
}

}  // namespace

bool GetPersistedBool(bool& out, const char* path, const char* section, const char* key)
{
    AString text;
    if (!StoredText(text, path, section, key))
        return false;
    if (strcasecmp(text.Data(), "true") == 0)
        out = true;
    else if (strcasecmp(text.Data(), "false") == 0)
        out = false;
    else
        out = std::atoi(text.Data()) != 0;
    return true;
}

bool GetPersistedInt(int32_t& out, const char* path, const char* section, const char* key)
{
    AString text;
    if (!StoredText(text, path, section, key))
        return false;
    out = static_cast<int32_t>(std::strtol(text.Data(), nullptr, 10));
    return true;
}

bool GetPersistedInt64(int64_t& out, const char* path, const char* section, const char* key)
{
    AString text;
    if (!StoredText(text, path, section, key))
        return false;
    out = std::strtoll(text.Data(), nullptr, 10);
    return true;
}

bool GetPersistedFloat(float& out, const char* path, const char* section, const char* key)
{
    AString text;
    if (!StoredText(text, path, section, key))
        return false;
    out = static_cast<float>(std::strtod(text.Data(), nullptr));
    return true;
}

bool GetPersistedString(std::string& out, const char* path, const char* section, const char* key)
{
    AString text;
    if (!StoredText(text, path, section, key))
        return false;
    out.assign(text.Data(), text.Length());
    return true;
}


}  // namespace Vesk
