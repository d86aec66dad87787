// Tests of RemotingClient: WAMP subscriptions and event delivery over a scripted transport, the
// pump's lock, and one whole run over TLS against a hand-written WebSocket peer on 127.0.0.1.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/http/certificates.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/client/remoting_client.h"
#include "remoting/client/testing/websocket_test_peer.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

BindingProperty Message(std::initializer_list<BindingProperty> elements) {
    BindingProperty message = BindingProperty::NewCollection();
    for (const BindingProperty& element : elements) {
        message.AppendElement().CopyFrom(element);
    }
    return message;
}

BindingProperty Signed(int64_t value) {
    BindingProperty property;
    property.SetSigned(value);
    return property;
}

BindingProperty Text(const char* value) {
    BindingProperty property;
    property.SetString(value);
    return property;
}

// What the scripted transport saw and what it will hand out; shared with the test because the
// client owns the transport.
struct TransportScript {
    std::mutex mutex;
    std::vector<BindingProperty> sent;
    std::deque<BindingProperty> inbox;
    bool failSends = false;
    std::atomic<int> receives{0};
};

class ScriptedTransport final : public RemotingClientTransport {
public:
    ScriptedTransport(std::shared_ptr<TransportScript> script, BindingManager* manager) : script(std::move(script)) {
        connected = true;
        bindingManager = manager;
    }
    bool Send(const BindingProperty& message) override {
        std::lock_guard<std::mutex> guard(script->mutex);
        if (script->failSends) {
            return false;
        }
        script->sent.push_back(message);
        return true;
    }
    MaybeType<Failure, BindingProperty> Receive(uint32_t) override {
        ++script->receives;
        std::lock_guard<std::mutex> guard(script->mutex);
        if (script->inbox.empty()) {
            return Failure();
        }
        BindingProperty next = std::move(script->inbox.front());
        script->inbox.pop_front();
        return next;
    }

private:
    std::shared_ptr<TransportScript> script;
};

// A handler taking the event's payload; `alive` turns false when the client deletes it.
template <typename F>
std::unique_ptr<BindingCaller> MakeHandler(BindingManager* manager, F function,
                                           std::shared_ptr<bool> alive = std::make_shared<bool>(true)) {
    auto wrapped = [function, guard = std::shared_ptr<void>(nullptr, [alive](void*) { *alive = false; })](
                       const BindingProperty& payload) mutable { function(payload); };
    return std::make_unique<BindingConversionDetail::BindingCallerOf<void(const BindingProperty&), decltype(wrapped)>>(
        nullptr, manager, std::move(wrapped));
}

class RemotingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.SetTransport(std::make_unique<ScriptedTransport>(script, &manager));
    }

    std::vector<BindingProperty> Sent() {
        std::lock_guard<std::mutex> guard(script->mutex);
        return script->sent;
    }

    void Deliver(std::initializer_list<BindingProperty> messages) {
        std::lock_guard<std::mutex> guard(script->mutex);
        for (const BindingProperty& message : messages) {
            script->inbox.push_back(message);
        }
    }

    BindingManager manager;
    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>();
    RemotingClient client;
};

TEST_F(RemotingClientTest, SubscribingTwiceReplacesTheHandlerAndUnsubscribesFirst) {
    auto firstAlive = std::make_shared<bool>(true);
    int firstCalls = 0;
    int secondCalls = 0;
    ASSERT_FALSE(client.Subscribe("t", MakeHandler(&manager, [&](const BindingProperty&) { ++firstCalls; }, firstAlive))
                     .IsFailed());
    ASSERT_FALSE(
        client.Subscribe("t", MakeHandler(&manager, [&](const BindingProperty&) { ++secondCalls; })).IsFailed());
    EXPECT_FALSE(*firstAlive);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0] == Message({Signed(5), Text("t")}));
    EXPECT_TRUE(sent[1] == Message({Signed(6), Text("t")}));
    EXPECT_TRUE(sent[2] == Message({Signed(5), Text("t")}));

    Deliver({Message({Signed(8), Text("t"), Text("x")})});
    client.Pump(0);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(client.GetBindingManager(), &manager);
}

TEST_F(RemotingClientTest, SubscribingWithoutWorkingTransportFailsAndDeletesTheHandler) {
    {
        std::lock_guard<std::mutex> guard(script->mutex);
        script->failSends = true;
    }
    auto alive = std::make_shared<bool>(true);
    auto result = client.Subscribe("t", MakeHandler(&manager, [](const BindingProperty&) {}, alive));
    ASSERT_TRUE(result.IsFailed());
    EXPECT_STREQ(result.GetFailure().GetMessage(), "Transport failed to send call request.");
    EXPECT_FALSE(*alive);

    RemotingClient unconnected;
    auto aliveToo = std::make_shared<bool>(true);
    auto failed = unconnected.Subscribe("t", MakeHandler(&manager, [](const BindingProperty&) {}, aliveToo));
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_STREQ(failed.GetFailure().GetMessage(), "Transport failed to send call request.");
    EXPECT_FALSE(*aliveToo);
    EXPECT_FALSE(unconnected.IsConnected());
    EXPECT_EQ(unconnected.GetBindingManager(), nullptr);
}

TEST_F(RemotingClientTest, UnsubscribingAnUnknownTopicSendsNothing) {
    client.Unsubscribe("nothing");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(RemotingClientTest, EventsReachTheirHandlersAndOtherMessagesAreIgnored) {
    std::vector<std::string> calls;
    ASSERT_FALSE(client.Subscribe("t", MakeHandler(&manager, [&](const BindingProperty& payload) {
                                      calls.push_back("t:" + payload.GetMember("x").ToString());
                                  })).IsFailed());
    ASSERT_FALSE(client.Subscribe("", MakeHandler(&manager, [&](const BindingProperty& payload) {
                                      calls.push_back("empty:" + payload.ToString());
                                  })).IsFailed());
    BindingProperty payload = BindingProperty::NewStructure();
    payload["x"].SetSigned(1);
    Deliver({
        Message({Signed(0), Text("session"), Signed(1), Text("server")}),  // WELCOME
        Message({Signed(8), Text("t"), payload}),
        Message({Signed(3), Text("call"), Text("result")}),  // CALLRESULT
        Message({Signed(4), Text("call"), Text("error")}),   // CALLERROR
        Message({Signed(8), Signed(5), Text("p")}),          // topic that is not a string
        Message({Text("8"), Text("t"), payload}),            // type that is not an integer
        Message({Signed(8), Text("other"), payload}),        // no subscription
        Text("not an array"),
    });
    client.Pump(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"t:1", "empty:p"}));
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(RemotingClientTest, HandlerMayUnsubscribeItsOwnTopicWhileItRuns) {
    auto alive = std::make_shared<bool>(true);
    int calls = 0;
    ASSERT_FALSE(client.Subscribe("t", MakeHandler(&manager, [&](const BindingProperty&) {
                                      ++calls;
                                      client.Unsubscribe("t");
                                      client.Subscribe("u", MakeHandler(&manager, [](const BindingProperty&) {}))
                                          .IsFailed();
                                  }, alive)).IsFailed());
    Deliver({Message({Signed(8), Text("t"), Text("a")}), Message({Signed(8), Text("t"), Text("b")})});
    client.Pump(0);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(*alive);
}

TEST_F(RemotingClientTest, PumpReturnsWhenAnotherThreadHoldsTheLock) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_FALSE(client.Subscribe("block", MakeHandler(&manager, [&](const BindingProperty&) {
                                      entered.set_value();
                                      released.wait();
                                  })).IsFailed());
    Deliver({Message({Signed(8), Text("block"), Text("")})});
    std::thread holder([&] { client.Pump(0); });
    entered.get_future().wait();

    Deliver({Message({Signed(8), Text("none"), Text("")})});
    const int receivesBefore = script->receives.load();
    const auto start = std::chrono::steady_clock::now();
    client.Pump(30);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(script->receives.load(), receivesBefore);
    EXPECT_LT(waited, std::chrono::seconds(2));
    release.set_value();
    holder.join();
}

// ---- Over TLS against a WebSocket peer ---------------------------------------------------------------

std::string MessagePackBytes(const BindingProperty& value) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeMessagePack(bytes, value, nullptr, false));
    return std::string(bytes.begin(), bytes.end());
}

TEST(RemotingClientLoopbackTest, SubscribesReceivesEventsAndNoticesTheServerLeaving) {
    const auto certificate = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    CertificateList trusted;
    trusted.AppendPem(Testing::TestCertificateAuthority::Shared().CertificatePem());

    std::promise<std::string> requestLine;
    std::promise<BindingProperty> subscribeSeen;
    std::promise<void> leave;
    std::shared_future<void> leaving = leave.get_future().share();
    BindingProperty payload = BindingProperty::NewStructure();
    payload["uri"].SetString("/chat/v1/me");
    payload["eventType"].SetString("Update");
    const BindingProperty event = Message({Signed(8), Text("OnJsonApiEvent"), payload});

    Testing::LoopbackServer server(
        [&](Testing::Connection& connection) {
            auto request = Testing::AcceptUpgrade(connection);
            if (!request) {
                return;
            }
            requestLine.set_value(request->requestLine);
            // The server's WELCOME, then the subscription, then one event.
            connection.Write(Testing::ServerFrame(2, MessagePackBytes(Message({Signed(0), Text("s"), Signed(1)}))));
            auto frame = Testing::ReadClientFrame(connection);
            if (!frame) {
                return;
            }
            uint64_t stop = 0;
            subscribeSeen.set_value(DecodeMessagePack(frame->payload.data(), frame->payload.size(), stop).value);
            connection.Write(Testing::ServerFrame(2, MessagePackBytes(event)));
            leaving.wait();
        },
        Testing::TlsServerOptions::From(certificate));

    BindingManager manager;
    RemotingClientSettings settings;
    settings.maxFramePayload = 65536;
    settings.timeoutMs = 5000;
    settings.user = "vesk";
    settings.password = "secret";
    settings.trustedCertificates = trusted.Items();
    settings.format = RemotingSerializedFormat::MsgPack;
    settings.prettyJson = false;
    const std::string uri = "https://127.0.0.1:" + std::to_string(server.Port());

    RemotingClient client;
    ASSERT_TRUE(client.Connect(uri, uri, &manager, settings));
    EXPECT_TRUE(client.IsConnected());
    // The format reaches the server's path, so the server answers in MessagePack.
    EXPECT_EQ(requestLine.get_future().get(), "GET /msgpack HTTP/1.1");

    std::mutex mutex;
    std::vector<BindingProperty> received;
    ASSERT_FALSE(client.Subscribe("OnJsonApiEvent", MakeHandler(client.GetBindingManager(),
                                                                [&](const BindingProperty& value) {
                                                                    std::lock_guard<std::mutex> guard(mutex);
                                                                    received.push_back(value);
                                                                }))
                     .IsFailed());
    EXPECT_TRUE(subscribeSeen.get_future().get() == Message({Signed(5), Text("OnJsonApiEvent")}));
    ASSERT_TRUE(Testing::WaitFor([&] {
        client.Pump(50);
        std::lock_guard<std::mutex> guard(mutex);
        return !received.empty();
    }));
    EXPECT_TRUE(received[0] == payload);

    leave.set_value();
    EXPECT_TRUE(Testing::WaitFor([&] {
        client.Pump(50);
        return !client.IsConnected();
    }));
}

TEST(RemotingClientLoopbackTest, ConnectFailures) {
    RemotingClient client;
    RemotingClientSettings settings;
    settings.timeoutMs = 2000;
    Testing::LogCapture log;
    EXPECT_FALSE(client.Connect("not a uri", "o", nullptr, settings));
    EXPECT_TRUE(log.Snapshot().empty());

    // A port nobody listens on.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    const std::string uri = "wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    EXPECT_FALSE(client.Connect(uri, uri, nullptr, settings));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(log.Contains("select() returned"));
}

}  // namespace
}  // namespace Vesk
