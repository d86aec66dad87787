// Settings keys and the persisted-value store.
//
// Settings are named by file, section and key, and found by 32-bit hashes of those names folded
// to ASCII lower case. ConfigPersistence is the one process-wide object that knows which keys of
// the settings files are persisted server-side (rules from "SettingsToPersist.json") and holds
// their current values (stored in "PersistedSettings.json"). It carries no lock: the owner uses
// it from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/astring.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk {

// h = h * 65599 + b over the bytes, 'A'-'Z' lowered and each byte taken as a signed 8-bit value;
// wraps modulo 2^32. A null text hashes to 0.
uint32_t NameHash(const char* text);
// Continues a hash state over more text (same step as NameHash).
uint32_t NameHashContinue(uint32_t state, const char* text);
uint32_t NameHashContinue(uint32_t state, const char* text, size_t length);
// NameHash over file, section and setting in one run with no separator.
uint32_t PersistKeyHash(const char* file, const char* section, const char* setting);
// NameHash of section + "*" + key: the key of a value inside one settings file.
uint32_t ConfigKeyHash(const char* section, const char* key);

class ConfigPersistence {
public:
    // Sets the process-wide instance, reads the rules (the defaults copy of
    // "SettingsToPersist.json", then the override copy in the configuration directory) and loads
    // the stored values.
    ConfigPersistence();
    // Clears the process-wide instance. Does not save: the owner saves first.
    virtual ~ConfigPersistence();
    ConfigPersistence(const ConfigPersistence&) = delete;
    ConfigPersistence& operator=(const ConfigPersistence&) = delete;

    // The live instance, or null.
    static ConfigPersistence* Instance();

    bool IsPersisted(const char* file, const char* section, const char* setting) const;
    // Keeps the value when the key is persisted; a new or changed value marks the store dirty.
    void RecordValue(const char* file, const char* section, const char* setting,
                     const char* value);
    // The stored text of the key (no rule is checked); false and out untouched when none.
    bool GetPersistedValue(AString& out, const char* file, const char* section,
                           const char* setting) const;

    // Reads "PersistedSettings.json"; without a readable one, gathers the persisted keys from the
    // user's "Game.cfg" and "Input.ini".
    void LoadPersistedSettings();
    // Writes "PersistedSettings.json" when something changed: to a temporary file that is synced
    // and renamed over the old one. A failed write is returned and keeps the store dirty, so the
    // next save tries again.
    MaybeType<Failure, void> SavePersistedSettings();
    // The document SavePersistedSettings writes (CR LF line breaks), for the stored values.
    std::string BuildPersistedSettingsText() const;

    // Adds the rules of one "SettingsToPersist.json" document (a missing or unparsable file adds
    // nothing).
    void ReadRulesFile(const char* path);

    bool IsDirty() const { return dirty; }
    size_t StoredValueCount() const { return values.size(); }

private:
    struct PersistedValue {
        AString file;
        AString section;
        AString setting;
        AString value;
    };
    struct PersistSectionRule {
        std::unordered_map<uint32_t, bool> settings;
        bool persisted = false;
    };
    struct PersistFileRule {
        std::unordered_map<uint32_t, PersistSectionRule> sections;
        bool persisted = false;
    };

    void ReadRulesText(const std::string& text);

    std::unordered_map<uint32_t, PersistedValue> values;
    std::unordered_map<uint32_t, PersistFileRule> rules;
    bool dirty = false;
};

// Typed readings of a stored value: false when there is no instance or no stored text; the text
// converted by the persisted rules ("true"/"false" without case, else a number) otherwise.
bool GetPersistedBool(bool& out, const char* path, const char* section, const char* key);
bool GetPersistedInt(int32_t& out, const char* path, const char* section, const char* key);
bool GetPersistedInt64(int64_t& out, const char* path, const char* section, const char* key);
bool GetPersistedFloat(float& out, const char* path, const char* section, const char* key);
bool GetPersistedString(std::string& out, const char* path, const char* section,
                        const char* key);

// The settings folder joined with a file name (an absolute name replaces the folder); the folder
// alone when the name does not fit a 260-character path.
AString MakeConfigFilePath(const char* name);
// The configuration directory + "PersistedSettings.json", fixed at first use.
const std::string& GetPersistedSettingsPath();
// "DATA/CFG/defaults/SettingsToPersist.json", relative to the working directory.
const char* GetDefaultSettingsToPersistPath();
// The configuration directory + "SettingsToPersist.json", fixed at first use.
const std::string& GetOverrideSettingsToPersistPath();

}  // namespace Vesk
