// The game's settings files: INI-form text ("[section]" headers, key=value lines) read together
// with a defaults file of the same name in a "defaults/" folder beside it and with their binary
// forms (config_binary.h); the process-wide cache of loaded files; and WriteConfigValue, which
// edits one key of a file on disk.
//
// Files are read through the file providers and opened under the path as given (only "\"
// becomes "/"); letter case is folded only where paths and names are compared. Nothing here is
// locked: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/settings/config_binary.h"

namespace Vesk {

// The game directory + "/Config/" (created when missing) when it is writable, else "DATA/CFG/".
std::string GetConfigDirectory();
// The user's "Game.cfg" and "Input.ini" in the configuration directory, fixed at first use; at
// that moment a file of that name left in "DATA/CFG/" is moved there when the place is free.
const char* GetGameCfgPath();
const char* GetInputIniPath();
// "DATA/CFG/defaults/Input.ini".
const char* GetDefaultInputIniPath();

// The lower-cased path with "\" and "/" as "/" and runs of separators collapsed (a leading "//"
// kept): the form in which paths are compared.
std::string NormalizeConfigPath(const char* path);
// The same without lower-casing: the form in which files are opened.
std::string NormalizeConfigSeparators(const char* path);
// The defaults file of a settings file: its directory + "defaults/" + its name.
std::string MakeDefaultsPath(const char* path);

enum : uint32_t {
    ParseDefaults = 1,        // duplicates are silent
    ParseRecordPersisted = 2, // every key read is offered to the persisted-value store
};

class ConfigFile {
public:
    // Loads the binary form (the user's, else the defaults'), then both text files; a user binary
    // form stands alone (no text read) unless the file is a "RecItems" .ini file.
    ConfigFile(const char* defaultsPath, const char* userPath);

    // Parses a text file into the values (first value of a key wins). False when no provider
    // opens the path or the file is empty.
    bool ParseText(const char* path, uint32_t flags);
    // Parses text already in memory (path only names it in messages).
    void ParseTextBytes(std::string text, const char* path, uint32_t flags);
    // The text stored under the key hash; the fallback (empty for null) and false when none.
    bool FindText(std::string& out, uint32_t hash, const char* fallback) const;
    void ClearTextValues() { textValues.clear(); }

    // Typed readings by key hash (ConfigKeyHash): user text, then the defaults (text, then the
    // defaults' binary form), then the default. True when a stored value was found.
    bool GetBool(bool& out, uint32_t hash, bool defaultValue);
    bool GetInt(int32_t& out, uint32_t hash, int32_t defaultValue);
    bool GetInt64(int64_t& out, uint32_t hash, int64_t defaultValue);
    bool GetFloat(float& out, uint32_t hash, float defaultValue);
    bool GetString(std::string& out, uint32_t hash, const char* defaultValue);

    const ConfigBinaryTables& BinaryTables() const { return binaryTables; }
    bool BinaryLoaded() const { return binaryLoaded; }
    bool BinaryFromDefaults() const { return binaryFromDefaults; }
    bool TextLoaded() const { return textLoaded; }
    const std::string& UserPath() const { return userPath; }
    const std::string& DefaultsPath() const { return defaultsPath; }
    size_t TextValueCount() const { return textValues.size(); }

private:
    std::unordered_map<uint32_t, std::string> textValues;
    std::string scratch;
    ConfigBinaryTables binaryTables;
    bool binaryLoaded = false;
    bool binaryFromDefaults = false;
    bool textLoaded = false;
    std::string userPath;
    std::string defaultsPath;
};

class ConfigFileCache {
public:
    // The file of the path (loaded unless it is the current one and reload is false). A path
    // compared without case equal to the current path reuses the current file.
    ConfigFile* Open(const char* path, bool reload);
    // Drops the entry of exactly that path text; forgets the current file.
    void Invalidate(const char* path);
    void Clear();

    // Typed readings through Open(path, false).
    bool GetBool(bool& out, const char* path, const char* section, const char* key, bool defaultValue);
    bool GetInt(int32_t& out, const char* path, const char* section, const char* key, int32_t defaultValue);
    bool GetFloat(float& out, const char* path, const char* section, const char* key, float defaultValue);
    bool GetString(std::string& out, const char* path, const char* section, const char* key,
                   const char* defaultValue);

    size_t FileCount() const { return files.size(); }

private:
    std::unordered_map<std::string, std::unique_ptr<ConfigFile>> files;
    ConfigFile* current = nullptr;
    std::string currentPath;
};

// The process-wide cache, made on first use.
ConfigFileCache& GetConfigFileCache();

// Sets section/key to value in the file at path, in place: the key's line in the section is
// rewritten, or a line is added right after the section's header, or the header is added at the
// end. The new text goes to a temporary file that is synced and renamed over the old one. False
// when the file cannot be read or written, or when a name is empty or a name or the value holds a
// line break or NUL (which would add lines of their own to the file).
bool WriteConfigValue(const char* section, const char* key, const char* value, const char* path);
// The text edit of WriteConfigValue on a file's contents; false only for refused names or value.
// Headers and key lines are found as ParseText reads them, so the parser reads the value
// written: the header is the first one the parser reads whose name is the section with only
// blanks around it (a header "[ S ]" is the editor's "S" but the parser's " S "); a missing
// header goes at the end, or before the text where the parse stops (a "[" without "]", or text
// without "=" after it). Time is linear in the text's length.
bool EditConfigText(std::string& text, const char* section, const char* key, const char* value);
// Sets the key in the section whose header ends just before bodyStart: the first line the parser
// reads as the key in that section is rewritten when the key starts its line; otherwise a line
// is inserted right after the header (with a line break after it when the header's line goes
// on). Returns the position after the value.
size_t SetKeyInSection(std::string& text, const char* key, const char* value, size_t bodyStart);

namespace Detail {
// Forgets every path fixed at first use, so the next use computes it again (tests).
void ResetSettingsPaths();
}  // namespace Detail

}  // namespace Vesk
