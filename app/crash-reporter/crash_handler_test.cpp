// The annotation table and the fatal-signal handler, the latter for real in forked children: a
// null write, a stack overflow on the main thread (served from the alternate stack), abort(), a
// fault on a second thread and a signal sent from outside.
#include "app/crash-reporter/crash_handler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

TEST(CrashAnnotationTable, ReplacesCutsIgnoresEmptyKeysAndDropsNewKeysWhenFull)
{
    CrashAnnotationTable table;
    EXPECT_FALSE(table.Set("", "x"));
    EXPECT_TRUE(table.Set("a", "1"));
    EXPECT_TRUE(table.Set("a", "2"));
    EXPECT_EQ(table.Get("a"), "2");
    EXPECT_EQ(table.Count(), 1u);

    const std::string longText(300, 'v');
    EXPECT_TRUE(table.Set(std::string(300, 'k'), longText));
    EXPECT_EQ(table.Get(std::string(255, 'k')), std::string(255, 'v'));

    for (size_t index = table.Count(); index < CrashAnnotationTable::kMaxEntries; ++index)
        EXPECT_TRUE(table.Set("key" + std::to_string(index), "v"));
    EXPECT_EQ(table.Count(), 64u);
    EXPECT_FALSE(table.Set("one-more", "v"));
    EXPECT_EQ(table.Get("one-more"), "");
    EXPECT_TRUE(table.Set("a", "still replaceable"));
    EXPECT_EQ(table.Get("a"), "still replaceable");
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> CrashFiles(const std::string& directory)
{
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".dmp")
            out.push_back(entry.path().string());
    }
    return out;
}

// Forks; the child runs the body and exits 0 if it survives. Returns the wait status, or -1 when
// the child did not end within the deadline (it is killed then).
template <typename Body>
int RunChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    const bool ended = Testing::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

volatile int* volatile nullTarget = nullptr;
volatile bool keepGoing = true;

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (keepGoing)
        return Recurse(depth + 1) + frame[0];
    return frame[0];
}

void InstallFor(const std::string& directory, CrashAnnotationTable& table)
{
    if (!InstallCrashSignalHandler(directory, &table, nullptr))
        ::_exit(3);
}

TEST(CrashSignalHandler, WritesTheCrashFileAndDiesWithTheSameSignal)
{
    struct Row {
        const char* name;
        int signal;
        void (*crash)();
    } rows[] = {
        {"null write", SIGSEGV, [] { *nullTarget = 1; }},
        {"stack overflow", SIGSEGV, [] { Recurse(0); }},
        {"abort", SIGABRT, [] { std::abort(); }},
        {"fault on another thread", SIGSEGV,
         [] {
             std::thread worker([] { *nullTarget = 2; });
             worker.join();
         }},
        {"signal from outside", SIGBUS, [] { ::kill(::getpid(), SIGBUS); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Testing::TempDir dir;
        const std::string reports = dir.Path() + "/db/reports";
        const int status = RunChild([&] {
            CrashAnnotationTable table;
            table.Set("sentry[release]", "14.3");
            table.Set("line\tbreak", "a\nb\\c");
            InstallFor(reports, table);
            row.crash();
        });
        ASSERT_NE(status, -1) << "the child did not end";
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), row.signal);

        const std::vector<std::string> files = CrashFiles(reports);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        CrashFileContents contents;
        ASSERT_TRUE(ParseCrashFile(ReadAll(files[0]), contents)) << ReadAll(files[0]);
        EXPECT_EQ(contents.signal, row.signal);
        EXPECT_GT(contents.processId, 0);
        EXPECT_GT(contents.timeMs, 0);
        ASSERT_EQ(contents.annotations.size(), 2u);
        EXPECT_EQ(contents.annotations[0], (std::pair<std::string, std::string>{"sentry[release]", "14.3"}));
        EXPECT_EQ(contents.annotations[1], (std::pair<std::string, std::string>{"line\tbreak", "a\nb\\c"}));
        EXPECT_FALSE(contents.frames.empty());
    }
}

void (*const flushProbe)() = [] {
    std::ofstream marker(std::string(std::getenv("CRASH_TEST_MARKER")));
    marker << "flushed";
};

TEST(CrashSignalHandler, RunsTheCallbackAfterTheFileAndUninstallRestoresTheDefault)
{
#ifdef VESK_THREAD_SANITIZER
    GTEST_SKIP() << "the callback is deliberately not signal-safe (it is bounded by an alarm instead)";
#endif
    Testing::TempDir dir;
    const std::string reports = dir.Path() + "/reports";
    const std::string marker = dir.Path() + "/marker";
    ::setenv("CRASH_TEST_MARKER", marker.c_str(), 1);
    int status = RunChild([&] {
        CrashAnnotationTable table;
        if (!InstallCrashSignalHandler(reports, &table, flushProbe))
            ::_exit(3);
        *nullTarget = 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadAll(marker), "flushed");
    EXPECT_EQ(CrashFiles(reports).size(), 1u);

    const std::string other = dir.Path() + "/other";
    status = RunChild([&] {
        CrashAnnotationTable table;
        InstallFor(other, table);
        UninstallCrashSignalHandler();
        *nullTarget = 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(CrashFiles(other).empty());
}

TEST(CrashFile, ParsingRefusesOtherTexts)
{
    CrashFileContents contents;
    EXPECT_FALSE(ParseCrashFile("", contents));
    EXPECT_FALSE(ParseCrashFile("MDMP....", contents));
    ASSERT_TRUE(ParseCrashFile("OmbrelCrash 1\nsignal 6\naddress 0x10\nannotation k\tv\\tw\nframe 0xff\nbogus\n",
                               contents));
    EXPECT_EQ(contents.signal, 6);
    EXPECT_EQ(contents.address, 16u);
    ASSERT_EQ(contents.annotations.size(), 1u);
    EXPECT_EQ(contents.annotations[0].second, "v\tw");
    EXPECT_EQ(contents.frames, std::vector<uint64_t>{255});
}

}  // namespace
}  // namespace Vesk::Client
