// Path arithmetic: the pure text rules. The operating-system queries live in paths_posix.cpp.
#include "foundation/files/paths.h"

#include <cstring>
#include <vector>

#include "foundation/astring.h"

namespace Vesk {

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string WithForwardSlashes(std::string text)
{
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    return text;
}

bool IsRootText(const std::string& slashed)
{
    if (slashed == "/")
        return true;
    const size_t length = slashed.size();
    if (length > 1 && slashed[1] == ':')
        return length == 2 || (length == 3 && slashed[2] == '/');
    if (slashed.compare(0, 2, "//") != 0)
        return false;
    const size_t server = slashed.find('/', 2);
    if (server == std::string::npos || server == length - 1)
        return true;
    const size_t share = slashed.find('/', server + 1);
    if (share == std::string::npos)
        return true;
    return share == length - 1;
}

// Appends part to buffer[length..] under the joiner's rules; false when it does not fit.
bool AppendPart(char* buffer, size_t capacity, size_t& length, const char* part)
{
    if (length > 0 && !IsSeparator(buffer[length - 1]) && capacity - length >= 2) {
        buffer[length++] = '/';
        buffer[length] = '\0';
    }
    const size_t room = capacity - length;
    const size_t partLength = strnlen(part, room);
    if (partLength >= room)
        return false;
    std::memmove(buffer + length, part, partLength);
    for (size_t i = length; i < length + partLength; ++i) {
        if (buffer[i] == '\\')
            buffer[i] = '/';
    }
    length += partLength;
    buffer[length] = '\0';
    return true;
}

}  // namespace

std::string NormalizePath(const std::string& path)
{
    std::string result = WithForwardSlashes(path);
    if (IsRootText(result)) {
        if (result.empty() || result.back() != '/')
            result.push_back('/');
    } else if (!result.empty() && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

bool IsRootPath(const std::string& path)
{
    if (path == "/")
        return true;
    return IsRootText(WithForwardSlashes(path));
}

bool IsRootPath(const AString& path)
{
    return IsRootPath(std::string(path.View()));
}

bool IsAbsolutePath(const std::string& path)
{
    if (path.empty())
        return false;
    if (path[0] == '/' || path[0] == '\\')
        return true;
    return path.size() > 1 && path[1] == ':';
}

std::string PathGetFileName(const std::string& path)
{
    const std::string normal = NormalizePath(path);
    if (IsRootText(normal))
        return std::string();
    const size_t slash = normal.rfind('/');
    if (slash == std::string::npos)
        return normal;
    return normal.substr(slash + 1);
}

void PathGetFileName(const AString& path, AString& out)
{
    const std::string name = PathGetFileName(std::string(path.View()));
    out.Assign(name.data(), name.data() + name.size());
}

std::string PathGetParent(const std::string& path)
{
    std::string normal = NormalizePath(path);
    if (IsRootText(normal))
        return normal;
    const size_t slash = normal.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    normal.resize(slash);
    if (normal.empty() || IsRootText(normal))
        normal.push_back('/');
    return normal;
}

std::string JoinPaths(const std::string& base, const std::string& path)
{
    std::string b = NormalizePath(base);
    std::string p = NormalizePath(path);
    if (IsAbsolutePath(p) || b.empty())
        return p;
    if (p.empty())
        return b;
    if (b.back() != '/')
        b.push_back('/');
    return b + p;
}

std::string ResolvePath(const std::string& path, const std::string& base)
{
    if (path.empty())
        return path;
    std::string current = IsAbsolutePath(path) ? NormalizePath(path) : JoinPaths(base, path);

    std::vector<std::string> components;  // last component first
    while (!current.empty() && !IsRootText(current)) {
        components.push_back(PathGetFileName(current));
        std::string parent = PathGetParent(current);
        if (parent.size() >= current.size())
            break;  // cannot happen for a canonical text; guards the loop
        current = std::move(parent);
    }

    std::vector<std::string> kept;
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (*it == ".")
            continue;
        if (*it == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(*it);
    }
    // The root part ends with "/" (or is empty); the components are appended directly so that a
    // name that merely looks like a drive ("a:b") cannot discard the root.
    std::string result = current;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            result.push_back('/');
        result += kept[i];
    }
    return result;
}

std::string ToLongPath(const std::string& path)
{
    if (path.size() <= 250 || path[1] != ':')
        return path;
    std::string result = "\\\\?\\";
    result.reserve(path.size() + 4);
    for (char c : path)
        result.push_back(c == '/' ? '\\' : c);
    return result;
}

bool JoinPathPartsN(char* buffer, size_t capacity, size_t count, const char* const* parts)
{
    if (buffer == nullptr || capacity == 0)
        return false;
    size_t length = 0;
    bool wroteSomething = false;
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i];
        if (part == nullptr)
            continue;
        if (part == buffer) {
            // The buffer may carry the first part in place; anywhere else it would overlap the
            // text being built.
            if (wroteSomething)
                return false;
            const size_t partLength = strnlen(buffer, capacity);
            if (partLength >= capacity)
                return false;
            if (partLength == 0)
                continue;
            for (size_t j = 0; j < partLength; ++j) {
                if (buffer[j] == '\\')
                    buffer[j] = '/';
            }
            length = partLength;
            wroteSomething = true;
            continue;
        }
        if (part[0] == '\0')
            continue;
        if (IsSeparator(part[0]) || part[1] == ':')
            length = 0;
        if (!AppendPart(buffer, capacity, length, part))
            return false;
        wroteSomething = true;
    }
    buffer[length] = '\0';
    return true;
}

bool JoinPathPartsInto(char* buffer, size_t capacity, const char* part1, const char* part2,
                       const char* part3, const char* part4, const char* part5, const char* part6,
                       const char* part7, const char* part8)
{
    const char* parts[8] = {part1, part2, part3, part4, part5, part6, part7, part8};
    return JoinPathPartsN(buffer, capacity, 8, parts);
}

std::string JoinPathParts(const char* part1, const char* part2, const char* part3,
                          const char* part4, const char* part5, const char* part6,
                          const char* part7, const char* part8)
{
    char buffer[kMaxPathChars] = {};
    JoinPathPartsInto(buffer, sizeof(buffer), part1, part2, part3, part4, part5, part6, part7,
                      part8);
    return std::string(buffer);
}

bool PathGetDirectoryInto(const char* path, char* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return false;
    if (path == nullptr || path[0] == '\0') {
        buffer[0] = '\0';
        return true;
    }
    // Split into drive (2 characters + terminator), directory and name (each below 256).
    const std::string text(path);
    const size_t driveLength = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
    const size_t lastSeparator = text.find_last_of("/\\");
    const size_t directoryEnd =
        (lastSeparator == std::string::npos || lastSeparator < driveLength) ? driveLength
                                                                             : lastSeparator + 1;
    std::string directory = text.substr(driveLength, directoryEnd - driveLength);
    const std::string name = text.substr(directoryEnd);
    if (directory.size() >= 256 || name.size() >= 256)
        return false;

    if (name.empty() && !directory.empty()) {
        directory.pop_back();
        size_t cut = directory.rfind('/');
        if (cut == std::string::npos)
            cut = directory.rfind('\\');
        if (cut != std::string::npos)
            directory.resize(cut + 1);
    }
    const std::string result = text.substr(0, driveLength) + directory;
    if (result.size() >= capacity)
        return false;
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    return true;
}

std::string PathGetDirectory(const std::string& path)
{
    char buffer[kMaxPathChars] = {};
    if (!PathGetDirectoryInto(path.c_str(), buffer, sizeof(buffer)))
        return std::string();
    return std::string(buffer);
}

std::string PathFileNameWithSuffix(const std::string& path, const char* suffix)
{
    const size_t separator = path.find_last_of("/\\");
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    if (!name.empty() && suffix != nullptr)
        name += suffix;
    return name;
}

std::string PathStemWithSuffix(const std::string& path, const char* suffix)
{
    const size_t separator = path.find_last_of("/\\");
    std::string stem = separator == std::string::npos ? path : path.substr(separator + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (stem.empty())
        return path;
    if (suffix != nullptr)
        stem += suffix;
    return stem;
}

const char* PathAfterLastBackslash(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const char* last = std::strrchr(text, '\\');
    return last != nullptr ? last + 1 : text;
}

void CopyPathWithBackslashes(char* destination, const char* source, size_t capacity)
{
    if (destination == nullptr || capacity == 0)
        return;
    size_t i = 0;
    if (source != nullptr) {
        for (; i + 1 < capacity && source[i] != '\0'; ++i)
            destination[i] = source[i] == '/' ? '\\' : source[i];
    }
    destination[i] = '\0';
}

std::string ToSystemPath(const char* path)
{
    return path != nullptr ? WithForwardSlashes(path) : std::string();
}

std::string GameDirectory;

void SetGameDirectory(const std::string& path)
{
    if (&path != &GameDirectory)
        GameDirectory = path;
}

std::string GetGameDirectory()
{
    return GameDirectory;
}

}  // namespace Vesk
