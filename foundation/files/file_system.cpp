// LocalFileSystem's operations on paths (delete, information, listing, directory chains, symbolic
// links, moves) and the listing helpers of IFileSystem.
#include "foundation/files/file_system.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "foundation/clocks.h"
#include "foundation/files/locked_files.h"
#include "foundation/files/paths.h"

namespace Vesk {

namespace {

// Size of the buffer a symbolic link's target is read into.
constexpr size_t kLinkTargetBufferSize = 16384;

uint64_t ToFileTime(const timespec& time)
{
    // Times before 1601 have no file time.
    constexpr int64_t kSecondsFrom1601To1970 = static_cast<int64_t>(kUnixEpochFileTime / 10000000);
    if (time.tv_sec < -kSecondsFrom1601To1970)
        return 0;
    return kUnixEpochFileTime + static_cast<uint64_t>(time.tv_sec) * 10000000u +
           static_cast<uint64_t>(time.tv_nsec) / 100u;
}

// The information of an entry from its lstat data; a symbolic link gets its target and zero size,
// time and directory flag. name is relative to directoryFd (or a whole path with AT_FDCWD).
MaybeType<Failure, IFileSystem::FileInfo> MakeFileInfo(int directoryFd, const char* name,
                                                      const std::string& fullPath,
                                                      const struct stat& status)
{
    IFileSystem::FileInfo info;
    info.size = S_ISDIR(status.st_mode) ? 0 : static_cast<int64_t>(status.st_size);
    info.lastWriteTime = ToFileTime(status.st_mtim);
    info.isDirectory = S_ISDIR(status.st_mode);
    if (!S_ISLNK(status.st_mode))
        return info;

    const int link = openat(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return Failure::FromLastFileError(fullPath).AddContext("Error opening symlink");
    std::string target(kLinkTargetBufferSize, '\0');
    const ssize_t length = readlinkat(link, "", target.data(), target.size());
    if (length < 0) {
        Failure failure = Failure::FromLastFileError("");
        close(link);
        return failure.AddContext("Error getting symlink target");
    }
    close(link);
    target.resize(static_cast<size_t>(length));
    info.linkTarget = std::move(target);
    info.size = 0;
    info.lastWriteTime = 0;
    info.isDirectory = false;
    return info;
}

Failure EmptyPath()
{
    return Failure(kFileErrorInvalidArgument, "Empty path");
}

}  // namespace

bool CancellationToken::IsCancelled() const
{
    if (cancelled.load())
        return true;
    return deadline != 0 && static_cast<int64_t>(GetMonotonicTimeMs()) >= deadline;
}

MaybeType<Failure, void> LocalFileSystem::Delete(const std::string& path)
{
    if (path.empty())
        return EmptyPath();
    const std::string normalized = NormalizePath(path);
    struct stat status;
    if (lstat(normalized.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return Failure::FromLastFileError(normalized);
    }
    // Removing a name needs no write permission on the file itself, so a read-only file goes
    // without changing its mode. Directories are removed only when empty.
    const int result = S_ISDIR(status.st_mode) ? rmdir(normalized.c_str()) : unlink(normalized.c_str());
    if (result != 0)
        return Failure::FromLastFileError(normalized);
    return {};
}

MaybeType<Failure, IFileSystem::FileInfo> LocalFileSystem::GetInfo(const std::string& path)
{
    if (path.empty())
        return EmptyPath();
    const std::string normalized = NormalizePath(path);
    struct stat status;
    if (fstatat(AT_FDCWD, normalized.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::FromLastFileError(normalized);
    return MakeFileInfo(AT_FDCWD, normalized.c_str(), normalized, status);
}

MaybeType<Failure, void> LocalFileSystem::Enumerate(const std::string& directory,
                                                    const EnumerateCallback& callback,
                                                    bool recursive)
{
    if (directory.empty())
        return EmptyPath();
    const std::string root = NormalizePath(directory);
    const size_t relativeStart = root.size() + (root.back() == '/' ? 0 : 1);

    // Directories are pushed only when lstat calls them directories, so symbolic links are never
    // entered; the identities already listed also stop loops made by bind mounts.
    std::vector<std::string> pending {root};
    std::set<std::pair<dev_t, ino_t>> listed;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();

        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (current == root ? 0 : O_NOFOLLOW);
        const int fd = open(current.c_str(), flags);
        struct stat directoryStatus;
        if (fd < 0 || fstat(fd, &directoryStatus) != 0) {
            Failure failure = Failure::FromLastFileError(current);
            if (fd >= 0)
                close(fd);
            return failure.AddContext("Error listing files in directory {directory}", current);
        }
        if (!listed.emplace(directoryStatus.st_dev, directoryStatus.st_ino).second) {
            close(fd);
            continue;
        }
        DIR* listing = fdopendir(fd);
        if (listing == nullptr) {
            Failure failure = Failure::FromLastFileError(current);
            close(fd);
            return failure.AddContext("Error listing files in directory {directory}", current);
        }

        const std::string prefix = current.back() == '/' ? current : current + "/";
        // A read error ends this directory, as the end of the listing does.
        while (const dirent* entry = readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            std::string full = prefix + name;
            struct stat status;
            if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;  // removed since it was listed
                Failure failure = Failure::FromLastFileError(full);
                closedir(listing);
                return failure;
            }
            auto info = MakeFileInfo(dirfd(listing), name, full, status);
            if (info.IsFailed()) {
                closedir(listing);
                return info.TakeFailure();
            }
            FileEntry fileEntry;
            fileEntry.path = full.substr(relativeStart);
            fileEntry.linkTarget = std::move(info->linkTarget);
            fileEntry.size = info->size;
            fileEntry.lastWriteTime = info->lastWriteTime;
            fileEntry.reserved = info->reserved;
            fileEntry.isDirectory = info->isDirectory;
            auto result = callback(std::move(fileEntry));
            if (result.IsFailed()) {
                closedir(listing);
                return result;
            }
            if (recursive && info->isDirectory)
                pending.push_back(std::move(full));
        }
        closedir(listing);
    }
    return {};
}

MaybeType<Failure, void> LocalFileSystem::CreateDirectories(const std::string& path)
{
    if (path.empty())
        return EmptyPath();
    auto info = GetInfo(path);
    if (info.HasValue() && !info->isDirectory && info->linkTarget.empty())
        return Failure("Path {path} is a file", path);

    std::vector<std::string> components;
    std::string remainder = NormalizePath(path);
    while (!remainder.empty() && !IsRootPath(remainder)) {
        components.push_back(PathGetFileName(remainder));
        remainder = PathGetParent(remainder);
    }
    std::string current = remainder;
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        current = JoinPaths(current, *component);
        if (mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
            return Failure::FromLastFileError(current);
    }
    return {};
}

MaybeType<Failure, void> LocalFileSystem::CreateSymlink(const std::string& linkPath,
                                                        const std::string& target)
{
    if (linkPath.empty())
        return Failure(kFileErrorInvalidArgument, "Empty link path");
    if (target.empty())
        return Failure(kFileErrorInvalidArgument, "Empty link target");
    const std::string normalized = NormalizePath(linkPath);
    // The target text is stored as given: a relative target stays relative to the link.
    if (symlink(target.c_str(), normalized.c_str()) != 0)
        return Failure::FromLastFileError(normalized);
    return {};
}

MaybeType<Failure, void> LocalFileSystem::Move(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return EmptyPath();
    const std::string source = NormalizePath(from);
    const std::string destination = NormalizePath(to);
    // rename replaces an existing destination and fails with EXDEV across file systems.
    if (rename(source.c_str(), destination.c_str()) != 0)
        return Failure::FromLastFileError(destination);
    return {};
}

MaybeType<Failure, std::vector<IFileSystem::FileEntry>> IFileSystem::FindFileEntries(
    const std::string& directory, bool includeDirectories, bool recursive,
    const CancellationToken* token)
{
    std::vector<FileEntry> entries;
    auto result = Enumerate(
        directory,
        [&](FileEntry entry) -> MaybeType<Failure, void> {
            if (token != nullptr && token->IsCancelled())
                return Failure(kFileErrorCancelled, "Cancelled");
            if (!entry.isDirectory || includeDirectories)
                entries.push_back(std::move(entry));
            return {};
        },
        recursive);
    if (result.IsFailed())
        return result.TakeFailure();
    return entries;
}

MaybeType<Failure, std::vector<std::string>> IFileSystem::FindFiles(const std::string& directory,
                                                                    bool includeDirectories,
                                                                    bool recursive,
                                                                    const CancellationToken* token)
{
    std::vector<std::string> paths;
    auto result = Enumerate(
        directory,
        [&](FileEntry entry) -> MaybeType<Failure, void> {
            if (token != nullptr && token->IsCancelled())
                return Failure(kFileErrorCancelled, "Cancelled");
            if (!entry.isDirectory || includeDirectories)
                paths.push_back(std::move(entry.path));
            return {};
        },
        recursive);
    if (result.IsFailed())
        return result.TakeFailure();
    return paths;
}

MaybeType<Failure, bool> FileSystemPathExists(IFileSystem& fileSystem, const std::string& path)
{
    auto info = fileSystem.GetInfo(path);
    if (info.HasValue())
        return true;
    if (info.GetFailure().GetCode() == kFileErrorNotFound)
        return false;
    return info.TakeFailure();
}

}  // namespace Vesk
