// WebSocketClient's WebSocket protocol (RFC 6455, client role): connecting, the opening handshake
// with Basic authorisation, assembling received messages, answering pings and close frames,
// framing outbound messages and closing with a status.
#include <cstring>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <random>
#include <unordered_map>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/system/ring_buffer.h"
#include "foundation/system/string_utils.h"
#include "foundation/text_conversion.h"
#include "remoting/client/client_websocket_transport.h"
#include "remoting/client/websocket_client.h"

namespace Vesk {

namespace {

constexpr uint64_t kNetDbg = kLogCategoryNet | kLogCategoryDbg;
constexpr uint32_t kHandshakeWaitMs = 5000;
constexpr size_t kHandshakeResponseLimit = 4095;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The handshake nonce must be unpredictable (RFC 6455 section 4.1): it comes from OpenSSL's
// cryptographic generator, with the system's random device only if that one fails.
void FillRandomBytes(uint8_t* bytes, size_t count) {
    if (RAND_bytes(bytes, static_cast<int>(count)) == 1) {
        return;
    }
    std::random_device device;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(device());
    }
}

bool IsValidCloseStatus(uint32_t status) {
    return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1011) ||
           (status >= 3000 && status <= 4999);
}

}  // namespace

bool WebSocketClient::Connect(const sockaddr_in& address, const std::string& uri, const std::string& origin) {
    socket = RemotingClientTransport::ConnectSocket(address, settings.timeoutMs);
    if (socket == -1) {
        return false;
    }
    std::string scheme;
    std::string host;
    std::string path;
    int32_t port = 0;
    if (!SplitUri(uri, scheme, host, port, path)) {
        return false;
    }
    tls = scheme == "https" || scheme == "wss";
    if (tls && !SetUpTls(host, settings.timeoutMs)) {
        return false;
    }
    return PerformHandshake(uri, origin);
}

bool WebSocketClient::ReadHandshakeResponse(std::string& response, bool& timedOut) {
    char text[kHandshakeResponseLimit + 1];
    for (;;) {
        const bool wasFull = input->FreeSpace() == 0;
        if (!wasFull && (!Read(timedOut, kHandshakeWaitMs) || timedOut)) {
            return false;
        }
        const uint64_t copied = input->Peek(text, kHandshakeResponseLimit);
        text[copied] = '\0';
        response.assign(text, copied);
        const size_t end = response.find("\r\n\r\n");
        if (end != std::string::npos) {
            response.resize(end);
            input->Skip(end + 4);
            return true;
        }
        // No blank line within the limit (or within an input buffer that cannot grow): give up.
        if (copied >= kHandshakeResponseLimit || input->FreeSpace() == 0) {
            return false;
        }
    }
}

bool WebSocketClient::CheckHandshakeResponse(const std::string& headerBlock, const std::string& expectedAccept) const {
    const std::vector<std::string> lines = SplitString(headerBlock, "\r\n");
    if (lines.size() < 4 || lines[0] != "HTTP/1.1 101 Switching Protocols") {
        return false;
    }
    std::unordered_map<std::string, std::string> headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t separator = lines[i].find(": ");
        if (separator == std::string::npos) {
            continue;
        }
        headers[ToLowerCopy(lines[i].substr(0, separator))] = lines[i].substr(separator + 2);
    }
    const auto value = [&headers](const char* name) -> std::string {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    };
    if (ToLowerCopy(value("upgrade")) != "websocket") {
        return false;
    }
    if (ToLowerCopy(value("connection")) != "upgrade") {
        return false;
    }
    if (value("sec-websocket-accept") != expectedAccept) {
        return false;
    }
    if (!settings.subprotocol.empty() && ToLowerCopy(value("sec-websocket-protocol")) != settings.subprotocol) {
        return false;
    }
    return true;
}

bool WebSocketClient::PerformHandshake(const std::string& uri, const std::string& origin) {
    uint8_t nonce[16];
    FillRandomBytes(nonce, sizeof(nonce));
    const std::string key = Base64Encode(nonce, sizeof(nonce));
    const std::vector<uint8_t> digest = Sha1Digest(key + kAcceptGuid);
    const std::string expectedAccept = Base64Encode(digest);

    std::string scheme;
    std::string host;
    std::string path;
    int32_t port = 0;
    if (!SplitUri(uri, scheme, host, port, path)) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: before handshake, failed to split uri: %s",
                   uri.c_str());
        return false;
    }
    // A line break in any field would let it add header lines or a second request.
    const std::string* fields[] = {&path, &host, &origin, &settings.subprotocol};
    for (const std::string* field : fields) {
        if (field->find_first_of("\r\n") != std::string::npos) {
            LogMessage(kLogLevelError, kNetDbg,
                       "ClientWebSocketTransport: before handshake, a request field holds a line break: %s",
                       uri.c_str());
            return false;
        }
    }
    std::string authorizationLine;
    if (!settings.user.empty()) {
        const std::string credentials = settings.user + ":" + settings.password;
        authorizationLine = "Authorization: Basic " + Base64Encode(credentials) + "\r\n";
    }
    std::string protocolLine;
    if (!settings.subprotocol.empty()) {
        protocolLine = "Sec-WebSocket-Protocol: " + settings.subprotocol + "\r\n";
    }
    // Built by concatenation: a formatter with a fixed buffer would cut long credentials or origins.
    const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nOrigin: " + origin + "\r\nSec-WebSocket-Version: 13\r\n" + protocolLine +
                                authorizationLine + "\r\n";
    output.insert(output.end(), request.begin(), request.end());

    bool timedOut = false;
    bool succeeded = true;
    std::string response;
    while (!output.empty()) {
        if (!Write(timedOut, kHandshakeWaitMs) || timedOut) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: failed to send a handshake greeting");
            succeeded = false;
            break;
        }
    }
    if (succeeded) {
        succeeded = input != nullptr && ReadHandshakeResponse(response, timedOut) &&
                    CheckHandshakeResponse(response, expectedAccept);
    }
    if (!succeeded) {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: failed handshake, server response: %s",
                   response.c_str());
        if (timedOut) {
            LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Timed out while trying to perform handshake.");
        }
        return false;
    }
    codec.maxFramePayload = settings.maxFramePayload;
    codec.perMessageDeflate = false;
    codec.serverRole = false;
    return true;
}

bool WebSocketClient::ReadMessage(bool& complete) {
    complete = false;
    if (input == nullptr) {
        return false;
    }
    for (;;) {
        WebSocketFrame frame;
        uint16_t closeCode = 0;
        if (!codec.ReadFrame(*input, frame, closeCode)) {
            if (closeCode != 0) {
                SendClose(closeCode);
            }
            return false;
        }
        switch (frame.opcode) {
        case WebSocketOpcode::kContinuation:
        case WebSocketOpcode::kText:
        case WebSocketOpcode::kBinary:
            if (message.size() + frame.payload.size() > settings.maxMessageSize) {
                std::string().swap(message);
                SendClose(WebSocketCloseCode::kMessageTooBig);
                return false;
            }
            message.append(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size());
            break;
        case WebSocketOpcode::kClose:
            if (!HandleCloseFrame(frame)) {
                return false;
            }
            break;
        case WebSocketOpcode::kPing:
            if (!WebSocketFrameCodec::IsValidControlFrame(frame)) {
                SendClose(WebSocketCloseCode::kProtocolError);
                return false;
            }
            {
                const WebSocketOutgoingMessage pong{frame.payload.data(), frame.payload.size(), WebSocketOpcode::kPong};
                codec.WriteControlFrame(output, pong);
            }
            break;
        default:
            // Pongs need no answer.
            break;
        }
        if (frame.fin && frame.opcode >= WebSocketOpcode::kContinuation && frame.opcode <= WebSocketOpcode::kBinary) {
            complete = true;
            return true;
        }
    }
}

std::string WebSocketClient::TakeMessage() {
    std::string taken = std::move(message);
    std::string().swap(message);
    return taken;
}

void WebSocketClient::SendMessage(const void* data, uint64_t length, bool text) {
    const char* bytes = static_cast<const char*>(data);
    if (text && !IsValidUtf8(bytes, length)) {
        LogMessage(kLogLevelError, kNetDbg,
                   "Dropping outbound WebSocket text message because it contains invalid UTF-8 characters: %.*s",
                   static_cast<int>(std::min<uint64_t>(length, 4096)), bytes);
        return;
    }
    const WebSocketOutgoingMessage outgoing{reinterpret_cast<const uint8_t*>(data), length,
                                            text ? WebSocketOpcode::kText : WebSocketOpcode::kBinary};
    codec.WriteMessage(output, outgoing);
}

void WebSocketClient::SendClose(uint16_t status) {
    if (status == WebSocketCloseCode::kNormalClosure) {
        LogMessage(kLogLevelAlways, kNetDbg, "ClientWebSocketTransport: Closing connection normally.");
    } else if (status == WebSocketCloseCode::kGoingAway) {
        LogMessage(kLogLevelWarning, kNetDbg, "ClientWebSocketTransport: Connection going away.");
    } else {
        LogMessage(kLogLevelError, kNetDbg, "ClientWebSocketTransport: Closing connection because: %s",
                   WebSocketCloseCodeName(status).c_str());
    }
    const uint8_t payload[2] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status & 0xFF)};
    const WebSocketOutgoingMessage closeFrame{payload, sizeof(payload), WebSocketOpcode::kClose};
    codec.WriteControlFrame(output, closeFrame);
    bool timedOut = false;
    Write(timedOut, 0);
    CloseSocket();
}

bool WebSocketClient::HandleCloseFrame(const WebSocketFrame& frame) {
    if (!WebSocketFrameCodec::IsValidControlFrame(frame)) {
        SendClose(WebSocketCloseCode::kProtocolError);
        return false;
    }
    if (frame.payload.empty()) {
        SendClose(WebSocketCloseCode::kNormalClosure);
        return false;
    }
    if (frame.payload.size() == 1) {
        SendClose(WebSocketCloseCode::kProtocolError);
        return false;
    }
    const uint32_t status = (static_cast<uint32_t>(frame.payload[0]) << 8) | frame.payload[1];
    if (!IsValidCloseStatus(status)) {
        SendClose(WebSocketCloseCode::kProtocolError);
        return false;
    }
    const char* reason = reinterpret_cast<const char*>(frame.payload.data()) + 2;
    if (!IsValidUtf8(reason, frame.payload.size() - 2)) {
        SendClose(WebSocketCloseCode::kProtocolError);
        return false;
    }
    SendClose(static_cast<uint16_t>(status));
    return true;
}

}  // namespace Vesk
