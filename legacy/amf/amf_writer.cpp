// AMF0 and AMF3 writing.
#include "legacy/amf/amf_writer.h"

#include <cstring>

#include "foundation/log_message.h"
#include "legacy/amf/amf_limits.h"
#include "legacy/amf/amf_reader.h"

namespace Vesk::AMF {

namespace {
constexpr uint32_t kMaxU29Length = 0x0FFFFFFF;
}

AmfWriter::AmfWriter() : elementTypeName(MakeAmf3String(std::string("*"))) {}

void AmfWriter::WriteU16(uint16_t value)
{
    output.push_back(static_cast<uint8_t>(value >> 8));
    output.push_back(static_cast<uint8_t>(value));
}

void AmfWriter::WriteU24(uint32_t value)
{
    if (value > 0xFFFFFF)
        LogMessage(kLogLevelError, kLogCategoryDbg, "AMF: Value is out of range for UInt24: %u", value);
    output.push_back(static_cast<uint8_t>(value >> 16));
    output.push_back(static_cast<uint8_t>(value >> 8));
    output.push_back(static_cast<uint8_t>(value));
}

void AmfWriter::WriteU32(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        output.push_back(static_cast<uint8_t>(value >> shift));
}

void AmfWriter::WriteDouble(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8)
        output.push_back(static_cast<uint8_t>(bits >> shift));
}

void AmfWriter::WriteBytes(const void* bytes, size_t count)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    output.insert(output.end(), begin, begin + count);
}

void AmfWriter::WriteShortText(const std::string& text)
{
    if (text.size() > 0xFFFF) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "AMF: String is larger than maximum encodable value.");
        failed = true;
        return;
    }
    WriteU16(static_cast<uint16_t>(text.size()));
    WriteBytes(text.data(), text.size());
}

bool AmfWriter::Enter()
{
    // Only reachable through trees built in memory that nest absurdly deep or refer to themselves
    // outside the object tables' reach; the message is refused.
    if (depth >= 4 * kMaxNestingDepth) {
        if (!failed)
            LogMessage(kLogLevelError, kLogCategoryDbg, "AMF: Value nested too deeply to be written.");
        failed = true;
        return false;
    }
    ++depth;
    return true;
}

// --- AMF0 ------------------------------------------------------------------------------------

void AmfWriter::WriteAmf0(const AmfValue& value)
{
    if (value.kind == 0) {
        WriteAmf0(value.amf0);
    } else if (value.kind == 1) {
        WriteU8(Amf0Marker::SwitchToAmf3);
        WriteAmf3(value.amf3);
    }
}

void AmfWriter::WriteAmf0(const Amf0Item& item)
{
    switch (item.GetMarker()) {
    case Amf0Marker::Number:
        WriteU8(Amf0Marker::Number);
        WriteDouble(item.GetNumber());
        break;
    case Amf0Marker::Boolean:
        WriteU8(Amf0Marker::Boolean);
        WriteU8(item.GetBoolean() ? 1 : 0);
        break;
    case Amf0Marker::String: {
        const auto text = item.AsString();
        const std::string& value = text ? *text : EmptyText();
        if (value.size() > 0xFFFF) {
            // Too long for the short form: the long string form carries it whole.
            WriteU8(Amf0Marker::LongString);
            if (value.size() > 0xFFFFFFFFu) {
                failed = true;
                return;
            }
            WriteU32(static_cast<uint32_t>(value.size()));
            WriteBytes(value.data(), value.size());
        } else {
            WriteU8(Amf0Marker::String);
            WriteShortText(value);
        }
        break;
    }
    case Amf0Marker::Object:
    case Amf0Marker::TypedObject:
        WriteAmf0Object(item);
        break;
    case Amf0Marker::Null:
    case Amf0Marker::Undefined:
    case Amf0Marker::ObjectEnd:
    case Amf0Marker::Unsupported:
    case Amf0Marker::SwitchToAmf3:
        WriteU8(item.GetMarker());
        break;
    case Amf0Marker::EcmaArray:
        WriteAmf0EcmaArray(item);
        break;
    case Amf0Marker::StrictArray:
        WriteAmf0StrictArray(item);
        break;
    case Amf0Marker::Date:
        WriteU8(Amf0Marker::Date);
        WriteDouble(DateToDouble(item.GetDate()));
        WriteU16(0);
        break;
    default:
        break;  // movie clip, reference, record set, XML and unknown markers write nothing
    }
}

bool AmfWriter::Amf0TableCheck(const Amf0Item& item)
{
    const void* address = item.Payload().Address();
    auto found = amf0Objects.find(address);
    if (found != amf0Objects.end()) {
        WriteU8(Amf0Marker::Reference);
        WriteU16(found->second);
        return true;
    }
    if (amf0ObjectCount <= 0xFFFF)
        amf0Objects.emplace(address, static_cast<uint16_t>(amf0ObjectCount));
    keptAlive.push_back(item.Payload().Get());
    ++amf0ObjectCount;
    return false;
}

void AmfWriter::WriteAmf0Object(const Amf0Item& item)
{
    if (Amf0TableCheck(item))
        return;
    auto object = item.AsObject();
    if (!object || !Enter()) {
        WriteU8(Amf0Marker::Null);
        return;
    }
    if (!object->className.empty()) {
        WriteU8(Amf0Marker::TypedObject);
        WriteShortText(object->className);
    } else {
        WriteU8(Amf0Marker::Object);
    }
    for (const auto& [name, value] : object->members) {
        WriteShortText(name);
        WriteAmf0(value);
    }
    WriteU16(0);
    WriteU8(Amf0Marker::ObjectEnd);
    --depth;
}

void AmfWriter::WriteAmf0EcmaArray(const Amf0Item& item)
{
    if (Amf0TableCheck(item))
        return;
    auto entries = item.AsEcmaArray();
    if (!entries || !Enter()) {
        WriteU8(Amf0Marker::Null);
        return;
    }
    WriteU8(Amf0Marker::EcmaArray);
    WriteU32(static_cast<uint32_t>(entries->size()));
    for (const auto& [name, value] : *entries) {
        WriteShortText(name);
        WriteAmf0(value);
    }
    WriteU16(0);
    WriteU8(Amf0Marker::ObjectEnd);
    --depth;
}

void AmfWriter::WriteAmf0StrictArray(const Amf0Item& item)
{
    if (Amf0TableCheck(item))
        return;
    auto elements = item.AsStrictArray();
    if (!elements || !Enter()) {
        WriteU8(Amf0Marker::Null);
        return;
    }
    WriteU8(Amf0Marker::StrictArray);
    WriteU32(static_cast<uint32_t>(elements->size()));
    for (const auto& element : *elements)
        WriteAmf0(element);
    --depth;
}

// --- AMF3 ------------------------------------------------------------------------------------

void AmfWriter::WriteU29(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value) & 0x1FFFFFFF;
    if (v < 0x80) {
        WriteU8(static_cast<uint8_t>(v));
    } else if (v < 0x4000) {
        WriteU8(static_cast<uint8_t>((v >> 7) | 0x80));
        WriteU8(static_cast<uint8_t>(v & 0x7F));
    } else if (v < 0x200000) {
        WriteU8(static_cast<uint8_t>((v >> 14) | 0x80));
        WriteU8(static_cast<uint8_t>(((v >> 7) & 0x7F) | 0x80));
        WriteU8(static_cast<uint8_t>(v & 0x7F));
    } else {
        WriteU8(static_cast<uint8_t>((v >> 22) | 0x80));
        WriteU8(static_cast<uint8_t>(((v >> 15) & 0x7F) | 0x80));
        WriteU8(static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80));
        WriteU8(static_cast<uint8_t>(v & 0xFF));
    }
}

void AmfWriter::WriteAmf3Header(size_t count)
{
    if (count > kMaxU29Length) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "AMF: Length %zu is too large for AMF3.", count);
        failed = true;
        count = 0;
    }
    WriteU29(static_cast<int32_t>((count << 1) | 1));
}

void AmfWriter::WriteAmf3Text(const std::string& text)
{
    // A text written inline takes the next string table index on the reading side, also when it
    // was made afresh for this write and can never be referred to.
    if (!text.empty())
        ++amf3StringCount;
    WriteAmf3Header(text.size());
    if (text.size() <= kMaxU29Length)
        WriteBytes(text.data(), text.size());
}

void AmfWriter::WriteAmf3String(const Amf3Item& item)
{
    const auto text = item.AsString();
    if (!text || text->empty()) {
        WriteU29(1);
        return;
    }
    auto found = amf3Strings.find(text.get());
    if (found != amf3Strings.end()) {
        WriteU29(static_cast<int32_t>(found->second << 1));
        return;
    }
    amf3Strings.emplace(text.get(), amf3StringCount);
    keptAlive.push_back(text);
    WriteAmf3Text(*text);
}

bool AmfWriter::Amf3TableCheck(const Amf3Item& item)
{
    if (item.GetType() == Amf3Type::Date) {
        auto found = amf3Dates.find(item.GetDate());
        if (found != amf3Dates.end()) {
            WriteU29(static_cast<int32_t>(found->second << 1));
            return true;
        }
        amf3Dates.emplace(item.GetDate(), amf3ObjectCount++);
        return false;
    }
    const void* address = item.Payload().Address();
    auto found = amf3Objects.find(address);
    if (found != amf3Objects.end()) {
        WriteU29(static_cast<int32_t>(found->second << 1));
        return true;
    }
    amf3Objects.emplace(address, amf3ObjectCount++);
    keptAlive.push_back(item.Payload().Get());
    return false;
}

void AmfWriter::WriteAmf3(const Amf3Item& item)
{
    const uint8_t type = item.GetType();
    switch (type) {
    case Amf3Type::Undefined:
    case Amf3Type::Null:
    case Amf3Type::False:
    case Amf3Type::True:
        WriteU8(type);
        return;
    case Amf3Type::Integer:
        WriteU8(type);
        WriteU29(item.GetInteger());
        return;
    case Amf3Type::Double:
        WriteU8(type);
        WriteDouble(item.GetDouble());
        return;
    case Amf3Type::String:
        WriteU8(type);
        WriteAmf3String(item);
        return;
    case Amf3Type::Date:
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        WriteU29(1);
        WriteDouble(DateToDouble(item.GetDate()));
        return;
    case Amf3Type::Array:
        WriteU8(type);
        if (!Amf3TableCheck(item))
            WriteAmf3Array(item);
        return;
    case Amf3Type::Object:
        WriteU8(type);
        if (!Amf3TableCheck(item))
            WriteAmf3Object(item);
        return;
    case Amf3Type::ByteArray: {
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        const auto bytes = item.AsByteArray();
        const size_t count = bytes ? bytes->size() : 0;
        WriteAmf3Header(count);
        if (count > 0 && count <= kMaxU29Length)
            WriteBytes(bytes->data(), count);
        return;
    }
    case Amf3Type::VectorInt:
    case Amf3Type::VectorUInt: {
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        // Both element types are 32 bits wide; the payload type follows the item's type.
        std::vector<uint32_t> values;
        if (type == Amf3Type::VectorInt) {
            if (auto ints = item.AsVectorInt())
                values.assign(ints->begin(), ints->end());
        } else if (auto uints = item.AsVectorUInt()) {
            values = *uints;
        }
        WriteAmf3Header(values.size());
        WriteU8(0x01);
        for (uint32_t value : values)
            WriteU32(value);
        return;
    }
    case Amf3Type::VectorDouble: {
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        const auto values = item.AsVectorDouble();
        WriteAmf3Header(values ? values->size() : 0);
        WriteU8(0x01);
        if (values)
            for (double value : *values)
                WriteDouble(value);
        return;
    }
    case Amf3Type::VectorObject: {
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        const auto values = item.AsVectorObject();
        WriteAmf3Header(values ? values->size() : 0);
        WriteU8(0x01);
        WriteAmf3String(elementTypeName);
        if (values && Enter()) {
            for (const auto& value : *values)
                WriteAmf3(value);
            --depth;
        }
        return;
    }
    case Amf3Type::Dictionary: {
        WriteU8(type);
        if (Amf3TableCheck(item))
            return;
        const auto dictionary = item.AsDictionary();
        WriteAmf3Header(dictionary ? dictionary->entries.size() : 0);
        WriteU8(0x00);
        if (dictionary && Enter()) {
            for (const auto& [key, value] : dictionary->entries) {
                WriteAmf3(key);
                WriteAmf3(value);
            }
            --depth;
        }
        return;
    }
    default:
        return;  // XML and unknown types write nothing
    }
}

void AmfWriter::WriteAmf3Array(const Amf3Item& item)
{
    const auto array = item.AsArray();
    if (!array) {
        WriteU29(1);
        WriteU29(1);
        return;
    }
    WriteAmf3Header(array->dense.size());
    if (!Enter()) {
        WriteU29(1);
        return;
    }
    for (const auto& [key, value] : array->associative) {
        WriteAmf3Text(key);
        WriteAmf3(value);
    }
    WriteU29(1);
    for (const auto& element : array->dense)
        WriteAmf3(element);
    --depth;
}

void AmfWriter::WriteAmf3Object(const Amf3Item& item)
{
    const auto object = item.AsObject();
    if (!object) {
        // A weak link whose target is gone: an empty anonymous dynamic object.
        WriteU29(0x0B);
        WriteU29(1);
        WriteU29(1);
        return;
    }
    const Amf3Traits& traits = *object->GetClass();
    auto found = amf3Classes.find(&traits);
    if (found != amf3Classes.end()) {
        WriteU29(static_cast<int32_t>((found->second << 2) | 1));
    } else {
        const auto index = static_cast<uint32_t>(amf3Classes.size());
        amf3Classes.emplace(&traits, index);
        keptAlive.push_back(object->GetClass());
        size_t flags = (traits.sealedNames.size() << 4) | (traits.externalizable ? 0x07 : 0x03);
        if (traits.dynamic)
            flags |= 0x08;
        if (traits.sealedNames.size() > (kMaxU29Length >> 3)) {
            failed = true;
            flags = 0x03;
        }
        WriteU29(static_cast<int32_t>(flags));
        if (traits.className.empty())
            WriteU29(1);
        else
            WriteAmf3Text(traits.className);
        for (const auto& name : traits.sealedNames) {
            if (name.empty())
                WriteU29(1);
            else
                WriteAmf3Text(name);
        }
    }
    if (traits.externalizable)
        return;
    if (!Enter())
        return;
    for (const auto& name : traits.sealedNames) {
        const int index = traits.FindSealed(name);
        if (index < 0 || static_cast<size_t>(index) >= object->sealed.size()) {
            object->GetMember(name);  // logs that the member is missing
            WriteU8(Amf3Type::Null);
        } else {
            WriteAmf3(object->sealed[static_cast<size_t>(index)]);
        }
    }
    if (traits.dynamic) {
        for (const auto& [name, value] : object->dynamicMembers) {
            if (name.empty())
                continue;  // the empty name ends the list; such a member cannot be carried
            WriteAmf3Text(name);
            WriteAmf3(value);
        }
        WriteU29(1);
    }
    --depth;
}

}  // namespace Vesk::AMF
