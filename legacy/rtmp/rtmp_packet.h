// RTMP messages and the chunk stream: the message records, the reader that reassembles chunks
// read from a socket into messages and decodes them, and the writer that encodes one message and
// writes it as chunks in one socket write.
//
// The reader treats its input as hostile: a continuation header on a chunk stream that has had no
// header, a chunk size of 0, more than kMaxPartialMessages half-received messages or more than
// kMaxBufferedBytes buffered in them end the connection with a read failure. A message of length
// 0 completes without a read. Declared lengths count against kMaxBufferedBytes. A command or data
// body is decoded whole or not at all: one that cannot be read (cut off, hostile, an unknown form)
// gives an event with readFailure set and neither command object nor arguments.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "legacy/amf/amf_values.h"

namespace Vesk::AMF {
class AmfWriter;
}

namespace Vesk::RTMP {

class RtmpSocket;

namespace MessageType {
enum : uint8_t {
    SetChunkSize = 1,
    AbortMessage = 2,
    Acknowledgement = 3,
    UserControl = 4,
    WindowAcknowledgementSize = 5,
    SetPeerBandwidth = 6,
    Audio = 8,
    Video = 9,
    Amf3Data = 15,
    Amf3Command = 17,
    Amf0Data = 18,
    Amf0Command = 20,
};
}

struct RtmpHeader {
    uint32_t length = 0;
    uint32_t chunkStreamId = 0;
    uint8_t messageTypeId = 0;
    uint32_t messageStreamId = 0;
    uint32_t timestamp = 0;
    bool delta = false;
};

// One message. Shared between queue, client and reader; not changed once queued or delivered.
struct RtmpEvent {
    RtmpHeader header;
    uint32_t timestamp = 0;
    uint8_t messageTypeId = 0;

    // Set Chunk Size, Abort Message (the chunk stream id), Acknowledgement, Window
    // Acknowledgement Size, Set Peer Bandwidth.
    uint32_t value = 0;
    uint8_t limitType = 0;
    // User Control Message.
    uint16_t userEventType = 0;
    std::vector<uint32_t> userValues;
    // Audio and video.
    std::vector<uint8_t> bytes;
    // Commands and data.
    std::string name;
    int32_t transactionId = 0;
    AMF::Amf0Item commandObject{AMF::Amf0Marker::Null};
    std::vector<AMF::AmfValue> arguments;
    bool response = false;
    bool success = false;
    // Set when a received body could not be read: why (the name and transaction id stay as far as
    // they were read; the command object and arguments are left empty).
    std::string readFailure;

    // A new command event: type 17 or 20, timestamp 0, empty name, no arguments.
    static std::shared_ptr<RtmpEvent> MakeCommand(uint8_t messageTypeId);
    bool IsCommand() const;
};

struct RtmpPacket {
    RtmpHeader header;
    std::shared_ptr<RtmpEvent> event;
    // The message body when the sender encoded it already (to refuse it before queueing).
    std::optional<std::vector<uint8_t>> encodedBody;
};

class RtmpPacketReader {
public:
    static constexpr size_t kMaxPartialMessages = 64;
    static constexpr size_t kMaxBufferedBytes = size_t{32} << 20;

    MaybeType<Failure, RtmpHeader> ReadHeader(RtmpSocket& socket);
    // One chunk; a packet when it completed a message of a decoded type, else nothing.
    MaybeType<Failure, std::optional<RtmpPacket>> ReadChunk(RtmpSocket& socket);

    // A message being received. Its body grows as chunks arrive (reserved whole at the first
    // chunk up to kInitialReserve), so memory follows the bytes the peer actually sent.
    struct PartialMessage {
        RtmpHeader header;
        std::vector<uint8_t> body;
        uint32_t length = 0;
    };
    static constexpr size_t kInitialReserve = size_t{1} << 20;
    static std::shared_ptr<RtmpEvent> DecodeMessage(const PartialMessage& message);
    static void DecodeCommandBody(const uint8_t* body, size_t size, RtmpEvent& event);

    int32_t IncomingChunkSize() const { return chunkSize; }
    size_t PartialMessageCount() const { return partial.size(); }

private:
    void DropPartial(uint32_t chunkStreamId);
    // The packet of a message received whole (and no longer among the partial messages).
    MaybeType<Failure, std::optional<RtmpPacket>> Complete(const RtmpHeader& header, const PartialMessage& message);

    std::map<uint32_t, RtmpHeader> lastHeaders;
    std::map<uint32_t, PartialMessage> partial;
    size_t bufferedBytes = 0;
    int32_t chunkSize = 128;
};

class RtmpPacketWriter {
public:
    // Encodes and writes one message in one socket write; refuses a body the format cannot carry.
    MaybeType<Failure, void> WritePacket(RtmpPacket& packet, RtmpSocket& socket);
    // The chunked bytes of one message (what WritePacket writes).
    MaybeType<Failure, std::vector<uint8_t>> EncodePacket(RtmpPacket& packet) const;

    static void WriteChunkHeader(AMF::AmfWriter& writer, const RtmpHeader& header);
    static void WriteMessageBody(AMF::AmfWriter& writer, const RtmpHeader& header, const RtmpEvent& event);
    static void WriteCommandBody(AMF::AmfWriter& writer, const RtmpEvent& event);
    // The body of the packet's message; a failure when a value cannot be encoded.
    static MaybeType<Failure, std::vector<uint8_t>> EncodeBody(const RtmpPacket& packet);

    uint32_t OutgoingChunkSize() const { return chunkSize; }

private:
    uint32_t chunkSize = 128;
};

// The "Status" class (registered once per process) and an object of it.
AMF::SharedTraits StatusClassDefinition();
AMF::Amf3Item MakeStatusObject(const std::string& code, const std::string& level, const std::string& description,
                               const std::string& application, bool amf3);

}  // namespace Vesk::RTMP
