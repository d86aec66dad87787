// RTMP chunk stream reading and writing, message decoding and encoding.
#include "legacy/rtmp/rtmp_packet.h"

#include <cmath>
#include <cstring>

#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/rtmp/rtmp_socket.h"

namespace Vesk::RTMP {

using namespace Vesk::AMF;

namespace {

MaybeType<Failure, void> ReadExactly(RtmpSocket& socket, void* buffer, uint32_t length)
{
    if (length == 0)
        return {};
    IoResult result = socket.Read(buffer, length);
    if (!result.ok)
        return std::move(result.failure);
    return {};
}

uint32_t U24(const uint8_t* p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

uint32_t U32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The first 32-bit value of a body; 0 when the body is shorter.
uint32_t FirstU32(const std::vector<uint8_t>& body, size_t offset = 0)
{
    return body.size() >= offset + 4 ? U32(body.data() + offset) : 0;
}

Failure InvalidFormat(const char* why)
{
    return Failure(500, std::string("INVALID_FORMAT_FAILURE: ") + why);
}

}  // namespace

std::shared_ptr<RtmpEvent> RtmpEvent::MakeCommand(uint8_t messageTypeId)
{
    auto event = std::make_shared<RtmpEvent>();
    event->messageTypeId = messageTypeId;
    return event;
}

bool RtmpEvent::IsCommand() const
{
    return messageTypeId == MessageType::Amf3Command || messageTypeId == MessageType::Amf0Command ||
           messageTypeId == MessageType::Amf3Data || messageTypeId == MessageType::Amf0Data;
}

// --- Reading ---------------------------------------------------------------------------------

MaybeType<Failure, RtmpHeader> RtmpPacketReader::ReadHeader(RtmpSocket& socket)
{
    uint8_t basic = 0;
    if (auto read = ReadExactly(socket, &basic, 1); read.IsFailed())
        return read.TakeFailure();
    const int type = basic >> 6;
    uint32_t chunkStreamId = basic & 0x3F;
    if (chunkStreamId == 0) {
        uint8_t extra = 0;
        if (auto read = ReadExactly(socket, &extra, 1); read.IsFailed())
            return read.TakeFailure();
        chunkStreamId = 64 + extra;
    } else if (chunkStreamId == 1) {
        uint8_t extra[2];
        if (auto read = ReadExactly(socket, extra, 2); read.IsFailed())
            return read.TakeFailure();
        chunkStreamId = 64 + extra[0] + 256u * extra[1];
    }

    RtmpHeader header;
    auto last = lastHeaders.find(chunkStreamId);
    if (type != 0) {
        if (last == lastHeaders.end())
            return Failure("RTMP chunk header of type " + std::to_string(type) + " on chunk stream " +
                           std::to_string(chunkStreamId) + ", which has no previous header.");
        header = last->second;
    }
    header.chunkStreamId = chunkStreamId;
    uint8_t fields[11];
    const uint32_t fieldSize = type == 0 ? 11 : type == 1 ? 7 : type == 2 ? 3 : 0;
    if (auto read = ReadExactly(socket, fields, fieldSize); read.IsFailed())
        return read.TakeFailure();
    if (type <= 2)
        header.timestamp = U24(fields);
    if (type <= 1) {
        header.length = U24(fields + 3);
        header.messageTypeId = fields[6];
    }
    if (type == 0)
        header.messageStreamId = uint32_t(fields[7]) | (uint32_t(fields[8]) << 8) | (uint32_t(fields[9]) << 16) |
                                 (uint32_t(fields[10]) << 24);
    if (type == 0)
        header.delta = false;
    else if (type <= 2)
        header.delta = true;
    if (header.timestamp > 0xFFFFFE) {
        uint8_t extended[4];
        if (auto read = ReadExactly(socket, extended, 4); read.IsFailed())
            return read.TakeFailure();
        header.timestamp = U32(extended);
    }
    return header;
}

void RtmpPacketReader::DropPartial(uint32_t chunkStreamId)
{
    auto found = partial.find(chunkStreamId);
    if (found == partial.end())
        return;
    bufferedBytes -= found->second.length;
    partial.erase(found);
}

MaybeType<Failure, std::optional<RtmpPacket>> RtmpPacketReader::ReadChunk(RtmpSocket& socket)
{
    auto headerRead = ReadHeader(socket);
    if (headerRead.IsFailed())
        return headerRead.TakeFailure();
    const RtmpHeader header = headerRead.TakeValue();
    lastHeaders[header.chunkStreamId] = header;

    const uint32_t limit = static_cast<uint32_t>(chunkSize);
    auto found = partial.find(header.chunkStreamId);
    if (found == partial.end()) {
        if (partial.size() >= kMaxPartialMessages)
            return Failure("RTMP peer has too many messages in progress.");
        if (bufferedBytes + header.length > kMaxBufferedBytes)
            return Failure("RTMP peer has too many bytes of unfinished messages in progress.");
        PartialMessage message;
        message.header = header;
        message.length = header.length;
        if (header.length <= limit && header.length <= kInitialReserve) {
            // A message whose first chunk is its only one (most are) is read and decoded without
            // being kept among the partial messages.
            message.body.resize(header.length);
            if (auto read = ReadExactly(socket, message.body.data(), header.length); read.IsFailed()) {
                message.body.clear();
                bufferedBytes += header.length;
                partial.emplace(header.chunkStreamId, std::move(message));
                return read.TakeFailure();
            }
            return Complete(header, message);
        }
        message.body.reserve(std::min<size_t>(header.length, kInitialReserve));
        bufferedBytes += header.length;
        found = partial.emplace(header.chunkStreamId, std::move(message)).first;
    }
    PartialMessage& message = found->second;
    const auto received = static_cast<uint32_t>(message.body.size());
    const uint32_t missing = message.length - received;
    const uint32_t count = limit < missing ? limit : missing;
    message.body.resize(received + count);
    if (auto read = ReadExactly(socket, message.body.data() + received, count); read.IsFailed()) {
        message.body.resize(received);
        return read.TakeFailure();
    }
    if (message.body.size() < message.length)
        return std::optional<RtmpPacket>();
    const PartialMessage whole = std::move(message);
    DropPartial(header.chunkStreamId);
    return Complete(header, whole);
}

MaybeType<Failure, std::optional<RtmpPacket>> RtmpPacketReader::Complete(const RtmpHeader& header,
                                                                         const PartialMessage& message)
{
    std::shared_ptr<RtmpEvent> event = DecodeMessage(message);
    if (!event)
        return std::optional<RtmpPacket>();
    if (event->messageTypeId == MessageType::SetChunkSize) {
        if (event->value == 0)
            return Failure("RTMP peer set a chunk size of 0.");
        chunkSize = static_cast<int32_t>(event->value);
    } else if (event->messageTypeId == MessageType::AbortMessage) {
        DropPartial(event->value);
    }
    return std::optional<RtmpPacket>(RtmpPacket{header, event, std::nullopt});
}

std::shared_ptr<RtmpEvent> RtmpPacketReader::DecodeMessage(const PartialMessage& message)
{
    const auto& body = message.body;
    auto event = std::make_shared<RtmpEvent>();
    event->header = message.header;
    event->timestamp = message.header.timestamp;
    event->messageTypeId = message.header.messageTypeId;
    switch (event->messageTypeId) {
    case MessageType::SetChunkSize: {
        const auto value = static_cast<int32_t>(FirstU32(body));
        event->value = value > 0xFFFFFF ? 0xFFFFFFu : static_cast<uint32_t>(value);
        break;
    }
    case MessageType::AbortMessage:
    case MessageType::Acknowledgement:
    case MessageType::WindowAcknowledgementSize:
        event->value = FirstU32(body);
        break;
    case MessageType::UserControl:
        event->userEventType = body.size() >= 2 ? static_cast<uint16_t>((body[0] << 8) | body[1]) : 0;
        for (size_t offset = 2; offset + 4 <= body.size(); offset += 4)
            event->userValues.push_back(U32(body.data() + offset));
        break;
    case MessageType::SetPeerBandwidth:
        event->value = FirstU32(body);
        event->limitType = body.size() >= 5 ? body[4] : 0;
        break;
    case MessageType::Audio:
    case MessageType::Video:
        event->bytes = body;
        break;
    case MessageType::Amf3Data:
    case MessageType::Amf0Data:
    case MessageType::Amf0Command:
        DecodeCommandBody(body.data(), body.size(), *event);
        break;
    case MessageType::Amf3Command:
        if (body.empty())
            DecodeCommandBody(body.data(), 0, *event);
        else
            DecodeCommandBody(body.data() + 1, body.size() - 1, *event);
        break;
    default:
        return nullptr;
    }
    return event;
}

void RtmpPacketReader::DecodeCommandBody(const uint8_t* body, size_t size, RtmpEvent& event)
{
    // Values missing at the end of the body are left as they are in a new event; a value cut off
    // or unreadable fails the whole message.
    AmfReader reader(body, size);
    if (!reader.AtEnd())
        event.name = reader.ReadAmf0().AsString();
    if (!reader.AtEnd()) {
        const AmfValue transaction = reader.ReadAmf0();
        double id = 0;
        if (transaction.kind == 0 && transaction.amf0.GetMarker() == Amf0Marker::Number)
            id = transaction.amf0.GetNumber();
        else if (transaction.kind == 1 && transaction.amf3.GetType() == Amf3Type::Double)
            id = transaction.amf3.GetDouble();
        else if (transaction.kind == 1 && transaction.amf3.GetType() == Amf3Type::Integer)
            id = transaction.amf3.GetInteger();
        // Truncated toward zero; values no 32-bit integer holds read as 0.
        event.transactionId = (id > -2147483649.0 && id < 2147483648.0) ? static_cast<int32_t>(id) : 0;
    }
    if (!reader.AtEnd())
        event.commandObject = reader.ReadAmf0().ToAmf0();
    while (!reader.AtEnd())
        event.arguments.push_back(reader.ReadAmf0());
    if (reader.Failed()) {
        event.readFailure = reader.Error();
        event.commandObject = Amf0Item(Amf0Marker::Null);
        event.arguments.clear();
    }
}

// --- Writing ---------------------------------------------------------------------------------

void RtmpPacketWriter::WriteChunkHeader(AmfWriter& writer, const RtmpHeader& header)
{
    const uint32_t id = header.chunkStreamId;
    if (id < 64) {
        writer.WriteU8(static_cast<uint8_t>(id));
    } else if (id < 320) {
        writer.WriteU8(0);
        writer.WriteU8(static_cast<uint8_t>(id - 64));
    } else {
        writer.WriteU8(1);
        writer.WriteU8(static_cast<uint8_t>((id - 64) % 256));
        writer.WriteU8(static_cast<uint8_t>((id - 64) / 256));
    }
    const bool extended = header.timestamp >= 0xFFFFFF;
    writer.WriteU24(extended ? 0xFFFFFF : header.timestamp);
    writer.WriteU24(header.length);
    writer.WriteU8(header.messageTypeId);
    for (int shift = 0; shift < 32; shift += 8)
        writer.WriteU8(static_cast<uint8_t>(header.messageStreamId >> shift));
    if (extended)
        writer.WriteU32(header.timestamp);
}

void RtmpPacketWriter::WriteCommandBody(AmfWriter& writer, const RtmpEvent& event)
{
    if (event.response)
        writer.WriteAmf0(MakeAmf0String(event.success ? "_result" : "_error"));
    else if (!event.name.empty())
        writer.WriteAmf0(MakeAmf0String(event.name));
    else
        writer.WriteAmf0(Amf0NullItem());
    if (event.messageTypeId == MessageType::Amf3Command || event.messageTypeId == MessageType::Amf0Command) {
        writer.WriteAmf0(Amf0Item::Number(event.transactionId));
        writer.WriteAmf0(event.commandObject);
    }
    if (event.response && !event.success) {
        writer.WriteAmf0(AmfValue(MakeStatusObject("CallFailed", "error", "Call failed.", "", true)));
        return;
    }
    for (const auto& argument : event.arguments)
        writer.WriteAmf0(argument);
}

void RtmpPacketWriter::WriteMessageBody(AmfWriter& writer, const RtmpHeader& header, const RtmpEvent& event)
{
    switch (header.messageTypeId) {
    case MessageType::SetChunkSize:
    case MessageType::AbortMessage:
    case MessageType::Acknowledgement:
    case MessageType::WindowAcknowledgementSize:
        writer.WriteU32(event.value);
        break;
    case MessageType::UserControl:
        writer.WriteU16(event.userEventType);
        for (uint32_t value : event.userValues)
            writer.WriteU32(value);
        break;
    case MessageType::SetPeerBandwidth:
        writer.WriteU32(event.value);
        writer.WriteU8(event.limitType);
        break;
    case MessageType::Audio:
    case MessageType::Video:
        writer.WriteBytes(event.bytes.data(), event.bytes.size());
        break;
    case MessageType::Amf3Command:
    case MessageType::Amf3Data:
        writer.WriteU8(0);
        WriteCommandBody(writer, event);
        break;
    case MessageType::Amf0Command:
    case MessageType::Amf0Data:
        WriteCommandBody(writer, event);
        break;
    default:
        break;
    }
}

MaybeType<Failure, std::vector<uint8_t>> RtmpPacketWriter::EncodeBody(const RtmpPacket& packet)
{
    if (!packet.event)
        return InvalidFormat("the message has no content");
    AmfWriter bodyWriter;
    WriteMessageBody(bodyWriter, packet.header, *packet.event);
    if (bodyWriter.Failed())
        return InvalidFormat("a value of the message cannot be encoded");
    if (bodyWriter.Output().size() > 0xFFFFFF)
        return InvalidFormat("the message body is longer than 16777215 bytes");
    return bodyWriter.TakeOutput();
}

MaybeType<Failure, std::vector<uint8_t>> RtmpPacketWriter::EncodePacket(RtmpPacket& packet) const
{
    if (!packet.encodedBody) {
        auto encoded = EncodeBody(packet);
        if (encoded.IsFailed())
            return encoded.TakeFailure();
        packet.encodedBody = encoded.TakeValue();
    }
    const std::vector<uint8_t>& body = *packet.encodedBody;
    if (body.size() > 0xFFFFFF)
        return InvalidFormat("the message body is longer than 16777215 bytes");
    packet.header.length = static_cast<uint32_t>(body.size());

    const size_t size = body.size();
    std::vector<uint8_t> buffer;
    buffer.reserve(size + 3 * (size / chunkSize) + 35);
    AmfWriter headerWriter;
    WriteChunkHeader(headerWriter, packet.header);
    buffer.insert(buffer.end(), headerWriter.Output().begin(), headerWriter.Output().end());

    AmfWriter continuation;
    const uint32_t id = packet.header.chunkStreamId;
    if (id < 64) {
        continuation.WriteU8(static_cast<uint8_t>(0xC0 | id));
    } else if (id < 320) {
        continuation.WriteU8(0xC0);
        continuation.WriteU8(static_cast<uint8_t>(id - 64));
    } else {
        continuation.WriteU8(0xC1);
        continuation.WriteU8(static_cast<uint8_t>((id - 64) % 256));
        continuation.WriteU8(static_cast<uint8_t>((id - 64) / 256));
    }
    size_t offset = 0;
    do {
        if (offset > 0)
            buffer.insert(buffer.end(), continuation.Output().begin(), continuation.Output().end());
        const size_t length = std::min<size_t>(chunkSize, size - offset);
        buffer.insert(buffer.end(), body.begin() + static_cast<long>(offset),
                      body.begin() + static_cast<long>(offset + length));
        offset += length;
    } while (offset < size);
    return buffer;
}

MaybeType<Failure, void> RtmpPacketWriter::WritePacket(RtmpPacket& packet, RtmpSocket& socket)
{
    auto encoded = EncodePacket(packet);
    if (encoded.IsFailed())
        return encoded.TakeFailure();
    const auto& buffer = *encoded;
    IoResult result = socket.Write(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (!result.ok)
        return std::move(result.failure);
    if (packet.header.messageTypeId == MessageType::SetChunkSize && packet.event->value > 0)
        chunkSize = packet.event->value;
    return {};
}

// --- Status objects --------------------------------------------------------------------------

SharedTraits StatusClassDefinition()
{
    static const SharedTraits definition = [] {
        static const AmfTypeHint text{4, nullptr, nullptr};
        static const AmfTypeHint number{3, nullptr, nullptr};
        auto traits = std::make_shared<Amf3Traits>();
        traits->className = "Status";
        for (const char* name : {"code", "level", "description", "application"})
            traits->AddSealed(name, &text);
        traits->AddSealed("objectEncoding", &number);
        return RegisterClass(traits);
    }();
    return definition;
}

Amf3Item MakeStatusObject(const std::string& code, const std::string& level, const std::string& description,
                          const std::string& application, bool amf3)
{
    Amf3Item item = MakeAmf3Object(StatusClassDefinition());
    auto object = item.AsObject();
    object->SetMember("code", MakeAmf3String(code));
    object->SetMember("level", MakeAmf3String(level));
    object->SetMember("description", MakeAmf3String(description));
    object->SetMember("application", MakeAmf3String(application));
    object->SetMember("objectEncoding", Amf3Item::Double(amf3 ? 3.0 : 0.0));
    return item;
}

}  // namespace Vesk::RTMP
