// AMF0 and AMF3 reading.
#include "legacy/amf/amf_reader.h"

#include <cmath>
#include <cstring>

#include "foundation/log_message.h"
#include "legacy/amf/amf_limits.h"

namespace Vesk::AMF {

namespace {
constexpr uint64_t kAmfLogCategories = 0x41;
}

std::string CheckUtf8(std::string text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    // Length of a valid sequence at i, or 0 when the byte at i does not start one.
    auto sequenceAt = [&](size_t i) -> size_t {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
            return 1;
        size_t count = 0;
        uint32_t minimum = 0;
        uint32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
            minimum = 0x80;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            minimum = 0x800;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            minimum = 0x10000;
            codePoint = lead & 0x07;
        } else {
            return 0;
        }
        if (i + count > length)
            return 0;
        for (size_t k = 1; k < count; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return 0;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return 0;
        return count;
    };

    size_t i = 0;
    while (i < length) {
        const size_t count = sequenceAt(i);
        if (count == 0)
            break;
        i += count;
    }
    if (i == length)
        return text;

    LogMessage(kLogLevelError, kAmfLogCategories, "AMF: Invalid UTF-8 string received in AMF string: %s",
               text.c_str());
    std::string repaired(text, 0, i);
    repaired.reserve(length);
    while (i < length) {
        const size_t count = sequenceAt(i);
        if (count == 0) {
            repaired.push_back('?');
            ++i;
        } else {
            repaired.append(text, i, count);
            i += count;
        }
    }
    return repaired;
}

uint64_t DateFromDouble(double milliseconds)
{
    if (std::isnan(milliseconds))
        return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (milliseconds >= -kTwo63 && milliseconds < kTwo63)
        return static_cast<uint64_t>(static_cast<int64_t>(milliseconds));
    if (milliseconds >= kTwo63 && milliseconds < 2 * kTwo63)
        return static_cast<uint64_t>(milliseconds);
    return 0;
}

double DateToDouble(uint64_t milliseconds)
{
    return static_cast<double>(static_cast<int64_t>(milliseconds));
}

AmfReader::AmfReader(const uint8_t* data, size_t size) : data(data), size(data != nullptr ? size : 0) {}

uint8_t AmfReader::ReadU8()
{
    if (Remaining() < 1)
        return 0;
    return data[position++];
}

uint16_t AmfReader::ReadU16()
{
    if (Remaining() < 2)
        return 0;
    const uint16_t value = static_cast<uint16_t>((data[position] << 8) | data[position + 1]);
    position += 2;
    return value;
}

uint32_t AmfReader::ReadU32()
{
    if (Remaining() < 4)
        return 0;
    const uint8_t* p = data + position;
    position += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

double AmfReader::ReadDouble()
{
    if (Remaining() < 8)
        return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | data[position + i];
    position += 8;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string AmfReader::ReadText(int64_t n)
{
    if (n <= 0 || static_cast<uint64_t>(n) > Remaining())
        return std::string();
    std::string text(reinterpret_cast<const char*>(data + position), static_cast<size_t>(n));
    position += static_cast<uint64_t>(n);
    return CheckUtf8(std::move(text));
}

uint32_t AmfReader::BoundedCount(uint64_t count) const
{
    const uint64_t remaining = Remaining();
    return static_cast<uint32_t>(count < remaining ? count : remaining);
}

bool AmfReader::EnterContainer()
{
    if (stopped)
        return false;
    if (depth >= kMaxNestingDepth) {
        stopped = true;
        position = size;
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: Values nested deeper than %d levels; the rest of the message is ignored.",
                   kMaxNestingDepth);
        return false;
    }
    ++depth;
    return true;
}

// --- AMF0 ------------------------------------------------------------------------------------

AmfValue AmfReader::ReadAmf0()
{
    return ReadAmf0Value(ReadU8());
}

AmfValue AmfReader::ReadAmf0Value(uint8_t marker)
{
    switch (marker) {
    case Amf0Marker::Number:
        return AmfValue(Amf0Item::Number(ReadDouble()));
    case Amf0Marker::Boolean:
        return AmfValue(Amf0Item::Boolean(ReadU8() != 0));
    case Amf0Marker::String:
        return AmfValue(MakeAmf0String(ReadText(ReadU16())));
    case Amf0Marker::Object:
        return AmfValue(ReadAmf0Object(std::string()));
    case Amf0Marker::Null:
        return AmfValue(Amf0Item(Amf0Marker::Null));
    case Amf0Marker::Reference:
        return AmfValue(Amf0Reference(ReadU16()));
    case Amf0Marker::EcmaArray:
        return AmfValue(ReadAmf0EcmaArray());
    case Amf0Marker::StrictArray:
        return AmfValue(ReadAmf0StrictArray());
    case Amf0Marker::Date: {
        const uint64_t milliseconds = DateFromDouble(ReadDouble());
        if (Remaining() >= 2)
            position += 2;  // time zone, unused
        return AmfValue(Amf0Item::Date(milliseconds));
    }
    case Amf0Marker::LongString:
        return AmfValue(MakeAmf0String(ReadText(ReadU32())));
    case Amf0Marker::TypedObject: {
        std::string className = ReadText(ReadU16());
        return AmfValue(ReadAmf0Object(std::move(className)));
    }
    case Amf0Marker::SwitchToAmf3:
        return AmfValue(ReadAmf3());
    default:
        // Movie clip, undefined, object end, unsupported, record set, XML and unknown markers.
        return AmfValue(Amf0Item());
    }
}

Amf0Item AmfReader::Amf0Reference(uint16_t index)
{
    if (index >= amf0Objects.size())
        return Amf0Item();
    const Amf0Entry& entry = amf0Objects[index];
    if (!entry.open)
        return entry.item;
    return Amf0Item::FromPayload(entry.item.GetMarker(), PayloadRef::Weak(entry.item.Payload().Get()));
}

Amf0Item AmfReader::ReadAmf0Object(std::string className)
{
    if (!EnterContainer())
        return Amf0Item();
    Amf0Item item = MakeAmf0Object();
    auto object = item.AsObject();
    object->className = std::move(className);
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true});
    while (!AtEnd()) {
        std::string name = ReadText(ReadU16());
        if (name.empty() && Remaining() >= 1 && data[position] == Amf0Marker::ObjectEnd) {
            ++position;
            break;
        }
        if (AtEnd())
            break;
        object->SetMember(name, ReadAmf0());
    }
    amf0Objects[index].open = false;
    LeaveContainer();
    return item;
}

Amf0Item AmfReader::ReadAmf0EcmaArray()
{
    const uint32_t count = BoundedCount(ReadU32());
    if (!EnterContainer())
        return Amf0Item();
    Amf0Item item = MakeAmf0EcmaArray();
    auto entries = item.AsEcmaArray();
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true});
    for (uint32_t i = 0; i < count && !AtEnd(); ++i) {
        std::string name = ReadText(ReadU16());
        (*entries)[name] = ReadAmf0().ToAmf0();
    }
    // The end marker: an empty name and 0x09.
    if (Remaining() >= 3 && data[position] == 0 && data[position + 1] == 0 &&
        data[position + 2] == Amf0Marker::ObjectEnd)
        position += 3;
    amf0Objects[index].open = false;
    LeaveContainer();
    return item;
}

Amf0Item AmfReader::ReadAmf0StrictArray()
{
    const uint32_t count = BoundedCount(ReadU32());
    if (!EnterContainer())
        return Amf0Item();
    Amf0Item item = MakeAmf0StrictArray(count);
    auto elements = item.AsStrictArray();
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true});
    for (uint32_t i = 0; i < count; ++i)
        (*elements)[i] = ReadAmf0().ToAmf0();
    amf0Objects[index].open = false;
    LeaveContainer();
    return item;
}

// --- AMF3 ------------------------------------------------------------------------------------

uint32_t AmfReader::ReadU29Unsigned()
{
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        const uint8_t byte = ReadU8();
        if ((byte & 0x80) == 0)
            return (value << 7) | byte;
        value = (value << 7) | (byte & 0x7F);
    }
    return (value << 8) | ReadU8();
}

int32_t AmfReader::ReadU29()
{
    const uint32_t value = ReadU29Unsigned();
    return static_cast<int32_t>(value << 3) >> 3;
}

Amf3Item AmfReader::ReadAmf3()
{
    const uint8_t type = ReadU8();
    switch (type) {
    case Amf3Type::Undefined:
    case Amf3Type::Null:
    case Amf3Type::False:
    case Amf3Type::True:
        return Amf3Item(type);
    case Amf3Type::Integer:
        return Amf3Item::Integer(ReadU29());
    case Amf3Type::Double:
        return Amf3Item::Double(ReadDouble());
    case Amf3Type::String:
        return ReadAmf3String();
    case Amf3Type::Date: {
        const uint32_t header = ReadU29Unsigned();
        if ((header & 1) == 0)
            return Amf3Reference(header >> 1);
        Amf3Item item = Amf3Item::Date(DateFromDouble(ReadDouble()));
        amf3Objects.push_back({item, false});
        return item;
    }
    case Amf3Type::Array:
        return ReadAmf3Array(ReadU29Unsigned());
    case Amf3Type::Object:
        return ReadAmf3Object(ReadU29Unsigned());
    case Amf3Type::ByteArray:
        return ReadAmf3ByteArray(ReadU29Unsigned());
    case Amf3Type::VectorInt:
    case Amf3Type::VectorUInt:
    case Amf3Type::VectorDouble:
    case Amf3Type::VectorObject:
        return ReadAmf3Vector(type, ReadU29Unsigned());
    case Amf3Type::Dictionary:
        return ReadAmf3Dictionary(ReadU29Unsigned());
    default:
        // XML bodies are not consumed; unknown types are undefined.
        return Amf3Item();
    }
}

Amf3Item AmfReader::ReadAmf3String()
{
    const uint32_t header = ReadU29Unsigned();
    if ((header & 1) == 0) {
        const uint32_t index = header >> 1;
        return index < amf3Strings.size() ? amf3Strings[index] : Amf3Item();
    }
    Amf3Item item = MakeAmf3String(ReadText(header >> 1));
    if (!item.AsString()->empty())
        amf3Strings.push_back(item);
    return item;
}

Amf3Item AmfReader::Amf3Reference(uint32_t index)
{
    if (index >= amf3Objects.size())
        return Amf3Item();
    const Amf3Entry& entry = amf3Objects[index];
    if (!entry.open || !Amf3Item::HasPayload(entry.item.GetType()))
        return entry.item;
    return Amf3Item::FromPayload(entry.item.GetType(), PayloadRef::Weak(entry.item.Payload().Get()));
}

size_t AmfReader::AppendAmf3(const Amf3Item& item)
{
    amf3Objects.push_back({item, true});
    return amf3Objects.size() - 1;
}

SharedTraits AmfReader::ReadClass(uint32_t header)
{
    if ((header & 2) == 0) {
        const uint32_t index = header >> 2;
        return index < amf3Classes.size() ? amf3Classes[index] : nullptr;
    }
    const bool externalizable = (header & 4) != 0;
    const bool dynamic = (header & 8) != 0;
    const uint32_t count = BoundedCount(header >> 4);
    const Amf3Item nameItem = ReadAmf3String();
    const auto nameText = nameItem.AsString();
    const std::string className = nameText ? *nameText : std::string();

    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Amf3Item name = ReadAmf3String();
        const auto text = name.AsString();
        names.push_back(text ? *text : std::string());
    }

    SharedTraits result;
    if (auto registered = FindClass(className)) {
        // The client's own definition is used as it is; names the wire adds go to a copy that
        // belongs to this message, so the peer never changes a registered definition.
        std::shared_ptr<Amf3Traits> extended;
        for (const auto& name : names) {
            const Amf3Traits& current = extended ? *extended : *registered;
            if (current.FindSealed(name) >= 0)
                continue;
            if (!extended)
                extended = std::make_shared<Amf3Traits>(*registered);
            extended->AddSealed(name);
        }
        result = extended ? SharedTraits(extended) : registered;
    } else {
        // A class the client does not know lives with this message only.
        auto traits = std::make_shared<Amf3Traits>();
        traits->className = className;
        traits->externalizable = externalizable;
        traits->dynamic = dynamic;
        for (const auto& name : names)
            traits->AddSealed(name);
        result = traits;
    }
    bool known = false;
    for (const auto& existing : amf3Classes)
        known = known || existing == result;
    if (!known)
        amf3Classes.push_back(result);
    return result;
}

Amf3Item AmfReader::ReadAmf3Object(uint32_t header)
{
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    if (!EnterContainer())
        return Amf3Item();
    SharedTraits traits = ReadClass(header);
    Amf3Item item = MakeAmf3Object(traits);
    auto object = item.AsObject();
    traits = object->GetClass();  // the anonymous dynamic class made for a missing definition
    const size_t index = AppendAmf3(item);
    if (!traits->externalizable) {
        for (const auto& name : traits->sealedNames) {
            if (AtEnd())
                break;
            object->SetMember(name, ReadAmf3());
        }
        if (traits->dynamic) {
            while (!AtEnd()) {
                const Amf3Item name = ReadAmf3String();
                const auto text = name.AsString();
                if (!text || text->empty())
                    break;
                object->dynamicMembers[*text] = ReadAmf3();
            }
        }
    }
    CloseAmf3(index);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3Array(uint32_t header)
{
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    if (!EnterContainer())
        return Amf3Item();
    const uint32_t count = BoundedCount(header >> 1);
    Amf3Item item = MakeAmf3Array(count);
    auto array = item.AsArray();
    const size_t index = AppendAmf3(item);
    while (!AtEnd()) {
        const Amf3Item key = ReadAmf3String();
        const auto text = key.AsString();
        if (!text || text->empty())
            break;
        array->associative[*text] = ReadAmf3();
    }
    for (uint32_t i = 0; i < count; ++i)
        array->dense[i] = ReadAmf3();
    CloseAmf3(index);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3ByteArray(uint32_t header)
{
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    const uint32_t count = header >> 1;
    // A length beyond the input gives an empty byte array and consumes nothing.
    const bool present = count <= Remaining();
    Amf3Item item = MakeAmf3ByteArray(present ? count : 0);
    if (present && count > 0) {
        std::memcpy(item.AsByteArray()->data(), data + position, count);
        position += count;
    }
    amf3Objects.push_back({item, false});
    return item;
}

Amf3Item AmfReader::ReadAmf3Vector(uint8_t type, uint32_t header)
{
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    if (!EnterContainer())
        return Amf3Item();
    const uint32_t count = BoundedCount(header >> 1);
    ReadU8();  // fixed-length flag, not kept
    Amf3Item item;
    size_t index = 0;
    switch (type) {
    case Amf3Type::VectorInt: {
        auto values = std::make_shared<std::vector<int32_t>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = static_cast<int32_t>(ReadU32());
        break;
    }
    case Amf3Type::VectorUInt: {
        auto values = std::make_shared<std::vector<uint32_t>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = ReadU32();
        break;
    }
    case Amf3Type::VectorDouble: {
        auto values = std::make_shared<std::vector<double>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = ReadDouble();
        break;
    }
    default: {
        auto values = std::make_shared<std::vector<Amf3Item>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        ReadAmf3String();  // element type name, dropped
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = ReadAmf3();
        break;
    }
    }
    CloseAmf3(index);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3Dictionary(uint32_t header)
{
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    if (!EnterContainer())
        return Amf3Item();
    const uint32_t count = BoundedCount(header >> 1);
    auto dictionary = std::make_shared<Amf3Dictionary>();
    Amf3Item item = Amf3Item::FromPayload(Amf3Type::Dictionary, PayloadRef(dictionary));
    const size_t index = AppendAmf3(item);
    dictionary->weakKeys = (ReadU8() & 1) != 0;
    for (uint32_t i = 0; i < count; ++i) {
        Amf3Item key = ReadAmf3();
        dictionary->entries.insert_or_assign(std::move(key), ReadAmf3());
    }
    CloseAmf3(index);
    LeaveContainer();
    return item;
}

}  // namespace Vesk::AMF
