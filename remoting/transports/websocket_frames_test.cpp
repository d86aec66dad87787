// WebSocket frame codec: the RFC 6455 section 5.7 examples byte for byte in both roles, length
// forms, fragmentation, header checks with their close codes, byte-at-a-time reading, names.
#include "remoting/transports/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/system/ring_buffer.h"

namespace Vesk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(std::initializer_list<int> values) {
    Bytes bytes;
    for (int value : values) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

WebSocketFrameCodec ServerCodec(uint64_t maxFramePayload = 65536) {
    WebSocketFrameCodec codec;
    codec.maxFramePayload = maxFramePayload;
    return codec;
}

WebSocketFrameCodec ClientCodec(uint32_t fixedKey) {
    WebSocketFrameCodec codec;
    codec.serverRole = false;
    codec.SetMaskKeySource([fixedKey] { return fixedKey; });
    return codec;
}

// Reads every frame of `wire`, fed whole or one byte at a time; stops at the first failure.
struct ReadOutcome {
    std::vector<WebSocketFrame> frames;
    uint16_t closeCode = 0;
    uint64_t left = 0;  // bytes not consumed
};

ReadOutcome ReadAll(const WebSocketFrameCodec& codec, const Bytes& wire, bool byteByByte) {
    ByteRingBuffer ring(wire.size() + kWebSocketMaxHeaderSize + 70000);
    ReadOutcome outcome;
    size_t fed = 0;
    for (;;) {
        if (byteByByte) {
            if (fed < wire.size()) {
                ring.Write(&wire[fed], 1);
                ++fed;
            }
        } else if (fed == 0) {
            ring.Write(wire.data(), wire.size());
            fed = wire.size();
        }
        WebSocketFrame frame;
        uint16_t closeCode = 0;
        if (codec.ReadFrame(ring, frame, closeCode)) {
            outcome.frames.push_back(frame);
            continue;
        }
        if (closeCode != 0) {
            outcome.closeCode = closeCode;
            break;
        }
        if (fed == wire.size()) {
            break;
        }
    }
    outcome.left = ring.Available();
    return outcome;
}

const Bytes kHello = Text("Hello");

TEST(WebSocketFrameCodecTest, Rfc6455ExamplesAreWrittenByteForByte) {
    const uint32_t key = 0x37fa213d;
    Bytes large(256, 0xAB);
    Bytes huge(65536, 0xCD);
    const struct {
        const char* name;
        bool server;
        uint64_t maxFramePayload;
        int32_t opcode;
        Bytes payload;
        Bytes expectedStart;  // the whole frame for short payloads; the header for long ones
    } cases[] = {
        {"unmasked text", true, 65536, WebSocketOpcode::kText, kHello, Of({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
        {"masked text", false, 65536, WebSocketOpcode::kText, kHello,
         Of({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"fragmented unmasked text", true, 3, WebSocketOpcode::kText, kHello,
         Of({0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f})},
        {"unmasked ping", true, 65536, WebSocketOpcode::kPing, kHello, Of({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
        {"masked pong", false, 65536, WebSocketOpcode::kPong, kHello,
         Of({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
        {"256 bytes binary", true, 65536, WebSocketOpcode::kBinary, large, Of({0x82, 0x7E, 0x01, 0x00})},
        {"64 KiB binary", true, 65536, WebSocketOpcode::kBinary, huge,
         Of({0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WebSocketFrameCodec writer = row.server ? ServerCodec(row.maxFramePayload) : ClientCodec(key);
        writer.maxFramePayload = row.maxFramePayload;
        Bytes wire;
        writer.WriteFrames(wire, row.opcode, false, row.payload.data(), row.payload.size());
        ASSERT_GE(wire.size(), row.expectedStart.size());
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(row.expectedStart.size())), row.expectedStart);
        if (row.payload.size() > 125) {
            EXPECT_EQ(Bytes(wire.begin() + static_cast<long>(row.expectedStart.size()), wire.end()), row.payload);
        } else {
            EXPECT_EQ(wire.size(), row.expectedStart.size());
        }

        // The other end reads the same bytes back, whole and one byte at a time.
        WebSocketFrameCodec reader;
        reader.serverRole = !row.server;
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
            const ReadOutcome outcome = ReadAll(reader, wire, byteByByte);
            EXPECT_EQ(outcome.closeCode, 0);
            EXPECT_EQ(outcome.left, 0u);
            Bytes joined;
            for (const WebSocketFrame& frame : outcome.frames) {
                EXPECT_EQ(frame.masked, !row.server);
                joined.insert(joined.end(), frame.payload.begin(), frame.payload.end());
            }
            ASSERT_FALSE(outcome.frames.empty());
            EXPECT_EQ(outcome.frames.front().opcode, row.opcode);
            EXPECT_TRUE(outcome.frames.back().fin);
            EXPECT_EQ(joined, row.payload);
        }
    }
}

TEST(WebSocketFrameCodecTest, LengthFormsFollowThePayloadSize) {
    const struct {
        uint64_t size;
        uint8_t code;
        size_t headerSize;
    } cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.size);
        WebSocketFrameCodec codec = ServerCodec();
        Bytes payload(row.size, 'x');
        Bytes wire;
        codec.WriteFrames(wire, WebSocketOpcode::kBinary, false, payload.data(), payload.size());
        ASSERT_EQ(wire.size(), row.headerSize + row.size);
        EXPECT_EQ(wire[0], 0x82);
        EXPECT_EQ(wire[1], row.code);
    }
}

TEST(WebSocketFrameCodecTest, LongMessagesAreFragmentedAtTheFrameLimit) {
    WebSocketFrameCodec codec = ServerCodec(65536);
    Bytes payload(150000);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes wire;
    codec.WriteFrames(wire, WebSocketOpcode::kText, true, payload.data(), payload.size());
    WebSocketFrameCodec reader = ServerCodec(65536);
    reader.serverRole = false;
    reader.perMessageDeflate = true;
    const ReadOutcome outcome = ReadAll(reader, wire, false);
    ASSERT_EQ(outcome.frames.size(), 3u);
    const uint64_t sizes[] = {65536, 65536, 18928};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const WebSocketFrame& frame = outcome.frames[i];
        EXPECT_EQ(frame.payloadLength, sizes[i]);
        EXPECT_EQ(frame.opcode, i == 0 ? WebSocketOpcode::kText : WebSocketOpcode::kContinuation);
        EXPECT_EQ(frame.fin, i == 2);
        EXPECT_EQ(frame.rsv1, i == 0);  // RSV1 marks only the first frame of a compressed message
    }
}

TEST(WebSocketFrameCodecTest, ClientFramesGetAFreshKeyEach) {
    WebSocketFrameCodec codec;
    codec.serverRole = false;
    codec.maxFramePayload = 4;
    Bytes payload(8, 0);
    Bytes wire;
    codec.WriteFrames(wire, WebSocketOpcode::kBinary, false, payload.data(), payload.size());
    ASSERT_EQ(wire.size(), 2 * (2 + 4 + 4));
    // Zero payload bytes show the key itself; two random 32-bit keys are equal with chance 2^-32.
    EXPECT_NE(Bytes(wire.begin() + 6, wire.begin() + 10), Bytes(wire.begin() + 16, wire.begin() + 20));
}

TEST(WebSocketFrameCodecTest, HeaderViolationsGiveCloseCodesAndConsumeNothing) {
    const struct {
        const char* name;
        bool server;
        bool deflate;
        Bytes wire;
        uint16_t closeCode;
    } cases[] = {
        {"unmasked frame to the server", true, false, Of({0x81, 0x01, 'a'}), 1002},
        {"masked frame to the client", false, false, Of({0x81, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"RSV1 without deflate", true, false, Of({0xC1, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"RSV1 with deflate", true, true, Of({0xC1, 0x81, 0, 0, 0, 0, 'a'}), 0},
        {"RSV2", true, true, Of({0xA1, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"RSV3", true, true, Of({0x91, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"opcode 3", true, false, Of({0x83, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"opcode 11", true, false, Of({0x8B, 0x81, 0, 0, 0, 0, 'a'}), 1002},
        {"65537 bytes announced", true, false, Of({0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 1, 2, 3, 4}), 1009},
        {"non-minimal 16-bit length", true, false, Of({0x82, 0xFE, 0, 5, 0, 0, 0, 0, 1, 2, 3, 4, 5}), 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WebSocketFrameCodec codec = ServerCodec();
        codec.serverRole = row.server;
        codec.perMessageDeflate = row.deflate;
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(byteByByte ? "byte by byte" : "whole");
            const ReadOutcome outcome = ReadAll(codec, row.wire, byteByByte);
            EXPECT_EQ(outcome.closeCode, row.closeCode);
            if (row.closeCode != 0) {
                EXPECT_TRUE(outcome.frames.empty());
                EXPECT_GT(outcome.left, 0u);
            } else {
                EXPECT_EQ(outcome.frames.size(), 1u);
                EXPECT_EQ(outcome.left, 0u);
            }
        }
    }
}

TEST(WebSocketFrameCodecTest, OversizedFrameFailsBeforeItsPayloadArrives) {
    WebSocketFrameCodec codec = ServerCodec(65536);
    ByteRingBuffer ring(70000);
    const Bytes header = Of({0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 9, 9, 9, 9});
    WebSocketFrame frame;
    uint16_t closeCode = 0;
    ring.Write(header.data(), header.size() - 1);  // the masking key is not complete yet
    EXPECT_FALSE(codec.ReadFrame(ring, frame, closeCode));
    EXPECT_EQ(closeCode, 0);
    ring.Write(&header.back(), 1);
    EXPECT_FALSE(codec.ReadFrame(ring, frame, closeCode));
    EXPECT_EQ(closeCode, 1009);
    EXPECT_EQ(ring.Available(), header.size());
}

TEST(WebSocketFrameCodecTest, ControlFramesAreSingleAndShort) {
    WebSocketFrameCodec codec = ServerCodec(10);
    Bytes payload(200, 'p');
    Bytes wire;
    codec.WriteControlFrame(wire, WebSocketOutgoingMessage{payload.data(), payload.size(), WebSocketOpcode::kPing});
    ASSERT_EQ(wire.size(), 2u + 125u);
    EXPECT_EQ(wire[0], 0x89);
    EXPECT_EQ(wire[1], 125);

    WebSocketFrame frame;
    frame.fin = true;
    frame.payloadLength = 125;
    EXPECT_TRUE(WebSocketFrameCodec::IsValidControlFrame(frame));
    frame.payloadLength = 126;
    EXPECT_FALSE(WebSocketFrameCodec::IsValidControlFrame(frame));
    frame.payloadLength = 0;
    frame.fin = false;
    EXPECT_FALSE(WebSocketFrameCodec::IsValidControlFrame(frame));
}

TEST(WebSocketFrameCodecTest, CloseCodesAndEnumerationsHaveNames) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0, "Do Not Close"},         {1000, "Normal Closure"},        {1001, "Going Away"},
        {1002, "Protocol Error"},    {1003, "Unsupported Data Type"}, {1007, "Invalid Data"},
        {1008, "Policy Violation"},  {1009, "Message Too Big"},       {1010, "Extension Expected"},
        {1011, "Unexpected Condition"}, {1005, "Undefined Reason 1005"}, {3001, "Library Reason 1 (3001)"},
        {3999, "Library Reason 999 (3999)"}, {4000, "Private Reason 0 (4000)"}, {4999, "Private Reason 999 (4999)"},
        {5000, "Undefined Reason 5000"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(WebSocketCloseCodeName(row.code), row.name);
    }
    EXPECT_STREQ(WebSocketFailureTypeName(2), "ValidateUtf8");
    EXPECT_STREQ(WebSocketFailureTypeName(3), "*Invalid failure type*");
    EXPECT_STREQ(WebSocketMessageTypeName(2), "Binary");
    EXPECT_STREQ(WebSocketMessageTypeName(-1), "*Invalid message type*");
    EXPECT_STREQ(WebSocketContextTypeName(3), "ReceiveClose");
    EXPECT_STREQ(WebSocketContextTypeName(4), "*Invalid context type*");
}

}  // namespace
}  // namespace Vesk
