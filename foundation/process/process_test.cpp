#include "foundation/process/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/process/command_line.h"
#include "foundation/process/process_tree_killer.h"
#include "foundation/process/spawn_process.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::TempDir;
using Testing::WaitFor;

constexpr uint32_t kWaitMs = 10000;
// An id above the system's pid_max, which therefore names no process.
constexpr uint32_t kMissingProcessId = 0x7FFFFFF0u;

ScopedHandle Spawn(const char* application, const std::vector<std::string>& arguments,
                   const char* workingDirectory = nullptr, const SpawnOptions* options = nullptr)
{
    ScopedHandle handle;
    EXPECT_TRUE(processSpawnA(application, workingDirectory, arguments, &handle, options)) << std::strerror(errno);
    return handle;
}

bool ProcEntryExists(uint32_t processId)
{
    struct stat info;
    return ::stat(("/proc/" + std::to_string(processId)).c_str(), &info) == 0;
}

// Kills a test child by its recorded identity.
void KillChild(const ScopedHandle& handle)
{
    if (handle)
        Detail::KillProcessIfStartMatches(handle.ProcessId(), GetProcessStartTicks(handle.ProcessId()));
}

// Every handle and wait test runs with pidfds and with the fallback that keeps ids and start times.
class ProcessHandleTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Detail::SetPidfdsEnabledForTesting(GetParam()); }
    void TearDown() override { Detail::SetPidfdsEnabledForTesting(true); }
};

TEST_P(ProcessHandleTest, ExitCodesOfEndedChildren)
{
    struct Row {
        const char* application;
        std::vector<std::string> arguments;
        int expectedCode;
    };
    const Row rows[] = {
        {"/bin/true", {}, 0},
        {"/bin/false", {}, 1},
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"/bin/sh", {"-c", "exit 255"}, 255},
        {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + 15},
        {"/bin/sh", {"-c", "kill -KILL $$"}, 128 + 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expectedCode);
        ScopedHandle handle = Spawn(row.application, row.arguments);
        ASSERT_TRUE(handle);
        EXPECT_NE(GetHeldProcessId(handle), 0u);
        EXPECT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
        int code = 12345;
        EXPECT_EQ(GetProcessExitCode(handle, &code), ProcessExitStatus::Exited);
        EXPECT_EQ(code, row.expectedCode);
        // Asked again after the child was reaped: the same answer.
        code = 12345;
        EXPECT_EQ(GetProcessExitCode(handle, &code), ProcessExitStatus::Exited);
        EXPECT_EQ(code, row.expectedCode);
        EXPECT_FALSE(IsProcessHandleRunning(handle));
        EXPECT_EQ(WaitForProcessHandle(handle, 0), ProcessWaitResult::Ended);
    }
}

TEST_P(ProcessHandleTest, RunningChildTimesOutThenEndsWhenKilled)
{
    ScopedHandle handle = Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(handle);
    const uint32_t processId = handle.ProcessId();

    int code = 12345;
    EXPECT_EQ(GetProcessExitCode(handle, &code), ProcessExitStatus::StillRunning);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(IsProcessHandleRunning(handle));
    EXPECT_TRUE(IsProcessRunning(processId));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForProcessHandle(handle, 100), ProcessWaitResult::TimedOut);
    EXPECT_EQ(WaitForProcessExit(processId, 100), ProcessWaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));

    EXPECT_TRUE(KillProcessTree(processId, false));
    EXPECT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
    EXPECT_EQ(GetProcessExitCode(handle, &code), ProcessExitStatus::Exited);
    EXPECT_EQ(code, 137);
    EXPECT_FALSE(IsProcessRunning(processId));
}

TEST_P(ProcessHandleTest, WaitByIdEndsWhenTheProcessEnds)
{
    ScopedHandle handle = Spawn("/bin/sh", {"-c", "sleep 0.2"});
    ASSERT_TRUE(handle);
    EXPECT_EQ(WaitForProcessExit(handle.ProcessId(), kWaitMs), ProcessWaitResult::Ended);
    EXPECT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
}

TEST_P(ProcessHandleTest, EmptyHandleAndMissingProcess)
{
    ScopedHandle empty;
    int code = 12345;
    EXPECT_EQ(GetProcessExitCode(empty, &code), ProcessExitStatus::QueryFailed);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(GetHeldProcessId(empty), 0u);
    EXPECT_FALSE(IsProcessHandleRunning(empty));
    EXPECT_EQ(WaitForProcessHandle(empty, 10), ProcessWaitResult::NoProcess);

    for (uint32_t processId : {0u, kMissingProcessId, 0xFFFFFFFFu}) {
        SCOPED_TRACE(processId);
        EXPECT_FALSE(IsProcessRunning(processId));
        EXPECT_EQ(WaitForProcessExit(processId, 10), ProcessWaitResult::NoProcess);
        EXPECT_EQ(GetProcessCreationTimeMs(processId), 0u);
    }
}

// A released child that ends later is reaped by the process layer: no zombie stays behind.
TEST_P(ProcessHandleTest, ReplacedHolderReleasesTheChildWithoutKillingIt)
{
    ScopedHandle handle = Spawn("/bin/sleep", {"30"});
    const uint32_t first = handle.ProcessId();
    const uint64_t firstStart = GetProcessStartTicks(first);
    ASSERT_TRUE(processSpawnA("/bin/sleep", nullptr, std::vector<std::string>{"30"}, &handle));
    const uint32_t second = handle.ProcessId();
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsProcessRunning(first));

    ASSERT_TRUE(Detail::KillProcessIfStartMatches(first, firstStart));
    EXPECT_TRUE(WaitFor([&] { return !IsProcessRunning(first) && !ProcEntryExists(first); }));
    KillChild(handle);
    EXPECT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
}

INSTANTIATE_TEST_SUITE_P(PidfdAndFallback, ProcessHandleTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Pidfd") : std::string("IdAndStartTime");
                         });

// Reads the NUL-separated arguments a child wrote.
std::vector<std::string> ReadArguments(const std::string& path)
{
    const std::string content = TempDir::ReadFile(path);
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t at = 0; at < content.size(); ++at) {
        if (content[at] == 0) {
            arguments.push_back(content.substr(start, at - start));
            start = at + 1;
        }
    }
    return arguments;
}

// Every argument reaches the child as exactly one argument; no shell sees it.
TEST(SpawnTest, ArgumentsArriveUnchangedAndUnsplit)
{
    TempDir directory;
    const std::string output = directory / "argv";
    const std::string marker = directory / "injected";
    const std::vector<std::string> payload = {
        "with blank", "x\" --inject \"y", "\"wrapped\"", "", "dir\\", "dir\\\\", "$(touch " + marker + ")",
        "; touch " + marker, "`touch " + marker + "`", "tab\there", "new\nline", "ünïcödé", "\"",
    };
    std::vector<std::string> arguments = {"-c", "out=$1; shift; for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out\"",
                                          "sh", output};
    arguments.insert(arguments.end(), payload.begin(), payload.end());

    for (bool quoteOnlyWhenNeeded : {false, true}) {
        SCOPED_TRACE(quoteOnlyWhenNeeded);
        auto spawned = SpawnProcess("/bin/sh", "", arguments, quoteOnlyWhenNeeded);
        ASSERT_FALSE(spawned.IsFailed()) << spawned.GetFailure().GetMessage();
        std::unique_ptr<ScopedHandle> handle = spawned.TakeValue();
        ASSERT_EQ(WaitForProcessHandle(*handle, kWaitMs), ProcessWaitResult::Ended);
        int code = -1;
        ASSERT_EQ(GetProcessExitCode(*handle, &code), ProcessExitStatus::Exited);
        EXPECT_EQ(code, 0);

        std::vector<std::string> expected;
        for (const std::string& argument : payload)
            expected.push_back(ChildArgument(argument));
        EXPECT_EQ(ReadArguments(output), expected);
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << "an argument was run by a shell";
    }
}

TEST(SpawnTest, WorkingDirectoryAndEnvironment)
{
    TempDir directory;
    const std::string output = directory / "out";
    SpawnOptions options;
    options.environment = {{"VESK_TEST_TOKEN", "s3cr3t value"}, {"HOME", "/replaced"}};
    ScopedHandle handle = Spawn("/bin/sh", {"-c", "printf '%s|%s|%s' \"$(pwd)\" \"$VESK_TEST_TOKEN\" \"$HOME\" > out"},
                                directory.Path().c_str(), &options);
    ASSERT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(directory.Path().c_str(), resolved), nullptr);
    EXPECT_EQ(TempDir::ReadFile(output), std::string(resolved) + "|s3cr3t value|/replaced");
}

// A secret passed in the environment does not show in the world-readable command line.
TEST(SpawnTest, EnvironmentSecretStaysOutOfTheCommandLine)
{
    SpawnOptions options;
    options.environment = {{"VESK_TEST_TOKEN", "token-1234"}};
    ScopedHandle handle = Spawn("/bin/sleep", {"30"}, nullptr, &options);
    ASSERT_TRUE(handle);
    const std::string procPath = "/proc/" + std::to_string(handle.ProcessId());
    std::string environment;
    ASSERT_TRUE(WaitFor([&] {
        environment = TempDir::ReadFile(procPath + "/environ");
        return environment.find("VESK_TEST_TOKEN=token-1234") != std::string::npos;
    }));
    EXPECT_EQ(TempDir::ReadFile(procPath + "/cmdline").find("token-1234"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat((procPath + "/environ").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "environ is readable by others";
    KillChild(handle);
    EXPECT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
}

TEST(SpawnTest, FailedStartsGiveTheErrorAndNoHandle)
{
    TempDir directory;
    const std::string notExecutable = directory.WriteFile("data.txt", "text");
    ASSERT_EQ(chmod(notExecutable.c_str(), 0644), 0);
    const std::string noFormat = directory.WriteFile("noformat", "\x7f\x01\x02garbage");
    ASSERT_EQ(chmod(noFormat.c_str(), 0755), 0);
    struct Row {
        const char* application;
        const char* workingDirectory;
        int expectedError;
    };
    const Row rows[] = {
        {"/nonexistent/program", nullptr, ENOENT},
        {"/bin/true", "/nonexistent/directory", ENOENT},
        {notExecutable.c_str(), nullptr, EACCES},
        {noFormat.c_str(), nullptr, ENOEXEC},
        {"", nullptr, ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.application);
        ScopedHandle handle;
        errno = 0;
        EXPECT_FALSE(processSpawnA(row.application, row.workingDirectory, std::vector<std::string>{}, &handle));
        EXPECT_EQ(errno, row.expectedError);
        EXPECT_TRUE(handle.IsEmpty());

        auto spawned = SpawnProcess(row.application, row.workingDirectory ? row.workingDirectory : "", {}, false);
        ASSERT_TRUE(spawned.IsFailed());
        const Failure& failure = spawned.GetFailure();
        EXPECT_EQ(std::string(failure.GetMessage()).rfind("processSpawnW failed:", 0), 0u) << failure.GetMessage();
        EXPECT_EQ(failure.GetCode(), row.expectedError);
    }
}

TEST(SpawnTest, WideFormAndNullHolder)
{
    TempDir directory;
    const std::u16string script = u"printf '%s' \"$1\" > " + std::u16string(directory.Path().begin(), directory.Path().end()) +
                                  u"/wide";
    const char16_t* arguments[] = {u"-c", script.c_str(), u"sh", u"\u00fcber"};
    ScopedHandle handle;
    ASSERT_TRUE(processSpawnW(u"/bin/sh", nullptr, 4, arguments, &handle, true));
    ASSERT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
    EXPECT_EQ(TempDir::ReadFile(directory / "wide"), "\xC3\xBC" "ber");

    // Without a holder the child runs on its own.
    const std::string marker = directory / "detached";
    const std::vector<std::string> touch = {"-c", "printf done > " + marker};
    EXPECT_TRUE(processSpawnA("/bin/sh", nullptr, touch, nullptr));
    EXPECT_TRUE(WaitFor([&] { return TempDir::ReadFile(marker) == "done"; }));
}

TEST(ProcessQueryTest, ImagePathsAndFileName)
{
    char expected[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
    const size_t length = std::strlen(expected);

    char buffer[PATH_MAX];
    ASSERT_TRUE(GetCurrentProcessImagePath(sizeof(buffer), buffer));
    EXPECT_STREQ(buffer, expected);
    ASSERT_TRUE(GetProcessImagePath(static_cast<uint32_t>(getpid()), length + 1, buffer));
    EXPECT_STREQ(buffer, expected);
    // Never a cut path.
    EXPECT_FALSE(GetProcessImagePath(static_cast<uint32_t>(getpid()), length, buffer));
    EXPECT_FALSE(GetProcessImagePath(static_cast<uint32_t>(getpid()), 0, buffer));
    EXPECT_FALSE(GetProcessImagePath(static_cast<uint32_t>(getpid()), sizeof(buffer), nullptr));
    EXPECT_FALSE(GetProcessImagePath(kMissingProcessId, sizeof(buffer), buffer));

    ASSERT_TRUE(GetCurrentProcessFileName(sizeof(buffer), buffer));
    EXPECT_STREQ(buffer, "foundation_process_tests");
    EXPECT_FALSE(GetCurrentProcessFileName(5, buffer));

    EXPECT_FALSE(IsProcessWindowInForeground(static_cast<uint32_t>(getpid())));
}

TEST(ProcessQueryTest, CreationTimes)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    const uint64_t own = GetProcessCreationTimeMs(static_cast<uint32_t>(getpid()));
    EXPECT_GT(own, 0u);
    EXPECT_LE(own, static_cast<uint64_t>(now) + 1000);
    EXPECT_GT(own + 24ull * 3600 * 1000, static_cast<uint64_t>(now)) << "tests run within a day of their start";
    {
        // The boot time the system shows in whole seconds ("btime") agrees with the one the clocks give.
        std::ifstream stat("/proc/stat");
        uint64_t bootSeconds = 0;
        for (std::string line; std::getline(stat, line);)
            if (line.rfind("btime ", 0) == 0)
                bootSeconds = std::strtoull(line.c_str() + 6, nullptr, 10);
        ASSERT_GT(bootSeconds, 0u);
        const uint64_t fromBtime = bootSeconds * 1000 + GetProcessStartTicks(static_cast<uint32_t>(getpid())) * 1000 /
                                                            static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
        EXPECT_GE(own + 1, fromBtime);
        EXPECT_LT(own, fromBtime + 1000 + 1);
    }

    ScopedHandle child = Spawn("/bin/sleep", {"30"});
    EXPECT_GE(GetProcessCreationTimeMs(child.ProcessId()), own);
    EXPECT_GE(GetProcessStartTicks(child.ProcessId()), GetProcessStartTicks(static_cast<uint32_t>(getpid())));
    KillChild(child);
    EXPECT_EQ(WaitForProcessHandle(child, kWaitMs), ProcessWaitResult::Ended);
}

class CollectingVisitor : public ProcessVisitor {
public:
    bool Visit(const ProcessEntry& entry) override
    {
        entries.push_back(entry);
        return stopAfter == 0 || entries.size() < stopAfter;
    }
    const ProcessEntry* Find(uint32_t processId) const
    {
        for (const ProcessEntry& entry : entries) {
            if (entry.processId == processId)
                return &entry;
        }
        return nullptr;
    }

    std::vector<ProcessEntry> entries;
    size_t stopAfter = 0;
};

TEST(ProcessWalkTest, ReportsVerifiedParentsAndImagePaths)
{
    ScopedHandle child = Spawn("/bin/sleep", {"30"});
    CollectingVisitor visitor;
    ASSERT_TRUE(EnumerateProcesses(visitor));

    const uint32_t self = static_cast<uint32_t>(getpid());
    const ProcessEntry* own = visitor.Find(self);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->parentProcessId, static_cast<uint32_t>(getppid()));
    EXPECT_GT(std::strlen(own->imagePath), 0u);
    EXPECT_EQ(own->startTicks, GetProcessStartTicks(self));

    const ProcessEntry* spawned = visitor.Find(child.ProcessId());
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(spawned->parentProcessId, self);
    EXPECT_STREQ(spawned->imagePath, "/usr/bin/sleep");

    for (size_t at = 1; at < visitor.entries.size(); ++at)
        ASSERT_LT(visitor.entries[at - 1].processId, visitor.entries[at].processId);

    CollectingVisitor stopping;
    stopping.stopAfter = 1;
    EXPECT_TRUE(EnumerateProcesses(stopping));
    EXPECT_EQ(stopping.entries.size(), 1u);

    KillChild(child);
    EXPECT_EQ(WaitForProcessHandle(child, kWaitMs), ProcessWaitResult::Ended);
}

// The working directory is process-wide: restore it whatever happens.
class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { original = GetWorkingDirectoryUtf8(); }
    void TearDown() override { EXPECT_TRUE(SetWorkingDirectory(original.c_str())); }
    std::string original;
};

TEST_F(WorkingDirectoryTest, ShortAndLongDirectories)
{
    TempDir directory;
    ASSERT_TRUE(SetWorkingDirectory(directory.Path().c_str()));
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(directory.Path().c_str(), resolved), nullptr);
    EXPECT_EQ(GetWorkingDirectory(), resolved);
    EXPECT_EQ(GetWorkingDirectoryUtf8(), resolved);
    char buffer[PATH_MAX];
    EXPECT_TRUE(GetWorkingDirectoryInto(sizeof(buffer), buffer));
    EXPECT_STREQ(buffer, resolved);
    EXPECT_FALSE(GetWorkingDirectoryInto(static_cast<uint32_t>(std::strlen(resolved)), buffer));
    EXPECT_FALSE(SetWorkingDirectory("/nonexistent/directory"));
    EXPECT_FALSE(SetWorkingDirectory(nullptr));

    // A directory longer than 259 bytes: only the unlimited form reads it.
    std::string deep = resolved;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_TRUE(SetWorkingDirectory(deep.c_str()));
    EXPECT_EQ(GetWorkingDirectory(), "");
    EXPECT_EQ(GetWorkingDirectoryUtf8(), deep);

    // A relative application path is taken from the caller's directory, not the child's.
    ASSERT_TRUE(SetWorkingDirectory(resolved));
    TempDir other;
    ASSERT_EQ(symlink("/bin/true", (std::string(resolved) + "/tool").c_str()), 0);
    ScopedHandle handle = Spawn("./tool", {}, other.Path().c_str());
    ASSERT_TRUE(handle);
    int code = -1;
    ASSERT_EQ(WaitForProcessHandle(handle, kWaitMs), ProcessWaitResult::Ended);
    EXPECT_EQ(GetProcessExitCode(handle, &code), ProcessExitStatus::Exited);
    EXPECT_EQ(code, 0);
}

TEST(ProcessReportTest, InfoAndMemoryBlocks)
{
    std::string text = "before\n";
    AppendProcessInfoReport(text);
    EXPECT_EQ(text.rfind("before\nProcess Info:\n    HandleCount: ", 0), 0u) << text;
    EXPECT_NE(text.find("\n    ThreadCount: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n    TotalHandleCount: "), std::string::npos) << text;

    std::string memory;
    AppendProcessMemoryReport(memory);
    const char* lines[] = {"Process Memory:\n", "    PageFaultCount: ", "    PeakWorkingSetSize: ",
                           "    WorkingSetSize: ", "    QuotaPeakPagedPoolUsage: 0M\n",
                           "    QuotaPagedPoolUsage: 0M\n", "    QuotaPeakNonPagedPoolUsage: 0M\n",
                           "    QuotaNonPagedPoolUsage: 0M\n", "    PagefileUsage: ", "    PeakPagefileUsage: ",
                           "    PrivateUsage: "};
    size_t at = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const size_t found = memory.find(line, at);
        ASSERT_NE(found, std::string::npos) << memory;
        at = found + std::strlen(line);
    }
    EXPECT_EQ(memory.back(), '\n');
}

}  // namespace
}  // namespace Vesk
