// The RTMP client against a stand-in server on 127.0.0.1: TLS with the test CA, the handshake,
// the connect command, calls and their results, pings, pushes, disconnects and time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <netdb.h>
#include <unistd.h>

#include "foundation/clocks.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/rtmp/rtmp_client.h"
#include "legacy/rtmp/testing/rtmp_stand_in_server.h"
#include "test-support/wait.h"

namespace Vesk::RTMP {
namespace {

using AMF::AmfValue;
using AMF::Testing::Describe;
using AMF::Testing::LogCapture;
using Testing::HandshakeScript;
using Testing::StandInServer;
using Testing::StandInSession;
using Vesk::Testing::WaitFor;

constexpr auto kWait = std::chrono::seconds(10);

AmfValue Amf0Object(std::initializer_list<std::pair<const char*, AMF::Amf0Item>> members)
{
    AMF::Amf0Item object = AMF::MakeAmf0Object();
    for (const auto& [name, value] : members)
        object.AsObject()->SetMember(name, value);
    return AmfValue(object);
}

std::shared_ptr<RtmpEvent> Push(const AmfValue& body)
{
    auto push = RtmpEvent::MakeCommand(MessageType::Amf3Command);
    push->name = "receive";
    push->arguments.push_back(body);
    return push;
}

// The stand-in's default behaviour, by command name.
void DefaultScript(StandInSession& session, const RtmpPacket& packet)
{
    const RtmpEvent& request = *packet.event;
    const AmfValue first = request.arguments.empty() ? AmfValue() : request.arguments.front();
    if (request.name == "connect") {
        session.Answer(request, true, Amf0Object({{"clientId", AMF::MakeAmf0String("client-7")}}));
    } else if (request.name == "refuse") {
        session.Answer(request, false, Amf0Object({{"code", AMF::MakeAmf0String("NetConnection.Connect.Rejected")}}));
    } else if (request.name == "echo") {
        session.Answer(request, true, first);
    } else if (request.name == "wrapped") {
        AMF::Amf0Item object = AMF::MakeAmf0Object();
        object.AsObject()->SetMember("body", first);
        session.Answer(request, true, AmfValue(object));
    } else if (request.name == "wrappedNull") {
        session.Answer(request, true,
                       Amf0Object({{"body", AMF::Amf0Item(AMF::Amf0Marker::Null)}, {"n", AMF::Amf0Item::Number(1)}}));
    } else if (request.name == "fail") {
        session.Answer(request, false, Amf0Object({{"faultCode", AMF::MakeAmf0String("Server.Error")}}));
    } else if (request.name == "close") {
        session.Close();
    } else if (request.name == "ping") {
        auto ping = std::make_shared<RtmpEvent>();
        ping->messageTypeId = MessageType::UserControl;
        ping->userEventType = 6;
        ping->userValues = {1234};
        session.Send(ping, 2);
    } else if (request.name == "answerWith") {
        // "_result" for the call, then the bytes of the byte array argument as they are.
        AMF::AmfWriter writer;
        writer.WriteAmf0(AMF::MakeAmf0String("_result"));
        writer.WriteAmf0(AMF::Amf0Item::Number(request.transactionId));
        writer.WriteAmf0(AMF::Amf0NullItem());
        std::vector<uint8_t> body = writer.TakeOutput();
        if (const auto bytes = first.amf3.AsByteArray())
            body.insert(body.end(), bytes->begin(), bytes->end());
        session.SendBody(MessageType::Amf0Command, std::move(body));
    } else if (request.name == "push") {
        session.Send(Push(first));
    } else if (request.name == "burst") {
        // Two pushes and the answer, written at once.
        session.SendTogether({Push(first), Push(first), StandInSession::MakeAnswer(request, true, first)});
    } else if (request.name == "large") {
        // A chunk size above the message's size, then the answer: one chunk of the whole message.
        auto chunkSize = std::make_shared<RtmpEvent>();
        chunkSize->messageTypeId = MessageType::SetChunkSize;
        chunkSize->value = 1 << 20;
        session.Send(chunkSize, 2);
        session.Answer(request, true, first);
    }
}

std::shared_ptr<RtmpEvent> Command(RtmpClient& client, const std::string& name,
                                   std::vector<AmfValue> arguments = {})
{
    auto event = RtmpEvent::MakeCommand(MessageType::Amf3Command);
    event->name = name;
    event->transactionId = client.NextTransactionId();
    event->arguments = std::move(arguments);
    return event;
}

CommandResult Wait(std::future<CommandResult>& future)
{
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
}

std::string FaultCode(const CommandResult& result)
{
    const auto object = result.value.AsAmf0Object();
    return object ? object->FindMember("faultCode").AsString() : std::string();
}

class RtmpClientTest : public ::testing::Test {
protected:
    std::unique_ptr<RtmpClient> ConnectTo(StandInServer& server, const std::string& host = "localhost",
                                          const RtmpConnectOptions& options = {})
    {
        auto client = RtmpClient::Connect(host, server.Port(), true, server.TrustedCertificates(), options);
        EXPECT_FALSE(client.IsFailed()) << (client.IsFailed() ? client.GetFailure().GetMessage() : "");
        return client.IsFailed() ? nullptr : client.TakeValue();
    }
    // A client whose I/O thread waits 2 s per pass when nothing wakes it, over TLS to the fixture's
    // server or over plain TCP to a plain one.
    std::unique_ptr<RtmpClient> ConnectSlowPolling(bool tls, StandInServer& plain)
    {
        RtmpConnectOptions options;
        options.pollMs = kSlowPollMs;
        if (tls)
            return ConnectTo(server, "localhost", options);
        options.allowPlainRtmpOnLoopback = true;
        auto client = RtmpClient::Connect("127.0.0.1", plain.Port(), false, {}, options);
        EXPECT_FALSE(client.IsFailed()) << (client.IsFailed() ? client.GetFailure().GetMessage() : "");
        return client.IsFailed() ? nullptr : client.TakeValue();
    }
    static constexpr uint32_t kSlowPollMs = 2000;
    LogCapture log;
    StandInServer server{DefaultScript};
};

TEST_F(RtmpClientTest, ConnectCallAndResultOverTls)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    EXPECT_TRUE(log.Contains("RTMP: About to call PerformClientHandshake."));
    EXPECT_TRUE(log.Contains("RTMP: Handshake complete."));
    EXPECT_EQ(server.LastServerName(), "localhost");  // SNI
    EXPECT_EQ(client->GetClientId(), "nil");

    auto connect = client->SendConnectCommandAsync("page", "swf", "rtmps://localhost");
    ASSERT_EQ(connect.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(connect.get().success);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->GetClientId(), "client-7");

    const RtmpPacket request = server.Received().at(0);
    EXPECT_EQ(request.header.chunkStreamId, 3u);
    EXPECT_EQ(request.header.messageStreamId, 0u);
    EXPECT_EQ(request.header.messageTypeId, MessageType::Amf0Command);
    EXPECT_EQ(request.event->name, "connect");
    EXPECT_EQ(request.event->transactionId, 1);
    EXPECT_EQ(Describe(request.event->commandObject),
              "{app:'',audioCodecs:3575,capabilities:239,flashVer:'WIN 11,7,700,169',fpad:false,"
              "objectEncoding:1,pageUrl:'page',swfUrl:'swf',tcUrl:'rtmps://localhost',videoCodecs:252,"
              "videoFunction:1}");

    // A call with an AMF3 argument; its result callback runs in Pump, not before.
    int callbackRuns = 0;
    AMF::Amf3Item argument = AMF::MakeAmf3Array(2);
    argument.AsArray()->dense[0] = AMF::Amf3Item::Integer(5);
    argument.AsArray()->dense[1] = AMF::MakeAmf3String(std::string("five"));
    auto call = client->SendCommandAsync(Command(*client, "echo", {AmfValue(argument)}), 3, 0,
                                         [&](const AmfValue& value) {
                                             ++callbackRuns;
                                             EXPECT_EQ(Describe(value), "amf3 [i5,'five']");
                                         });
    const CommandResult result = Wait(call);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(Describe(result.value), "amf3 [i5,'five']");
    // The promise is set before the callback is queued, so the callback may need a later Pump.
    EXPECT_EQ(callbackRuns, 0);
    EXPECT_TRUE(WaitFor([&] {
        client->Pump();
        return callbackRuns == 1;
    }));
    EXPECT_EQ(client->PendingCallCount(), 0u);
}

TEST_F(RtmpClientTest, ResultBodiesAndErrors)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    AMF::Amf3Item list = AMF::MakeAmf3Array(1);
    list.AsArray()->dense[0] = AMF::Amf3Item(AMF::Amf3Type::True);

    auto wrapped = client->SendCommandAsync(Command(*client, "wrapped", {AmfValue(list)}), 3, 0);
    EXPECT_EQ(Describe(Wait(wrapped).value), "amf3 [true]");

    auto wrappedNull = client->SendCommandAsync(Command(*client, "wrappedNull"), 3, 0);
    EXPECT_EQ(Describe(Wait(wrappedNull).value), "{body:null,n:1}");

    std::string faultSeen;
    auto failed = client->SendCommandAsync(Command(*client, "fail"), 3, 0, nullptr,
                                           [&](const AmfValue& fault) { faultSeen = Describe(fault); });
    const CommandResult fault = Wait(failed);
    EXPECT_FALSE(fault.success);
    EXPECT_EQ(FaultCode(fault), "Server.Error");
    client->Pump();
    EXPECT_EQ(faultSeen, "{faultCode:'Server.Error'}");

    // A refused connect leaves the client unconnected with its id unchanged.
    StandInServer refusing([](StandInSession& session, const RtmpPacket& packet) {
        if (packet.event->name == "connect")
            session.Answer(*packet.event, false, AmfValue(AMF::MakeAmf0String("no")));
    });
    auto refused = ConnectTo(refusing);
    ASSERT_TRUE(refused);
    auto connect = refused->SendConnectCommandAsync("", "", "");
    ASSERT_EQ(connect.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(connect.get().success);
    EXPECT_FALSE(refused->IsConnected());
    EXPECT_EQ(refused->GetClientId(), "nil");
}

TEST_F(RtmpClientTest, PingsAreAnsweredWithoutPump)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    client->SendEvent(Command(*client, "ping"), 3, 0);
    ASSERT_TRUE(server.WaitForMessages(2));
    const RtmpPacket pong = server.Received().at(1);
    EXPECT_EQ(pong.header.chunkStreamId, 2u);
    EXPECT_EQ(pong.event->messageTypeId, MessageType::UserControl);
    EXPECT_EQ(pong.event->userEventType, 7);
    EXPECT_EQ(pong.event->userValues, (std::vector<uint32_t>{1234}));
}

TEST_F(RtmpClientTest, PushesReachTheHandlerInPump)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    // A push pumped before a handler is installed is dropped.
    client->SendEvent(Command(*client, "push", {AmfValue(AMF::MakeAmf3String(std::string("early")))}), 3, 0);
    ASSERT_TRUE(WaitFor([&] { return client->ReceivedMessages().Size() == 1; }));
    client->Pump();

    std::vector<std::string> seen;
    client->SetMessageHandler([&](const MessageReceivedEventArgs& message) { seen.push_back(Describe(message.body)); });
    client->SendEvent(Command(*client, "push", {AmfValue(AMF::MakeAmf3String(std::string("later")))}), 3, 0);
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        return !seen.empty();
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"amf3 'later'"}));
}

// The I/O thread sleeps between passes; every send wakes it. A call answered at once therefore
// never waits out the poll interval, whether calls come one after another or from several threads
// at the same time.
TEST_F(RtmpClientTest, CallsAnsweredAtOnceNeverWaitForThePollInterval)
{
    StandInServer plain(DefaultScript, false);
    auto client = ConnectSlowPolling(false, plain);
    ASSERT_TRUE(client);
    // True when the call was answered within half the poll interval.
    auto answeredPromptly = [&](int value) {
        const double start = GetSteadyTimeMs();
        auto call = client->SendCommandAsync(Command(*client, "echo", {AmfValue(AMF::Amf3Item::Integer(value))}), 3, 0);
        const bool answered = call.wait_for(kWait) == std::future_status::ready && call.get().success;
        return answered && GetSteadyTimeMs() - start < kSlowPollMs / 2.0;
    };
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(answeredPromptly(i)) << "call " << i;

    std::atomic<int> prompt{0};
    std::vector<std::thread> senders;
    for (int thread = 0; thread < 4; ++thread)
        senders.emplace_back([&, thread] {
            for (int i = 0; i < 25 && answeredPromptly(thread * 100 + i); ++i)
                ++prompt;
        });
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(prompt.load(), 100);
}

// Reads take in whatever has arrived. Messages that arrive together (two pushes and an answer in
// one write) are all handled at once, not one per poll interval, over TLS and plain TCP; a message
// longer than what one read takes in (one 300 kB chunk after the server raised its chunk size)
// arrives whole.
TEST_F(RtmpClientTest, MessagesArrivingTogetherOrInLongChunksAreHandledAtOnce)
{
    StandInServer plain(DefaultScript, false);
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        auto client = ConnectSlowPolling(tls, plain);
        ASSERT_TRUE(client);
        std::vector<std::string> seen;
        client->SetMessageHandler([&](const MessageReceivedEventArgs& message) { seen.push_back(Describe(message.body)); });

        const double start = GetSteadyTimeMs();
        auto burst = client->SendCommandAsync(Command(*client, "burst", {AmfValue(AMF::MakeAmf3String(std::string("b")))}),
                                              3, 0);
        ASSERT_EQ(burst.wait_for(kWait), std::future_status::ready);
        client->Pump();
        EXPECT_LT(GetSteadyTimeMs() - start, kSlowPollMs / 2.0);
        EXPECT_TRUE(burst.get().success);
        EXPECT_EQ(seen, (std::vector<std::string>{"amf3 'b'", "amf3 'b'"}));

        AMF::Amf3Item array = AMF::MakeAmf3ByteArray(bytes.size());
        *array.AsByteArray() = bytes;
        auto large = client->SendCommandAsync(Command(*client, "large", {AmfValue(array)}), 3, 0);
        const CommandResult echoed = Wait(large);
        ASSERT_TRUE(echoed.success);
        const auto received = echoed.value.amf3.AsByteArray();
        ASSERT_TRUE(received);
        EXPECT_TRUE(*received == bytes);
    }
}

TEST_F(RtmpClientTest, ServerCloseFailsEveryPendingCallAtOnce)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    int faults = 0;
    std::vector<std::future<CommandResult>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(client->SendCommandAsync(Command(*client, "silent"), 3, 0, nullptr,
                                                 [&](const AmfValue&) { ++faults; }));
    ASSERT_TRUE(server.WaitForMessages(3));
    client->SendEvent(Command(*client, "close"), 3, 0);
    for (auto& call : calls) {
        const CommandResult result = Wait(call);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(FaultCode(result), "RTMP_DISCONNECT");
    }
    EXPECT_TRUE(client->IsDisconnected());
    EXPECT_TRUE(WaitFor([&] { return log.HasLine("RTMP: SSL_ERROR_ZERO_RETURN"); }));
    EXPECT_EQ(faults, 0);
    client->Pump();
    EXPECT_EQ(faults, 3);

    // After the end, a command fails at once instead of waiting for its time-out.
    auto late = client->SendCommandAsync(Command(*client, "echo"), 3, 0);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(FaultCode(late.get()), "RTMP_DISCONNECT");

    // Disconnect and the destructor fail nothing twice (a promise set twice would throw).
    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    client.reset();
}

TEST_F(RtmpClientTest, PlainServerCloseLogsItsReasonOnce)
{
    StandInServer plain(DefaultScript, false);
    RtmpConnectOptions options;
    options.allowPlainRtmpOnLoopback = true;
    auto connected = RtmpClient::Connect("127.0.0.1", plain.Port(), false, {}, options);
    ASSERT_FALSE(connected.IsFailed()) << connected.GetFailure().GetMessage();
    auto client = connected.TakeValue();
    auto call = client->SendCommandAsync(Command(*client, "silent"), 3, 0);
    client->SendEvent(Command(*client, "close"), 3, 0);
    EXPECT_EQ(FaultCode(Wait(call)), "RTMP_DISCONNECT");
    const std::string line = "RTMP: Socket gracefully closed from the other side.";
    EXPECT_TRUE(WaitFor([&] { return log.HasLine(line); }));
    const auto lines = log.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
}

TEST_F(RtmpClientTest, UnansweredCallsTimeOutInPump)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    client->SetCallTimeout(std::chrono::milliseconds(100));
    std::vector<std::string> order;
    client->SetMessageHandler([&](const MessageReceivedEventArgs&) { order.push_back("push"); });
    auto silent = Command(*client, "silent");
    auto call = client->SendCommandAsync(silent, 3, 0, nullptr, [&](const AmfValue& fault) {
        order.push_back("fault " + Describe(fault));
    });
    client->SendEvent(Command(*client, "push", {AmfValue()}), 3, 0);
    ASSERT_TRUE(WaitFor([&] { return client->ReceivedMessages().Size() == 1; }));
    const double sent = GetSteadyTimeMs();
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(WaitFor([&] {
        client->Pump();
        return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_GE(GetSteadyTimeMs() - sent, 0.0);
    const CommandResult result = call.get();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(Describe(result.value), "{faultCode:'RTMP_TIMEOUT',faultString:'Timed out'}");
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "push");
    EXPECT_EQ(order[1], "fault {faultCode:'RTMP_TIMEOUT',faultString:'Timed out'}");
}

TEST_F(RtmpClientTest, DisconnectStopsASilentConnectionPromptly)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    auto call = client->SendCommandAsync(Command(*client, "silent"), 3, 0);
    ASSERT_TRUE(server.WaitForMessages(1));
    const double start = GetSteadyTimeMs();
    client->Disconnect();
    EXPECT_LT(GetSteadyTimeMs() - start, 2000.0);
    EXPECT_TRUE(client->IsDisconnected());
    EXPECT_EQ(FaultCode(Wait(call)), "RTMP_DISCONNECT");
    // The stop closed the socket: the server sees the end while the client object still lives.
    EXPECT_TRUE(server.WaitForSessionsEnded(1, std::chrono::seconds(5)));
}

TEST_F(RtmpClientTest, AnswersThatCannotBeReadFailTheirCallAtOnce)
{
    auto client = ConnectTo(server);
    ASSERT_TRUE(client);
    struct Row {
        const char* name;
        std::vector<uint8_t> argument;  // the bytes after "_result", the id and null
        const char* error;              // how the reader's error begins
    };
    std::vector<uint8_t> bomb = AMF::Testing::Hex("0A 00 00 00 0C 11");
    for (uint8_t b : AMF::Testing::DoublingGraph(19))
        bomb.push_back(b);
    for (int i = 0; i < 11; ++i)
        bomb.insert(bomb.end(), {0x11, 0x09, 0x00});
    const Row rows[] = {
        {"a value cut off", AMF::Testing::Hex("11 06 09 61 62"), "The input ends inside a value at byte"},
        {"an externalizable form nobody knows", AMF::Testing::Hex("11 0A 07 07 61 2E 58 04 01"),
         "The externalizable class 'a.X' cannot be read"},
        {"references that expand beyond the budget", bomb, "The values expand to more than"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AMF::Amf3Item bytes = AMF::MakeAmf3ByteArray(row.argument.size());
        std::copy(row.argument.begin(), row.argument.end(), bytes.AsByteArray()->begin());
        auto command = Command(*client, "answerWith", {AmfValue(bytes)});
        const double sent = GetSteadyTimeMs();
        auto call = client->SendCommandAsync(command, 3, 0);
        const CommandResult result = Wait(call);
        EXPECT_LT(GetSteadyTimeMs() - sent, 1000.0);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(FaultCode(result), "INVALID_FORMAT_FAILURE");
        const auto fault = result.value.AsAmf0Object();
        const std::string text = fault ? fault->FindMember("faultString").AsString() : std::string();
        EXPECT_EQ(text.rfind(row.error, 0), 0u) << text;
        EXPECT_TRUE(log.HasLine("RTMP: Dropped the message \"_result\" (transaction " +
                                std::to_string(command->transactionId) + "): " + text));
    }
    // The connection goes on.
    auto echo = client->SendCommandAsync(Command(*client, "echo", {AmfValue(AMF::MakeAmf3String(std::string("on")))}), 3, 0);
    EXPECT_EQ(Describe(Wait(echo).value), "amf3 'on'");
}

TEST_F(RtmpClientTest, EachConnectionRenewsTheFlexMessageIdPrefix)
{
    auto first = ConnectTo(server);
    ASSERT_TRUE(first);
    const uint32_t prefix = FlexMessageIdPrefix().load();
    FlexMessageCounter().store(5);
    auto second = ConnectTo(server);
    ASSERT_TRUE(second);
    EXPECT_NE(FlexMessageIdPrefix().load(), prefix);
    EXPECT_EQ(FlexMessageCounter().load(), 0u);
}

TEST(RtmpConnect, HandshakeFailures)
{
    struct Row {
        const char* name;
        HandshakeScript script;
        const char* failure;  // empty: the handshake succeeds
    };
    const Row rows[] = {
        {"version 6", {6, true, false, false}, "Unexpected version (6) in RTMP handshake."},
        {"version 255", {255, true, false, false}, "Unexpected version (-1) in RTMP handshake."},
        {"time not echoed", {3, false, false, false}, "Handshake response was invalid"},
        {"other second time accepted", {3, true, true, false}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        StandInServer server(nullptr, true, row.script);
        auto client = RtmpClient::Connect("localhost", server.Port(), true, server.TrustedCertificates());
        EXPECT_TRUE(log.Contains("RTMP: Handshake complete."));
        if (row.failure[0] == '\0') {
            EXPECT_FALSE(client.IsFailed());
        } else {
            ASSERT_TRUE(client.IsFailed());
            EXPECT_STREQ(client.GetFailure().GetMessage(), row.failure);
        }
    }
}

TEST(RtmpConnect, TlsIsVerifiedAndPlainRtmpNeedsTheDeveloperSetting)
{
    LogCapture log;
    StandInServer server(DefaultScript);

    // A server whose chain does not lead to the given roots.
    Vesk::Testing::TestCertificateAuthority other("Other CA");
    const std::string& pem = other.CertificatePem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* untrusted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    auto refused = RtmpClient::Connect("localhost", server.Port(), true, {untrusted});
    X509_free(untrusted);
    ASSERT_TRUE(refused.IsFailed());
    EXPECT_EQ(refused.GetFailure().GetCode(), 1);
    // The TLS library's reason is in the failure itself, not only in the log.
    EXPECT_NE(std::string(refused.GetFailure().GetMessage()).find("certificate verify failed"), std::string::npos)
        << refused.GetFailure().GetMessage();

    // The same certificate listed twice is accepted; an address is checked against the
    // certificate's address entries.
    auto trusted = server.TrustedCertificates();
    trusted.push_back(trusted.front());
    auto byAddress = RtmpClient::Connect("127.0.0.1", server.Port(), true, trusted);
    EXPECT_FALSE(byAddress.IsFailed()) << (byAddress.IsFailed() ? byAddress.GetFailure().GetMessage() : "");

    // A name the certificate does not carry, where the machine has one for 127.0.0.1.
    char hostName[256] = {};
    ::gethostname(hostName, sizeof hostName - 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    if (::getaddrinfo(hostName, nullptr, &hints, &resolved) == 0) {
        const bool loopback = reinterpret_cast<sockaddr_in*>(resolved->ai_addr)->sin_addr.s_addr == htonl(0x7F000001);
        ::freeaddrinfo(resolved);
        if (loopback && std::string(hostName) != "localhost") {
            auto wrongName = RtmpClient::Connect(hostName, server.Port(), true, server.TrustedCertificates());
            ASSERT_TRUE(wrongName.IsFailed());
            EXPECT_NE(std::string(wrongName.GetFailure().GetMessage()).find("certificate verify failed"),
                      std::string::npos);
        }
    }

    StandInServer plain(DefaultScript, false);
    auto noSetting = RtmpClient::Connect("127.0.0.1", plain.Port(), false, {});
    ASSERT_TRUE(noSetting.IsFailed());
    EXPECT_NE(std::string(noSetting.GetFailure().GetMessage()).find("refused"), std::string::npos);
    RtmpConnectOptions developer;
    developer.allowPlainRtmpOnLoopback = true;
    EXPECT_TRUE(RtmpClient::Connect("rtmp.example.invalid", plain.Port(), false, {}, developer).IsFailed());
    auto allowed = RtmpClient::Connect("127.0.0.1", plain.Port(), false, {}, developer);
    ASSERT_FALSE(allowed.IsFailed()) << allowed.GetFailure().GetMessage();
    auto connect = (*allowed)->SendConnectCommandAsync("", "", "");
    ASSERT_EQ(connect.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(connect.get().success);
}

TEST(RtmpConnect, TheConnectSequenceHonoursItsTimeLimit)
{
    LogCapture log;
    HandshakeScript stall;
    stall.stall = true;
    StandInServer server(nullptr, true, stall);
    RtmpConnectOptions options;
    options.timeoutMs = 300;
    const double start = GetSteadyTimeMs();
    auto client = RtmpClient::Connect("localhost", server.Port(), true, server.TrustedCertificates(), options);
    const double elapsed = GetSteadyTimeMs() - start;
    ASSERT_TRUE(client.IsFailed());
    EXPECT_GE(elapsed, 250.0);
    EXPECT_LT(elapsed, 5000.0);

    // A port where nobody listens fails with the connect text.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    const uint16_t closedPort = ntohs(address.sin_port);
    ::close(probe);
    auto refused = ConnectTcp("127.0.0.1", closedPort, 2000);
    ASSERT_TRUE(refused.IsFailed());
    EXPECT_NE(std::string(refused.GetFailure().GetMessage()).find("Failed to connect with socket"), std::string::npos);
    auto unresolved = ConnectTcp("no-such-host.invalid", 1, 5000);
    ASSERT_TRUE(unresolved.IsFailed());
    EXPECT_NE(std::string(unresolved.GetFailure().GetMessage()).find("Failed to resolve the endpoint no-such-host.invalid:1"),
              std::string::npos);
}

TEST(RtmpSocketForms, ReadsAfterCloseAndZeroByteReads)
{
    LogCapture log;
    StandInServer server(DefaultScript);
    auto socket = ConnectTcp("127.0.0.1", server.Port(), 5000);
    ASSERT_FALSE(socket.IsFailed());
    auto tls = CreateTlsRtmpSocket(*socket, server.TrustedCertificates(), "localhost");
    ASSERT_FALSE(tls.IsFailed());
    ASSERT_FALSE(PerformClientHandshake(**tls).IsFailed());
    uint8_t byte = 0;
    const IoResult zero = (*tls)->Read(&byte, 0);
    EXPECT_FALSE(zero.ok);
    EXPECT_STREQ(zero.failure.GetMessage(), "SSL_ERROR_NONE");
    (*tls)->Close();
    const IoResult afterClose = (*tls)->Read(&byte, 1);
    EXPECT_FALSE(afterClose.ok);
    EXPECT_EQ(afterClose.count, 0u);
    EXPECT_STREQ(afterClose.failure.GetMessage(), "Cannot read from TLS socket. The socket has been disconnected.");
    EXPECT_FALSE((*tls)->WaitReadable(0));

    struct Row {
        int result;
        int code;
        const char* text;
    };
    const Row rows[] = {{0, 2, "SSL_ERROR_WANT_READ"},
                        {0, 6, "SSL_ERROR_ZERO_RETURN"},
                        {0, 5, "SSL_ERROR_SYSCALL - An EOF was observed that violates the protocol."},
                        {-1, 5, "SSL_ERROR_SYSCALL - The underlying BIO reported an I/O error."},
                        {7, 5, "SSL_ERROR_SYSCALL - Unknown error 7."},
                        {0, 99, "Unknown SSL_ERROR code"},
                        {0, 1, "Unknown SSL_ERROR code"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const Failure failure = DescribeSslError(row.result, row.code);
        EXPECT_STREQ(failure.GetMessage(), row.text);
        EXPECT_EQ(failure.GetCode(), row.code);
    }
}

TEST(RtmpSocketForms, PeerClosingMidReadReportsTheCount)
{
    Vesk::Testing::LoopbackServer server([](Vesk::Testing::Connection& connection) {
        connection.Write("abc");
        connection.Close();
    });
    auto socket = ConnectTcp("127.0.0.1", server.Port(), 5000);
    ASSERT_FALSE(socket.IsFailed());
    TcpRtmpSocket tcp(*socket);
    uint8_t buffer[10];
    const IoResult result = tcp.Read(buffer, sizeof buffer);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.count, 3u);
    EXPECT_STREQ(result.failure.GetMessage(), "Socket gracefully closed from the other side.");
}

}  // namespace
}  // namespace Vesk::RTMP
