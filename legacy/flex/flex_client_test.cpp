// The flex client against a stand-in legacy data service on 127.0.0.1 (RTMP, AMF3, TLS with the
// test CA): remote operations and their acknowledgements and faults, login, logout, channel
// authentication, subscriptions, pushes and a kick.
#include <gtest/gtest.h>

#include "foundation/encodings.h"
#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/flex/flex_client.h"
#include "legacy/flex/flex_messages.h"
#include "legacy/flex/testing/flex_stand_in_service.h"
#include "test-support/wait.h"

namespace Vesk::RTMP {
namespace {

using AMF::Amf3Item;
using AMF::AmfValue;
using AMF::Testing::Describe;
using AMF::Testing::LogCapture;
using Testing::FlexStandInService;
using Vesk::Testing::WaitFor;

constexpr auto kWait = std::chrono::seconds(10);

CommandResult Wait(std::future<CommandResult> future)
{
    if (future.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << "no answer in time";
        return {};
    }
    return future.get();
}

std::string Member(const AmfValue& value, const std::string& name)
{
    const auto object = value.AsAmf0Object();
    return object ? Describe(object->FindMember(name)) : "(not an object)";
}

std::string Member(const Amf3Item& item, const std::string& name)
{
    const auto object = item.AsObject();
    return object ? Describe(object->GetMember(name)) : "(not an object)";
}

Amf3Item Strings(std::initializer_list<std::string> texts)
{
    Amf3Item array = AMF::MakeAmf3Array(texts.size());
    size_t index = 0;
    for (const auto& text : texts)
        array.AsArray()->dense[index++] = AMF::MakeAmf3String(text);
    return array;
}

class FlexClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connected = FlexClient::Connect("localhost", service.Port(), true, service.Server().TrustedCertificates());
        ASSERT_FALSE(connected.IsFailed()) << connected.GetFailure().GetMessage();
        client = connected.TakeValue();
        auto answer = client->SendConnectCommandAsync("app:/", "app:/main.swf", "rtmps://localhost");
        ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
        ASSERT_TRUE(answer.get().success);
    }

    // The last flex message the service received, with the RTMP packet that carried it.
    Amf3Item LastMessage()
    {
        const auto messages = service.Messages();
        return messages.empty() ? Amf3Item() : messages.back();
    }
    RtmpPacket LastPacket() { return service.Server().Received().back(); }

    LogCapture log;
    FlexStandInService service;
    std::unique_ptr<FlexClient> client;
};

TEST_F(FlexClientTest, HeadersNameTheClientAndTheEndpoint)
{
    EXPECT_EQ(Describe(client->MakeHeaders("")),
              "{+DSEndpoint:'my-rtmp',+DSId:'client-7',+DSRequestTimeout:i60}");
    EXPECT_EQ(Describe(client->MakeHeaders("gn-7")),
              "{+DSEndpoint:'my-rtmp',+DSId:'client-7',+DSRequestTimeout:i60,+DSSubtopic:'gn-7'}");
}

TEST_F(FlexClientTest, InvokeSendsARemotingMessageAndYieldsTheAcknowledgedBody)
{
    const uint32_t prefix = FlexMessageIdPrefix().load();
    const CommandResult result = Wait(client->Invoke("gameService", "echo", Strings({"a", "b"})));
    EXPECT_TRUE(result.success);
    // The acknowledge's body, in the AMF0 form the client reads answers in.
    EXPECT_EQ(Describe(result.value), "ecma{0:'a',1:'b'}");

    const RtmpPacket packet = LastPacket();
    EXPECT_EQ(packet.header.messageTypeId, MessageType::Amf3Command);
    EXPECT_EQ(packet.header.chunkStreamId, 3u);
    EXPECT_EQ(packet.event->name, "");
    EXPECT_EQ(packet.event->arguments.size(), 1u);
    const Amf3Item message = LastMessage();
    ASSERT_TRUE(message.AsObject());
    EXPECT_EQ(message.AsObject()->GetClass()->className, kRemotingMessageClassName);
    EXPECT_EQ(Member(message, "clientId"), "'client-7'");
    EXPECT_EQ(Member(message, "destination"), "'gameService'");
    EXPECT_EQ(Member(message, "operation"), "'echo'");
    EXPECT_EQ(Member(message, "source"), "null");
    EXPECT_EQ(Member(message, "timeToLive"), "i0");
    EXPECT_EQ(Member(message, "body"), "['a','b']");
    EXPECT_EQ(Member(message, "headers"), "{+DSEndpoint:'my-rtmp',+DSId:'client-7',+DSRequestTimeout:i60}");
    EXPECT_EQ(message.AsObject()->GetMember("timestamp").GetType(), AMF::Amf3Type::Date);
    EXPECT_EQ(Member(message, "messageId").rfind("'" + std::to_string(prefix) + "-", 0), 0u)
        << Member(message, "messageId");

    // An acknowledge without a body yields the whole acknowledge; an empty argument list is an
    // empty array.
    const CommandResult bare = Wait(client->Invoke("loginService", "logout", Strings({"t"})));
    EXPECT_TRUE(bare.success);
    EXPECT_EQ(Member(bare.value, "correlationId"), "'ack'");
    const CommandResult empty = Wait(client->Invoke("gameService", "echo", AMF::MakeAmf3Array(0)));
    EXPECT_EQ(Describe(empty.value), "ecma{}");
}

TEST_F(FlexClientTest, CommandMessagesAndInvokesShareTheTransactionCounter)
{
    (void)Wait(client->Subscribe(kMessagingDestination, "gn-7", "gn-7"));
    (void)Wait(client->Invoke("gameService", "echo", AMF::MakeAmf3Array(0)));
    (void)Wait(client->AuthenticateChannelAsync("user-7", FlexStandInService::kSessionToken));
    const auto received = service.Server().Received();
    ASSERT_EQ(received.size(), 4u);  // connect first
    const std::pair<uint8_t, int32_t> expected[] = {{MessageType::Amf0Command, 2},
                                                   {MessageType::Amf3Command, 3},
                                                   {MessageType::Amf0Command, 4}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i + 1].header.messageTypeId, expected[i].first);
        EXPECT_EQ(received[i + 1].event->transactionId, expected[i].second);
        EXPECT_EQ(received[i + 1].event->name, "");
        EXPECT_EQ(received[i + 1].event->arguments.size(), 1u);
    }
}

TEST_F(FlexClientTest, FaultsAndTimeOutsReachTheCaller)
{
    std::string faultSeen;
    bool resultRun = false;
    const CommandResult fault =
        Wait(client->Invoke("gameService", "fail", AMF::MakeAmf3Array(0), [&](const AmfValue&) { resultRun = true; },
                            [&](const AmfValue& value) { faultSeen = Member(value, "faultCode"); }));
    EXPECT_FALSE(fault.success);
    EXPECT_EQ(Member(fault.value, "faultCode"), "'Server.Processing'");
    EXPECT_EQ(Member(fault.value, "faultString"), "'Operation failed'");
    EXPECT_TRUE(WaitFor([&] {
        client->Pump();
        return !faultSeen.empty();
    }));
    EXPECT_EQ(faultSeen, "'Server.Processing'");

    client->SetCallTimeout(std::chrono::milliseconds(100));
    auto silent = client->Invoke("gameService", "silent", AMF::MakeAmf3Array(0),
                                 [&](const AmfValue&) { resultRun = true; });
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        return silent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const CommandResult timedOut = silent.get();
    EXPECT_FALSE(timedOut.success);
    EXPECT_EQ(Member(timedOut.value, "faultCode"), "'RTMP_TIMEOUT'");
    client->Pump();
    EXPECT_FALSE(resultRun);
}

TEST_F(FlexClientTest, LoginSendsTheCredentialsAndYieldsTheSessionRecord)
{
    LoginCredentials credentials{"NA", "user-7", "access-token", "auth-token", "", "", "sip-token", "en_US"};
    const CommandResult result = Wait(client->LoginAsync(credentials));
    ASSERT_TRUE(result.success);
    EXPECT_EQ(Member(result.value, "token"), "'session-token-7'");
    EXPECT_EQ(Member(result.value, "userName"), "'user-7'");

    const Amf3Item message = LastMessage();
    EXPECT_EQ(Member(message, "destination"), "'loginService'");
    EXPECT_EQ(Member(message, "operation"), "'login'");
    const auto body = message.AsObject()->GetMember("body").AsArray();
    ASSERT_TRUE(body);
    ASSERT_EQ(body->dense.size(), 1u);
    const Amf3Item sent = body->dense[0];
    ASSERT_TRUE(sent.AsObject());
    EXPECT_EQ(sent.AsObject()->GetClass()->className, kAuthenticationCredentialsClassName);
    struct Row {
        const char* member;
        std::string value;
    };
    const Row rows[] = {
        {"username", "'user-7'"},
        {"authToken", "'auth-token'"},
        {"userInfoTokenJwe", "''"},    // empty, still a string
        {"ombrelSessionToken", "null"},  // empty: null
        {"sessionIpToken", "'sip-token'"},
        {"domain", "'NA'"},
        {"securityAnswer", "null"},
        {"oldPassword", "null"},
        {"clientVersion", "'ZJQ'"},
        {"locale", "'en_US'"},
        {"partnerCredentials", "'access-token'"},
        {"password", "undefined"},
        {"macAddress", "'" + FormatMacAddresses() + "'"},
        {"operatingSystem", "'" + GetOperatingSystemJson() + "'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        EXPECT_EQ(Member(sent, row.member), row.value);
    }

    // A product session token that is given is sent as a string.
    credentials.productSessionToken = "product-token";
    ASSERT_TRUE(Wait(client->LoginAsync(credentials)).success);
    const Amf3Item second = LastMessage().AsObject()->GetMember("body").AsArray()->dense.at(0);
    EXPECT_EQ(Member(second, "ombrelSessionToken"), "'product-token'");

    // A refused login is a fault with the service's code.
    credentials.userName = "refused";
    const CommandResult refused = Wait(client->LoginAsync(credentials));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(Member(refused.value, "faultCode"), "'LOGIN-0001'");
}

TEST_F(FlexClientTest, LogoutSendsTheSessionTokenAlone)
{
    EXPECT_TRUE(Wait(client->Logout("session-token-7")).success);
    const Amf3Item message = LastMessage();
    EXPECT_EQ(Member(message, "destination"), "'loginService'");
    EXPECT_EQ(Member(message, "operation"), "'logout'");
    EXPECT_EQ(Member(message, "body"), "['session-token-7']");
}

TEST_F(FlexClientTest, ChannelAuthenticationCarriesUserAndTokenWhole)
{
    EXPECT_TRUE(Wait(client->AuthenticateChannelAsync("user-7", FlexStandInService::kSessionToken)).success);
    const RtmpPacket packet = LastPacket();
    EXPECT_EQ(packet.header.messageTypeId, MessageType::Amf0Command);
    const Amf3Item message = LastMessage();
    EXPECT_EQ(message.AsObject()->GetClass()->className, kCommandMessageClassName);
    EXPECT_EQ(Member(message, "operation"), "i8");
    EXPECT_EQ(Member(message, "destination"), "'auth'");
    EXPECT_EQ(Member(message, "clientId"), "'client-7'");
    EXPECT_EQ(Member(message, "timestamp"), "i0");
    EXPECT_EQ(Member(message, "timeToLive"), "i0");
    EXPECT_EQ(Member(message, "correlationId"), "''");
    EXPECT_EQ(Member(message, "body"), "'" + Base64Encode(std::string("user-7:session-token-7")) + "'");
    EXPECT_EQ(Member(message, "headers"), "{+DSEndpoint:'my-rtmp',+DSId:'client-7',+DSRequestTimeout:i60}");

    // A token far beyond 4096 bytes arrives whole; a wrong one is refused.
    const std::string longToken(10000, 'k');
    EXPECT_TRUE(Wait(client->AuthenticateChannelAsync("long", longToken)).success);
    const CommandResult refused = Wait(client->AuthenticateChannelAsync("user-7", "wrong"));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(Member(refused.value, "faultCode"), "'Client.Authentication'");
    const auto logins = service.ChannelLogins();
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[1], "long:" + longToken);
}

TEST_F(FlexClientTest, SubscribeAndUnsubscribeCommands)
{
    EXPECT_TRUE(Wait(client->Subscribe(kMessagingDestination, "bc", "bc-7")).success);
    Amf3Item message = LastMessage();
    EXPECT_EQ(Member(message, "operation"), "i0");
    EXPECT_EQ(Member(message, "clientId"), "'bc-7'");
    EXPECT_EQ(Member(message, "destination"), "'messagingDestination'");
    EXPECT_EQ(Member(message, "headers"),
              "{+DSEndpoint:'my-rtmp',+DSId:'client-7',+DSRequestTimeout:i60,+DSSubtopic:'bc'}");
    for (const char* unset : {"body", "timestamp", "timeToLive"}) {
        SCOPED_TRACE(unset);
        EXPECT_EQ(Member(message, unset), "undefined");
    }

    EXPECT_TRUE(Wait(client->Unsubscribe(kMessagingDestination, "bc", "bc-7")).success);
    message = LastMessage();
    EXPECT_EQ(Member(message, "operation"), "i1");
    EXPECT_EQ(Member(message, "clientId"), "'bc-7'");

    const CommandResult refused = Wait(client->Subscribe(kMessagingDestination, "refused", "x"));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(Member(refused.value, "faultCode"), "'Server.Subscribe'");
    EXPECT_EQ(service.Subscriptions(),
              (std::vector<std::string>{"subscribe bc bc-7", "unsubscribe bc bc-7", "subscribe refused x"}));
}

TEST_F(FlexClientTest, PushesReachTheHandlerInOrderOnce)
{
    std::vector<std::string> seen;
    client->SetMessageHandler([&](const MessageReceivedEventArgs& message) {
        seen.push_back(message.clientId + " " + message.subtopic + " " + Describe(message.body));
    });
    auto body = [](const std::string& text) { return AMF::MakeAmf3String(text); };
    auto push = [&](const std::string& subtopic, const std::string& clientId, const std::string& text) {
        Amf3Item arguments = AMF::MakeAmf3Array(3);
        arguments.AsArray()->dense = {AMF::MakeAmf3String(subtopic), AMF::MakeAmf3String(clientId), body(text)};
        EXPECT_TRUE(Wait(client->Invoke("gameService", "push", arguments)).success);
    };
    auto pushRaw = [&](const Amf3Item& message) {
        Amf3Item arguments = AMF::MakeAmf3Array(1);
        arguments.AsArray()->dense[0] = message;
        EXPECT_TRUE(Wait(client->Invoke("gameService", "pushRaw", arguments)).success);
    };

    push("gn-7", "gn-7", "one");
    push("bc", "bc-7", "two");
    push("", "", "three");  // no subtopic header, no client id
    // Not an AsyncMessage: an anonymous object and a plain string are dropped with a warning.
    Amf3Item stranger = AMF::MakeAmf3Object();
    stranger.AsObject()->dynamicMembers["body"] = body("stranger");
    pushRaw(stranger);
    pushRaw(body("text"));
    // An AsyncMessage whose headers are not an object is dropped too.
    Amf3Item noHeaders = FlexStandInService::MakePush("gn-7", "gn-7", body("no headers"));
    noHeaders.AsObject()->SetMember("headers", AMF::Amf3NullItem());
    pushRaw(noHeaders);
    ASSERT_TRUE(Wait(client->Invoke("gameService", "kick", AMF::MakeAmf3Array(0))).success);

    const std::vector<std::string> expected = {
        "gn-7 gn-7 amf3 'one'",
        "bc-7 bc amf3 'two'",
        "n/a n/a amf3 'three'",
        "cn-7 cn-7 amf3 test.KickNotice{sessionToken:'session-token-7',reason:'kicked'}",
    };
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        return seen.size() >= expected.size();
    }));
    client->Pump();
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(log.Contains("Dropped a pushed message that is not an AsyncMessage."));
    EXPECT_TRUE(log.Contains("Dropped a pushed message without headers."));
}

// An AMF3 string in its inline form.
std::vector<uint8_t> Amf3Text(const std::string& text)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>((text.size() << 1) | 1)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST_F(FlexClientTest, PushesFromOtherWritersReachTheHandler)
{
    std::vector<std::string> seen;
    client->SetMessageHandler([&](const MessageReceivedEventArgs& message) {
        seen.push_back(message.clientId + " " + message.subtopic + " " + Describe(message.body));
    });
    auto invoke = [&](const char* operation, std::vector<Amf3Item> values) {
        Amf3Item arguments = AMF::MakeAmf3Array(values.size());
        arguments.AsArray()->dense = std::move(values);
        EXPECT_TRUE(Wait(client->Invoke("gameService", operation, arguments)).success);
    };
    auto pushBytes = [&](const std::vector<uint8_t>& bytes) {
        Amf3Item array = AMF::MakeAmf3ByteArray(bytes.size());
        std::copy(bytes.begin(), bytes.end(), array.AsByteArray()->begin());
        invoke("pushBytes", {array});
    };
    // The members of AsyncMessage in name order.
    invoke("pushSorted", {AMF::MakeAmf3String(std::string("gn-7")), AMF::MakeAmf3String(std::string("gn-7")),
                          AMF::MakeAmf3String(std::string("sorted"))});
    // The compact form: flags for body, client id and headers; the body an externalizable
    // collection; then the async part's flags, none.
    std::vector<uint8_t> compact = {0x11, 0x0A, 0x07};
    for (const auto& part : std::initializer_list<std::vector<uint8_t>>{
             Amf3Text("DSA"), {0x0B, 0x0A, 0x07}, Amf3Text(AMF::kArrayCollectionClassName),
             AMF::Testing::Hex("09 05 01 04 01 04 02 06"),
                             Amf3Text("cn-7"), AMF::Testing::Hex("0A 0B 01"), Amf3Text(kHeaderSubtopic),
                             AMF::Testing::Hex("06 04 01 00")})
        compact.insert(compact.end(), part.begin(), part.end());
    pushBytes(compact);
    // An externalizable class nobody knows: the push is dropped, the connection goes on.
    pushBytes(AMF::Testing::Hex("11 0A 07 07 61 2E 58 04 01"));
    invoke("push", {AMF::MakeAmf3String(std::string("bc")), AMF::MakeAmf3String(std::string("bc-7")),
                    AMF::MakeAmf3String(std::string("after"))});

    const std::vector<std::string> expected = {
        "gn-7 gn-7 amf3 'sorted'",
        "cn-7 cn-7 amf3 flex.messaging.io.ArrayCollection{source:[i1,i2]}",
        "bc-7 bc amf3 'after'",
    };
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        return seen.size() >= expected.size();
    }));
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(log.HasLine("RTMP: Dropped the message \"receive\" (transaction 0): The externalizable class "
                            "'a.X' cannot be read: its form is not known."));
}

// The receive path by itself, for the AMF0 form the service may also use.
class ReceiveProbe : public FlexClient {
public:
    using FlexClient::FlexClient;
    using FlexClient::HandleReceive;
};

TEST(FlexReceiveTest, Amf0PushesAndOtherKinds)
{
    FlexStandInService service;
    auto connection = RtmpConnection::Connect("localhost", service.Port(), true, service.Server().TrustedCertificates());
    ASSERT_FALSE(connection.IsFailed());
    ReceiveProbe probe(connection.TakeValue());

    auto object = [](std::initializer_list<std::pair<const char*, AMF::Amf0Item>> members) {
        AMF::Amf0Item item = AMF::MakeAmf0Object();
        for (const auto& [name, value] : members)
            item.AsObject()->SetMember(name, value);
        return item;
    };
    // Headers in AMF3 form inside an AMF0 push are read through their AMF0 form.
    auto headersClass = std::make_shared<AMF::Amf3Traits>();
    headersClass->className = "test.Headers";
    headersClass->AddSealed(kHeaderSubtopic);
    Amf3Item amf3Headers = AMF::MakeAmf3Object(headersClass);
    amf3Headers.AsObject()->SetMember(kHeaderSubtopic, AMF::MakeAmf3String(std::string("cn-7")));
    AMF::Amf0Item mixed = object({{"clientId", AMF::MakeAmf0String("cn-7")}, {"body", AMF::Amf0Item::Number(2)}});
    mixed.AsObject()->SetMember("headers", AmfValue(amf3Headers));

    probe.HandleReceive(AmfValue(object({{"headers", object({{kHeaderSubtopic, AMF::MakeAmf0String("gn-7")}})},
                                         {"body", AMF::Amf0Item::Number(1)}})));
    probe.HandleReceive(AmfValue(mixed));
    probe.HandleReceive(AmfValue(object({{"clientId", AMF::MakeAmf0String("x")}})));  // no headers: dropped
    probe.HandleReceive(AmfValue(AMF::MakeAmf0String("not an object")));           // dropped
    AmfValue unknown;
    unknown.kind = 2;
    probe.HandleReceive(unknown);  // dropped

    std::vector<std::string> seen;
    while (auto message = probe.ReceivedMessages().Pop(0))
        seen.push_back(message->clientId + " " + message->subtopic + " " + Describe(message->body));
    EXPECT_EQ(seen, (std::vector<std::string>{"n/a gn-7 1", "cn-7 cn-7 2"}));
}

}  // namespace
}  // namespace Vesk::RTMP
