// Byte streams, C-runtime-shaped streams and small C-style file functions.
//
// ByteStream is a positioned byte stream (over memory, over a file descriptor, or over an archive
// entry); StdioStream has the shape of the C runtime's buffered files (item reads, line reads,
// seeks with an origin), over a C FILE or over any ByteStream. Streams are not locked: one stream
// is used by one thread at a time. Shortfalls show only in counts, false or non-zero answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Vesk {

class ByteStream {
public:
    virtual ~ByteStream();
    // Bytes read; fewer than count at the end.
    virtual uint64_t Read(void* destination, uint64_t count) = 0;
    // Bytes written.
    virtual uint64_t Write(const void* source, uint64_t count) = 0;
    virtual void Flush() = 0;
    virtual uint64_t Tell() = 0;
    // Absolute positioning; false when refused.
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t Size() = 0;
};

// A read-only stream over bytes in memory. Owned bytes must come from malloc and are freed with
// free when the stream goes.
class MemoryStream : public ByteStream {
public:
    MemoryStream() = default;
    MemoryStream(const void* data, uint64_t size, bool ownsData);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    uint64_t Read(void* destination, uint64_t count) override;
    uint64_t Write(const void* source, uint64_t count) override;  // writes nothing, answers 0
    void Flush() override {}
    uint64_t Tell() override { return position; }
    // Refuses (and keeps the position) beyond the size; the size itself is accepted.
    bool Seek(uint64_t newPosition) override;
    uint64_t Size() override { return size; }

private:
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
    bool ownsData = false;
};

// HandleFileStream::Open flags: the first mode bit set decides.
enum : uint32_t {
    kFileOpenRead = 0x01,               // read; the file must exist
    kFileOpenWrite = 0x02,              // write; truncated or created
    kFileOpenAppend = 0x04,             // append; the file must exist
    kFileOpenReadWrite = 0x08,          // read and write; the file must exist
    kFileOpenReadWriteNew = 0x10,       // read and write; truncated or created
    kFileOpenReadWriteAlways = 0x20,    // read and write; opened or created
    kFileOpenNoSharingRetry = 0x80,     // do not retry when the file is busy
    kFileOpenShareWrite = 0x100,        // let others write too (no effect here: no share modes)
};

// A stream over a file descriptor (-1 when closed). Reads and writes move at most 16 MiB per
// system call.
class HandleFileStream : public ByteStream {
public:
    HandleFileStream() = default;
    ~HandleFileStream() override;
    HandleFileStream(const HandleFileStream&) = delete;
    HandleFileStream& operator=(const HandleFileStream&) = delete;

    // Opens the path by the flags (any descriptor held before is closed first). A file that is
    // busy (ETXTBSY, the file-in-use answer here) is tried up to 5 times 100 ms apart unless
    // kFileOpenNoSharingRetry is set; any other error fails at once. Without a mode bit the open
    // fails. The path is UTF-8 either way (the system code page is UTF-8).
    bool Open(const char* path, uint32_t flags, bool pathIsUtf8 = true);
    bool IsOpen() const { return descriptor != -1; }

    uint64_t Read(void* destination, uint64_t count) override;
    uint64_t Write(const void* source, uint64_t count) override;
    void Flush() override;  // fsync
    uint64_t Tell() override;
    bool Seek(uint64_t position) override;
    uint64_t Size() override;  // 0 when the system cannot tell

protected:
    // The system open: the new descriptor, or -1 with the errno in error. A seam for tests.
    virtual int OpenDescriptor(const std::string& path, int openFlags, int& error);

private:
    int descriptor = -1;
};

class StdioStream {
public:
    virtual ~StdioStream();
    virtual int64_t Size() = 0;
    virtual bool IsOpen() = 0;
    virtual int64_t Tell() = 0;
    virtual bool Eof() = 0;
    // origin 0 start, 1 current, 2 end; 0 on success.
    virtual int Seek(int32_t offset, int origin) = 0;
    // One line (fgets semantics for files); see the implementations.
    virtual char* Gets(char* buffer, int capacity) = 0;
    // Items read and written.
    virtual size_t Read(void* buffer, size_t itemSize, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t itemSize, size_t count) = 0;
};

// A stream over a C FILE with a 64,000-byte full buffer; the size is measured when opened.
class StdioFileStream : public StdioStream {
public:
    // Opens the path (UTF-8, "\" accepted as separator) with a C mode text; null on failure and
    // for a directory.
    static std::unique_ptr<StdioFileStream> Open(const char* path, const char* mode);
    ~StdioFileStream() override;
    StdioFileStream(const StdioFileStream&) = delete;
    StdioFileStream& operator=(const StdioFileStream&) = delete;

    int64_t Size() override { return size; }
    bool IsOpen() override { return file != nullptr; }
    int64_t Tell() override;
    bool Eof() override;
    int Seek(int32_t offset, int origin) override;
    char* Gets(char* buffer, int capacity) override;
    size_t Read(void* buffer, size_t itemSize, size_t count) override;
    size_t Write(const void* buffer, size_t itemSize, size_t count) override;

private:
    StdioFileStream(FILE* file, char* buffer, int64_t size);

    FILE* file = nullptr;
    char* buffer = nullptr;  // the stdio buffer, freed after the file is closed
    int64_t size = 0;
};

// A StdioStream over a ByteStream, optionally owning it.
class ByteStreamStdioAdapter : public StdioStream {
public:
    ByteStreamStdioAdapter(ByteStream* inner, bool ownsInner);
    ~ByteStreamStdioAdapter() override;
    ByteStreamStdioAdapter(const ByteStreamStdioAdapter&) = delete;
    ByteStreamStdioAdapter& operator=(const ByteStreamStdioAdapter&) = delete;

    int64_t Size() override;
    bool IsOpen() override { return inner != nullptr; }
    int64_t Tell() override;
    bool Eof() override;
    // 1 for an unknown origin, a negative target or a refused seek.
    int Seek(int32_t offset, int origin) override;
    // Reads byte by byte up to "\n" or a zero byte (neither stored), skipping "\r"; stores at most
    // capacity - 1 characters; always terminates and answers the buffer (also at the end).
    char* Gets(char* buffer, int capacity) override;
    // 0 when itemSize * count is 0 or does not fit 64 bits.
    size_t Read(void* buffer, size_t itemSize, size_t count) override;
    // Items written (whole items only).
    size_t Write(const void* buffer, size_t itemSize, size_t count) override;

private:
    ByteStream* inner;
    bool ownsInner;
};

// Bytes with a zero byte after them, filled by ReadStreamIntoBuffer. Owned data (malloc) is freed
// on destruction.
struct ZeroTerminatedBuffer {
    ZeroTerminatedBuffer() = default;
    ~ZeroTerminatedBuffer();
    ZeroTerminatedBuffer(const ZeroTerminatedBuffer&) = delete;
    ZeroTerminatedBuffer& operator=(const ZeroTerminatedBuffer&) = delete;

    bool ownsData = false;
    char* data = nullptr;
    uint64_t count = 0;
    uint64_t cursor = 0;
};

// Reads what remains of the stream (Size - Tell; nothing when Tell is past Size) into the buffer;
// true when all of it was read. False, with the buffer empty, when the memory cannot be had.
bool ReadStreamIntoBuffer(ZeroTerminatedBuffer& buffer, ByteStream& stream);
// Reads the whole stream (from offset 0) into the vector, sized to the stream; nothing for null.
void ReadWholeStdioStream(StdioStream* stream, std::vector<uint8_t>& out);

// ---- C-style file functions --------------------------------------------------------------------
// Paths are UTF-8 (the system code page is UTF-8, so the "A" forms behave the same); "\" is
// accepted as a separator. Null paths answer as a missing file.

// An existing path that is not a directory.
bool FileExists(const char* path);
bool FileExistsA(const char* path);
bool DirectoryExists(const char* path);
bool PathExists(const char* path);
bool PathExistsA(const char* path);
// The size of a regular file; 4,294,967,295 when the path is missing or not a regular file.
int64_t GetFileSizeA(const char* path);

// C files (opened close-on-exec); null on failure. The share flag has no meaning here.
FILE* OpenFileUtf8(const char* path, const char* mode);
FILE* OpenFileA(const char* path, const char* mode);
FILE* OpenFileShared(const char* path, const char* mode, int shareFlag);
int CloseFileC(FILE* file);
size_t WriteFileC(const void* data, size_t itemSize, size_t count, FILE* file);

// Copies a file's bytes and permission bits. Refuses to copy a file onto itself.
bool CopyFileByName(const char* source, const char* destination, bool failIfExists);

// MoveFileUtf8 flags.
enum : uint32_t {
    kMoveFileReplaceExisting = 0x1,
    kMoveFileCopyAllowed = 0x2,     // copy and delete when the target is on another file system
    kMoveFileWriteThrough = 0x8,    // sync before answering
};
bool MoveFileUtf8(const char* source, const char* destination, uint32_t flags);

// True when the file did not exist or was deleted (directories are not deleted).
bool DeleteFileIfExists(const char* path);
bool DeleteFileIfExistsUtf8(const char* path);
// Read-only means the owner cannot write. False for a null or missing path; otherwise true when
// the file was not read-only or the owner's write permission was given back.
bool ClearReadOnlyA(const char* path);
// 0 when the source was renamed; non-zero, without renaming, when both names are the same text,
// the destination exists (and is not a directory), the source is missing or is a directory, or
// the rename fails. An existing destination is never replaced.
int RenameFileIfTargetFreeA(const char* source, const char* destination);

}  // namespace Vesk
