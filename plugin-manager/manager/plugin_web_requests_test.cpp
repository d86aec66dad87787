// Outgoing web requests of plug-ins through a running App: a local TLS server answering 200, 404
// and a stalled request, schemes, stopping, requests that cannot be queued and asynchronous
// completions that cannot go back to their plug-in.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/manager/manager_waits.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/web_request_records.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

class PluginW : public PluginAppModule {
public:
    bool Initialize() override
    {
        running = this;
        return true;
    }
    void Finalize() override { running = nullptr; }
    static inline std::atomic<PluginW*> running{nullptr};
};
void FactoryW(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginW>(out, info, "test-w"); }
constexpr PluginRegistryEntry kWebRows[] = {{"vqx-be-test-w", &FactoryW}};
constexpr PluginRegistry kWebRegistry{kWebRows};

AppOptions WebHeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct WebLoggerHold {
    WebLoggerHold() { Logger::Create(); }
    ~WebLoggerHold() { Logger::Release(); }
};

// The peer: "/ok" 200, "/missing" 404, "/stall" never answers (until the server goes).
struct WebPeer {
    Vesk::Testing::ServerCertificate certificate = Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> posts{0};
    Vesk::Testing::LoopbackServer server{
        [this](Vesk::Testing::Connection& connection) {
            while (auto request = Vesk::Testing::ReadHttpRequest(connection)) {
                if (request->method == "POST")
                    ++posts;
                std::string status = "200 OK";
                std::string body = "hello " + request->method;
                if (request->target == "/missing") {
                    status = "404 Not Found";
                    body = "nope";
                } else if (request->target == "/stall") {
                    released.wait_for(20s);
                    return;
                }
                if (!connection.Write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body))
                    return;
            }
        },
        Vesk::Testing::TlsServerOptions::From(certificate)};
    ~WebPeer() { release.set_value(); }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server.Port()) + path; }
};

struct Outcome {
    int32_t transfer = 99;
    int32_t status = 0;
    std::string text;
    std::vector<std::pair<std::string, std::string>> headers;
};

Outcome Take(CoreApiExternalWebResult& result)
{
    Outcome outcome{result.transferResult, result.httpStatus, result.text != nullptr ? result.text : "", {}};
    for (uint64_t i = 0; i < result.headerPairCount; ++i)
        outcome.headers.emplace_back(result.headerPairs[2 * i], result.headerPairs[2 * i + 1]);
    if (result.text != nullptr) {
        EXPECT_EQ(result.textLength, std::strlen(result.text));
    }
    EXPECT_EQ(result.release, &ReleaseExternalWebResult);
    result.release(&result);
    EXPECT_EQ(result.text, nullptr);
    EXPECT_EQ(result.release, nullptr);
    return outcome;
}

CoreApiExternalWebRequest MakeRequest(int32_t method, const std::string& url, int32_t timeoutSeconds = 10)
{
    CoreApiExternalWebRequest request;
    request.method = method;
    request.url = url.c_str();
    request.timeoutSeconds = timeoutSeconds;
    request.finalFlag = true;
    return request;
}

const WebRequestCaller kCaller{"test-w", "vqx-be-test-w", 0};

struct WebFixture : ::testing::Test {
    Vesk::Testing::TempDir folder;
    WebLoggerHold loggerHold;
    Testing::StartupLogCapture log;
    WebPeer peer;
    App app{WebHeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;

    void SetUp() override
    {
        folder.WriteFile("vqx-be-test-w/description.json",
                         R"({"name": "vqx-be-test-w", "veskMeta": {"type": "backend", "subtype": "logic"}})");
        folder.WriteFile("plugin-manifest.json",
                         R"({"id": "web", "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-w"}]})");
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kWebRegistry;
        options.traffic.webTrustedPem = peer.certificate.caCertificatePem;
        options.traffic.loadSystemRoots = false;
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
    }

    // Runs the body as a job of the plug-in's queue while the App runs, then quits.
    void RunOnPluginQueue(std::function<void()> body)
    {
        app.Steps().initRemotingServer = [&] {
            std::promise<void> done;
            app.QueueJob("test-w", "test-w", "test body", [&] {
                body();
                done.set_value();
            }, SteadyNowNanoseconds(), false, false, false);
            auto finished = done.get_future();
            EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
                app.RunMainThreadJobs();
                return finished.wait_for(0ms) == std::future_status::ready;
            }, 60s));
            app.Quit();
            return true;
        };
        const AppRunResult result = app.Run();
        EXPECT_EQ(result.code, 0) << result.message;
    }
};

TEST_F(WebFixture, SynchronousRequestsGiveTheSpecifiedResults)
{
    struct Case {
        const char* name;
        int32_t method;
        std::string url;
        int32_t timeout;
        int32_t transfer;
        int32_t status;
        std::string text;  // the start of the text
    };
    const std::vector<Case> cases = {
        {"200", kHttpMethodGet, peer.Url("/ok"), 10, 0, 200, "hello GET"},
        {"404 keeps the body", kHttpMethodGet, peer.Url("/missing"), 10, 0, 404, "nope"},
        {"POST", kHttpMethodPost, peer.Url("/ok"), 10, 0, 200, "hello POST"},
        {"ftp", kHttpMethodGet, "ftp://127.0.0.1/x", 10, -1, 0,
         "Plugin \"test-w\" is trying to talk to a Uri with a non-HTTP(s) scheme: \"ftp://127.0.0.1/x\"."},
        {"scheme in capitals", kHttpMethodGet, "HTTPS://127.0.0.1/x", 10, -1, 0, "Plugin \"test-w\" is trying"},
        {"time-out", kHttpMethodGet, peer.Url("/stall"), 1, 2, 0,
         "Plugin \"vqx-be-test-w\" couldn't talk to \"" + peer.Url("/stall") + "\" because: 28 - \""},
        {"nobody listening", kHttpMethodGet, "https://127.0.0.1:1/x", 10, 1, 0, "Plugin \"vqx-be-test-w\" couldn't talk"},
    };
    std::vector<Outcome> outcomes;
    Outcome viaTable;
    RunOnPluginQueue([&] {
        for (const Case& c : cases) {
            CoreApiExternalWebRequest request = MakeRequest(c.method, c.url, c.timeout);
            CoreApiExternalWebResult result;
            manager->GetTraffic().Web().Request(kCaller, &result, &request);
            outcomes.push_back(Take(result));
        }
        // The same through the plug-in's own CoreApi table.
        CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, cases[0].url);
        CoreApiExternalWebResult result;
        ASSERT_NE(PluginW::running.load(), nullptr);
        PluginW::running.load()->ExternalWebRequestInternal(&result, &request);
        viaTable = Take(result);
    });
    ASSERT_EQ(outcomes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i].transfer, cases[i].transfer);
        EXPECT_EQ(outcomes[i].status, cases[i].status);
        EXPECT_EQ(outcomes[i].text.rfind(cases[i].text, 0), 0u) << outcomes[i].text;
    }
    EXPECT_EQ(viaTable.status, 200);
    EXPECT_EQ(viaTable.text, "hello GET");
    bool typed = false;
    for (const auto& [name, value] : outcomes[0].headers)
        typed = typed || (name == "content-type" && value == "text/plain");
    EXPECT_TRUE(typed);
}

// A peer that redirects by path and records what reached it: "<target> <method> auth=<authorization>
// jwt=<x-vesk-entitlements-jwt> accept=<accept> body=<body>".
struct RedirectPeer {
    Vesk::Testing::ServerCertificate certificate = Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    std::string otherBase;  // set before the first request
    std::mutex lock;
    std::vector<std::string> seen;
    Vesk::Testing::LoopbackServer server{
        [this](Vesk::Testing::Connection& connection) {
            while (auto request = Vesk::Testing::ReadHttpRequest(connection)) {
                const auto header = [&](const char* name) {
                    auto found = request->headers.find(name);
                    return found == request->headers.end() ? std::string() : found->second;
                };
                {
                    std::lock_guard<std::mutex> hold(lock);
                    seen.push_back(request->target + " " + request->method + " auth=" + header("authorization") +
                                   " jwt=" + header("x-vesk-entitlements-jwt") + " accept=" + header("accept") +
                                   " body=" + request->body);
                }
                const std::string& target = request->target;
                std::string status = "302 Found";
                std::string location;
                if (target == "/same" || target == "/dir/page")
                    location = target == "/same" ? "/echo" : "echo";
                else if (target == "/other")
                    location = otherBase + "/echo";
                else if (target == "/to-http")
                    location = "http://127.0.0.1:" + std::to_string(server.Port()) + "/echo";
                else if (target == "/see-other")
                    status = "303 See Other", location = "/echo";
                else if (target == "/keep")
                    status = "307 Temporary Redirect", location = "/echo";
                else if (target == "/loop")
                    location = "/loop";
                const std::string head = location.empty() ? "HTTP/1.1 200 OK\r\n"
                                                          : "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\n";
                const std::string body = location.empty() ? "echo" : "";
                if (!connection.Write(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
                    return;
            }
        },
        Vesk::Testing::TlsServerOptions::From(certificate)};
    std::string Base() const { return "https://127.0.0.1:" + std::to_string(server.Port()); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> taken;
        taken.swap(seen);
        return taken;
    }
};

// Redirects are followed by the manager: within the origin with every header, to another origin
// with the plain headers only (no credentials), never from https to http, at most ten times.
TEST_F(WebFixture, RedirectsKeepCredentialsWithinTheirOrigin)
{
    RedirectPeer first;
    RedirectPeer second;
    first.otherBase = second.Base();
    const char* const headers[] = {"Authorization", "Bearer secret", "X-Vesk-Entitlements-JWT", "jwt-1",
                                   "Accept",        "application/json"};
    const std::string payload = "payload";
    struct Case {
        const char* name;
        int32_t method;
        const char* path;
        bool follow;
        int32_t status;
        std::vector<std::string> first;  // what each peer saw, in order
        std::vector<std::string> second;
    };
    const std::string all = "auth=Bearer secret jwt=jwt-1 accept=application/json";
    const std::vector<Case> cases = {
        {"same origin", kHttpMethodGet, "/same", true, 200, {"/same GET " + all + " body=", "/echo GET " + all + " body="}, {}},
        {"relative", kHttpMethodGet, "/dir/page", true, 200,
         {"/dir/page GET " + all + " body=", "/dir/echo GET " + all + " body="}, {}},
        {"another origin", kHttpMethodGet, "/other", true, 200, {"/other GET " + all + " body="},
         {"/echo GET auth= jwt= accept=application/json body="}},
        {"https to http", kHttpMethodGet, "/to-http", true, 302, {"/to-http GET " + all + " body="}, {}},
        {"see other", kHttpMethodPost, "/see-other", true, 200,
         {"/see-other POST " + all + " body=payload", "/echo GET " + all + " body="}, {}},
        {"temporary keeps the body", kHttpMethodPost, "/keep", true, 200,
         {"/keep POST " + all + " body=payload", "/echo POST " + all + " body=payload"}, {}},
        {"not followed", kHttpMethodGet, "/same", false, 302, {"/same GET " + all + " body="}, {}},
    };
    std::vector<Outcome> outcomes;
    std::vector<std::vector<std::string>> seenFirst;
    std::vector<std::vector<std::string>> seenSecond;
    size_t loops = 0;
    Outcome loop;
    RunOnPluginQueue([&] {
        for (const Case& c : cases) {
            const std::string url = first.Base() + c.path;
            CoreApiExternalWebRequest request = MakeRequest(c.method, url);
            request.finalFlag = c.follow;
            request.headerPairs = headers;
            request.headerPairCount = 3;
            if (c.method == kHttpMethodPost) {
                request.body = payload.data();
                request.bodyLength = static_cast<int32_t>(payload.size());
            }
            CoreApiExternalWebResult result;
            manager->GetTraffic().Web().Request(kCaller, &result, &request);
            outcomes.push_back(Take(result));
            seenFirst.push_back(first.Take());
            seenSecond.push_back(second.Take());
        }
        const std::string url = first.Base() + "/loop";
        CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url);
        CoreApiExternalWebResult result;
        manager->GetTraffic().Web().Request(kCaller, &result, &request);
        loop = Take(result);
        loops = first.Take().size();
    });
    ASSERT_EQ(outcomes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i].transfer, 0) << outcomes[i].text;
        EXPECT_EQ(outcomes[i].status, cases[i].status);
        EXPECT_EQ(seenFirst[i], cases[i].first);
        EXPECT_EQ(seenSecond[i], cases[i].second);
    }
    EXPECT_EQ(loop.status, 302);
    EXPECT_EQ(loops, 11u);  // the request and ten redirects
}

TEST_F(WebFixture, PublicRootsOnlyRefuseAPeerOfAnotherAuthority)
{
    // A client without the test authority: the peer's certificate is not trusted (curl 60), and the
    // failure is logged with the peer's certificates.
    App bare(WebHeadlessOptions(), nullptr, nullptr, nullptr);
    HttpClientOptions options;
    options.collectCertificateChain = true;
    PluginWebRequests web(bare, options);
    CoreApiExternalWebResult result;
    const std::string url = peer.Url("/ok");
    CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url);
    web.Perform(kCaller, &result, request);
    result.release = &ReleaseExternalWebResult;
    const Outcome outcome = Take(result);
    EXPECT_EQ(outcome.transfer, 1);
    EXPECT_NE(outcome.text.find("because: 60 - "), std::string::npos) << outcome.text;
    bool logged = false;
    for (const Testing::CapturedLogLine& line : log.Take())
        logged = logged || line.text.find("SSL failure in HTTP request with error code [60] to " + url) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(WebFixture, WhileStoppingGetIsRefusedAndPostStillRuns)
{
    std::vector<Outcome> outcomes;
    const std::string url = peer.Url("/ok");
    RunOnPluginQueue([&] {
        manager->GetTraffic().Web().BeginStopping();
        for (int32_t method : {kHttpMethodGet, kHttpMethodHead, kHttpMethodPost}) {
            CoreApiExternalWebRequest request = MakeRequest(method, url);
            CoreApiExternalWebResult result;
            manager->GetTraffic().Web().Request(kCaller, &result, &request);
            outcomes.push_back(Take(result));
        }
    });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].transfer, -1);
    EXPECT_EQ(outcomes[0].text, "Web request canceled because client shutting down");
    EXPECT_EQ(outcomes[1].transfer, -1);
    EXPECT_EQ(outcomes[2].transfer, 0);
    EXPECT_EQ(outcomes[2].text, "hello POST");
}

TEST_F(WebFixture, AStalledGetIsCancelledWhenStoppingBegins)
{
    Outcome outcome;
    const std::string url = peer.Url("/stall");
    RunOnPluginQueue([&] {
        std::thread stopper([&] {
            Vesk::Testing::WaitFor([&] { return peer.server.AcceptedCount() > 0; }, 10s);
            std::this_thread::sleep_for(100ms);
            manager->GetTraffic().Web().BeginStopping();
        });
        CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url, 30);
        CoreApiExternalWebResult result;
        manager->GetTraffic().Web().Request(kCaller, &result, &request);
        outcome = Take(result);
        stopper.join();
    });
    EXPECT_EQ(outcome.transfer, -1);
    EXPECT_NE(outcome.text.find("couldn't talk"), std::string::npos) << outcome.text;
}

struct Completions {
    std::mutex lock;
    std::vector<Outcome> outcomes;
    std::atomic<int> released{0};
    std::thread::id thread;
    static void Complete(void* userData, CoreApiExternalWebResult* result)
    {
        auto* self = static_cast<Completions*>(userData);
        std::lock_guard<std::mutex> hold(self->lock);
        self->thread = std::this_thread::get_id();
        self->outcomes.push_back(Take(*result));
        ++self->released;
    }
};

TEST_F(WebFixture, AsynchronousRequestsCompleteOnTheCallersQueue)
{
    Completions completions;
    CoreApiExternalWebResult result;
    const std::string url = peer.Url("/ok");
    std::atomic<bool> returned{false};
    app.Steps().initRemotingServer = [&] {
        // Issued from the plug-in's queue, which must be free again for the completion to run there.
        app.QueueJob("test-w", "test-w", "issue", [&] {
            CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url);
            request.completion = &Completions::Complete;
            request.userData = &completions;
            manager->GetTraffic().Web().Request(kCaller, &result, &request);
            returned = true;
        }, SteadyNowNanoseconds(), false, false, false);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            app.RunMainThreadJobs();
            return completions.released.load() == 1;
        }, 20s));
        app.Quit();
        return true;
    };
    app.Run();
    EXPECT_TRUE(returned.load());
    ASSERT_EQ(completions.outcomes.size(), 1u);
    EXPECT_EQ(completions.outcomes[0].status, 200);
    EXPECT_EQ(completions.outcomes[0].text, "hello GET");
}

TEST(WebRequestsNotQueuedTest, RequestsThatCannotBeQueuedFailAndAsyncOnesCompleteAtOnce)
{
    // An App that does not run: its dispatcher queues take no jobs.
    App app(WebHeadlessOptions(), nullptr, nullptr, nullptr);
    PluginWebRequests web(app, HttpClientOptions{});
    web.RegisterQueue();
    const std::string url = "https://127.0.0.1:1/x";  // outlives the request, which holds its pointer
    CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url);
    CoreApiExternalWebResult result;
    web.Request(kCaller, &result, &request);
    const Outcome sync = Take(result);
    EXPECT_EQ(sync.transfer, -1);
    EXPECT_EQ(sync.text, "Web request not queued because client shutting down");

    Completions completions;
    request.completion = &Completions::Complete;
    request.userData = &completions;
    web.Request(kCaller, &result, &request);
    // Completed before the call returned, on the calling thread.
    ASSERT_EQ(completions.released.load(), 1);
    EXPECT_EQ(completions.thread, std::this_thread::get_id());
    EXPECT_EQ(completions.outcomes[0].transfer, -1);
    EXPECT_EQ(completions.outcomes[0].text, "Web request not queued because client shutting down");
    EXPECT_EQ(web.PeekRequestNumber(), 3u);
}

TEST_F(WebFixture, ACompletionThatCannotGoBackIsCompletedAsCancelled)
{
    Completions completions;
    CoreApiExternalWebResult result;
    const std::string url = peer.Url("/ok");
    app.Steps().initRemotingServer = [&] {
        // The caller names a queue that takes no jobs: the completion cannot go back to it.
        app.RegisterModule(QueueKind::kBackEndPlugin, "test-gone", ThreadingType::kSequential);
        CoreApiExternalWebRequest request = MakeRequest(kHttpMethodGet, url);
        request.completion = &Completions::Complete;
        request.userData = &completions;
        manager->GetTraffic().Web().Request(WebRequestCaller{"test-gone", "vqx-be-test-gone", 0}, &result, &request);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return completions.released.load() == 1; }, 20s));
        app.Quit();
        return true;
    };
    app.Run();
    ASSERT_EQ(completions.outcomes.size(), 1u);
    EXPECT_EQ(completions.outcomes[0].transfer, -1);
    EXPECT_EQ(completions.outcomes[0].text, "Web request canceled because client shutting down");
}

}  // namespace
}  // namespace Vesk::Client

namespace Vesk::Client {
namespace {

TEST(ManagerWaitsTest, AJobDroppedByAStoppingSchedulerStillAnswersItsCaller)
{
    auto app = std::make_unique<App>(WebHeadlessOptions(), nullptr, nullptr, nullptr);
    app->RegisterModule(QueueKind::kBackEndPlugin, "test-busy", ThreadingType::kSequential);
    std::atomic<bool> blocking{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> dropped{false};
    std::atomic<bool> queued{false};
    std::thread caller;
    app->Steps().initRemotingServer = [&] {
        // The queue's only slot is taken until the scheduler stops.
        App* running = app.get();
        app->QueueJob("test-busy", "test", "blocker", [running, &blocking] {
            blocking = true;
            Vesk::Testing::WaitFor([running] { return running->GetScheduler()->IsStopping(); }, 20s);
        }, SteadyNowNanoseconds(), false, false, false);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return blocking.load(); }, 10s));
        std::atomic<bool> entered{false};
        caller = std::thread([&, running] {
            entered = true;
            queued = QueueAndAwait(*running, "test-busy", "test", "waiting job", [&] { ran = true; },
                                   [&] { dropped = true; });
        });
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return entered.load(); }, 10s));
        app->Quit();
        return true;
    };
    app->Run();
    // The caller still ends its wait inside the App's scheduler after it was answered: the App
    // outlives it, as it outlives every plug-in thread.
    caller.join();
    app.reset();
    // Never run; when the queue had accepted it (the usual order), its caller heard through
    // `dropped` instead of waiting for ever; else the queue refused it at once.
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(dropped.load(), queued.load());
}

}  // namespace
}  // namespace Vesk::Client
