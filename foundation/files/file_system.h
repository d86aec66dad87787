// The file-system interface of the foundation (IFileSystem) and its implementation over the local
// file system (LocalFileSystem): byte access through handles with explicit offsets, whole-file
// reads and crash-safe whole-file writes, deletes, path information, iterative directory
// listings, directory chains, symbolic links and moves.
//
// Paths are UTF-8 with "/" separators (back-slashes are accepted and normalised); a file is
// always opened under the path as given. Failures from the system carry the file-error codes of
// locked_files.h and, for a named path, its access-denied or lock-holder diagnostics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {

// A system file descriptor held in 64 bits; -1 is the invalid handle. The caller owns a handle
// from OpenForRead / OpenForWrite and releases it with Close.
using FileHandle = int64_t;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Stops a listing: set by Cancel (from any thread), or reached at a deadline on the monotonic
// millisecond clock (GetMonotonicTimeMs; 0 means none). Its owner keeps it alive while a listing
// may read it.
struct CancellationToken {
    std::atomic<bool> cancelled {false};
    int64_t deadline = 0;

    // Sets the flag; answers whether it was already set.
    bool Cancel() { return cancelled.exchange(true); }
    bool IsCancelled() const;
};

class IFileSystem {
public:
    struct FileInfo {
        std::string linkTarget;      // the target text of a symbolic link, else empty
        int64_t size = 0;            // 0 for a symbolic link
        uint64_t lastWriteTime = 0;  // 100-ns ticks since 1601-01-01 UTC; 0 for a symbolic link
        uint32_t reserved = 0;       // always 0
        bool isDirectory = false;    // false for a symbolic link, whatever it points to
    };

    // One entry of a listing: path relative to the listed directory, "/"-separated.
    struct FileEntry {
        std::string path;
        std::string linkTarget;
        int64_t size = 0;
        uint64_t lastWriteTime = 0;
        uint32_t reserved = 0;
        bool isDirectory = false;
    };

    // Called once per entry; a failure ends the listing and is returned by it.
    using EnumerateCallback = std::function<MaybeType<Failure, void>(FileEntry)>;

    virtual ~IFileSystem() = default;

    // ---- Byte access (every read and write names its offset; no position is kept) -------------

    // Opens an existing file for reading.
    virtual MaybeType<Failure, FileHandle> OpenForRead(const std::string& path) = 0;
    // Opens for reading and writing, creating the file when missing and keeping its bytes when
    // present; a read-only file is made writable for its owner first.
    virtual MaybeType<Failure, FileHandle> OpenForWrite(const std::string& path) = 0;
    // Reads exactly size bytes at offset; reaching the end first fails with code 5.
    virtual MaybeType<Failure, void> ReadAt(FileHandle handle, uint64_t offset, void* destination,
                                            uint64_t size) = 0;
    // Writes exactly size bytes at offset; a write that makes no progress fails with code 2.
    virtual MaybeType<Failure, void> WriteAt(FileHandle handle, uint64_t offset, const void* source,
                                             uint64_t size) = 0;
    // Grows or shrinks the file to size bytes.
    virtual MaybeType<Failure, void> SetFileSize(FileHandle handle, uint64_t size) = 0;
    // Forces the file's data to the device.
    virtual MaybeType<Failure, void> Flush(FileHandle handle) = 0;
    // Releases the handle; -1 is ignored.
    virtual void Close(FileHandle handle) = 0;

    // ---- Paths ---------------------------------------------------------------------------------

    // Removes a file, a symbolic link or an empty directory; a missing path succeeds.
    virtual MaybeType<Failure, void> Delete(const std::string& path) = 0;
    // Information about the path itself (a symbolic link is not followed).
    virtual MaybeType<Failure, FileInfo> GetInfo(const std::string& path) = 0;
    // Lists the directory, and with recursive its subdirectories (never through symbolic links),
    // handing each entry to the callback as it is read. Entries come in the system's order.
    virtual MaybeType<Failure, void> Enumerate(const std::string& directory,
                                               const EnumerateCallback& callback,
                                               bool recursive) = 0;
    // Creates the directory and its missing parents; the ones made stay when a later one fails.
    virtual MaybeType<Failure, void> CreateDirectories(const std::string& path) = 0;
    // Creates a symbolic link at linkPath whose target text is taken unchanged.
    virtual MaybeType<Failure, void> CreateSymlink(const std::string& linkPath,
                                                   const std::string& target) = 0;
    // Renames, replacing an existing destination file; never copies across file systems.
    virtual MaybeType<Failure, void> Move(const std::string& from, const std::string& to) = 0;

    // ---- Built on the operations above ---------------------------------------------------------

    // The entries of a listing (directories only with includeDirectories; they are descended
    // into either way). A token that reports cancelled fails the listing with "Cancelled"
    // (code 1); entries gathered before a failure are dropped.
    MaybeType<Failure, std::vector<FileEntry>> FindFileEntries(const std::string& directory,
                                                               bool includeDirectories,
                                                               bool recursive,
                                                               const CancellationToken* token);
    // The same, only the relative paths.
    MaybeType<Failure, std::vector<std::string>> FindFiles(const std::string& directory,
                                                           bool includeDirectories, bool recursive,
                                                           const CancellationToken* token);

    // The whole file. The size is taken once at the start (through symbolic links); a file that
    // shrinks meanwhile fails with the short-read failure, one that grows yields that many bytes.
    MaybeType<Failure, std::string> ReadWholeFile(const std::string& path);
    // Replaces the file with the bytes, creating missing parent directories. The bytes go to a
    // temporary file in the same directory, which is synced and then renamed over the path, so
    // the old file stays whole until the new one is complete.
    MaybeType<Failure, void> WriteWholeFile(const std::string& path, const std::string& bytes);
    // GetInfo's size (0 for a symbolic link itself).
    MaybeType<Failure, int64_t> GetFileSize(const std::string& path);
};

// IFileSystem over the local file system. Keeps no state: construct one wherever file access is
// needed; one object may serve several threads at once.
class LocalFileSystem : public IFileSystem {
public:
    LocalFileSystem() = default;
    ~LocalFileSystem() override = default;

    MaybeType<Failure, FileHandle> OpenForRead(const std::string& path) override;
    MaybeType<Failure, FileHandle> OpenForWrite(const std::string& path) override;
    MaybeType<Failure, void> ReadAt(FileHandle handle, uint64_t offset, void* destination,
                                    uint64_t size) override;
    MaybeType<Failure, void> WriteAt(FileHandle handle, uint64_t offset, const void* source,
                                     uint64_t size) override;
    MaybeType<Failure, void> SetFileSize(FileHandle handle, uint64_t size) override;
    MaybeType<Failure, void> Flush(FileHandle handle) override;
    void Close(FileHandle handle) override;

    MaybeType<Failure, void> Delete(const std::string& path) override;
    MaybeType<Failure, FileInfo> GetInfo(const std::string& path) override;
    MaybeType<Failure, void> Enumerate(const std::string& directory,
                                       const EnumerateCallback& callback, bool recursive) override;
    MaybeType<Failure, void> CreateDirectories(const std::string& path) override;
    MaybeType<Failure, void> CreateSymlink(const std::string& linkPath,
                                           const std::string& target) override;
    MaybeType<Failure, void> Move(const std::string& from, const std::string& to) override;
};

// Whether the path exists: true on success of GetInfo, false when it fails with code 4 (not
// found); any other failure (an empty path among them) is returned.
MaybeType<Failure, bool> FileSystemPathExists(IFileSystem& fileSystem, const std::string& path);

}  // namespace Vesk
