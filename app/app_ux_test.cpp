#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/testing/recording_app_tracing.h"
#include "app/ux_process.h"
#include "foundation/process/process.h"
#include "foundation/process/spawn_process.h"
#include "foundation/system/string_utils.h"
#include "foundation/system/thread.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "plugin-manager/app_module.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::StartupLogCapture;
using ::Vesk::Testing::TempDir;
using ::Vesk::Testing::WaitFor;

// ---- The argument list

bool HasArgumentStartingWith(const std::vector<std::string>& arguments, const std::string& prefix)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return argument.rfind(prefix, 0) == 0; });
}

TEST(UxArgumentsTest, EveryRowInOrder)
{
    UxLaunchSettings settings;
    settings.leftoverArguments = {"--locale=fr_FR", "--region=EUW"};
    settings.insecure = true;
    settings.useHttp = true;
    settings.respawnCommand = "start.sh";
    settings.respawnDisplayName = "Ombrel";
    settings.appPort = 50123;
    settings.installDirectory = "/opt/Ombrel of Kyndels";
    settings.appName = "Ombrel";
    settings.uxName = "OmbrelUx";
    settings.uxHelperName = "OmbrelUxHelper";
    settings.logDirectory = "Ombrel Logs";
    settings.crashReporting = "stand-in";
    settings.crashEnvironment = "production";
    settings.crashPipe = "/run/crash.sock";
    settings.appLogFilePath = "/home/a b/log.txt";
    settings.appProcessId = 4242;
    settings.outputBaseDirectory = "/home/a b/Ombrel";
    settings.memoryMonitorInterval = 7;
    EXPECT_EQ(BuildUxArguments(settings),
              (std::vector<std::string>{
                  "--locale=fr_FR", "--region=EUW", "--insecure", "--respawn-command=start.sh",
                  "--respawn-display-name=Ombrel", "--app-port=50123",
                  "--install-directory=/opt/Ombrel of Kyndels", "--app-name=Ombrel", "--ux-name=OmbrelUx",
                  "--ux-helper-name=OmbrelUxHelper", "--log-dir=Ombrel Logs", "--crash-reporting=stand-in",
                  "--crash-environment=production", "--crash-pipe=/run/crash.sock",
                  "--app-log-file-path=/home/a b/log.txt", "--app-pid=4242", "--output-base-dir=/home/a b/Ombrel",
                  "--mem-mon-interval=7", "--no-proxy-server", "--ignore-certificate-errors"}));
}

TEST(UxArgumentsTest, OptionalRows)
{
    struct Row {
        const char* name;
        void (*change)(UxLaunchSettings&);
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"defaults", [](UxLaunchSettings&) {},
         {"--respawn-command=", "--respawn-display-name=", "--crash-reporting=", "--no-proxy-server"},
         {"--insecure", "--use-http", "--mem-mon-", "--crash-environment", "--crash-pipe", "--app-log-file-path",
          "--remoting-auth-token"}},
        {"use-http alone", [](UxLaunchSettings& s) { s.useHttp = true; }, {"--use-http"}, {"--insecure"}},
        {"partner launch", [](UxLaunchSettings& s) { s.partnerLaunch = true; }, {"--app-port="}, {"--respawn-"}},
        {"monitor disabled",
         [](UxLaunchSettings& s) {
             s.memoryMonitorEnabled = false;
             s.memoryMonitorInterval = 9;
             s.pageFaultDeltaThreshold = 1;
         },
         {"--mem-mon-enabled=false"},
         {"--mem-mon-interval", "--mem-mon-pf-delta", "--mem-mon-mem-delta", "--mem-mon-reg-delta"}},
        {"monitor changed",
         [](UxLaunchSettings& s) {
             s.memoryDeltaThreshold = 20;
             s.pageFaultDeltaThreshold = 200;
             s.regionCountDeltaThreshold = 30;
         },
         {"--mem-mon-mem-delta=20", "--mem-mon-pf-delta=200", "--mem-mon-reg-delta=30"},
         {"--mem-mon-enabled", "--mem-mon-interval"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UxLaunchSettings settings;
        row.change(settings);
        const std::vector<std::string> arguments = BuildUxArguments(settings);
        for (const std::string& prefix : row.present)
            EXPECT_TRUE(HasArgumentStartingWith(arguments, prefix)) << prefix;
        for (const std::string& prefix : row.absent)
            EXPECT_FALSE(HasArgumentStartingWith(arguments, prefix)) << prefix;
    }
}

TEST(UxArgumentsTest, ExecutablePath)
{
    EXPECT_EQ(UxExecutablePath("/opt/app/", "ux"), "/opt/app/ux");
    EXPECT_EQ(UxExecutablePath("/opt/app", "ux"), "/opt/app/ux");
    EXPECT_EQ(UxExecutablePath("/opt/my app", "bin\\ux"), "/opt/my app/bin/ux");
}

// ---- Real UI stand-ins

// A shell script as the UI executable: it records its arguments (one per line) and the token
// variable, then runs `tail`.
std::string WriteUxScript(const TempDir& dir, const std::string& relativePath, const std::string& tail)
{
    const std::string path = dir.WriteFile(relativePath, "#!/bin/sh\n"
                                                         "here=$(dirname \"$0\")\n"
                                                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/args.tmp\"\n"
                                                         "printf '%s' \"${VESK_REMOTING_AUTH_TOKEN-unset}\" > \"$here/token\"\n"
                                                         "mv \"$here/args.tmp\" \"$here/args\"\n" +
                                                             tail + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = TempDir::ReadFile(path);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

AppOptions UxOptions(std::vector<std::string> arguments = {"--allow-multiple-clients"})
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.uiName = "ux-stub";
    options.installDirectory = "/opt/Ombrel of Kyndels";
    options.arguments = std::move(arguments);
    return options;
}

AppOptions HeadlessUxOptions()
{
    return UxOptions({"--headless", "--allow-multiple-clients"});
}

// A UI process whose state the test sets.
class FakeUxProcess : public UxProcessHandle {
public:
    explicit FakeUxProcess(std::optional<int64_t> code = std::nullopt) : exitCode(code) {}
    std::optional<int64_t> ExitCode() override { return exitCode; }
    bool KillTree() override
    {
        ++*kills;
        exitCode = 137;
        return true;
    }
    std::optional<int64_t> exitCode;
    std::shared_ptr<std::atomic<int>> kills = std::make_shared<std::atomic<int>>(0);
};

std::unique_ptr<UxProcess> SpawnScript(const std::string& path)
{
    auto started = SpawnProcess(path, std::string(), {}, true);
    if (started.IsFailed())
        return nullptr;
    return std::make_unique<UxProcess>(started.TakeValue());
}

// The App started with a UI script: the arguments and the token reach it, the token only through
// the environment; a quit asks the UI to hide and quit and kills it once the wait runs out.
TEST(UxLaunchTest, RunLaunchesTheUiAndQuitKillsItAfterTheWait)
{
    TempDir dir;
    WriteUxScript(dir, "my dir/ux-stub", "exec sleep 60");
    App app(UxOptions({"--allow-multiple-clients", "--remoting-auth-token=s3cret-token", "--extra=two words",
                       "--mhox"}),
            nullptr, nullptr, nullptr);
    app.SetUxExecutableDirectory(dir / "my dir");
    app.SetUxStopTimeout(100);
    StartupLogCapture log;

    std::thread quitter([&] {
        EXPECT_TRUE(WaitFor([&] { return FileExists(dir / "my dir/args"); }));
        app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false, false);
    });
    const AppRunResult result = app.Run();
    quitter.join();
    EXPECT_EQ(result.code, 0);

    const std::vector<std::string> arguments = ReadLines(dir / "my dir/args");
    EXPECT_EQ(arguments.front(), "--extra=two words");
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--install-directory=/opt/Ombrel of Kyndels"),
              arguments.end());
    EXPECT_FALSE(HasArgumentStartingWith(arguments, "--respawn-"));
    for (const std::string& argument : arguments)
        EXPECT_EQ(argument.find("s3cret-token"), std::string::npos) << argument;
    EXPECT_EQ(TempDir::ReadFile(dir / "my dir/token"), "s3cret-token");

    const std::string path = dir / "my dir/ux-stub";
    const std::vector<std::string> expectedLines = {
        "Begin Launch Ux Process", "Looking for ux process at " + path, "Starting UX process " + path + ".",
        "End Launch Ux Process", "Waiting for the UX to hide.", "Waiting for the UX to quit.",
        "Waiting for the UX process to stop.", "Failed to stop UX process gracefully, killing the process instead."};
    for (const std::string& text : expectedLines) {
        EXPECT_EQ(log.Count(text), 1u) << text;
    }
    EXPECT_EQ(log.Count("Failed to kill the UX process."), 0u);
    EXPECT_EQ(log.Count("Ux state set to Quit."), 0u);  // requests go unanswered, and are dropped
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), 0u);
}

TEST(UxLaunchTest, MissingOrUnstartableExecutableFails)
{
    TempDir dir;
    dir.WriteFile("not-executable/ux-stub", "#!/bin/sh\n");
    ::mkdir((dir / "a-directory").c_str(), 0755);
    ::mkdir((dir / "a-directory/ux-stub").c_str(), 0755);
    struct Row {
        const char* folder;
        const char* error;
    } rows[] = {
        {"nothing-here", "Could not find UX process."},
        {"a-directory", "Could not find UX process."},
        {"not-executable", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        App app(UxOptions(), nullptr, nullptr, nullptr);
        app.SetUxExecutableDirectory(dir / row.folder);
        StartupLogCapture log;
        EXPECT_FALSE(app.LaunchUx());
        EXPECT_FALSE(app.HasUxProcess());
        const std::string error =
            row.error ? row.error : "Failed to start UX process " + dir / row.folder + "/ux-stub.";
        std::vector<Testing::CapturedLogLine> lines = log.Take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, error);
        EXPECT_EQ(lines.back().level, static_cast<uint32_t>(kLogLevelError));
    }
}

// The start with a missing UI executable fails the run before the modules start.
TEST(UxLaunchTest, RunFailsWhenTheUiIsMissing)
{
    TempDir dir;
    App app(UxOptions(), nullptr, nullptr, nullptr);
    app.SetUxExecutableDirectory(dir.Path());
    StartupLogCapture log;
    EXPECT_NE(app.Run().code, 0);
    EXPECT_EQ(log.Count("Could not find UX process."), 1u);
    EXPECT_EQ(log.Count("End Launch Ux Process"), 0u);
}

TEST(UxStopTest, GracefulEndOrKillOfTheWholeTree)
{
    struct Row {
        const char* name;
        const char* tail;
        const char* outcome;
        int64_t exitCode;
    } rows[] = {
        {"ends in time", "exit 0", "The UX process has stopped.", 0},
        {"killed", "sleep 60 & echo $! > \"$here/child\"; wait",
         "Failed to stop UX process gracefully, killing the process instead.", 137},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string script = WriteUxScript(dir, "ux-stub", row.tail);
        App app(UxOptions(), nullptr, nullptr, nullptr);
        app.SetUxStopTimeout(300);
        std::shared_ptr<UxProcessHandle> process = SpawnScript(script);
        ASSERT_TRUE(process);
        ASSERT_TRUE(WaitFor([&] { return FileExists(dir / "args"); }));
        uint32_t child = 0;
        if (row.exitCode != 0) {
            ASSERT_TRUE(WaitFor([&] { return !TempDir::ReadFile(dir / "child").empty(); }));
            child = static_cast<uint32_t>(std::stoul(TempDir::ReadFile(dir / "child")));
            ASSERT_TRUE(IsProcessRunning(child));
        }
        StartupLogCapture log;
        app.StopUx(process);
        std::vector<std::string> texts;
        for (const auto& line : log.Take())
            texts.push_back(line.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"Waiting for the UX to hide.", "Waiting for the UX to quit.",
                                                   "Waiting for the UX process to stop.", row.outcome}));
        ASSERT_TRUE(WaitFor([&] { return process->ExitCode().has_value(); }));
        EXPECT_EQ(*process->ExitCode(), row.exitCode);
        if (child != 0) {
            EXPECT_TRUE(WaitFor([&] { return !IsProcessRunning(child); }));
        }
        // "HideAll" and "Quit" wait for acknowledgements.
        EXPECT_EQ(app.GetPendingUxStateRequestCount(), 2u);
    }
}

TEST(UxStopTest, WithoutProcessOrHeadless)
{
    {
        App app(UxOptions(), nullptr, nullptr, nullptr);
        StartupLogCapture log;
        app.StopUx(nullptr);
        EXPECT_EQ(log.Count("The UX process is not running."), 1u);
        EXPECT_EQ(app.GetPendingUxStateRequestCount(), 0u);
    }
    {
        App app(HeadlessUxOptions(), nullptr, nullptr, nullptr);
        StartupLogCapture log;
        app.StopUx(std::make_shared<FakeUxProcess>());
        EXPECT_EQ(log.Count("The UX process is never launched when running in headless mode."), 1u);
        EXPECT_EQ(log.Count("Ux state set to HideAll."), 1u);
        EXPECT_EQ(app.GetUxState(), "Quit");
    }
}

// ---- State requests

// Collects the "/veskclient/ux-state/request" events of an App.
struct StateRequestEvents {
    explicit StateRequestEvents(App& app)
    {
        const std::string name = JsonApiEventName("/veskclient/ux-state/request");
        app.GetServer().DeclareEvent(name, nullptr);
        static_cast<BindingManager&>(app.GetServer()).Subscribe(name, 1, [this](const BindingProperty& event) {
            const BindingProperty& data = event.GetMember("data");
            requests.emplace_back(static_cast<uint32_t>(data.GetMember("requestId").GetUnsignedOr(99999)),
                                  data.GetMember("state").GetStringOr(none));
        });
    }
    const std::string none;
    std::vector<std::pair<uint32_t, std::string>> requests;
};

TEST(UxStateTest, IdsCountFromZeroAndOnlyAcknowledgedStatesCount)
{
    App app(UxOptions(), nullptr, nullptr, nullptr);
    StateRequestEvents events(app);
    StartupLogCapture log;
    app.SetUxState("ShowMain");
    app.SetUxState("MinimizeAll");
    app.MinimizeUx();
    EXPECT_EQ(events.requests, (std::vector<std::pair<uint32_t, std::string>>{
                                   {0, "ShowMain"}, {1, "MinimizeAll"}, {2, "MinimizeAll"}}));
    EXPECT_EQ(app.GetUxState(), "");

    app.AckUxState(0);
    EXPECT_EQ(app.GetUxState(), "ShowMain");
    EXPECT_EQ(log.Count("Ux state set to ShowMain."), 1u);
    app.AckUxState(0);
    app.AckUxState(7);
    EXPECT_EQ(log.Count("Attempted to ack ux state change requestId 0 which is no longer pending."), 1u);
    EXPECT_EQ(log.Count("Attempted to ack ux state change requestId 7 which is no longer pending."), 1u);
    EXPECT_EQ(app.GetUxState(), "ShowMain");
    app.AckUxState(1);
    EXPECT_EQ(app.GetUxState(), "MinimizeAll");
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), 1u);
}

TEST(UxStateTest, HeadlessSetsTheStateAtOnceAndStillPublishes)
{
    App app(HeadlessUxOptions(), nullptr, nullptr, nullptr);
    StateRequestEvents events(app);
    app.SetUxState("HideAll");
    EXPECT_EQ(app.GetUxState(), "HideAll");
    EXPECT_EQ(events.requests, (std::vector<std::pair<uint32_t, std::string>>{{0, "HideAll"}}));
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), 0u);
    // "ux-show" does nothing in headless mode.
    app.ShowUx();
    EXPECT_EQ(events.requests.size(), 1u);
    EXPECT_FALSE(app.HasUxProcess());
}

TEST(UxStateTest, PendingRequestsAreBounded)
{
    App app(UxOptions(), nullptr, nullptr, nullptr);
    const uint32_t total = static_cast<uint32_t>(App::kMaxPendingUxStateRequests) + 5;
    for (uint32_t i = 0; i < total; ++i)
        app.SetUxState("ShowMain");
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), App::kMaxPendingUxStateRequests);
    EXPECT_FALSE(app.CompleteUxStateRequest(4));  // among the oldest, dropped
    EXPECT_TRUE(app.CompleteUxStateRequest(5));
    EXPECT_TRUE(app.CompleteUxStateRequest(total - 1));
}

// ---- Launch requests and the main loop

TEST(UxLaunchRequestTest, RefusedOnlyWhileTheHeldProcessRuns)
{
    TempDir dir;
    WriteUxScript(dir, "ux-stub", "exit 0");
    App app(UxOptions(), nullptr, nullptr, nullptr);
    app.SetUxExecutableDirectory(dir.Path());
    StartupLogCapture log;

    app.SetUxProcess(std::make_unique<FakeUxProcess>());  // running
    app.OnLaunchUxRequest();
    EXPECT_EQ(log.Count("Could not launch ux process since it is already running."), 1u);
    EXPECT_EQ(log.Count("Starting UX process " + dir / "ux-stub."), 0u);

    // The held process has ended: it is replaced, and the requests meant for it are dropped.
    app.SetUxState("ShowMain");
    app.SetUxProcess(std::make_unique<FakeUxProcess>(3));
    app.OnLaunchUxRequest();
    EXPECT_EQ(log.Count("Starting UX process " + dir / "ux-stub."), 1u);
    EXPECT_EQ(log.Count("Could not launch ux process since it is already running."), 1u);
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), 0u);
    EXPECT_TRUE(WaitFor([&] { return FileExists(dir / "args"); }));

    // After an unload (the handle moved away) it launches.
    app.Quit();
    app.RunMainLoop();
    EXPECT_FALSE(app.HasUxProcess());
    ::unlink((dir / "args").c_str());
    app.OnLaunchUxRequest();
    EXPECT_TRUE(app.HasUxProcess());
    EXPECT_TRUE(WaitFor([&] { return FileExists(dir / "args"); }));
    EXPECT_EQ(log.Count("Starting UX process " + dir / "ux-stub."), 2u);
}

TEST(UxMainLoopTest, ExitCodesOfTheUi)
{
    struct Row {
        int exitCode;
        bool loaded;
        const char* log;
        bool quits;
    } rows[] = {
        {1, true, "UX process no longer running on user request (exit code 1). Exiting...", true},
        {255, true, "UX process no longer running on user request (exit code 255). Exiting...", true},
        {3, true, "UX process unexpectedly exited (exit code 3). Restarting it...", false},
        {3, false, "UX process failed to start (exit code 3)!", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.log);
        TempDir dir;
        const std::string script = WriteUxScript(dir, "ux-stub", "exit " + std::to_string(row.exitCode));
        App app(UxOptions(), nullptr, nullptr, nullptr);
        app.SetUxProcess(SpawnScript(script));
        app.SetUxLoadComplete(row.loaded);
        StartupLogCapture log;
        ASSERT_TRUE(WaitFor([&] {
            app.MainLoopTick();
            return app.GetUxUnloadState() != 0;
        }));
        EXPECT_EQ(log.Count(row.log), 1u);
        EXPECT_EQ(app.IsQuitRequested(), row.quits);
        EXPECT_EQ(app.GetUxCrashCount(), row.quits ? 0u : 1u);
    }
}

// A restart counts a crash, publishes the count and relaunches the UI after the unload.
TEST(UxMainLoopTest, RestartRelaunchesAfterTheUnload)
{
    TempDir dir;
    WriteUxScript(dir, "ux-stub", "exec sleep 60");
    App app(UxOptions(), nullptr, nullptr, nullptr);
    app.SetUxExecutableDirectory(dir.Path());
    app.SetUxStopTimeout(100);
    const std::string channel = JsonApiEventName("/veskclient/ux-crash-count");
    app.GetServer().DeclareEvent(channel, nullptr);
    uint64_t published = 0;
    static_cast<BindingManager&>(app.GetServer()).Subscribe(channel, 1, [&](const BindingProperty& event) {
        published = event.GetMember("data").GetMember("crashCount").GetUnsignedOr(0);
    });
    app.SetUxProcess(std::make_unique<FakeUxProcess>(9));
    app.RestartUx();
    EXPECT_EQ(published, 1u);
    EXPECT_EQ(app.GetUxUnloadState(), 1);
    // The loop runs the unload and the relaunch; a quit ends it once the new UI has started.
    StartupLogCapture log;
    std::thread quitter([&] {
        EXPECT_TRUE(WaitFor([&] { return FileExists(dir / "args"); }));
        app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false, false);
    });
    app.RunMainLoop();
    quitter.join();
    EXPECT_EQ(app.GetUxCrashCount(), 1u);
    EXPECT_FALSE(app.HasUxProcess());
    EXPECT_EQ(log.Count("Starting UX process " + dir / "ux-stub."), 1u);
    EXPECT_EQ(log.Count("Failed to stop UX process gracefully, killing the process instead."), 1u);
}

// A quit that arrives while a restart's unload runs ends the back end without a new UI process.
TEST(UxMainLoopTest, QuitDuringARestartDoesNotRelaunch)
{
    TempDir dir;
    WriteUxScript(dir, "ux-stub", "exec sleep 60");
    App app(UxOptions(), nullptr, nullptr, nullptr);
    app.SetUxExecutableDirectory(dir.Path());
    app.Steps().stopUx = [&](std::shared_ptr<UxProcessHandle>) {
        app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false, false);
        WaitFor([&] { return app.IsQuitRequested(); });
    };
    app.SetUxProcess(std::make_unique<FakeUxProcess>(9));
    StartupLogCapture log;
    app.RestartUx();
    app.RunMainLoop();
    EXPECT_TRUE(app.IsQuitRequested());
    EXPECT_FALSE(app.HasUxProcess());
    EXPECT_EQ(log.Count("Starting UX process " + dir / "ux-stub."), 0u);
}

// Without a "UxShutdown" thread the unload counts as ended and the UI process is killed.
TEST(UxMainLoopTest, AFailedShutdownThreadKillsTheUi)
{
    App app(UxOptions(), nullptr, nullptr, nullptr);
    app.SetUxShutdownThreadStarter([](void (*)(void*), void*) { return std::unique_ptr<ThreadHandle>(); });
    auto process = std::make_unique<FakeUxProcess>();
    std::shared_ptr<std::atomic<int>> kills = process->kills;
    app.SetUxProcess(std::move(process));
    app.SetUxState("ShowMain");
    app.Quit();
    app.RunMainLoop();
    EXPECT_EQ(kills->load(), 1);
    EXPECT_EQ(app.GetUxUnloadState(), 0);
    EXPECT_EQ(app.GetPendingUxStateRequestCount(), 0u);
}

// Each launch opens "ux_run"; the first of kill, restart or unload ends it, and only once.
TEST(UxMainLoopTest, UxRunEndsOncePerLaunchOnKillRestartOrUnload)
{
    TempDir dir;
    WriteUxScript(dir, "ux-stub", "exec sleep 60");
    App app(UxOptions(), nullptr, nullptr, nullptr);
    RecordingAppTracing recorder;
    app.SetTracing(&recorder);
    app.SetUxExecutableDirectory(dir.Path());
    app.SetUxStopTimeout(100);
    ASSERT_TRUE(app.LaunchUx());
    app.KillUx();
    app.RestartUx();  // after the kill: nothing more to end, but the UI comes back after the unload
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"begin ux_run", "end ux_run"}));

    // The loop unloads the killed UI and launches the new one; the quit's unload ends its run.
    std::thread quitter([&] {
        EXPECT_TRUE(WaitFor([&] { return recorder.Calls().size() == 3; }));
        app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false, false);
    });
    app.RunMainLoop();
    quitter.join();
    EXPECT_EQ(recorder.Calls(),
              (std::vector<std::string>{"begin ux_run", "end ux_run", "begin ux_run", "end ux_run"}));
    EXPECT_FALSE(app.HasUxProcess());
    app.SetTracing(nullptr);
}

}  // namespace
}  // namespace Vesk::Client
