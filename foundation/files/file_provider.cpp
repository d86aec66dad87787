// The file-provider registry, the disk provider and its directory listings, the wildcard finder
// and the pruning of old files.
#include "foundation/files/file_provider.h"

#include <array>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/clocks.h"
#include "foundation/files/streams.h"
#include "foundation/text_conversion.h"

namespace Vesk {

namespace {

constexpr size_t kProviderSlots = 4;
constexpr int64_t kPruneTimeBudgetMs = 1000;

std::array<std::atomic<FileProvider*>, kProviderSlots> providerSlots{};
std::atomic<uint32_t> providerCount{0};
std::atomic<FileProvider*> defaultProvider{nullptr};

// "*" matches any run of characters, "?" any one character; everything else matches itself.
bool WildcardMatches(const char* pattern, const char* text)
{
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Copies the text with "\" turned into "/" and repeated separators dropped (a leading "//" stays).
// False when it does not fit the capacity.
bool CopyNormalisedSeparators(const char* text, char* out, size_t capacity)
{
    size_t length = 0;
    if (text != nullptr) {
        for (const char* p = text; *p != '\0'; ++p) {
            const char c = (*p == '\\') ? '/' : *p;
            if (c == '/' && length >= 2 && out[length - 1] == '/')
                continue;
            if (length + 1 >= capacity) {
                out[length] = '\0';
                return false;
            }
            out[length++] = c;
        }
    }
    out[length] = '\0';
    return true;
}

// Appends an entry name to a directory text under the joiner's separator rule. The name is one
// component, so unlike JoinPathPartsInto a name such as "a:b" never restarts the path.
bool JoinName(char* out, size_t capacity, const char* base, const char* name)
{
    const size_t baseLength = std::strlen(base);
    const size_t nameLength = std::strlen(name);
    const bool needSeparator = baseLength > 0 && base[baseLength - 1] != '/' &&
                               base[baseLength - 1] != '\\';
    if (baseLength + (needSeparator ? 1 : 0) + nameLength >= capacity)
        return false;
    std::memmove(out, base, baseLength);
    size_t length = baseLength;
    if (needSeparator)
        out[length++] = '/';
    std::memcpy(out + length, name, nameLength);
    out[length + nameLength] = '\0';
    return true;
}

std::unique_ptr<DirectoryIterator> OpenDirectoryAcrossProviders(const char* pattern,
                                                                uint32_t flags)
{
    std::vector<std::unique_ptr<DirectoryIterator>> kept;
    for (auto& slot : providerSlots) {
        FileProvider* provider = slot.load(std::memory_order_acquire);
        if (provider == nullptr)
            continue;
        std::unique_ptr<DirectoryIterator> iterator = provider->OpenDirectory(pattern, flags);
        if (iterator != nullptr && iterator->IsValid())
            kept.push_back(std::move(iterator));
    }
    if (kept.empty()) {
        if (FileProvider* fallback = defaultProvider.load(std::memory_order_acquire)) {
            std::unique_ptr<DirectoryIterator> iterator = fallback->OpenDirectory(pattern, flags);
            if (iterator != nullptr && iterator->IsValid())
                kept.push_back(std::move(iterator));
        }
    }
    if (kept.size() == 1)
        return std::move(kept.front());
    return std::make_unique<MultiDirectoryIterator>(std::move(kept));
}

}  // namespace

// ---- Registry ----------------------------------------------------------------------------------

DirectoryIterator::~DirectoryIterator() = default;
FileProvider::~FileProvider() = default;

void RegisterFileProvider(FileProvider* provider)
{
    if (provider == nullptr)
        return;
    for (auto& slot : providerSlots) {
        FileProvider* current = slot.load(std::memory_order_acquire);
        if (current == provider)
            return;
        if (current == nullptr) {
            slot.store(provider, std::memory_order_release);
            providerCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

void ClearFileProviders()
{
    for (auto& slot : providerSlots)
        slot.store(nullptr, std::memory_order_release);
    providerCount.store(0, std::memory_order_relaxed);
}

void SetDefaultFileProvider(FileProvider* provider)
{
    defaultProvider.store(provider, std::memory_order_release);
}

FileProvider* GetDefaultFileProvider()
{
    return defaultProvider.load(std::memory_order_acquire);
}

std::unique_ptr<StdioStream> OpenProviderFile(const char* path, const char* mode)
{
    for (auto& slot : providerSlots) {
        FileProvider* provider = slot.load(std::memory_order_acquire);
        if (provider == nullptr)
            continue;
        if (std::unique_ptr<StdioStream> stream = provider->OpenFile(path, mode))
            return stream;
    }
    return nullptr;
}

// ---- Disk listings -----------------------------------------------------------------------------

struct DiskDirectoryIterator::Search {
    DIR* directory = nullptr;
    std::string namePattern;

    ~Search()
    {
        if (directory != nullptr)
            closedir(directory);
    }
};

DiskDirectoryIterator::DiskDirectoryIterator(const char* pattern, bool directoriesOnly_)
    : directoriesOnly(directoriesOnly_)
{
    const std::string text = ToSystemPath(pattern);
    const size_t slash = text.rfind('/');
    auto opened = std::make_unique<Search>();
    opened->namePattern = slash == std::string::npos ? text : text.substr(slash + 1);
    const std::string directoryPath = slash == std::string::npos ? std::string(".")
                                      : slash == 0              ? std::string("/")
                                                                : text.substr(0, slash);
    if (opened->namePattern.empty())
        return;
    opened->directory = opendir(directoryPath.c_str());
    if (opened->directory == nullptr)
        return;
    search = std::move(opened);
    Advance();
}

DiskDirectoryIterator::~DiskDirectoryIterator() = default;

bool DiskDirectoryIterator::IsValid() const
{
    return search != nullptr;
}

void DiskDirectoryIterator::Next()
{
    if (search != nullptr)
        Advance();
}

void DiskDirectoryIterator::Advance()
{
    const int directoryFd = dirfd(search->directory);
    while (const dirent* entry = readdir(search->directory)) {
        const char* entryName = entry->d_name;
        if (!WildcardMatches(search->namePattern.c_str(), entryName))
            continue;
        struct stat info;
        bool directory = false;
        if (fstatat(directoryFd, entryName, &info, 0) == 0 ||
            fstatat(directoryFd, entryName, &info, AT_SYMLINK_NOFOLLOW) == 0)
            directory = S_ISDIR(info.st_mode);
        else
            directory = entry->d_type == DT_DIR;
        if (directory && (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0))
            continue;
        if (!directory && directoriesOnly)
            continue;
        name = entryName;
        isDirectory = directory;
        isReadOnly = faccessat(directoryFd, entryName, W_OK, AT_EACCESS) != 0;
        return;
    }
    search.reset();
    name.clear();
    isDirectory = false;
    isReadOnly = false;
}

std::unique_ptr<StdioStream> DiskFileProvider::OpenFile(const char* path, const char* mode)
{
    if (path == nullptr || IsExcluded(path))
        return nullptr;
    return StdioFileStream::Open(path, mode);
}

std::unique_ptr<DirectoryIterator> DiskFileProvider::OpenDirectory(const char* pattern,
                                                                   uint32_t flags)
{
    if (pattern == nullptr || IsExcluded(pattern))
        return nullptr;
    return std::make_unique<DiskDirectoryIterator>(pattern, (flags & kDirectoriesOnly) != 0);
}

void DiskFileProvider::AddExclusion(const StringPattern& pattern)
{
    exclusions.push_back(pattern);
}

bool DiskFileProvider::IsExcluded(const char* path) const
{
    if (exclusions.empty())
        return false;
    const AString text(path);
    for (const StringPattern& pattern : exclusions) {
        if (pattern.Matches(text))
            return true;
    }
    return false;
}

MultiDirectoryIterator::MultiDirectoryIterator(
    std::vector<std::unique_ptr<DirectoryIterator>> iterators_)
    : iterators(std::move(iterators_))
{
}

void MultiDirectoryIterator::Next()
{
    if (iterators.empty())
        return;
    iterators.front()->Next();
    if (!iterators.front()->IsValid())
        iterators.erase(iterators.begin());
}

const char* MultiDirectoryIterator::Name() const
{
    return iterators.empty() ? "" : iterators.front()->Name();
}

bool MultiDirectoryIterator::IsDirectory() const
{
    return !iterators.empty() && iterators.front()->IsDirectory();
}

bool MultiDirectoryIterator::IsReadOnly() const
{
    return !iterators.empty() && iterators.front()->IsReadOnly();
}

// ---- Finder ------------------------------------------------------------------------------------

FileFinder::FileFinder(std::shared_ptr<DirectoryIterator> iterator_, const char* directory_,
                       const char* subdirectory_)
    : iterator(std::move(iterator_))
{
    CopyNormalisedSeparators(directory_, directory, sizeof(directory));
    CopyNormalisedSeparators(subdirectory_, subdirectory, sizeof(subdirectory));
    JoinPathPartsInto(baseDirectory, sizeof(baseDirectory), directory, subdirectory);
    if (iterator == nullptr)
        return;
    // The first entry whose paths fit.
    while (iterator->IsValid()) {
        if (BuildPaths()) {
            valid = true;
            break;
        }
        iterator->Next();
    }
}

bool FileFinder::BuildPaths()
{
    const char* name = iterator->Name();
    return JoinName(fullPath, sizeof(fullPath), baseDirectory, name) &&
           JoinName(relativePath, sizeof(relativePath), subdirectory, name);
}

bool FileFinder::IsValid() const
{
    return valid && iterator != nullptr && iterator->IsValid();
}

void FileFinder::Next()
{
    valid = false;
    if (iterator == nullptr)
        return;
    for (;;) {
        iterator->Next();
        if (!iterator->IsValid())
            return;
        if (BuildPaths()) {
            valid = true;
            return;
        }
    }
}

const char* FileFinder::Name() const
{
    return iterator != nullptr ? iterator->Name() : "";
}

bool FileFinder::IsDirectory() const
{
    return iterator != nullptr && iterator->IsDirectory();
}

bool FileFinder::IsReadOnly() const
{
    return iterator != nullptr && iterator->IsReadOnly();
}

std::shared_ptr<FileFinder> FindFilesByPattern(const char* pattern, uint32_t flags)
{
    char normalised[kMaxPathChars];
    if (!CopyNormalisedSeparators(pattern, normalised, sizeof(normalised))) {
        // A cut-off pattern would list something else: answer an empty listing instead.
        return std::make_shared<FileFinder>(nullptr, "", "");
    }
    std::string directory(normalised);
    const size_t slash = directory.rfind('/');
    directory.resize(slash == std::string::npos ? 0 : slash);
    std::shared_ptr<DirectoryIterator> iterator = OpenDirectoryAcrossProviders(normalised, flags);
    return std::make_shared<FileFinder>(std::move(iterator), directory.c_str(), "");
}

// ---- Pruning -----------------------------------------------------------------------------------

namespace Detail {

void PruneOldFilesTimed(const std::string& directoryText, const std::string& stem,
                        const std::string& extension, int keepCount,
                        const std::function<int64_t()>& elapsedMs)
{
    // Every name would hold an empty stem: pruning would reach files that are not ours.
    if (stem.empty() || directoryText.empty() || !DirectoryExists(directoryText.c_str()))
        return;
    std::string directory = directoryText;
    if (directory.back() != '/' && directory.back() != '\\')
        directory.push_back('/');
    const std::string ext = (!extension.empty() && extension[0] == '.') ? extension.substr(1)
                                                                        : extension;
    const std::string pattern = directory + "*" + stem + "*" + extension;

    std::map<int64_t, std::string> byAge;  // last-write time (ms) -> path, oldest first
    for (auto finder = FindFilesByPattern(pattern.c_str(), 0); finder->IsValid(); finder->Next()) {
        if (finder->IsDirectory())
            continue;
        const std::string name = finder->Name();
        const std::string full = directory + name;
        struct stat info;
        if (lstat(ToSystemPath(full.c_str()).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const int64_t key = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 +
                            info.st_mtim.tv_nsec / 1000000;

        // The name's dot-separated parts: the extension part and a numeric rotation part are
        // looked past; what remains must end with the stem.
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t dot = name.find('.', start);
            parts.push_back(name.substr(start, dot == std::string::npos ? dot : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        size_t index = parts.size() - 1;
        if (parts.size() >= 2 && parts[index] == ext)
            --index;
        const std::string& candidate = parts[index];
        if (index > 0 &&
            (candidate.empty() ||
             candidate.find_first_not_of("0123456789") == std::string::npos))
            --index;
        if (parts[index].size() >= stem.size() &&
            parts[index].compare(parts[index].size() - stem.size(), stem.size(), stem) == 0)
            byAge[key] = full;
    }

    int64_t remaining = static_cast<int64_t>(byAge.size());
    for (const auto& [key, path] : byAge) {
        if (remaining <= keepCount || elapsedMs() > kPruneTimeBudgetMs)
            break;
        if (FileExists(path.c_str()))
            unlink(ToSystemPath(path.c_str()).c_str());
        --remaining;
    }
}

}  // namespace Detail

void PruneOldFiles(const std::string& directory, const std::string& stem,
                   const std::string& extension, int keepCount, bool directoryIsUtf8)
{
    // The system code page is UTF-8: the conversion only refuses text that is not valid UTF-8.
    const std::string systemDirectory =
        directoryIsUtf8 ? Utf8ToSystemCodePage(directory) : directory;
    Stopwatch stopwatch;
    bool started = false;
    Detail::PruneOldFilesTimed(systemDirectory, stem, extension, keepCount, [&]() -> int64_t {
        if (!started) {
            stopwatch.Start();
            started = true;
        }
        return stopwatch.ElapsedMs();
    });
}

void PruneOldFilesByName(const std::string& directory, const std::string& name, int keepCount)
{
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    PruneOldFiles(directory, stem, extension, keepCount > 0 ? keepCount : 1, false);
}

}  // namespace Vesk
