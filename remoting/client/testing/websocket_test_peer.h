// Test helpers for the outbound client's tests: the server side of a WebSocket connection written
// by hand over a loopback test connection (the upgrade answer, unmasked frames out, masked frames
// in), and a capture of the log lines. Header-only; included by the *_test.cpp files only.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "test-support/loopback_server.h"

namespace Vesk::Testing {

// The upgrade request as the peer received it.
struct UpgradeRequest {
    std::string requestLine;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

inline std::string AcceptValueFor(const std::string& key) {
    return Base64Encode(Sha1Digest(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

inline std::optional<UpgradeRequest> ReadUpgradeRequest(SocketStream& stream) {
    const auto head = stream.ReadUntil("\r\n\r\n");
    if (!head) {
        return std::nullopt;
    }
    UpgradeRequest request;
    const auto lines = SplitString(head->substr(0, head->size() - 4), "\r\n");
    request.requestLine = lines.empty() ? std::string() : lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(": ");
        if (colon != std::string::npos) {
            request.headers[ToLowerCopy(lines[i].substr(0, colon))] = lines[i].substr(colon + 2);
        }
    }
    return request;
}

inline std::string SwitchingProtocolsResponse(const UpgradeRequest& request) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           AcceptValueFor(request.Header("sec-websocket-key")) + "\r\n\r\n";
}

// Reads the request and answers it correctly; the request, or nullopt when none arrived.
inline std::optional<UpgradeRequest> AcceptUpgrade(SocketStream& stream) {
    auto request = ReadUpgradeRequest(stream);
    if (request && !stream.Write(SwitchingProtocolsResponse(*request))) {
        return std::nullopt;
    }
    return request;
}

// One server frame (never masked).
inline std::string ServerFrame(int opcode, const std::string& payload, bool fin = true) {
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const uint64_t length = payload.size();
    if (length <= 125) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    return frame + payload;
}

inline std::string ClosePayload(uint16_t status, const std::string& reason = std::string()) {
    std::string payload;
    payload.push_back(static_cast<char>(status >> 8));
    payload.push_back(static_cast<char>(status & 0xFF));
    return payload + reason;
}

struct ClientFrame {
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    std::string payload;  // unmasked
    uint16_t CloseStatus() const {
        return payload.size() < 2 ? 0
                                  : static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                                          static_cast<uint8_t>(payload[1]));
    }
};

// Reads one frame the client sent; nullopt when the stream ends or times out first.
inline std::optional<ClientFrame> ReadClientFrame(SocketStream& stream, IoTimeout timeout = kIoTimeout) {
    const auto head = stream.ReadExactly(2, timeout);
    if (!head) {
        return std::nullopt;
    }
    ClientFrame frame;
    const uint8_t first = static_cast<uint8_t>((*head)[0]);
    const uint8_t second = static_cast<uint8_t>((*head)[1]);
    frame.fin = (first & 0x80) != 0;
    frame.opcode = first & 0x0F;
    frame.masked = (second & 0x80) != 0;
    uint64_t length = second & 0x7F;
    if (length >= 126) {
        const auto extended = stream.ReadExactly(length == 126 ? 2 : 8, timeout);
        if (!extended) {
            return std::nullopt;
        }
        length = 0;
        for (const char byte : *extended) {
            length = (length << 8) | static_cast<uint8_t>(byte);
        }
    }
    std::string key(4, '\0');
    if (frame.masked) {
        const auto keyBytes = stream.ReadExactly(4, timeout);
        if (!keyBytes) {
            return std::nullopt;
        }
        key = *keyBytes;
    }
    const auto payload = length == 0 ? std::optional<std::string>(std::string()) : stream.ReadExactly(length, timeout);
    if (!payload) {
        return std::nullopt;
    }
    frame.payload = *payload;
    for (size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
    }
    return frame;
}

// Collects every log line while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().clear();
        SetLogWriter(&LogCapture::Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> guard(Mutex());
        for (const auto& line : Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> Snapshot() const {
        std::lock_guard<std::mutex> guard(Mutex());
        return Lines();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t, uint64_t, const char* format, va_list args) {
        char buffer[8192];
        vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().emplace_back(buffer);
    }
};

}  // namespace Vesk::Testing
