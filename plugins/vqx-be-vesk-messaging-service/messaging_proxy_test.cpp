// The messaging-service plug-in in the real plug-in manager, relaying to the launcher stand-in on
// 127.0.0.1 (TLS with the test authority, Basic credentials), beside a stand-in of the services-api
// plug-in and a plug-in that depends on it: the routes' relays, message paths, pushed messages with
// their acknowledgements, the session, state and out-of-sync resources and a reconnection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugins/vqx-be-vesk-messaging-service/messaging_proxy.h"
#include "plugins/vqx-be-vesk-messaging-service/vesk_messaging_service_plugin.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::Bool;
using Testing::Json;
using Testing::Members;
using Testing::Number;
using Testing::Text;
using Testing::ToJson;

constexpr char kMessagingId[] = "vqx-be-vesk-messaging-service";
constexpr char kServicesApiId[] = "vqx-be-services-api";
constexpr char kLoginFlowId[] = "vqx-be-test-login-flow";  // a plug-in that depends on the messaging plug-in
constexpr char kWalletsUri[] = "/vesk-messaging-service/v1/message/cap/v1/wallets";
constexpr char kMessageChannel[] = "OnJsonApiEvent_vesk-messaging-service_v1_message";

TEST(MessagePathTest, SegmentsJoinOnlyWhenNoneCanLeaveTheMessagePrefix)
{
    struct Row {
        std::vector<std::string> segments;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {{"cap", "v1", "wallets"}, "cap/v1/wallets"},
        {{"clash", "v1", "notifications", "player-update"}, "clash/v1/notifications/player-update"},
        {{"a", "b", "c", "d", "e", "f"}, "a/b/c/d/e/f"},
        {{"v1.2_x~y-z"}, "v1.2_x~y-z"},
        {{}, std::nullopt},
        {{"cap", ""}, std::nullopt},
        {{"cap", ".."}, std::nullopt},
        {{"."}, std::nullopt},
        {{"a/b"}, std::nullopt},
        {{"a%2Fb"}, std::nullopt},
        {{"a b"}, std::nullopt},
        {{"a?x=1"}, std::nullopt},
        {{"a#b"}, std::nullopt},
        {{std::string("a\nb")}, std::nullopt},
        {{std::string("a\0b", 3)}, std::nullopt},
        {{"caf\xC3\xA9"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.segments));
        EXPECT_EQ(QJW::JoinMessagePath(row.segments), row.path);
    }
}

TEST(MessagePathTest, TokenTypesHaveTheServicesLibrarysTexts)
{
    EXPECT_STREQ(QJW::TokenTypeText(QJW::VeskMessagingServiceTokenType::Unavailable), "notset");
    EXPECT_STREQ(QJW::TokenTypeText(QJW::VeskMessagingServiceTokenType::Access), "access");
    EXPECT_STREQ(QJW::TokenTypeText(QJW::VeskMessagingServiceTokenType::Identity), "id");
    EXPECT_STREQ(QJW::TokenTypeText(static_cast<QJW::VeskMessagingServiceTokenType>(7)), "unknown");
}

// A pushed message as the launcher's messaging plug-in sends it.
BindingProperty Message(const std::string& id, bool ackRequired, const std::string& payload = R"({"balance":5})")
{
    return Members({{"id", Text(id)},
                    {"resource", Text("cap/v1/wallets")},
                    {"service", Text("cap")},
                    {"version", Text("1.0")},
                    {"timestamp", Number(1700000000123)},
                    {"payload", Text(payload)},
                    {"ackRequired", Bool(ackRequired)}});
}

class MessagingProxyTest : public ::testing::Test {
protected:
    MessagingProxyTest()
    {
        launcher.SetResource(QJW::kStateUri, Text("Connected"));
        // Every other GET finds nothing; POST and DELETE are taken, unless a test refuses them.
        launcher.SetScript([this](const Testing::LauncherRequest& request) {
            if (request.method == "GET")
                return Testing::LauncherAnswer{"404 Not Found", "application/json", R"({"message":"no+such%20resource"})"};
            if (refuseRelays.load())
                return Testing::LauncherAnswer{"500 Internal Server Error", "application/json", R"({"message":"refused"})"};
            return Testing::LauncherAnswer{"204 No Content", "application/json", ""};
        });
    }
    void TearDown() override { harness.Stop(); }

    // Starts the plug-ins and waits until the messaging plug-in has seen the launcher's plug-ins
    // connected (and so renewed what it follows: events pushed before may be dropped by that) and
    // the launcher knows the session's channel.
    void StartConnected()
    {
        ASSERT_TRUE(harness.Start());
        ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return harness.Log().Has("External Connection State: 2"); }, 20s));
        ASSERT_TRUE(WaitForTopic("OnJsonApiEvent_vesk-messaging-service_v1_session"));
    }
    bool WaitForTopic(const std::string& topic)
    {
        return Vesk::Testing::WaitFor(
            [&] {
                const std::vector<std::string> wamp = launcher.Wamp();
                return std::find(wamp.begin(), wamp.end(), "subscribe " + topic) != wamp.end();
            },
            20s);
    }
    // The launcher's requests of one verb and path: their bodies.
    std::vector<std::string> LauncherBodies(const std::string& method, const std::string& target) const
    {
        std::vector<std::string> bodies;
        const std::string start = method + " " + target + " ";
        for (const std::string& request : launcher.Requests()) {
            if (request.rfind(start, 0) != 0)
                continue;
            // "<method> <target> Basic <credentials> <body>"
            const size_t credentials = request.find(' ', start.size() + std::string("Basic ").size());
            bodies.push_back(credentials == std::string::npos ? std::string() : request.substr(credentials + 1));
        }
        return bodies;
    }
    // What the services-api stand-in received from the messaging plug-in, as JSON.
    std::vector<std::string> ServicesApiData() const
    {
        std::vector<std::string> data;
        for (const Testing::StandInRequest& request : harness.Requests(kServicesApiId)) {
            if (request.path == QJW::kServicesApiDataUri && request.caller == kMessagingId)
                data.push_back(request.body ? ToJson(*request.body) : "");
        }
        return data;
    }
    std::vector<std::string> EventsOf(const std::string& uri) const
    {
        std::vector<std::string> seen;
        for (const Testing::ResourceEvent& event : harness.Events(uri))
            seen.push_back(event.eventType + " " + ToJson(event.data));
        return seen;
    }
    void AnswerServicesApi() { harness.Answer(kHttpMethodPost, QJW::kServicesApiDataUri, Testing::StandInAnswer::Value(BindingProperty())); }

    Testing::PluginTestHarness harness{{Testing::Plugin(kMessagingId, &CreateVeskMessagingServicePlugin),
                                        Testing::StandIn(kLoginFlowId, {kMessagingId})}};
    Testing::LauncherStandIn& launcher = harness.Launcher();
    std::atomic<bool> refuseRelays{false};  // read on the stand-in's threads
};

TEST_F(MessagingProxyTest, RoutesRelayToTheLaunchersMessagingPlugin)
{
    StartConnected();
    EXPECT_EQ(ToJson(harness.CallFromOutside(kHttpMethodGet, QJW::kStateUri).value), R"("Connected")");
    launcher.SetResource(QJW::kStateUri, Number(3));
    EXPECT_EQ(ToJson(harness.CallFromOutside(kHttpMethodGet, QJW::kStateUri).value), R"("Connecting")");

    // The session: the launcher's failure with its status and its text decoded, then the record.
    Testing::Reply session = harness.CallFromOutside(kHttpMethodGet, QJW::kSessionUri);
    EXPECT_EQ(session.status, 404);
    EXPECT_NE(session.error.find(R"(Not Found: {"message":"no such resource"})"), std::string::npos) << session.error;
    launcher.SetResource(QJW::kSessionUri, Json(R"({"state": "Connected", "token": "tok-1", "tokenType": "Access"})"));
    session = harness.CallFromOutside(kHttpMethodGet, QJW::kSessionUri);
    EXPECT_EQ(session.status, 200);
    EXPECT_EQ(ToJson(session.value), R"({"state":"Connected","token":"tok-1","tokenType":"Access"})");
    launcher.SetResource(QJW::kSessionUri, Json(R"({"state": "Sideways"})"));
    session = harness.CallFromOutside(kHttpMethodGet, QJW::kSessionUri);
    EXPECT_FALSE(session.Ok());
    EXPECT_NE(session.error.find("Error converting response for GET /vesk-messaging-service/v1/session"),
              std::string::npos)
        << session.error;

    // Connecting and the entitlements token: plug-ins only.
    const BindingProperty entitlements = Members({{"accessToken", Text("at")},
                                                  {"token", Text("jwt")},
                                                  {"subject", Text("sub")},
                                                  {"issuer", Text("iss")},
                                                  {"entitlements", Testing::List({Text("e1"), Text("e2")})}});
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodPost, std::string(QJW::kConnectUri) + "?idToken=forged").status, 403);
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodPost, QJW::kEntitlementsUri, entitlements).status, 403);
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodDelete, QJW::kConnectUri).status, 403);
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodDelete, QJW::kEntitlementsUri).status, 403);
    EXPECT_TRUE(harness.Call(kLoginFlowId, kHttpMethodPost, QJW::kConnectUri, Text("id-token-1")).Ok());
    EXPECT_TRUE(harness.Call(kLoginFlowId, kHttpMethodPost, QJW::kEntitlementsUri, entitlements).Ok());
    EXPECT_TRUE(harness.Call(kLoginFlowId, kHttpMethodDelete, QJW::kEntitlementsUri).Ok());
    EXPECT_TRUE(harness.Call(kLoginFlowId, kHttpMethodDelete, QJW::kConnectUri).Ok());
    EXPECT_TRUE(harness.CallFromOutside(kHttpMethodDelete, QJW::kSessionUri).Ok());
    EXPECT_EQ(LauncherBodies("POST", QJW::kConnectUri), std::vector<std::string>{R"("id-token-1")"});
    EXPECT_EQ(LauncherBodies("POST", QJW::kEntitlementsUri),
              std::vector<std::string>{
                  R"({"accessToken":"at","entitlements":["e1","e2"],"issuer":"iss","subject":"sub","token":"jwt"})"});
    EXPECT_EQ(LauncherBodies("DELETE", QJW::kEntitlementsUri), std::vector<std::string>{""});
    EXPECT_EQ(LauncherBodies("DELETE", QJW::kConnectUri), std::vector<std::string>{""});
    EXPECT_EQ(LauncherBodies("DELETE", QJW::kSessionUri), std::vector<std::string>{""});
    EXPECT_TRUE(harness.Log().Has("[vesk-messaging-service] Handling QJW conect"));

    // A launcher that refuses: the relays still answer success, and the refusal is logged.
    refuseRelays = true;
    EXPECT_TRUE(harness.Call(kLoginFlowId, kHttpMethodPost, QJW::kConnectUri, Text("id-token-2")).Ok());
    EXPECT_TRUE(harness.Log().Has("[vesk-messaging-service] POST /vesk-messaging-service/v1/connect failed: "));
    for (const Testing::LogLine& line : harness.Log().Lines())
        EXPECT_EQ(line.text.find("id-token-"), std::string::npos) << line.text;

    // Without the launcher, the state is "Disconnected".
    launcher.Stop();
    EXPECT_EQ(ToJson(harness.CallFromOutside(kHttpMethodGet, QJW::kStateUri).value), R"("Disconnected")");
}

TEST_F(MessagingProxyTest, MessagePathsAreListenedForAndRefusedWhenTheyCouldLeaveThePrefix)
{
    StartConnected();
    const auto get = [&](const std::string& path) { return harness.CallFromOutside(kHttpMethodGet, path); };
    Testing::Reply answer = get(kWalletsUri);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error, "Invalid function");
    EXPECT_EQ(LauncherBodies("GET", kWalletsUri).size(), 1u);
    EXPECT_TRUE(WaitForTopic(kMessageChannel));

    const std::string six = "/vesk-messaging-service/v1/message/a/b/c/d/e/f";
    answer = get(six);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.error, "Invalid function");
    EXPECT_EQ(LauncherBodies("GET", six).size(), 1u);
    answer = get(six + "/g");  // seven segments: no route
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.error, "Invalid function");

    for (const char* path : {"/vesk-messaging-service/v1/message/cap%2Fv1", "/vesk-messaging-service/v1/message/a%20b",
                             "/vesk-messaging-service/v1/message/a%3Fx", "/vesk-messaging-service/v1/message/cap/%2E"}) {
        SCOPED_TRACE(path);
        answer = get(path);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.error, "Invalid message path");
    }
    // A ".." segment does not even reach the route.
    EXPECT_FALSE(get("/vesk-messaging-service/v1/message/cap/%2E%2E/session").Ok());
    size_t launcherGets = 0;
    for (const std::string& request : launcher.Requests())
        launcherGets += request.rfind("GET /vesk-messaging-service/v1/message/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(launcherGets, 2u);
}

TEST_F(MessagingProxyTest, PushedMessagesAreAnnouncedAcknowledgedOnceAndHandedOn)
{
    AnswerServicesApi();
    StartConnected();
    // A subscriber's first read: it listens from then on.
    EXPECT_EQ(harness.Call(kLoginFlowId, kHttpMethodGet, kWalletsUri).status, 404);
    ASSERT_TRUE(WaitForTopic(kMessageChannel));
    const auto waitFor = [&](const std::string& id) {
        return harness.WaitForEvent(kWalletsUri, [&](const Testing::ResourceEvent& event) {
            return event.data.GetMember("id").ToString() == id;
        });
    };

    launcher.PublishResource(kWalletsUri, "Create", Message("m1", true));
    const std::optional<Testing::ResourceEvent> first = waitFor("m1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->eventType, "Create");
    EXPECT_EQ(ToJson(first->data), ToJson(Message("m1", true)));
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return !LauncherBodies("POST", QJW::kAcknowledgeUri).empty(); }, 20s));

    // Not acknowledged; changes and deletions of a message resource pass nothing on; a second
    // subscriber's read replaces the listener instead of adding one.
    launcher.PublishResource(kWalletsUri, "Create", Message("m2", false));
    launcher.PublishResource(kWalletsUri, "Update", Message("m2u", true));
    launcher.PublishResource(kWalletsUri, "Delete", BindingProperty());
    ASSERT_TRUE(waitFor("m2"));
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodGet, kWalletsUri).status, 404);

    // Messages that do not convert are dropped before anything happens: no event, no ack.
    const std::vector<BindingProperty> malformed = {
        Text("not a message"),
        Number(7),
        Testing::List({Message("x1", true)}),
        Json(R"({"id": "x2", "ackRequired": true, "payload": {"balance": 5}})"),
        Json(R"({"id": "x3", "ackRequired": "yes"})"),
        Json(R"({"id": "x4", "ackRequired": true, "timestamp": "soon"})"),
        Json(R"({"id": 5, "ackRequired": true})"),
        BindingProperty(),
    };
    for (const BindingProperty& message : malformed)
        launcher.PublishResource(kWalletsUri, "Create", message);
    launcher.PublishResource(kWalletsUri, "Create", Message("m3", true, "{}"));
    ASSERT_TRUE(waitFor("m3"));
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return LauncherBodies("POST", QJW::kAcknowledgeUri).size() >= 2; }, 20s));
    EXPECT_EQ(LauncherBodies("POST", QJW::kAcknowledgeUri),
              (std::vector<std::string>{R"({"id":"m1"})", R"({"id":"m3"})"}));
    EXPECT_EQ(EventsOf(kWalletsUri).size(), 3u) << ::testing::PrintToString(EventsOf(kWalletsUri));
    EXPECT_TRUE(harness.Log().Has("Resource event Create " + std::string(kWalletsUri) + " not delivered"));

    // Every announced message reaches the services library, acknowledged or not.
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return ServicesApiData().size() >= 3; }, 20s));
    EXPECT_EQ(ServicesApiData(), (std::vector<std::string>{R"({"data":"{\"balance\":5}","path":"cap/v1/wallets"})",
                                                           R"({"data":"{\"balance\":5}","path":"cap/v1/wallets"})",
                                                           R"({"data":"{}","path":"cap/v1/wallets"})"}));
}

TEST_F(MessagingProxyTest, SessionStateAndOutOfSyncAreAnnouncedAsTheLauncherChangesThem)
{
    launcher.SetResource(QJW::kSessionUri, Json(R"({"state": "Connected", "token": "tok-1", "tokenType": "Access"})"));
    StartConnected();
    // The open session is announced at start (and again when the connection comes up); the state
    // read at start is not.
    ASSERT_TRUE(harness.WaitForEvent(QJW::kSessionUri));
    EXPECT_EQ(EventsOf(QJW::kSessionUri)[0], R"(Create {"state":"Connected","token":"tok-1","tokenType":"Access"})");
    EXPECT_TRUE(EventsOf(QJW::kStateUri).empty());
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return harness.Log().Has("POST request for ServicesAPI QJW URL failed: "); }, 20s));

    AnswerServicesApi();
    harness.ClearEvents();
    const auto services = [&] { return ServicesApiData(); };
    const size_t before = services().size();
    launcher.PublishResource(QJW::kSessionUri, "Update", Json(R"({"state": "Connected", "token": "tok-2"})"));
    launcher.PublishResource(QJW::kStateUri, "Update", Text("Connecting"));
    ASSERT_TRUE(harness.WaitForEvent(QJW::kStateUri));
    EXPECT_EQ(EventsOf(QJW::kStateUri), std::vector<std::string>{R"(Update "Connecting")"});
    EXPECT_TRUE(EventsOf(QJW::kSessionUri).empty());  // the session's Update passes nothing on
    launcher.PublishResource(QJW::kStateUri, "Create", Text("Connected"));
    launcher.PublishResource(QJW::kStateUri, "Delete", BindingProperty());
    launcher.PublishResource(QJW::kSessionUri, "Delete", BindingProperty());
    // A token type without a name does not convert: the session is dropped.
    launcher.PublishResource(QJW::kSessionUri, "Create", Json(R"({"state": "Connected", "token": "tok-x", "tokenType": 7})"));
    launcher.PublishResource(QJW::kSessionUri, "Create",
                             Json(R"({"state": "Connecting", "token": "tok-3", "tokenType": "Identity"})"));
    launcher.PublishResource(QJW::kOutOfSyncUri, "Create", Members({}));
    launcher.PublishResource(QJW::kOutOfSyncUri, "Delete", BindingProperty());
    ASSERT_TRUE(harness.WaitForEvent(QJW::kOutOfSyncUri));
    EXPECT_EQ(EventsOf(QJW::kSessionUri), (std::vector<std::string>{
                                              "Delete ",
                                              R"(Create {"state":"Connecting","token":"tok-3","tokenType":"Identity"})"}));
    EXPECT_EQ(EventsOf(QJW::kStateUri).size(), 1u);
    EXPECT_EQ(EventsOf(QJW::kOutOfSyncUri), std::vector<std::string>{"Delete "});
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return services().size() >= before + 2; }, 20s));
    const std::vector<std::string> sent = services();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
              (std::vector<std::string>{
                  R"({"data":"Connecting","path":"/vesk-messaging-service/v1/state"})",
                  R"({"data":{"state":"Connecting","token":"tok-3","tokenType":"id"},"path":"/vesk-messaging-service/v1/session"})"}));

    // The launcher's plug-ins come back: the open session is read and announced again.
    harness.ClearEvents();
    launcher.DropSockets(true);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return launcher.Sockets() == 0; }, 20s));
    launcher.DropSockets(false);
    const std::optional<Testing::ResourceEvent> again = harness.WaitForEvent(QJW::kSessionUri);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->eventType, "Create");
    EXPECT_EQ(again->data.GetMember("token").ToString(), "tok-3");
}

}  // namespace
}  // namespace Vesk::Client
