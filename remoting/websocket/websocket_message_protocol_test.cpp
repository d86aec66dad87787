// The message protocol on a real server over loopback: JSON-RPC, WAMP and console messages and
// their error answers (tables, one message and one reply per row), WAMP prefixes, subscriptions and
// events, "WebSocketFormat", and JSON-RPC posted to the HTTP transport's base URI.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/http/http_transport.h"
#include "remoting/transports/testing/websocket_test_fixture.h"
#include "remoting/websocket/websocket_message_protocol.h"
#include "test-support/http_exchange.h"
#include "test-support/process_memory.h"

namespace Vesk {
namespace {

using Testing::WebSocketTestClient;
using Testing::WebSocketTestFrame;

struct MessageRow {
    const char* message;
    const char* reply;  // the whole reply, or with `contains` a part of it
    bool contains = false;
};

class MessageProtocolTest : public Testing::WebSocketServerTest {
protected:
    void SetUp() override {
        WebSocketServerTest::SetUp();
        server->InitBuiltins();
        otherEvent = server->DeclareEvent("OnJsonApiEvent_qzv-lobby_v2_lobby", nullptr).event;
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*, int32_t, int32_t)>(
            *server, *server, "Add", [](const RemotingRequest*, int32_t a, int32_t b) {
                BindingProperty value;
                value.SetSigned(a + b);
                return RemotingResult(std::move(value));
            })
            .AddArgument("a", "", kArgumentLocationAny)
            .AddArgument("b", "", kArgumentLocationAny);
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "Fail",
            [](const RemotingRequest*) { return RemotingResult(BindingResult::Failed("it broke")); });
        // Publishes an event while it runs.
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "Publish", [this](const RemotingRequest*) {
                BindingProperty payload;
                payload["uri"].SetString("/qzv-lobby/v2/lobby");
                server->OnEvent(*testEvent, payload, 0);
                BindingProperty value;
                value.SetString("published");
                return RemotingResult(std::move(value));
            });
        DeclareRoute<RemotingResult(const RemotingRequest*, const std::string&, int32_t)>(
            *server, *server, kHttpMethodGet, "/demo/v1/items/{id}",
            [](const RemotingRequest*, const std::string& id, int32_t count) {
                BindingProperty value = BindingProperty::NewStructure();
                value["id"].SetString(id);
                value["count"].SetSigned(count);
                return RemotingResult(std::move(value));
            })
            .AddPathArgument("id")
            .AddQueryArgument("count");
        settings.messageHandling.reset();
        server->SetSubscriptionObserver(
            [this](RemotingServer&, const std::string&, uint32_t, bool subscribed) { ++(subscribed ? subscribes : unsubscribes); });
    }

    bool StartWithProtocol() {
        server->AddTransportFactory(std::make_unique<WebSocketMessageTransportFactory>(settings));
        HttpTransportOptions options;
        EnableJsonRpcOverHttp(options);
        server->AddTransportFactory(std::make_unique<HttpTransportFactory>(options, false, true));
        server->SetRequestCallback(dispatcher.Callback());
        if (!server->Start()) {
            return false;
        }
        port = ntohs(server->GetBoundAddress().sin_port);
        return port != 0;
    }

    std::string Exchange(WebSocketTestClient& client, const std::string& message, int32_t opcode = 1) {
        EXPECT_TRUE(client.Send(opcode, message));
        return client.Receive().payload;
    }

    void RunRows(WebSocketTestClient& client, const std::vector<MessageRow>& rows) {
        for (const MessageRow& row : rows) {
            SCOPED_TRACE(row.message);
            const std::string reply = Exchange(client, row.message);
            if (row.contains) {
                EXPECT_NE(reply.find(row.reply), std::string::npos) << reply;
            } else {
                EXPECT_EQ(reply, row.reply);
            }
        }
    }

    void Fire(const BindingEvent* event, const char* name) {
        BindingProperty payload;
        payload["name"].SetString(name);
        server->OnEvent(*event, payload, 0);
    }

    const BindingEvent* otherEvent = nullptr;
    std::atomic<int> subscribes{0};
    std::atomic<int> unsubscribes{0};
};


TEST_F(MessageProtocolTest, JsonRpcCallsBatchesAndTheirErrors) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    const std::vector<MessageRow> rows = {
        {R"({"jsonrpc":"2.0","id":1,"method":"Add","params":[2,3]})", R"({"id":1,"jsonrpc":"2.0","result":5})"},
        {R"({"jsonrpc":"2.0","id":"x","method":"Add","params":{"b":3,"a":4}})",
         R"({"id":"x","jsonrpc":"2.0","result":7})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"Add","params":[1,1]},{"jsonrpc":"2.0","method":"Add","params":[0,0]},)"
         R"({"jsonrpc":"2.0","id":2,"method":"Add","params":[2,2]}])",
         R"([{"id":1,"jsonrpc":"2.0","result":2},{"id":2,"jsonrpc":"2.0","result":4}])"},
        // A batch of notifications answers nothing: the empty text reply of a plain connection.
        {R"([{"jsonrpc":"2.0","method":"Add","params":[1,1]},{"jsonrpc":"2.0","method":"Add","params":[1,2]}])", ""},
        // A failed notification still answers.
        {R"({"jsonrpc":"2.0","method":"Nope"})",
         R"({"error":{"code":-32601,"data":"Unknown function: Nope","message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":true,"method":"Add"})",
         R"({"error":{"code":-32600,"data":"Invalid 'id' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":[1],"method":"Nope"})",
         R"({"error":{"code":-32600,"data":"Invalid 'id' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":2,"id":1,"method":"Add"})",
         R"({"error":{"code":-32600,"data":"Invalid 'jsonrpc' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Add"})",
         R"({"error":{"code":-32600,"data":"Invalid 'jsonrpc' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.1","id":1,"method":"Add"})",
         R"({"error":{"code":-32600,"data":"Invalid JSON-RPC version","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":5})",
         R"({"error":{"code":-32600,"data":"Invalid 'method' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Add","params":"x"})",
         R"({"error":{"code":-32600,"data":"Invalid 'params' property","message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"Nope"})",
         R"({"error":{"code":-32601,"data":"Unknown function: Nope","message":"Method not found"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"Add","params":[1,2,3]})",
         R"({"error":{"code":-32602,"data":"Too many parameters specified for 'Add'.","message":"Invalid params"},"id":8,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":9,"method":"Fail"})",
         R"({"error":{"code":-32603,"data":"it broke","message":"Internal error"},"id":9,"jsonrpc":"2.0"})"},
        // A value the declared type refuses is the function's failure, not a binding error.
        {R"({"jsonrpc":"2.0","id":10,"method":"Add","params":["many",1]})",
         R"({"error":{"code":-32603,"data":")", true},
        // Routes: with the verb, and by path alone.
        {R"({"jsonrpc":"2.0","id":11,"method":"GET /demo/v1/items/7","params":[5]})",
         R"({"id":11,"jsonrpc":"2.0","result":{"count":5,"id":"7"}})"},
        {R"({"jsonrpc":"2.0","id":12,"method":"/demo/v1/items/8","params":{"count":1}})",
         R"({"id":12,"jsonrpc":"2.0","result":{"count":1,"id":"8"}})"},
        {R"({"jsonrpc":"2.0","id":13,"method":"GET /demo/v1/items/7","params":[5,6]})",
         R"("data":"Too many parameters specified for)", true},
        {R"({"jsonrpc":"2.0","id":14,"method":"PUT /demo/v1/items/7","params":[5]})",
         R"({"error":{"code":-32601,"data":"Unknown function: PUT /demo/v1/items/7","message":"Method not found"},"id":14,"jsonrpc":"2.0"})"},
    };
    RunRows(client, rows);
}

TEST_F(MessageProtocolTest, WampCallsAndTheirErrors) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    const std::vector<MessageRow> rows = {
        {R"([2,"c1","Add",2,3])", R"([3,"c1",5])"},
        {R"([2,5,"Add"])", R"([4,"","InvalidRequest","Invalid WAMP call ID.",0])"},
        {R"([2,"c2",7])", R"([4,"c2","InvalidRequest","Invalid WAMP call procedure URI.",0])"},
        {R"([2,"c3","Nope"])", R"([4,"c3","MethodNotFound","Unknown function: Nope",0])"},
        {R"([2,"c4","Fail"])", R"([4,"c4","InternalError","it broke",0])"},
        {R"([2,"c5","Add",1,2,3])", R"([4,"c5","InvalidParams","Too many parameters specified for 'Add'.",0])"},
        {R"([2,"c6","Add","x",1])", R"([4,"c6","InternalError",")", true},
        {R"([2,"c7","GET /demo/v1/items/7",4])", R"([3,"c7",{"count":4,"id":"7"}])"},
        {R"([2,"c8","/demo/v1/items/8",1])", R"([3,"c8",{"count":1,"id":"8"}])"},
        {R"([2,"c9","POST /demo/v1/items/7",4])", R"([4,"c9","MethodNotFound","Unknown function: POST /demo/v1/items/7",0])"},
        {R"([2,"c10","FROB /demo/v1/items/7",4])", R"([4,"c10","MethodNotFound","Unknown function: FROB /demo/v1/items/7",0])"},
        // Prefixes: a registered prefix is stripped (its URI is not used), an unknown one is not.
        {R"([2,"c11","q:Add",1,1])", R"([4,"c11","MethodNotFound","Unknown function: q:Add",0])"},
        {R"([1,"q","http://example/any#"])", ""},
        {R"([2,"c12","q:Add",1,1])", R"([3,"c12",2])"},
        // Types a client does not send are ignored.
        {R"([8,"OnJsonApiEvent",1])", ""},
        {R"([0,"s",1,"x"])", ""},
    };
    RunRows(client, rows);
}

// A connection's WAMP prefixes are bounded like its other tables (5000 PREFIX messages of 16 KB
// used to keep about 90 MB): beyond the count or the lengths a PREFIX is ignored, a prefix already
// known may still be replaced, and the connection goes on serving.
TEST_F(MessageProtocolTest, WampPrefixesAreBoundedPerConnection) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    const auto prefix = [](const std::string& name, const std::string& uri) {
        return R"([1,")" + name + R"(",")" + uri + R"("])";
    };
    const int64_t before = static_cast<int64_t>(Vesk::Testing::ResidentBytes());
    const std::string longUri(16 * 1024 - 32, 'u');
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(Exchange(client, prefix("big" + std::to_string(i), longUri)), "") << i;
    }
    EXPECT_LT(static_cast<int64_t>(Vesk::Testing::ResidentBytes()) - before, 32 << 20);

    const size_t cap = WebSocketMessageProtocol::kMaxWampPrefixes;
    for (size_t i = 0; i < cap + 10; ++i) {
        ASSERT_EQ(Exchange(client, prefix("p" + std::to_string(i), "http://example/" + std::to_string(i) + "#")), "");
    }
    const std::string tooLong(WebSocketMessageProtocol::kMaxWampPrefixLength + 1, 'x');
    const std::string longPrefix = prefix(tooLong, "u");
    const std::string longPrefixCall = R"([2,"c6",")" + tooLong + R"(:Add",1,6])";
    const std::vector<MessageRow> rows = {
        {R"([2,"c1","p0:Add",1,1])", R"([3,"c1",2])"},
        {R"([2,"c2","p63:Add",1,2])", R"([3,"c2",3])"},
        {R"([2,"c3","p64:Add",1,3])", R"([4,"c3","MethodNotFound","Unknown function: p64:Add",0])"},
        {R"([2,"c4","big0:Add",1,4])", R"([4,"c4","MethodNotFound","Unknown function: big0:Add",0])"},
        // A known prefix is replaced even with the table full; an unknown one is not added.
        {R"([1,"p0","http://example/other#"])", ""},
        {R"([2,"c5","p0:Add",1,5])", R"([3,"c5",6])"},
        {longPrefix.c_str(), ""},
        {longPrefixCall.c_str(), R"([4,"c6","MethodNotFound","Unknown function: x)", true},
        {R"([2,"c7","Add",1,7])", R"([3,"c7",8])"},
    };
    RunRows(client, rows);
}

TEST_F(MessageProtocolTest, ConsoleLinesAndUndecodableMessages) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    const std::vector<MessageRow> rows = {
        {"Add 2 3", "5"},
        {"aDD 2 3", "5"},  // other letter case
        {"Zz", R"({"error":"Unknown command 'Zz'."})"},
        {"Add 1 2 3", R"({"error":"Too many parameters specified for 'Add'."})"},
        {"Fail", R"({"error":"it broke"})"},
        {"WebSocketFormat", R"({"format":"json"})"},
        // No JSON-RPC and no WAMP: an empty array is a line without a command name.
        {"[]", R"({"error":)", true},
        {"[true]", R"({"error":)", true},
        // Text that starts like JSON but is none: the parser's failure in the console format.
        {"{\"jsonrpc\": ", R"({"error":)", true},
        {"  [2, \"c\", ", R"({"error":)", true},
    };
    RunRows(client, rows);
}

// "Exit" runs on the dispatcher; the server's loop closes the connection.
TEST_F(MessageProtocolTest, ExitClosesTheConnection) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    ASSERT_TRUE(client.Send(1, R"([2,"c1","Exit"])"));
    bool closed = false;
    for (int frames = 0; frames < 4 && !closed; ++frames) {
        const WebSocketTestFrame frame = client.Receive();
        closed = frame.opcode == -1 || frame.opcode == 8;
    }
    EXPECT_TRUE(closed);
    // The client answers the close frame and, once the server has ended its side, closes too,
    // as a browser does.
    client.Send(8, std::string("\x03\xe8", 2));
    EXPECT_TRUE(client.ClosedByServer());
    client.tcp.Close();
    EXPECT_TRUE(Testing::WaitFor([&] { return server->GetConnectionCount() == 0; }));
}

TEST_F(MessageProtocolTest, RepliesComeInTheFormatOfTheMessage) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));

    // MessagePack in, MessagePack out (a binary message).
    BindingProperty call;
    call.AppendElement().SetUnsigned(2);
    call.AppendElement().SetString("m1");
    call.AppendElement().SetString("Add");
    call.AppendElement().SetSigned(20);
    call.AppendElement().SetSigned(22);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeMessagePack(bytes, call, nullptr, true));
    ASSERT_TRUE(client.Send(2, std::string(bytes.begin(), bytes.end())));
    const WebSocketTestFrame reply = client.Receive();
    EXPECT_EQ(reply.opcode, 2);
    uint64_t stop = 0;
    const BindingResult decoded = DecodeMessagePack(reply.payload.data(), reply.payload.size(), stop);
    ASSERT_TRUE(decoded.IsOk());
    EXPECT_EQ(BindingPropertyToJson(decoded.value, nullptr, nullptr), R"([3,"m1",42])");

    // A malformed MessagePack message is answered in the console format.
    EXPECT_NE(Exchange(client, std::string("\x92\xc1", 2), 2).find("\"error\""), std::string::npos);

    // YAML in, YAML out.
    const std::string yamlReply = Exchange(client, "---\njsonrpc: '2.0'\nid: 3\nmethod: Add\nparams: [1, 2]\n");
    EXPECT_NE(yamlReply.find("result: 3"), std::string::npos) << yamlReply;
    EXPECT_EQ(yamlReply.find('{'), std::string::npos) << yamlReply;
}

TEST_F(MessageProtocolTest, WebSocketFormatSwitchesTheConsoleFormatFromItsOwnReplyOn) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/"));
    const std::string switched = Exchange(client, "WebSocketFormat YAML");
    EXPECT_NE(switched.find("format: \"yaml\""), std::string::npos) << switched;
    const std::string next = Exchange(client, "WebSocketFormat");
    EXPECT_NE(next.find("format: \"yaml\""), std::string::npos) << next;
    // JSON-RPC replies keep the message's format.
    EXPECT_EQ(Exchange(client, R"({"jsonrpc":"2.0","id":1,"method":"Add","params":[1,1]})"),
              R"({"id":1,"jsonrpc":"2.0","result":2})");
    EXPECT_NE(Exchange(client, "WebSocketFormat Bogus").find("error"), std::string::npos);

    // Elsewhere than on a WebSocket it is refused.
    Testing::TcpClient http;
    ASSERT_TRUE(http.Connect(port));
    const auto response = Testing::HttpExchange(
        http, "GET /WebSocketFormat HTTP/1.1\r\n" + HostLine() + "Authorization: Basic " +
                  Base64Encode(std::string("vesk:token")) + "\r\n\r\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_NE(response->body.find("This function in unavailable from this transport"), std::string::npos)
        << response->body;
}

TEST_F(MessageProtocolTest, WampConnectionWelcomesSubscribesAndReceivesEvents) {
    ASSERT_TRUE(StartWithProtocol());
    WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/", "Sec-WebSocket-Protocol: wamp\r\n"));
    const WebSocketTestFrame welcome = client.Receive();
    const BindingResult parsed = ParseJsonToBindingProperty(welcome.payload);
    ASSERT_TRUE(parsed.IsOk()) << welcome.payload;
    std::string session;
    ASSERT_TRUE(parsed.value.GetElement(1).GetStringInto(session));
    EXPECT_EQ(session.size(), 8u);
    EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(parsed.value.GetElement(0).GetIntegerOr(-1), 0);
    EXPECT_EQ(parsed.value.GetElement(2).GetIntegerOr(-1), 1);
    EXPECT_EQ(parsed.value.GetElement(3).GetStringOr(session), "WAMP-1.0-VeskRemoting");

    // Nothing answers PREFIX, SUBSCRIBE (known or not) and UNSUBSCRIBE without a subscription:
    // the next frame is the call's result.
    for (const char* message : {R"([1,"ev","http://events/"])", R"([5,"NoSuchEvent"])", R"([6,"OnJsonApiEvent"])",
                                R"([5,"ev:OnJsonApiEvent"])", R"([5,"OnJsonApiEvent_qzv-lobby_v2_lobby"])"}) {
        ASSERT_TRUE(client.Send(1, message));
    }
    EXPECT_EQ(Exchange(client, R"([2,"c1","Add",1,2])"), R"([3,"c1",3])");
    ASSERT_TRUE(Testing::WaitFor([&] { return subscribes.load() == 2; }));
    const int unsubscribedBefore = unsubscribes.load();

    Fire(testEvent, "first");
    EXPECT_EQ(client.Receive().payload, R"([8,"OnJsonApiEvent",{"name":"first"}])");
    Fire(otherEvent, "second");
    EXPECT_EQ(client.Receive().payload, R"([8,"OnJsonApiEvent_qzv-lobby_v2_lobby",{"name":"second"}])");

    // An event published while a call runs arrives before the call's result.
    ASSERT_TRUE(client.Send(1, R"([2,"c2","Publish"])"));
    EXPECT_EQ(client.Receive().payload, R"([8,"OnJsonApiEvent",{"uri":"/qzv-lobby/v2/lobby"}])");
    EXPECT_EQ(client.Receive().payload, R"([3,"c2","published"])");

    ASSERT_TRUE(client.Send(1, R"([6,"ev:OnJsonApiEvent"])"));
    ASSERT_TRUE(Testing::WaitFor([&] { return unsubscribes.load() == unsubscribedBefore + 1; }));
    Fire(testEvent, "dropped");
    Fire(otherEvent, "kept");
    EXPECT_EQ(client.Receive().payload, R"([8,"OnJsonApiEvent_qzv-lobby_v2_lobby",{"name":"kept"}])");
}

TEST_F(MessageProtocolTest, JsonRpcOverHttpAnswersABatchInOrder) {
    ASSERT_TRUE(StartWithProtocol());
    const std::string body =
        R"([{"jsonrpc":"2.0","id":1,"method":"Add","params":[1,2]},{"jsonrpc":"2.0","method":"Add","params":[0,0]},)"
        R"({"jsonrpc":"2.0","id":2,"method":"Nope"},{"jsonrpc":"2.0","id":3,"method":"Add","params":{"a":5,"b":5}}])";
    auto post = [&](const std::string& text, const std::string& path = "/") {
        Testing::TcpClient http;
        EXPECT_TRUE(http.Connect(port));
        return Testing::HttpExchange(http, "POST " + path + " HTTP/1.1\r\n" + HostLine() + "Authorization: Basic " +
                                               Base64Encode(std::string("vesk:token")) +
                                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                                               std::to_string(text.size()) + "\r\n\r\n" + text);
    };
    auto response = post(body);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    const BindingResult parsed = ParseJsonToBindingProperty(response->body);
    ASSERT_TRUE(parsed.IsOk()) << response->body;
    EXPECT_EQ(BindingPropertyToJson(parsed.value, nullptr, nullptr),
              R"([{"id":1,"jsonrpc":"2.0","result":3},)"
              R"({"error":{"code":-32601,"data":"Unknown function: Nope","message":"Method not found"},"id":2,"jsonrpc":"2.0"},)"
              R"({"id":3,"jsonrpc":"2.0","result":10}])");

    response = post(R"({"jsonrpc":"2.0","id":"one","method":"Add","params":[3,4]})");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    const BindingResult single = ParseJsonToBindingProperty(response->body);
    ASSERT_TRUE(single.IsOk()) << response->body;
    EXPECT_EQ(BindingPropertyToJson(single.value, nullptr, nullptr), R"({"id":"one","jsonrpc":"2.0","result":7})");
}

}  // namespace
}  // namespace Vesk
