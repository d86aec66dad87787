#include "modules/tracing/tracing_app_module.h"

#include <cstdarg>
#include <mutex>

#include "app/app.h"
#include "foundation/log_message.h"
#include "gtest/gtest.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;

std::mutex moduleLogMutex;
std::vector<std::string> moduleLogLines;

void CaptureModuleLog(uint32_t, uint64_t, const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> lock(moduleLogMutex);
    moduleLogLines.emplace_back(buffer);
}

// Keeps copies of the records the routes append.
struct Seen {
    std::mutex mutex;
    std::vector<TimeSeriesEventBeginV1> begins;
    std::vector<TimeSeriesEventEndV1> ends;
    std::vector<TracingCriticalFlowEventV1> flows;
    std::vector<TracingModuleV1> modules;
    std::vector<TracingStepEventV1> steps;
    std::vector<TracingCallBeginV1> callStarts;
    std::vector<TracingCallEndV1> callEnds;
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return begins.size() + ends.size() + flows.size() + steps.size();
    }
};

class SeenConsumer : public TracingWriter {
public:
    explicit SeenConsumer(Seen& s) : TracingWriter("Seen"), seen(s) {}
    bool AddTracingData(const TraceBatch& batch) override {
        std::lock_guard<std::mutex> lock(seen.mutex);
        for (const auto& r : batch.List<TimeSeriesEventBeginV1>())
            seen.begins.push_back(r);
        for (const auto& r : batch.List<TimeSeriesEventEndV1>())
            seen.ends.push_back(r);
        for (const auto& r : batch.List<TracingCriticalFlowEventV1>())
            seen.flows.push_back(r);
        for (const auto& r : batch.List<TracingModuleV1>())
            seen.modules.push_back(r);
        for (const auto& r : batch.List<TracingStepEventV1>())
            seen.steps.push_back(r);
        for (const auto& r : batch.List<TracingCallBeginV1>())
            seen.callStarts.push_back(r);
        for (const auto& r : batch.List<TracingCallEndV1>())
            seen.callEnds.push_back(r);
        return true;
    }
    bool Uninit() override { return true; }

private:
    Seen& seen;
};

AppOptions Options() {
    AppOptions options;
    options.arguments = {"--headless"};
    return options;
}

BindingProperty Unsigned(uint64_t value) {
    BindingProperty property;
    property.SetUnsigned(value);
    return property;
}
BindingProperty TextProperty(const std::string& text) {
    BindingProperty property;
    property.SetString(text);
    return property;
}

class TracingAppModuleTest : public ::testing::Test {
protected:
    // Calls a route's function through its transport adapter, as an HTTP transport does.
    RemotingResult Call(int32_t method, const char* path, const std::vector<BindingProperty>& values) {
        RemotingResult result;
        RemotingServer& server = app.GetServer();
        BindingFunction* function = server.FindFunction(RemotingFunctionNameFromRoute(method, path));
        RemotingFunctionInfo* info = function != nullptr ? server.FindFunctionInfo(function) : nullptr;
        if (info == nullptr || info->caller == nullptr) {
            result.SetError("no such route");
            return result;
        }
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : values)
            pointers.push_back(&value);
        BindingResult status;
        void* arguments = info->caller->CreateArguments(status, pointers, 0);
        if (status.ok)
            info->caller->Call(result, nullptr, arguments, 0);
        else
            result = std::move(status);
        info->caller->DestroyArguments(arguments);
        return result;
    }

    TraceSessionSettings Settings() {
        TraceSessionSettings settings;
        settings.traceFolder = dir.Path() + "/";
        settings.applicationName = "VeskClient";
        settings.addConsumers = [this](std::vector<std::unique_ptr<TracingWriter>>& consumers, const TraceClock&) {
            consumers.push_back(std::make_unique<SeenConsumer>(seen));
        };
        return settings;
    }

    TempDir dir;
    Seen seen;
    App app{Options(), nullptr, nullptr, nullptr};
};

TEST_F(TracingAppModuleTest, RoutesAppendConvertedRecords) {
    TraceSession session(Settings());
    TraceSessionTracing tracing(session);
    app.SetTracing(&tracing);
    TracingAppModule module(app, session);
    module.AddApplicationLogic(app.GetServer());

    const uint64_t steadyBefore = TraceNowMicros();
    const uint64_t future = TraceWallNowMicros() + 60'000'000;
    ASSERT_TRUE(Call(kHttpMethodPost, "/tracing/v1/trace/time-series-event/{eventName}", {TextProperty("future"), Unsigned(future)})
                    .IsOk());
    ASSERT_TRUE(
        Call(kHttpMethodPost, "/tracing/v1/trace/time-series-event/{eventName}", {TextProperty("ancient"), Unsigned(1)}).IsOk());
    ASSERT_TRUE(Call(kHttpMethodDelete, "/tracing/v1/trace/time-series-event/{eventName}",
                     {TextProperty("store-loaded"), Unsigned(future), TextProperty("failed")})
                    .IsOk());
    BindingProperty flow = BindingProperty::NewStructure();
    flow["when"].SetUnsigned(42);
    flow["eventId"].SetString("BE_LOGIN_COMPLETE");
    flow["succeeded"].SetBool(true);
    flow["payloadString"].SetString("");
    {
        std::lock_guard<std::mutex> lock(moduleLogMutex);
        moduleLogLines.clear();
    }
    SetLogWriter(&CaptureModuleLog);
    ASSERT_TRUE(Call(kHttpMethodPost, "/tracing/v1/trace/critical-flow", {flow}).IsOk());
    ASSERT_TRUE(Call(kHttpMethodPost, "/tracing/v1/trace/step-event", {TextProperty("step")}).IsOk());

    // The critical-flow consumer runs after the one that counts on the worker: its line is waited
    // for too, before the log writer goes.
    const auto flowLogged = [] {
        std::lock_guard<std::mutex> lock(moduleLogMutex);
        return std::find(moduleLogLines.begin(), moduleLogLines.end(),
                         "BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION 14/15 payload=none") != moduleLogLines.end();
    };
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return seen.Count() == 5 && flowLogged(); }, std::chrono::seconds(10)));
    const uint64_t steadyAfter = TraceNowMicros();
    SetLogWriter(nullptr);
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.begins.size(), 2u);
    EXPECT_GE(seen.begins[0].when, steadyBefore);  // a future time becomes now
    EXPECT_LE(seen.begins[0].when, steadyAfter);
    EXPECT_EQ(seen.begins[1].when, 0u);  // older than the steady clock's start
    ASSERT_EQ(seen.ends.size(), 1u);
    EXPECT_EQ(seen.ends[0].suffix, std::optional<std::string>("failed"));
    ASSERT_EQ(seen.flows.size(), 1u);
    EXPECT_EQ(seen.flows[0].when, 42u);  // kept as given
    ASSERT_EQ(seen.steps.size(), 1u);
    EXPECT_EQ(seen.steps[0].moduleId, module.GetQueueId());
    ASSERT_FALSE(seen.modules.empty());
    EXPECT_EQ(seen.modules[0].name, "tracing");
    EXPECT_EQ(seen.modules[0].threadingModel, 5);
    app.SetTracing(nullptr);
}

TEST_F(TracingAppModuleTest, CallRecordsReachTheSession) {
    TraceSession session(Settings());
    TraceSessionTracing tracing(session);
    TracingCallBeginV1 start;
    start.when = TraceNowMicros();
    start.requestId = 9;
    start.jobId = 31;
    start.connectionId = 4;
    start.peer = "127.0.0.1:5000";
    start.method = kHttpMethodOther;
    start.methodText = "BREW";
    start.uri = "/pot";
    start.headerCount = 3;
    start.bodyLength = 12;
    tracing.RecordCallStart(start);
    TracingCallEndV1 end;
    end.when = start.when + 5;
    end.requestId = 9;
    end.error = "Teapot";
    end.status = 418;
    end.hasBody = 0;
    tracing.RecordCallEnd(end);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.callStarts.size() == 1 && seen.callEnds.size() == 1;
    }, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(seen.mutex);
    const TracingCallBeginV1& begin = seen.callStarts[0];
    EXPECT_EQ(begin.requestId, 9u);
    EXPECT_EQ(begin.jobId, 31u);
    EXPECT_EQ(begin.connectionId, 4u);
    EXPECT_EQ(begin.peer, "127.0.0.1:5000");
    EXPECT_EQ(begin.methodText, "BREW");
    EXPECT_EQ(begin.uri, "/pot");
    EXPECT_EQ(begin.headerCount, 3u);
    EXPECT_EQ(begin.bodyLength, 12u);
    const TracingCallEndV1& finished = seen.callEnds[0];
    EXPECT_FALSE(finished.success);
    EXPECT_EQ(finished.error, "Teapot");
    EXPECT_EQ(finished.status, 418);
    EXPECT_EQ(finished.hasBody, 0u);
}

TEST(WallToSteadyTest, Conversion) {
    struct Row {
        uint64_t when, wallNow, steadyNow, expected;
    };
    const Row rows[] = {{1000, 1000, 500, 500}, {2000, 1000, 500, 500}, {900, 1000, 500, 400},
                        {0, 1000, 500, 0},      {500, 1000, 500, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        EXPECT_EQ(WallToSteadyMicros(row.when, row.wallNow, row.steadyNow), row.expected);
    }
}

}  // namespace
}  // namespace Vesk::Client
