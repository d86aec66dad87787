// HTTP/2 frame parsers and writers. The checks of each parser run in a fixed order and the first
// that fails decides the message, the error code and whether it is a connection or a stream error.
#include "remoting/transports/http2_frames.h"

#include <algorithm>
#include <string_view>

namespace Vesk {

namespace {

template <size_t N>
Failure ConnectionError(Http2ErrorCode code, const char (&message)[N])
{
    return Failure(static_cast<int32_t>(static_cast<uint32_t>(code) | kHttp2ConnectionErrorBit),
                   message);
}

template <size_t N>
Failure StreamError(Http2ErrorCode code, const char (&message)[N])
{
    return Failure(static_cast<int32_t>(code), message);
}

uint32_t ReadUint32BE(const uint8_t* data)
{
    return (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) |
           uint32_t(data[3]);
}

uint64_t ReadUint64BE(const uint8_t* data)
{
    return (uint64_t(ReadUint32BE(data)) << 32) | ReadUint32BE(data + 4);
}

// The header of a frame whose bytes the caller says are complete; a short buffer is refused
// rather than read past.
bool ReadWholeFrame(const uint8_t* frame, size_t size, Http2FrameHeader& header)
{
    if (frame == nullptr || size < kHttp2FrameHeaderSize)
        return false;
    header = ReadFrameHeader(frame);
    return size - kHttp2FrameHeaderSize >= header.length;
}

Failure TruncatedFrame()
{
    return ConnectionError(Http2ErrorCode::FrameSizeError, "Truncated frame");
}

uint32_t ClampFrameSize(uint32_t maxFrameSize)
{
    return std::clamp(maxFrameSize, kHttp2MinMaxFrameSize, kHttp2MaxMaxFrameSize);
}

void AppendPadding(std::vector<uint8_t>& output, const uint8_t* padding, uint8_t padLength)
{
    if (padding != nullptr)
        output.insert(output.end(), padding, padding + padLength);
    else
        output.insert(output.end(), padLength, 0);
}

}  // namespace

Http2ErrorCode GetHttp2ErrorCode(const Failure& failure)
{
    return static_cast<Http2ErrorCode>(static_cast<uint32_t>(failure.GetCode()) &
                                       ~kHttp2ConnectionErrorBit);
}

bool IsHttp2ConnectionError(const Failure& failure)
{
    return (static_cast<uint32_t>(failure.GetCode()) & kHttp2ConnectionErrorBit) != 0;
}

Http2FrameHeader ReadFrameHeader(const uint8_t* data)
{
    Http2FrameHeader header;
    header.length = (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | uint32_t(data[2]);
    header.type = data[3];
    header.flags = data[4];
    header.streamId = ReadUint32BE(data + 5) & 0x7FFFFFFFu;
    return header;
}

MaybeType<Failure, Http2DataFrame> ParseDataFrame(const uint8_t* frame, size_t size)
{
    Http2DataFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    const Http2FrameHeader& header = result.header;
    if (header.streamId == 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for DATA frame");
    if (header.length == 0)
        return result;

    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    size_t start = 0;
    if ((header.flags & kHttp2FlagPadded) != 0) {
        // The payload is not empty here, so the pad-length octet is present.
        result.padLength = payload[0];
        start = 1;
    }
    if (result.padLength >= header.length)
        return StreamError(Http2ErrorCode::ProtocolError, "Invalid padding for DATA frame");
    const size_t end = header.length - result.padLength;
    if (end < start)
        return StreamError(Http2ErrorCode::FrameSizeError, "Truncated DATA frame");
    result.data = std::span<const uint8_t>(payload + start, end - start);
    return result;
}

MaybeType<Failure, Http2HeadersFrame> ParseHeadersFrame(const uint8_t* frame, size_t size)
{
    Http2HeadersFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    const Http2FrameHeader& header = result.header;
    if (header.streamId == 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for HEADERS frame");
    if (header.length == 0)
        return result;

    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    size_t position = 0;
    if ((header.flags & kHttp2FlagPadded) != 0) {
        result.padLength = payload[0];
        position = 1;
    }
    if (result.padLength >= header.length)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid padding for HEADERS frame");
    if ((header.flags & kHttp2FlagPriority) != 0) {
        if (header.length - position < 5)
            return ConnectionError(Http2ErrorCode::FrameSizeError, "Truncated HEADERS frame");
        const uint32_t word = ReadUint32BE(payload + position);
        result.exclusive = (word & 0x80000000u) != 0;
        result.dependency = word & 0x7FFFFFFFu;
        result.weight = uint16_t(payload[position + 4]) + 1;
        position += 5;
        if (result.dependency == header.streamId)
            return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid HEADERS frame dependency");
    }
    const size_t end = header.length - result.padLength;
    if (end < position)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Truncated HEADERS frame");
    result.fragment = std::span<const uint8_t>(payload + position, end - position);
    return result;
}

MaybeType<Failure, Http2PriorityFrame> ParsePriorityFrame(const uint8_t* frame, size_t size)
{
    Http2PriorityFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    const Http2FrameHeader& header = result.header;
    if (header.streamId == 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for PRIORITY frame");
    if (header.length != 5)
        return StreamError(Http2ErrorCode::FrameSizeError, "Invalid PRIORITY frame size");
    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    const uint32_t word = ReadUint32BE(payload);
    result.exclusive = (word & 0x80000000u) != 0;
    result.dependency = word & 0x7FFFFFFFu;
    result.weight = uint16_t(payload[4]) + 1;
    if (result.dependency == header.streamId)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid PRIORITY frame dependency");
    return result;
}

MaybeType<Failure, Http2RstStreamFrame> ParseRstStreamFrame(const uint8_t* frame, size_t size)
{
    Http2RstStreamFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    if (result.header.streamId == 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for RST_STREAM frame");
    if (result.header.length != 4)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Invalid RST_STREAM frame size");
    result.errorCode = ReadUint32BE(frame + kHttp2FrameHeaderSize);
    return result;
}

MaybeType<Failure, Http2SettingsFrame> ParseSettingsFrame(const uint8_t* frame, size_t size)
{
    Http2SettingsFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    const Http2FrameHeader& header = result.header;
    if (header.streamId != 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for SETTINGS frame");
    if (header.length % 6 != 0)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Invalid SETTINGS frame size");
    if ((header.flags & kHttp2FlagAck) != 0 && header.length != 0)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Invalid SETTINGS ACK frame size");
    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    result.entries.reserve(header.length / 6);
    for (size_t offset = 0; offset < header.length; offset += 6) {
        Http2SettingsEntry entry;
        entry.identifier = uint16_t((uint16_t(payload[offset]) << 8) | payload[offset + 1]);
        entry.value = ReadUint32BE(payload + offset + 2);
        result.entries.push_back(entry);
    }
    return result;
}

MaybeType<Failure, Http2PingFrame> ParsePingFrame(const uint8_t* frame, size_t size)
{
    Http2PingFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    if (result.header.streamId != 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for PING frame");
    if (result.header.length != 8)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Invalid PING frame size");
    result.opaqueData = ReadUint64BE(frame + kHttp2FrameHeaderSize);
    return result;
}

MaybeType<Failure, Http2GoAwayFrame> ParseGoAwayFrame(const uint8_t* frame, size_t size)
{
    Http2GoAwayFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    if (result.header.streamId != 0)
        return ConnectionError(Http2ErrorCode::ProtocolError, "Invalid stream for GOAWAY frame");
    // A stream error on stream 0, so the connection answers it with nothing.
    if (result.header.length < 8)
        return StreamError(Http2ErrorCode::FrameSizeError, "Invalid GOAWAY frame size");
    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    result.lastStreamId = ReadUint32BE(payload) & 0x7FFFFFFFu;
    result.errorCode = ReadUint32BE(payload + 4);
    result.debugData.assign(reinterpret_cast<const char*>(payload + 8), result.header.length - 8);
    return result;
}

MaybeType<Failure, Http2WindowUpdateFrame> ParseWindowUpdateFrame(const uint8_t* frame, size_t size)
{
    Http2WindowUpdateFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    if (result.header.length != 4)
        return ConnectionError(Http2ErrorCode::FrameSizeError, "Invalid WINDOW_UPDATE frame size");
    result.increment = ReadUint32BE(frame + kHttp2FrameHeaderSize) & 0x7FFFFFFFu;
    if (result.increment == 0) {
        if (result.header.streamId == 0)
            return ConnectionError(Http2ErrorCode::ProtocolError,
                                   "Invalid WINDOW_UPDATE size increment");
        return StreamError(Http2ErrorCode::ProtocolError, "Invalid WINDOW_UPDATE size increment");
    }
    return result;
}

MaybeType<Failure, Http2ContinuationFrame> ParseContinuationFrame(const uint8_t* frame, size_t size)
{
    Http2ContinuationFrame result;
    if (!ReadWholeFrame(frame, size, result.header))
        return TruncatedFrame();
    const uint8_t* payload = frame + kHttp2FrameHeaderSize;
    result.fragment = std::span<const uint8_t>(payload, result.header.length);
    return result;
}

void WriteFrameHeader(std::vector<uint8_t>& output, const Http2FrameHeader& header)
{
    output.push_back(uint8_t(header.length >> 16));
    output.push_back(uint8_t(header.length >> 8));
    output.push_back(uint8_t(header.length));
    output.push_back(header.type);
    output.push_back(header.flags);
    AppendUint32BE(output, header.streamId & 0x7FFFFFFFu);
}

void AppendUint32BE(std::vector<uint8_t>& output, uint32_t value)
{
    output.push_back(uint8_t(value >> 24));
    output.push_back(uint8_t(value >> 16));
    output.push_back(uint8_t(value >> 8));
    output.push_back(uint8_t(value));
}

void AppendUint64BE(std::vector<uint8_t>& output, uint64_t value)
{
    AppendUint32BE(output, uint32_t(value >> 32));
    AppendUint32BE(output, uint32_t(value));
}

void WriteDataFrames(std::vector<uint8_t>& output, const uint8_t* data, size_t length,
                     const uint8_t* padding, uint8_t padLength, uint32_t streamId,
                     uint32_t maxFrameSize, bool endStream)
{
    maxFrameSize = ClampFrameSize(maxFrameSize);
    const size_t total = length + padLength;
    const size_t frameCount = total / (maxFrameSize - 1) + 1;
    output.reserve(output.size() + frameCount * (total / frameCount + 10));

    const size_t padOverhead = padLength != 0 ? size_t(padLength) + 1 : 0;
    const size_t firstLength = std::min(size_t(maxFrameSize) - padOverhead, length);
    Http2FrameHeader header;
    header.type = uint8_t(Http2FrameType::Data);
    header.streamId = streamId;
    header.length = uint32_t(firstLength + padOverhead);
    if (padLength != 0)
        header.flags |= kHttp2FlagPadded;
    if (endStream && firstLength == length)
        header.flags |= kHttp2FlagEndStream;
    WriteFrameHeader(output, header);
    if (padLength != 0)
        output.push_back(padLength);
    if (firstLength != 0)
        output.insert(output.end(), data, data + firstLength);
    if (padLength != 0)
        AppendPadding(output, padding, padLength);

    size_t offset = firstLength;
    while (offset < length) {
        const size_t chunk = std::min(size_t(maxFrameSize), length - offset);
        Http2FrameHeader next;
        next.type = uint8_t(Http2FrameType::Data);
        next.streamId = streamId;
        next.length = uint32_t(chunk);
        if (endStream && offset + chunk == length)
            next.flags = kHttp2FlagEndStream;
        WriteFrameHeader(output, next);
        output.insert(output.end(), data + offset, data + offset + chunk);
        offset += chunk;
    }
}

void WriteHeadersFrames(std::vector<uint8_t>& output, const uint8_t* block, size_t length,
                        const uint8_t* padding, uint8_t padLength, uint32_t streamId,
                        uint32_t maxFrameSize, bool endStream, const Http2HeadersPriority& priority)
{
    maxFrameSize = ClampFrameSize(maxFrameSize);
    const size_t total = length + padLength;
    const size_t frameCount = total / (maxFrameSize - 6) + 1;
    output.reserve(output.size() + frameCount * (total / frameCount + 15));

    const size_t overhead =
        (padLength != 0 ? size_t(padLength) + 1 : 0) + (priority.hasPriority ? 5 : 0);
    const size_t firstLength = std::min(size_t(maxFrameSize) - overhead, length);
    Http2FrameHeader header;
    header.type = uint8_t(Http2FrameType::Headers);
    header.streamId = streamId;
    header.length = uint32_t(firstLength + overhead);
    if (padLength != 0)
        header.flags |= kHttp2FlagPadded;
    if (priority.hasPriority)
        header.flags |= kHttp2FlagPriority;
    if (firstLength == length)
        header.flags |= kHttp2FlagEndHeaders;
    if (endStream)
        header.flags |= kHttp2FlagEndStream;
    WriteFrameHeader(output, header);
    if (padLength != 0)
        output.push_back(padLength);
    if (priority.hasPriority) {
        AppendUint32BE(output, (priority.exclusive ? 0x80000000u : 0u) |
                                   (priority.dependency & 0x7FFFFFFFu));
        const uint16_t weight = std::clamp<uint16_t>(priority.weight, 1, 256);
        output.push_back(uint8_t(weight - 1));
    }
    if (firstLength != 0)
        output.insert(output.end(), block, block + firstLength);
    if (padLength != 0)
        AppendPadding(output, padding, padLength);
    if (firstLength < length)
        WriteContinuationFrames(output, block + firstLength, length - firstLength, streamId,
                                maxFrameSize);
}

void WriteContinuationFrames(std::vector<uint8_t>& output, const uint8_t* block, size_t length,
                             uint32_t streamId, uint32_t maxFrameSize)
{
    maxFrameSize = ClampFrameSize(maxFrameSize);
    size_t offset = 0;
    while (offset < length) {
        const size_t chunk = std::min(size_t(maxFrameSize), length - offset);
        Http2FrameHeader header;
        header.type = uint8_t(Http2FrameType::Continuation);
        header.streamId = streamId;
        header.length = uint32_t(chunk);
        if (offset + chunk == length)
            header.flags = kHttp2FlagEndHeaders;
        WriteFrameHeader(output, header);
        output.insert(output.end(), block + offset, block + offset + chunk);
        offset += chunk;
    }
}

void WriteSettingsFrame(std::vector<uint8_t>& output, const Http2SettingsEntry* entries,
                        size_t count, bool ack)
{
    Http2FrameHeader header;
    header.type = uint8_t(Http2FrameType::Settings);
    header.flags = ack ? kHttp2FlagAck : 0;
    header.length = uint32_t(6 * count);
    WriteFrameHeader(output, header);
    for (size_t i = 0; i < count; ++i) {
        output.push_back(uint8_t(entries[i].identifier >> 8));
        output.push_back(uint8_t(entries[i].identifier));
        AppendUint32BE(output, entries[i].value);
    }
}

void WriteAltSvcFrame(std::vector<uint8_t>& output, uint32_t streamId, const char* origin,
                      const char* fieldValue)
{
    const std::string_view originText = origin != nullptr ? origin : "";
    const std::string_view valueText = fieldValue != nullptr ? fieldValue : "";
    Http2FrameHeader header;
    header.type = uint8_t(Http2FrameType::AltSvc);
    header.streamId = streamId;
    header.length = uint32_t(2 + originText.size() + valueText.size());
    WriteFrameHeader(output, header);
    output.push_back(uint8_t(originText.size() >> 8));
    output.push_back(uint8_t(originText.size()));
    output.insert(output.end(), originText.begin(), originText.end());
    output.insert(output.end(), valueText.begin(), valueText.end());
}

void WriteRstStreamFrame(std::vector<uint8_t>& output, uint32_t streamId, uint32_t errorCode)
{
    WriteFrameHeader(output, {4, streamId, uint8_t(Http2FrameType::RstStream), 0});
    AppendUint32BE(output, errorCode);
}

void WriteWindowUpdateFrame(std::vector<uint8_t>& output, uint32_t streamId, uint32_t increment)
{
    WriteFrameHeader(output, {4, streamId, uint8_t(Http2FrameType::WindowUpdate), 0});
    AppendUint32BE(output, increment & 0x7FFFFFFFu);
}

void WritePingAckFrame(std::vector<uint8_t>& output, uint64_t opaqueData)
{
    WriteFrameHeader(output, {8, 0, uint8_t(Http2FrameType::Ping), kHttp2FlagAck});
    AppendUint64BE(output, opaqueData);
}

void WriteGoAwayFrame(std::vector<uint8_t>& output, uint32_t lastStreamId, uint32_t errorCode,
                      const uint8_t* debugData, size_t debugLength)
{
    if (debugData == nullptr)
        debugLength = 0;
    // The frame must fit the smallest frame size a peer may announce; longer debug text is cut.
    debugLength = std::min<size_t>(debugLength, kHttp2MinMaxFrameSize - 8);
    WriteFrameHeader(output,
                     {uint32_t(8 + debugLength), 0, uint8_t(Http2FrameType::GoAway), 0});
    AppendUint32BE(output, lastStreamId & 0x7FFFFFFFu);
    AppendUint32BE(output, errorCode);
    if (debugLength != 0)
        output.insert(output.end(), debugData, debugData + debugLength);
}

}  // namespace Vesk
