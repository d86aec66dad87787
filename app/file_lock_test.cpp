// FileLock: creation, conflicts inside one process and across processes, bounded retries; the
// whole-file read.
#include "app/file_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;
using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

TEST(FileLockTest, CreatesTheFileAndExcludesASecondLockInTheSameProcess)
{
    TempDir dir;
    const std::string path = dir.Path() + "/lock";
    auto first = FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsExclusive());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_FALSE(FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode));
    EXPECT_FALSE(FileLock::Acquire(path.c_str(), false, 0));  // shared conflicts with exclusive

    first.reset();
    EXPECT_TRUE(Exists(path));  // lock files are never removed
    auto again = FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode);
    EXPECT_TRUE(again);
}

TEST(FileLockTest, SharedLocksCoexistAndExcludeWriters)
{
    TempDir dir;
    const std::string path = dir.Path() + "/shared";
    auto a = FileLock::Acquire(path.c_str(), false, 0);
    auto b = FileLock::Acquire(path.c_str(), false, 0);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(a->IsExclusive());
    EXPECT_FALSE(FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode));
}

TEST(FileLockTest, ContentStaysReadableAndWritableWhileLocked)
{
    TempDir dir;
    const std::string path = dir.Path() + "/content";
    auto lock = FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode);
    ASSERT_TRUE(lock);
    { std::ofstream(path, std::ios::binary) << "hello world"; }
    const auto bytes = ReadFileBytes(path.c_str());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello world");
    // Closing another descriptor of the file keeps the lock (an OFD lock, not a process lock).
    EXPECT_FALSE(FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode));
}

TEST(FileLockTest, FailuresGiveNull)
{
    TempDir dir;
    EXPECT_FALSE(FileLock::Acquire(nullptr, false, 1));
    EXPECT_FALSE(FileLock::Acquire("", false, 1));
    EXPECT_FALSE(FileLock::Acquire((dir.Path() + "/missing/dir/lock").c_str(), false, 1));
    EXPECT_FALSE(FileLock::Acquire(dir.Path().c_str(), false, 1));  // a directory
    // A symbolic link is not followed.
    const std::string target = dir.Path() + "/target";
    const std::string link = dir.Path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FileLock::Acquire(link.c_str(), false, 1));
    EXPECT_FALSE(Exists(target));
}

TEST(FileLockTest, AcquireWithRetryIsBounded)
{
    TempDir dir;
    const std::string path = dir.Path() + "/busy";
    auto holder = FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode);
    ASSERT_TRUE(holder);

    for (const std::string& target : {path, dir.Path() + "/missing/dir/lock"}) {
        SCOPED_TRACE(target);
        const auto start = Clock::now();
        auto lock = FileLock::AcquireWithRetry(target.c_str(), std::chrono::milliseconds(150));
        const auto elapsed = Clock::now() - start;
        EXPECT_FALSE(lock);
        EXPECT_GE(elapsed, std::chrono::milliseconds(150));
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
    EXPECT_EQ(kFileLockRetryLimit, std::chrono::milliseconds(10000));
}

TEST(FileLockTest, AcquireWithRetryWaitsForAnotherProcessToRelease)
{
    TempDir dir;
    const std::string path = dir.Path() + "/handover";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = FileLock::Acquire(path.c_str(), true, FileLock::kWriteMode);
        const char byte = lock ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // hold it for a while
        lock.reset();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 1);

    EXPECT_FALSE(FileLock::Acquire(path.c_str(), false, FileLock::kWriteMode));
    const auto start = Clock::now();
    auto lock = FileLock::AcquireWithRetry(path.c_str());
    EXPECT_TRUE(lock);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(ReadFileBytesTest, WholeFileOrNothing)
{
    TempDir dir;
    const std::string five = dir.WriteFile("five", "ab\0de");
    { std::ofstream(five, std::ios::binary).write("ab\0de", 5); }
    const auto bytes = ReadFileBytes(five.c_str());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{'a', 'b', 0, 'd', 'e'}));

    const std::string empty = dir.WriteFile("empty", "");
    ASSERT_TRUE(ReadFileBytes(empty.c_str()));
    EXPECT_TRUE(ReadFileBytes(empty.c_str())->empty());

    const std::string missing = dir.Path() + "/missing";
    EXPECT_FALSE(ReadFileBytes(missing.c_str()));
    EXPECT_FALSE(Exists(missing));  // reading never creates the file
    EXPECT_FALSE(ReadFileBytes(dir.Path().c_str()));
    EXPECT_FALSE(ReadFileBytes(nullptr));
}

}  // namespace
}  // namespace Vesk::Client
