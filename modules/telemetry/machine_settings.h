// The identity of the machine and of the installation as telemetry reports them: the settings
// file format of "machine.cfg" (key = value lines), the machine id kept there, and the error
// texts that stand in for an id that cannot be had.
//
// Main thread, during start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Vesk {

// ASCII letters folded to lower case before comparing bytes.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A file of "key = value" lines. Keys compare without regard to letter case; an entry keeps the
// key text it was first stored under.
class SettingsFile {
public:
    explicit SettingsFile(std::string path) : path(std::move(path)) {}

    // Reads the file into the values (earlier values stay unless a line replaces them). Lines
    // are trimmed; empty lines and lines starting with ':' ';' '/' '#' are skipped; a line
    // without '=' is skipped with a message.
    bool Load();
    // Replaces the file with one "key = value" line per entry, in key order, each ending in CR LF.
    // Written to a temporary file, synced and renamed; false when any step fails.
    bool Save();
    // Reads text already in memory, by the same rules.
    void Parse(const std::string& text);

    std::string path;
    std::map<std::string, std::string, CaseInsensitiveLess> values;
};

// The folder ids of the machine-wide and of the user's application data folder.
inline constexpr int32_t kCommonAppDataFolder = 0x23;
inline constexpr int32_t kUserAppDataFolder = 0x1A;

// Answers the application data folder of a folder id; false when the system gives none.
using AppDataFolderResolver = std::function<bool(int32_t folderId, std::string& folder)>;
// The default: both ids answer $XDG_DATA_HOME, else ~/.local/share.
bool DefaultAppDataFolder(int32_t folderId, std::string& folder);

// "<folder>/Vesk Games", created with its parents. Empty on success, else "GET_FOLDER_PATH_FAILED",
// "PATH_TOO_LONG" or "FOLDER_CREATION_FAILED".
std::string GetMachineSettingsFolder(int32_t folderId, std::string& out, const AppDataFolderResolver& resolver);

// The machine id from "machine.cfg" (created when missing or invalid), or an error text and false.
bool LoadOrCreateMachineId(std::string& id, const AppDataFolderResolver& resolver = DefaultAppDataFolder);

// False for the empty text and the five error texts.
bool IsValidMachineId(const std::string& id);

// The id start-up reports. An error text never becomes the id: the id is then empty and
// `error` names what failed.
struct MachineIdResult {
    std::string id;
    std::string error;
};
MachineIdResult LoadMachineId(const AppDataFolderResolver& resolver = DefaultAppDataFolder);

// A new installation id: the Base64 text of four random bytes (8 characters).
std::string NewInstallationId();

}  // namespace Vesk
