// HTTP/2 frame layer (RFC 9113): the 9-octet frame header, one parser per received frame type and
// the writers of the frames the server sends. Everything here is a free function over byte buffers
// and keeps no state; the connection (Http2Transport) decides what a parsed frame or a failure means.
//
// A parser takes the bytes of one whole frame (header and payload) and returns the typed record, or
// a Failure whose message is the reason and whose code is the HTTP/2 error code, with
// kHttp2ConnectionErrorBit set when the error concerns the whole connection rather than the frame's
// stream. GetHttp2ErrorCode / IsHttp2ConnectionError take the code apart again. The payload of a
// DATA, HEADERS or CONTINUATION record is a view into the frame bytes given to the parser: it is
// valid as long as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {

constexpr size_t kHttp2FrameHeaderSize = 9;
// The legal range of SETTINGS_MAX_FRAME_SIZE; 16 384 is also the initial value.
constexpr uint32_t kHttp2MinMaxFrameSize = 16384;
constexpr uint32_t kHttp2MaxMaxFrameSize = 0xFFFFFF;

enum class Http2FrameType : uint8_t {
    Data = 0,
    Headers = 1,
    Priority = 2,
    RstStream = 3,
    Settings = 4,
    PushPromise = 5,
    Ping = 6,
    GoAway = 7,
    WindowUpdate = 8,
    Continuation = 9,
    AltSvc = 10,  // RFC 7838; written by the server only
};

// Frame flags (which ones a type knows is in the comment).
constexpr uint8_t kHttp2FlagEndStream = 0x1;   // DATA, HEADERS
constexpr uint8_t kHttp2FlagAck = 0x1;         // SETTINGS, PING
constexpr uint8_t kHttp2FlagEndHeaders = 0x4;  // HEADERS, CONTINUATION
constexpr uint8_t kHttp2FlagPadded = 0x8;      // DATA, HEADERS
constexpr uint8_t kHttp2FlagPriority = 0x20;   // HEADERS

enum class Http2ErrorCode : uint32_t {
    NoError = 0,
    ProtocolError = 1,
    InternalError = 2,
    FlowControlError = 3,
    SettingsTimeout = 4,
    StreamClosed = 5,
    FrameSizeError = 6,
    RefusedStream = 7,
    Cancel = 8,
    CompressionError = 9,
    ConnectError = 10,
    EnhanceYourCalm = 11,
    InadequateSecurity = 12,
    Http11Required = 13,
};

// Set in a parse failure's code when the error is a connection error.
constexpr uint32_t kHttp2ConnectionErrorBit = 0x80000000u;

// The HTTP/2 error code of a parse failure, without the connection bit.
Http2ErrorCode GetHttp2ErrorCode(const Failure& failure);
// True when a parse failure concerns the whole connection.
bool IsHttp2ConnectionError(const Failure& failure);

enum class Http2SettingId : uint16_t {
    HeaderTableSize = 1,
    EnablePush = 2,
    MaxConcurrentStreams = 3,
    InitialWindowSize = 4,
    MaxFrameSize = 5,
    MaxHeaderListSize = 6,
};

struct Http2FrameHeader {
    uint32_t length = 0;    // payload length, 24 bits
    uint32_t streamId = 0;  // 31 bits; the reserved bit is dropped on reading
    uint8_t type = 0;       // an Http2FrameType value, or an unknown type
    uint8_t flags = 0;
};

struct Http2DataFrame {
    Http2FrameHeader header;
    std::span<const uint8_t> data;  // padding removed
    uint8_t padLength = 0;
};

struct Http2HeadersFrame {
    Http2FrameHeader header;
    uint32_t dependency = 0;  // 31 bits
    uint16_t weight = 16;     // 1-256: the wire octet plus one
    std::span<const uint8_t> fragment;
    uint8_t padLength = 0;
    bool exclusive = false;
};

struct Http2PriorityFrame {
    Http2FrameHeader header;
    uint32_t dependency = 0;
    uint16_t weight = 16;
    bool exclusive = false;
};

struct Http2RstStreamFrame {
    Http2FrameHeader header;
    uint32_t errorCode = 0;
};

struct Http2SettingsEntry {
    uint16_t identifier = 0;
    uint32_t value = 0;
};

struct Http2SettingsFrame {
    Http2FrameHeader header;
    std::vector<Http2SettingsEntry> entries;  // wire order, unknown identifiers included
};

struct Http2PingFrame {
    Http2FrameHeader header;
    uint64_t opaqueData = 0;  // the 8 octets read big-endian
};

struct Http2GoAwayFrame {
    Http2FrameHeader header;
    uint32_t lastStreamId = 0;  // 31 bits
    uint32_t errorCode = 0;
    std::string debugData;
};

struct Http2WindowUpdateFrame {
    Http2FrameHeader header;
    uint32_t increment = 0;  // 31 bits
};

struct Http2ContinuationFrame {
    Http2FrameHeader header;
    std::span<const uint8_t> fragment;
};

// Reads the 9 header octets at data (the caller guarantees them).
Http2FrameHeader ReadFrameHeader(const uint8_t* data);

// Parsers: frame = the whole frame, header included; size = its octet count. A size that does not
// hold the header and the payload it announces is a FRAME_SIZE_ERROR connection failure
// ("Truncated frame").
MaybeType<Failure, Http2DataFrame> ParseDataFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2HeadersFrame> ParseHeadersFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2PriorityFrame> ParsePriorityFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2RstStreamFrame> ParseRstStreamFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2SettingsFrame> ParseSettingsFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2PingFrame> ParsePingFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2GoAwayFrame> ParseGoAwayFrame(const uint8_t* frame, size_t size);
MaybeType<Failure, Http2WindowUpdateFrame> ParseWindowUpdateFrame(const uint8_t* frame, size_t size);
// Builds the record without validating it; the stream layer checks CONTINUATION frames.
MaybeType<Failure, Http2ContinuationFrame> ParseContinuationFrame(const uint8_t* frame, size_t size);

void WriteFrameHeader(std::vector<uint8_t>& output, const Http2FrameHeader& header);
void AppendUint32BE(std::vector<uint8_t>& output, uint32_t value);
void AppendUint64BE(std::vector<uint8_t>& output, uint64_t value);

// Priority information of a HEADERS frame the server writes (it never sends any itself).
struct Http2HeadersPriority {
    bool hasPriority = false;
    bool exclusive = false;
    uint32_t dependency = 0;
    uint16_t weight = 16;  // 1-256
};

// maxFrameSize below is the peer's SETTINGS_MAX_FRAME_SIZE; it is held to its legal range
// [16 384, 2^24 - 1]. padding may be null, which pads with zero octets.

// DATA frames for length octets of data: the first frame carries the padding (when padLength is
// not 0), the rest follow unpadded in frames of at most maxFrameSize octets; END_STREAM goes on the
// last frame when endStream is set. A length of 0 writes one empty frame.
void WriteDataFrames(std::vector<uint8_t>& output, const uint8_t* data, size_t length,
                     const uint8_t* padding, uint8_t padLength, uint32_t streamId,
                     uint32_t maxFrameSize, bool endStream);
// A HEADERS frame with as much of the block as fits, then CONTINUATION frames for the rest.
// END_STREAM, when set, is on the HEADERS frame only.
void WriteHeadersFrames(std::vector<uint8_t>& output, const uint8_t* block, size_t length,
                        const uint8_t* padding, uint8_t padLength, uint32_t streamId,
                        uint32_t maxFrameSize, bool endStream,
                        const Http2HeadersPriority& priority = {});
// CONTINUATION frames of at most maxFrameSize octets, END_HEADERS on the last; nothing when the
// block is empty.
void WriteContinuationFrames(std::vector<uint8_t>& output, const uint8_t* block, size_t length,
                             uint32_t streamId, uint32_t maxFrameSize);
void WriteSettingsFrame(std::vector<uint8_t>& output, const Http2SettingsEntry* entries,
                        size_t count, bool ack);
// An ALTSVC frame; null origin or value count as empty.
void WriteAltSvcFrame(std::vector<uint8_t>& output, uint32_t streamId, const char* origin,
                      const char* fieldValue);

// The fixed-size control frames.
void WriteRstStreamFrame(std::vector<uint8_t>& output, uint32_t streamId, uint32_t errorCode);
void WriteWindowUpdateFrame(std::vector<uint8_t>& output, uint32_t streamId, uint32_t increment);
// The acknowledgement of a received PING, echoing its opaque data.
void WritePingAckFrame(std::vector<uint8_t>& output, uint64_t opaqueData);
void WriteGoAwayFrame(std::vector<uint8_t>& output, uint32_t lastStreamId, uint32_t errorCode,
                      const uint8_t* debugData, size_t debugLength);

}  // namespace Vesk
