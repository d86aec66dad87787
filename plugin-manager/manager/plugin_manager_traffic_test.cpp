// Traffic between plug-ins through the running manager: event delivery, local requests (with the
// caller the routes see), direct requests, the manager's local API and published function names.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_tracing.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/failures/failure.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/local_caller.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/plugin_routes.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

std::mutex trafficJournalLock;
std::vector<std::string> trafficJournal;

void NoteTraffic(const std::string& line)
{
    std::lock_guard<std::mutex> hold(trafficJournalLock);
    trafficJournal.push_back(line);
}

std::vector<std::string> TakeTrafficJournal()
{
    std::lock_guard<std::mutex> hold(trafficJournalLock);
    std::vector<std::string> lines;
    lines.swap(trafficJournal);
    return lines;
}

bool JournalHas(const std::string& line)
{
    std::lock_guard<std::mutex> hold(trafficJournalLock);
    return std::find(trafficJournal.begin(), trafficJournal.end(), line) != trafficJournal.end();
}

std::string ThreadText()
{
    std::ostringstream text;
    text << std::this_thread::get_id();
    return text.str();
}

// The plug-ins created by the factories, by index: a, b, c, d.
PluginAppModule* instances[4] = {};

// A route that notes who called it and on which thread.
void RegisterProbe(PluginAppModule& plugin, const std::string& path, const std::string& tag,
                   RouteCallers callers = RouteCallers::Anyone)
{
    RegisterRest<RemotingResult(const RemotingRequest*)>(
        plugin, kHttpMethodGet, path,
        [tag](const RemotingRequest*) {
            const std::string* caller = CurrentLocalCaller();
            NoteTraffic(tag + " caller " + (caller != nullptr ? *caller : "none"));
            NoteTraffic(tag + " thread " + ThreadText());
            BindingProperty value;
            value.SetString(tag);
            return RemotingResult(value);
        },
        callers);
}

template <int Index>
class TrafficPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        if constexpr (Index == 0) {
            RegisterProbe(*this, "/tr-a/v1/who", "a who");
            RegisterProbe(*this, "/tr-a/v1/plugins-only", "a plugins-only", RouteCallers::PluginsOnly);
            RegisterProbe(*this, "/tr-a/assets/logo", "a asset");
            RegisterProbe(*this, "/tr-shared/v1/same", "a same");
        } else if constexpr (Index == 1) {
            RegisterProbe(*this, "/tr-b/v1/self", "b self");
            RegisterProbe(*this, "/tr-shared/v1/same", "b same");
        }
    }
    bool Initialize() override
    {
        instances[Index] = this;
        return true;
    }
    void Finalize() override { instances[Index] = nullptr; }
};

void TrafficFactoryA(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<TrafficPlugin<0>>(out, info, "tr-a"); }
void TrafficFactoryB(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<TrafficPlugin<1>>(out, info, "tr-b"); }
void TrafficFactoryC(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<TrafficPlugin<2>>(out, info, "tr-c"); }
void FactoryD(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<TrafficPlugin<3>>(out, info, "tr-d"); }

constexpr PluginRegistryEntry kTrafficRows[] = {
    {"vqx-be-tr-a", &TrafficFactoryA}, {"vqx-be-tr-b", &TrafficFactoryB}, {"vqx-be-tr-c", &TrafficFactoryC}, {"vqx-be-tr-d", &FactoryD},
};
constexpr PluginRegistry kTrafficRegistry{kTrafficRows};

constexpr char kTrafficManifest[] = R"({"id": "traffic", "preloaded_plugins": [], "plugins": [
    {"name": "vqx-be-tr-a"}, {"name": "vqx-be-tr-b"}, {"name": "vqx-be-tr-c"}, {"name": "vqx-be-tr-d"}]})";

std::string TrafficDescription(const std::string& name, const std::string& dependencies, const std::string& extra = "")
{
    return R"({"name": ")" + name + R"(", "veskMeta": {"type": "backend", "subtype": "logic")" + extra +
           R"(}, "pluginDependencies": [)" + dependencies + "]}";
}

struct TrafficLoggerHold {
    TrafficLoggerHold() { Logger::Create(); }
    ~TrafficLoggerHold() { Logger::Release(); }
};

AppOptions TrafficHeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

// One answer of a local request: status, error text and value.
struct Answer {
    int32_t status = 0;
    std::string error;
    BindingProperty value;
};

Answer TakeAnswer(RemotingBindingResult& result)
{
    Answer answer;
    answer.status = result.httpStatus.Get();
    if (result.status.errorText.Get() != nullptr)
        answer.error = result.status.errorText.Get();
    ConvertFromCBindingProperty(answer.value, result.status.value);
    if (result.release.Get() != nullptr)
        result.release.Get()(&result);
    return answer;
}

struct TrafficFixture : ::testing::Test {
    Vesk::Testing::TempDir folder;
    TrafficLoggerHold loggerHold;
    Testing::StartupLogCapture log;
    App app{TrafficHeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;

    void SetUp() override
    {
        TakeTrafficJournal();
        folder.WriteFile("vqx-be-tr-a/description.json",
                         TrafficDescription("vqx-be-tr-a", "", R"(, "implements": ["vqx-be-tr-contract"])"));
        folder.WriteFile("vqx-be-tr-b/description.json", TrafficDescription("vqx-be-tr-b", R"("vqx-be-tr-a")"));
        folder.WriteFile("vqx-be-tr-c/description.json",
                         TrafficDescription("vqx-be-tr-c", R"("vqx-be-tr-contract")", R"(, "threading": "parallel")"));
        folder.WriteFile("vqx-be-tr-d/description.json", TrafficDescription("vqx-be-tr-d", ""));
        folder.WriteFile("plugin-manifest.json", kTrafficManifest);
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kTrafficRegistry;
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
    }

    // Runs the body on the main thread once the plug-ins run, then stops the App.
    void RunWithPlugins(const std::function<void()>& body)
    {
        app.Steps().initRemotingServer = [&] {
            body();
            app.Quit();
            return true;
        };
        ASSERT_EQ(app.Run().code, 0);
    }

    // A request of a plug-in through its CoreApi table.
    static Answer Request(PluginAppModule& plugin, int32_t method, const std::string& path)
    {
        RemotingBindingRequest request{};
        request.httpMethod.Set(method);
        request.path.Set(path.c_str());
        RemotingBindingResult result{};
        plugin.RequestInternal(&result, &request);
        return TakeAnswer(result);
    }

    // A request from outside any plug-in.
    Answer Get(const std::string& path)
    {
        RemotingBindingRequest request{};
        request.httpMethod.Set(kHttpMethodGet);
        request.path.Set(path.c_str());
        RemotingBindingResult result{};
        app.GetLocalRequestExecutor()(&result, &request);
        return TakeAnswer(result);
    }

    // Waits until every job queued on the queue before this call has run.
    void Drain(const std::string& queue)
    {
        const std::string mark = "drained " + queue + " " + std::to_string(++drains);
        ASSERT_NE(app.QueueJob(queue, "test", "drain", [mark] { NoteTraffic(mark); }, SteadyNowNanoseconds(), false, false,
                               false),
                  0u);
        ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return JournalHas(mark); }));
    }

    bool LogHas(const std::string& part, uint32_t level)
    {
        for (const Testing::CapturedLogLine& line : log.Take()) {
            if (line.level == level && line.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    int drains = 0;
};

// ---- Events

void NoteEvent(const CBindingEvent* event)
{
    NoteTraffic(std::string(static_cast<const char*>(event->context.Get())) + " got " + event->eventName.Get() + " on " +
         ThreadText());
}

void Fire(PluginAppModule& plugin, const std::string& eventName, uint32_t target)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["uri"].SetString("/tr-a/v1/thing");
    value["eventType"].SetString("Update");
    value["data"].SetSigned(1);
    CBindingProperty packed{};
    ASSERT_TRUE(ConvertToCBindingProperty(packed, value, nullptr));
    CBindingEvent event{};
    event.eventName.Set(eventName.c_str());
    event.data = packed;
    event.wakeWord.Set(target);
    plugin.FireEvent(&event);
    packed.Clear();
}

std::vector<std::string> Receivers(const std::vector<std::string>& lines, const std::string& eventName)
{
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const size_t at = line.find(" got " + eventName + " on ");
        if (at != std::string::npos)
            names.push_back(line.substr(0, at));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(TrafficFixture, EventsReachDependantsOnTheirOwnQueues)
{
    RunWithPlugins([&] {
        ASSERT_TRUE(std::all_of(std::begin(instances), std::end(instances), [](auto* p) { return p != nullptr; }));
        const char* tags[] = {"a", "b", "c", "d"};
        const std::string channel = "OnJsonApiEvent_tr-a_v1_thing";
        for (int i = 0; i < 4; ++i)
            instances[i]->SubscribeInternal(channel.c_str(), instances[i]->GetModuleId(), &NoteEvent,
                                            const_cast<char*>(tags[i]), false);
        const std::string queues[] = {"tr-a", "tr-b", "tr-c", "tr-d"};
        const auto drainAll = [&] {
            for (const std::string& queue : queues)
                Drain(queue);
        };

        struct Row {
            const char* name;
            std::function<void()> fire;
            std::vector<std::string> receivers;
        };
        std::atomic<bool> release{false};
        const Row rows[] = {
            // A's own event: B depends on A, C on a contract A implements, D on neither; A itself.
            {"fired by a plug-in", [&] { Fire(*instances[0], channel, 0); }, {"a", "b", "c"}},
            // Fired by the App: every subscriber.
            {"fired by the App",
             [&] {
                 BindingProperty value = BindingProperty::NewStructure();
                 value["uri"].SetString("/tr-a/v1/thing");
                 CBindingProperty packed{};
                 ASSERT_TRUE(ConvertToCBindingProperty(packed, value, nullptr));
                 app.GetServer().EmitEvent(channel.c_str(), packed, 0);
                 packed.Clear();
             },
             {"a", "b", "c", "d"}},
            // D's event reaches only D itself (nobody depends on it).
            {"fired by an independent plug-in", [&] { Fire(*instances[3], channel, 0); }, {"d"}},
            // A target id: only the subscriber registered with that id.
            {"target id", [&] { Fire(*instances[0], channel, instances[2]->GetModuleId()); }, {"c"}},
            // B unsubscribes while its delivery waits behind a busy job on its queue.
            {"unsubscribed before delivery",
             [&] {
                 app.QueueJob("tr-b", "test", "hold", [&] { Vesk::Testing::WaitFor([&] { return release.load(); }); },
                              SteadyNowNanoseconds(), false, false, false);
                 Fire(*instances[0], channel, 0);
                 instances[1]->UnsubscribeInternal(channel.c_str(), instances[1]->GetModuleId());
                 release.store(true);
             },
             {"a", "c"}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            TakeTrafficJournal();
            row.fire();
            drainAll();
            EXPECT_EQ(Receivers(TakeTrafficJournal(), channel), row.receivers);
        }

        // A second subscription to the same name replaces the first callback.
        instances[3]->SubscribeInternal(channel.c_str(), instances[3]->GetModuleId(), &NoteEvent,
                                        const_cast<char*>("d again"), false);
        TakeTrafficJournal();
        Fire(*instances[3], channel, 0);
        drainAll();
        EXPECT_EQ(Receivers(TakeTrafficJournal(), channel), std::vector<std::string>{"d again"});

        // Deliveries run on the subscriber's queue, not on the firing thread.
        Fire(*instances[0], channel, 0);
        drainAll();
        for (const std::string& line : TakeTrafficJournal()) {
            if (line.find(" got ") != std::string::npos) {
                EXPECT_EQ(line.find(ThreadText()), std::string::npos) << line;
            }
        }
    });
}

// Records the subscription and firing traces.
class EventTraces : public AppTracing {
public:
    void AddTraceRecord(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void BeginTimeSeriesEvent(const std::string&, uint64_t) override {}
    void EndTimeSeriesEvent(const std::string&, const char*) override {}
    void AddTimeSeriesMarker(const std::string&, const std::string&) override {}
    void AddNonTimingEvent(const std::string&, const std::string&, const std::string&) override {}
    void BeginTracingPhase(const std::string&, int32_t) override {}
    void EndTracingPhase(const std::string&) override {}
    void TraceModule(uint32_t, const std::string&, int32_t, int32_t) override {}
    void TraceSubscribe(const std::string& uri, uint32_t id) override { Add("subscribe " + uri, id); }
    void TraceUnsubscribe(const std::string& uri, uint32_t id) override { Add("unsubscribe " + uri, id); }
    void TraceEventFired(const std::string& name, uint32_t id) override { Add("fired " + name, id); }
    void TraceStepEvent(const std::string&, uint32_t) override {}
    void BeginPerformanceMetric(const std::string&) override {}
    void EndPerformanceMetric(const std::string&) override {}
    void TraceCriticalFlowEvent(const std::string&, bool, const std::string&) override {}
    void TraceCriticalFlowValue(const std::string&, bool, const BindingProperty&) override {}
    void RecordEvent(const std::string&, const std::string&, const BindingProperty&) override {}

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

private:
    void Add(const std::string& line, uint32_t id)
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line + " " + std::to_string(id));
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST_F(TrafficFixture, OnlyEventsOutsideTheResourceFamilyAreTraced)
{
    EventTraces traces;
    RunWithPlugins([&] {
        app.SetTracing(&traces);
        PluginAppModule& a = *instances[0];
        const std::string id = std::to_string(a.GetModuleId());
        for (const char* name : {"OnJsonApiEvent_tr-a_v1_thing", "OnJsonApiEvent", "OnTrSomething"}) {
            SCOPED_TRACE(name);
            traces.Take();
            a.SubscribeInternal(name, a.GetModuleId(), &NoteEvent, const_cast<char*>("a"), false);
            Fire(a, name, 0);
            a.UnsubscribeInternal(name, a.GetModuleId());
            const std::string text = name;
            const std::vector<std::string> expected =
                text.rfind("OnJsonApiEvent", 0) == 0
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{"subscribe " + text + " " + id, "fired " + text + " " + id,
                                               "unsubscribe " + text + " " + id};
            EXPECT_EQ(traces.Take(), expected);
        }
        app.SetTracing(nullptr);
    });
}

// ---- Local requests

std::string JournalValue(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return "(none)";
}

TEST_F(TrafficFixture, LocalRequestsAreCheckedRunAndCarryTheirCaller)
{
    RunWithPlugins([&] {
        PluginAppModule& b = *instances[1];
        const std::string here = ThreadText();
        struct Row {
            const char* name;
            int32_t method;
            const char* path;
            int32_t status;  // 0: any status but 412 (no such module runs here)
            const char* tag; // the probe that must have run, or null
            const char* caller;
            bool inlineRun;
        };
        const Row rows[] = {
            {"declared dependency", kHttpMethodGet, "/tr-a/v1/who", 200, "a who", "vqx-be-tr-b", false},
            {"the dependency's assets run inline", kHttpMethodGet, "/tr-a/assets/logo", 200, "a asset", "vqx-be-tr-b", true},
            {"itself, inline", kHttpMethodGet, "/tr-b/v1/self", 200, "b self", "vqx-be-tr-b", true},
            {"built-in module", kHttpMethodGet, "/process-control/v1/nothing", 0, nullptr, nullptr, false},
            {"undeclared", kHttpMethodGet, "/tr-d/v1/x", 412, nullptr, nullptr, false},
            {"no first segment", kHttpMethodGet, "/", 412, nullptr, nullptr, false},
            {"method 0", 0, "/tr-a/v1/who", 412, nullptr, nullptr, false},
            {"method 0 by name", 0, "GetTrAV1Who", 412, nullptr, nullptr, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            TakeTrafficJournal();
            log.Take();
            const Answer answer = Request(b, row.method, row.path);
            if (row.status != 0) {
                EXPECT_EQ(answer.status == 0 ? 200 : answer.status, row.status) << answer.error;
            } else {
                EXPECT_NE(answer.status, 412);
            }
            const std::vector<std::string> lines = TakeTrafficJournal();
            if (row.tag != nullptr) {
                EXPECT_EQ(answer.value.ToString(), row.tag);
                EXPECT_EQ(JournalValue(lines, std::string(row.tag) + " caller "), row.caller);
                EXPECT_EQ(JournalValue(lines, std::string(row.tag) + " thread ") == here, row.inlineRun);
            }
            if (row.status == 412) {
                const std::string text =
                    std::string("Plugin \"vqx-be-tr-b\" has not declared a dependency upon \"") + row.path + "\".";
                EXPECT_EQ(answer.error, text);
                EXPECT_TRUE(LogHas("VQE-655D07FD " + text, kLogLevelError));
            }
        }

        // A request from outside any plug-in has no caller.
        TakeJournal();
        EXPECT_EQ(Get("/tr-a/v1/who").value.ToString(), "a who");
        EXPECT_EQ(JournalValue(TakeTrafficJournal(), "a who caller "), "none");

        // The target's queue no longer takes jobs: 503.
        app.StopModule("tr-a", [] {}, [&] { app.RunMainThreadJobs(); });
        const Answer stopped = Request(b, kHttpMethodGet, "/tr-a/v1/who");
        EXPECT_EQ(stopped.status, 503);
        EXPECT_EQ(stopped.error, "Plugin backend request not queued because client shutting down");
    });
}

TEST_F(TrafficFixture, APluginsOnlyRouteRefusesEveryOtherCallerBeforeItsHandlerRuns)
{
    RunWithPlugins([&] {
        PluginAppModule& b = *instances[1];
        struct Row {
            const char* path;
            bool fromPlugin;
            int32_t status;
            const char* caller;  // what the handler saw; null: it did not run
        };
        const Row rows[] = {
            {"/tr-a/v1/plugins-only", true, 200, "vqx-be-tr-b"},
            {"/tr-a/v1/plugins-only", false, 403, nullptr},
            {"/tr-a/v1/who", true, 200, "vqx-be-tr-b"},
            {"/tr-a/v1/who", false, 200, "none"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.path) + (row.fromPlugin ? " from a plug-in" : " from outside"));
            TakeTrafficJournal();
            log.Take();
            const Answer answer = row.fromPlugin ? Request(b, kHttpMethodGet, row.path) : Get(row.path);
            EXPECT_EQ(answer.status == 0 ? 200 : answer.status, row.status) << answer.error;
            const std::vector<std::string> lines = TakeTrafficJournal();
            const std::string tag = row.path == std::string("/tr-a/v1/who") ? "a who" : "a plugins-only";
            if (row.caller == nullptr) {
                EXPECT_EQ(answer.error, "Forbidden");
                EXPECT_TRUE(lines.empty());
                EXPECT_TRUE(LogHas("Refused a call of /tr-a/v1/plugins-only from outside the plug-ins", kLogLevelWarning));
            } else {
                EXPECT_EQ(answer.value.ToString(), tag);
                EXPECT_EQ(JournalValue(lines, tag + " caller "), row.caller);
            }
        }
    });
}

TEST_F(TrafficFixture, AFunctionNameTakenEarlierIsKeptAndTheLaterOneLogged)
{
    RunWithPlugins([&] {
        EXPECT_EQ(Get("/tr-shared/v1/same").value.ToString(), "a same");
    });
    bool logged = false;
    for (const Testing::CapturedLogLine& line : log.Take()) {
        logged = logged || (line.level == kLogLevelError && line.text.find("GetTrSharedV1Same") != std::string::npos &&
                            line.text.find("already declared") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// ---- Direct requests

// The caller's records and what happened to them.
struct DirectCall {
    CoreApiDirectFunctionRequest request;
    CoreApiDirectFunctionResult result;
    std::mutex lock;
    std::vector<std::string> events;
    std::atomic<int> finished{0};

    explicit DirectCall(const std::string& target, bool async, bool notify = true)
    {
        request.context = this;
        request.targetPlugin = target;
        request.async = async;
        request.notify = notify;
        request.execute = [](CoreApiDirectFunctionRequest* self) {
            auto* call = static_cast<DirectCall*>(self->context);
            call->Add("execute on " + ThreadText());
            self->done.set_value();
        };
        result.context = this;
        result.complete = [](CoreApiDirectFunctionResult* self) {
            auto* call = static_cast<DirectCall*>(self->context);
            call->Add("complete on " + ThreadText());
            call->finished.fetch_add(1);
        };
        result.fail = [](CoreApiDirectFunctionResult* self, const Failure* failure) {
            auto* call = static_cast<DirectCall*>(self->context);
            call->Add(std::string("fail ") + failure->GetMessage() + " on " + ThreadText());
            call->finished.fetch_add(1);
        };
    }
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(line);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

TEST_F(TrafficFixture, DirectRequestsRunOnTheTargetQueueAndReportOnce)
{
    RunWithPlugins([&] {
        PluginAppModule& b = *instances[1];
        PluginAppModule& c = *instances[2];
        const std::string here = ThreadText();
        const auto stripped = [](std::vector<std::string> lines) {
            for (std::string& line : lines)
                line = line.substr(0, line.find(" on "));
            return lines;
        };

        // Synchronous, to a declared dependency: run on A's queue, then complete here.
        {
            DirectCall call("vqx-be-tr-a", false);
            b.SendDirectRequest(&call.result, &call.request);
            const std::vector<std::string> events = call.Events();
            ASSERT_EQ(stripped(events), (std::vector<std::string>{"execute", "complete"}));
            EXPECT_NE(events[0], "execute on " + here);
            EXPECT_EQ(events[1], "complete on " + here);
        }
        // Through a contract: the implementer's queue runs it.
        {
            DirectCall call("vqx-be-tr-contract", false);
            c.SendDirectRequest(&call.result, &call.request);
            EXPECT_EQ(stripped(call.Events()), (std::vector<std::string>{"execute", "complete"}));
        }
        // Refusals: fail only, on the calling thread, with the logged reason.
        struct Refusal {
            const char* name;
            const char* target;
            const char* failure;
            const char* logLine;
        };
        const Refusal refusals[] = {
            {"itself", "vqx-be-tr-b", kDirectRequestSelfReferential,
             "VQE-73578DC4 Plugin is attempting self-referential direct request: tr-b"},
            {"undeclared", "vqx-be-tr-d", kDirectRequestNonDependent,
             "VQE-DD9F6110 Plugin (tr-b) has not declared a dependency they are calling (tr-d)"},
            {"built-in module", "vqx-be-data-store", kDirectRequestNonDependent,
             "VQE-DD9F6110 Plugin (tr-b) has not declared a dependency they are calling (data-store)"},
            {"name shorter than a prefix", "vqx", kDirectRequestNonDependent, "VQE-DD9F6110"},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            log.Take();
            DirectCall call(refusal.target, false);
            b.SendDirectRequest(&call.result, &call.request);
            EXPECT_EQ(call.Events(), std::vector<std::string>{std::string("fail ") + refusal.failure + " on " + here});
            EXPECT_TRUE(LogHas(refusal.logLine, kLogLevelError));
        }
        // Missing functions: nothing at all.
        {
            DirectCall call("vqx-be-tr-a", false);
            call.request.execute = nullptr;
            b.SendDirectRequest(&call.result, &call.request);
            EXPECT_TRUE(call.Events().empty());
        }
        // Asynchronous with notification: run on A's queue, completed on B's queue.
        {
            DirectCall call("vqx-be-tr-a", true);
            b.SendDirectRequest(&call.result, &call.request);
            ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return call.finished.load() == 1; }));
            const std::vector<std::string> events = call.Events();
            EXPECT_EQ(stripped(events), (std::vector<std::string>{"execute", "complete"}));
            EXPECT_NE(events.back(), "complete on " + here);
        }
        // Asynchronous without notification: run, and nothing reported.
        {
            DirectCall call("vqx-be-tr-a", true, false);
            b.SendDirectRequest(&call.result, &call.request);
            ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return !call.Events().empty(); }));
            Drain("tr-b");
            EXPECT_EQ(stripped(call.Events()), std::vector<std::string>{"execute"});
        }

        // The target's queue stopped: a synchronous request fails, then completes, here.
        app.StopModule("tr-a", [] {}, [&] { app.RunMainThreadJobs(); });
        {
            DirectCall call("vqx-be-tr-a", false);
            b.SendDirectRequest(&call.result, &call.request);
            EXPECT_EQ(call.Events(), (std::vector<std::string>{std::string("fail ") + kDirectRequestNoScheduler + " on " + here,
                                                               "complete on " + here}));
        }
        // Asynchronously: reported once, as failed, on the caller's queue.
        {
            DirectCall call("vqx-be-tr-a", true);
            b.SendDirectRequest(&call.result, &call.request);
            ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return call.finished.load() == 1; }));
            Drain("direct");
            Drain("tr-b");
            EXPECT_EQ(stripped(call.Events()), std::vector<std::string>{std::string("fail ") + kDirectRequestNoScheduler});
        }
        // The "direct" queue stopped: with notification, failed here; without, nothing.
        app.StopModule(kDirectRequestQueue, [] {}, [&] { app.RunMainThreadJobs(); });
        {
            DirectCall notified("vqx-be-tr-a", true);
            b.SendDirectRequest(&notified.result, &notified.request);
            EXPECT_EQ(notified.Events(),
                      std::vector<std::string>{std::string("fail ") + kDirectRequestNoScheduler + " on " + here});
            DirectCall silent("vqx-be-tr-a", true, false);
            b.SendDirectRequest(&silent.result, &silent.request);
            EXPECT_TRUE(silent.Events().empty());
        }
    });
}

// ---- The manager's local API

TEST_F(TrafficFixture, TheLocalApiDescribesThePlugins)
{
    RunWithPlugins([&] {
        const Answer all = Get(kPluginManagerPluginsUri);
        ASSERT_TRUE(all.error.empty()) << all.error;
        ASSERT_EQ(all.value.GetSize(), 4u);
        const BindingProperty& a = all.value.GetElement(0);
        EXPECT_EQ(a.GetMember("fullName").ToString(), "vqx-be-tr-a");
        EXPECT_EQ(a.GetMember("shortName").ToString(), "tr-a");
        EXPECT_EQ(a.GetMember("supertype").ToString(), "backend");
        EXPECT_EQ(a.GetMember("subtype").ToString(), "logic");
        EXPECT_EQ(a.GetMember("threadingModel").ToString(), "sequential");
        EXPECT_EQ(a.GetMember("orderWadFileMounted").GetIntegerOr(0), -1);
        EXPECT_EQ(a.GetMember("implementedContracts").GetElement(0).GetMember("fullName").ToString(), "vqx-be-tr-a");
        EXPECT_EQ(a.GetMember("implementedContracts").GetElement(1).GetMember("fullName").ToString(), "vqx-be-tr-contract");
        EXPECT_EQ(all.value.GetElement(2).GetMember("threadingModel").ToString(), "parallel");
        EXPECT_EQ(all.value.GetElement(1).GetMember("dependencies").GetElement(0).GetMember("fullName").ToString(),
                  "vqx-be-tr-a");

        struct Row {
            const char* path;
            int32_t status;
            const char* fullName;
        };
        const Row rows[] = {
            {"/plugin-manager/v2/plugins/tr-b", 200, "vqx-be-tr-b"},
            {"/plugin-manager/v2/plugins/vqx-be-tr-b", 200, "vqx-be-tr-b"},
            {"/plugin-manager/v2/plugins/tr-x", 404, nullptr},
            {"/plugin-manager/v2/plugins/vqx-", 404, nullptr},
            {"/plugin-manager/v2/descriptions/tr-c", 200, "vqx-be-tr-c"},
            {"/plugin-manager/v2/descriptions/vqx-be-tr-c", 200, "vqx-be-tr-c"},
            {"/plugin-manager/v2/descriptions/nobody", 404, nullptr},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            const Answer answer = Get(row.path);
            EXPECT_EQ(answer.status == 0 ? 200 : answer.status, row.status);
            if (row.fullName == nullptr) {
                EXPECT_EQ(answer.error, "Plugin not found.");
                continue;
            }
            const BindingProperty& name = answer.value.GetMember("fullName");
            EXPECT_EQ((name.IsEmpty() ? answer.value.GetMember("name") : name).ToString(), row.fullName);
        }
        const Answer descriptions = Get(kPluginManagerDescriptionsUri);
        ASSERT_EQ(descriptions.value.GetSize(), 4u);
        EXPECT_EQ(descriptions.value.GetElement(0).GetMember("veskMeta").GetMember("implements").GetElement(0).ToString(),
                  "vqx-be-tr-contract");
        EXPECT_EQ(Get(kPluginManagerManifestUri).value.GetMember("id").ToString(), "traffic");
        const Answer availability = Get(kExternalPluginsAvailabilityUri);
        EXPECT_TRUE(availability.error.empty()) << availability.error;
        EXPECT_EQ(availability.value.GetMember("errorString").ToString(), "");
    });
}

}  // namespace
}  // namespace Vesk::Client
