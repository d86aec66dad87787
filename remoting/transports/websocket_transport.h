// The local API's WebSocket endpoint: WebSocketTransport answers the HTTP/1.1 upgrade request
// itself (websocket_handshake.cpp), reads frames with WebSocketFrameCodec, assembles whole text
// and binary messages and hands each to the message handling (WAMP, JSON-RPC, console lines: a
// WebSocketMessageHandling installed in the settings), and sends results, replies and events back
// as messages. WebSocketTransportFactory recognises an upgrade request among a connection's first
// bytes and creates the transport, on a plain connection or inside TLS.
//
// Everything runs on the server's "Remoting" thread, except Subscribe/Unsubscribe (any thread).
// A connection runs at most one call at a time: later messages wait in the input buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "remoting/bindings/remoting_names.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/server/remoting_transport.h"
#include "remoting/transports/websocket_frames.h"

namespace Vesk {

class ByteRingBuffer;
class RemotingResult;
class WebSocketTransport;
enum class WebSocketReadOutcome;

// A message as the message handler and the outgoing filter see it.
struct WebSocketMessage {
    int32_t type = 0;  // 0 none, 1 text, 2 binary
    std::string text;
    std::vector<uint8_t> bytes;
};

// What onClose is told when the transport sends a close frame.
struct WebSocketCloseInfo {
    bool normal = false;  // the code is 1000 or 1001
    std::string codeName;
    std::string reason;
};

// How a subscribed event is written: mode 1 as a WAMP EVENT, 0 as {event name: payload}; format 0
// means the connection's current output format.
struct WebSocketSubscriptionOptions {
    int32_t mode = 0;
    int32_t format = 0;
};

// The request record ("call state") of one received message.
struct WebSocketTransportRequest : RemotingRequest {
    std::string message;      // the whole message, text or bytes
    int32_t messageType = 0;  // 1 text, 2 binary
};

// The protocol spoken inside the messages (WAMP 1.0, JSON-RPC 2.0, console lines). The transport
// does the framing; this turns messages into calls and calls into answers. "Remoting" thread.
class WebSocketMessageHandling {
public:
    virtual ~WebSocketMessageHandling() = default;
    // One whole received message. Takes the request: it goes into a call handed to
    // transport.SubmitCall, or is answered at once (transport.SendText / SendBinary with the
    // request). `privilege` and `roles` are the connection's, `outputFormat` the format of
    // replies to console lines. False: the connection closes.
    virtual bool HandleMessage(WebSocketTransport& transport, std::unique_ptr<WebSocketTransportRequest> request,
                               uint8_t privilege, const std::vector<std::string>& roles, int32_t outputFormat) = 0;
    // Writes the answer of a finished call of this connection (transport.SendCallResult,
    // SendText, SendBinary). The transport frees the call and its request afterwards.
    virtual void WriteCallResult(WebSocketTransport& transport, RemotingFunctionCall& call) = 0;
};

class WebSocketTransport : public RemotingTransport {
public:
    using Request = WebSocketTransportRequest;

    struct Settings {
        uint64_t maxMessageSize = 65536;   // largest assembled incoming message
        uint64_t maxFramePayload = 65536;  // the codec's frame limit, both directions
        std::string baseUri = "/";         // upgrade requests must name a path under it
        // When not empty, an upgrade's "origin" must be one of these (compared lower-cased). When
        // empty, an "origin" must still be a loopback origin (see IsLoopbackOrigin).
        std::vector<std::string> allowedOrigins;
        bool prettyJson = false;
        std::function<void(const WebSocketInvalidMessage&)> onInvalidMessage;
        // May rewrite the decoded path of an upgrade request before it is checked.
        std::function<void(std::string& path)> onHandshakePath;
        std::function<void(const WebSocketCloseInfo&)> onClose;
        // May answer an incoming message itself: leaving reply.type 1 or 2 sends that reply and
        // skips the message handling.
        std::function<void(WebSocketMessage& reply, Request& request)> messageHandler;
        // May replace or retype an outgoing message that answers a request.
        std::function<void(WebSocketMessage& message, Request& request)> outgoingFilter;
        bool secureOnly = true;           // refuse plain connections ...
        bool allowInsecureLocal = false;  // ... unless this is set and the peer is this machine
        // The protocol inside the messages; without it messages are read and dropped.
        std::shared_ptr<WebSocketMessageHandling> messageHandling;
    };

    // Identity of the server in the WAMP WELCOME.
    static constexpr const char* kWampServerIdentity = "WAMP-1.0-VeskRemoting";
    // The request head of an upgrade must fit in this many bytes.
    static constexpr uint64_t kMaxRequestHead = 4095;

    explicit WebSocketTransport(const Settings& settings);
    ~WebSocketTransport() override;

    // Initialises the base (name "WebSocket", exact function names) and the connection state.
    void Setup(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
               RemotingTransport* outerTransport, RemotingServer* server);

    // ---- RemotingTransport.
    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& outputBytes, uint64_t& inputLimit,
                bool& wantsWrite, const uint8_t* data, size_t length) override;
    void DeliverEvent(const RemotingQueuedEvent& event) override;
    bool CallFinished(RemotingFunctionCall* call) override;
    void Reset() override;
    // Plain subscription (mode 0) in the given format. Any thread.
    void Subscribe(const BindingEvent* event, int32_t format) override;
    void Unsubscribe(const BindingEvent* event) override;
    // Subscription with a mode (1: WAMP EVENT). Any thread.
    void Subscribe(const BindingEvent* event, const WebSocketSubscriptionOptions& options);

    // ---- Sending ("Remoting" thread). `request` (the caller keeps it) may be null; when given,
    // the outgoing filter applies. False when nothing was sent (invalid UTF-8 in a text, or the
    // transport is not open). An empty message is not sent on a "wamp" connection.
    bool SendText(const std::string& text, Request* request);
    bool SendBinary(const uint8_t* data, size_t length, Request* request);
    // The result's value in the format (its format override wins): JSON (indented with
    // prettyJson) and YAML as text, MessagePack as binary; a body stream is read whole and sent
    // as binary.
    bool SendCallResult(RemotingResult& result, int32_t format, Request* request);
    // One event in the subscription's mode and format.
    bool SendEvent(const RemotingQueuedEvent& event, int32_t mode, int32_t format, Request* request);
    // Appends a close frame with the code, closes the transport and tells onClose.
    void SendClose(uint16_t code, const std::string& reason);

    // [0, sessionId, 1, serverIdentity] as the result's value.
    static void WriteWampWelcome(RemotingResult& result, const std::string& sessionId,
                                 const std::string& serverIdentity);

    // ---- Upgrade handshake (websocket_handshake.cpp).
    // True while the request head is incomplete and after the 101 answer; false after an error
    // answer.
    bool Handshake();
    // HTTP Basic against the server's users; writes the 401 answer on refusal.
    bool AuthorizeUpgrade(const RemotingStringMap& headers);
    void WriteHttpResponse(int32_t status, const char* reason, const std::vector<std::string>& headerLines);
    void WriteHttpError(int32_t status, const char* reason);

    // ---- State, for the message handling and tests.
    const std::string& GetSubprotocol() const noexcept { return subprotocol; }
    int32_t GetOutputFormat() const noexcept { return outputFormat; }
    void SetOutputFormat(int32_t format) noexcept { outputFormat = format; }
    bool IsHandshakeDone() const noexcept { return handshakeDone; }
    const Settings& GetSettings() const noexcept { return settings; }
    // A new request record for this connection (peer, start time, transport, server).
    std::unique_ptr<Request> NewRequest() const;
    // The WAMP prefixes of this connection (prefix to URI), kept for the message handling, which
    // bounds them; and how many PREFIX messages it ignored for that.
    std::unordered_map<std::string, std::string>& WampPrefixes() noexcept { return wampPrefixes; }
    uint64_t& IgnoredWampPrefixes() noexcept { return ignoredWampPrefixes; }

private:
    bool ProcessMessage();
    // Reads frames until a message is complete, the bytes run out or the connection fails.
    WebSocketReadOutcome ReadMessage(std::string& messageOut, int32_t& typeOut);
    WebSocketReadOutcome FinishMessage(std::string& messageOut, int32_t& typeOut);
    // Answers a peer's close frame and closes.
    void HandleCloseFrame(const WebSocketFrame& frame);
    bool SendMessage(int32_t type, const uint8_t* data, size_t length, Request* request);
    void ReportInvalid(int32_t failure, int32_t messageType, int32_t context, std::string data);
    // The port the server listens on (0 without a server), which the Host header must name.
    uint16_t ServerPort() const;

    Settings settings;
    std::string subprotocol;
    WebSocketFrameCodec codec;
    std::unique_ptr<ByteRingBuffer> input;
    std::string message;
    int32_t messageType = 0;  // of the message being assembled; 0 when none is
    std::vector<uint8_t> output;
    std::map<const BindingEvent*, WebSocketSubscriptionOptions> subscriptionOptions;
    std::mutex subscriptionMutex;
    int32_t outputFormat = RemotingSerializedFormat::Json;
    std::unordered_map<std::string, std::string> wampPrefixes;
    uint64_t ignoredWampPrefixes = 0;
    bool handshakeDone = false;
    bool callInFlight = false;
};

class WebSocketTransportFactory : public RemotingTransportFactory {
public:
    // baseUri is made to begin and end with "/".
    explicit WebSocketTransportFactory(WebSocketTransport::Settings settings);

    // Bytes looked at for "sec-websocket-version".
    static constexpr size_t kIdentifyScan = 1024;

    std::vector<std::string> ProtocolNames() const override { return {"http/1.1"}; }
    uint8_t Priority() const override { return 100; }
    void Attach(RemotingServer& server) override;
    // "GET" followed, within the first 1024 bytes, by "sec-websocket-version" in any letter case.
    bool Identify(const uint8_t* data, size_t length) override;
    // Fewer than 1024 bytes that may begin with "GET".
    bool MayIdentifyLater(const uint8_t* data, size_t length) override;
    // Refuses a plain connection when secureOnly (unless allowInsecureLocal and a local peer).
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override;

    const WebSocketTransport::Settings& GetSettings() const noexcept { return settings; }

private:
    WebSocketTransport::Settings settings;
};

}  // namespace Vesk
