#include "foundation/files/streams.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/paths.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Testing::TempDir;

// A memory stream over a copy of the text, owning it.
std::unique_ptr<MemoryStream> OwnedMemory(const std::string& text)
{
    void* data = std::malloc(text.size() + 1);
    std::memcpy(data, text.data(), text.size());
    return std::make_unique<MemoryStream>(data, text.size(), true);
}

TEST(MemoryStreamTest, ReadSeekAndBounds)
{
    auto stream = OwnedMemory("abcdef");
    char out[8] = {};
    EXPECT_EQ(stream->Read(out, 4), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(stream->Tell(), 4u);
    EXPECT_EQ(stream->Read(out, 8), 2u);
    EXPECT_EQ(stream->Size(), 6u);

    EXPECT_TRUE(stream->Seek(6));
    EXPECT_EQ(stream->Read(out, 1), 0u);
    EXPECT_TRUE(stream->Seek(2));
    EXPECT_FALSE(stream->Seek(7));
    EXPECT_EQ(stream->Tell(), 2u);
    EXPECT_EQ(stream->Write("zz", 2), 0u);

    MemoryStream empty;
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.Read(out, 1), 0u);
    EXPECT_TRUE(empty.Seek(0));
}

TEST(HandleFileStreamTest, OpenModes)
{
    TempDir temp;
    const std::string existing = temp.WriteFile("existing.bin", "old contents");
    const std::string missing = temp / "missing.bin";

    const struct {
        uint32_t flags;
        bool onExisting;  // opens an existing file
        bool onMissing;   // opens (creates) a missing file
        const char* contentAfterOpen;
    } rows[] = {
        {kFileOpenRead, true, false, "old contents"},
        {kFileOpenWrite, true, true, ""},
        {kFileOpenAppend, true, false, "old contents"},
        {kFileOpenReadWrite, true, false, "old contents"},
        {kFileOpenReadWriteNew, true, true, ""},
        {kFileOpenReadWriteAlways, true, true, "old contents"},
        {0, false, false, "old contents"},
        {kFileOpenShareWrite | kFileOpenNoSharingRetry, false, false, "old contents"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        temp.WriteFile("existing.bin", "old contents");
        unlink(missing.c_str());
        {
            HandleFileStream stream;
            EXPECT_EQ(stream.Open(existing.c_str(), row.flags), row.onExisting);
        }
        EXPECT_EQ(TempDir::ReadFile(existing), row.contentAfterOpen);
        HandleFileStream stream;
        EXPECT_EQ(stream.Open(missing.c_str(), row.flags), row.onMissing);
        EXPECT_EQ(access(missing.c_str(), F_OK) == 0, row.onMissing);
    }
}

TEST(HandleFileStreamTest, ReadWriteSeek)
{
    TempDir temp;
    const std::string path = temp / "data.bin";
    {
        HandleFileStream stream;
        ASSERT_TRUE(stream.Open(path.c_str(), kFileOpenReadWriteNew));
        EXPECT_EQ(stream.Write("hello world", 11), 11u);
        EXPECT_EQ(stream.Tell(), 11u);
        EXPECT_EQ(stream.Size(), 11u);
        stream.Flush();
        ASSERT_TRUE(stream.Seek(6));
        char out[16] = {};
        EXPECT_EQ(stream.Read(out, sizeof(out)), 5u);
        EXPECT_STREQ(out, "world");
    }
    {
        HandleFileStream stream;
        ASSERT_TRUE(stream.Open(path.c_str(), kFileOpenAppend));
        EXPECT_EQ(stream.Write("!", 1), 1u);
    }
    EXPECT_EQ(TempDir::ReadFile(path), "hello world!");

    HandleFileStream closed;
    char byte;
    EXPECT_EQ(closed.Read(&byte, 1), 0u);
    EXPECT_EQ(closed.Size(), 0u);
    EXPECT_FALSE(closed.Seek(0));
}

// Answers "busy" for every open and counts the attempts.
class BusyHandleFileStream : public HandleFileStream {
public:
    explicit BusyHandleFileStream(int error_) : error(error_) {}
    int attempts = 0;

protected:
    int OpenDescriptor(const std::string&, int, int& errorOut) override
    {
        ++attempts;
        errorOut = error;
        return -1;
    }

private:
    int error;
};

TEST(HandleFileStreamTest, BusyFileIsRetriedFiveTimes)
{
    BusyHandleFileStream busy(ETXTBSY);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(busy.Open("/any/path", kFileOpenRead));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(busy.attempts, 5);
    EXPECT_GE(elapsed, std::chrono::milliseconds(390));
    EXPECT_FALSE(busy.IsOpen());

    BusyHandleFileStream noRetry(ETXTBSY);
    EXPECT_FALSE(noRetry.Open("/any/path", kFileOpenRead | kFileOpenNoSharingRetry));
    EXPECT_EQ(noRetry.attempts, 1);

    BusyHandleFileStream otherError(ENOENT);
    EXPECT_FALSE(otherError.Open("/any/path", kFileOpenRead));
    EXPECT_EQ(otherError.attempts, 1);
}

TEST(HandleFileStreamTest, RunningExecutableIsBusyForWriting)
{
    char self[4096];
    ASSERT_TRUE(GetExecutablePath(sizeof(self), self));
    HandleFileStream stream;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stream.Open(self, kFileOpenReadWrite | kFileOpenNoSharingRetry));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST(StdioFileStreamTest, ReadsLinesItemsAndSeeks)
{
    TempDir temp;
    const std::string path = temp.WriteFile("lines.txt", "first\nsecond\nthird");
    EXPECT_EQ(StdioFileStream::Open((temp / "missing.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(StdioFileStream::Open(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(StdioFileStream::Open(temp.Path().c_str(), "rb"), nullptr);

    auto stream = StdioFileStream::Open(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->IsOpen());
    EXPECT_EQ(stream->Size(), 18);
    char line[32];
    ASSERT_NE(stream->Gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(stream->Tell(), 6);
    EXPECT_EQ(stream->Seek(-5, 2), 0);
    char item[6] = {};
    EXPECT_EQ(stream->Read(item, 5, 1), 1u);
    EXPECT_STREQ(item, "third");
    EXPECT_EQ(stream->Read(item, 1, 1), 0u);
    EXPECT_TRUE(stream->Eof());
    EXPECT_EQ(stream->Seek(0, 0), 0);
    EXPECT_FALSE(stream->Eof());
    EXPECT_NE(stream->Seek(0, 7), 0);

    // Back-slashed paths reach the same file.
    const std::string backslashed = temp.Path() + "\\lines.txt";
    EXPECT_NE(StdioFileStream::Open(backslashed.c_str(), "r"), nullptr);

    auto writer = StdioFileStream::Open((temp / "out.bin").c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write("abcd", 2, 2), 2u);
    writer.reset();
    EXPECT_EQ(TempDir::ReadFile(temp / "out.bin"), "abcd");
}

TEST(ByteStreamStdioAdapterTest, GetsSkipsCarriageReturns)
{
    ByteStreamStdioAdapter adapter(OwnedMemory("a\r\nb").release(), true);
    char line[16];
    EXPECT_STREQ(adapter.Gets(line, sizeof(line)), "a");
    EXPECT_STREQ(adapter.Gets(line, sizeof(line)), "b");
    EXPECT_TRUE(adapter.Eof());
    EXPECT_EQ(adapter.Gets(line, sizeof(line)), line);
    EXPECT_STREQ(line, "");

    ByteStreamStdioAdapter empty(new MemoryStream(), true);
    std::strcpy(line, "stale");
    EXPECT_EQ(empty.Gets(line, sizeof(line)), line);
    EXPECT_STREQ(line, "");

    // A zero byte ends a line; the capacity bounds it.
    ByteStreamStdioAdapter bounded(OwnedMemory(std::string("abcdef\0gh", 9)).release(), true);
    char small[4];
    EXPECT_STREQ(bounded.Gets(small, sizeof(small)), "abc");
    EXPECT_STREQ(bounded.Gets(line, sizeof(line)), "def");
    EXPECT_STREQ(bounded.Gets(line, sizeof(line)), "gh");
}

TEST(ByteStreamStdioAdapterTest, SeekReadAndWrite)
{
    MemoryStream memory("0123456789", 10, false);
    ByteStreamStdioAdapter adapter(&memory, false);
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.Size(), 10);
    EXPECT_EQ(adapter.Seek(4, 0), 0);
    EXPECT_EQ(adapter.Seek(2, 1), 0);
    EXPECT_EQ(adapter.Tell(), 6);
    EXPECT_EQ(adapter.Seek(-3, 2), 0);
    EXPECT_EQ(adapter.Tell(), 7);
    EXPECT_EQ(adapter.Seek(1, 2), 1);   // beyond the end
    EXPECT_EQ(adapter.Seek(-8, 1), 1);  // before the start
    EXPECT_EQ(adapter.Seek(0, 3), 1);   // unknown origin
    EXPECT_EQ(adapter.Tell(), 7);

    char out[8] = {};
    EXPECT_EQ(adapter.Seek(0, 0), 0);
    EXPECT_EQ(adapter.Read(out, 3, 2), 2u);
    EXPECT_STREQ(out, "012345");
    EXPECT_EQ(adapter.Read(out, 3, 2), 1u);  // 4 bytes left: one whole item
    EXPECT_EQ(adapter.Read(out, 0, 5), 0u);
    EXPECT_EQ(adapter.Read(out, SIZE_MAX / 2, 3), 0u);  // the byte count would overflow
    EXPECT_EQ(adapter.Write("ab", 1, 2), 0u);           // memory streams write nothing
}

// A stream whose position lies past its size.
class PastTheEndStream : public ByteStream {
public:
    uint64_t Read(void*, uint64_t) override { return 0; }
    uint64_t Write(const void*, uint64_t) override { return 0; }
    void Flush() override {}
    uint64_t Tell() override { return 100; }
    bool Seek(uint64_t) override { return false; }
    uint64_t Size() override { return 10; }
};

TEST(WholeStreamTest, ReadStreamIntoBuffer)
{
    auto memory = OwnedMemory("header:payload");
    ASSERT_TRUE(memory->Seek(7));
    ZeroTerminatedBuffer buffer;
    EXPECT_TRUE(ReadStreamIntoBuffer(buffer, *memory));
    EXPECT_EQ(buffer.count, 7u);
    EXPECT_STREQ(buffer.data, "payload");
    EXPECT_TRUE(buffer.ownsData);
    EXPECT_EQ(buffer.cursor, 0u);

    // Refilling frees the earlier data; a position past the end reads nothing.
    PastTheEndStream pastEnd;
    EXPECT_TRUE(ReadStreamIntoBuffer(buffer, pastEnd));
    EXPECT_EQ(buffer.count, 0u);
    EXPECT_STREQ(buffer.data, "");
}

TEST(WholeStreamTest, ReadWholeStdioStream)
{
    std::vector<uint8_t> bytes = {9, 9};
    ReadWholeStdioStream(nullptr, bytes);
    EXPECT_EQ(bytes.size(), 2u);

    ByteStreamStdioAdapter adapter(OwnedMemory("whole").release(), true);
    char skip[2];
    adapter.Read(skip, 1, 2);
    ReadWholeStdioStream(&adapter, bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "whole");
}

TEST(CStyleFilesTest, ExistenceAndSize)
{
    TempDir temp;
    const std::string file = temp.WriteFile("f.txt", "12345");
    const std::string dir = temp / "sub";
    ASSERT_TRUE(CreateDirectoryPath(dir));
    const std::string missing = temp / "none";

    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_TRUE(FileExistsA(file.c_str()));
    EXPECT_FALSE(FileExists(dir.c_str()));
    EXPECT_FALSE(FileExists(missing.c_str()));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(DirectoryExists(dir.c_str()));
    EXPECT_FALSE(DirectoryExists(file.c_str()));
    EXPECT_TRUE(PathExists(file.c_str()));
    EXPECT_TRUE(PathExistsA(dir.c_str()));
    EXPECT_FALSE(PathExists(missing.c_str()));

    EXPECT_EQ(GetFileSizeA(file.c_str()), 5);
    EXPECT_EQ(GetFileSizeA(dir.c_str()), 4294967295LL);
    EXPECT_EQ(GetFileSizeA(missing.c_str()), 4294967295LL);
}

TEST(CStyleFilesTest, OpenWriteClose)
{
    TempDir temp;
    const std::string path = temp / "c.txt";
    FILE* file = OpenFileUtf8(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteFileC("xyz", 1, 3, file), 3u);
    EXPECT_EQ(CloseFileC(file), 0);
    EXPECT_EQ(TempDir::ReadFile(path), "xyz");

    FILE* shared = OpenFileShared(path.c_str(), "rb", 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_GE(fcntl(fileno(shared), F_GETFD) & FD_CLOEXEC, 1);
    CloseFileC(shared);
    EXPECT_EQ(OpenFileA((temp / "missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(OpenFileUtf8(path.c_str(), ""), nullptr);
}

TEST(CStyleFilesTest, CopyMoveDelete)
{
    TempDir temp;
    const std::string source = temp.WriteFile("src.txt", "source");
    const std::string target = temp.WriteFile("dst.txt", "target");

    EXPECT_FALSE(CopyFileByName(source.c_str(), target.c_str(), true));
    EXPECT_EQ(TempDir::ReadFile(target), "target");
    EXPECT_TRUE(CopyFileByName(source.c_str(), target.c_str(), false));
    EXPECT_EQ(TempDir::ReadFile(target), "source");
    // Copying a file onto itself must not truncate it.
    EXPECT_FALSE(CopyFileByName(source.c_str(), source.c_str(), false));
    EXPECT_EQ(TempDir::ReadFile(source), "source");

    const std::string other = temp.WriteFile("other.txt", "other");
    EXPECT_FALSE(MoveFileUtf8(other.c_str(), target.c_str(), 0));
    EXPECT_EQ(TempDir::ReadFile(target), "source");
    EXPECT_TRUE(MoveFileUtf8(other.c_str(), target.c_str(), kMoveFileReplaceExisting));
    EXPECT_EQ(TempDir::ReadFile(target), "other");
    EXPECT_FALSE(FileExists(other.c_str()));
    EXPECT_TRUE(MoveFileUtf8(target.c_str(), (temp / "moved.txt").c_str(), kMoveFileWriteThrough));
    EXPECT_TRUE(FileExists((temp / "moved.txt").c_str()));

    EXPECT_TRUE(DeleteFileIfExists((temp / "never").c_str()));
    EXPECT_TRUE(DeleteFileIfExistsUtf8((temp / "moved.txt").c_str()));
    EXPECT_FALSE(FileExists((temp / "moved.txt").c_str()));
    ASSERT_TRUE(CreateDirectoryPath(temp / "dir"));
    EXPECT_FALSE(DeleteFileIfExists((temp / "dir").c_str()));
    EXPECT_TRUE(DirectoryExists((temp / "dir").c_str()));
}

TEST(CStyleFilesTest, ClearReadOnly)
{
    TempDir temp;
    const std::string path = temp.WriteFile("ro.txt", "x");
    EXPECT_FALSE(ClearReadOnlyA(nullptr));
    EXPECT_FALSE(ClearReadOnlyA((temp / "missing").c_str()));
    EXPECT_TRUE(ClearReadOnlyA(path.c_str()));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(ClearReadOnlyA(path.c_str()));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
}

TEST(CStyleFilesTest, RenameFileIfTargetFree)
{
    TempDir temp;
    const std::string source = temp.WriteFile("a.txt", "a");
    const std::string taken = temp.WriteFile("b.txt", "b");
    ASSERT_TRUE(CreateDirectoryPath(temp / "dir"));

    EXPECT_NE(RenameFileIfTargetFreeA(source.c_str(), taken.c_str()), 0);
    EXPECT_EQ(TempDir::ReadFile(source), "a");
    EXPECT_EQ(TempDir::ReadFile(taken), "b");
    EXPECT_NE(RenameFileIfTargetFreeA(source.c_str(), source.c_str()), 0);
    EXPECT_NE(RenameFileIfTargetFreeA((temp / "missing").c_str(), (temp / "c.txt").c_str()), 0);
    EXPECT_NE(RenameFileIfTargetFreeA((temp / "dir").c_str(), (temp / "c.txt").c_str()), 0);
    EXPECT_NE(RenameFileIfTargetFreeA(source.c_str(), (temp / "dir").c_str()), 0);
    EXPECT_TRUE(DirectoryExists((temp / "dir").c_str()));

    EXPECT_EQ(RenameFileIfTargetFreeA(source.c_str(), (temp / "c.txt").c_str()), 0);
    EXPECT_FALSE(FileExists(source.c_str()));
    EXPECT_EQ(TempDir::ReadFile(temp / "c.txt"), "a");
}

}  // namespace
}  // namespace Vesk
