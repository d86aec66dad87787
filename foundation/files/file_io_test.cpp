#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/file_system.h"
#include "foundation/files/locked_files.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

const FailureDetail* FindDetail(const Failure& failure, const std::string& name)
{
    const auto& details = failure.GetDetails();
    const auto found = details.find(name);
    return found == details.end() ? nullptr : &found->second;
}

std::vector<std::string> DirectoryNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* directory = opendir(path.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

size_t OpenDescriptorCount()
{
    return DirectoryNames("/proc/self/fd").size();
}

class FileIoTest : public ::testing::Test {
protected:
    FileHandle Open(const std::string& path)
    {
        auto handle = fileSystem.OpenForWrite(path);
        EXPECT_TRUE(handle.HasValue());
        return handle.HasValue() ? *handle : kInvalidFileHandle;
    }

    Testing::TempDir temp;
    LocalFileSystem fileSystem;
};

TEST_F(FileIoTest, TransferArgumentsAreCheckedBeforeTheSystem)
{
    const FileHandle handle = Open(temp / "args.bin");
    char byte = 0;
    struct Row {
        const char* name;
        FileHandle handle;
        uint64_t offset;
        bool nullData;
        uint64_t size;
        const char* message;  // null: success
    };
    const Row rows[] = {
        {"invalid handle", kInvalidFileHandle, 0, false, 1, "Invalid file handle"},
        {"handle beyond descriptors", (int64_t {1} << 32) + handle, 0, false, 1,
         "Invalid file handle"},
        {"null data", handle, 0, true, 1, "Argument data can't be null"},
        {"offset overflow", handle, UINT64_MAX, false, 2, "Invalid size"},
        {"nothing to do", handle, 0, true, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* data = row.nullData ? nullptr : &byte;
        auto read = fileSystem.ReadAt(row.handle, row.offset, data, row.size);
        auto written = fileSystem.WriteAt(row.handle, row.offset, data, row.size);
        for (auto* result : {&read, &written}) {
            if (row.message == nullptr) {
                EXPECT_TRUE(result->HasValue());
                continue;
            }
            ASSERT_TRUE(result->IsFailed());
            EXPECT_EQ(result->GetFailure().GetCode(), kFileErrorInvalidArgument);
            EXPECT_STREQ(result->GetFailure().GetMessage(), row.message);
        }
    }
    fileSystem.Close(handle);
}

TEST_F(FileIoTest, WritesAndReadsAtOffsets)
{
    const std::string path = temp.WriteFile("data.bin", "0123456789");
    const FileHandle handle = Open(path);
    // The existing bytes stay; a shorter write leaves the old tail.
    ASSERT_TRUE(fileSystem.WriteAt(handle, 2, "ab", 2).HasValue());
    char buffer[10];
    ASSERT_TRUE(fileSystem.ReadAt(handle, 0, buffer, 10).HasValue());
    EXPECT_EQ(std::string(buffer, 10), "01ab456789");

    ASSERT_TRUE(fileSystem.SetFileSize(handle, 4).HasValue());
    ASSERT_TRUE(fileSystem.SetFileSize(handle, 6).HasValue());
    ASSERT_TRUE(fileSystem.Flush(handle).HasValue());
    fileSystem.Close(handle);
    EXPECT_EQ(Testing::TempDir::ReadFile(path), std::string("01ab\0\0", 6));
}

TEST_F(FileIoTest, ReadingPastTheEndIsAShortRead)
{
    const FileHandle handle = Open(temp.WriteFile("short.bin", "abc"));
    char buffer[10];
    auto read = fileSystem.ReadAt(handle, 0, buffer, 10);
    fileSystem.Close(handle);
    ASSERT_TRUE(read.IsFailed());
    const Failure& failure = read.GetFailure();
    EXPECT_EQ(failure.GetCode(), kFileErrorIo);
    EXPECT_STREQ(failure.GetMessage(), "Could only read 3 out of 10 bytes");
    ASSERT_NE(FindDetail(failure, "actual"), nullptr);
    EXPECT_EQ(FindDetail(failure, "actual")->unsignedValue, 3u);
    ASSERT_NE(FindDetail(failure, "expected"), nullptr);
    EXPECT_EQ(FindDetail(failure, "expected")->unsignedValue, 10u);
}

TEST_F(FileIoTest, SystemErrorsOnHandlesCarryTheChunkAndNoPath)
{
    ASSERT_EQ(mkdir((temp / "folder").c_str(), 0755), 0);
    auto opened = fileSystem.OpenForRead(temp / "folder");
    ASSERT_TRUE(opened.HasValue());
    char buffer[8];
    auto read = fileSystem.ReadAt(*opened, 5, buffer, sizeof(buffer));
    fileSystem.Close(*opened);
    ASSERT_TRUE(read.IsFailed());
    EXPECT_EQ(std::string(read.GetFailure().GetMessage()),
              "Error reading 8 bytes at offset 5: Error code " + std::to_string(EISDIR) + ": " +
                  strerror(EISDIR));
    EXPECT_EQ(FindDetail(read.GetFailure(), "size")->unsignedValue, 8u);
    EXPECT_EQ(FindDetail(read.GetFailure(), "offset")->unsignedValue, 5u);
    EXPECT_EQ(FindDetail(read.GetFailure(), "path"), nullptr);

    const FileHandle readOnly = [&] {
        auto handle = fileSystem.OpenForRead(temp.WriteFile("ro.bin", "x"));
        return handle.HasValue() ? *handle : kInvalidFileHandle;
    }();
    auto written = fileSystem.WriteAt(readOnly, 0, "y", 1);
    fileSystem.Close(readOnly);
    ASSERT_TRUE(written.IsFailed());
    EXPECT_EQ(std::string(written.GetFailure().GetMessage()),
              "Error writing 1 bytes at offset 0: Error code " + std::to_string(EBADF) + ": " +
                  strerror(EBADF));
}

TEST_F(FileIoTest, HandlesAreClosedOnExec)
{
    const std::string path = temp.WriteFile("exec.bin", "x");
    auto read = fileSystem.OpenForRead(path);
    auto write = fileSystem.OpenForWrite(path);
    ASSERT_TRUE(read.HasValue());
    ASSERT_TRUE(write.HasValue());
    EXPECT_TRUE(fcntl(static_cast<int>(*read), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(static_cast<int>(*write), F_GETFD) & FD_CLOEXEC);
    fileSystem.Close(*read);
    fileSystem.Close(*write);
}

TEST_F(FileIoTest, OpenForWriteMakesAReadOnlyFileWritable)
{
    const std::string path = temp.WriteFile("locked-down.txt", "old");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const FileHandle handle = Open(path);
    ASSERT_TRUE(fileSystem.WriteAt(handle, 0, "new", 3).HasValue());
    fileSystem.Close(handle);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "new");
}

TEST_F(FileIoTest, FlushSyncsValidHandlesOnly)
{
    auto invalid = fileSystem.Flush(kInvalidFileHandle);
    ASSERT_TRUE(invalid.IsFailed());
    EXPECT_STREQ(invalid.GetFailure().GetMessage(), "Invalid file handle");
    EXPECT_EQ(invalid.GetFailure().GetCode(), kFileErrorInvalidArgument);
    EXPECT_FALSE(fileSystem.SetFileSize(kInvalidFileHandle, 0).HasValue());

    const FileHandle handle = Open(temp / "flushed.bin");
    EXPECT_TRUE(fileSystem.Flush(handle).HasValue());
    fileSystem.Close(handle);
    fileSystem.Close(kInvalidFileHandle);
}

TEST_F(FileIoTest, ReadWholeFileReadsAndCloses)
{
    const size_t descriptors = OpenDescriptorCount();
    auto empty = fileSystem.ReadWholeFile(temp.WriteFile("empty.txt", ""));
    ASSERT_TRUE(empty.HasValue());
    EXPECT_TRUE(empty->empty());

    const std::string content(100000, 'z');
    auto full = fileSystem.ReadWholeFile(temp.WriteFile("big.txt", content));
    ASSERT_TRUE(full.HasValue());
    EXPECT_EQ(*full, content);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);

    auto missing = fileSystem.ReadWholeFile(temp / "missing.txt");
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.GetFailure().GetCode(), kFileErrorNotFound);
    EXPECT_EQ(std::string(missing.GetFailure().GetMessage()),
              "Error opening file: Error code " + std::to_string(ENOENT) + ": " + strerror(ENOENT));
}

TEST_F(FileIoTest, ReadWholeFileFollowsSymbolicLinks)
{
    // The link's own size is 0; the read answers the bytes of its target.
    temp.WriteFile("dir/real.txt", "through the link");
    ASSERT_EQ(symlink("dir/real.txt", (temp / "first").c_str()), 0);
    ASSERT_EQ(symlink((temp / "first").c_str(), (temp / "second").c_str()), 0);
    auto read = fileSystem.ReadWholeFile(temp / "second");
    ASSERT_TRUE(read.HasValue());
    EXPECT_EQ(*read, "through the link");
    EXPECT_EQ(*fileSystem.GetFileSize(temp / "dir/real.txt"), 16);
    EXPECT_EQ(*fileSystem.GetFileSize(temp / "first"), 0);
    EXPECT_EQ(fileSystem.GetFileSize(temp / "missing").GetFailure().GetCode(), kFileErrorNotFound);
}

TEST_F(FileIoTest, WriteWholeFileCreatesFoldersAndReplacesFiles)
{
    const std::string path = temp / "new/folders/Settings.Json";
    ASSERT_TRUE(fileSystem.WriteWholeFile(path, "first").HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "first");
    // The name is used as given, case and all, and no temporary file stays behind.
    EXPECT_EQ(DirectoryNames(temp / "new/folders"), std::vector<std::string> {"Settings.Json"});

    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_TRUE(fileSystem.WriteWholeFile(path, "second, longer").HasValue());
    ASSERT_TRUE(fileSystem.WriteWholeFile(path, "third").HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "third");
    EXPECT_EQ(DirectoryNames(temp / "new/folders"), std::vector<std::string> {"Settings.Json"});

    // A name near the longest allowed still gets a temporary file beside it.
    const std::string longName = temp / std::string(250, 'n');
    ASSERT_TRUE(fileSystem.WriteWholeFile(longName, "long").HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(longName), "long");

    auto empty = fileSystem.WriteWholeFile("", "x");
    ASSERT_TRUE(empty.IsFailed());
    EXPECT_EQ(empty.GetFailure().GetCode(), kFileErrorInvalidArgument);
}

// A disk that fills up in the middle of a write.
class FullDiskFileSystem : public LocalFileSystem {
public:
    MaybeType<Failure, void> WriteAt(FileHandle handle, uint64_t offset, const void* source,
                                     uint64_t size) override
    {
        auto half = LocalFileSystem::WriteAt(handle, offset, source, size / 2);
        if (half.IsFailed())
            return half;
        return Failure(kFileErrorOutOfSpace, "Could only write {actual} out of {expected} bytes",
                       size / 2, size);
    }
};

TEST_F(FileIoTest, FailedWholeFileWriteKeepsTheOldFile)
{
    const std::string path = temp.WriteFile("keep/state.json", "{\"old\":true}");
    FullDiskFileSystem fullDisk;
    auto result = fullDisk.WriteWholeFile(path, "{\"new\":true, \"more\":1}");
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().GetCode(), kFileErrorOutOfSpace);
    EXPECT_STREQ(result.GetFailure().GetMessage(),
                 "Error writing file: Could only write 11 out of 22 bytes");
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "{\"old\":true}");
    EXPECT_EQ(DirectoryNames(temp / "keep"), std::vector<std::string> {"state.json"});
}

}  // namespace
}  // namespace Vesk
