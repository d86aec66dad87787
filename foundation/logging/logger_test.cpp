// The process logger: filtering and dispatch, console targets, line templates, lifetime, the flush
// registry and the lock order between the log lock and a target's lock.
#include "foundation/logging/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/astring.h"
#include "foundation/log_message.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Keeps the expanded lines it is given.
class RecordingTarget : public LogTarget {
public:
    explicit RecordingTarget(const char* lineTemplate = "#L|#G|#M")
    {
        settings.lineTemplate = lineTemplate;
        settings.minimumLevel = 0;
        EnableWriteHook();
    }
    ~RecordingTarget() override { DetachLocked(); }

    bool Write(const LogEntry& entry) override
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        AStackString<1024> line;
        FormatLogLine(line, GetLineTemplate(entry), entry);
        lines.emplace_back(line.View());
        return true;
    }
    void Flush() override { ++flushes; }

    std::vector<std::string> lines;
    int flushes = 0;
};

// Redirects a standard stream's descriptor into a temporary file until Finish.
class CapturedStream {
public:
    explicit CapturedStream(FILE* stream) : stream(stream)
    {
        std::fflush(stream);
        file = std::tmpfile();
        saved = dup(fileno(stream));
        dup2(fileno(file), fileno(stream));
    }
    ~CapturedStream() { Finish(); }

    std::string Finish()
    {
        if (file == nullptr)
            return text;
        std::fflush(stream);
        dup2(saved, fileno(stream));
        close(saved);
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
        file = nullptr;
        return text;
    }

private:
    FILE* stream;
    FILE* file = nullptr;
    int saved = -1;
    std::string text;
};

LogEntry MakeEntry(uint32_t level, uint64_t categories, const char* message)
{
    LogEntry entry;
    entry.year = 2024;
    entry.month = 5;
    entry.day = 1;
    entry.hour = 13;
    entry.minute = 45;
    entry.second = 10;
    entry.millisecond = 7;
    entry.level = level;
    entry.categories = categories;
    entry.message = message;
    return entry;
}

std::string Expand(const char* lineTemplate, const LogEntry& entry)
{
    AString out;
    FormatLogLine(out, lineTemplate, entry);
    return std::string(out.View());
}

TEST(FormatLogLine, Tokens)
{
    const LogEntry entry = MakeEntry(2, kLogCategoryDbg | kLogCategoryNet, "abc");
    struct Case {
        const char* lineTemplate;
        const char* expected;
    };
    const Case cases[] = {
        {"#M", "abc\n"},
        {"", "\n"},
        {"#Q", "Q\n"},
        {"##", "#\n"},
        {"x#", "x#\n"},
        {"#L", " ERROR\n"},
        {"#G", "DBG;NET\n"},
        {"#D", "2024-05-01T13:45:10.007\n"},
        {"#D| #L| #G| #M", "2024-05-01T13:45:10.007|  ERROR| DBG;NET| abc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineTemplate);
        EXPECT_EQ(Expand(c.lineTemplate, entry), c.expected);
    }

    EXPECT_EQ(Expand("#M", MakeEntry(0, 0, "abc\n")), "abc\n");
    EXPECT_EQ(Expand("[#G]", MakeEntry(0, 0, "abc")), "[]\n");
    EXPECT_EQ(Expand("#L", MakeEntry(0, 0, "")), "  OKAY\n");
    EXPECT_EQ(Expand("#L", MakeEntry(1, 0, "")), "  WARN\n");
    EXPECT_EQ(Expand("#L", MakeEntry(3, 0, "")), "ALWAYS\n");
    EXPECT_THAT(Expand("#H| #M", entry), MatchesRegex("[0-9]{6}\\.[0-9]{3}\\| abc\n"));
    EXPECT_THAT(Expand("#T", entry), MatchesRegex("0x[0-9A-F]{16}\n"));
    EXPECT_EQ(Expand("#T", entry), Expand("#T", entry));
}

TEST(FormatLogLine, LongMessageGrowsTheLine)
{
    const std::string message(3000, 'm');
    AStackString<1024> out;
    FormatLogLine(out, "#L| #M", MakeEntry(1, 0, message.c_str()));
    EXPECT_EQ(std::string(out.View()), "  WARN| " + message + "\n");
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::Create(); }
    void TearDown() override { Logger::Release(); }
};

TEST_F(LoggerTest, LineReachesStandardErrorInTheTemplateForm)
{
    CapturedStream captured(stderr);
    LogMessage(kLogLevelError, kLogCategoryDbg, "disk %s failed (%d)", "sda", 5);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "informational, not for stderr");
    const std::string text = captured.Finish();
    EXPECT_THAT(text, MatchesRegex("foundation_logging_tests\\(0x[0-9A-F]{16}\\):  ERROR\\| disk sda "
                                   "failed \\(5\\)\n"));
}

TEST_F(LoggerTest, ConsoleTargetsSplitCategories)
{
    LogTarget* stdoutTarget = LogTarget::FromHooks(Logger::GetStdOutTarget());
    stdoutTarget->Attach();
    std::string out;
    std::string err;
    {
        CapturedStream capturedOut(stdout);
        CapturedStream capturedErr(stderr);
        LogMessage(kLogLevelWarning, kLogCategoryGen, "general");
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "debug");
        LogMessage(kLogLevelOkay, kLogCategoryGen, "below the console level");
        out = capturedOut.Finish();
        err = capturedErr.Finish();
    }
    EXPECT_EQ(out, "general\n");
    EXPECT_THAT(err, MatchesRegex(".*  WARN\\| debug\n"));
    EXPECT_EQ(err.find("general"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleTargetDefaults)
{
    struct Case {
        LogTargetHooks* hooks;
        const char* name;
        uint64_t accepted;
        uint64_t muted;
        bool attached;
    };
    const Case cases[] = {
        {Logger::GetStdErrTarget(), "StdErrLogTarget", kLogCategoryDbg, kLogCategoryGen, true},
        {Logger::GetStdOutTarget(), "StdOutLogTarget", kLogCategoryGen, kLogCategoryDbg, false},
        {Logger::GetDebuggerTarget(), "DebuggerConsoleLogTarget", kLogCategoryDbg, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.hooks, nullptr);
        EXPECT_EQ(c.hooks->version(c.hooks), 1u);
        EXPECT_STREQ(c.hooks->name(c.hooks), c.name);
        EXPECT_EQ(c.hooks->getMinimumLevel(c.hooks), 1u);
        EXPECT_EQ(c.hooks->getAcceptedCategories(c.hooks), c.accepted);
        EXPECT_EQ(c.hooks->getMutedCategories(c.hooks), c.muted);
        EXPECT_EQ(c.hooks->isAttached(c.hooks), c.attached);
    }
    const LogEntry entry = MakeEntry(1, kLogCategoryDbg, "x");
    LogTargetHooks* debugger = Logger::GetDebuggerTarget();
    EXPECT_STREQ(debugger->lineTemplate(debugger, entry), "#E(#T): #L| #M");
    EXPECT_TRUE(debugger->write(debugger, entry));
}

TEST_F(LoggerTest, LoggerFilters)
{
    RecordingTarget target;
    target.Attach();

    LogMessage(kLogLevelOkay, kLogCategoryGen, "level 0 dropped");
    LogMessage(kLogLevelWarning, kLogCategoryXtr, "XTR muted by default");
    Logger::SetMinimumLevel(0);
    Logger::SetMutedCategories(0);
    LogMessage(kLogLevelOkay, kLogCategoryGen, "level 0 passes");
    LogMessage(kLogLevelWarning, kLogCategoryXtr | kLogCategoryGen, "XTR passes");
    EXPECT_THAT(target.lines, ElementsAre("  OKAY|GEN|level 0 passes\n",
                                          "  WARN|GEN;XTR|XTR passes\n"));
}

TEST_F(LoggerTest, TargetFilters)
{
    Logger::SetMinimumLevel(0);
    RecordingTarget target("#M");
    target.SetCategoryMasks(kLogCategoryNet | kLogCategoryDbg, kLogCategoryDbg);
    EXPECT_EQ(target.GetAcceptedCategories(), kLogCategoryNet);  // muted bits leave the accepted
    target.SetMinimumLevel(1);
    target.Attach();

    LogMessage(kLogLevelWarning, 0, "uncategorised");
    LogMessage(kLogLevelWarning, kLogCategoryNet, "net");
    LogMessage(kLogLevelWarning, kLogCategoryGen, "gen not accepted");
    LogMessage(kLogLevelWarning, kLogCategoryNet | kLogCategoryDbg, "muted wins");
    LogMessage(kLogLevelOkay, 0, "below the target level");
    EXPECT_THAT(target.lines, ElementsAre("uncategorised\n", "net\n"));
}

TEST_F(LoggerTest, CountsWarningsAndErrors)
{
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "w");
    LogMessage(kLogLevelError, kLogCategoryDbg, "e1");
    LogMessage(kLogLevelError, kLogCategoryDbg, "e2");
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "a");
    LogMessage(kLogLevelWarning, kLogCategoryXtr, "dropped, not counted");
    EXPECT_EQ(Logger::GetWarningCount(), 1u);
    EXPECT_EQ(Logger::GetErrorCount(), 2u);
}

TEST_F(LoggerTest, AttachAndDetachAreIdempotent)
{
    RecordingTarget target("#M");
    target.Attach();
    target.Attach();
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "once");
    target.Detach();
    target.Detach();
    EXPECT_FALSE(target.IsAttached());
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "not seen");
    EXPECT_THAT(target.lines, ElementsAre("once\n"));
}

TEST_F(LoggerTest, TargetsSeeEntriesInAttachOrder)
{
    std::vector<std::string> order;
    struct Named : RecordingTarget {
        Named(std::vector<std::string>& order, const char* name) : order(order), name(name) {}
        bool Write(const LogEntry&) override
        {
            order.push_back(name);
            return true;
        }
        std::vector<std::string>& order;
        const char* name;
    };
    Named first(order, "first");
    Named second(order, "second");
    Named third(order, "third");
    first.Attach();
    second.Attach();
    third.Attach();
    second.Detach();
    second.Attach();
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "x");
    EXPECT_THAT(order, ElementsAre("first", "third", "second"));
}

TEST_F(LoggerTest, ApplySettingsLeavesTheTargetAttached)
{
    RecordingTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = 2;
    settings.acceptedCategories = kLogCategoryDbg | kLogCategoryDsk;
    settings.mutedCategories = kLogCategoryDsk;
    settings.lineTemplate = "#L #M";
    target.ApplySettings(settings);
    EXPECT_TRUE(target.IsAttached());
    EXPECT_EQ(target.GetMinimumLevel(), 2u);
    EXPECT_EQ(target.GetAcceptedCategories(), kLogCategoryDbg);
    EXPECT_EQ(target.GetMutedCategories(), kLogCategoryDsk);

    LogMessage(kLogLevelError, kLogCategoryDbg, "kept");
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "below level");

    settings.templateProvider = [](const LogEntry& entry) {
        return entry.level == kLogLevelAlways ? "always: #M" : nullptr;
    };
    target.ApplySettings(settings);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "from the provider");
    LogMessage(kLogLevelError, kLogCategoryDbg, "provider gave nothing");
    EXPECT_THAT(target.lines, ElementsAre(" ERROR kept\n", "always: from the provider\n",
                                          " ERROR provider gave nothing\n"));
}

TEST_F(LoggerTest, LastReleaseDestroysTheLogger)
{
    Logger::Create();  // a second user
    Logger::Release();
    ASSERT_NE(Logger::GetStdOutTarget(), nullptr);

    RecordingTarget target("#M");
    target.Attach();
    Logger::SetMutedCategories(0);
    Logger::Release();  // the last user
    EXPECT_EQ(Logger::GetStdOutTarget(), nullptr);
    EXPECT_FALSE(target.IsAttached());
    LogMessage(kLogLevelError, kLogCategoryDbg, "no logger, dropped");
    EXPECT_THAT(target.lines, IsEmpty());

    Logger::Create();  // fresh, with default settings (TearDown releases it)
    target.Attach();
    LogMessage(kLogLevelWarning, kLogCategoryXtr, "XTR muted again");
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "fresh");
    EXPECT_THAT(target.lines, ElementsAre("fresh\n"));
    EXPECT_FALSE(Logger::GetStdOutTarget()->isAttached(Logger::GetStdOutTarget()));
    EXPECT_EQ(Logger::GetWarningCount(), 1u);
}

TEST_F(LoggerTest, ModuleNameIsTheExecutable)
{
    EXPECT_STREQ(Logger::GetModuleName(), "foundation_logging_tests");
    EXPECT_EQ(Expand("#E", MakeEntry(0, 0, "")), "foundation_logging_tests\n");
}

TEST(LoggerFlushRegistry, FlushesEachRegisteredTargetOnce)
{
    RecordingTarget first;
    RecordingTarget second;
    Logger::RegisterFlushTarget(&first);
    Logger::RegisterFlushTarget(&second);
    Logger::RegisterFlushTarget(&first);  // registering again changes nothing
    Logger::FlushAll();
    EXPECT_EQ(first.flushes, 1);
    EXPECT_EQ(second.flushes, 1);

    Logger::UnregisterFlushTarget(&first);
    Logger::FlushAll();
    EXPECT_EQ(first.flushes, 1);
    EXPECT_EQ(second.flushes, 2);
    Logger::UnregisterFlushTarget(&second);
}

// A target whose write takes its own lock, as every real output does.
class CountingTarget : public LogTarget {
public:
    CountingTarget() { EnableWriteHook(); }
    ~CountingTarget() override { DetachLocked(); }
    bool Write(const LogEntry&) override
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ++writes;
        return true;
    }
    int writes = 0;
};

// Logs on one thread while another reconfigures and detaches the target. Writes run log lock ->
// target lock; reconfiguring must take the locks in the same order or the two threads deadlock.
// Runs in a child process with a deadline so that a deadlock fails the test instead of hanging it.
void ReconfigureWhileLogging()
{
    Logger::Create();
    Logger::SetMinimumLevel(0);
    Logger::SetMutedCategories(0);
    LogTarget* stderrTarget = LogTarget::FromHooks(Logger::GetStdErrTarget());
    stderrTarget->DetachLocked();
    CountingTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = 0;

    std::atomic<int> finished{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            LogMessage(kLogLevelOkay, kLogCategoryGen, "line %d", i);
        ++finished;
    });
    std::thread reconfigurer([&] {
        for (int i = 0; i < 20000; ++i) {
            target.ApplySettings(settings);
            target.DetachLocked();
        }
        ++finished;
    });
    if (!Testing::WaitFor([&] { return finished.load() == 2; }, std::chrono::seconds(20)))
        _exit(3);
    writer.join();
    reconfigurer.join();
    Logger::Release();
    _exit(0);
}

TEST(LogLockOrderDeathTest, ReconfiguringWhileLoggingDoesNotDeadlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReconfigureWhileLogging(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Vesk
