#include "remoting/transports/http2_frames.h"

#include <gtest/gtest.h>

#include <random>

namespace Vesk {
namespace {

std::vector<uint8_t> FrameHex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(uint8_t(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

std::string FramesToHex(std::span<const uint8_t> bytes, size_t from = 0, size_t count = SIZE_MAX)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// A frame: header with the payload's own length, then the payload.
std::vector<uint8_t> Frame(Http2FrameType type, uint8_t flags, uint32_t streamId,
                           std::string_view payloadHex)
{
    const auto payload = FrameHex(payloadHex);
    std::vector<uint8_t> frame;
    WriteFrameHeader(frame, {uint32_t(payload.size()), streamId, uint8_t(type), flags});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::string FailureText(const Failure& failure)
{
    return std::string(failure.GetMessage()) + "|" +
           std::to_string(uint32_t(GetHttp2ErrorCode(failure))) + "|" +
           (IsHttp2ConnectionError(failure) ? "connection" : "stream");
}

template <typename Parse, typename Summarize>
std::string Describe(Parse parse, const uint8_t* frame, size_t size, Summarize summarize)
{
    auto parsed = parse(frame, size);
    if (parsed.IsFailed())
        return FailureText(parsed.GetFailure());
    return summarize(*parsed);
}

// Parses a frame with the parser of its type into a one-line summary, or the failure as
// "<message>|<code>|connection or stream".
std::string ParseToText(const uint8_t* frame, size_t size)
{
    const Http2FrameHeader header = ReadFrameHeader(frame);
    const std::string prefix = std::to_string(header.streamId) + ":";
    switch (Http2FrameType(header.type)) {
    case Http2FrameType::Data:
        return Describe(ParseDataFrame, frame, size, [&](const Http2DataFrame& f) {
            return prefix + "DATA " + FramesToHex(f.data) + " pad " + std::to_string(f.padLength);
        });
    case Http2FrameType::Headers:
        return Describe(ParseHeadersFrame, frame, size, [&](const Http2HeadersFrame& f) {
            return prefix + "HEADERS " + FramesToHex(f.fragment) + " dep " +
                   std::to_string(f.dependency) + " w " + std::to_string(f.weight) +
                   (f.exclusive ? " excl" : "") + " pad " + std::to_string(f.padLength);
        });
    case Http2FrameType::Priority:
        return Describe(ParsePriorityFrame, frame, size, [&](const Http2PriorityFrame& f) {
            return prefix + "PRIORITY dep " + std::to_string(f.dependency) + " w " +
                   std::to_string(f.weight) + (f.exclusive ? " excl" : "");
        });
    case Http2FrameType::RstStream:
        return Describe(ParseRstStreamFrame, frame, size, [&](const Http2RstStreamFrame& f) {
            return prefix + "RST " + std::to_string(f.errorCode);
        });
    case Http2FrameType::Settings:
        return Describe(ParseSettingsFrame, frame, size, [&](const Http2SettingsFrame& f) {
            std::string text = prefix + "SETTINGS";
            for (const auto& entry : f.entries) {
                text += ' ';
                text += std::to_string(entry.identifier);
                text += '=';
                text += std::to_string(entry.value);
            }
            return text;
        });
    case Http2FrameType::Ping:
        return Describe(ParsePingFrame, frame, size, [&](const Http2PingFrame& f) {
            return prefix + "PING " + std::to_string(f.opaqueData);
        });
    case Http2FrameType::GoAway:
        return Describe(ParseGoAwayFrame, frame, size, [&](const Http2GoAwayFrame& f) {
            return prefix + "GOAWAY " + std::to_string(f.lastStreamId) + " " +
                   std::to_string(f.errorCode) + " " + f.debugData;
        });
    case Http2FrameType::WindowUpdate:
        return Describe(ParseWindowUpdateFrame, frame, size, [&](const Http2WindowUpdateFrame& f) {
            return prefix + "WINDOW " + std::to_string(f.increment);
        });
    case Http2FrameType::Continuation:
        return Describe(ParseContinuationFrame, frame, size, [&](const Http2ContinuationFrame& f) {
            return prefix + "CONTINUATION " + FramesToHex(f.fragment);
        });
    default:
        return prefix + "unknown type " + std::to_string(header.type);
    }
}

std::string ParseToText(const std::vector<uint8_t>& frame)
{
    return ParseToText(frame.data(), frame.size());
}

using T = Http2FrameType;

struct ParseRow {
    std::vector<uint8_t> frame;
    const char* expected;
};

void CheckRows(const std::vector<ParseRow>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << FramesToHex(rows[i].frame));
        EXPECT_EQ(ParseToText(rows[i].frame), rows[i].expected);
    }
}

TEST(Http2FrameParseTest, DataFrames)
{
    CheckRows({
        {Frame(T::Data, 0, 1, "616263"), "1:DATA 616263 pad 0"},
        {Frame(T::Data, kHttp2FlagEndStream, 3, ""), "3:DATA  pad 0"},
        {Frame(T::Data, kHttp2FlagPadded, 1, ""), "1:DATA  pad 0"},  // padded and empty
        {Frame(T::Data, kHttp2FlagPadded, 1, "02616263 0000"), "1:DATA 616263 pad 2"},
        {Frame(T::Data, kHttp2FlagPadded, 1, "00"), "1:DATA  pad 0"},
        {Frame(T::Data, kHttp2FlagPadded, 1, "04 00000000"), "1:DATA  pad 4"},
        {Frame(T::Data, 0, 0, "61"), "Invalid stream for DATA frame|1|connection"},
        {Frame(T::Data, kHttp2FlagPadded, 1, "05 00000000"),
         "Invalid padding for DATA frame|1|stream"},
        {Frame(T::Data, kHttp2FlagPadded, 1, "ff 61"), "Invalid padding for DATA frame|1|stream"},
        // The reserved bit of the stream identifier is ignored.
        {FrameHex("000001 00 00 80000001 61"), "1:DATA 61 pad 0"},
    });
}

TEST(Http2FrameParseTest, HeadersFrames)
{
    const uint8_t padPriority = kHttp2FlagPadded | kHttp2FlagPriority;
    CheckRows({
        {Frame(T::Headers, kHttp2FlagEndHeaders, 1, "8286"), "1:HEADERS 8286 dep 0 w 16 pad 0"},
        {Frame(T::Headers, 0, 1, ""), "1:HEADERS  dep 0 w 16 pad 0"},
        {Frame(T::Headers, kHttp2FlagPriority, 3, "80000001 0f 82"),
         "3:HEADERS 82 dep 1 w 16 excl pad 0"},
        {Frame(T::Headers, padPriority, 5, "02 00000003 ff 82 0000"),
         "5:HEADERS 82 dep 3 w 256 pad 2"},
        {Frame(T::Headers, kHttp2FlagPadded, 1, "01 82 00"), "1:HEADERS 82 dep 0 w 16 pad 1"},
        {Frame(T::Headers, 0, 0, "82"), "Invalid stream for HEADERS frame|1|connection"},
        {Frame(T::Headers, kHttp2FlagPadded, 1, "03 820000"), "1:HEADERS  dep 0 w 16 pad 3"},
        {Frame(T::Headers, kHttp2FlagPadded, 1, "04 820000"),
         "Invalid padding for HEADERS frame|1|connection"},
        {Frame(T::Headers, kHttp2FlagPriority, 1, "00000000"),
         "Truncated HEADERS frame|6|connection"},
        {Frame(T::Headers, padPriority, 1, "01 00000000 00"),
         "Truncated HEADERS frame|6|connection"},
        {Frame(T::Headers, kHttp2FlagPriority, 7, "00000007 10"),
         "Invalid HEADERS frame dependency|1|connection"},
        // Padding that eats into the priority field leaves the fragment end before its start.
        {Frame(T::Headers, padPriority, 1, "03 00000000 10 00"),
         "Truncated HEADERS frame|6|connection"},
    });
}

TEST(Http2FrameParseTest, ControlFrames)
{
    CheckRows({
        {Frame(T::Priority, 0, 3, "80000001 ff"), "3:PRIORITY dep 1 w 256 excl"},
        {Frame(T::Priority, 0, 0, "00000001 00"), "Invalid stream for PRIORITY frame|1|connection"},
        {Frame(T::Priority, 0, 3, "00000001"), "Invalid PRIORITY frame size|6|stream"},
        {Frame(T::Priority, 0, 3, "00000003 00"),
         "Invalid PRIORITY frame dependency|1|connection"},

        {Frame(T::RstStream, 0, 1, "00000008"), "1:RST 8"},
        {Frame(T::RstStream, 0, 0, "00000008"), "Invalid stream for RST_STREAM frame|1|connection"},
        {Frame(T::RstStream, 0, 1, "0000000800"), "Invalid RST_STREAM frame size|6|connection"},

        {Frame(T::Settings, 0, 0, "000100001000 0009ffffffff"), "0:SETTINGS 1=4096 9=4294967295"},
        {Frame(T::Settings, kHttp2FlagAck, 0, ""), "0:SETTINGS"},
        {Frame(T::Settings, 0, 1, ""), "Invalid stream for SETTINGS frame|1|connection"},
        {Frame(T::Settings, 0, 0, "00010000100000"), "Invalid SETTINGS frame size|6|connection"},
        {Frame(T::Settings, kHttp2FlagAck, 0, "000100001000"),
         "Invalid SETTINGS ACK frame size|6|connection"},

        {Frame(T::Ping, 0, 0, "0102030405060708"), "0:PING 72623859790382856"},
        {Frame(T::Ping, 0, 1, "0102030405060708"), "Invalid stream for PING frame|1|connection"},
        {Frame(T::Ping, 0, 0, "01020304050607"), "Invalid PING frame size|6|connection"},

        {Frame(T::GoAway, 0, 0, "80000005 00000002 6f6f7073"), "0:GOAWAY 5 2 oops"},
        {Frame(T::GoAway, 0, 0, "00000005 00000000"), "0:GOAWAY 5 0 "},
        {Frame(T::GoAway, 0, 3, "00000005 00000000"),
         "Invalid stream for GOAWAY frame|1|connection"},
        {Frame(T::GoAway, 0, 0, "00000005 000000"), "Invalid GOAWAY frame size|6|stream"},

        {Frame(T::WindowUpdate, 0, 0, "80000400"), "0:WINDOW 1024"},
        {Frame(T::WindowUpdate, 0, 5, "7fffffff"), "5:WINDOW 2147483647"},
        {Frame(T::WindowUpdate, 0, 0, "80000000"),
         "Invalid WINDOW_UPDATE size increment|1|connection"},
        {Frame(T::WindowUpdate, 0, 5, "00000000"), "Invalid WINDOW_UPDATE size increment|1|stream"},
        // The size is checked before the increment is looked at.
        {Frame(T::WindowUpdate, 0, 5, "0000000000"),
         "Invalid WINDOW_UPDATE frame size|6|connection"},

        {Frame(T::Continuation, kHttp2FlagEndHeaders, 1, "8286"), "1:CONTINUATION 8286"},
    });
}

TEST(Http2FrameParseTest, BuffersShorterThanTheFrameAreRefused)
{
    const auto frame = Frame(T::Ping, 0, 0, "0102030405060708");
    for (size_t size = 0; size < frame.size(); ++size) {
        SCOPED_TRACE(size);
        auto result = ParsePingFrame(size == 0 ? nullptr : frame.data(), size);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_STREQ(result.GetFailure().GetMessage(), "Truncated frame");
        EXPECT_TRUE(IsHttp2ConnectionError(result.GetFailure()));
    }
}

// Splits a byte stream into frames the way a connection reads them: wait for a header, then for
// the payload it announces, then parse.
class FrameSplitter {
public:
    void Feed(const uint8_t* data, size_t length)
    {
        pending.insert(pending.end(), data, data + length);
        while (pending.size() >= kHttp2FrameHeaderSize) {
            const size_t total = kHttp2FrameHeaderSize + ReadFrameHeader(pending.data()).length;
            if (pending.size() < total)
                break;
            results.push_back(ParseToText(pending.data(), total));
            pending.erase(pending.begin(), pending.begin() + long(total));
        }
    }

    std::vector<uint8_t> pending;
    std::vector<std::string> results;
};

TEST(Http2FrameParseTest, OneByteAtATimeGivesTheSameFrames)
{
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> frames = {
        Frame(T::Settings, 0, 0, "000300000064 000400010000"),
        Frame(T::WindowUpdate, 0, 0, "00ff0001"),
        Frame(T::Headers, kHttp2FlagPriority, 1, "00000000 0f 8286"),
        Frame(T::Continuation, kHttp2FlagEndHeaders, 1, "84"),
        Frame(T::Data, kHttp2FlagPadded | kHttp2FlagEndStream, 1, "03 68656c6c6f 000000"),
        Frame(T::Data, kHttp2FlagPadded, 1, "09 68656c6c6f 000000"),  // a stream error
        Frame(T::Ping, 0, 0, "0000000000000001"),
        Frame(T::GoAway, 0, 0, "00000001 00000000"),
    };
    std::vector<std::string> expected;
    for (const auto& frame : frames) {
        stream.insert(stream.end(), frame.begin(), frame.end());
        expected.push_back(ParseToText(frame));
    }

    FrameSplitter whole;
    whole.Feed(stream.data(), stream.size());
    FrameSplitter byteByByte;
    for (uint8_t byte : stream)
        byteByByte.Feed(&byte, 1);
    EXPECT_EQ(whole.results, expected);
    EXPECT_EQ(byteByByte.results, expected);
    EXPECT_TRUE(byteByByte.pending.empty());
}

// ---- Writers ----

struct WrittenFrame {
    Http2FrameHeader header;
    size_t payloadOffset;
};

std::vector<WrittenFrame> SplitFrames(const std::vector<uint8_t>& output)
{
    std::vector<WrittenFrame> frames;
    size_t offset = 0;
    while (offset + kHttp2FrameHeaderSize <= output.size()) {
        const Http2FrameHeader header = ReadFrameHeader(output.data() + offset);
        frames.push_back({header, offset + kHttp2FrameHeaderSize});
        offset += kHttp2FrameHeaderSize + header.length;
    }
    EXPECT_EQ(offset, output.size());
    return frames;
}

TEST(Http2FrameWriteTest, DataFramesAreCutAtTheMaximumFrameSize)
{
    struct Row {
        size_t length;
        bool endStream;
        std::vector<uint32_t> lengths;
    };
    const Row rows[] = {
        {40000, true, {16384, 16384, 7232}},
        {40000, false, {16384, 16384, 7232}},
        {16384, true, {16384}},
        {16385, true, {16384, 1}},
        {0, true, {0}},
        {0, false, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.length << " " << row.endStream);
        std::vector<uint8_t> data(row.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        std::vector<uint8_t> output;
        WriteDataFrames(output, data.data(), data.size(), nullptr, 0, 3, 16384, row.endStream);
        const auto frames = SplitFrames(output);
        ASSERT_EQ(frames.size(), row.lengths.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].header.length, row.lengths[i]);
            EXPECT_EQ(frames[i].header.type, uint8_t(T::Data));
            EXPECT_EQ(frames[i].header.streamId, 3u);
            const bool last = i + 1 == frames.size();
            EXPECT_EQ(frames[i].header.flags, last && row.endStream ? kHttp2FlagEndStream : 0);
            joined.insert(joined.end(), output.begin() + long(frames[i].payloadOffset),
                          output.begin() + long(frames[i].payloadOffset + frames[i].header.length));
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(Http2FrameWriteTest, PaddedDataRoundTripsThroughTheParser)
{
    const auto data = FrameHex("68656c6c6f");
    const auto padding = FrameHex("000000");
    std::vector<uint8_t> output;
    WriteDataFrames(output, data.data(), data.size(), padding.data(), 3, 1, 16384, true);
    EXPECT_EQ(FramesToHex(output), "000009" "00" "09" "00000001" "03" "68656c6c6f" "000000");
    EXPECT_EQ(ParseToText(output), "1:DATA 68656c6c6f pad 3");

    // Padding reduces the data the first frame carries.
    std::vector<uint8_t> big(16384, 0x61);
    output.clear();
    WriteDataFrames(output, big.data(), big.size(), nullptr, 10, 1, 16384, false);
    const auto frames = SplitFrames(output);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].header.length, 16384u);
    EXPECT_EQ(frames[0].header.flags, kHttp2FlagPadded);
    EXPECT_EQ(frames[1].header.length, 11u);
    EXPECT_EQ(frames[1].header.flags, 0);
}

TEST(Http2FrameWriteTest, HeaderBlocksContinueInContinuationFrames)
{
    std::vector<uint8_t> block(20000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i);
    std::vector<uint8_t> output;
    WriteHeadersFrames(output, block.data(), block.size(), nullptr, 0, 5, 16384, true);
    const auto frames = SplitFrames(output);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].header.type, uint8_t(T::Headers));
    EXPECT_EQ(frames[0].header.length, 16384u);
    EXPECT_EQ(frames[0].header.flags, kHttp2FlagEndStream);
    EXPECT_EQ(frames[1].header.type, uint8_t(T::Continuation));
    EXPECT_EQ(frames[1].header.length, 3616u);
    EXPECT_EQ(frames[1].header.flags, kHttp2FlagEndHeaders);
    EXPECT_EQ(frames[1].header.streamId, 5u);
    EXPECT_TRUE(std::equal(block.begin() + 16384, block.end(),
                           output.begin() + long(frames[1].payloadOffset)));

    // A small block with padding and priority fits one frame and parses back.
    const auto small = FrameHex("8286");
    output.clear();
    Http2HeadersPriority priority;
    priority.hasPriority = true;
    priority.exclusive = true;
    priority.dependency = 3;
    priority.weight = 256;
    WriteHeadersFrames(output, small.data(), small.size(), nullptr, 2, 7, 16384, false, priority);
    EXPECT_EQ(FramesToHex(output), "00000a" "01" "2c" "00000007" "02" "80000003" "ff" "8286" "0000");
    EXPECT_EQ(ParseToText(output), "7:HEADERS 8286 dep 3 w 256 excl pad 2");

    output.clear();
    WriteContinuationFrames(output, nullptr, 0, 7, 16384);
    EXPECT_TRUE(output.empty());
}

TEST(Http2FrameWriteTest, ControlFrameLayouts)
{
    struct Row {
        std::vector<uint8_t> output;
        const char* hex;
    };
    std::vector<Row> rows;
    auto add = [&rows](const char* hex, auto write) {
        std::vector<uint8_t> output;
        write(output);
        rows.push_back({output, hex});
    };
    const Http2SettingsEntry settings[] = {{4, 0x7fffffff}, {1, 4096}};
    add("00000c040000000000" "00047fffffff" "000100001000",
        [&](auto& out) { WriteSettingsFrame(out, settings, 2, false); });
    add("000000040100000000", [&](auto& out) { WriteSettingsFrame(out, nullptr, 0, true); });
    add("0000040300000000070000000b", [](auto& out) { WriteRstStreamFrame(out, 7, 11); });
    add("000004080000000000" "7fff0000", [](auto& out) { WriteWindowUpdateFrame(out, 0, 0x7fff0000); });
    add("000008060100000000" "0102030405060708",
        [](auto& out) { WritePingAckFrame(out, 0x0102030405060708ull); });
    add("00000a070000000000" "00000003" "00000001" "6869", [](auto& out) {
        const uint8_t debug[] = {'h', 'i'};
        WriteGoAwayFrame(out, 3, 1, debug, 2);
    });
    add("0000050a0000000000" "0002" "6162" "63",
        [](auto& out) { WriteAltSvcFrame(out, 0, "ab", "c"); });
    add("0000020a0000000001" "0000", [](auto& out) { WriteAltSvcFrame(out, 1, nullptr, nullptr); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        EXPECT_EQ(FramesToHex(row.output), row.hex);
    }

    // The writers' frames parse back to what was written.
    EXPECT_EQ(ParseToText(rows[0].output), "0:SETTINGS 4=2147483647 1=4096");
    EXPECT_EQ(ParseToText(rows[4].output), "0:PING 72623859790382856");
    EXPECT_EQ(ParseToText(rows[5].output), "0:GOAWAY 3 1 hi");
}

TEST(Http2FrameFuzzTest, RandomAndMutatedFramesNeverCrash)
{
    std::mt19937 random(7);
    const std::vector<std::vector<uint8_t>> seeds = {
        Frame(T::Headers, kHttp2FlagPadded | kHttp2FlagPriority, 1, "02 00000003 ff 82 0000"),
        Frame(T::Data, kHttp2FlagPadded, 1, "02616263 0000"),
        Frame(T::Settings, 0, 0, "000100001000"),
        Frame(T::GoAway, 0, 0, "80000005 00000002 6f6f7073"),
    };
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<uint8_t> frame = seeds[random() % seeds.size()];
        const int mutations = 1 + int(random() % 3);
        for (int m = 0; m < mutations; ++m)
            frame[random() % frame.size()] = uint8_t(random());
        if (random() % 4 == 0)
            frame.resize(random() % (frame.size() + 1));
        // Each parser sees every frame, whatever its type octet says.
        const uint8_t* data = frame.data();
        const size_t size = frame.size();
        (void)ParseDataFrame(data, size);
        (void)ParseHeadersFrame(data, size);
        (void)ParsePriorityFrame(data, size);
        (void)ParseRstStreamFrame(data, size);
        (void)ParseSettingsFrame(data, size);
        (void)ParsePingFrame(data, size);
        (void)ParseGoAwayFrame(data, size);
        (void)ParseWindowUpdateFrame(data, size);
        (void)ParseContinuationFrame(data, size);
    }
}

}  // namespace
}  // namespace Vesk
