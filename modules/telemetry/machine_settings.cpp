#include "modules/telemetry/machine_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "foundation/encodings.h"
#include "foundation/files/file_system.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"

namespace Vesk {
namespace {

constexpr size_t kMaxPath = 260;
constexpr const char* kWhitespace = " \t\n\r\f\v";

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

// "<a>/<b>" with backslashes as "/", when it fits in 260 bytes with its terminating zero.
bool JoinPathPartsN(const std::string& a, const std::string& b, std::string& out)
{
    std::string joined = a;
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\')
        joined.push_back('/');
    joined += b;
    for (char& c : joined) {
        if (c == '\\')
            c = '/';
    }
    if (joined.size() + 1 > kMaxPath)
        return false;
    out = joined;
    return true;
}

const char* const kErrorTexts[] = {"GET_FOLDER_PATH_FAILED", "FOLDER_CREATION_FAILED", "FILE_LOAD_FAILED",
                                   "FILE_SAVE_FAILED", "PATH_TOO_LONG"};

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

void SettingsFile::Parse(const std::string& text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ':' || line[0] == ';' || line[0] == '/' || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "Skipping invalid line in launcher config file: %s",
                       line.c_str());
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        auto found = values.find(key);
        if (found != values.end())
            found->second = value;
        else
            values.emplace(key, value);
    }
}

bool SettingsFile::Load()
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Settings file \"%s\" does not exist, and was not opened.",
                   path.c_str());
        return false;
    }
    LocalFileSystem files;
    auto text = files.ReadWholeFile(path);
    if (text.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to open settings file \"%s\" for input because %i.",
                   path.c_str(), text.GetFailure().GetCode());
        return false;
    }
    Parse(*text);
    return true;
}

bool SettingsFile::Save()
{
    if (path.empty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Trying to save a file without a path.");
        return false;
    }
    std::string text;
    for (const auto& [key, value] : values)
        text += key + " = " + value + "\r\n";
    LocalFileSystem files;
    auto written = files.WriteWholeFile(path, text);
    if (written.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to open settings file \"%s\" for output because %i.",
                   path.c_str(), written.GetFailure().GetCode());
        return false;
    }
    return true;
}

bool DefaultAppDataFolder(int32_t, std::string& folder)
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
        return true;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.local/share";
        return true;
    }
    return false;
}

std::string GetMachineSettingsFolder(int32_t folderId, std::string& out, const AppDataFolderResolver& resolver)
{
    std::string base;
    if (!resolver || !resolver(folderId, base)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to get folder path for id, '%i'", folderId);
        return "GET_FOLDER_PATH_FAILED";
    }
    if (!JoinPathPartsN(base, "Vesk Games", out)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to create path name (too long), '%s/%s'", base.c_str(),
                   "Vesk Games");
        return "PATH_TOO_LONG";
    }
    if (!CreateDirectoryPath(out)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to create machine settings folder, '%s'", out.c_str());
        return "FOLDER_CREATION_FAILED";
    }
    return {};
}

bool LoadOrCreateMachineId(std::string& id, const AppDataFolderResolver& resolver)
{
    std::string folder;
    std::string error = GetMachineSettingsFolder(kCommonAppDataFolder, folder, resolver);
    if (!error.empty())
        error = GetMachineSettingsFolder(kUserAppDataFolder, folder, resolver);
    if (!error.empty()) {
        id = error;
        return false;
    }
    std::string path;
    if (!JoinPathPartsN(folder, "machine.cfg", path)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Machine Settings path too long, '%s/%s'", folder.c_str(),
                   "machine.cfg");
        id = "PATH_TOO_LONG";
        return false;
    }
    SettingsFile file(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !file.Load()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed loading '%s', machine id will be '%s'", path.c_str(),
                   "FILE_LOAD_FAILED");
        id = "FILE_LOAD_FAILED";
        return false;
    }
    auto found = file.values.find("machine_id");
    if (found != file.values.end() && IsValidMachineId(found->second)) {
        id = found->second;
        return true;
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Generating new machine id");
    uint8_t uuid[16];
    NewGuidBytes(uuid);
    const std::string newId = Base64Encode(uuid, sizeof(uuid));
    if (found != file.values.end())
        found->second = newId;
    else
        file.values.emplace("machine_id", newId);
    if (!file.Save()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Error saving machine settings file, '%s'", path.c_str());
        id = "FILE_SAVE_FAILED";
        return false;
    }
    id = newId;
    return true;
}

bool IsValidMachineId(const std::string& id)
{
    if (id.empty())
        return false;
    for (const char* text : kErrorTexts) {
        if (id == text)
            return false;
    }
    return true;
}

MachineIdResult LoadMachineId(const AppDataFolderResolver& resolver)
{
    std::string id;
    if (!LoadOrCreateMachineId(id, resolver))
        LogMessage(kLogLevelError, kLogCategoryDbg, "Could not load or create settings file.");
    if (!IsValidMachineId(id)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Machine id \"%s\" is not valid.", id.c_str());
        return {std::string(), id.empty() ? std::string("EMPTY") : id};
    }
    return {id, std::string()};
}

std::string NewInstallationId()
{
    std::random_device device;
    const uint32_t value = device();
    return Base64Encode(&value, sizeof(value));
}

}  // namespace Vesk
