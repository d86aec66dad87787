#include "foundation/files/file_system.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "foundation/clocks.h"
#include "foundation/files/locked_files.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

const FailureDetail* FindFileDetail(const Failure& failure, const std::string& name)
{
    const auto& details = failure.GetDetails();
    const auto found = details.find(name);
    return found == details.end() ? nullptr : &found->second;
}

std::string ErrorText(int error)
{
    return "Error code " + std::to_string(error) + ": " + strerror(error);
}

class FileSystemTest : public ::testing::Test {
protected:
    std::vector<std::string> Sorted(std::vector<std::string> paths)
    {
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    Testing::TempDir temp;
    LocalFileSystem fileSystem;
};

TEST_F(FileSystemTest, EveryPathOperationRefusesAnEmptyPath)
{
    const auto check = [](const Failure& failure) {
        EXPECT_EQ(failure.GetCode(), kFileErrorInvalidArgument);
        EXPECT_STREQ(failure.GetMessage(), "Empty path");
    };
    check(fileSystem.Delete("").GetFailure());
    check(fileSystem.GetInfo("").GetFailure());
    check(fileSystem.Enumerate("", [](IFileSystem::FileEntry) -> MaybeType<Failure, void> { return {}; },
                               true)
              .GetFailure());
    check(fileSystem.CreateDirectories("").GetFailure());
    check(fileSystem.Move("", temp / "x").GetFailure());
    check(fileSystem.Move(temp / "x", "").GetFailure());
    check(fileSystem.OpenForRead("").GetFailure());
    check(fileSystem.OpenForWrite("").GetFailure());
    check(FileSystemPathExists(fileSystem, "").GetFailure());

    auto link = fileSystem.CreateSymlink("", "target");
    EXPECT_EQ(link.GetFailure().GetCode(), kFileErrorInvalidArgument);
    EXPECT_STREQ(link.GetFailure().GetMessage(), "Empty link path");
    auto target = fileSystem.CreateSymlink(temp / "link", "");
    EXPECT_EQ(target.GetFailure().GetCode(), kFileErrorInvalidArgument);
    EXPECT_STREQ(target.GetFailure().GetMessage(), "Empty link target");
}

TEST_F(FileSystemTest, DeleteRemovesFilesLinksAndEmptyDirectoriesOnly)
{
    EXPECT_TRUE(fileSystem.Delete(temp / "missing").HasValue());
    EXPECT_TRUE(fileSystem.Delete(temp / "missing/below").HasValue());

    const std::string readOnly = temp.WriteFile("read-only.txt", "x");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_TRUE(fileSystem.Delete(readOnly).HasValue());
    EXPECT_NE(access(readOnly.c_str(), F_OK), 0);

    temp.WriteFile("full/file.txt", "x");
    auto notEmpty = fileSystem.Delete(temp / "full");
    ASSERT_TRUE(notEmpty.IsFailed());
    EXPECT_EQ(notEmpty.GetFailure().GetCode(), kFileErrorOther);
    EXPECT_STREQ(notEmpty.GetFailure().GetMessage(), ErrorText(ENOTEMPTY).c_str());

    // A link to a directory goes, the directory and its content stay.
    ASSERT_EQ(symlink((temp / "full").c_str(), (temp / "link").c_str()), 0);
    EXPECT_TRUE(fileSystem.Delete(temp / "link").HasValue());
    EXPECT_NE(access((temp / "link").c_str(), F_OK), 0);
    EXPECT_EQ(access((temp / "full/file.txt").c_str(), F_OK), 0);

    ASSERT_TRUE(fileSystem.Delete(temp / "full/file.txt").HasValue());
    EXPECT_TRUE(fileSystem.Delete(temp / "full/").HasValue());
    EXPECT_NE(access((temp / "full").c_str(), F_OK), 0);
}

TEST_F(FileSystemTest, GetInfoDescribesFilesDirectoriesAndLinks)
{
    const std::string file = temp.WriteFile("data.bin", "12345");
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    auto info = fileSystem.GetInfo(file);
    ASSERT_TRUE(info.HasValue());
    EXPECT_EQ(info->size, 5);
    EXPECT_FALSE(info->isDirectory);
    EXPECT_TRUE(info->linkTarget.empty());
    EXPECT_EQ(info->reserved, 0u);
    EXPECT_EQ(info->lastWriteTime, kUnixEpochFileTime +
                                       static_cast<uint64_t>(status.st_mtim.tv_sec) * 10000000u +
                                       static_cast<uint64_t>(status.st_mtim.tv_nsec) / 100u);

    ASSERT_EQ(mkdir((temp / "folder").c_str(), 0755), 0);
    auto folder = fileSystem.GetInfo(temp / "folder/");
    ASSERT_TRUE(folder.HasValue());
    EXPECT_TRUE(folder->isDirectory);

    // A link to a directory is not a directory; its target text is kept as stored.
    ASSERT_EQ(symlink("folder", (temp / "link").c_str()), 0);
    auto link = fileSystem.GetInfo(temp / "link");
    ASSERT_TRUE(link.HasValue());
    EXPECT_EQ(link->linkTarget, "folder");
    EXPECT_FALSE(link->isDirectory);
    EXPECT_EQ(link->size, 0);
    EXPECT_EQ(link->lastWriteTime, 0u);

    auto missing = fileSystem.GetInfo(temp / "missing");
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.GetFailure().GetCode(), kFileErrorNotFound);
    EXPECT_STREQ(missing.GetFailure().GetMessage(), ErrorText(ENOENT).c_str());
}

TEST_F(FileSystemTest, EnumerateListsRelativePathsIteratively)
{
    temp.WriteFile("list/a.txt", "a");
    temp.WriteFile("list/sub/b.txt", "bb");
    temp.WriteFile("list/sub/deeper/c.txt", "ccc");
    ASSERT_EQ(mkdir((temp / "list/empty").c_str(), 0755), 0);

    auto all = fileSystem.FindFiles(temp / "list", true, true, nullptr);
    ASSERT_TRUE(all.HasValue());
    EXPECT_EQ(Sorted(*all), (std::vector<std::string> {"a.txt", "empty", "sub", "sub/b.txt",
                                                       "sub/deeper", "sub/deeper/c.txt"}));

    // Trailing separators and back-slashes name the same directory.
    auto files = fileSystem.FindFiles(temp.Path() + "\\list\\", false, true, nullptr);
    ASSERT_TRUE(files.HasValue());
    EXPECT_EQ(Sorted(*files),
              (std::vector<std::string> {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}));

    auto flat = fileSystem.FindFileEntries(temp / "list", true, false, nullptr);
    ASSERT_TRUE(flat.HasValue());
    ASSERT_EQ(flat->size(), 3u);
    for (const auto& entry : *flat) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(entry.isDirectory, entry.path != "a.txt");
        EXPECT_EQ(entry.size, entry.isDirectory ? 0 : 1);
        EXPECT_NE(entry.lastWriteTime, 0u);
    }

    auto empty = fileSystem.FindFiles(temp / "list/empty", true, true, nullptr);
    ASSERT_TRUE(empty.HasValue());
    EXPECT_TRUE(empty->empty());
}

TEST_F(FileSystemTest, EnumerateOfTheRootGivesNamesWithoutLeadingSeparator)
{
    auto names = fileSystem.FindFiles("/", true, false, nullptr);
    ASSERT_TRUE(names.HasValue());
    EXPECT_NE(std::find(names->begin(), names->end(), "proc"), names->end());
}

TEST_F(FileSystemTest, EnumerateNeverEntersSymbolicLinks)
{
    temp.WriteFile("tree/file.txt", "x");
    temp.WriteFile("elsewhere/hidden.txt", "x");
    // A link back to its own parent would loop forever if it were followed.
    ASSERT_EQ(symlink("..", (temp / "tree/loop").c_str()), 0);
    ASSERT_EQ(symlink((temp / "elsewhere").c_str(), (temp / "tree/away").c_str()), 0);

    auto entries = fileSystem.FindFileEntries(temp / "tree", false, true, nullptr);
    ASSERT_TRUE(entries.HasValue());
    std::vector<std::string> paths;
    for (const auto& entry : *entries) {
        paths.push_back(entry.path);
        if (entry.path == "loop") {
            EXPECT_EQ(entry.linkTarget, "..");
        }
        if (entry.path == "away") {
            EXPECT_EQ(entry.linkTarget, temp / "elsewhere");
        }
    }
    EXPECT_EQ(Sorted(paths), (std::vector<std::string> {"away", "file.txt", "loop"}));
}

TEST_F(FileSystemTest, EnumerateOfMissingDirectoryNamesIt)
{
    const std::string missing = temp / "missing";
    auto result = fileSystem.Enumerate(
        missing, [](IFileSystem::FileEntry) -> MaybeType<Failure, void> { return {}; }, true);
    ASSERT_TRUE(result.IsFailed());
    const Failure& failure = result.GetFailure();
    EXPECT_EQ(failure.GetCode(), kFileErrorNotFound);
    EXPECT_EQ(std::string(failure.GetMessage()),
              "Error listing files in directory " + missing + ": " + ErrorText(ENOENT));
    ASSERT_NE(FindFileDetail(failure, "directory"), nullptr);
    EXPECT_EQ(FindFileDetail(failure, "directory")->text, missing);
}

TEST_F(FileSystemTest, CallbackFailureStopsTheListing)
{
    for (int index = 0; index < 6; ++index)
        temp.WriteFile("many/" + std::to_string(index) + ".txt", "x");
    int calls = 0;
    auto result = fileSystem.Enumerate(
        temp / "many",
        [&](IFileSystem::FileEntry) -> MaybeType<Failure, void> {
            if (++calls == 3)
                return Failure(42, "third entry");
            return {};
        },
        true);
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().GetCode(), 42);
    EXPECT_EQ(calls, 3);
}

TEST_F(FileSystemTest, CancelledTokenStopsListingsWithEntries)
{
    temp.WriteFile("cancel/a.txt", "x");
    ASSERT_EQ(mkdir((temp / "cancel-empty").c_str(), 0755), 0);

    CancellationToken expired;
    // 0 means no deadline, so the deadline is set just ahead and waited for.
    expired.deadline = static_cast<int64_t>(GetMonotonicTimeMs()) + 1;
    ASSERT_TRUE(Testing::WaitFor([&] { return expired.IsCancelled(); }));
    auto files = fileSystem.FindFiles(temp / "cancel", true, true, &expired);
    ASSERT_TRUE(files.IsFailed());
    EXPECT_EQ(files.GetFailure().GetCode(), kFileErrorCancelled);
    EXPECT_STREQ(files.GetFailure().GetMessage(), "Cancelled");
    EXPECT_TRUE(fileSystem.FindFiles(temp / "cancel-empty", true, true, &expired).HasValue());

    CancellationToken token;
    token.deadline = static_cast<int64_t>(GetMonotonicTimeMs()) + 3600 * 1000;
    EXPECT_FALSE(token.IsCancelled());
    EXPECT_TRUE(fileSystem.FindFileEntries(temp / "cancel", true, true, &token).HasValue());
    std::thread canceller([&] { EXPECT_FALSE(token.Cancel()); });
    canceller.join();
    EXPECT_TRUE(token.Cancel());
    auto entries = fileSystem.FindFileEntries(temp / "cancel", true, true, &token);
    ASSERT_TRUE(entries.IsFailed());
    EXPECT_EQ(entries.GetFailure().GetCode(), kFileErrorCancelled);
}

TEST_F(FileSystemTest, CreateDirectoriesMakesTheChain)
{
    const std::string deep = temp / "a/b/c";
    ASSERT_TRUE(fileSystem.CreateDirectories(deep + "/").HasValue());
    struct stat status;
    ASSERT_EQ(stat(deep.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_TRUE(fileSystem.CreateDirectories(deep).HasValue());

    // The whole path is a file.
    const std::string file = temp.WriteFile("a/file", "x");
    auto isFile = fileSystem.CreateDirectories(file);
    ASSERT_TRUE(isFile.IsFailed());
    EXPECT_EQ(isFile.GetFailure().GetCode(), kFileErrorOther);
    EXPECT_EQ(std::string(isFile.GetFailure().GetMessage()), "Path " + file + " is a file");
    ASSERT_NE(FindFileDetail(isFile.GetFailure(), "path"), nullptr);
    EXPECT_EQ(FindFileDetail(isFile.GetFailure(), "path")->text, file);

    // A parent is a file: the creation below it fails as not found, naming the full path.
    auto below = fileSystem.CreateDirectories(file + "/sub");
    ASSERT_TRUE(below.IsFailed());
    EXPECT_EQ(below.GetFailure().GetCode(), kFileErrorNotFound);
    EXPECT_STREQ(below.GetFailure().GetMessage(), ErrorText(ENOTDIR).c_str());
}

TEST_F(FileSystemTest, CreateSymlinkKeepsTheTargetText)
{
    temp.WriteFile("target.txt", "linked");
    ASSERT_TRUE(fileSystem.CreateSymlink(temp.Path() + "\\link", "target.txt").HasValue());
    auto info = fileSystem.GetInfo(temp / "link");
    ASSERT_TRUE(info.HasValue());
    EXPECT_EQ(info->linkTarget, "target.txt");
    EXPECT_EQ(Testing::TempDir::ReadFile(temp / "link"), "linked");

    auto again = fileSystem.CreateSymlink(temp / "link", "other");
    ASSERT_TRUE(again.IsFailed());
    EXPECT_EQ(again.GetFailure().GetCode(), kFileErrorOther);
    EXPECT_STREQ(again.GetFailure().GetMessage(), ErrorText(EEXIST).c_str());
}

TEST_F(FileSystemTest, MoveReplacesTheDestination)
{
    const std::string from = temp.WriteFile("from.txt", "new");
    const std::string to = temp.WriteFile("to.txt", "old");
    ASSERT_TRUE(fileSystem.Move(from, to).HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(to), "new");
    EXPECT_NE(access(from.c_str(), F_OK), 0);

    auto missing = fileSystem.Move(temp / "missing", to);
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.GetFailure().GetCode(), kFileErrorNotFound);
}

TEST_F(FileSystemTest, MoveDoesNotCopyAcrossFileSystems)
{
    struct stat here;
    struct stat shm;
    if (stat(temp.Path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system (/dev/shm) to move to";
    const std::string from = temp.WriteFile("stay.txt", "x");
    const std::string to = "/dev/shm/vesk-move-" + std::to_string(getpid());
    auto moved = fileSystem.Move(from, to);
    unlink(to.c_str());
    ASSERT_TRUE(moved.IsFailed());
    EXPECT_EQ(moved.GetFailure().GetCode(), kFileErrorOther);
    EXPECT_STREQ(moved.GetFailure().GetMessage(), ErrorText(EXDEV).c_str());
    EXPECT_EQ(access(from.c_str(), F_OK), 0);
}

TEST_F(FileSystemTest, PathExistsAnswersFalseOnlyForNotFound)
{
    const std::string file = temp.WriteFile("here.txt", "x");
    EXPECT_TRUE(*FileSystemPathExists(fileSystem, file));
    EXPECT_FALSE(*FileSystemPathExists(fileSystem, temp / "missing"));
    EXPECT_FALSE(*FileSystemPathExists(fileSystem, file + "/below"));
    ASSERT_EQ(symlink("nowhere", (temp / "dangling").c_str()), 0);
    EXPECT_TRUE(*FileSystemPathExists(fileSystem, temp / "dangling"));
}

}  // namespace
}  // namespace Vesk
