// File log targets and the asynchronous file logger, against real files in a temporary folder.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/file_provider.h"
#include "foundation/files/paths.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::TempDir;
using Testing::WaitFor;

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(TempDir::ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t CountFiles(const std::string& folder)
{
    size_t count = 0;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing))
            count += entry->d_type == DT_REG ? 1 : 0;
        closedir(listing);
    }
    return count;
}

void SetAge(const std::string& path, int secondsAgo)
{
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    utimes(path.c_str(), times);
}

// A logger for the test's lifetime, letting OKAY entries through.
class FileLoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application registers its disk provider at start-up; pruning lists through it.
        static DiskFileProvider disk;
        SetDefaultFileProvider(&disk);
        RegisterFileProvider(&disk);
        Logger::Create();
        Logger::SetMinimumLevel(0);
    }
    void TearDown() override { Logger::Release(); }

    TempDir dir;
};

TEST_F(FileLoggingTest, LoggerNamesItsFileAndStartsWithTheStartLine)
{
    const int pid = getpid();
    {
        AsyncFileLogger logger(dir.Path() + "/", "client", 10, false, nullptr);
        const char* path = GetCurrentLogFilePath();
        ASSERT_NE(path, nullptr);
        const std::regex shape(dir.Path() + "/\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}_" +
                               std::to_string(pid) + "_client\\.log");
        EXPECT_TRUE(std::regex_match(std::string(path), shape)) << path;
        EXPECT_TRUE(logger.Target().IsWorkerRunning());

        LogMessage(kLogLevelOkay, kLogCategoryTst, "hello %d", 42);
        logger.Target().Flush();
        const std::vector<std::string> lines = Lines(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(
            "\\d{6}\\.\\d{3}\\| ALWAYS\\| Logging started at "
            "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}")))
            << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\d{6}\\.\\d{3}\\|   OKAY\\| hello 42")))
            << lines[1];
    }
    EXPECT_EQ(GetCurrentLogFilePath(), nullptr);
}

TEST_F(FileLoggingTest, OnlyTheFirstDateTokenIsExpanded)
{
    FileLogTarget target;
    FileLogTargetConfig config;
    config.path = dir.Path() + "//sub\\..\\#D_#D_#P.txt";
    ::mkdir((dir / "sub").c_str(), 0755);
    target.Configure(LogTargetSettings(), config);
    const std::string path = target.GetPath();
    EXPECT_TRUE(std::regex_match(path, std::regex(dir.Path() + "/sub/\\.\\./\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}_#D_" +
                                                  std::to_string(getpid()) + "\\.txt")))
        << path;
    EXPECT_STREQ(target.GetName(), path.substr(path.rfind('/') + 1).c_str());
    EXPECT_TRUE(target.IsOpen());
}

TEST_F(FileLoggingTest, SizeCapWritesTheCrossingLineThenTheCapLine)
{
    FileLogTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = 0;
    settings.lineTemplate = "#L| #M";
    FileLogTargetConfig config;
    config.path = dir / "capped.log";
    config.sizeCap = 100;
    target.Configure(settings, config);

    for (int i = 0; i < 10; ++i)
        LogMessage(kLogLevelOkay, kLogCategoryTst, "line %d with some text", i);
    target.DetachLocked();

    const std::vector<std::string> lines = Lines(dir / "capped.log");
    // The start line (about 52 bytes) and "line 0" (30) stay below 100; "line 1" crosses it.
    ASSERT_EQ(lines.size(), 4u);  // nothing after the cap line
    EXPECT_EQ(lines[1], "  OKAY| line 0 with some text");
    EXPECT_EQ(lines[2], "  OKAY| line 1 with some text");
    EXPECT_EQ(lines[3],
              "  WARN| Max log file size reached: 100. No more entries will be written to the log file.");
    EXPECT_TRUE(target.IsStopped());
    EXPECT_GT(target.GetDroppedBytes(), 0u);
}

TEST_F(FileLoggingTest, WorkerWakesForErrorsAndForAFullQueueAndFlushWaitsForLines)
{
    AsyncFileLogTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = 0;
    settings.lineTemplate = "#M";
    FileLogTargetConfig config;
    config.path = dir / "async.log";
    // A header instead of the start line: nothing has woken the worker before the test does.
    target.Configure(settings, config, "header\n", 7);
    target.SetWakePeriodMs(60000);
    ASSERT_TRUE(target.StartWorker());
    const std::string path = target.GetPath();

    for (int i = 0; i < 99; ++i)
        LogMessage(kLogLevelOkay, kLogCategoryTst, "okay %d", i);
    EXPECT_FALSE(WaitFor([&] { return target.GetWokenPasses() != 0; }, std::chrono::milliseconds(300)));
    LogMessage(kLogLevelOkay, kLogCategoryTst, "okay 99");
    EXPECT_TRUE(WaitFor([&] { return Lines(path).size() == 101; }, std::chrono::seconds(10)));

    LogMessage(kLogLevelError, kLogCategoryTst, "an error");
    EXPECT_TRUE(WaitFor([&] { return Lines(path).size() == 102; }, std::chrono::seconds(10)));

    for (int i = 0; i < 50; ++i)
        LogMessage(kLogLevelOkay, kLogCategoryTst, "flushed %d", i);
    target.Flush();
    EXPECT_EQ(Lines(path).back(), "flushed 49");

    target.DetachLocked();
    EXPECT_FALSE(target.IsWorkerRunning());
    LogMessage(kLogLevelOkay, kLogCategoryTst, "after detach");
    target.Flush();  // no worker: returns at once
    EXPECT_EQ(Lines(path).back(), "flushed 49");
}

TEST_F(FileLoggingTest, IdleWorkerWritesWithinItsPeriod)
{
    AsyncFileLogTarget target;
    FileLogTargetConfig config;
    config.path = dir / "idle.log";
    LogTargetSettings settings;
    settings.minimumLevel = 0;
    target.Configure(settings, config);
    target.SetWakePeriodMs(50);
    ASSERT_TRUE(target.StartWorker());
    LogMessage(kLogLevelOkay, kLogCategoryTst, "quiet");
    EXPECT_TRUE(WaitFor([&] { return Lines(target.GetPath()).size() == 2; }, std::chrono::seconds(10)));
}

TEST_F(FileLoggingTest, ConfiguringTwiceRegistersOnceAndClosingLeavesNoDanglingFlush)
{
    const size_t before = Logger::FlushTargetCount();
    {
        FileLogTarget target;
        FileLogTargetConfig config;
        config.path = dir / "twice.log";
        target.Configure(LogTargetSettings(), config);
        target.Configure(LogTargetSettings(), config);
        EXPECT_EQ(Logger::FlushTargetCount(), before + 1);
        Logger::RegisterFlushTarget(&target);  // registering a registered target changes nothing
        EXPECT_EQ(Logger::FlushTargetCount(), before + 1);
        Logger::FlushAll();
        target.Close();
        EXPECT_EQ(Logger::FlushTargetCount(), before);
        target.Configure(LogTargetSettings(), config);
        EXPECT_EQ(Logger::FlushTargetCount(), before + 1);
    }
    EXPECT_EQ(Logger::FlushTargetCount(), before);  // the destroyed target is no longer registered
    Logger::FlushAll();
    {
        AsyncFileLogger logger(dir.Path() + "/", "again", 5, false, nullptr);
        const size_t withLogger = Logger::FlushTargetCount();
        EXPECT_EQ(withLogger, before + 1);
        logger.Target().Configure(LogTargetSettings(), FileLogTargetConfig{dir / "again2.log"});
        EXPECT_EQ(Logger::FlushTargetCount(), withLogger);
        Logger::FlushAll();
    }
    EXPECT_EQ(Logger::FlushTargetCount(), before);
    Logger::FlushAll();
}

TEST_F(FileLoggingTest, PruningKeepsTheNewestMatchingFiles)
{
    const struct {
        const char* name;
        int keepCount;
        size_t expectedClientFiles;
    } rows[] = {{"keep 3", 3, 3}, {"keep 0 keeps one", 0, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        for (int i = 0; i < 5; ++i)
            SetAge(folder.WriteFile("2020-01-0" + std::to_string(i + 1) + "T00-00-00_1_client.log", "x"), 1000 - i);
        SetAge(folder.WriteFile("2019-01-01T00-00-00_1_client.2.log", "rotated"), 500);
        SetAge(folder.WriteFile("notes.txt", "unrelated"), 5000);
        SetAge(folder.WriteFile("2019-01-01T00-00-00_1_server.log", "other part"), 5000);
        {
            AsyncFileLogger logger(folder.Path() + "/", "client", row.keepCount, false, nullptr);
            EXPECT_EQ(logger.KeepCount(), std::max(row.keepCount, 1));
        }
        EXPECT_EQ(CountFiles(folder.Path()), row.expectedClientFiles + 2);
        EXPECT_TRUE(FileExists((folder / "notes.txt").c_str()));
        EXPECT_TRUE(FileExists((folder / "2019-01-01T00-00-00_1_server.log").c_str()));
        if (row.keepCount == 3) {
            // The new file, the rotated one (newest of the old) and the youngest plain one remain.
            EXPECT_TRUE(FileExists((folder / "2019-01-01T00-00-00_1_client.2.log").c_str()));
            EXPECT_TRUE(FileExists((folder / "2020-01-05T00-00-00_1_client.log").c_str()));
        }
    }
}

TEST_F(FileLoggingTest, EmptyNamePartPrunesOnlyThisLoggersOwnFiles)
{
    for (int i = 0; i < 4; ++i)
        SetAge(dir.WriteFile("2020-01-0" + std::to_string(i + 1) + "T00-00-00_77_.log", "old"), 1000 - i);
    const char* unrelated[] = {"notes.log", "2020-01-01T00-00-00_77_client.log", "app.log",
                               "2020-01-01T00-00-00_x_.log"};
    for (const char* name : unrelated)
        SetAge(dir.WriteFile(name, "keep me"), 9000);
    {
        AsyncFileLogger logger(dir.Path() + "/", "", 2, false, nullptr);
    }
    for (const char* name : unrelated) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(FileExists((dir / name).c_str()));
    }
    EXPECT_TRUE(FileExists((dir / "2020-01-04T00-00-00_77_.log").c_str()));
    EXPECT_FALSE(FileExists((dir / "2020-01-03T00-00-00_77_.log").c_str()));
    EXPECT_EQ(CountFiles(dir.Path()), 4u + 2u);
}

TEST_F(FileLoggingTest, CessationLineIsTheLastLineOfTheFile)
{
    AsyncFileLogger logger(dir.Path() + "/", "cease", 5, false, nullptr);
    const std::string path = GetCurrentLogFilePath();
    LogMessage(kLogLevelOkay, kLogCategoryTst, "before");
    logger.Target().Flush();
    logger.CheckCessation(1u << 30);  // not reached: nothing happens
    EXPECT_TRUE(logger.Target().IsAttached());
    logger.CheckCessation(10);
    EXPECT_FALSE(logger.Target().IsAttached());
    LogMessage(kLogLevelError, kLogCategoryTst, "after");
    logger.Target().Flush();
    const std::vector<std::string> lines = Lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" ERROR| Maximum log file size (10) reached, ceasing further log writes."),
              std::string::npos)
        << lines.back();
}

TEST_F(FileLoggingTest, RotationOnTheWorkerContinuesInANewFile)
{
    AsyncFileLogTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = 0;
    settings.lineTemplate = "#M";
    target.Configure(settings, FileLogTargetConfig{dir / "current.log"});
    ASSERT_TRUE(target.StartWorker());
    LogMessage(kLogLevelOkay, kLogCategoryTst, "first file");
    target.Flush();

    std::atomic<int> result{-1};
    ASSERT_TRUE(target.RequestRotation(dir / "old.log", [&](bool moved) { result = moved ? 1 : 0; }));
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }, std::chrono::seconds(10)));
    EXPECT_EQ(result.load(), 1);
    LogMessage(kLogLevelOkay, kLogCategoryTst, "second file");
    target.Flush();
    EXPECT_EQ(Lines(dir / "old.log").back(), "first file");
    const std::vector<std::string> lines = Lines(dir / "current.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Logging continued from '" + (dir / "old.log") + "' at ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "second file");
    EXPECT_FALSE(target.Rotate(dir / "x.log"));  // only the worker rotates
}

TEST_F(FileLoggingTest, UnopenableFileLeavesTheTargetDetachedWithoutWorker)
{
    AsyncFileLogger logger(dir.Path() + "/missing/folder/", "x", 1, false, nullptr);
    EXPECT_FALSE(logger.Target().IsOpen());
    EXPECT_FALSE(logger.Target().IsAttached());
    EXPECT_FALSE(logger.Target().IsWorkerRunning());
    LogMessage(kLogLevelError, kLogCategoryTst, "goes elsewhere");
    logger.Target().Flush();
}

TEST_F(FileLoggingTest, LogFoldersUnderTheGameDirectory)
{
    const std::string previous = GetGameDirectory();
    SetGameDirectory(dir.Path());
    EXPECT_EQ(MakeLogsRoot(), dir.Path() + "/Logs/");
    EXPECT_EQ(MakeLogFolder("app"), dir.Path() + "/Logs/app/");
    EXPECT_TRUE(DirectoryExists((dir.Path() + "/Logs/app").c_str()));
    SetGameDirectory(previous);
}

}  // namespace
}  // namespace Vesk
