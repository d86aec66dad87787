// Byte streams, stdio streams and the C-style file functions over POSIX calls.
#include "foundation/files/streams.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "foundation/files/paths.h"

namespace Vesk {

namespace {

constexpr uint64_t kMaxChunk = 0x1000000;  // 16 MiB per system call
constexpr size_t kStdioBufferSize = 64000;
constexpr int kOpenAttempts = 5;
constexpr auto kBusyRetryPause = std::chrono::milliseconds(100);
constexpr int64_t kMissingFileSize = 0xFFFFFFFF;

bool StatPath(const char* path, struct stat& info)
{
    if (path == nullptr)
        return false;
    return stat(ToSystemPath(path).c_str(), &info) == 0;
}

// The mode text with "e" (close-on-exec) added; empty when the mode is unusable.
std::string CloseOnExecMode(const char* mode)
{
    if (mode == nullptr || mode[0] == '\0')
        return std::string();
    std::string result(mode);
    if (result.find('e') == std::string::npos)
        result.push_back('e');
    return result;
}

int OpenFlagsFor(uint32_t flags)
{
    if (flags & kFileOpenRead)
        return O_RDONLY;
    if (flags & kFileOpenWrite)
        return O_WRONLY | O_CREAT | O_TRUNC;
    if (flags & kFileOpenAppend)
        return O_WRONLY | O_APPEND;
    if (flags & kFileOpenReadWrite)
        return O_RDWR;
    if (flags & kFileOpenReadWriteNew)
        return O_RDWR | O_CREAT | O_TRUNC;
    if (flags & kFileOpenReadWriteAlways)
        return O_RDWR | O_CREAT;
    return -1;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies every byte from one descriptor to another.
bool CopyDescriptor(int from, int to)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(from, chunk, sizeof(chunk));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(to, chunk + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

void SyncParentDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// rename without replacing an existing target; 0 on success, -1 with errno otherwise.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system cannot refuse replacement itself: check, then rename.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

}  // namespace

// ---- ByteStream --------------------------------------------------------------------------------

ByteStream::~ByteStream() = default;

MemoryStream::MemoryStream(const void* data_, uint64_t size_, bool ownsData_)
    : data(static_cast<const uint8_t*>(data_)), size(data_ != nullptr ? size_ : 0),
      ownsData(ownsData_)
{
}

MemoryStream::~MemoryStream()
{
    if (ownsData)
        std::free(const_cast<uint8_t*>(data));
}

uint64_t MemoryStream::Read(void* destination, uint64_t count)
{
    const uint64_t available = size - position;
    const uint64_t n = count < available ? count : available;
    if (n > 0) {
        std::memcpy(destination, data + position, static_cast<size_t>(n));
        position += n;
    }
    return n;
}

uint64_t MemoryStream::Write(const void*, uint64_t)
{
    return 0;
}

bool MemoryStream::Seek(uint64_t newPosition)
{
    if (newPosition > size)
        return false;
    position = newPosition;
    return true;
}

HandleFileStream::~HandleFileStream()
{
    if (descriptor != -1)
        close(descriptor);
}

int HandleFileStream::OpenDescriptor(const std::string& path, int openFlags, int& error)
{
    const int fd = open(path.c_str(), openFlags | O_CLOEXEC, 0666);
    error = fd < 0 ? errno : 0;
    return fd;
}

bool HandleFileStream::Open(const char* path, uint32_t flags, bool /*pathIsUtf8*/)
{
    if (descriptor != -1) {
        close(descriptor);
        descriptor = -1;
    }
    const int openFlags = OpenFlagsFor(flags);
    if (path == nullptr || openFlags == -1)
        return false;
    const std::string systemPath = ToSystemPath(path);
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        int error = 0;
        const int fd = OpenDescriptor(systemPath, openFlags, error);
        if (fd >= 0) {
            descriptor = fd;
            return true;
        }
        if (error != ETXTBSY || (flags & kFileOpenNoSharingRetry) || attempt == kOpenAttempts)
            break;
        std::this_thread::sleep_for(kBusyRetryPause);
    }
    return false;
}

uint64_t HandleFileStream::Read(void* destination, uint64_t count)
{
    if (descriptor == -1)
        return 0;
    uint64_t total = 0;
    auto* out = static_cast<uint8_t*>(destination);
    while (total < count) {
        const uint64_t want = (count - total) < kMaxChunk ? (count - total) : kMaxChunk;
        const ssize_t n = read(descriptor, out + total, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    return total;
}

uint64_t HandleFileStream::Write(const void* source, uint64_t count)
{
    if (descriptor == -1)
        return 0;
    uint64_t total = 0;
    const auto* in = static_cast<const uint8_t*>(source);
    while (total < count) {
        const uint64_t want = (count - total) < kMaxChunk ? (count - total) : kMaxChunk;
        const ssize_t n = write(descriptor, in + total, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    return total;
}

void HandleFileStream::Flush()
{
    if (descriptor != -1)
        fsync(descriptor);
}

uint64_t HandleFileStream::Tell()
{
    if (descriptor == -1)
        return 0;
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

bool HandleFileStream::Seek(uint64_t position)
{
    if (descriptor == -1 || position > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return lseek(descriptor, static_cast<off_t>(position), SEEK_SET) >= 0;
}

uint64_t HandleFileStream::Size()
{
    struct stat info;
    if (descriptor == -1 || fstat(descriptor, &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

// ---- StdioStream -------------------------------------------------------------------------------

StdioStream::~StdioStream() = default;

StdioFileStream::StdioFileStream(FILE* file_, char* buffer_, int64_t size_)
    : file(file_), buffer(buffer_), size(size_)
{
}

std::unique_ptr<StdioFileStream> StdioFileStream::Open(const char* path, const char* mode)
{
    FILE* file = OpenFileUtf8(path, mode);
    if (file == nullptr)
        return nullptr;
    // A directory opens for reading here but holds no bytes: it is not a file.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        return nullptr;
    }
    char* buffer = static_cast<char*>(std::malloc(kStdioBufferSize));
    if (buffer != nullptr && setvbuf(file, buffer, _IOFBF, kStdioBufferSize) != 0) {
        std::free(buffer);
        buffer = nullptr;
    }
    int64_t size = 0;
    const off_t start = ftello(file);
    if (start >= 0 && fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        size = end >= 0 ? end : 0;
        fseeko(file, start, SEEK_SET);
    }
    return std::unique_ptr<StdioFileStream>(new StdioFileStream(file, buffer, size));
}

StdioFileStream::~StdioFileStream()
{
    if (file != nullptr)
        fclose(file);
    std::free(buffer);
}

int64_t StdioFileStream::Tell()
{
    return file != nullptr ? static_cast<int64_t>(ftello(file)) : 0;
}

bool StdioFileStream::Eof()
{
    return file != nullptr && feof(file) != 0;
}

int StdioFileStream::Seek(int32_t offset, int origin)
{
    if (file == nullptr)
        return 0;
    if (origin < 0 || origin > 2)
        return -1;
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    return fseeko(file, offset, kWhence[origin]);
}

char* StdioFileStream::Gets(char* out, int capacity)
{
    if (file == nullptr || out == nullptr || capacity <= 0)
        return nullptr;
    return fgets(out, capacity, file);
}

size_t StdioFileStream::Read(void* out, size_t itemSize, size_t count)
{
    if (file == nullptr)
        return 0;
    return fread(out, itemSize, count, file);
}

size_t StdioFileStream::Write(const void* in, size_t itemSize, size_t count)
{
    if (file == nullptr)
        return 0;
    return fwrite(in, itemSize, count, file);
}

ByteStreamStdioAdapter::ByteStreamStdioAdapter(ByteStream* inner_, bool ownsInner_)
    : inner(inner_), ownsInner(ownsInner_)
{
}

ByteStreamStdioAdapter::~ByteStreamStdioAdapter()
{
    if (ownsInner)
        delete inner;
}

int64_t ByteStreamStdioAdapter::Size()
{
    return inner != nullptr ? static_cast<int64_t>(inner->Size()) : 0;
}

int64_t ByteStreamStdioAdapter::Tell()
{
    return inner != nullptr ? static_cast<int64_t>(inner->Tell()) : 0;
}

bool ByteStreamStdioAdapter::Eof()
{
    return inner == nullptr || inner->Tell() >= inner->Size();
}

int ByteStreamStdioAdapter::Seek(int32_t offset, int origin)
{
    if (inner == nullptr)
        return 1;
    int64_t base = 0;
    if (origin == 0)
        base = 0;
    else if (origin == 1)
        base = static_cast<int64_t>(inner->Tell());
    else if (origin == 2)
        base = static_cast<int64_t>(inner->Size());
    else
        return 1;
    const int64_t target = base + offset;
    if (target < 0)
        return 1;
    return inner->Seek(static_cast<uint64_t>(target)) ? 0 : 1;
}

char* ByteStreamStdioAdapter::Gets(char* out, int capacity)
{
    if (out == nullptr || capacity <= 0)
        return out;
    int stored = 0;
    if (inner != nullptr) {
        while (stored < capacity - 1) {
            char byte = 0;
            if (inner->Read(&byte, 1) != 1)
                break;
            if (byte == '\0' || byte == '\n')
                break;
            if (byte == '\r')
                continue;
            out[stored++] = byte;
        }
    }
    out[stored] = '\0';
    return out;
}

size_t ByteStreamStdioAdapter::Read(void* out, size_t itemSize, size_t count)
{
    size_t bytes = 0;
    if (inner == nullptr || itemSize == 0 || __builtin_mul_overflow(itemSize, count, &bytes) ||
        bytes == 0)
        return 0;
    return static_cast<size_t>(inner->Read(out, bytes) / itemSize);
}

size_t ByteStreamStdioAdapter::Write(const void* in, size_t itemSize, size_t count)
{
    size_t bytes = 0;
    if (inner == nullptr || itemSize == 0 || __builtin_mul_overflow(itemSize, count, &bytes) ||
        bytes == 0)
        return 0;
    return static_cast<size_t>(inner->Write(in, bytes) / itemSize);
}

// ---- Whole-stream reads ------------------------------------------------------------------------

ZeroTerminatedBuffer::~ZeroTerminatedBuffer()
{
    if (ownsData)
        std::free(data);
}

bool ReadStreamIntoBuffer(ZeroTerminatedBuffer& buffer, ByteStream& stream)
{
    if (buffer.ownsData)
        std::free(buffer.data);
    buffer.data = nullptr;
    buffer.ownsData = false;
    buffer.count = 0;
    buffer.cursor = 0;

    const uint64_t size = stream.Size();
    const uint64_t position = stream.Tell();
    const uint64_t remaining = position < size ? size - position : 0;
    if (remaining >= std::numeric_limits<size_t>::max())
        return false;
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(remaining) + 1));
    if (data == nullptr)
        return false;
    const uint64_t read = remaining > 0 ? stream.Read(data, remaining) : 0;
    data[read] = '\0';
    buffer.data = data;
    buffer.ownsData = true;
    buffer.count = read;
    return read == remaining;
}

void ReadWholeStdioStream(StdioStream* stream, std::vector<uint8_t>& out)
{
    if (stream == nullptr)
        return;
    const int64_t size = stream->Size();
    const size_t wanted = size > 0 ? static_cast<size_t>(size) : 0;
    if (out.size() != wanted)
        out.resize(wanted);
    stream->Seek(0, 0);
    if (!out.empty())
        stream->Read(out.data(), out.size(), 1);
}

// ---- C-style functions -------------------------------------------------------------------------

bool FileExists(const char* path)
{
    struct stat info;
    return StatPath(path, info) && !S_ISDIR(info.st_mode);
}

bool FileExistsA(const char* path)
{
    return FileExists(path);
}

bool DirectoryExists(const char* path)
{
    struct stat info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool PathExists(const char* path)
{
    struct stat info;
    return StatPath(path, info);
}

bool PathExistsA(const char* path)
{
    return PathExists(path);
}

int64_t GetFileSizeA(const char* path)
{
    struct stat info;
    if (!StatPath(path, info) || !S_ISREG(info.st_mode))
        return kMissingFileSize;
    return static_cast<int64_t>(info.st_size);
}

FILE* OpenFileUtf8(const char* path, const char* mode)
{
    const std::string systemMode = CloseOnExecMode(mode);
    if (path == nullptr || systemMode.empty())
        return nullptr;
    return fopen(ToSystemPath(path).c_str(), systemMode.c_str());
}

FILE* OpenFileA(const char* path, const char* mode)
{
    return OpenFileUtf8(path, mode);
}

FILE* OpenFileShared(const char* path, const char* mode, int /*shareFlag*/)
{
    return OpenFileUtf8(path, mode);
}

int CloseFileC(FILE* file)
{
    return file != nullptr ? fclose(file) : EOF;
}

size_t WriteFileC(const void* data, size_t itemSize, size_t count, FILE* file)
{
    if (file == nullptr || data == nullptr)
        return 0;
    return fwrite(data, itemSize, count, file);
}

bool CopyFileByName(const char* source, const char* destination, bool failIfExists)
{
    if (source == nullptr || destination == nullptr)
        return false;
    const std::string from = ToSystemPath(source);
    const std::string to = ToSystemPath(destination);
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat sourceInfo;
    struct stat targetInfo;
    if (fstat(in, &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode) ||
        (stat(to.c_str(), &targetInfo) == 0 && SameFile(sourceInfo, targetInfo))) {
        close(in);
        return false;
    }
    const int createFlags = failIfExists ? (O_CREAT | O_EXCL) : (O_CREAT | O_TRUNC);
    const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC | createFlags, sourceInfo.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = CopyDescriptor(in, out);
    ok = (fchmod(out, sourceInfo.st_mode & 07777) == 0) && ok;
    ok = (close(out) == 0) && ok;
    close(in);
    if (!ok)
        unlink(to.c_str());
    return ok;
}

bool MoveFileUtf8(const char* source, const char* destination, uint32_t flags)
{
    if (source == nullptr || destination == nullptr)
        return false;
    const std::string from = ToSystemPath(source);
    const std::string to = ToSystemPath(destination);
    int result = (flags & kMoveFileReplaceExisting) ? rename(from.c_str(), to.c_str())
                                                    : RenameNoReplace(from, to);
    if (result != 0 && errno == EXDEV && (flags & kMoveFileCopyAllowed)) {
        if (!CopyFileByName(from.c_str(), to.c_str(), !(flags & kMoveFileReplaceExisting)))
            return false;
        result = unlink(from.c_str());
    }
    if (result != 0)
        return false;
    if (flags & kMoveFileWriteThrough)
        SyncParentDirectory(to);
    return true;
}

bool DeleteFileIfExists(const char* path)
{
    if (path == nullptr)
        return true;
    const std::string systemPath = ToSystemPath(path);
    struct stat info;
    if (lstat(systemPath.c_str(), &info) != 0)
        return true;
    return unlink(systemPath.c_str()) == 0;
}

bool DeleteFileIfExistsUtf8(const char* path)
{
    return DeleteFileIfExists(path);
}

bool ClearReadOnlyA(const char* path)
{
    struct stat info;
    if (!StatPath(path, info))
        return false;
    if (info.st_mode & S_IWUSR)
        return true;
    return chmod(ToSystemPath(path).c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

int RenameFileIfTargetFreeA(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr || std::strcmp(source, destination) == 0)
        return -1;
    if (FileExists(destination))
        return -1;
    struct stat info;
    if (!StatPath(source, info) || S_ISDIR(info.st_mode))
        return -1;
    return RenameNoReplace(ToSystemPath(source), ToSystemPath(destination));
}

}  // namespace Vesk
