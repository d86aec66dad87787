// WebSocket frame writing and reading.
#include "remoting/transports/websocket_frames.h"

#include <openssl/rand.h>

#include <algorithm>
#include <random>

#include "foundation/logging/format.h"
#include "foundation/system/ring_buffer.h"

namespace Vesk {
namespace {

bool IsKnownOpcode(int32_t opcode) {
    switch (opcode) {
        case WebSocketOpcode::kContinuation:
        case WebSocketOpcode::kText:
        case WebSocketOpcode::kBinary:
        case WebSocketOpcode::kClose:
        case WebSocketOpcode::kPing:
        case WebSocketOpcode::kPong:
            return true;
        default:
            return false;
    }
}

uint64_t ReadBigEndian(const uint8_t* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // namespace

const char* WebSocketFailureTypeName(int32_t value) {
    switch (value) {
        case kWebSocketFailureUnknown: return "Unknown";
        case kWebSocketFailureDecompression: return "Decompression";
        case kWebSocketFailureValidateUtf8: return "ValidateUtf8";
        default: return "*Invalid failure type*";
    }
}

const char* WebSocketMessageTypeName(int32_t value) {
    switch (value) {
        case kWebSocketMessageUnknown: return "Unknown";
        case kWebSocketMessageText: return "Text";
        case kWebSocketMessageBinary: return "Binary";
        default: return "*Invalid message type*";
    }
}

const char* WebSocketContextTypeName(int32_t value) {
    switch (value) {
        case kWebSocketContextUnknown: return "Unknown";
        case kWebSocketContextReceive: return "Receive";
        case kWebSocketContextSend: return "Send";
        case kWebSocketContextReceiveClose: return "ReceiveClose";
        default: return "*Invalid context type*";
    }
}

std::string WebSocketCloseCodeName(uint32_t code) {
    switch (code) {
        case 0: return "Do Not Close";
        case 1000: return "Normal Closure";
        case 1001: return "Going Away";
        case 1002: return "Protocol Error";
        case 1003: return "Unsupported Data Type";
        case 1007: return "Invalid Data";
        case 1008: return "Policy Violation";
        case 1009: return "Message Too Big";
        case 1010: return "Extension Expected";
        case 1011: return "Unexpected Condition";
        default: break;
    }
    if (code >= 3000 && code <= 3999) {
        return FormatStdString("Library Reason %1 (%2)", code - 3000, code);
    }
    if (code >= 4000 && code <= 4999) {
        return FormatStdString("Private Reason %1 (%2)", code - 4000, code);
    }
    return FormatStdString("Undefined Reason %1", code);
}

uint32_t WebSocketFrameCodec::NextMaskKey() {
    if (maskKeySource) {
        return maskKeySource();
    }
    // RFC 6455 asks for masking keys that the application cannot predict.
    uint32_t key = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof(key)) != 1) {
        std::random_device device;
        key = device();
    }
    return key;
}

void WebSocketFrameCodec::WriteFrames(std::vector<uint8_t>& output, int32_t opcode, bool compressed,
                                      const uint8_t* data, uint64_t length) {
    const uint64_t pieceLimit = std::max<uint64_t>(maxFramePayload, 1);
    uint64_t offset = 0;
    do {
        const uint64_t piece = std::min(pieceLimit, length - offset);
        const bool first = offset == 0;
        const bool last = offset + piece == length;
        uint8_t byte0 = static_cast<uint8_t>(first ? (opcode & 0x0F) : WebSocketOpcode::kContinuation);
        if (last) {
            byte0 |= 0x80;
        }
        if (compressed && first) {
            byte0 |= 0x40;
        }
        output.push_back(byte0);
        const uint8_t maskBit = serverRole ? 0x00 : 0x80;
        if (piece <= 125) {
            output.push_back(static_cast<uint8_t>(maskBit | piece));
        } else if (piece <= 0xFFFF) {
            output.push_back(static_cast<uint8_t>(maskBit | 126));
            output.push_back(static_cast<uint8_t>(piece >> 8));
            output.push_back(static_cast<uint8_t>(piece));
        } else {
            output.push_back(static_cast<uint8_t>(maskBit | 127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                output.push_back(static_cast<uint8_t>(piece >> shift));
            }
        }
        const uint8_t* source = data + offset;
        if (serverRole) {
            output.insert(output.end(), source, source + piece);
        } else {
            const uint32_t key = NextMaskKey();
            const uint8_t keyBytes[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                         static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
            output.insert(output.end(), keyBytes, keyBytes + 4);
            const size_t start = output.size();
            output.resize(start + piece);
            for (uint64_t i = 0; i < piece; ++i) {
                output[start + i] = source[i] ^ keyBytes[i % 4];
            }
        }
        offset += piece;
    } while (offset < length);
}

void WebSocketFrameCodec::WriteMessage(std::vector<uint8_t>& output, const WebSocketOutgoingMessage& message) {
    WriteFrames(output, message.opcode, false, message.data, message.length);
}

void WebSocketFrameCodec::WriteControlFrame(std::vector<uint8_t>& output, const WebSocketOutgoingMessage& message) {
    const uint64_t length = std::min(message.length, kWebSocketMaxControlPayload);
    // A control frame is never fragmented, whatever the frame limit.
    const uint64_t savedLimit = maxFramePayload;
    maxFramePayload = std::max(maxFramePayload, kWebSocketMaxControlPayload);
    WriteFrames(output, message.opcode, false, message.data, length);
    maxFramePayload = savedLimit;
}

bool WebSocketFrameCodec::ReadFrame(ByteRingBuffer& input, WebSocketFrame& frame, uint16_t& closeCode) const {
    frame.complete = false;
    closeCode = 0;
    uint8_t header[kWebSocketMaxHeaderSize];
    const uint64_t seen = input.Peek(header, sizeof(header));
    if (seen < 2) {
        return false;
    }
    frame.fin = (header[0] & 0x80) != 0;
    frame.rsv1 = (header[0] & 0x40) != 0;
    frame.rsv2 = (header[0] & 0x20) != 0;
    frame.rsv3 = (header[0] & 0x10) != 0;
    frame.opcode = header[0] & 0x0F;
    frame.masked = (header[1] & 0x80) != 0;
    const uint8_t lengthCode = header[1] & 0x7F;
    const bool headerValid = (!frame.rsv1 || perMessageDeflate) && !frame.rsv2 && !frame.rsv3 &&
                             IsKnownOpcode(frame.opcode) && frame.masked == serverRole;
    if (!headerValid) {
        closeCode = WebSocketCloseCode::kProtocolError;
        return false;
    }
    uint64_t headerSize = 2;
    if (lengthCode <= 125) {
        frame.payloadLength = lengthCode;
    } else if (lengthCode == 126) {
        headerSize = 4;
        if (seen < headerSize) {
            return false;
        }
        frame.payloadLength = ReadBigEndian(header + 2, 2);
    } else {
        headerSize = 10;
        if (seen < headerSize) {
            return false;
        }
        frame.payloadLength = ReadBigEndian(header + 2, 8);
    }
    frame.maskingKey = 0;
    if (frame.masked) {
        if (seen < headerSize + 4) {
            return false;
        }
        frame.maskingKey = static_cast<uint32_t>(ReadBigEndian(header + headerSize, 4));
        headerSize += 4;
    }
    if (frame.payloadLength > maxFramePayload) {
        closeCode = WebSocketCloseCode::kMessageTooBig;
        return false;
    }
    if (input.Available() < headerSize + frame.payloadLength) {
        return false;
    }
    input.Skip(headerSize);
    frame.payload.resize(static_cast<size_t>(frame.payloadLength));
    input.Read(frame.payload.data(), frame.payloadLength);
    if (frame.masked) {
        const uint8_t keyBytes[4] = {static_cast<uint8_t>(frame.maskingKey >> 24),
                                     static_cast<uint8_t>(frame.maskingKey >> 16),
                                     static_cast<uint8_t>(frame.maskingKey >> 8),
                                     static_cast<uint8_t>(frame.maskingKey)};
        for (size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] ^= keyBytes[i % 4];
        }
    }
    frame.complete = true;
    return true;
}

bool WebSocketFrameCodec::IsValidControlFrame(const WebSocketFrame& frame) noexcept {
    return frame.fin && frame.payloadLength <= kWebSocketMaxControlPayload;
}

}  // namespace Vesk
