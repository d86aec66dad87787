// The WebSocket frame layer (RFC 6455) shared by the local API's WebSocket endpoint and the
// outbound WebSocket client: writing the frames of one message (fragmentation, masking in the
// client role) and reading one frame at a time from a connection's input ring buffer, plus the
// close codes and the names of the enumerations that report a dropped message.
//
// The codec checks only what one frame header can tell (reserved bits, opcodes, masking, the size
// of one frame). Control-frame rules, continuation order, message limits and UTF-8 belong to the
// transport that assembles messages. One codec per connection; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vesk {

class ByteRingBuffer;

namespace WebSocketOpcode {
inline constexpr int32_t kContinuation = 0;
inline constexpr int32_t kText = 1;
inline constexpr int32_t kBinary = 2;
inline constexpr int32_t kClose = 8;
inline constexpr int32_t kPing = 9;
inline constexpr int32_t kPong = 10;
}  // namespace WebSocketOpcode

namespace WebSocketCloseCode {
inline constexpr uint16_t kNormalClosure = 1000;
inline constexpr uint16_t kGoingAway = 1001;
inline constexpr uint16_t kProtocolError = 1002;
inline constexpr uint16_t kInvalidData = 1007;
inline constexpr uint16_t kMessageTooBig = 1009;
}  // namespace WebSocketCloseCode

// Control frames carry at most this many payload bytes.
inline constexpr uint64_t kWebSocketMaxControlPayload = 125;
// The longest frame header: 2 bytes, an 8-byte length and a 4-byte masking key.
inline constexpr uint64_t kWebSocketMaxHeaderSize = 14;

struct WebSocketFrame {
    bool complete = false;  // a whole frame was read
    bool fin = false;
    bool rsv1 = false;
    bool rsv2 = false;
    bool rsv3 = false;
    int32_t opcode = 0;
    bool masked = false;
    uint64_t payloadLength = 0;
    uint32_t maskingKey = 0;
    std::vector<uint8_t> payload;  // unmasked
};

// One message the client writes.
struct WebSocketOutgoingMessage {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int32_t opcode = WebSocketOpcode::kText;
};

enum WebSocketFailureType : int32_t {
    kWebSocketFailureUnknown = 0,
    kWebSocketFailureDecompression = 1,
    kWebSocketFailureValidateUtf8 = 2,
};

enum WebSocketMessageType : int32_t {
    kWebSocketMessageUnknown = 0,
    kWebSocketMessageText = 1,
    kWebSocketMessageBinary = 2,
};

enum WebSocketContextType : int32_t {
    kWebSocketContextUnknown = 0,
    kWebSocketContextReceive = 1,
    kWebSocketContextSend = 2,
    kWebSocketContextReceiveClose = 3,
};

// A message a transport had to drop, with the offending bytes.
struct WebSocketInvalidMessage {
    int32_t failure = kWebSocketFailureUnknown;
    int32_t messageType = kWebSocketMessageUnknown;
    int32_t context = kWebSocketContextUnknown;
    std::string data;
};

// "Unknown", "Decompression", "ValidateUtf8"; "*Invalid failure type*" for other values.
const char* WebSocketFailureTypeName(int32_t value);
// "Unknown", "Text", "Binary"; "*Invalid message type*" for other values.
const char* WebSocketMessageTypeName(int32_t value);
// "Unknown", "Receive", "Send", "ReceiveClose"; "*Invalid context type*" for other values.
const char* WebSocketContextTypeName(int32_t value);
// The readable name of a close code ("Normal Closure", "Private Reason 1 (4001)", ...).
std::string WebSocketCloseCodeName(uint32_t code);

class WebSocketFrameCodec {
public:
    // Makes one 32-bit masking key; the default draws it from the cryptographic generator.
    using MaskKeySource = std::function<uint32_t()>;

    // Appends the frames of one message: pieces of at most maxFramePayload bytes (an empty message
    // still gives one frame), the opcode on the first, FIN on the last, RSV1 on the first when
    // `compressed`. In the client role every frame is masked with a fresh key.
    void WriteFrames(std::vector<uint8_t>& output, int32_t opcode, bool compressed, const uint8_t* data,
                     uint64_t length);
    // All the message's bytes, not compressed.
    void WriteMessage(std::vector<uint8_t>& output, const WebSocketOutgoingMessage& message);
    // At most the first 125 bytes of the message in one frame.
    void WriteControlFrame(std::vector<uint8_t>& output, const WebSocketOutgoingMessage& message);

    // Reads at most one frame. True when a whole frame was consumed into `frame`. False with
    // closeCode 0 when more bytes are needed (nothing is consumed); false with closeCode 1002 for a
    // header this codec does not accept and 1009 for a frame above maxFramePayload (nothing is
    // consumed either). The ring buffer must be able to hold maxFramePayload + 14 bytes.
    bool ReadFrame(ByteRingBuffer& input, WebSocketFrame& frame, uint16_t& closeCode) const;

    // FIN set and at most 125 payload bytes.
    static bool IsValidControlFrame(const WebSocketFrame& frame) noexcept;

    // Replaces the generator of masking keys (tests use fixed keys). An empty function restores
    // the default.
    void SetMaskKeySource(MaskKeySource source) { maskKeySource = std::move(source); }

    uint64_t maxFramePayload = 65536;
    bool perMessageDeflate = false;  // incoming frames may carry RSV1
    bool serverRole = true;          // server: write unmasked, require masked input; client: the reverse

private:
    uint32_t NextMaskKey();

    MaskKeySource maskKeySource;
};

}  // namespace Vesk
