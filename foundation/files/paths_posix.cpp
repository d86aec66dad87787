// Path functions that ask the operating system: the executable's location, the data, documents,
// current and temporary directories, and the creation of directory chains.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/files/paths.h"
#include "foundation/text_conversion.h"

namespace Vesk {

namespace {

constexpr const char* kDataDirectoryName = "Vesk Games";

std::string ReadExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1)
        return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

bool CopyInto(const std::string& text, size_t capacity, char* buffer)
{
    if (buffer == nullptr || capacity == 0 || text.empty() || text.size() >= capacity)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string HomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// $XDG_DATA_HOME when it is an absolute path (relative values are ignored, as XDG asks), else
// ~/.local/share.
std::string DataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const std::string home = HomeDirectory();
    if (home.empty())
        return std::string();
    return home + (home.back() == '/' ? ".local/share" : "/.local/share");
}

bool GetDataDirectory(std::string& out)
{
    const std::string folder = DataFolder();
    if (folder.empty())
        return false;
    // A folder too long for the joined name is refused rather than truncated: a cut-off path
    // would create directories somewhere else.
    char joined[kMaxPathChars] = {};
    if (!JoinPathPartsInto(joined, sizeof(joined), folder.c_str(), kDataDirectoryName))
        return false;
    out = joined;
    CreateDirectoryPath(out);
    return true;
}

bool IsDirectory(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates text[0, end) and its parents; text is modified temporarily and restored.
bool CreateChain(std::string& text, size_t end, uint32_t& error)
{
    if (end == 0)
        return true;
    const char saved = end < text.size() ? text[end] : '\0';
    text[end] = '\0';  // std::string keeps text[size()] writable as the terminator
    bool ok = true;
    if (!IsDirectory(text.c_str())) {
        size_t separator = std::string::npos;
        for (size_t i = end; i-- > 0;) {
            if (text[i] == '/') {
                separator = i;
                break;
            }
        }
        if (separator != std::string::npos) {
            text[end] = saved;
            ok = CreateChain(text, separator, error);
            text[end] = '\0';
        }
        if (ok && mkdir(text.c_str(), 0777) != 0) {
            const int code = errno;
            if (code != EEXIST) {
                error = static_cast<uint32_t>(code);
                ok = false;
            } else if (!IsDirectory(text.c_str())) {
                // "Already exists" is only success when what exists is a directory.
                error = ENOTDIR;
                ok = false;
            }
        }
    }
    text[end] = saved;
    return ok;
}

}  // namespace

bool GetExecutablePath(size_t capacity, char* buffer)
{
    return CopyInto(ReadExecutablePath(), capacity, buffer);
}

bool GetExecutableDirectory(size_t capacity, char* buffer)
{
    const std::string path = ReadExecutablePath();
    if (path.empty() || buffer == nullptr || capacity == 0)
        return false;
    return PathGetDirectoryInto(path.c_str(), buffer, capacity);
}

bool GetExecutableFileName(size_t capacity, char* buffer)
{
    const std::string path = ReadExecutablePath();
    if (path.empty())
        return false;
    return CopyInto(path.substr(path.rfind('/') + 1), capacity, buffer);
}

bool GetSharedDataDirectory(std::string& out)
{
    return GetDataDirectory(out);
}

bool GetUserDataDirectory(std::string& out)
{
    return GetDataDirectory(out);
}

bool CreateDirectoryPath(const std::string& path, uint32_t* error)
{
    std::string text = ToSystemPath(path.c_str());
    uint32_t code = 0;
    const bool ok = CreateChain(text, text.size(), code);
    if (error != nullptr)
        *error = ok ? 0 : code;
    return ok;
}

bool CreateDirectoryPath(const char* path, uint32_t* error)
{
    return CreateDirectoryPath(std::string(path != nullptr ? path : ""), error);
}

bool CreateDirectoryPathA(const std::string& path)
{
    return CreateDirectoryPath(path, nullptr);
}

bool CreateDirectoryPathA(const char* path)
{
    return CreateDirectoryPath(path, nullptr);
}

std::string GetDocumentsDirectory()
{
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const std::string home = HomeDirectory();
    if (home.empty())
        return std::string();
    return home + (home.back() == '/' ? "Documents" : "/Documents");
}

std::u16string GetDocumentsDirectoryWide()
{
    return Utf8ToWide(GetDocumentsDirectory());
}

std::string GetCurrentDirectoryUtf8()
{
    std::vector<char> buffer(PATH_MAX + 1);
    if (getcwd(buffer.data(), buffer.size()) == nullptr)
        return std::string();
    return std::string(buffer.data());
}

std::string GetTempDirectoryUtf8()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string result = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    if (result.back() != '/')
        result.push_back('/');
    return result;
}

}  // namespace Vesk
