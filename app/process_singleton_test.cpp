// ProcessSingleton: the lockfile text and its mode, a second instance, the take-over with
// "--auto-kill" (only of this same executable), invalid contents and removal at the end.
#include "app/process_singleton.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/process/process.h"
#include "foundation/testing/startup_log_capture.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using Testing::StartupLogCapture;
using Vesk::Testing::TempDir;
using Vesk::Testing::WaitFor;

constexpr const char* kChildDirVariable = "VESK_SINGLETON_HOLDER_DIR";

std::string ReadText(const std::string& path)
{
    const auto bytes = ReadFileBytes(path.c_str());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool PathExists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Runs only inside the helper process that SpawnHolder starts: it takes the singleton of the
// given directory and keeps it until it is killed (or a minute has passed).
TEST(ProcessSingletonHolder, HoldUntilKilled)
{
    const char* dir = std::getenv(kChildDirVariable);
    if (dir == nullptr)
        GTEST_SKIP() << "helper process only";
    ProcessSingleton singleton(dir);
    ASSERT_TRUE(singleton.Acquire("Holder", 1111, "holderpw", false, false, false));
    WaitFor([] { return false; }, std::chrono::seconds(60), std::chrono::milliseconds(50));
}

class ProcessSingletonTest : public ::testing::Test {
protected:
    ~ProcessSingletonTest() override
    {
        for (ScopedHandle& child : children) {
            if (IsProcessHandleRunning(child))
                kill(pid_t(child.ProcessId()), SIGKILL);
            (void)WaitForProcessHandle(child, 5000);
        }
    }

    // Starts this test executable as a helper process that holds the singleton of dir.
    ScopedHandle& SpawnHolder()
    {
        char exe[PATH_MAX] = {};
        EXPECT_TRUE(GetCurrentProcessImagePath(sizeof(exe), exe));
        SpawnOptions options;
        options.environment.emplace_back(kChildDirVariable, dir.Path());
        ScopedHandle& handle = children.emplace_back();
        EXPECT_TRUE(processSpawnA(exe, nullptr, {"--gtest_filter=ProcessSingletonHolder.HoldUntilKilled"}, &handle,
                                  &options));
        const std::string expected = "Holder:" + std::to_string(handle.ProcessId()) + ":1111:holderpw:https";
        EXPECT_TRUE(WaitFor([&] { return ReadText(LockfilePath()) == expected; }));
        return handle;
    }
    // A process that runs another executable.
    ScopedHandle& SpawnStranger()
    {
        ScopedHandle& handle = children.emplace_back();
        EXPECT_TRUE(processSpawnA("/bin/sleep", nullptr, {"30"}, &handle));
        return handle;
    }
    std::string LockfilePath() const { return dir.Path() + "/lockfile"; }
    void WriteLockfile(const std::string& text) const { std::ofstream(LockfilePath(), std::ios::binary) << text; }
    // Holds the instance lock through another descriptor of this process, as a running instance would.
    std::unique_ptr<FileLock> HoldInstanceLock() const
    {
        return FileLock::Acquire((LockfilePath() + ".lock").c_str(), false, FileLock::kWriteMode);
    }

    TempDir dir;
    std::deque<ScopedHandle> children;
};

TEST_F(ProcessSingletonTest, FirstInstanceWritesThePrivateLockfileAndRemovesItAtTheEnd)
{
    {
        StartupLogCapture capture;
        ProcessSingleton singleton(dir.Path());
        EXPECT_EQ(singleton.LockfilePath(), LockfilePath());
        ASSERT_TRUE(singleton.Acquire("OmbrelClient", 50123, "pw22characters_abcdef", false, false, false));
        EXPECT_TRUE(singleton.HoldsLock());
        EXPECT_EQ(ReadText(LockfilePath()),
                  "OmbrelClient:" + std::to_string(getpid()) + ":50123:pw22characters_abcdef:https");
        struct stat info {};
        ASSERT_EQ(stat(LockfilePath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(capture.Count("Acquired process singleton"), 1u);
        // The guard is free again after Acquire.
        EXPECT_TRUE(FileLock::Acquire(singleton.GuardPath().c_str(), false, FileLock::kWriteMode));
    }
    EXPECT_FALSE(PathExists(LockfilePath()));

    ProcessSingleton http(dir.Path());
    ASSERT_TRUE(http.Acquire("App", 8, "p", true, false, false));
    EXPECT_EQ(ReadText(LockfilePath()), "App:" + std::to_string(getpid()) + ":8:p:http");
}

TEST_F(ProcessSingletonTest, SecondInstanceGivesUpAndLeavesTheLockfileAlone)
{
    ScopedHandle& holder = SpawnHolder();
    const std::string before = ReadText(LockfilePath());

    StartupLogCapture capture;
    {
        ProcessSingleton second(dir.Path());
        EXPECT_FALSE(second.Acquire("Second", 2, "x", false, false, false));
        EXPECT_FALSE(second.HoldsLock());
    }
    EXPECT_EQ(capture.Count("Did not initially acquire process singleton"), 1u);
    EXPECT_EQ(capture.Count("Did not acquire process singleton"), 1u);
    EXPECT_EQ(ReadText(LockfilePath()), before);
    EXPECT_TRUE(IsProcessHandleRunning(holder));
}

TEST_F(ProcessSingletonTest, AutoKillTakesOverFromAnInstanceOfThisExecutable)
{
    ScopedHandle& holder = SpawnHolder();
    EXPECT_TRUE(IsSameExecutableAsSelf(holder.ProcessId()));

    StartupLogCapture capture;
    ProcessSingleton second(dir.Path());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(second.Acquire("Second", 2, "pw", false, true, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_EQ(capture.Count("Killing other Ombrel Client " + std::to_string(holder.ProcessId())), 1u);
    EXPECT_EQ(capture.Count("Acquired process singleton"), 1u);
    EXPECT_EQ(ReadText(LockfilePath()), "Second:" + std::to_string(getpid()) + ":2:pw:https");
    EXPECT_EQ(WaitForProcessHandle(holder, 5000), ProcessWaitResult::Ended);
}

TEST_F(ProcessSingletonTest, AutoKillNeverHitsAProcessOfAnotherExecutable)
{
    ScopedHandle& stranger = SpawnStranger();
    EXPECT_FALSE(IsSameExecutableAsSelf(stranger.ProcessId()));
    EXPECT_FALSE(IsSameExecutableAsSelf(uint32_t(getpid())));
    EXPECT_FALSE(IsSameExecutableAsSelf(0));

    auto running = HoldInstanceLock();
    ASSERT_TRUE(running);
    WriteLockfile("OmbrelClient:" + std::to_string(stranger.ProcessId()) + ":1:pw:https");

    StartupLogCapture capture;
    ProcessSingleton second(dir.Path());
    EXPECT_FALSE(second.Acquire("Second", 2, "pw", false, true, false));
    EXPECT_EQ(capture.Count("Not killing process " + std::to_string(stranger.ProcessId()) +
                            ": it does not run this client's executable"),
              1u);
    EXPECT_TRUE(IsProcessHandleRunning(stranger));
    // A lockfile naming this very process is not acted on either.
    WriteLockfile("OmbrelClient:" + std::to_string(getpid()) + ":1:pw:https");
    EXPECT_FALSE(second.Acquire("Second", 2, "pw", false, true, false));
}

TEST_F(ProcessSingletonTest, InvalidContentsDecideNothing)
{
    struct Row {
        const char* contents;
        bool otherHoldsLock;
        bool keepExisting;
        bool expected;
        unsigned fields;
    };
    const Row rows[] = {
        {"garbage", true, false, false, 1},   // another instance runs: do not run a second one
        {"", true, false, false, 1},
        {"a:b", true, false, false, 2},
        {"garbage", false, true, true, 1},    // keep-existing holder of the free lock
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("'") + row.contents + "'");
        auto running = row.otherHoldsLock ? HoldInstanceLock() : nullptr;
        WriteLockfile(row.contents);
        StartupLogCapture capture;
        ProcessSingleton singleton(dir.Path());
        EXPECT_EQ(singleton.Acquire("Me", 1, "pw", false, false, row.keepExisting), row.expected);
        EXPECT_EQ(capture.Count("Lockfile contents invalid, length: " + std::to_string(row.fields)), 1u);
        EXPECT_EQ(ReadText(LockfilePath()), row.contents);
    }
}

TEST_F(ProcessSingletonTest, KeepExistingLeavesTheLockfileUnwritten)
{
    WriteLockfile("Other:1:2:3:https");
    ProcessSingleton singleton(dir.Path());
    EXPECT_TRUE(singleton.Acquire("Me", 9, "pw", false, false, true));
    EXPECT_EQ(ReadText(LockfilePath()), "Other:1:2:3:https");
}

TEST_F(ProcessSingletonTest, KeepExistingHolderWithAutoKillEndsNothing)
{
    // The lock is free, so the process the stale lockfile names is no running instance.
    ScopedHandle& named = SpawnStranger();
    WriteLockfile("Client-repair:" + std::to_string(named.ProcessId()) + ":1:pw:https");
    StartupLogCapture capture;
    ProcessSingleton singleton(dir.Path());
    EXPECT_TRUE(singleton.Acquire("Me", 9, "pw", false, true, true));
    EXPECT_EQ(capture.Count("Killing other Ombrel Client " + std::to_string(named.ProcessId())), 0u);
    EXPECT_EQ(capture.Count("Bringing repair window to foreground"), 0u);
    EXPECT_TRUE(IsProcessRunning(named.ProcessId()));
}

TEST_F(ProcessSingletonTest, RepairHolderIsReportedAndStillWins)
{
    ScopedHandle& repair = SpawnStranger();
    auto running = HoldInstanceLock();
    ASSERT_TRUE(running);

    WriteLockfile("Client-repair:" + std::to_string(repair.ProcessId()) + ":1:pw:https");
    {
        StartupLogCapture capture;
        ProcessSingleton singleton(dir.Path());
        EXPECT_FALSE(singleton.Acquire("Me", 1, "pw", false, false, false));
        EXPECT_EQ(capture.Count("Bringing repair window to foreground"), 1u);
    }
    kill(pid_t(repair.ProcessId()), SIGKILL);
    ASSERT_EQ(WaitForProcessHandle(repair, 5000), ProcessWaitResult::Ended);
    {
        StartupLogCapture capture;
        ProcessSingleton singleton(dir.Path());
        EXPECT_FALSE(singleton.Acquire("Me", 1, "pw", false, false, false));
        EXPECT_EQ(capture.Count("Repair process is not running"), 1u);
    }
}

}  // namespace
}  // namespace Vesk::Client
