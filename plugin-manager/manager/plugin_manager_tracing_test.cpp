// A plug-in's trace operations and its outgoing web requests, through its CoreApi table and the
// App's tracing, reach a consumer of the trace session.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "foundation/logging/logger.h"
#include "modules/tracing/trace_session.h"
#include "modules/tracing/tracing_app_module.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/web_request_records.h"
#include "remoting/bindings/remoting_names.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

class TracingPlugin : public PluginAppModule {
public:
    bool Initialize() override
    {
        running = this;
        return true;
    }
    void Finalize() override { running = nullptr; }
    static inline std::atomic<TracingPlugin*> running{nullptr};
};
void TracingFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<TracingPlugin>(out, info, "trace-t");
}
constexpr PluginRegistryEntry kTracingRows[] = {{"vqx-be-trace-t", &TracingFactory}};
constexpr PluginRegistry kTracingRegistry{kTracingRows};

AppOptions TracingHeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct TracingLoggerHold {
    TracingLoggerHold() { Logger::Create(); }
    ~TracingLoggerHold() { Logger::Release(); }
};

std::string Text(const BindingProperty& value) { return value.ToString(); }

// Every record of the kinds the plug-in can write, as one line each.
class LineConsumer : public TracingWriter {
public:
    LineConsumer(std::mutex& lock, std::vector<std::string>& lines, std::vector<uint64_t>& beginTimes)
        : TracingWriter("Lines"), lock(lock), lines(lines), beginTimes(beginTimes)
    {
    }
    bool AddTracingData(const TraceBatch& batch) override
    {
        std::lock_guard<std::mutex> hold(lock);
        auto add = [this](std::string line) { lines.push_back(std::move(line)); };
        for (const auto& r : batch.List<TracingEventV1>())
            add("event " + r.name + " " + r.src + " " + r.dest + " " + r.tags + " " + r.details);
        for (const auto& r : batch.List<TimeSeriesEventBeginV1>()) {
            add("begin " + r.eventName);
            beginTimes.push_back(r.when);
        }
        for (const auto& r : batch.List<TimeSeriesEventEndV1>())
            add("end " + r.eventName + " " + (r.suffix ? "[" + *r.suffix + "]" : "none"));
        for (const auto& r : batch.List<TimeSeriesEventMarkerV1>())
            add("marker " + r.eventName + " " + r.markerName);
        for (const auto& r : batch.List<NonTimingEventV1>())
            add("non-timing " + r.eventName + " " + r.value + " " + r.unit);
        for (const auto& r : batch.List<TracingPhaseBeginV1>())
            if (r.name == "plugin-phase")
                add("phase begin " + r.name + " " + std::to_string(r.importance));
        for (const auto& r : batch.List<TracingPhaseEndV1>())
            if (r.name == "plugin-phase")
                add("phase end " + r.name);
        for (const auto& r : batch.List<TracingSubscribeV1>())
            add("subscribe " + r.uri + " " + std::to_string(r.moduleId));
        for (const auto& r : batch.List<TracingUnsubscribeV1>())
            add("unsubscribe " + r.uri + " " + std::to_string(r.moduleId));
        for (const auto& r : batch.List<TracingEventFiredV1>())
            add("fired " + r.name + " " + std::to_string(r.moduleId));
        for (const auto& r : batch.List<TracingPushMessageV1>())
            add("push " + r.name + " " + std::to_string(r.serviceProxy) + " " + Text(r.payload));
        for (const auto& r : batch.List<TracingJqzxRequestV1>())
            add("jqzx request " + std::to_string(r.requestId) + " " + std::to_string(r.moduleId) + " " +
                r.destination + " " + r.method + " " + std::to_string(r.parameterCount) + " " +
                std::to_string(r.arguments.size()));
        for (const auto& r : batch.List<TracingJqzxResponseV1>())
            add("jqzx response " + std::to_string(r.requestId) + " " + r.destination + " " + r.method + " " +
                r.resultType + " " + std::to_string(r.isError) + std::to_string(r.success) + " " + Text(r.body));
        for (const auto& r : batch.List<TracingServiceProxyRequestV1>())
            add("proxy request " + std::to_string(r.requestId) + " " + std::to_string(r.moduleId) + " " +
                r.service + " " + r.method + " " + std::to_string(r.timeoutMillis) + " " + r.payload);
        for (const auto& r : batch.List<TracingServiceProxyResponseV1>())
            add("proxy response " + std::to_string(r.requestId) + " " + r.service + " " + r.method + " " +
                std::to_string(r.payloadSize) + " " + r.status + " " + std::to_string(r.success) + " " + r.text);
        for (const auto& r : batch.List<TracingExternalPluginRequestV1>())
            add("external request " + std::to_string(r.requestId) + " " + std::to_string(r.moduleId) + " " +
                std::to_string(r.method) + " " + r.url + " " + std::to_string(r.arguments.size()));
        for (const auto& r : batch.List<TracingExternalPluginResponseV1>())
            add("external response " + std::to_string(r.requestId) + " " + std::to_string(r.method) + " " + r.url +
                " " + std::to_string(r.success));
        for (const auto& r : batch.List<TracingStepEventV1>())
            add("step " + r.name + " " + std::to_string(r.moduleId));
        for (const auto& r : batch.List<TracingCriticalFlowEventV1>())
            add("flow " + r.eventId + " " + std::to_string(r.succeeded) + " " + r.payloadString);
        for (const auto& r : batch.List<TracingWebRequestV1>())
            add("web request " + std::to_string(r.requestId) + " " + std::to_string(r.moduleId) + " " +
                std::to_string(r.method) + " " + r.url + " " + std::to_string(r.headerCount) + " " +
                std::to_string(r.bodyLength) + " " + std::to_string(r.timeoutMillis) + " " +
                std::to_string(r.async) + " [" + r.body + "]");
        for (const auto& r : batch.List<TracingWebResponseV1>())
            add("web response " + std::to_string(r.requestId) + " " + std::to_string(r.method) + " " + r.url + " " +
                std::to_string(r.transferResult) + " " + std::to_string(r.status) + " " +
                std::to_string(r.bodyLength) + " [" + r.body + "]");
        return true;
    }
    bool Uninit() override { return true; }

private:
    std::mutex& lock;
    std::vector<std::string>& lines;
    std::vector<uint64_t>& beginTimes;
};

struct TracingFixture : ::testing::Test {
    Vesk::Testing::TempDir folder;
    TracingLoggerHold loggerHold;
    Testing::StartupLogCapture log;
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<uint64_t> beginTimes;
    TraceSession session{Settings()};
    TraceSessionTracing tracing{session};
    App app{TracingHeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;

    TraceSessionSettings Settings()
    {
        TraceSessionSettings settings;
        settings.traceFolder = folder.Path() + "/";
        settings.applicationName = "TestApp";
        settings.addConsumers = [this](std::vector<std::unique_ptr<TracingWriter>>& consumers, const TraceClock&) {
            consumers.push_back(std::make_unique<LineConsumer>(lock, lines, beginTimes));
        };
        return settings;
    }

    void SetUp() override
    {
        folder.WriteFile("plugins/vqx-be-trace-t/description.json",
                         R"({"name": "vqx-be-trace-t", "veskMeta": {"type": "backend", "subtype": "logic"}})");
        folder.WriteFile("plugins/plugin-manifest.json",
                         R"({"id": "trace", "preloaded_plugins": [], "plugins": [{"name": "vqx-be-trace-t"}]})");
        app.SetTracing(&tracing);
        PluginManagerOptions options;
        options.pluginsPath = folder.Path() + "/plugins";
        options.registry = &kTracingRegistry;
        options.traffic.loadSystemRoots = false;
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
    }

    void TearDown() override
    {
        manager.reset();
        app.SetTracing(nullptr);
    }

    // Runs the body on the main thread once the plug-in runs, then stops the App.
    void RunWithPlugin(const std::function<void(TracingPlugin&)>& body)
    {
        app.Steps().initRemotingServer = [&] {
            TracingPlugin* plugin = TracingPlugin::running.load();
            EXPECT_NE(plugin, nullptr);
            if (plugin != nullptr)
                body(*plugin);
            app.Quit();
            return true;
        };
        ASSERT_EQ(app.Run().code, 0);
    }

    // Waits until every expected line has reached the consumer.
    void ExpectLines(const std::vector<std::string>& expected)
    {
        auto missing = [&] {
            std::lock_guard<std::mutex> hold(lock);
            std::vector<std::string> absent;
            for (const std::string& line : expected) {
                if (std::find(lines.begin(), lines.end(), line) == lines.end())
                    absent.push_back(line);
            }
            return absent;
        };
        Vesk::Testing::WaitFor([&] { return missing().empty(); }, 10s);
        for (const std::string& line : missing())
            ADD_FAILURE() << "no record: " << line;
    }
};

TEST_F(TracingFixture, EveryTraceOperationOfAPluginReachesTheSession)
{
    uint32_t moduleId = 0;
    uint64_t before = 0;
    uint64_t after = 0;
    RunWithPlugin([&](TracingPlugin& plugin) {
        moduleId = plugin.GetModuleId();
        BindingProperty payload = BindingProperty::NewStructure();
        payload["k"].SetString("v");
        BindingProperty arguments = BindingProperty::NewCollection();
        arguments.AppendElement().SetString("one");
        arguments.AppendElement().SetString("two");
        BindingProperty body;
        body.SetString("answer");

        plugin.AddTraceRecord("record", "from", "to", "tags", "details");
        before = TraceNowMicros();
        plugin.BeginTimeSeriesEvent("series", 1);  // the manager stamps the time itself
        after = TraceNowMicros();
        plugin.EndTimeSeriesEvent("series", nullptr);
        plugin.EndTimeSeriesEvent("series-two", "later");
        plugin.EndTimeSeriesEvent("series-three", "");
        plugin.AddTimeSeriesMarker("series", "halfway");
        plugin.BeginTracingPhase("plugin-phase", 3);
        plugin.EndTracingPhase("plugin-phase");
        plugin.AddNonTimingEvent(NonTimingEvent{"memory", 2.5, "MB"});
        plugin.TraceSubscribe("/a/b", 7);
        plugin.TraceUnsubscribe("/a/b", 7);
        plugin.TraceEventFired("OnSomething", 7);
        plugin.TraceJqzxMessage("pushed", 1, body);
        plugin.TraceJqzxRequest(11, 7, "destination", "call", 2, arguments);
        plugin.TraceJqzxResponse(11, "destination", "call", "Answer", false, true, body);
        plugin.TraceServiceProxyRequest(12, 7, "service", "method", 3000, "payload");
        plugin.TraceServiceProxyResponse(12, "service", "method", 5, "OK", 1, "text");
        plugin.TraceExternalPluginRequest(13, 7, "POST", "/ext/v1/thing", {"x"});
        plugin.TraceExternalPluginResponse(13, "POST", "/ext/v1/thing", true, body);
        plugin.AddStepEvent("step-one");
        plugin.TraceCriticalFlowEvent("FLOW_VALUE", true, payload);
        plugin.TraceCriticalFlowEvent("FLOW_TEXT", false, AString("plain"));
        plugin.ReportError("ERROR_NAME", "went wrong", payload);
    });
    const std::string id = std::to_string(moduleId);
    ExpectLines({"event record from to tags details",
                 "begin series",
                 "end series none",
                 "end series-two [later]",
                 "end series-three []",
                 "marker series halfway",
                 "non-timing memory 2.5 MB",
                 "phase begin plugin-phase 3",
                 "phase end plugin-phase",
                 "subscribe /a/b 7",
                 "unsubscribe /a/b 7",
                 "fired OnSomething 7",
                 "push pushed 1 answer",
                 "jqzx request 11 7 destination call 2 2",
                 "jqzx response 11 destination call Answer 01 answer",
                 "proxy request 12 7 service method 3000 payload",
                 "proxy response 12 service method 5 OK 1 text",
                 "external request 13 7 " + std::to_string(kHttpMethodPost) + " /ext/v1/thing 1",
                 "external response 13 " + std::to_string(kHttpMethodPost) + " /ext/v1/thing 1",
                 "step step-one " + id,
                 "flow FLOW_VALUE 1 {\"k\":\"v\"}",
                 "flow FLOW_TEXT 0 plain",
                 "flow ERROR_NAME 0 went wrong {\"k\":\"v\"}"});
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(beginTimes.size(), 1u);
    EXPECT_GE(beginTimes[0], before);
    EXPECT_LE(beginTimes[0], after);
}

// The plug-in's requests: one answered by a local server, one refused for its scheme with an encoded
// body, one asynchronous; each leaves its request record and its response record.
TEST_F(TracingFixture, WebRequestsOfAPluginLeaveRequestAndResponseRecords)
{
    Vesk::Testing::LoopbackServer server([](Vesk::Testing::Connection& connection) {
        while (auto request = Vesk::Testing::ReadHttpRequest(connection)) {
            if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"))
                return;
        }
    });
    const std::string okUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + "/ok";
    const std::string ftpUrl = "ftp://127.0.0.1/file";
    uint32_t moduleId = 0;
    std::atomic<bool> asyncDone{false};
    RunWithPlugin([&](TracingPlugin& plugin) {
        moduleId = plugin.GetModuleId();
        CoreApiExternalWebRequest get;
        get.method = kHttpMethodGet;
        get.url = okUrl.c_str();
        get.timeoutSeconds = 10;
        CoreApiExternalWebResult result;
        plugin.ExternalWebRequestInternal(&result, &get);
        EXPECT_EQ(result.transferResult, kWebTransferResponse);
        EXPECT_EQ(result.httpStatus, 200);
        result.release(&result);

        const char* headers[] = {"content-ENCODING", "gzip", "X-Other", "1"};
        CoreApiExternalWebRequest post;
        post.method = kHttpMethodPost;
        post.url = ftpUrl.c_str();
        post.headerPairs = headers;
        post.headerPairCount = 2;
        post.body = "binary";
        post.bodyLength = 6;
        post.timeoutSeconds = 3;
        plugin.ExternalWebRequestInternal(&result, &post);
        EXPECT_EQ(result.transferResult, kWebTransferRefused);
        result.release(&result);

        CoreApiExternalWebRequest later;
        later.method = kHttpMethodGet;
        later.url = ftpUrl.c_str();
        later.completion = [](void* userData, CoreApiExternalWebResult* done) {
            auto* flag = static_cast<std::atomic<bool>*>(userData);
            done->release(done);
            flag->store(true);
        };
        later.userData = &asyncDone;
        static CoreApiExternalWebResult asyncResult;
        plugin.ExternalWebRequestInternal(&asyncResult, &later);
        // The completion runs on the plug-in's own queue.
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return asyncDone.load(); }, 10s));
    });
    EXPECT_TRUE(asyncDone.load());
    const std::string id = std::to_string(moduleId);
    const std::string get = std::to_string(kHttpMethodGet);
    const std::string post = std::to_string(kHttpMethodPost);
    const std::string refusal =
        "Plugin \"trace-t\" is trying to talk to a Uri with a non-HTTP(s) scheme: \"" + ftpUrl + "\".";
    ExpectLines({"web request 1 " + id + " " + get + " " + okUrl + " 0 0 10000 0 []",
                 "web response 1 " + get + " " + okUrl + " 0 200 5 [hello]",
                 "web request 2 " + id + " " + post + " " + ftpUrl + " 2 6 3000 0 [<gzip-encoded>]",
                 "web response 2 " + post + " " + ftpUrl + " -1 0 " + std::to_string(refusal.size()) + " [" +
                     refusal + "]",
                 "web request 3 " + id + " " + get + " " + ftpUrl + " 0 0 0 1 []",
                 "web response 3 " + get + " " + ftpUrl + " -1 0 " + std::to_string(refusal.size()) + " [" +
                     refusal + "]"});
}

}  // namespace
}  // namespace Vesk::Client
