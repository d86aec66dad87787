#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/remote_app_module.h"
#include "foundation/clocks.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

// Records the life calls of fake modules in one shared journal.
struct Journal {
    std::mutex lock;
    std::vector<std::string> entries;
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(entry);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return entries;
    }
};

class FakeModule : public RemoteAppModule {
public:
    FakeModule(App& app, const std::string& name, Journal& journal) : RemoteAppModule(app, name, ThreadingType::kMainThread), journal(journal) {}
    Result OnInit() override
    {
        journal.Add("init " + GetName());
        return initResult;
    }
    Result OnStart() override
    {
        journal.Add("start " + GetName());
        if (onStart)
            onStart();
        return startResult;
    }
    void OnStop() override { journal.Add("stop " + GetName()); }

    Journal& journal;
    Result initResult;
    Result startResult;
    std::function<void()> onStart;
};

AppOptions HeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct AppFixture : ::testing::Test {
    App app{HeadlessOptions(), nullptr, nullptr, nullptr};
    Journal journal;
    FakeModule a{app, "alpha", journal};
    FakeModule b{app, "beta", journal};
    FakeModule c{app, "gamma", journal};

    void SetUp() override
    {
        app.AddModule(&a);
        app.AddModule(&b);
        app.AddModule(&c);
    }
};

TEST_F(AppFixture, ModulesStartInCreationOrderAndAQuitFromAnotherThreadEndsTheLoop)
{
    std::atomic<bool> started{false};
    c.onStart = [&] { started = true; };
    std::atomic<int64_t> quitQueuedAt{0};
    std::thread quitter([&] {
        ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return started.load(); }));
        quitQueuedAt = SteadyNowNanoseconds();
        app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false, false);
    });
    const AppRunResult result = app.Run();
    const int64_t returnedAt = SteadyNowNanoseconds();
    quitter.join();

    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(app.IsQuitRequested());
    EXPECT_LT(returnedAt - quitQueuedAt.load(), 2'000'000'000);
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"init alpha", "init beta", "init gamma", "start alpha",
                                                       "start beta", "start gamma", "stop gamma", "stop beta",
                                                       "stop alpha"}));
    EXPECT_EQ(app.GetStateText(), "Stopping");
    EXPECT_TRUE(app.OpenPhaseNames().empty());
}

TEST_F(AppFixture, AFailedStartStopsTheStartedModulesInReverseAndFails)
{
    b.startResult = {"cannot start", 1};
    const AppRunResult result = app.Run();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "cannot start");
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"init alpha", "init beta", "init gamma", "start alpha",
                                                       "start beta", "stop alpha"}));
}

TEST_F(AppFixture, AFailedServerStartStopsEveryModuleAndFails)
{
    app.Steps().initRemotingServer = [] { return false; };
    const AppRunResult result = app.Run();
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"init alpha", "init beta", "init gamma", "start alpha",
                                                       "start beta", "start gamma", "stop gamma", "stop beta",
                                                       "stop alpha"}));
}

TEST(AppRunTest, ModuleDataCodesMapToRunCodes)
{
    struct Row {
        bool atInit;
        int32_t moduleCode;
        int32_t runCode;
        std::vector<std::string> journal;
    } rows[] = {
        {true, 2, 3, {"init alpha", "init beta"}},
        {true, 3, 2, {"init alpha", "init beta"}},
        {false, 3, 2, {"init alpha", "init beta", "start alpha", "start beta", "stop alpha"}},
        {false, 2, 3, {"init alpha", "init beta", "start alpha", "start beta", "stop alpha"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.moduleCode) + (row.atInit ? " at init" : " at start"));
        App app(HeadlessOptions(), nullptr, nullptr, nullptr);
        Journal journal;
        FakeModule a(app, "alpha", journal);
        FakeModule b(app, "beta", journal);
        (row.atInit ? b.initResult : b.startResult) = {"bad", row.moduleCode};
        app.AddModule(&a);
        app.AddModule(&b);
        const AppRunResult result = app.Run();
        EXPECT_EQ(result.code, row.runCode);
        EXPECT_EQ(result.message, "bad");
        EXPECT_EQ(journal.Get(), row.journal);
    }
}

// A headless App that takes the process singleton (no "--allow-multiple-clients"), with one module.
struct SingletonRun {
    static AppOptions Options()
    {
        AppOptions options = HeadlessOptions();
        options.arguments = {"--headless"};
        return options;
    }
    App app{Options(), nullptr, nullptr, nullptr};
    Journal journal;
    FakeModule module{app, "alpha", journal};
    SingletonRun() { app.AddModule(&module); }
};

TEST(AppRunTest, ASecondInstanceExitsBeforeAnyModuleStarts)
{
    SingletonRun run;
    App& app = run.app;
    Journal& journal = run.journal;
    std::string password;
    app.Steps().acquireProcessSingleton = [&](const std::string& value, bool) {
        password = value;
        return false;
    };
    const AppRunResult result = app.Run();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(password.size(), 22u);
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"init alpha"}));
}

// Every early way out ends the phases it began: none is left open, none is ended twice.
TEST(AppRunTest, EarlyExitsEndTheirPhasesOnce)
{
    struct Row {
        const char* name;
        std::function<void(App& app, FakeModule& module)> arrange;
        const char* logged;  // a line the exit logs, or null
    };
    const Row rows[] = {
        {"second instance",
         [](App& app, FakeModule&) { app.Steps().acquireProcessSingleton = [](const std::string&, bool) { return false; }; },
         "Client already running, exiting."},
        {"module init fails", [](App&, FakeModule& module) { module.initResult = {"bad", 1}; }, nullptr},
        {"socket fails", [](App& app, FakeModule&) { app.Steps().initRemotingSocket = [] { return false; }; }, nullptr},
        {"module start fails", [](App&, FakeModule& module) { module.startResult = {"bad", 1}; }, nullptr},
        {"server fails", [](App& app, FakeModule&) { app.Steps().initRemotingServer = [] { return false; }; }, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Testing::StartupLogCapture log;
        SingletonRun run;
        App& app = run.app;
        row.arrange(app, run.module);
        app.Run();
        EXPECT_TRUE(app.OpenPhaseNames().empty()) << ::testing::PrintToString(app.OpenPhaseNames());
        bool exitLogged = row.logged == nullptr;
        for (const Testing::CapturedLogLine& line : log.Take()) {
            EXPECT_EQ(line.text.rfind("PhaseStack", 0), std::string::npos) << line.text;
            exitLogged = exitLogged || line.text == row.logged;
        }
        EXPECT_TRUE(exitLogged);
    }
}

TEST(AppRunTest, MultipleClientsTakeNoSingleton)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    Journal journal;
    FakeModule a(app, "alpha", journal);
    a.onStart = [&] { app.Quit(); };
    app.AddModule(&a);
    bool asked = false;
    app.Steps().acquireProcessSingleton = [&](const std::string&, bool) {
        asked = true;
        return true;
    };
    EXPECT_EQ(app.Run().code, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"init alpha", "start alpha", "stop alpha"}));
}

TEST(AppPhaseTest, EndingAnOuterPhaseEndsTheInnerOnes)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    Testing::StartupLogCapture log;
    const uint32_t outer = app.BeginPhase("outer", true);
    app.BeginPhase("inner", false);
    const uint32_t other = app.BeginPhase("other", false);
    app.EndPhase(other);
    app.BeginPhase("innermost", true);
    EXPECT_EQ(app.OpenPhaseNames(), (std::vector<std::string>{"outer", "inner", "innermost"}));
    app.EndPhase(other);  // ended already while others are open
    app.EndPhase(outer);
    EXPECT_TRUE(app.OpenPhaseNames().empty());
    app.EndPhase(outer);  // unknown now: logged, nothing changes
    EXPECT_TRUE(app.OpenPhaseNames().empty());

    std::vector<std::string> texts;
    for (const Testing::CapturedLogLine& line : log.Take()) {
        EXPECT_EQ(line.categories, kLogCategoryDbg) << line.text;
        // Durations vary: keep the text up to them.
        texts.push_back(line.text.substr(0, line.text.find(" - duration was ")));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Phase Begin - outer", "Phase Begin - innermost",
                                               "PhaseStack couldn't find phase when trying to end #3",
                                               "Phase End - innermost", "Phase End - outer",
                                               "PhaseStack was empty when trying to end #1"}));
}

TEST(AppConstructionTest, InstallSettingsGiveBuildInfoAndListenAddress)
{
    struct Row {
        const char* name;
        bool withSettings;
        bool withBuild;
        bool withPatchline;
        const char* listenAddress;  // null: no member
        BuildInfo expected;
        std::string expectedAddress;
    } rows[] = {
        {"no settings", false, false, false, nullptr, {}, "127.0.0.1"},
        {"settings without build", true, false, false, nullptr, {}, "127.0.0.1"},
        {"build without patchline", true, true, false, nullptr, {"main", "", "1.2.3", ""}, "127.0.0.1"},
        {"whole build and address", true, true, true, "127.0.0.2", {"main", "live", "1.2.3", ""}, "127.0.0.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty settings = BindingProperty::NewStructure();
        if (row.withBuild) {
            BindingProperty& build = settings["build"];
            build = BindingProperty::NewStructure();
            build["branch"].SetString("main");
            if (row.withPatchline)
                build["patchline"].SetString("live");
            build["patchline-visible-name"].SetUnsigned(7);  // not a string: stays empty
        }
        if (row.listenAddress != nullptr)
            settings["listen_address"].SetString(row.listenAddress);
        AppOptions options = HeadlessOptions();
        options.version = "1.2.3";
        App app(options, nullptr, row.withSettings ? &settings : nullptr, nullptr);
        EXPECT_EQ(app.GetBuildInfo().branch, row.expected.branch);
        EXPECT_EQ(app.GetBuildInfo().patchline, row.expected.patchline);
        EXPECT_EQ(app.GetBuildInfo().version, row.expected.version);
        EXPECT_EQ(app.GetBuildInfo().patchlineVisibleName, row.expected.patchlineVisibleName);
        EXPECT_EQ(app.GetListenAddress(), row.expectedAddress);
        EXPECT_EQ(app.GetStateText(), "Initializing");
        EXPECT_TRUE(app.IsHeadless());
    }
}

TEST(AppSchedulerSettingsTest, TracingAndStackSizeComeFromTheCommandLine)
{
    LocalDateTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 9;
    time.hour = 7;
    time.minute = 5;
    time.second = 1;
    EXPECT_EQ(SchedulerTraceFileName("/base/Logs/client/", time, 4242, "TestApp"),
              "/base/Logs/client/2024-03-09T07-05-01_4242_TestApp-scheduler.json");

    struct Row {
        const char* name;
        bool developer;
        std::vector<std::string> arguments;
        std::string traceFile;
        bool quieter;
        uint64_t stackSize;
    } rows[] = {
        {"defaults", false, {}, "", false, 0x80000},
        {"tracing needs developer mode", false, {"--scheduler-tracing=/tmp/t.json"}, "", false, 0x80000},
        {"trace path and stack size", true, {"--scheduler-tracing=/tmp/t.json", "--scheduler-stack-size=1048576"},
         "/tmp/t.json", false, 1048576},
        {"quieter", true, {"--scheduler-tracing-quieter=/tmp/q.json", "--scheduler-stack-size=0"}, "/tmp/q.json", true,
         0x80000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppOptions options = HeadlessOptions();
        options.developerFeatures = row.developer;
        options.arguments.insert(options.arguments.end(), row.arguments.begin(), row.arguments.end());
        App app(options, nullptr, nullptr, nullptr);
        Journal journal;
        FakeModule a(app, "alpha", journal);
        a.initResult = {"stop here", 1};  // the run ends right after creating the scheduler
        app.AddModule(&a);
        app.Run();
        ASSERT_NE(app.GetScheduler(), nullptr);
        const AppSchedulerSettings& settings = app.GetScheduler()->Settings();
        EXPECT_EQ(settings.traceFileName, row.traceFile);
        EXPECT_EQ(settings.traceQuieter, row.quieter);
        EXPECT_EQ(settings.stackSize, row.stackSize);
        EXPECT_EQ(settings.yieldWaitMs, 5);
        EXPECT_EQ(settings.dedicatedWaitMs, 5000);
        EXPECT_EQ(settings.systemTickMs, 25);
    }
}

TEST(AppMainThreadTest, TimedJobsWaitForTheirDueTimeAndImmediateOnesRunFirst)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    std::vector<std::string> ran;
    const int64_t now = SteadyNowNanoseconds();
    app.QueueJob("foundation", "test", "later", [&] { ran.push_back("later"); }, now + 30'000'000, false, false, false);
    app.QueueJob("foundation", "test", "now", [&] { ran.push_back("now"); }, now, false, false, false);
    app.RunMainThreadJobs();
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] {
        app.MainLoopTick();
        return ran.size() == 2;
    }, 2s));
    EXPECT_EQ(ran.back(), "later");
    EXPECT_GE(SteadyNowNanoseconds(), now + 30'000'000);
}

TEST(AppMainThreadTest, QuitTwiceChangesNothingMore)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    app.Quit();
    EXPECT_EQ(app.GetUxUnloadState(), 1);
    app.Quit();
    EXPECT_EQ(app.GetUxUnloadState(), 1);
    // One unload runs (without a UI process) and then the loop ends.
    app.RunMainLoop();
    EXPECT_EQ(app.GetUxUnloadState(), 0);
}

TEST(AppMainThreadTest, UiStateCompletionMayStartANewRequest)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    uint32_t second = 0;
    const uint32_t first = app.AddUxStateRequest([&] { second = app.AddUxStateRequest([] {}); });
    EXPECT_TRUE(app.CompleteUxStateRequest(first));
    EXPECT_FALSE(app.CompleteUxStateRequest(first));
    EXPECT_TRUE(app.CompleteUxStateRequest(second));
}

TEST(RemoteAppModuleTest, RequestsRunOnTheQueueOfTheFirstPathSegment)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    Journal journal;
    FakeModule caller(app, "crash-reporting", journal);
    FakeModule dataStore(app, "data-store", journal);
    std::string servedPath;
    std::thread::id servedOn;
    app.SetLocalRequestExecutor([&](RemotingBindingResult* result, const RemotingBindingRequest* request) {
        servedPath = request->path.Get();
        servedOn = std::this_thread::get_id();
        result->httpStatus.Set(200);
    });
    RemotingBindingRequest request{};
    request.httpMethod.Set(2);
    request.path.Set("/data-store/v1/install-settings");
    RemotingBindingResult result{};
    caller.RequestInternal(&result, &request);
    EXPECT_EQ(result.httpStatus.Get(), 200);
    EXPECT_EQ(servedPath, "/data-store/v1/install-settings");
    EXPECT_EQ(servedOn, std::this_thread::get_id());

    // No such queue and no "unspecified" queue: refused at once.
    request.path.Set("/nowhere/v1/thing");
    caller.RequestInternal(&result, &request);
    EXPECT_EQ(result.httpStatus.Get(), 503);
    EXPECT_STREQ(result.status.errorText.Get(), "Module backend request not queued because client shutting down");
    result.release.Get()(&result);
}

TEST(RemoteAppModuleTest, QueuedJobsRunOnTheModuleQueueAfterTheirDelay)
{
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    Journal journal;
    FakeModule module(app, "telemetry", journal);
    static std::atomic<int> calls{0};
    calls = 0;
    const int64_t queuedAt = SteadyNowNanoseconds();
    EXPECT_NE(module.QueueJobInternal("tick", [](void*) { ++calls; }, nullptr, 0.05, false), 0u);
    app.RunMainThreadJobs();
    EXPECT_EQ(calls.load(), 0);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] {
        app.MainLoopTick();
        return calls.load() == 1;
    }, 2s));
    EXPECT_GE(SteadyNowNanoseconds() - queuedAt, 50'000'000);
}

}  // namespace
}  // namespace Vesk::Client
