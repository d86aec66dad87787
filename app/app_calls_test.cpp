// The App's own routes over the real local API: an App with its assembly's socket, routes and
// server, the curl client over TLS, and the test thread serving the App's main-thread queues.
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_assembly.h"
#include "app/memory_snapshot.h"
#include "foundation/telemetry/metrics_system.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

constexpr const char* kPassword = "routes-test-password";
const std::string kNone;
const std::string kMarker = "marker";

struct Answer {
    int status = 0;
    std::string body;
};

struct Event {
    std::string name;
    std::string json;
};

AppOptions RouteTestOptions(bool developer) {
    AppOptions options;
    options.applicationName = "TestApp";
    options.machineId = "bWFjaGluZQ==";
    options.launchUi = false;
    options.developerFeatures = developer;
    options.arguments = {"--headless", "--remoting-auth-token=s3cret-token", "--app-port=0", "--keep-me"};
    return options;
}

class AppCallsTest : public ::testing::Test {
protected:
    void Start(bool developer = false) {
        app = std::make_unique<App>(RouteTestOptions(developer), nullptr, nullptr, nullptr);
        app->SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return 0;
        });
        app->SetTraceEventSink([this](const std::string& name, const std::string& value, const std::string& unit) {
            traceEvents.push_back(name + "=" + value + " " + unit);
        });
        assembly = std::make_unique<AppAssembly>(*app, dir.Path() + "/identity");
        assembly->InstallRunSteps();
        ASSERT_TRUE(app->Steps().initRemotingSocket());
        app->Steps().addRemotingCalls();
        assembly->GetEndpoint().AddAcceptedPassword(kPassword);
        ASSERT_TRUE(app->Steps().initRemotingServer());
        port = app->GetAppPort();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        if (app) {
            app->GetServer().Stop(false);
        }
        assembly.reset();
        app.reset();
    }

    // Watches a declared event; the payload is kept as JSON.
    void Watch(const std::string& eventName) {
        app->GetServer().BindingManager::Subscribe(eventName, 77, [this, eventName](const BindingProperty& value) {
            events.push_back({eventName, BindingPropertyToJson(value, &app->GetServer())});
        });
    }

    // Runs curl on another thread while this (the main) thread serves the App's main-thread jobs.
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "") {
        std::string command = "curl -s -k --max-time 20 -u vesk:" + std::string(kPassword) + " -X " + method +
                              " -w '\\n%{http_code}' ";
        if (!body.empty()) {
            command += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
        }
        command += "'https://127.0.0.1:" + std::to_string(port) + path + "' 2>/dev/null";
        auto pending = std::async(std::launch::async, [command]() {
            std::string output;
            if (FILE* pipe = popen(command.c_str(), "r")) {
                char buffer[1024];
                size_t count = 0;
                while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                    output.append(buffer, count);
                }
                pclose(pipe);
            }
            return output;
        });
        while (pending.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            app->RunMainThreadJobs();
        }
        const std::string output = pending.get();
        Answer answer;
        const size_t newline = output.rfind('\n');
        if (newline != std::string::npos) {
            answer.body = output.substr(0, newline);
            answer.status = std::atoi(output.c_str() + newline + 1);
        }
        return answer;
    }

    static BindingProperty Parse(const std::string& json) {
        return ParseJsonToBindingProperty(json).value;
    }

    ::Vesk::Testing::TempDir dir;
    std::unique_ptr<App> app;
    std::unique_ptr<AppAssembly> assembly;
    uint16_t port = 0;
    std::vector<std::string> opened;
    std::vector<std::string> traceEvents;
    std::vector<Event> events;
};

TEST_F(AppCallsTest, NewArgsAreLoggedAndPublishedInOrder) {
    Start();
    Testing::StartupLogCapture log;
    Watch("OnJsonApiEvent_veskclient_new-args");
    Watch("OnJsonApiEvent");
    const Answer answer = Call("POST", "/veskclient/new-args?args.0=--first&args.1=second");
    EXPECT_EQ(answer.status, 204) << answer.body;
    EXPECT_EQ(log.Count("Processing 2 new args"), 1u);
    ASSERT_EQ(events.size(), 2u);
    for (const Event& event : events) {
        SCOPED_TRACE(event.name);
        const BindingProperty value = Parse(event.json);
        EXPECT_EQ(value.GetMember("uri").GetStringOr(kNone), "/veskclient/new-args");
        EXPECT_EQ(value.GetMember("eventType").GetStringOr(kNone), "Update");
        const BindingProperty& data = value.GetMember("data");
        ASSERT_EQ(data.GetSize(), 2u);
        EXPECT_EQ(data.GetElement(0).GetStringOr(kNone), "--first");
        EXPECT_EQ(data.GetElement(1).GetStringOr(kNone), "second");
    }
}

TEST_F(AppCallsTest, AffinityAndZoomScaleRoundTrip) {
    Start();
    Watch("OnJsonApiEvent_veskclient_affinity");
    EXPECT_EQ(Call("GET", "/veskclient/zoom-scale").body, "0.0");
    EXPECT_EQ(Call("POST", "/veskclient/zoom-scale?newZoomScale=1.25").status, 204);
    EXPECT_EQ(Parse(Call("GET", "/veskclient/zoom-scale").body).GetNumberOr(0), 1.25);

    EXPECT_EQ(Call("POST", "/veskclient/affinity?newAffinity=x").status, 204);
    EXPECT_EQ(Parse(Call("GET", "/veskclient/affinity").body).GetMember("currentAffinity").GetStringOr(kNone),
              "x");
    EXPECT_EQ(Call("DELETE", "/veskclient/affinity").status, 204);
    const Answer cleared = Call("GET", "/veskclient/affinity");
    const BindingProperty record = Parse(cleared.body);
    EXPECT_TRUE(record.HasMember("currentAffinity")) << cleared.body;
    EXPECT_TRUE(record.GetMember("currentAffinity").IsEmpty()) << cleared.body;

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Parse(events[0].json).GetMember("eventType").GetStringOr(kNone), "Update");
    const BindingProperty deleted = Parse(events[1].json);
    EXPECT_EQ(deleted.GetMember("eventType").GetStringOr(kNone), "Delete");
    EXPECT_TRUE(deleted.GetMember("data").IsEmpty());
}

TEST_F(AppCallsTest, MetricPostsUpdateOneUnsignedMetric) {
    Start();
    EXPECT_EQ(Call("POST", "/veskclient/addorupdatemetric?group=g&object=o&name=n&value=5").status, 204);
    EXPECT_EQ(Call("POST", "/veskclient/addorupdatemetric?group=g&object=o&name=n&value=18446744073709551615").status,
              204);
    MetricsSnapshot snapshot;
    MetricsSystem::Get().TakeSnapshot(snapshot);
    ASSERT_EQ(snapshot.gauges.count("g.o.n"), 1u);
    EXPECT_EQ(snapshot.gauges["g.o.n"].kind, MetricValueKind::Unsigned);
    EXPECT_EQ(snapshot.gauges["g.o.n"].unsignedValue, 18446744073709551615ull);
}

TEST_F(AppCallsTest, MetricNamesAreCapped) {
    Start();
    Testing::StartupLogCapture log;
    for (size_t i = 0; i <= App::kMaxAppMetrics; ++i) {
        app->AddOrUpdateMetric("cap", "o", std::to_string(i), i);
    }
    EXPECT_NE(MetricsSystem::Get().Find("cap.o.0"), nullptr);
    EXPECT_EQ(MetricsSystem::Get().Find("cap.o." + std::to_string(App::kMaxAppMetrics)), nullptr);
    EXPECT_EQ(log.Count("Metric \"cap.o.1000\" not added: the limit of 1000 metrics is reached."), 1u);
    // Known names keep updating.
    app->AddOrUpdateMetric("cap", "o", "0", 42);
    EXPECT_EQ(MetricsSystem::Get().Find("cap.o.0")->value.load(), 42);
}

TEST_F(AppCallsTest, ApiDocumentsOpenOnlyInDeveloperMode) {
    Start(false);
    EXPECT_EQ(Call("POST", "/veskclient/show-swagger").status, 204);
    EXPECT_EQ(Call("POST", "/veskclient/show-openapi").status, 404);
    EXPECT_TRUE(opened.empty());
}

TEST_F(AppCallsTest, ApiDocumentsOpenInDeveloperMode) {
    Start(true);
    EXPECT_EQ(Call("POST", "/veskclient/show-openapi").status, 204);
    EXPECT_EQ(Call("POST", "/veskclient/show-swagger").status, 204);
    const std::string expected = "https://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(opened, (std::vector<std::string>{expected, expected}));
}

TEST_F(AppCallsTest, AppValuesAndRedactedCommandLine) {
    Start();
    EXPECT_EQ(Parse(Call("GET", "/veskclient/app-port").body).GetUnsignedOr(0), port);
    EXPECT_EQ(Parse(Call("GET", "/veskclient/app-name").body).GetStringOr(kNone), "TestApp");
    EXPECT_EQ(Parse(Call("GET", "/veskclient/machine-id").body).GetStringOr(kNone), "bWFjaGluZQ==");
    EXPECT_EQ(Parse(Call("GET", "/process-control/v1/process").body).GetMember("status").GetStringOr(kNone),
              "Initializing");

    const Answer arguments = Call("GET", "/veskclient/command-line-args");
    const BindingProperty list = Parse(arguments.body);
    ASSERT_EQ(list.GetSize(), 4u) << arguments.body;
    EXPECT_EQ(list.GetElement(1).GetStringOr(kNone), "--remoting-auth-token=<redacted>");
    EXPECT_EQ(list.GetElement(3).GetStringOr(kNone), "--keep-me");
    EXPECT_EQ(arguments.body.find("s3cret"), std::string::npos);
}

TEST_F(AppCallsTest, CookiesMergeByNameDomainAnyCaseAndPath) {
    Start();
    Watch("OnJsonApiEvent");
    const std::string first =
        R"([{"url":"https://a.test/","name":"sid","value":"one","domain":"A.test","path":"/",)"
        R"("secure":true,"httponly":true,"expires":1700000000},)"
        R"({"url":"https://b.test/","name":"other","value":"keep","domain":"b.test","path":"/","secure":false,)"
        R"("httponly":false}])";
    EXPECT_EQ(Call("POST", "/cookie-jar/v1/cookies", first).status, 204);
    const std::string second =
        R"([{"url":"https://a.test/x","name":"sid","value":"two","domain":"a.TEST","path":"/",)"
        R"("secure":false,"httponly":false}])";
    EXPECT_EQ(Call("POST", "/cookie-jar/v1/cookies", second).status, 204);

    const Answer stored = Call("GET", "/cookie-jar/v1/cookies");
    const BindingProperty cookies = Parse(stored.body);
    ASSERT_EQ(cookies.GetSize(), 2u) << stored.body;
    const BindingProperty& merged = cookies.GetElement(0);
    EXPECT_EQ(merged.GetMember("value").GetStringOr(kNone), "two");
    EXPECT_EQ(merged.GetMember("domain").GetStringOr(kNone), "a.TEST");
    EXPECT_EQ(merged.GetMember("url").GetStringOr(kNone), "https://a.test/x");
    EXPECT_FALSE(merged.HasMember("expires")) << stored.body;
    EXPECT_EQ(cookies.GetElement(1).GetMember("name").GetStringOr(kNone), "other");

    // The events name the cookies but carry no values.
    ASSERT_EQ(events.size(), 2u);
    for (const Event& event : events) {
        EXPECT_NE(event.json.find("/cookie-jar/v1/cookies"), std::string::npos);
        EXPECT_EQ(event.json.find("one"), std::string::npos) << event.json;
        EXPECT_EQ(event.json.find("two"), std::string::npos) << event.json;
        EXPECT_EQ(event.json.find("keep"), std::string::npos) << event.json;
    }

    const Answer refused = Call("POST", "/cookie-jar/v1/cookies", R"({"not":"a list"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("Couldn't assign value to 'cookie' of type vector because the input not a "
                                "collection."),
              std::string::npos)
        << refused.body;
}

TEST_F(AppCallsTest, CookieJarKeepsTheNewestCookies) {
    Start();
    CookieJar& jar = *app->GetCookieJar();
    for (size_t i = 0; i <= CookieJar::kMaxCookies; ++i) {
        Api::Cookie cookie;
        cookie.name = std::to_string(i);
        jar.SetCookie(cookie);
    }
    const std::vector<Api::Cookie> cookies = jar.GetCookies();
    ASSERT_EQ(cookies.size(), CookieJar::kMaxCookies);
    EXPECT_EQ(cookies.front().name, "1");
    EXPECT_EQ(cookies.back().name, std::to_string(CookieJar::kMaxCookies));
    EXPECT_EQ(StaticType::Id<Api::Cookie>()->hash, 0x624F3A11u);
    EXPECT_NE(app->GetServer().FindType(StaticType::Id<Api::Cookie>()), nullptr);
}

TEST_F(AppCallsTest, FrontendReadinessIsPublishedOnItsOwnEventOnly) {
    Start();
    Watch("OnJsonApiEvent_memory_v1_fe-processes-ready");
    Watch("OnJsonApiEvent");
    EXPECT_EQ(Parse(Call("GET", "/memory/v1/fe-processes-ready").body).GetBoolOr(true), false);
    EXPECT_EQ(Call("POST", "/memory/v1/notify-fe-processes-ready").status, 204);
    EXPECT_EQ(Parse(Call("GET", "/memory/v1/fe-processes-ready").body).GetBoolOr(false), true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "OnJsonApiEvent_memory_v1_fe-processes-ready");
    EXPECT_TRUE(Parse(events[0].json).GetMember("data").GetMember("ready").GetBoolOr(false)) << events[0].json;
}

TEST_F(AppCallsTest, MemorySnapshotTotals) {
    Start();
    EXPECT_EQ(Call("POST", "/memory/v1/snapshot?context=idle", "[]").status, 204);
    EXPECT_EQ(traceEvents, (std::vector<std::string>{"idle-memory-info-total-free=0 Bytes",
                                                     "idle-memory-info-total-committed=0 Bytes",
                                                     "idle-memory-info-total-reserved=0 Bytes"}));
    traceEvents.clear();
    // The parent of this process is not ours to inspect; this process is.
    const std::string ids = "[" + std::to_string(getppid()) + "," + std::to_string(getpid()) + "]";
    EXPECT_EQ(Call("POST", "/memory/v1/snapshot?context=own", ids).status, 204);
    ASSERT_EQ(traceEvents.size(), 3u);
    EXPECT_NE(traceEvents[1], "own-memory-info-total-committed=0 Bytes");
    EXPECT_EQ(traceEvents[0].rfind("own-memory-info-total-free=", 0), 0u);
}

TEST_F(AppCallsTest, ClipboardRoundTripsUtf8) {
    Start();
    EXPECT_EQ(Parse(Call("GET", "/veskclient/clipboard").body).GetStringOr(kMarker), std::string());
    const Answer written = Call("POST", "/veskclient/clipboard", R"("copied text \u00e9\u4e2d")");
    EXPECT_EQ(written.body, "true");
    EXPECT_EQ(Parse(Call("GET", "/veskclient/clipboard").body).GetStringOr(kNone),
              "copied text \xC3\xA9\xE4\xB8\xAD");
}

TEST_F(AppCallsTest, ElevationIsNotImplemented) {
    Start();
    const Answer answer =
        Call("POST", "/veskclient/v1/elevation-requests", R"({"request":{"action":"FixBrokenPermissions"}})");
    EXPECT_EQ(answer.status, 501);
    EXPECT_NE(answer.body.find("Not Implemented"), std::string::npos) << answer.body;
}

TEST_F(AppCallsTest, OpenUrlOpensOnlyWebUrls) {
    Start();
    Testing::StartupLogCapture log;
    struct Row {
        std::string url;
        bool opens;
        std::string logLine;
    };
    const std::vector<Row> rows = {
        {"https://example.test/page?a=1", true, ""},
        {"HTTP://example.test/", true, ""},
        {"", false, "LoadURLInBrowser: URL is empty"},
        {"https://example.test/\\u0027x", false,
         "LoadURLInBrowser: URL contains a single or double quote: https://example.test/'x"},
        {"https://example.test/\\\"x", false,
         "LoadURLInBrowser: URL contains a single or double quote: https://example.test/\"x"},
        {"file:///etc/passwd", false, "LoadURLInBrowser: only http and https URLs are opened: file:///etc/passwd"},
        {"javascript:alert(1)", false, "LoadURLInBrowser: only http and https URLs are opened: javascript:alert(1)"},
        {"https://", false, "LoadURLInBrowser: only http and https URLs are opened: https://"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        opened.clear();
        const Answer answer = Call("POST", "/veskclient/open-url-in-browser", "\"" + row.url + "\"");
        EXPECT_EQ(answer.status, 204) << answer.body;
        EXPECT_EQ(opened.size(), row.opens ? 1u : 0u);
        if (!row.logLine.empty()) {
            EXPECT_EQ(log.Count(row.logLine), 1u);
        }
    }
    EXPECT_FALSE(LoadURLInBrowser("https://example.test/", [](const std::string&) { return 2; }));
    EXPECT_EQ(log.Count("LoadURLInBrowser: ShellExecute() returned 2 for URL: https://example.test/"), 1u);
}

TEST(MemorySnapshotTest, MapsRegionsAreClassified) {
    const std::string maps =
        "00400000-00401000 r-xp 00000000 08:01 1 /bin/x\n"
        "00600000-00610000 ---p 00000000 00:00 0\n"
        "7ffd0000-7ffd2000 rw-p 00000000 00:00 0 [stack]\n"
        "garbage line\n"
        "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]";
    const MemoryTotals totals = ParseProcessMaps(maps);
    EXPECT_EQ(totals.committed, 0x1000u + 0x2000u);
    EXPECT_EQ(totals.reserved, 0x10000u);
    EXPECT_EQ(totals.free, kUserAddressSpaceBytes - 0x13000u);
    EXPECT_TRUE(IsSelfOrDescendant(static_cast<uint32_t>(getpid())));
    EXPECT_FALSE(IsSelfOrDescendant(1));
    EXPECT_FALSE(IsSelfOrDescendant(static_cast<uint32_t>(getppid())));
}

}  // namespace
}  // namespace Vesk::Client
