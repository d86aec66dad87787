// The chunk stream: header and chunk byte forms, message decoding and encoding, and the reader's
// defences against hostile peers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"
#include "legacy/rtmp/rtmp_packet.h"
#include "legacy/rtmp/testing/memory_socket.h"

namespace Vesk::RTMP {
namespace {

using AMF::Testing::Hex;
using AMF::Testing::ToHex;
using Testing::MemorySocket;

const char kArrayCollection[] = "flex.messaging.io.ArrayCollection";

std::vector<uint8_t> Encode(RtmpPacket packet, uint32_t chunkSize = 128)
{
    RtmpPacketWriter writer;
    if (chunkSize != 128) {
        auto set = std::make_shared<RtmpEvent>();
        set->messageTypeId = MessageType::SetChunkSize;
        set->value = chunkSize;
        RtmpPacket setPacket{{0, 2, MessageType::SetChunkSize, 0, 0, false}, set, std::nullopt};
        MemorySocket sink;
        EXPECT_FALSE(writer.WritePacket(setPacket, sink).IsFailed());
    }
    auto encoded = writer.EncodePacket(packet);
    EXPECT_FALSE(encoded.IsFailed());
    return encoded.IsFailed() ? std::vector<uint8_t>() : encoded.TakeValue();
}

RtmpPacket BytesPacket(uint32_t chunkStreamId, size_t size, uint32_t timestamp = 0)
{
    auto event = std::make_shared<RtmpEvent>();
    event->messageTypeId = MessageType::Audio;
    event->bytes.assign(size, 0xAB);
    return RtmpPacket{{0, chunkStreamId, MessageType::Audio, 0, timestamp, false}, event, std::nullopt};
}

TEST(RtmpChunkVectors, HeadersAndChunking)
{
    struct Row {
        const char* name;
        uint32_t chunkStream;
        size_t size;
        uint32_t timestamp;
        const char* prefix;  // the first bytes written
    };
    const Row rows[] = {
        {"chunk stream 3", 3, 2, 0, "03 00 00 00 00 00 02 08 00 00 00 00 AB AB"},
        {"chunk stream 64", 64, 1, 0, "00 00 00 00 00 00 00 01 08 00 00 00 00 AB"},
        {"chunk stream 319", 319, 1, 0, "00 FF 00 00 00 00 00 01 08"},
        {"chunk stream 320", 320, 1, 0, "01 00 01 00 00 00 00 00 01 08"},
        {"chunk stream 65599", 65599, 1, 0, "01 FF FF"},
        {"timestamp below extended", 3, 1, 0xFFFFFE, "03 FF FF FE 00 00 01 08 00 00 00 00 AB"},
        {"extended timestamp", 3, 1, 0x01000000, "03 FF FF FF 00 00 01 08 00 00 00 00 01 00 00 00 AB"},
        {"message stream id little-endian", 3, 0, 0, "03 00 00 00 00 00 00 08 00 00 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Encode(BytesPacket(row.chunkStream, row.size, row.timestamp));
        const auto prefix = Hex(row.prefix);
        ASSERT_GE(bytes.size(), prefix.size());
        EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + static_cast<long>(prefix.size())}), ToHex(prefix));
    }

    // 300 bytes on chunk stream 3 with chunk size 128: header, 128, C3, 128, C3, 44.
    const auto bytes = Encode(BytesPacket(3, 300));
    ASSERT_EQ(bytes.size(), 12u + 128 + 1 + 128 + 1 + 44);
    EXPECT_EQ(bytes[12 + 128], 0xC3);
    EXPECT_EQ(bytes[12 + 128 + 1 + 128], 0xC3);
    // Two-byte chunk stream ids repeat both bytes in every continuation.
    const auto wide = Encode(BytesPacket(100, 200));
    EXPECT_EQ(ToHex({wide.begin() + 13 + 128, wide.begin() + 13 + 128 + 2}), "C0 24");
}

TEST(RtmpChunkVectors, MessageBodies)
{
    struct Row {
        const char* name;
        std::function<std::shared_ptr<RtmpEvent>()> make;
        const char* body;
    };
    const Row rows[] = {
        {"set chunk size", [] { auto e = std::make_shared<RtmpEvent>(); e->messageTypeId = 1; e->value = 4096; return e; },
         "00 00 10 00"},
        {"user control", [] { auto e = std::make_shared<RtmpEvent>(); e->messageTypeId = 4; e->userEventType = 7; e->userValues = {5}; return e; },
         "00 07 00 00 00 05"},
        {"peer bandwidth", [] { auto e = std::make_shared<RtmpEvent>(); e->messageTypeId = 6; e->value = 1; e->limitType = 2; return e; },
         "00 00 00 01 02"},
        {"amf0 command",
         [] {
             auto e = RtmpEvent::MakeCommand(MessageType::Amf0Command);
             e->name = "connect";
             e->transactionId = 1;
             return e;
         },
         "02 00 07 63 6F 6E 6E 65 63 74 00 3F F0 00 00 00 00 00 00 05"},
        {"amf3 command without a name",
         [] {
             auto e = RtmpEvent::MakeCommand(MessageType::Amf3Command);
             e->transactionId = 2;
             e->arguments.push_back(AMF::AmfValue(AMF::Amf3Item::Integer(1)));
             return e;
         },
         "00 05 00 40 00 00 00 00 00 00 00 05 11 04 01"},
        {"successful response",
         [] {
             auto e = RtmpEvent::MakeCommand(MessageType::Amf0Command);
             e->response = e->success = true;
             e->transactionId = 3;
             return e;
         },
         "02 00 07 5F 72 65 73 75 6C 74 00 40 08 00 00 00 00 00 00 05"},
        {"unknown type writes nothing", [] { auto e = std::make_shared<RtmpEvent>(); e->messageTypeId = 22; return e; }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto event = row.make();
        RtmpPacket packet{{0, 3, event->messageTypeId, 0, 0, false}, event, std::nullopt};
        auto body = RtmpPacketWriter::EncodeBody(packet);
        ASSERT_FALSE(body.IsFailed());
        EXPECT_EQ(ToHex(*body), ToHex(Hex(row.body)));
    }

    // A failed response carries the "Status" object.
    auto failed = RtmpEvent::MakeCommand(MessageType::Amf0Command);
    failed->response = true;
    RtmpPacket packet{{0, 3, MessageType::Amf0Command, 0, 0, false}, failed, std::nullopt};
    auto body = RtmpPacketWriter::EncodeBody(packet);
    ASSERT_FALSE(body.IsFailed());
    RtmpEvent decoded;
    RtmpPacketReader::DecodeCommandBody(body->data(), body->size(), decoded);
    EXPECT_EQ(decoded.name, "_error");
    ASSERT_EQ(decoded.arguments.size(), 1u);
    EXPECT_EQ(AMF::Testing::Describe(decoded.arguments[0]),
              "amf3 Status{code:'CallFailed',level:'error',description:'Call failed.',application:'',"
              "objectEncoding:d3}");
}

TEST(RtmpChunkVectors, BodiesThatCannotBeEncodedAreRefused)
{
    auto event = RtmpEvent::MakeCommand(MessageType::Amf0Command);
    event->name = "call";
    AMF::Amf0Item object = AMF::MakeAmf0Object();
    object.AsObject()->SetMember(std::string(70000, 'n'), AMF::Amf0Item::Boolean(true));
    event->arguments.push_back(AMF::AmfValue(object));
    RtmpPacket packet{{0, 3, MessageType::Amf0Command, 0, 0, false}, event, std::nullopt};
    MemorySocket socket;
    RtmpPacketWriter writer;
    auto written = writer.WritePacket(packet, socket);
    ASSERT_TRUE(written.IsFailed());
    EXPECT_NE(std::string(written.GetFailure().GetMessage()).find("INVALID_FORMAT_FAILURE"), std::string::npos);
    EXPECT_TRUE(socket.output.empty());

    auto big = BytesPacket(3, 0x1000000);
    EXPECT_TRUE(writer.WritePacket(big, socket).IsFailed());
    EXPECT_TRUE(socket.output.empty());
}

struct Reading {
    MemorySocket socket;
    RtmpPacketReader reader;
    std::vector<RtmpPacket> packets;
    std::optional<Failure> failure;

    explicit Reading(std::vector<uint8_t> bytes) : socket(std::move(bytes))
    {
        while (!socket.Exhausted()) {
            auto chunk = reader.ReadChunk(socket);
            if (chunk.IsFailed()) {
                failure = chunk.TakeFailure();
                return;
            }
            if (chunk->has_value())
                packets.push_back(**chunk);
        }
    }
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(RtmpChunkReader, DecodesMessages)
{
    // Set Chunk Size 2147483647 lowers to 16777215.
    Reading chunkSize(Hex("02 00 00 00 00 00 04 01 00 00 00 00 7F FF FF FF"));
    ASSERT_FALSE(chunkSize.failure);
    ASSERT_EQ(chunkSize.packets.size(), 1u);
    EXPECT_EQ(chunkSize.packets[0].event->value, 16777215u);
    EXPECT_EQ(chunkSize.reader.IncomingChunkSize(), 16777215);

    // A user control message with 7 bytes after its type yields one value.
    Reading control(Hex("02 00 00 00 00 00 09 04 00 00 00 00 00 06 00 00 00 2A 01 02 03"));
    ASSERT_EQ(control.packets.size(), 1u);
    EXPECT_EQ(control.packets[0].event->userEventType, 6);
    EXPECT_EQ(control.packets[0].event->userValues, (std::vector<uint32_t>{42}));

    // A message of an unknown type is dropped and the next one read.
    Reading unknown(Hex("03 00 00 00 00 00 01 16 00 00 00 00 FF 02 00 00 00 00 00 04 05 00 00 00 00 00 00 10 00"));
    ASSERT_EQ(unknown.packets.size(), 1u);
    EXPECT_EQ(unknown.packets[0].event->messageTypeId, MessageType::WindowAcknowledgementSize);

    // An AMF3 command: 0x00, "_result", 1, null.
    const auto body = Hex("00 02 00 07 5F 72 65 73 75 6C 74 00 3F F0 00 00 00 00 00 00 05");
    auto header = Hex("03 00 00 00 00 00 15 11 00 00 00 00");
    Reading command(Concat({header, body}));
    ASSERT_EQ(command.packets.size(), 1u);
    const RtmpEvent& event = *command.packets[0].event;
    EXPECT_EQ(event.name, "_result");
    EXPECT_EQ(event.transactionId, 1);
    EXPECT_EQ(event.commandObject.GetMarker(), AMF::Amf0Marker::Null);
    EXPECT_TRUE(event.arguments.empty());

    // Transaction ids are truncated toward zero.
    RtmpEvent truncated;
    const auto idBody = Hex("02 00 01 78 00 40 07 33 33 33 33 33 33");
    RtmpPacketReader::DecodeCommandBody(idBody.data(), idBody.size(), truncated);
    EXPECT_EQ(truncated.transactionId, 2);
    const auto hugeId = Hex("02 00 01 78 00 7F F0 00 00 00 00 00 00");
    RtmpPacketReader::DecodeCommandBody(hugeId.data(), hugeId.size(), truncated);
    EXPECT_EQ(truncated.transactionId, 0);
}

TEST(RtmpChunkReader, CommandBodiesAreReadWholeOrFailWhole)
{
    // "_result", transaction 1, then the rest.
    const auto answer = Hex("02 00 07 5F 72 65 73 75 6C 74 00 3F F0 00 00 00 00 00 00");
    const std::vector<uint8_t> graph = AMF::Testing::DoublingGraph(19);
    // An argument of 22 AMF3 values: the graph, then references to it, each within a conversion
    // budget of its own when they were counted one by one. 187 bytes.
    std::vector<uint8_t> references = Concat({answer, Hex("05 0A 00 00 00 16 11"), graph});
    for (int i = 0; i < 21; ++i)
        references.insert(references.end(), {0x11, 0x09, 0x00});
    struct Row {
        const char* name;
        std::vector<uint8_t> body;
        const char* expected;  // command object, then each argument; or "! " and how the error begins
    };
    const Row rows[] = {
        {"an externalizable collection is one argument",
         Concat({answer, Hex("05 11 0A 07 43"), std::vector<uint8_t>(kArrayCollection, kArrayCollection + 33),
                 Hex("09 05 01 04 01 04 02")}),
         "null | amf3 flex.messaging.io.ArrayCollection{source:[i1,i2]}"},
        {"an ECMA array counted 0 holds its entries", Concat({answer, Hex("08 00 00 00 00 00 01 61 01 01 00 00 09 05")}),
         "ecma{a:true} | null"},
        {"a data message of its name alone", Hex("02 00 08 6F 6E 53 74 61 74 75 73"), "null"},
        {"references that multiply", references, "! The values expand to more than"},
        {"a command object that expands beyond the budget", Concat({answer, Hex("11"), AMF::Testing::DoublingGraph(20)}),
         "! The values expand to more than"},
        {"an argument cut off", Concat({answer, Hex("05 02 00 05 61 62")}), "! The input ends inside a value at byte 23 of 25."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RtmpEvent event;
        const auto start = std::chrono::steady_clock::now();
        RtmpPacketReader::DecodeCommandBody(row.body.data(), row.body.size(), event);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.25);
        std::string text = AMF::Testing::Describe(event.commandObject);
        for (const auto& argument : event.arguments)
            text += " | " + AMF::Testing::Describe(argument);
        if (!event.readFailure.empty())
            text = "! " + event.readFailure;
        EXPECT_EQ(text.rfind(row.expected, 0), 0u) << text;
        if (!event.readFailure.empty()) {
            EXPECT_EQ(event.commandObject.GetMarker(), AMF::Amf0Marker::Null);
            EXPECT_TRUE(event.arguments.empty());
        }
    }
    EXPECT_EQ(references.size(), 187u);
}

TEST(RtmpChunkReader, ReassemblesInterleavedChunkStreams)
{
    // Two 200-byte messages on streams 3 and 4, their chunks interleaved; continuation headers of
    // types 1, 2 and 3.
    std::vector<uint8_t> bytes = Hex("03 00 00 01 00 00 C8 08 00 00 00 00");
    bytes.insert(bytes.end(), 128, 0x33);
    auto second = Hex("04 00 00 02 00 00 C8 09 00 00 00 00");
    second.insert(second.end(), 128, 0x44);
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.push_back(0xC3);
    bytes.insert(bytes.end(), 72, 0x33);
    auto third = Hex("84 00 00 05");  // type 2 on stream 4: a new timestamp delta
    third.insert(third.end(), 72, 0x44);
    bytes.insert(bytes.end(), third.begin(), third.end());
    auto fourth = Hex("43 00 00 07 00 00 02 08");  // type 1 on stream 3: a new message of 2 bytes
    fourth.insert(fourth.end(), {0x01, 0x02});
    bytes.insert(bytes.end(), fourth.begin(), fourth.end());

    Reading reading(bytes);
    ASSERT_FALSE(reading.failure) << reading.failure->GetMessage();
    ASSERT_EQ(reading.packets.size(), 3u);
    EXPECT_EQ(reading.packets[0].event->bytes, std::vector<uint8_t>(200, 0x33));
    EXPECT_EQ(reading.packets[0].event->timestamp, 1u);
    EXPECT_EQ(reading.packets[1].event->bytes, std::vector<uint8_t>(200, 0x44));
    EXPECT_EQ(reading.packets[1].event->messageTypeId, MessageType::Video);
    EXPECT_EQ(reading.packets[2].event->bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(reading.packets[2].header.delta);
    EXPECT_EQ(reading.packets[2].header.timestamp, 7u);
}

TEST(RtmpChunkReader, AbortDropsThePartialMessage)
{
    std::vector<uint8_t> bytes = Hex("05 00 00 00 00 00 C8 08 00 00 00 00");
    bytes.insert(bytes.end(), 128, 0x55);
    const auto abort = Hex("02 00 00 00 00 00 04 02 00 00 00 00 00 00 00 05");
    bytes.insert(bytes.end(), abort.begin(), abort.end());
    auto fresh = Hex("05 00 00 00 00 00 03 08 00 00 00 00 0A 0B 0C");
    bytes.insert(bytes.end(), fresh.begin(), fresh.end());
    Reading reading(bytes);
    ASSERT_FALSE(reading.failure);
    ASSERT_EQ(reading.packets.size(), 2u);
    EXPECT_EQ(reading.packets[1].event->bytes, (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(reading.reader.PartialMessageCount(), 0u);
}

TEST(RtmpChunkReader, HostilePeersAreRefused)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> input;
        const char* failure;  // a fragment of the failure text; empty: no failure
    };
    // Chunk size 1 keeps every message of 2 bytes or more unfinished after its first chunk.
    std::vector<uint8_t> manyPartials = Hex("02 00 00 00 00 00 04 01 00 00 00 00 00 00 00 01");
    for (int stream = 3; stream < 3 + 65; ++stream) {
        manyPartials.push_back(static_cast<uint8_t>(stream < 64 ? stream : 0));
        if (stream >= 64)
            manyPartials.push_back(static_cast<uint8_t>(stream - 64));
        for (uint8_t b : Hex("00 00 00 00 00 02 08 00 00 00 00 01"))
            manyPartials.push_back(b);
    }
    std::vector<uint8_t> bigPartials = Hex("02 00 00 00 00 00 04 01 00 00 00 00 00 00 00 01");
    for (int stream = 3; stream < 6; ++stream) {
        bigPartials.push_back(static_cast<uint8_t>(stream));
        for (uint8_t b : Hex("00 00 00 FF FF FF 08 00 00 00 00 01"))
            bigPartials.push_back(b);
    }
    const Row rows[] = {
        {"type 1 on a fresh stream", Hex("43 00 00 00 00 00 01 08 AA"), "has no previous header"},
        {"type 2 on a fresh stream", Hex("83 00 00 00"), "has no previous header"},
        {"type 3 on a fresh stream", Hex("C3 AA"), "has no previous header"},
        {"chunk size 0", Hex("02 00 00 00 00 00 04 01 00 00 00 00 00 00 00 00"), "chunk size of 0"},
        {"too many messages in progress", manyPartials, "too many messages"},
        {"too many bytes in progress", bigPartials, "too many bytes"},
        {"zero-length message completes", Hex("03 00 00 00 00 00 00 08 00 00 00 00 03 00 00 00 00 00 01 08 00 00 00 00 07"), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Reading reading(row.input);
        if (row.failure[0] == '\0') {
            EXPECT_FALSE(reading.failure);
            EXPECT_EQ(reading.packets.size(), 2u);
        } else {
            ASSERT_TRUE(reading.failure);
            EXPECT_NE(std::string(reading.failure->GetMessage()).find(row.failure), std::string::npos)
                << reading.failure->GetMessage();
        }
    }
}

TEST(RtmpChunkReader, WrittenMessagesReadBack)
{
    auto event = RtmpEvent::MakeCommand(MessageType::Amf3Command);
    event->name = "invoke";
    event->transactionId = 9;
    AMF::Amf3Item list = AMF::MakeAmf3Array(500);
    for (size_t i = 0; i < 500; ++i)
        list.AsArray()->dense[i] = AMF::Amf3Item::Integer(static_cast<int32_t>(i));
    event->arguments.push_back(AMF::AmfValue(list));
    auto bytes = Encode(RtmpPacket{{0, 3, MessageType::Amf3Command, 0, 0, false}, event, std::nullopt}, 1000);
    auto chunkSize = Hex("02 00 00 00 00 00 04 01 00 00 00 00 00 00 03 E8");
    bytes.insert(bytes.begin(), chunkSize.begin(), chunkSize.end());
    Reading reading(bytes);
    ASSERT_FALSE(reading.failure);
    ASSERT_EQ(reading.packets.size(), 2u);
    const RtmpEvent& back = *reading.packets[1].event;
    EXPECT_EQ(back.name, "invoke");
    EXPECT_EQ(back.transactionId, 9);
    ASSERT_EQ(back.arguments.size(), 1u);
    EXPECT_EQ(AMF::Testing::Describe(back.arguments[0].amf3), AMF::Testing::Describe(list));
}

TEST(RtmpChunkReader, RandomAndMutatedStreams)
{
    AMF::Testing::LogCapture quiet;
    std::mt19937 random(77);
    auto event = RtmpEvent::MakeCommand(MessageType::Amf3Command);
    event->name = "_result";
    event->transactionId = 3;
    event->arguments.push_back(AMF::AmfValue(AMF::MakeAmf3String(std::string(300, 'x'))));
    const auto seed = Encode(RtmpPacket{{0, 3, MessageType::Amf3Command, 0, 0, false}, event, std::nullopt});
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> input = seed;
        if (round % 3 == 0) {
            input.resize(random() % 200);
            for (auto& b : input)
                b = static_cast<uint8_t>(random());
        } else {
            for (int e = 0; e < 1 + static_cast<int>(random() % 4); ++e)
                input[random() % input.size()] = static_cast<uint8_t>(random());
            input.resize(random() % (input.size() + 1));
        }
        Reading reading(input);
        ASSERT_LE(reading.socket.reads, static_cast<int>(input.size()) * 4 + 8);
    }
}

}  // namespace
}  // namespace Vesk::RTMP
