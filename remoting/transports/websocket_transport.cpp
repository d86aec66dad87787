// The WebSocket transport after the upgrade: message assembly, control frames, the close
// handshake, sending messages, results and events, and the factory.
#include "remoting/transports/websocket_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/log_message.h"
#include "foundation/system/ring_buffer.h"
#include "foundation/text_conversion.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogNetDbg = kLogCategoryNet | kLogCategoryDbg;
constexpr size_t kMessageReserve = 4096;
constexpr size_t kStreamPiece = 4096;
constexpr uint32_t kStreamWaitMs = 1000;
constexpr const char* kCloseReasonNotUtf8 = "*UTF-8 validation of close message failed*";

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Codes a peer may send in a close frame.
bool IsAcceptableCloseCode(uint32_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// What one attempt to read a message gave.
enum class WebSocketReadOutcome { kNothing, kSkipped, kMessage };

WebSocketTransport::WebSocketTransport(const Settings& given) : settings(given) {
    settings.baseUri = LowerAscii(settings.baseUri);
    for (std::string& origin : settings.allowedOrigins) {
        origin = LowerAscii(origin);
    }
    message.reserve(kMessageReserve);
}

WebSocketTransport::~WebSocketTransport() {
    WebSocketTransport::Reset();
}

void WebSocketTransport::Setup(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                               RemotingTransport* outerTransport, RemotingServer* server) {
    Init(true, settings.prettyJson, "WebSocket", transportId, connectionId, peerAddress, outerTransport, server);
    // The buffer holds one largest frame with its largest header, and at least a whole request head.
    input = std::make_unique<ByteRingBuffer>(
        std::max<uint64_t>(settings.maxFramePayload + kWebSocketMaxHeaderSize, kMaxRequestHead + 1));
    outputFormat = RemotingSerializedFormat::Json;
    handshakeDone = false;
    callInFlight = false;
    messageType = 0;
}

void WebSocketTransport::Reset() {
    if (IsInitialized()) {
        input.reset();
    }
    RemotingTransport::Reset();
}

std::unique_ptr<WebSocketTransport::Request> WebSocketTransport::NewRequest() const {
    auto request = std::make_unique<Request>();
    request->connectionId = static_cast<int32_t>(GetConnectionId());
    request->peerAddress = GetPeerAddress();
    request->transport = const_cast<WebSocketTransport*>(this);
    request->manager = GetServer();
    request->startTime = SteadyNanoseconds();
    request->responseFormat = static_cast<RemotingSerializedFormat::Type>(outputFormat);
    return request;
}

void WebSocketTransport::OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& outputBytes,
                                uint64_t& inputLimit, bool& wantsWrite, const uint8_t* data, size_t length) {
    wantsWrite = false;
    if (!input) {
        inputLimit = 0;
        return;
    }
    if (length > 0 && input->Write(data, length) < length && IsAlive()) {
        // More than the announced limit arrived: it cannot be a frame this connection accepts.
        if (handshakeDone) {
            SendClose(WebSocketCloseCode::kMessageTooBig, std::string());
        } else {
            WriteHttpError(400, "Bad Request");
            OnClose();
        }
    }
    while (!callInFlight && IsAlive()) {
        if (!ProcessMessage() || !IsAlive()) {
            break;
        }
        if (!readyCalls.empty()) {
            TakeReadyCalls(calls);
            callInFlight = true;
        }
    }
    inputLimit = IsAlive() ? input->FreeSpace() : 0;
    if (!output.empty()) {
        outputBytes.insert(outputBytes.end(), output.begin(), output.end());
        output.clear();
        output.shrink_to_fit();
    }
}

bool WebSocketTransport::ProcessMessage() {
    if (!handshakeDone) {
        if (!Handshake()) {
            OnClose();
        }
        // Frames that came with the request head wait for the next round.
        return false;
    }
    std::string text;
    int32_t type = 0;
    WebSocketReadOutcome outcome = WebSocketReadOutcome::kSkipped;
    while (outcome == WebSocketReadOutcome::kSkipped) {
        outcome = ReadMessage(text, type);
    }
    if (outcome != WebSocketReadOutcome::kMessage) {
        return false;
    }
    std::unique_ptr<Request> request = NewRequest();
    request->message = std::move(text);
    request->messageType = type;
    if (settings.messageHandler) {
        WebSocketMessage reply;
        settings.messageHandler(reply, *request);
        if (reply.type == kWebSocketMessageText) {
            return SendText(reply.text, request.get());
        }
        if (reply.type == kWebSocketMessageBinary) {
            return SendBinary(reply.bytes.data(), reply.bytes.size(), request.get());
        }
    }
    if (!settings.messageHandling) {
        return true;  // nobody speaks a protocol on this connection: the message is dropped
    }
    if (!settings.messageHandling->HandleMessage(*this, std::move(request), ChainPrivilege(), ChainRoles(),
                                                 outputFormat)) {
        OnClose();
        return false;
    }
    return true;
}

WebSocketReadOutcome WebSocketTransport::ReadMessage(std::string& messageOut, int32_t& typeOut) {
    WebSocketFrame frame;
    while (IsAlive()) {
        uint16_t closeCode = 0;
        if (!codec.ReadFrame(*input, frame, closeCode)) {
            if (closeCode != 0) {
                SendClose(closeCode, std::string());
            }
            return WebSocketReadOutcome::kNothing;
        }
        switch (frame.opcode) {
            case WebSocketOpcode::kContinuation:
            case WebSocketOpcode::kText:
            case WebSocketOpcode::kBinary: {
                const bool continuation = frame.opcode == WebSocketOpcode::kContinuation;
                if (continuation == (messageType == 0)) {
                    // A continuation without a message, or a new message inside one.
                    SendClose(WebSocketCloseCode::kProtocolError, std::string());
                    return WebSocketReadOutcome::kNothing;
                }
                if (!continuation) {
                    messageType = frame.opcode;
                }
                if (settings.maxMessageSize < message.size() ||
                    settings.maxMessageSize - message.size() < frame.payload.size()) {
                    SendClose(WebSocketCloseCode::kMessageTooBig, std::string());
                    return WebSocketReadOutcome::kNothing;
                }
                message.append(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
                if (frame.fin) {
                    return FinishMessage(messageOut, typeOut);
                }
                break;
            }
            case WebSocketOpcode::kClose:
                HandleCloseFrame(frame);
                return WebSocketReadOutcome::kNothing;
            case WebSocketOpcode::kPing: {
                if (!WebSocketFrameCodec::IsValidControlFrame(frame)) {
                    SendClose(WebSocketCloseCode::kProtocolError, std::string());
                    return WebSocketReadOutcome::kNothing;
                }
                const WebSocketOutgoingMessage pong{frame.payload.data(), frame.payload.size(), WebSocketOpcode::kPong};
                codec.WriteControlFrame(output, pong);
                break;
            }
            case WebSocketOpcode::kPong:
                // Unsolicited pongs are allowed; a malformed one is still a protocol error.
                if (!WebSocketFrameCodec::IsValidControlFrame(frame)) {
                    SendClose(WebSocketCloseCode::kProtocolError, std::string());
                    return WebSocketReadOutcome::kNothing;
                }
                break;
            default:
                SendClose(WebSocketCloseCode::kProtocolError, std::string());
                return WebSocketReadOutcome::kNothing;
        }
    }
    return WebSocketReadOutcome::kNothing;
}

WebSocketReadOutcome WebSocketTransport::FinishMessage(std::string& messageOut, int32_t& typeOut) {
    const int32_t finishedType = messageType;
    messageType = 0;
    if (finishedType == kWebSocketMessageText && !IsValidUtf8(message.data(), message.size())) {
        ReportInvalid(kWebSocketFailureValidateUtf8, kWebSocketMessageText, kWebSocketContextReceive,
                      std::move(message));
        message.clear();
        message.reserve(kMessageReserve);
        SendClose(WebSocketCloseCode::kInvalidData, std::string());
        return WebSocketReadOutcome::kNothing;
    }
    if (message.empty()) {
        return WebSocketReadOutcome::kSkipped;
    }
    messageOut = std::move(message);
    typeOut = finishedType;
    message = std::string();
    message.reserve(kMessageReserve);
    return WebSocketReadOutcome::kMessage;
}

void WebSocketTransport::HandleCloseFrame(const WebSocketFrame& frame) {
    uint16_t answer = WebSocketCloseCode::kProtocolError;
    std::string reason;
    if (WebSocketFrameCodec::IsValidControlFrame(frame)) {
        if (frame.payload.empty()) {
            answer = WebSocketCloseCode::kNormalClosure;
        } else if (frame.payload.size() >= 2) {
            const uint16_t code = static_cast<uint16_t>((frame.payload[0] << 8) | frame.payload[1]);
            if (IsAcceptableCloseCode(code)) {
                answer = code;
                reason.assign(reinterpret_cast<const char*>(frame.payload.data()) + 2, frame.payload.size() - 2);
                if (!IsValidUtf8(reason.data(), reason.size())) {
                    ReportInvalid(kWebSocketFailureValidateUtf8, kWebSocketMessageText, kWebSocketContextReceiveClose,
                                  reason);
                    reason = kCloseReasonNotUtf8;
                }
            }
        }
    }
    SendClose(answer, reason);
}

void WebSocketTransport::SendClose(uint16_t code, const std::string& reason) {
    const uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    codec.WriteControlFrame(output, WebSocketOutgoingMessage{payload, sizeof(payload), WebSocketOpcode::kClose});
    OnClose();
    if (settings.onClose) {
        WebSocketCloseInfo info;
        info.normal = code == WebSocketCloseCode::kNormalClosure || code == WebSocketCloseCode::kGoingAway;
        info.codeName = WebSocketCloseCodeName(code);
        info.reason = reason;
        settings.onClose(info);
    }
}

void WebSocketTransport::ReportInvalid(int32_t failure, int32_t type, int32_t context, std::string data) {
    if (settings.onInvalidMessage) {
        WebSocketInvalidMessage invalid;
        invalid.failure = failure;
        invalid.messageType = type;
        invalid.context = context;
        invalid.data = std::move(data);
        settings.onInvalidMessage(invalid);
    }
}

bool WebSocketTransport::SendText(const std::string& text, Request* request) {
    return SendMessage(kWebSocketMessageText, reinterpret_cast<const uint8_t*>(text.data()), text.size(), request);
}

bool WebSocketTransport::SendBinary(const uint8_t* data, size_t length, Request* request) {
    return SendMessage(kWebSocketMessageBinary, data, length, request);
}

bool WebSocketTransport::SendMessage(int32_t type, const uint8_t* data, size_t length, Request* request) {
    if (!IsAlive() || !handshakeDone) {
        return false;
    }
    WebSocketMessage filtered;
    if (request != nullptr && settings.outgoingFilter) {
        filtered.type = type;
        if (type == kWebSocketMessageText) {
            filtered.text.assign(reinterpret_cast<const char*>(data), length);
        } else {
            filtered.bytes.assign(data, data + length);
        }
        settings.outgoingFilter(filtered, *request);
        if (filtered.type == kWebSocketMessageText) {
            type = kWebSocketMessageText;
            data = reinterpret_cast<const uint8_t*>(filtered.text.data());
            length = filtered.text.size();
        } else if (filtered.type == kWebSocketMessageBinary) {
            type = kWebSocketMessageBinary;
            data = filtered.bytes.data();
            length = filtered.bytes.size();
        }
    }
    if (type == kWebSocketMessageText && !IsValidUtf8(reinterpret_cast<const char*>(data), length)) {
        ReportInvalid(kWebSocketFailureValidateUtf8, kWebSocketMessageText, kWebSocketContextSend,
                      std::string(reinterpret_cast<const char*>(data), length));
        return false;
    }
    if (length == 0 && subprotocol == "wamp") {
        return true;
    }
    codec.WriteFrames(output, type == kWebSocketMessageText ? WebSocketOpcode::kText : WebSocketOpcode::kBinary,
                      false, data, length);
    return true;
}

bool WebSocketTransport::SendCallResult(RemotingResult& result, int32_t format, Request* request) {
    if (result.GetFormatOverride().engaged) {
        format = result.GetFormatOverride().format;
    }
    if (RemotingBodyStream* stream = result.GetBodyStream()) {
        std::vector<uint8_t> body;
        uint8_t piece[kStreamPiece];
        bool more = true;
        while (more) {
            size_t count = sizeof(piece);
            if (!stream->Read(piece, count, more, kStreamWaitMs)) {
                return false;
            }
            body.insert(body.end(), piece, piece + count);
        }
        return SendBinary(body.data(), body.size(), request);
    }
    const BindingManager* scope = GetServer();
    switch (format) {
        case RemotingSerializedFormat::Json:
            return SendText(BindingPropertyToJson(result.value, scope, settings.prettyJson ? "\r\n" : nullptr),
                            request);
        case RemotingSerializedFormat::Yaml:
            return SendText(BindingPropertyToYaml(result.value, scope, "\r\n", false), request);
        default: {
            std::vector<uint8_t> bytes;
            EncodeMessagePack(bytes, result.value, scope, true);
            return SendBinary(bytes.data(), bytes.size(), request);
        }
    }
}

bool WebSocketTransport::SendEvent(const RemotingQueuedEvent& event, int32_t mode, int32_t format,
                                   Request* request) {
    RemotingResult result;
    if (event.event != nullptr) {
        if (mode == 1) {
            result.value.AppendElement().SetUnsigned(8);
            result.value.AppendElement().SetString(event.event->name);
            result.value.AppendElement().CopyFrom(event.deliveryValue);
        } else if (mode == 0) {
            result.value[event.event->name].CopyFrom(event.deliveryValue);
        }
    }
    return SendCallResult(result, format, request);
}

void WebSocketTransport::WriteWampWelcome(RemotingResult& result, const std::string& sessionId,
                                          const std::string& serverIdentity) {
    result.Reset();
    result.value.AppendElement().SetUnsigned(0);
    result.value.AppendElement().SetString(sessionId);
    result.value.AppendElement().SetUnsigned(1);
    result.value.AppendElement().SetString(serverIdentity);
}

void WebSocketTransport::DeliverEvent(const RemotingQueuedEvent& event) {
    if (event.target != 0 && event.target != GetConnectionId()) {
        return;
    }
    WebSocketSubscriptionOptions options;
    {
        std::lock_guard lock(subscriptionMutex);
        options = subscriptionOptions[event.event];
    }
    const int32_t format = options.format != 0 ? options.format : outputFormat;
    std::unique_ptr<Request> request = NewRequest();
    SendEvent(event, options.mode, format, request.get());
}

bool WebSocketTransport::CallFinished(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return true;
    }
    if (call->function != nullptr || !call->batchItems.empty()) {
        callInFlight = false;
    }
    if (IsAlive()) {
        if (settings.messageHandling) {
            settings.messageHandling->WriteCallResult(*this, *call);
        } else {
            SendCallResult(call->result, call->responseFormat, static_cast<Request*>(call->request));
        }
    }
    DeleteRequest(call->request);
    call->request = nullptr;
    RemotingServer::DestroyCall(call);
    return true;
}

void WebSocketTransport::Subscribe(const BindingEvent* event, int32_t format) {
    Subscribe(event, WebSocketSubscriptionOptions{0, format});
}

void WebSocketTransport::Subscribe(const BindingEvent* event, const WebSocketSubscriptionOptions& options) {
    RemotingTransport::Subscribe(event, options.format);
    std::lock_guard lock(subscriptionMutex);
    subscriptionOptions[event] = options;
}

void WebSocketTransport::Unsubscribe(const BindingEvent* event) {
    RemotingTransport::Unsubscribe(event);
    std::lock_guard lock(subscriptionMutex);
    subscriptionOptions.erase(event);
}

// ---- Factory

WebSocketTransportFactory::WebSocketTransportFactory(WebSocketTransport::Settings given)
    : settings(std::move(given)) {
    std::string& base = settings.baseUri;
    if (base.empty() || base.front() != '/') {
        base.insert(base.begin(), '/');
    }
    if (base.back() != '/') {
        base.push_back('/');
    }
}

void WebSocketTransportFactory::Attach(RemotingServer&) {}

bool WebSocketTransportFactory::Identify(const uint8_t* data, size_t length) {
    if (length < 3 || std::memcmp(data, "GET", 3) != 0) {
        return false;
    }
    const std::string head =
        LowerAscii(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(length, kIdentifyScan)));
    return head.find("sec-websocket-version") != std::string::npos;
}

bool WebSocketTransportFactory::MayIdentifyLater(const uint8_t* data, size_t length) {
    return length < kIdentifyScan && std::memcmp(data, "GET", std::min<size_t>(length, 3)) == 0;
}

RemotingTransport* WebSocketTransportFactory::Create(uint32_t transportId, uint32_t connectionId,
                                                     const std::string& peerAddress,
                                                     RemotingTransport* outerTransport, RemotingServer& server) {
    if (settings.secureOnly && outerTransport == nullptr &&
        !(settings.allowInsecureLocal && server.IsLocalConnection(connectionId))) {
        LogMessage(kLogLevelWarning, kLogNetDbg,
                   "RemotingServer: Refusing WebSocket connection because only secured WebSocket connections are "
                   "allowed.");
        return nullptr;
    }
    auto transport = std::make_unique<WebSocketTransport>(settings);
    transport->Setup(transportId, connectionId, peerAddress, outerTransport, &server);
    return transport.release();
}

}  // namespace Vesk
