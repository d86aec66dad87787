// The launcher-hosted plug-ins against a launcher stand-in on 127.0.0.1: WAMP over TLS with
// MessagePack events, the descriptions route and REST routes; connect, events, a lost peer,
// recovery, errors and retries.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/encodings.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/manager/external_plugins.h"
#include "plugin-manager/manager/plugin_manager_startup.h"
#include "plugin-manager/testing/launcher_stand_in.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

BindingProperty Signed(int64_t value)
{
    BindingProperty property;
    property.SetSigned(value);
    return property;
}
BindingProperty Text(const std::string& value)
{
    BindingProperty property;
    property.SetString(value);
    return property;
}
BindingProperty List(std::initializer_list<BindingProperty> items)
{
    BindingProperty list = BindingProperty::NewCollection();
    for (const BindingProperty& item : items)
        list.AppendElement().CopyFrom(item);
    return list;
}

// The launcher client as far as the back end sees it: two launcher-hosted plug-ins, and REST
// answers that fail ("/test-chat/v1/fail") or come as YAML ("/test-chat/v1/yaml").
struct Launcher : Testing::LauncherStandIn {
    Launcher()
    {
        SetDescriptions(R"([{"name": "vqx-fe-test-chat"}, {"name": "vqx-fe-test-voice"}])");
        SetScript([](const Testing::LauncherRequest& request) {
            if (request.target.starts_with("/test-chat/v1/fail"))
                return Testing::LauncherAnswer{"418 Teapot Here", "application/json", R"({"message": "short and stout"})"};
            if (request.target.starts_with("/test-chat/v1/yaml"))
                return Testing::LauncherAnswer{"200 OK", "text/x-yaml; charset=utf-8", "answer: 42\n"};
            return Testing::LauncherAnswer{"200 OK", "application/json", R"({"seen": ")" + request.target + R"("})"};
        });
    }
};

AppOptions HeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct States {
    std::mutex lock;
    std::vector<std::string> seen;
    void Add(const ExternalPluginsResource& value)
    {
        static const char* kNames[] = {"NotAvailable", "Preparing", "Connected", "Recovering", "Error"};
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(std::string(kNames[static_cast<int>(value.state)]) +
                       (value.errorString.empty() ? "" : ":" + value.errorString));
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
};

ExternalPlugins::Settings FastSettings(uint16_t port, const std::string& pem, States& states)
{
    ExternalPlugins::Settings settings;
    settings.port = port;
    settings.token = "L4unch";
    settings.trustedPem = pem;
    settings.timings.recoverAttempts = 3;
    settings.timings.attemptPause = 20ms;
    settings.timings.retryPause = 50ms;
    settings.timings.maxRetryPause = 200ms;
    settings.timings.connectTimeoutMs = 2000;
    settings.publish = [&states](const ExternalPluginsResource& value) { states.Add(value); };
    return settings;
}

struct Received {
    std::mutex lock;
    std::vector<std::string> events;
    static void Callback(const CBindingEvent* event)
    {
        auto* self = static_cast<Received*>(event->context.Get());
        BindingProperty value;
        ConvertFromCBindingProperty(value, event->data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->events.push_back(std::string(event->eventName.Get()) + " " + value.GetMember("n").ToString());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

struct LoggerHold {
    LoggerHold() { Logger::Create(); }
    ~LoggerHold() { Logger::Release(); }
};

TEST(ExternalPluginsTest, ConnectsSubscribesDeliversRecoversAndForwardsRequests)
{
    LoggerHold loggerHold;
    Testing::StartupLogCapture log;
    Launcher launcher;
    States states;
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    BindingManager bindings;
    ExternalPlugins external(app, FastSettings(launcher.Port(), launcher.CaPem(), states));
    external.RegisterQueue();
    app.RegisterModule(QueueKind::kBackEndPlugin, "test-sub", ThreadingType::kSequential);
    EXPECT_EQ(external.GetAvailability().state, ExternalPluginsAvailability::Preparing);

    Received received;
    const ExternalPlugins::Caller subscriber{"test-sub", "vqx-be-test-sub", 7,
                                             [](uint32_t, const std::string& path) { return path.starts_with("/test-chat/"); }};
    // Subscribed before the first connection: made at the first Connected.
    external.Subscribe(subscriber, "OnTestChat", &Received::Callback, &received, false);

    std::vector<std::string> results;
    app.Steps().initRemotingServer = [&] {
        external.Start(&bindings);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return states.Has("Connected"); }, 20s));
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return external.DescriptionsLoaded(); }, 10s));
        EXPECT_TRUE(app.FindQueue("ext-test-chat").has_value());
        EXPECT_TRUE(app.FindQueue("ext-test-voice").has_value());
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            const auto wamp = launcher.Wamp();
            return std::find(wamp.begin(), wamp.end(), "subscribe OnTestChat") != wamp.end();
        }, 10s));

        BindingProperty payload = BindingProperty::NewStructure();
        payload["n"].SetSigned(1);
        launcher.Push(List({Signed(8), Text("OnTestChat"), payload}));
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            app.RunMainThreadJobs();
            return received.Count() == 1;
        }, 10s));

        // The peer goes away: Recovering, then Connected again, and the subscription is made again.
        launcher.DropSockets(true);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return launcher.Sockets() == 0; }, 10s));
        launcher.DropSockets(false);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            const auto wamp = launcher.Wamp();
            return std::count(wamp.begin(), wamp.end(), "subscribe OnTestChat") >= 2;
        }, 20s));
        payload["n"].SetSigned(2);
        launcher.Push(List({Signed(8), Text("OnTestChat"), payload}));
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            app.RunMainThreadJobs();
            return received.Count() == 2;
        }, 10s));

        // Requests, from a plug-in's queue.
        std::promise<void> done;
        app.QueueJob("test-sub", "test-sub", "requests", [&] {
            struct Row {
                int32_t method;
                std::string path;
                std::vector<std::pair<std::string, std::string>> named;  // query arguments
                std::string body;                                         // unnamed argument (JSON text)
            };
            const std::vector<Row> rows = {
                {kHttpMethodGet, "/test-chat/v1/me", {{"who", "a b"}}, ""},
                {kHttpMethodPost, "/test-chat/v1/post", {}, "{\"x\":1}"},
                {kHttpMethodGet, "/test-chat/v1/fail", {}, ""},
                {kHttpMethodGet, "/test-chat/v1/yaml", {}, ""},
                {kHttpMethodGet, "/test-voice/v1/me", {}, ""},
            };
            for (const Row& row : rows) {
                std::vector<CRemotingArgument> arguments(row.named.size() + (row.body.empty() ? 0 : 1));
                std::memset(static_cast<void*>(arguments.data()), 0, arguments.size() * sizeof(CRemotingArgument));
                for (size_t i = 0; i < row.named.size(); ++i) {
                    arguments[i].name.Set(row.named[i].first.c_str());
                    ConvertToCBindingProperty(arguments[i].value, Text(row.named[i].second), nullptr);
                }
                if (!row.body.empty()) {
                    BindingProperty body = BindingProperty::NewStructure();
                    body["x"].SetSigned(1);
                    ConvertToCBindingProperty(arguments.back().value, body, nullptr);
                }
                RemotingBindingRequest request;
                std::memset(static_cast<void*>(&request), 0, sizeof(request));
                request.httpMethod.Set(row.method);
                request.path.Set(row.path.c_str());
                request.arguments.Set(arguments.data());
                request.argumentCount.Set(static_cast<int32_t>(arguments.size()));
                RemotingBindingResult result;
                external.Request(subscriber, &result, &request);
                BindingProperty value;
                ConvertFromCBindingProperty(value, result.status.value);
                const char* error = result.status.errorText.Get();
                results.push_back(std::to_string(result.httpStatus.Get()) + " " +
                                  (error != nullptr ? std::string("error ") + error : value.GetMember("seen").ToString() +
                                                                                        value.GetMember("answer").ToString()));
                result.release.Get()(&result);
                for (CRemotingArgument& argument : arguments)
                    argument.value.Clear();
            }
            done.set_value();
        }, SteadyNowNanoseconds(), false, false, false);
        auto finished = done.get_future();
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            app.RunMainThreadJobs();
            return finished.wait_for(0ms) == std::future_status::ready;
        }, 30s));

        // Unsubscribing removes the entry and, with no one left, the launcher's subscription.
        external.Unsubscribe(subscriber, "OnTestChat");
        EXPECT_EQ(external.SubscriberCount("OnTestChat"), 0u);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            const auto wamp = launcher.Wamp();
            return std::find(wamp.begin(), wamp.end(), "unsubscribe OnTestChat") != wamp.end();
        }, 10s));
        payload["n"].SetSigned(3);
        launcher.Push(List({Signed(8), Text("OnTestChat"), payload}));

        // The launcher goes for good: Recovering, Error, and tries again until stopping.
        launcher.Refuse(true);
        launcher.DropSockets(true);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return states.Has("Error:Failed to recover external client"); }, 30s));
        const int accepted = launcher.AcceptedCount();
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return launcher.AcceptedCount() > accepted + 3; }, 20s))
            << "no retry after Error";
        external.Stop();
        app.Quit();
        return true;
    };
    const AppRunResult run = app.Run();
    EXPECT_EQ(run.code, 0) << run.message;

    const std::vector<std::string> seen = states.Get();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "Recovering");
    EXPECT_EQ(seen[1], "Connected");
    EXPECT_EQ(received.Count(), 2u);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], "200 /test-chat/v1/me?who=a%20b");
    EXPECT_EQ(results[1], "200 /test-chat/v1/post");
    EXPECT_EQ(results[2], "418 error Teapot Here: {\"message\": \"short and stout\"}");
    EXPECT_EQ(results[3], "200 42");
    EXPECT_EQ(results[4].rfind("412 error Plugin \"vqx-be-test-sub\" has not declared a dependency", 0), 0u) << results[4];
    const std::vector<std::string> requests = launcher.Requests();
    const std::string basic = "Basic " + Base64Encode(std::string("vesk:L4unch"));
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /plugin-manager/v2/descriptions " + basic + " ");
    bool posted = false;
    for (const std::string& line : requests)
        posted = posted || line == "POST /test-chat/v1/post " + basic + " {\"x\":1}";
    EXPECT_TRUE(posted) << ::testing::PrintToString(requests);
    EXPECT_GE(log.Count("Lost connection to external client - attempting to reconnect"), 2u);
}

// The launcher moved: the port given at start answers nothing, so after its attempts the client asks
// start-up's launcher recovery for the new port and token and connects there.
TEST(ExternalPluginsTest, AfterFailedAttemptsTheLauncherRecoveryGivesTheNewEndpoint)
{
    LoggerHold loggerHold;
    Testing::StartupLogCapture log;
    Launcher gone;
    gone.Refuse(true);
    Launcher moved;
    States states;
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    BindingManager bindings;
    ExternalPlugins::Settings settings = FastSettings(gone.Port(), moved.CaPem(), states);
    std::atomic<int> asked{0};
    std::atomic<bool> gaveUpAtFirst{true};
    const uint16_t movedPort = moved.Port();
    settings.reconnectInfo = ReconnectInfoFromLauncherRecovery(
        [&asked, &gaveUpAtFirst, movedPort](std::function<bool()> giveUp)
            -> MaybeType<Failure, std::pair<uint16_t, std::string>> {
            ++asked;
            gaveUpAtFirst = giveUp();
            return std::make_pair(movedPort, std::string("L4unch"));
        });
    ExternalPlugins external(app, settings);
    external.RegisterQueue();
    app.Steps().initRemotingServer = [&] {
        external.Start(&bindings);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return states.Has("Connected"); }, 20s));
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return external.DescriptionsLoaded(); }, 10s));
        external.Stop();
        app.Quit();
        return true;
    };
    const AppRunResult run = app.Run();
    EXPECT_EQ(run.code, 0) << run.message;
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(gaveUpAtFirst.load());
    EXPECT_EQ(external.Client().GetConnection().port, movedPort);
    const std::vector<std::string> requests = moved.Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /plugin-manager/v2/descriptions ", 0), 0u);

    // A recovery that fails is passed on as the failure.
    ReconnectInfo failing = ReconnectInfoFromLauncherRecovery(
        [](std::function<bool()>) -> MaybeType<Failure, std::pair<uint16_t, std::string>> {
            return Failure("launcher not found");
        });
    EXPECT_TRUE(failing([] { return false; }).IsFailed());
    EXPECT_FALSE(static_cast<bool>(ReconnectInfoFromLauncherRecovery({})));
}

TEST(ExternalPluginsTest, DescriptionsThatCannotBeUsedFailTheLoad)
{
    Launcher launcher;
    States states;
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    ExternalPlugins external(app, FastSettings(launcher.Port(), launcher.CaPem(), states));
    const std::string url = "https://127.0.0.1:" + std::to_string(launcher.Port());
    const std::pair<std::string, std::string> cases[] = {
        {"[]", ""},
        {"not json", "External plugin description response from " + url + " failed to deserialize"},
        {R"({"name": "x"})", "External plugins list from " + url + " was not a collection"},
        {R"([1])", "External plugin collection from " + url + " did not contain structures"},
        {R"([{"other": 1}])", "External plugin structures from " + url + " did not have a name property"},
        {R"([{"name": ""}])", "External plugin structures from " + url + " did not have a valid name property"},
        {R"([{"name": "vqx-fe-../x"}])", "External plugin structures from " + url + " did not have a valid name property"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        launcher.SetDescriptions(body);
        MaybeType<Failure, void> loaded = external.LoadDescriptions(url, "L4unch");
        EXPECT_EQ(loaded.IsFailed() ? std::string(loaded.GetFailure().GetMessage()) : std::string(), message);
    }
}

TEST(ExternalPluginsTest, WithoutTheLauncherRequestsAreRefused)
{
    LoggerHold loggerHold;
    Testing::StartupLogCapture log;
    App app(HeadlessOptions(), nullptr, nullptr, nullptr);
    ExternalPlugins external(app, ExternalPlugins::Settings{});
    EXPECT_EQ(external.GetAvailability().state, ExternalPluginsAvailability::NotAvailable);
    RemotingBindingRequest request;
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    request.httpMethod.Set(kHttpMethodGet);
    request.path.Set("/test-chat/v1/me");
    RemotingBindingResult result;
    external.Request(ExternalPlugins::Caller{"test-sub", "vqx-be-test-sub", 7, nullptr}, &result, &request);
    EXPECT_EQ(result.httpStatus.Get(), 503);
    EXPECT_STREQ(result.status.errorText.Get(), "External plugin request received when external client is not configured");
    result.release.Get()(&result);
    EXPECT_EQ(log.Count("VQE-9F940CD4 External plugin request for '/test-chat/v1/me' received when external client is not configured"), 1u);
}

}  // namespace
}  // namespace Vesk::Client
