// LocalFileSystem's byte access through descriptors (positioned reads and writes in chunks, size,
// sync, close) and the whole-file operations of IFileSystem.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/file_system.h"
#include "foundation/files/locked_files.h"
#include "foundation/files/paths.h"

namespace Vesk {

namespace {

// One system call moves at most this many bytes.
constexpr uint64_t kMaxChunk = 0x7FFFFFFF;
// The kernel's own limit on symbolic links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;
// The longest name of one directory entry.
constexpr size_t kMaxNameLength = NAME_MAX;

// Only descriptor values are valid handles: anything else (a truncated or made-up value) would
// otherwise reach an unrelated descriptor.
bool IsValidHandle(FileHandle handle)
{
    return handle >= 0 && handle <= INT_MAX;
}

Failure InvalidHandle()
{
    return Failure(kFileErrorInvalidArgument, "Invalid file handle");
}

// The checks ReadAt and WriteAt share; success when the arguments are usable.
MaybeType<Failure, void> CheckTransfer(FileHandle handle, uint64_t offset, const void* data,
                                       uint64_t size)
{
    if (!IsValidHandle(handle))
        return InvalidHandle();
    if (size != 0 && data == nullptr)
        return Failure(kFileErrorInvalidArgument, "Argument data can't be null");
    if (offset > UINT64_MAX - size)
        return Failure(kFileErrorInvalidArgument, "Invalid size");
    return {};
}

// The size of the file a path names, following symbolic links the way an open does.
MaybeType<Failure, int64_t> SizeThroughLinks(IFileSystem& fileSystem, const std::string& path)
{
    std::string current = path;
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        auto info = fileSystem.GetInfo(current);
        if (info.IsFailed())
            return info.TakeFailure();
        if (info->linkTarget.empty())
            return info->size;
        current = JoinPaths(PathGetParent(NormalizePath(current)), info->linkTarget);
    }
    errno = ELOOP;
    return Failure::FromLastFileError(path);
}

}  // namespace

MaybeType<Failure, FileHandle> LocalFileSystem::OpenForRead(const std::string& path)
{
    if (path.empty())
        return Failure(kFileErrorInvalidArgument, "Empty path");
    const std::string normalized = NormalizePath(path);
    int fd;
    do {
        fd = open(normalized.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failure::FromLastFileError(normalized);
    return static_cast<FileHandle>(fd);
}

MaybeType<Failure, FileHandle> LocalFileSystem::OpenForWrite(const std::string& path)
{
    if (path.empty())
        return Failure(kFileErrorInvalidArgument, "Empty path");
    const std::string normalized = NormalizePath(path);
    // A read-only file (no write permission bits at all) becomes writable for its owner; the
    // other permission bits stay. When that is not allowed, the open reports the denial.
    struct stat status;
    if (stat(normalized.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 0222) == 0)
        (void)chmod(normalized.c_str(), (status.st_mode & 07777) | S_IWUSR);
    int fd;
    do {
        fd = open(normalized.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Failure::FromLastFileError(normalized);
    return static_cast<FileHandle>(fd);
}

MaybeType<Failure, void> LocalFileSystem::ReadAt(FileHandle handle, uint64_t offset,
                                                 void* destination, uint64_t size)
{
    auto checked = CheckTransfer(handle, offset, destination, size);
    if (checked.IsFailed())
        return checked;
    auto* bytes = static_cast<char*>(destination);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min(size - done, kMaxChunk);
        const ssize_t count = pread(static_cast<int>(handle), bytes + done, chunk,
                                    static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failure::FromLastFileError("").AddContext(
                "Error reading {size} bytes at offset {offset}", static_cast<uint32_t>(chunk),
                offset + done);
        }
        if (count == 0)
            return Failure(kFileErrorIo, "Could only read {actual} out of {expected} bytes", done,
                           size);
        done += static_cast<uint64_t>(count);
    }
    return {};
}

MaybeType<Failure, void> LocalFileSystem::WriteAt(FileHandle handle, uint64_t offset,
                                                  const void* source, uint64_t size)
{
    auto checked = CheckTransfer(handle, offset, source, size);
    if (checked.IsFailed())
        return checked;
    const auto* bytes = static_cast<const char*>(source);
    uint64_t done = 0;
    while (done < size) {
        const uint64_t chunk = std::min(size - done, kMaxChunk);
        const ssize_t count = pwrite(static_cast<int>(handle), bytes + done, chunk,
                                     static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failure::FromLastFileError("").AddContext(
                "Error writing {size} bytes at offset {offset}", static_cast<uint32_t>(chunk),
                offset + done);
        }
        if (count == 0)
            return Failure(kFileErrorOutOfSpace, "Could only write {actual} out of {expected} bytes",
                           done, size);
        done += static_cast<uint64_t>(count);
    }
    return {};
}

MaybeType<Failure, void> LocalFileSystem::SetFileSize(FileHandle handle, uint64_t size)
{
    if (!IsValidHandle(handle))
        return InvalidHandle();
    const int fd = static_cast<int>(handle);
    // A size beyond the largest file offset becomes negative here and is refused by lseek.
    if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0)
        return Failure::FromLastFileError("").AddContext("Error setting file pointer");
    int result;
    do {
        result = ftruncate(fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Failure::FromLastFileError("").AddContext("Error setting end of file");
    return {};
}

MaybeType<Failure, void> LocalFileSystem::Flush(FileHandle handle)
{
    if (!IsValidHandle(handle))
        return InvalidHandle();
    if (fsync(static_cast<int>(handle)) != 0)
        return Failure::FromLastFileError("").AddContext("Error flushing file");
    return {};
}

void LocalFileSystem::Close(FileHandle handle)
{
    if (IsValidHandle(handle))
        close(static_cast<int>(handle));
}

MaybeType<Failure, std::string> IFileSystem::ReadWholeFile(const std::string& path)
{
    auto opened = OpenForRead(path);
    if (opened.IsFailed())
        return opened.TakeFailure().AddContext("Error opening file");
    const FileHandle handle = *opened;

    // The size of what the handle reads: through a symbolic link, that of its target.
    auto size = SizeThroughLinks(*this, path);
    if (size.IsFailed()) {
        Close(handle);
        return size.TakeFailure().AddContext("Error getting file size");
    }
    const uint64_t byteCount = static_cast<uint64_t>(*size);
    std::string bytes;
    try {
        bytes.resize(byteCount);
    } catch (const std::length_error&) {
        Close(handle);
        return Failure("File too large at {size} bytes", byteCount);
    } catch (const std::bad_alloc&) {
        Close(handle);
        return Failure("File too large at {size} bytes", byteCount);
    }
    auto read = ReadAt(handle, 0, bytes.data(), byteCount);
    Close(handle);
    if (read.IsFailed())
        return read.TakeFailure().AddContext("Error reading file");
    return bytes;
}

MaybeType<Failure, void> IFileSystem::WriteWholeFile(const std::string& path,
                                                     const std::string& bytes)
{
    if (path.empty())
        return Failure(kFileErrorInvalidArgument, "Empty path").AddContext("Error opening file");
    const std::string target = NormalizePath(path);
    (void)CreateDirectories(PathGetParent(target));

    // Written beside the target and renamed over it once complete and synced: a crash leaves
    // either the old file or the new one, never a truncated one.
    // The temporary name extends the target's name, unless that would outgrow the longest name
    // a directory entry may have.
    static std::atomic<uint64_t> temporaryCounter {0};
    const std::string suffix = ".~" + std::to_string(getpid()) + "-" +
                               std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
    const std::string temporary = PathGetFileName(target).size() + suffix.size() <= kMaxNameLength
                                      ? target + suffix
                                      : JoinPaths(PathGetParent(target), suffix);
    auto opened = OpenForWrite(temporary);
    if (opened.IsFailed())
        return opened.TakeFailure().AddContext("Error opening file");
    const FileHandle handle = *opened;

    auto written = WriteAt(handle, 0, bytes.data(), bytes.size());
    if (written.HasValue())
        written = SetFileSize(handle, bytes.size());
    if (written.HasValue())
        written = Flush(handle);
    Close(handle);
    if (written.IsFailed()) {
        (void)Delete(temporary);
        return written.TakeFailure().AddContext("Error writing file");
    }
    auto moved = Move(temporary, target);
    if (moved.IsFailed()) {
        (void)Delete(temporary);
        return moved.TakeFailure().AddContext("Error replacing file");
    }
    return {};
}

MaybeType<Failure, int64_t> IFileSystem::GetFileSize(const std::string& path)
{
    auto info = GetInfo(path);
    if (info.IsFailed())
        return info.TakeFailure();
    return info->size;
}

}  // namespace Vesk
