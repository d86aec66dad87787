// Test support for the WebSocket transport tests: a real local API server on 127.0.0.1 with the
// WebSocket factory, user "vesk" with password "token", a dispatcher thread, a small message
// protocol ("echo X" answers at once, "call X" runs a call, "sub" subscribes to an event in WAMP
// mode) and a client that upgrades and speaks frames over a real socket.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/system/ring_buffer.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/testing/remoting_test_dispatcher.h"
#include "remoting/transports/websocket_frames.h"
#include "remoting/transports/websocket_transport.h"
#include "test-support/loopback_client.h"
#include "test-support/wait.h"

namespace Vesk::Testing {

using WebSocketTestDispatcher = RemotingTestDispatcher;

class TestCrypto : public RemotingCryptoProvider {
public:
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>&, const evp_pkey_st*) const override { return false; }
    std::string DerivePasswordDigest(const RemotingUser&, const char* password, const std::string&,
                                     int32_t) const override {
        return std::string("digest(") + password + ")";
    }
};

// The message protocol of the tests.
class TestMessageHandling : public WebSocketMessageHandling {
public:
    explicit TestMessageHandling(const BindingEvent** event) : event(event) {}
    bool HandleMessage(WebSocketTransport& transport, std::unique_ptr<WebSocketTransportRequest> request, uint8_t,
                       const std::vector<std::string>&, int32_t outputFormat) override {
        const std::string& text = request->message;
        if (text.rfind("echo ", 0) == 0) {
            transport.SendText(text.substr(5), request.get());
            return true;
        }
        if (text == "sub") {
            transport.Subscribe(*event, WebSocketSubscriptionOptions{1, 0});
            return transport.SendText("subscribed", request.get());
        }
        if (text == "fail") {
            return false;
        }
        RemotingServer* server = transport.GetServer();
        auto* call = new RemotingFunctionCall;
        call->function = server->FindFunction("Reply");
        call->functionInfo = server->FindFunctionInfo(call->function);
        call->connectionId = transport.GetConnectionId();
        call->responseFormat = outputFormat;
        call->requestType = StaticType::Id<WebSocketTransportRequest>();
        call->request = request.release();
        transport.SubmitCall(call);
        return true;
    }
    void WriteCallResult(WebSocketTransport& transport, RemotingFunctionCall& call) override {
        transport.SendCallResult(call.result, call.responseFormat, static_cast<WebSocketTransportRequest*>(call.request));
    }

private:
    const BindingEvent** event;
};

struct WebSocketTestFrame {
    int32_t opcode = -1;
    bool fin = false;
    std::string payload;
};

// A WebSocket client over a plain socket: the upgrade, then masked frames out and frames in.
class WebSocketTestClient {
public:
    bool Connect(uint16_t serverPort) {
        port = serverPort;
        return tcp.Connect(port);
    }
    // Sends the request head and returns the response head (empty on failure).
    std::string Upgrade(const std::string& head) {
        if (!tcp.Write(head)) {
            return {};
        }
        auto response = tcp.ReadUntil("\r\n\r\n");
        return response ? *response : std::string();
    }
    bool Send(int32_t opcode, const std::string& payload, bool fin = true) {
        std::vector<uint8_t> wire;
        codec.maxFramePayload = UINT64_MAX;
        codec.WriteFrames(wire, opcode, false, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        if (!fin) {
            wire[0] &= 0x7F;
        }
        return SendRaw(std::string(wire.begin(), wire.end()));
    }
    bool SendRaw(const std::string& bytes) { return tcp.Write(bytes); }
    // The next frame from the server; opcode -1 when none came.
    WebSocketTestFrame Receive() {
        for (;;) {
            WebSocketFrame frame;
            uint16_t closeCode = 0;
            if (reader.ReadFrame(ring, frame, closeCode)) {
                return {frame.opcode, frame.fin, std::string(frame.payload.begin(), frame.payload.end())};
            }
            if (closeCode != 0) {
                return {};
            }
            std::string more;
            if (tcp.Read(more, static_cast<size_t>(ring.FreeSpace())) != IoResult::Ok) {
                return {};
            }
            ring.Write(more.data(), more.size());
        }
    }
    // True when the server closes the socket (after any bytes still coming).
    bool ClosedByServer() { return tcp.ReadUntilClosed().has_value(); }

    TcpClient tcp;
    uint16_t port = 0;

private:
    WebSocketFrameCodec codec = [] {
        WebSocketFrameCodec client;
        client.serverRole = false;
        return client;
    }();
    WebSocketFrameCodec reader = [] {
        WebSocketFrameCodec client;
        client.serverRole = false;
        client.maxFramePayload = 1 << 20;
        return client;
    }();
    ByteRingBuffer ring{(1 << 20) + 64};
};

inline std::string CloseCodeOf(const WebSocketTestFrame& frame) {
    if (frame.opcode != WebSocketOpcode::kClose || frame.payload.size() < 2) {
        return "no close frame";
    }
    const auto code = (static_cast<uint8_t>(frame.payload[0]) << 8) | static_cast<uint8_t>(frame.payload[1]);
    return std::to_string(code) + (frame.payload.size() > 2 ? " with reason" : "");
}

class WebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        server->SetAdmissionTimeout(60'000'000'000);
        testEvent = server->DeclareEvent("OnJsonApiEvent", nullptr).event;
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "Reply", [](const RemotingRequest* request) {
                const auto* own = dynamic_cast<const WebSocketTransportRequest*>(request);
                BindingProperty value;
                value.SetString(own == nullptr ? std::string("no request") : "reply to " + own->message);
                return RemotingResult(value);
            });
        RemotingRegistrationContext context;
        context.digestName = "sha256";
        context.cryptoProvider = &crypto;
        RemotingUser user;
        user.salt = {1, 2, 3};
        user.privilege = kRemotingPrivilegeUser;
        context.users["vesk"] = user;
        context.authenticator = [](uint8_t& privilege, std::vector<std::string>&, const std::string& userName,
                                   const char* digest, const evp_pkey_st*) {
            const bool accepted = userName == "vesk" && digest != nullptr && std::string(digest) == "digest(token)";
            privilege = accepted ? kRemotingPrivilegeUser : 0;
            return accepted;
        };
        server->SetRegistrationContext(context);
        settings.secureOnly = false;
        settings.messageHandling = std::make_shared<TestMessageHandling>(&testEvent);
        settings.onClose = [this](const WebSocketCloseInfo& info) {
            std::lock_guard lock(recordMutex);
            closes.push_back(info);
        };
        settings.onInvalidMessage = [this](const WebSocketInvalidMessage& message) {
            std::lock_guard lock(recordMutex);
            invalid.push_back(message);
        };
    }

    void TearDown() override { server.reset(); }

    bool Start() {
        server->AddTransportFactory(std::make_unique<WebSocketTransportFactory>(settings));
        server->SetRequestCallback(dispatcher.Callback());
        if (!server->Start()) {
            return false;
        }
        port = ntohs(server->GetBoundAddress().sin_port);
        return port != 0;
    }

    std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    std::string UpgradeHead(const std::string& path = "/", const std::string& extra = "") const {
        return "GET " + path + " HTTP/1.1\r\n" + HostLine() +
               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Authorization: Basic " +
               Base64Encode(std::string("vesk:token")) + "\r\n" + extra + "\r\n";
    }

    // Connects and upgrades; fails the test when the answer is not 101.
    bool Open(WebSocketTestClient& client, const std::string& path = "/", const std::string& extra = "") {
        if (!client.Connect(port)) {
            return false;
        }
        const std::string response = client.Upgrade(UpgradeHead(path, extra));
        return response.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0;
    }

    std::vector<WebSocketCloseInfo> Closes() {
        std::lock_guard lock(recordMutex);
        return closes;
    }
    std::vector<WebSocketInvalidMessage> Invalid() {
        std::lock_guard lock(recordMutex);
        return invalid;
    }

    WebSocketTestDispatcher dispatcher;  // outlives the server
    TestCrypto crypto;
    std::unique_ptr<RemotingServer> server;
    WebSocketTransport::Settings settings;
    const BindingEvent* testEvent = nullptr;
    uint16_t port = 0;
    std::mutex recordMutex;
    std::vector<WebSocketCloseInfo> closes;
    std::vector<WebSocketInvalidMessage> invalid;
};

}  // namespace Vesk::Testing
