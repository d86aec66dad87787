// Settings file locations, the INI/cfg text parser, the file cache and in-place key edits.
#include "foundation/settings/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "foundation/astring.h"
#include "foundation/files/file_provider.h"
#include "foundation/files/file_system.h"
#include "foundation/files/paths.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"
#include "foundation/settings/settings_keys.h"

namespace Vesk {
namespace {

constexpr uint64_t kSettingsLogCategories = kLogCategoryDbg | kLogCategoryDsk;

// Paths computed on first use and kept for the life of the process (or until a test resets them).
struct SettingsPaths {
    std::optional<std::string> gameCfg;
    std::optional<std::string> inputIni;
    std::optional<std::string> persistedSettings;
    std::optional<std::string> overrideRules;
    std::optional<std::string> configDirectoryForNames;
};

SettingsPaths& Paths()
{
    static SettingsPaths paths;
    return paths;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsSpaceOrLineBreak(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The first occurrence of needle at or after start, ASCII letters compared without case.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t start)
{
    if (needle.empty() || needle.size() > text.size())
        return std::string::npos;
    for (size_t i = start; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && LowerAscii(text[i + j]) == LowerAscii(needle[j]))
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string::npos;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string JoinConfigName(const std::string& directory, const char* name)
{
    char buffer[kMaxPathChars];
    const char* parts[2] = {directory.c_str(), name};
    if (!JoinPathPartsN(buffer, sizeof buffer, 2, parts))
        return directory;  // the name did not fit what is left of the buffer
    return buffer;
}

const std::string& FixedUserFilePath(std::optional<std::string>& slot, const char* name)
{
    if (!slot) {
        const std::string directory = GetConfigDirectory();
        std::string path = JoinConfigName(directory, name);
        const std::string oldPath = std::string("DATA/CFG/") + name;
        if (path != oldPath)
            (void)RenameFileIfTargetFreeA(oldPath.c_str(), path.c_str());
        slot = std::move(path);
    }
    return *slot;
}

bool HasRefusedCharacter(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

// ---- The text grammar ----------------------------------------------------------------------------

// One header or key line of settings text, as the parser reads it (comments are passed over).
struct SettingsTextItem {
    bool header = false;
    size_t start = 0;       // the header's "[", or the key line's first character
    size_t nameBegin = 0;   // the header's name (after "["), or the key without its blanks
    size_t nameEnd = 0;     // the header's "]", or one past the key
    size_t equals = 0;      // a key line's first "="
    size_t valueBegin = 0;  // a key line's value without blanks and enclosing quotes
    size_t valueEnd = 0;
    size_t end = 0;         // one past the item: after the "]", or where the value was cut
};

// Where a scan ended before the end of the text: the item the parser could not read (a "[" with
// no "]" after it, or a stretch with no "=" after it), which stops the parse.
struct SettingsTextStop {
    size_t at = std::string::npos;  // npos: the text was read to its end, or the caller stopped
    bool unclosedHeader = false;
};

// Reads the items of `text` from `position` on, as the parser of settings files does, and
// passes each header and key line to onItem, which returns false to stop. `text` ends with the
// line feed that the parser appends to a file's bytes.
//
// The first "=" and "[" at or after the current item are searched once and kept until the items
// pass them, so a long section, or a long stretch passed over before a header, costs one pass.
template <class OnItem>
SettingsTextStop ScanSettingsText(const std::string& text, size_t position, OnItem&& onItem)
{
    const size_t length = text.size();
    size_t nextEquals = text.find('=', position);
    size_t nextBracket = text.find('[', position);
    while (position < length) {
        size_t first = position;
        while (first < length && IsSpaceOrLineBreak(text[first]))
            ++first;
        if (first == length)
            break;
        SettingsTextItem item;
        item.start = first;
        const char c = text[first];
        if (c == '[') {
            const size_t close = text.find(']', first + 1);
            if (close == std::string::npos)
                return {first, true};
            item.header = true;
            item.nameBegin = first + 1;
            item.nameEnd = close;
            item.end = close + 1;
            if (!onItem(item))
                return {};
            position = item.end;
            continue;
        }
        if (c == '#' || c == ';' || c == '\'') {
            const size_t lineEnd = text.find('\n', first);
            if (lineEnd == std::string::npos)
                return {first, false};
            position = lineEnd;
            continue;
        }
        if (nextEquals < first)
            nextEquals = text.find('=', first);
        if (nextEquals == std::string::npos)
            return {first, false};
        if (nextBracket < first)
            nextBracket = text.find('[', first);
        if (nextBracket < nextEquals) {
            position = first + 1;  // passes over text before a header on the same stretch
            continue;
        }
        item.equals = nextEquals;
        item.nameBegin = first;
        item.nameEnd = nextEquals;
        while (item.nameBegin < item.nameEnd && IsSpaceOrTab(text[item.nameBegin]))
            ++item.nameBegin;
        while (item.nameEnd > item.nameBegin && IsSpaceOrTab(text[item.nameEnd - 1]))
            --item.nameEnd;
        size_t valueStart = nextEquals;
        while (valueStart < length &&
               (text[valueStart] == ' ' || text[valueStart] == '\t' || text[valueStart] == '='))
            ++valueStart;
        if (valueStart == length)
            return {first, false};
        size_t valueEnd = text.find_first_of("\r\n#;", valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = length;
        item.end = valueEnd;
        while (valueStart < valueEnd && IsSpaceOrTab(text[valueStart]))
            ++valueStart;
        while (valueEnd > valueStart && IsSpaceOrTab(text[valueEnd - 1]))
            --valueEnd;
        if (valueEnd - valueStart >= 2 &&
            ((text[valueStart] == '"' && text[valueEnd - 1] == '"') ||
             (text[valueStart] == '\'' && text[valueEnd - 1] == '\''))) {
            ++valueStart;
            --valueEnd;
        }
        item.valueBegin = valueStart;
        item.valueEnd = valueEnd;
        if (!onItem(item))
            return {};
        position = item.end;
    }
    return {};
}

bool EqualsNoCaseAt(const std::string& text, size_t at, const std::string& name)
{
    for (size_t i = 0; i < name.size(); ++i)
        if (LowerAscii(text[at + i]) != LowerAscii(name[i]))
            return false;
    return true;
}

// Whether the header name text[begin, end) names the section for the key editor: the section's
// name, without ASCII case, with only spaces and tabs between it and the brackets.
bool HeaderNamesSection(const std::string& text, size_t begin, size_t end, const std::string& section)
{
    const size_t length = end - begin;
    if (length < section.size())
        return false;
    size_t leading = 0;
    while (leading < length && IsSpaceOrTab(text[begin + leading]))
        ++leading;
    size_t trailing = 0;
    while (trailing < length && IsSpaceOrTab(text[end - 1 - trailing]))
        ++trailing;
    // The name may start after any part of the leading blanks that leaves only blanks after it.
    const size_t room = length - section.size();
    for (size_t at = room > trailing ? room - trailing : 0; at <= std::min(leading, room); ++at)
        if (EqualsNoCaseAt(text, begin + at, section))
            return true;
    return false;
}

}  // namespace

// ---- Locations -----------------------------------------------------------------------------------

std::string GetConfigDirectory()
{
    const std::string directory = GetGameDirectory() + "/Config/";
    (void)::mkdir(directory.c_str(), 0755);  // one level; an existing directory is fine
    if (::access(directory.c_str(), W_OK) != 0)
        return "DATA/CFG/";
    return directory;
}

const char* GetGameCfgPath() { return FixedUserFilePath(Paths().gameCfg, "Game.cfg").c_str(); }
const char* GetInputIniPath() { return FixedUserFilePath(Paths().inputIni, "Input.ini").c_str(); }
const char* GetDefaultInputIniPath() { return "DATA/CFG/defaults/Input.ini"; }
const char* GetDefaultSettingsToPersistPath() { return "DATA/CFG/defaults/SettingsToPersist.json"; }

const std::string& GetPersistedSettingsPath()
{
    auto& slot = Paths().persistedSettings;
    if (!slot)
        slot = GetConfigDirectory() + "PersistedSettings.json";
    return *slot;
}

const std::string& GetOverrideSettingsToPersistPath()
{
    auto& slot = Paths().overrideRules;
    if (!slot)
        slot = GetConfigDirectory() + "SettingsToPersist.json";
    return *slot;
}

AString MakeConfigFilePath(const char* name)
{
    auto& slot = Paths().configDirectoryForNames;
    if (!slot)
        slot = GetConfigDirectory();
    return AString(JoinConfigName(*slot, name ? name : "").c_str());
}

namespace Detail {
void ResetSettingsPaths() { Paths() = SettingsPaths(); }
}  // namespace Detail

static std::string FoldSeparators(const char* path, bool lower)
{
    std::string out;
    if (path == nullptr)
        return out;
    for (const char* p = path; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\' || c == '/') {
            if (out.size() >= 2 && out.back() == '/')
                continue;
            c = '/';
        } else if (lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        out.push_back(c);
    }
    return out;
}

std::string NormalizeConfigPath(const char* path) { return FoldSeparators(path, true); }
std::string NormalizeConfigSeparators(const char* path) { return FoldSeparators(path, false); }

std::string MakeDefaultsPath(const char* path)
{
    const std::string p = NormalizeConfigSeparators(path);
    const size_t separator = p.find_last_of("/:");
    std::string directory;
    std::string rest = p;
    if (separator != std::string::npos) {
        directory = p.substr(0, separator + 1);
        if (p[separator] == ':')
            directory += "/";
        rest = p.substr(separator + 1);
    }
    const size_t dot = rest.rfind('.');
    const std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    return directory + "defaults/" + base + "." + extension;
}

// ---- ConfigFile ----------------------------------------------------------------------------------

ConfigFile::ConfigFile(const char* defaults, const char* user)
{
    binaryLoaded = binaryTables.LoadBinary(user);
    if (binaryLoaded) {
        // A user binary form replaces the text files, except for "RecItems" .ini files.
        const std::string name = PathGetFileName(user ? user : "");
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        if (!EqualsNoCase(extension, ".ini") || FindNoCase(stem, "RecItems", 0) == std::string::npos)
            return;
    } else {
        binaryLoaded = binaryFromDefaults = binaryTables.LoadBinary(defaults);
    }
    userPath = user ? user : "";
    defaultsPath = defaults ? defaults : "";
    textValues.clear();
    const bool userText = ParseText(user, 0);
    const bool defaultsText = ParseText(defaults, ParseDefaults);
    textLoaded = userText || defaultsText;
}

bool ConfigFile::ParseText(const char* path, uint32_t flags)
{
    if (path == nullptr)
        return false;
    std::unique_ptr<StdioStream> stream = OpenProviderFile(path, "rb");
    if (!stream)
        return false;
    const int64_t size = stream->Size();
    if (size <= 0)
        return false;
    std::string text(static_cast<size_t>(size), '\0');
    if (stream->Seek(0, 0) != 0)
        return false;
    text.resize(stream->Read(text.data(), 1, text.size()));
    stream.reset();
    if (text.empty())
        return false;
    ParseTextBytes(std::move(text), path, flags);
    return true;
}

void ConfigFile::ParseTextBytes(std::string text, const char* path, uint32_t flags)
{
    text.push_back('\n');
    std::string section;
    uint32_t sectionState = 0;
    const char* name = path ? path : "";

    const SettingsTextStop stop = ScanSettingsText(text, 0, [&](const SettingsTextItem& item) {
        if (item.header) {
            section.assign(text, item.nameBegin, item.nameEnd - item.nameBegin);
            sectionState = NameHash(section.c_str()) * 65599u + 42u;
            return true;
        }
        const std::string key = text.substr(item.nameBegin, item.nameEnd - item.nameBegin);
        const std::string value = text.substr(item.valueBegin, item.valueEnd - item.valueBegin);
        if (section.empty()) {
            LogMessage(kLogLevelError, kSettingsLogCategories,
                       "Key/value pair found outside section ([%s, %s] in %s\n", key.c_str(),
                       value.empty() ? "nullptr" : value.c_str(), name);
            return true;
        }
        const uint32_t hash = NameHashContinue(sectionState, key.data(), key.size());
        const auto inserted = textValues.try_emplace(hash, value);
        if (inserted.second) {
            if ((flags & ParseRecordPersisted) != 0 && ConfigPersistence::Instance() != nullptr)
                ConfigPersistence::Instance()->RecordValue(name, section.c_str(), key.c_str(), value.c_str());
        } else if ((flags & ParseDefaults) == 0) {
            LogMessage(kLogLevelWarning, kSettingsLogCategories,
                       "Duplicate key/value pair ([%s, %s] in %s\n", key.c_str(),
                       value.empty() ? "nullptr" : value.c_str(), name);
        }
        return true;
    });
    if (stop.unclosedHeader) {
        LogMessage(kLogLevelWarning, kSettingsLogCategories,
                   "Section header without ']' at offset %zu in %s; the rest of the file is ignored\n",
                   stop.at, name);
    }
}

bool ConfigFile::FindText(std::string& out, uint32_t hash, const char* fallback) const
{
    const auto found = textValues.find(hash);
    if (found != textValues.end()) {
        out = found->second;
        return true;
    }
    out = fallback ? fallback : "";
    return false;
}

// ---- ConfigFileCache -----------------------------------------------------------------------------

ConfigFile* ConfigFileCache::Open(const char* pathText, bool reload)
{
    const std::string path = pathText ? pathText : "";
    if (!EqualsNoCase(path, currentPath)) {
        currentPath = path;
        const auto found = files.find(path);
        current = found == files.end() ? nullptr : found->second.get();
    }
    if (current != nullptr && !reload)
        return current;

    if (current != nullptr) {
        for (auto entry = files.begin(); entry != files.end();) {
            if (entry->second.get() == current)
                entry = files.erase(entry);
            else
                ++entry;
        }
        current = nullptr;
    }
    const std::string defaults = MakeDefaultsPath(path.c_str());
    auto file = std::make_unique<ConfigFile>(defaults.c_str(), path.c_str());
    current = file.get();
    files[path] = std::move(file);
    return current;
}

void ConfigFileCache::Invalidate(const char* path)
{
    files.erase(path ? path : "");
    currentPath.clear();
    current = nullptr;
}

void ConfigFileCache::Clear()
{
    currentPath.clear();
    current = nullptr;
    files.clear();
}

ConfigFileCache& GetConfigFileCache()
{
    static ConfigFileCache cache;
    return cache;
}

// ---- Writing a key -------------------------------------------------------------------------------

size_t SetKeyInSection(std::string& text, const char* keyText, const char* valueText,
                       size_t bodyStart)
{
    const std::string key = keyText;
    const std::string value = valueText;
    bodyStart = std::min(bodyStart, text.size());

    // The first line of the section that the parser reads as this key: it is replaced when the
    // key starts its line (an indented key is left alone, and the new line, placed first, is the
    // one read). The section ends at the next header the parser reads, or where the parse stops.
    const std::string scanned = text + '\n';
    size_t valueStart = std::string::npos;
    ScanSettingsText(scanned, bodyStart, [&](const SettingsTextItem& item) {
        if (item.header)
            return false;
        if (item.nameEnd - item.nameBegin != key.size() || !EqualsNoCaseAt(scanned, item.nameBegin, key))
            return true;
        if (item.nameBegin == item.start && item.start > 0 && scanned[item.start - 1] == '\n')
            valueStart = item.equals + 1;
        return false;
    });
    if (valueStart != std::string::npos) {
        size_t valueEnd = text.find_first_of("\r\n", valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();
        text.replace(valueStart, valueEnd - valueStart, value);
        return valueStart + value.size();
    }
    // Inserted right after the header; a line break follows the value unless one follows the
    // header already, so that nothing after the header runs into the value.
    std::string line = "\r\n" + key + "=" + value;
    const size_t afterValue = bodyStart + line.size();
    if (bodyStart < text.size() && text[bodyStart] != '\r' && text[bodyStart] != '\n')
        line += "\r\n";
    text.insert(bodyStart, line);
    return afterValue;
}

bool EditConfigText(std::string& text, const char* sectionText, const char* key, const char* value)
{
    if (sectionText == nullptr || key == nullptr || value == nullptr || *sectionText == '\0' ||
        *key == '\0' || HasRefusedCharacter(sectionText) || HasRefusedCharacter(key) ||
        HasRefusedCharacter(value))
        return false;
    const std::string section = sectionText;

    // The section's header: the first header the parser reads whose name is the section, with
    // only blanks allowed between it and the brackets.
    size_t bodyStart = std::string::npos;
    const std::string scanned = text + '\n';
    const SettingsTextStop stop = ScanSettingsText(scanned, 0, [&](const SettingsTextItem& item) {
        if (!item.header || !HeaderNamesSection(scanned, item.nameBegin, item.nameEnd, section))
            return true;
        bodyStart = item.end;
        return false;
    });
    if (bodyStart == std::string::npos) {
        // A new header goes at the end, or where the parse stops so that the parser reads it.
        const size_t at = stop.at == std::string::npos ? text.size() : stop.at;
        const std::string header = "\r\n\r\n[" + section + "]";
        text.insert(at, header);
        bodyStart = at + header.size();
    }
    SetKeyInSection(text, key, value, bodyStart);
    return true;
}

bool WriteConfigValue(const char* section, const char* key, const char* value, const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    const std::string target = ToSystemPath(path);
    LocalFileSystem fileSystem;
    std::string text;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        auto read = fileSystem.ReadWholeFile(target);
        if (read.IsFailed()) {
            LogMessage(kLogLevelError, kSettingsLogCategories, "Cannot read %s: %s\n",
                       target.c_str(), read.GetFailure().ToString().c_str());
            return false;
        }
        text = std::move(*read);
    } else if (errno != ENOENT) {
        return false;
    }
    if (!EditConfigText(text, section, key, value)) {
        LogMessage(kLogLevelError, kSettingsLogCategories,
                   "Refused to write [%s] %s in %s: empty name, or a line break in a name or the "
                   "value\n",
                   section ? section : "", key ? key : "", target.c_str());
        return false;
    }
    auto written = fileSystem.WriteWholeFile(target, text);
    if (written.IsFailed()) {
        LogMessage(kLogLevelError, kSettingsLogCategories, "Cannot write %s: %s\n", target.c_str(),
                   written.GetFailure().ToString().c_str());
        return false;
    }
    return true;
}

}  // namespace Vesk
