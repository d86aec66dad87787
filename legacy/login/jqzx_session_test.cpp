// The legacy data service session against the stand-in service on 127.0.0.1 (TLS, test CA): the
// login sequence, its failures at each step, push routing with a kick, reconnect, gateway calls
// and logout.
#include <gtest/gtest.h>

#include <thread>

#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/flex/testing/flex_stand_in_service.h"
#include "legacy/login/jqzx_session.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using AMF::Testing::Describe;
using AMF::Testing::LogCapture;
using RTMP::Testing::FlexStandInService;
using Vesk::Testing::WaitFor;

constexpr int64_t kAccount = 7;

std::string Member(const AMF::AmfValue& value, const std::string& name)
{
    const auto object = value.AsAmf0Object();
    return object ? Describe(object->FindMember(name)) : "(not an object)";
}

class JQZXSessionTest : public ::testing::Test {
protected:
    JQZXSession::Deadline In(std::chrono::milliseconds time) { return std::chrono::steady_clock::now() + time; }

    MaybeType<JQZXSessionFailure, LoginResult> LogIn(JQZXSession& target, const std::string& user = "user-7",
                                                     std::chrono::milliseconds time = std::chrono::seconds(20))
    {
        return target.Login("localhost", service.Port(), true, service.Server().TrustedCertificates(), kAccount, user,
                            "access-token", "auth-token", "user-info", "", "sip-token", In(time), "en_US");
    }
    // The flex messages the service received, as "<operation> <destination>".
    std::vector<std::string> Operations()
    {
        std::vector<std::string> operations;
        for (const auto& message : service.Messages()) {
            const auto object = message.AsObject();
            const auto& operation = object->GetMember("operation");
            operations.push_back((operation.GetType() == AMF::Amf3Type::String ? *operation.AsString()
                                                                                : Describe(operation)) +
                                 " " + *object->GetMember("destination").AsString());
        }
        return operations;
    }

    LogCapture log;
    FlexStandInService service;
    JQZXSessionSettings settings{"login.example.test", false, std::chrono::seconds(5)};
};

TEST_F(JQZXSessionTest, LoginRunsTheWholeSequenceAndRoutesPushes)
{
    JQZXSession session(settings);
    auto login = LogIn(session);
    ASSERT_FALSE(login.IsFailed()) << login.GetFailure().reason << ": " << login.GetFailure().message;
    EXPECT_EQ(login->token, FlexStandInService::kSessionToken);
    EXPECT_EQ(login->password, "password-7");
    EXPECT_TRUE(login->loginDataPacket.success);
    EXPECT_EQ(Member(login->loginDataPacket.value, "platformId"), "'NA1'");
    EXPECT_EQ(session.GetUserName(), "Summoner7");
    EXPECT_EQ(session.GetSessionToken(), "product-session-7");
    EXPECT_TRUE(session.GetLogoutOnTokenRefreshFailure());

    const auto connect = service.Server().Received().at(0);
    EXPECT_EQ(connect.event->name, "connect");
    const auto connectObject = connect.event->commandObject.AsObject();
    ASSERT_TRUE(connectObject);
    EXPECT_EQ(Describe(connectObject->FindMember("tcUrl")), "'rtmps://localhost:" + std::to_string(service.Port()) + "'");
    EXPECT_EQ(Describe(connectObject->FindMember("swfUrl")), "'app:/QzvClient.swf/[[DYNAMIC]]/50'");
    EXPECT_EQ(Operations(), (std::vector<std::string>{"login loginService", "i1 messagingDestination",
                                                      "i1 messagingDestination", "i1 messagingDestination",
                                                      "i0 messagingDestination", "i0 messagingDestination",
                                                      "i0 messagingDestination", "i8 auth",
                                                      "getLoginDataPacketForUser clientFacadeService"}));
    EXPECT_EQ(service.Subscriptions(),
              (std::vector<std::string>{"unsubscribe gn-7 gn-7", "unsubscribe cn-7 cn-7", "unsubscribe bc bc-7",
                                        "subscribe gn-7 gn-7", "subscribe cn-7 cn-7", "subscribe bc bc-7"}));
    EXPECT_EQ(service.ChannelLogins(), (std::vector<std::string>{"Summoner7:session-token-7"}));
    const auto credentials = service.Messages().at(0).AsObject()->GetMember("body").AsArray()->dense.at(0);
    EXPECT_EQ(Describe(credentials.AsObject()->GetMember("domain")), "'login.example.test'");

    // Pushes reach the handlers of their subtopic only; a kick on "cn-7" logs the session out
    // from inside the pump.
    std::vector<std::string> seen;
    session.AddGnHandler([&](RTMP::MessageReceivedEventArgs event) { seen.push_back("gn " + Describe(event.body)); });
    session.AddBcHandler([&](RTMP::MessageReceivedEventArgs event) { seen.push_back("bc " + Describe(event.body)); });
    session.AddCnHandler([&](RTMP::MessageReceivedEventArgs event) {
        seen.push_back("cn " + Member(event.body, "sessionToken"));
        if (Member(event.body, "sessionToken") == "'" + session.GetToken() + "'")
            session.Logout();
    });
    for (const char* subtopic : {"gn-7", "bc", "gn-8"}) {
        AMF::Amf3Item arguments = AMF::MakeAmf3Array(3);
        arguments.AsArray()->dense = {AMF::MakeAmf3String(std::string(subtopic)),
                                      AMF::MakeAmf3String(std::string("x")),
                                      AMF::MakeAmf3String(std::string("to ") + subtopic)};
        auto pushed = session.Invoke("gameService", "push", arguments, nullptr, nullptr);
        ASSERT_EQ(pushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    auto kicked = session.Invoke("gameService", "kick", AMF::MakeAmf3Array(0), nullptr, nullptr);
    ASSERT_EQ(kicked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(WaitFor([&] {
        session.Pump();
        return seen.size() >= 3;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"gn amf3 'to gn-7'", "bc amf3 'to bc'", "cn 'session-token-7'"}));
    EXPECT_TRUE(session.HasDisconnected());
    EXPECT_EQ(Operations().back(), "logout loginService");
    EXPECT_EQ(Describe(service.Messages().back().AsObject()->GetMember("body")), "['session-token-7']");

    // After the logout the gateway answers at once through the fault callback.
    std::string fault;
    auto late = session.Invoke("gameService", "echo", AMF::MakeAmf3Array(0), nullptr,
                               [&](const AMF::AmfValue& value) { fault = Describe(value); });
    EXPECT_EQ(fault, "amf3 'Required RTMP connection is not established.'");
    ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(late.get().success);
}

TEST_F(JQZXSessionTest, EachStepFailsWithItsReason)
{
    struct Row {
        const char* name;
        FlexStandInService::Behaviour behaviour;
        std::string user;
        std::chrono::milliseconds deadline;
        std::string reason;
        std::string message;
    };
    auto with = [](auto change) {
        FlexStandInService::Behaviour behaviour;
        change(behaviour);
        return behaviour;
    };
    const auto longWait = std::chrono::milliseconds(20000);
    const auto shortWait = std::chrono::milliseconds(1500);  // the connect itself must fit in it
    const Row rows[] = {
        {"connect refused", with([](auto& b) { b.refuseConnect = true; }), "user-7", longWait,
         "CONNECT_COMMAND_FAILED", "Connect command refused"},
        {"connect unanswered", with([](auto& b) { b.silentConnect = true; }), "user-7", shortWait,
         "CONNECT_COMMAND_FAILED", "Timeout while waiting for connect command"},
        {"login refused", with([](auto&) {}), "refused", longWait, "UNSPECIFIED_ERROR",
         "Login command result did not have a root cause"},
        {"root cause object", with([](auto&) {}), "locked", longWait, "", "rootCause Error from platform"},
        {"root cause text", with([](auto&) {}), "textCause", longWait, "UNSPECIFIED_ERROR",
         "Login command result did not have a root cause"},
        {"subscriptions unanswered", with([](auto& b) { b.silentSubscribe = true; }), "user-7", shortWait,
         "TIMED_OUT", "Timeout while waiting for Unsubscribe"},
        {"data packet refused", with([](auto& b) { b.refuseDataPacket = true; }), "user-7", longWait,
         "FAILED_TO_GET_LOGIN_DATA_PACKET", "getLoginDataPacketForUser failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        service.SetBehaviour(row.behaviour);
        JQZXSession session(settings);
        const auto started = std::chrono::steady_clock::now();
        auto login = LogIn(session, row.user, row.deadline);
        ASSERT_TRUE(login.IsFailed());
        EXPECT_EQ(login.GetFailure().reason, row.reason);
        EXPECT_EQ(login.GetFailure().message, row.message);
        EXPECT_EQ(login.GetFailure().detail.IsEmpty(), row.user != "locked");
        EXPECT_LT(std::chrono::steady_clock::now() - started, row.deadline + std::chrono::seconds(5));
    }

    // Nothing listens, and plain RTMP without the developer setting is refused.
    JQZXSession session(settings);
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls);
        auto failed = session.Login("127.0.0.1", tls ? 1 : service.Port(), tls, {}, kAccount, "user-7", "a", "b", "c",
                                    "", "d", In(std::chrono::seconds(10)), "en_US");
        ASSERT_TRUE(failed.IsFailed());
        EXPECT_EQ(failed.GetFailure().reason, "CONNECT_FAILED");
        EXPECT_FALSE(failed.GetFailure().message.empty());
    }
    // No credential went out in a log line.
    EXPECT_FALSE(log.Contains("access-token"));
    EXPECT_FALSE(log.Contains("session-token-7"));
}

TEST_F(JQZXSessionTest, AnEmptySummaryNameKeepsTheNameSent)
{
    FlexStandInService::Behaviour behaviour;
    behaviour.summaryUserName = "";
    service.SetBehaviour(behaviour);
    JQZXSession session(settings);
    ASSERT_FALSE(LogIn(session).IsFailed());
    EXPECT_EQ(session.GetUserName(), "user-7");
    EXPECT_EQ(service.ChannelLogins(), (std::vector<std::string>{"user-7:session-token-7"}));
}

TEST_F(JQZXSessionTest, ReconnectAuthenticatesAgainAndAFailedConnectKeepsTheClient)
{
    JQZXSession fresh(settings);
    const auto before = service.Server().Received().size();
    auto refused = fresh.Reconnect("localhost", service.Port(), true, service.Server().TrustedCertificates(), kAccount,
                                   In(std::chrono::seconds(10)));
    ASSERT_TRUE(refused.IsFailed());
    EXPECT_EQ(refused.GetFailure().reason, "CHANNEL_AUTH_FAILED");
    EXPECT_EQ(refused.GetFailure().message, "No channel authentication credentials available.");
    EXPECT_EQ(service.Server().Received().size(), before);  // no network

    JQZXSession session(settings);
    ASSERT_FALSE(LogIn(session).IsFailed());
    ASSERT_FALSE(session.Reconnect("localhost", service.Port(), true, service.Server().TrustedCertificates(), kAccount,
                                   In(std::chrono::seconds(20)))
                     .IsFailed());
    EXPECT_EQ(service.ChannelLogins().size(), 2u);

    FlexStandInService::Behaviour behaviour;
    behaviour.refuseConnect = true;
    service.SetBehaviour(behaviour);
    auto failed = session.Connect("localhost", service.Port(), true, service.Server().TrustedCertificates(),
                                  In(std::chrono::seconds(10)));
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_FALSE(session.HasDisconnected());
    auto still = session.Invoke("gameService", "echo", AMF::MakeAmf3Array(0), nullptr, nullptr);
    ASSERT_EQ(still.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(still.get().success);
}

TEST_F(JQZXSessionTest, LogoutWithoutTokenSendsNothingButDisconnects)
{
    JQZXSession session(settings);
    ASSERT_FALSE(session.Connect("localhost", service.Port(), true, service.Server().TrustedCertificates(),
                                 In(std::chrono::seconds(10)))
                     .IsFailed());
    EXPECT_FALSE(session.HasDisconnected());
    session.Logout();
    EXPECT_TRUE(session.HasDisconnected());
    EXPECT_TRUE(service.Messages().empty());
    session.Logout();  // a disconnected client: nothing sent either
    EXPECT_TRUE(service.Messages().empty());
}

TEST_F(JQZXSessionTest, ThePumpRunsWhileALoginWaits)
{
    FlexStandInService::Behaviour behaviour;
    behaviour.silentSubscribe = true;
    service.SetBehaviour(behaviour);
    JQZXSession session(settings);
    std::atomic<bool> done{false};
    std::jthread login([&] {
        (void)LogIn(session, "user-7", std::chrono::seconds(4));
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return !service.Subscriptions().empty(); }));
    const auto started = std::chrono::steady_clock::now();
    session.Pump();
    EXPECT_FALSE(session.HasDisconnected());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(done.load());
}

}  // namespace
}  // namespace Vesk
