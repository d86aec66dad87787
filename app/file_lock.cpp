// FileLock over open-file-description locks, and the whole-file read.
#include "app/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Vesk::Client {

namespace {

bool LockByte(int descriptor, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kFileLockOffset;
    lock.l_len = 1;
    lock.l_pid = 0;  // required by OFD locks
    for (;;) {
        if (fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

FileLock::FileLock(std::string lockedPath, int lockedDescriptor, int32_t lockMode)
    : path(std::move(lockedPath)), descriptor(lockedDescriptor), mode(lockMode)
{
}

FileLock::~FileLock()
{
    LockByte(descriptor, F_UNLCK, false);
    close(descriptor);
}

std::unique_ptr<FileLock> FileLock::Acquire(const char* path, bool waitForLock, int32_t mode)
{
    if (path == nullptr || *path == '\0')
        return nullptr;
    const bool exclusive = mode == kWriteMode;
    const int flags = (exclusive ? O_WRONLY : O_RDONLY) | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int descriptor;
    do {
        descriptor = open(path, flags, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return nullptr;
    if (!LockByte(descriptor, exclusive ? F_WRLCK : F_RDLCK, waitForLock)) {
        close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(path, descriptor, mode));
}

std::unique_ptr<FileLock> FileLock::AcquireWithRetry(const char* path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto lock = Acquire(path, false, kWriteMode))
            return lock;
        if (std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(kFileLockRetryInterval);
    }
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const char* path)
{
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    int descriptor;
    do {
        descriptor = open(path, O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return std::nullopt;

    std::optional<std::vector<uint8_t>> result;
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= kReadFileBytesLimit) {
        std::vector<uint8_t> bytes(size_t(info.st_size));
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = read(descriptor, bytes.data() + filled, bytes.size() - filled);
            if (got > 0)
                filled += size_t(got);
            else if (got < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        if (filled == bytes.size())
            result = std::move(bytes);
    }
    close(descriptor);
    return result;
}

}  // namespace Vesk::Client
