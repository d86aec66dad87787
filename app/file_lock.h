// FileLock: an owned lock on one file, as the process singleton takes it on its lock files, and
// ReadFileBytes, the whole-file read with which a second instance reads the running one's lockfile.
//
// The lock is an open-file-description lock (fcntl F_OFD_SETLK) on the single byte at offset
// kFileLockOffset, far beyond any content: a locked file can still be read and written through
// other descriptors. Unlike classic POSIX record locks, these locks belong to the open file and
// not to the process, so two FileLocks on one file conflict inside one process too, and closing an
// unrelated descriptor of the file does not drop the lock.
//
// Lock files are never unlinked by their holder: removing a file while another process waits for
// its lock would let the waiter lock the removed file while a third process creates and locks a
// new one, and both would believe they hold the lock.
//
// None of these functions logs. A FileLock is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vesk::Client {

// The locked byte. It must stay representable as a signed 64-bit file offset.
inline constexpr int64_t kFileLockOffset = 0x7FFFFFFF00000000;
// How long AcquireWithRetry keeps trying before it gives up.
inline constexpr std::chrono::milliseconds kFileLockRetryLimit{10000};
// The pause between two attempts of AcquireWithRetry.
inline constexpr std::chrono::milliseconds kFileLockRetryInterval{10};
// Files larger than this are not read whole.
inline constexpr uint64_t kReadFileBytesLimit = 64ull << 20;

class FileLock {
public:
    // Mode 1: the file is opened for writing and the lock is exclusive; any other mode opens it for
    // reading with a shared lock.
    static constexpr int32_t kWriteMode = 1;

    // Opens the file (created empty with mode 0600 when missing, never truncated; a symbolic link
    // is not followed) and locks the byte. With waitForLock the call blocks until the lock is
    // granted; without it, it fails at once when a conflicting lock is held. Null when the file
    // cannot be opened or the lock not taken; no descriptor stays open then.
    static std::unique_ptr<FileLock> Acquire(const char* path, bool waitForLock, int32_t mode);

    // An exclusive lock, tried without blocking every kFileLockRetryInterval until it is held or
    // `limit` has passed since the first try (a file that cannot be opened, or a lock another
    // holder keeps). Null once the limit is reached; the caller then stops with a message.
    static std::unique_ptr<FileLock> AcquireWithRetry(const char* path,
                                                      std::chrono::milliseconds limit = kFileLockRetryLimit);

    // Unlocks the byte and closes the descriptor. The file stays (see the banner).
    virtual ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const std::string& Path() const { return path; }
    bool IsExclusive() const { return mode == kWriteMode; }

private:
    FileLock(std::string path, int descriptor, int32_t mode);

    std::string path;
    int descriptor;
    int32_t mode;
};

// The whole content of a regular file; empty when the file is missing, is not a regular file, is
// larger than kReadFileBytesLimit, or cannot be read completely. A missing file is not created.
std::optional<std::vector<uint8_t>> ReadFileBytes(const char* path);

}  // namespace Vesk::Client
