// The WebSocket transport over real loopback sockets with the server: message round trips (at
// once and through a dispatched call), events, ping and pong, the close handshake, message limits,
// UTF-8 checks and the refusal of plain connections.
#include "remoting/transports/websocket_transport.h"

#include <gtest/gtest.h>

#include <regex>

#include "remoting/transports/testing/websocket_test_fixture.h"

namespace Vesk {
namespace {

using Testing::CloseCodeOf;
using Testing::WebSocketTestClient;
using Testing::WebSocketTestFrame;

class WebSocketTransportTest : public Testing::WebSocketServerTest {};

TEST_F(WebSocketTransportTest, TextMessagesRoundTripAtOnceAndThroughCalls) {
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client));

    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "echo hello"));
    WebSocketTestFrame frame = client.Receive();
    EXPECT_EQ(frame.opcode, WebSocketOpcode::kText);
    EXPECT_EQ(frame.payload, "hello");

    // Two calls back to back: the second is read only after the first answer was written.
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "call one"));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "call two"));
    EXPECT_EQ(client.Receive().payload, "\"reply to call one\"");
    EXPECT_EQ(client.Receive().payload, "\"reply to call two\"");

    // A fragmented message with a ping between its fragments.
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "echo frag", false));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kPing, "p"));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kContinuation, "mented"));
    frame = client.Receive();
    EXPECT_EQ(frame.opcode, WebSocketOpcode::kPong);
    EXPECT_EQ(frame.payload, "p");
    EXPECT_EQ(client.Receive().payload, "fragmented");
}

TEST_F(WebSocketTransportTest, FormatPathChoosesTheReplyFormat) {
    ASSERT_TRUE(Start());
    {
        SCOPED_TRACE("YAML, its y percent-encoded, with a query");
        WebSocketTestClient client;
        ASSERT_TRUE(Open(client, "/%79aml?x=1", "Sec-WebSocket-Protocol: wamp\r\n"));
        const WebSocketTestFrame welcome = client.Receive();
        EXPECT_EQ(welcome.opcode, WebSocketOpcode::kText);
        EXPECT_EQ(welcome.payload.rfind("- 0", 0), 0u) << welcome.payload;
    }
    {
        SCOPED_TRACE("MessagePack");
        WebSocketTestClient client;
        ASSERT_TRUE(Open(client, "/msgpack"));
        ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "call x"));
        const WebSocketTestFrame frame = client.Receive();
        EXPECT_EQ(frame.opcode, WebSocketOpcode::kBinary);
        EXPECT_EQ(frame.payload, "\xAF" "reply to call x");  // fixstr of 15 bytes
    }
}

TEST_F(WebSocketTransportTest, WampConnectionsGetAWelcomeAndEvents) {
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string response = client.Upgrade(UpgradeHead("/", "Sec-WebSocket-Protocol: other, WAMP\r\n"));
    EXPECT_NE(response.find("\r\nSec-WebSocket-Protocol: wamp\r\n"), std::string::npos) << response;
    const WebSocketTestFrame welcome = client.Receive();
    EXPECT_EQ(welcome.opcode, WebSocketOpcode::kText);
    EXPECT_TRUE(std::regex_match(welcome.payload, std::regex(R"(\[0,"[0-9a-f]{8}",1,"WAMP-1\.0-VeskRemoting"\])")))
        << welcome.payload;

    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "sub"));
    EXPECT_EQ(client.Receive().payload, "subscribed");
    BindingProperty payload;
    payload["uri"].SetString("/a/b");
    server->DeliverEvent(*testEvent, payload, 0);
    EXPECT_EQ(client.Receive().payload, R"([8,"OnJsonApiEvent",{"uri":"/a/b"}])");

    // Two sessions never share an id.
    WebSocketTestClient second;
    ASSERT_TRUE(second.Connect(port));
    second.Upgrade(UpgradeHead("/", "Sec-WebSocket-Protocol: wamp\r\n"));
    EXPECT_NE(second.Receive().payload, welcome.payload);
}

TEST_F(WebSocketTransportTest, PingsAreAnsweredAndBadControlFramesClose) {
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client));
    const std::string longest(125, 'z');
    ASSERT_TRUE(client.Send(WebSocketOpcode::kPing, longest));
    const WebSocketTestFrame pong = client.Receive();
    EXPECT_EQ(pong.opcode, WebSocketOpcode::kPong);
    EXPECT_EQ(pong.payload, longest);

    ASSERT_TRUE(client.Send(WebSocketOpcode::kPing, "x", false));
    EXPECT_EQ(CloseCodeOf(client.Receive()), "1002");
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(WebSocketTransportTest, CloseFramesAreAnsweredOnceWithAValidCode) {
    ASSERT_TRUE(Start());
    const auto codeBytes = [](int code) {
        return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    };
    const struct {
        const char* name;
        std::string payload;
        std::string answer;
        bool normal;
        std::string codeName;
        std::string reason;
    } cases[] = {
        {"empty", "", "1000", true, "Normal Closure", ""},
        {"going away", codeBytes(1001), "1001", true, "Going Away", ""},
        {"private code with reason", codeBytes(4001) + "bye", "4001", false, "Private Reason 1 (4001)", "bye"},
        {"reserved 1005", codeBytes(1005), "1002", false, "Protocol Error", ""},
        {"unassigned 1012", codeBytes(1012), "1002", false, "Protocol Error", ""},
        {"one byte", std::string(1, '\x03'), "1002", false, "Protocol Error", ""},
        {"reason not UTF-8", codeBytes(1000) + "\xC0\xAF", "1000", true, "Normal Closure",
         "*UTF-8 validation of close message failed*"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const size_t before = Closes().size();
        WebSocketTestClient client;
        ASSERT_TRUE(Open(client));
        ASSERT_TRUE(client.Send(WebSocketOpcode::kClose, row.payload));
        EXPECT_EQ(CloseCodeOf(client.Receive()), row.answer);  // the code alone, never a reason
        EXPECT_TRUE(client.ClosedByServer());
        const auto closes = Closes();
        ASSERT_EQ(closes.size(), before + 1);
        EXPECT_EQ(closes.back().normal, row.normal);
        EXPECT_EQ(closes.back().codeName, row.codeName);
        EXPECT_EQ(closes.back().reason, row.reason);
    }
}

TEST_F(WebSocketTransportTest, MessageLimitsAndBrokenMessagesClose) {
    settings.maxMessageSize = 65536;
    settings.maxFramePayload = 65536;
    ASSERT_TRUE(Start());
    const std::string largest = "echo " + std::string(65536 - 5, 'a');
    {
        SCOPED_TRACE("the largest message");
        WebSocketTestClient client;
        ASSERT_TRUE(Open(client));
        ASSERT_TRUE(client.Send(WebSocketOpcode::kText, largest));
        EXPECT_EQ(client.Receive().payload.size(), 65536u - 5);
    }
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, std::string>> frames;  // the last is sent with FIN
        std::string answer;
    } cases[] = {
        {"one byte too many in fragments",
         {{WebSocketOpcode::kText, std::string(40000, 'a')}, {WebSocketOpcode::kContinuation, std::string(25537, 'a')}},
         "1009"},
        {"frame above the frame limit", {{WebSocketOpcode::kBinary, std::string(65537, 'a')}}, "1009"},
        {"continuation without a message", {{WebSocketOpcode::kContinuation, "x"}}, "1002"},
        {"new message inside one", {{WebSocketOpcode::kText, "a"}, {WebSocketOpcode::kText, "b"}}, "1002"},
        {"text not UTF-8", {{WebSocketOpcode::kText, "echo \xFF"}}, "1007"},
        {"surrogate in text", {{WebSocketOpcode::kText, "\xED\xA0\x80"}}, "1007"},
        {"unmasked frame", {}, "1002"},
        {"compressed frame", {}, "1002"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WebSocketTestClient client;
        ASSERT_TRUE(Open(client));
        if (std::string(row.name) == "unmasked frame") {
            ASSERT_TRUE(client.SendRaw(std::string("\x81\x01x", 3)));
        } else if (std::string(row.name) == "compressed frame") {
            ASSERT_TRUE(client.SendRaw(std::string("\xC1\x81\x00\x00\x00\x00x", 7)));
        }
        for (size_t i = 0; i < row.frames.size(); ++i) {
            client.Send(row.frames[i].first, row.frames[i].second, i + 1 == row.frames.size());
        }
        EXPECT_EQ(CloseCodeOf(client.Receive()), row.answer);
        EXPECT_TRUE(client.ClosedByServer());
    }
    const auto invalid = Invalid();
    ASSERT_EQ(invalid.size(), 2u);
    EXPECT_EQ(invalid[0].failure, kWebSocketFailureValidateUtf8);
    EXPECT_EQ(invalid[0].messageType, kWebSocketMessageText);
    EXPECT_EQ(invalid[0].context, kWebSocketContextReceive);
    EXPECT_EQ(invalid[0].data, "echo \xFF");
}

TEST_F(WebSocketTransportTest, OutgoingTextMustBeUtf8AndFailedHandlingCloses) {
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kBinary, "echo \xFF"));  // echoed as text: refused
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "echo after"));
    EXPECT_EQ(client.Receive().payload, "after");
    ASSERT_TRUE(Testing::WaitFor([&] { return Invalid().size() == 1; }));
    EXPECT_EQ(Invalid()[0].context, kWebSocketContextSend);

    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "fail"));
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(WebSocketTransportTest, MessageHandlerAndOutgoingFilterSeeMessages) {
    settings.messageHandler = [](WebSocketMessage& reply, WebSocketTransport::Request& request) {
        if (request.message == "mine") {
            reply.type = kWebSocketMessageBinary;
            reply.bytes = {1, 2, 3};
        }
    };
    settings.outgoingFilter = [](WebSocketMessage& message, WebSocketTransport::Request&) {
        if (message.type == kWebSocketMessageText && message.text == "secret") {
            message.text = "filtered";
        }
    };
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "mine"));
    const WebSocketTestFrame binary = client.Receive();
    EXPECT_EQ(binary.opcode, WebSocketOpcode::kBinary);
    EXPECT_EQ(binary.payload, std::string("\x01\x02\x03", 3));
    ASSERT_TRUE(client.Send(WebSocketOpcode::kText, "echo secret"));
    EXPECT_EQ(client.Receive().payload, "filtered");
}

TEST_F(WebSocketTransportTest, FactoryRecognisesUpgradesAndRefusesPlainWhenSecureOnly) {
    WebSocketTransportFactory factory(settings);
    // `later`: whether more bytes may still make the factory recognise them.
    const struct {
        const char* name;
        std::string bytes;
        bool expected;
        bool later;
    } cases[] = {
        {"upgrade", "GET / HTTP/1.1\r\nSec-WebSocket-Version: 13\r\n", true, true},
        {"no version header yet", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, true},
        {"a beginning of GET", "GE", false, true},
        {"version header after 1024 bytes", "GET / HTTP/1.1\r\nX: " + std::string(1100, 'a') +
                                                "\r\nsec-websocket-version: 13\r\n", false, false},
        {"not GET", "POST / HTTP/1.1\r\nsec-websocket-version: 13\r\n", false, false},
        {"not G", "P", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.bytes.data());
        EXPECT_EQ(factory.Identify(bytes, row.bytes.size()), row.expected);
        if (!row.expected) {
            EXPECT_EQ(factory.MayIdentifyLater(bytes, row.bytes.size()), row.later);
        }
    }
    EXPECT_EQ(factory.Priority(), 100);
    EXPECT_EQ(factory.ProtocolNames(), std::vector<std::string>{"http/1.1"});

    settings.secureOnly = true;
    server->SetAdmissionTimeout(300'000'000);  // a connection without a transport is dropped soon
    ASSERT_TRUE(Start());
    WebSocketTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.tcp.Write(UpgradeHead()));
    const auto rest = client.tcp.ReadUntilClosed();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "");
}

}  // namespace
}  // namespace Vesk
