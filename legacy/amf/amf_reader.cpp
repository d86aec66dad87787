// AMF0 and AMF3 reading.
#include "legacy/amf/amf_reader.h"

#include <cmath>
#include <cstring>
#include <iterator>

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

namespace {

// What a text adds to the expansion beyond its own item.
uint64_t TextExpansion(size_t length)
{
    return length / kTextBytesPerItem;
}

// The members of the flex messages, in the order of their classes' sealed names.
const char* const kMessageMembers[] = {"body",      "clientId",   "destination",   "headers",  "messageId",
                                       "timestamp", "timeToLive", "correlationId", "operation"};

}  // namespace

// The standard externalizable forms the reader knows: the flex collections and the flex messages,
// by their full and their compact class names. Each is read into an ordinary object of the class
// named here (the registered definition when there is one), except ObjectProxy, which gives the
// object it wraps.
struct AmfReader::ExternalForm {
    enum Kind { Collection, Proxy, Acknowledge, Async, Command };
    const char* wireName;
    const char* className;
    Kind kind;

    static const ExternalForm* Find(const std::string& wireName)
    {
        static const ExternalForm forms[] = {
            {kArrayCollectionClassName, kArrayCollectionClassName, Collection},
            {"flex.messaging.io.ObjectProxy", "flex.messaging.io.ObjectProxy", Proxy},
            {"DSK", "flex.messaging.messages.AcknowledgeMessage", Acknowledge},
            {"DSA", "flex.messaging.messages.AsyncMessage", Async},
            {"DSC", "flex.messaging.messages.CommandMessage", Command},
            {"flex.messaging.messages.AcknowledgeMessage", "flex.messaging.messages.AcknowledgeMessage", Acknowledge},
            {"flex.messaging.messages.AsyncMessage", "flex.messaging.messages.AsyncMessage", Async},
            {"flex.messaging.messages.CommandMessage", "flex.messaging.messages.CommandMessage", Command},
        };
        for (const auto& form : forms)
            if (wireName == form.wireName)
                return &form;
        return nullptr;
    }
    std::vector<std::string> Members() const
    {
        if (kind == Collection)
            return {"source"};
        const size_t count = kind == Command ? std::size(kMessageMembers) : std::size(kMessageMembers) - 1;
        return std::vector<std::string>(kMessageMembers, kMessageMembers + count);
    }
};

AmfReader::AmfReader(const uint8_t* data, size_t size)
    : data(data), size(data != nullptr ? size : 0), expansionLimit(kExpansionBase + kExpansionPerByte * this->size)
{
}

void AmfReader::Fail(std::string why)
{
    if (!failed) {
        failed = true;
        error = std::move(why);
    }
    position = size;
}

void AmfReader::FailCut(uint64_t at)
{
    if (!failed)
        Fail("The input ends inside a value at byte " + std::to_string(at) + " of " + std::to_string(size) + ".");
}

void AmfReader::Expand(uint64_t items)
{
    expanded += items;
    if (expanded > expansionLimit && !failed)
        Fail("The values expand to more than " + std::to_string(expansionLimit) +
             " items through references (a message of " + std::to_string(size) + " bytes).");
}

bool AmfReader::Need(uint64_t bytes)
{
    if (Remaining() >= bytes)
        return true;
    FailCut(position);
    return false;
}

bool AmfReader::CountFits(uint64_t count, uint64_t unit)
{
    if (count <= Remaining() / unit)
        return true;
    if (!failed)
        Fail("A count of " + std::to_string(count) + " at byte " + std::to_string(position) + " exceeds the " +
             std::to_string(Remaining()) + " bytes that remain.");
    return false;
}

bool AmfReader::EnterContainer()
{
    if (failed)
        return false;
    if (depth >= kMaxNestingDepth) {
        Fail("Values are nested deeper than " + std::to_string(kMaxNestingDepth) + " levels.");
        return false;
    }
    ++depth;
    return true;
}

uint8_t AmfReader::ReadU8()
{
    if (!Need(1))
        return 0;
    return data[position++];
}

uint16_t AmfReader::ReadU16()
{
    if (!Need(2))
        return 0;
    const uint16_t value = static_cast<uint16_t>((data[position] << 8) | data[position + 1]);
    position += 2;
    return value;
}

uint32_t AmfReader::ReadU32()
{
    if (!Need(4))
        return 0;
    const uint8_t* p = data + position;
    position += 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

double AmfReader::ReadDouble()
{
    if (!Need(8))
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
    if (n <= 0 || !Need(static_cast<uint64_t>(n)))
        return std::string();
    std::string text(reinterpret_cast<const char*>(data + position), static_cast<size_t>(n));
    position += static_cast<uint64_t>(n);
    return CheckUtf8(std::move(text));
}

// --- AMF0 ------------------------------------------------------------------------------------

AmfValue AmfReader::ReadAmf0()
{
    AmfValue value = ReadAmf0Value(ReadU8());
    if (failed)
        value = AmfValue(Amf0Item());  // nothing of a failed read is given out
    return value;
}

Amf0Item AmfReader::ReadAmf0String(uint64_t length)
{
    std::string text = ReadText(static_cast<int64_t>(length));
    Expand(1 + TextExpansion(text.size()));
    return MakeAmf0String(text);
}

AmfValue AmfReader::ReadAmf0Value(uint8_t marker)
{
    if (failed)
        return AmfValue(Amf0Item());
    switch (marker) {
    case Amf0Marker::Number:
        Expand(1);
        return AmfValue(Amf0Item::Number(ReadDouble()));
    case Amf0Marker::Boolean:
        Expand(1);
        return AmfValue(Amf0Item::Boolean(ReadU8() != 0));
    case Amf0Marker::String:
        return AmfValue(ReadAmf0String(ReadU16()));
    case Amf0Marker::Object:
        return AmfValue(ReadAmf0Object(std::string()));
    case Amf0Marker::Null:
        Expand(1);
        return AmfValue(Amf0Item(Amf0Marker::Null));
    case Amf0Marker::Reference:
        return AmfValue(Amf0Reference(ReadU16()));
    case Amf0Marker::EcmaArray:
        return AmfValue(ReadAmf0EcmaArray());
    case Amf0Marker::StrictArray:
        return AmfValue(ReadAmf0StrictArray());
    case Amf0Marker::Date: {
        Expand(1);
        const uint64_t milliseconds = DateFromDouble(ReadDouble());
        ReadU16();  // time zone, unused
        return AmfValue(Amf0Item::Date(milliseconds));
    }
    case Amf0Marker::LongString:
    case Amf0Marker::XmlDocument:  // the XML text, as a string
        return AmfValue(ReadAmf0String(ReadU32()));
    case Amf0Marker::TypedObject: {
        std::string className = ReadText(ReadU16());
        return AmfValue(ReadAmf0Object(std::move(className)));
    }
    case Amf0Marker::SwitchToAmf3:
        return AmfValue(ReadAmf3());
    default:
        // Movie clip, undefined, object end, unsupported, record set and unknown markers.
        Expand(1);
        return AmfValue(Amf0Item());
    }
}

Amf0Item AmfReader::Amf0Reference(uint16_t index)
{
    if (failed)
        return Amf0Item();
    if (index >= amf0Objects.size()) {
        Expand(1);
        return Amf0Item();
    }
    const Amf0Entry& entry = amf0Objects[index];
    if (!entry.open) {
        Expand(entry.expansion);
        return entry.item;
    }
    Expand(1);
    return Amf0Item::FromPayload(entry.item.GetMarker(), PayloadRef::Weak(entry.item.Payload().Get()));
}

template <typename Store>
void AmfReader::ReadAmf0Members(Store&& store)
{
    while (!failed) {
        std::string name = ReadText(ReadU16());
        // The end marker: an empty name and 0x09. An empty name before anything else names a member.
        if (name.empty() && Remaining() >= 1 && data[position] == Amf0Marker::ObjectEnd) {
            ++position;
            break;
        }
        Expand(TextExpansion(name.size()));
        AmfValue value = ReadAmf0();
        if (failed)
            break;
        store(std::move(name), std::move(value));
    }
}

Amf0Item AmfReader::ReadAmf0Object(std::string className)
{
    if (!EnterContainer())
        return Amf0Item();
    const uint64_t mark = expanded;
    Expand(1);
    Amf0Item item = MakeAmf0Object();
    auto object = item.AsObject();
    object->className = std::move(className);
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true, 0});
    ReadAmf0Members([&](std::string name, AmfValue value) { object->SetMember(name, value); });
    amf0Objects[index].open = false;
    amf0Objects[index].expansion = expanded - mark;
    LeaveContainer();
    return item;
}

Amf0Item AmfReader::ReadAmf0EcmaArray()
{
    ReadU32();  // the count of entries: only a hint, the end marker ends the array
    if (!EnterContainer())
        return Amf0Item();
    const uint64_t mark = expanded;
    Expand(1);
    Amf0Item item = MakeAmf0EcmaArray();
    auto entries = item.AsEcmaArray();
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true, 0});
    ReadAmf0Members([&](std::string name, const AmfValue& value) { (*entries)[std::move(name)] = value.ToAmf0(); });
    amf0Objects[index].open = false;
    amf0Objects[index].expansion = expanded - mark;
    LeaveContainer();
    return item;
}

Amf0Item AmfReader::ReadAmf0StrictArray()
{
    const uint32_t count = ReadU32();
    if (!CountFits(count, 1) || !EnterContainer())
        return Amf0Item();
    const uint64_t mark = expanded;
    Expand(1);
    Amf0Item item = MakeAmf0StrictArray(count);
    auto elements = item.AsStrictArray();
    const size_t index = amf0Objects.size();
    amf0Objects.push_back({item, true, 0});
    for (uint32_t i = 0; i < count && !failed; ++i) {
        const AmfValue value = ReadAmf0();
        if (!failed)
            (*elements)[i] = value.ToAmf0();
    }
    amf0Objects[index].open = false;
    amf0Objects[index].expansion = expanded - mark;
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
    Amf3Item item = ReadAmf3Value(ReadU8());
    if (failed)
        item = Amf3Item();  // nothing of a failed read is given out
    return item;
}

Amf3Item AmfReader::ReadAmf3Value(uint8_t type)
{
    if (failed)
        return Amf3Item();
    switch (type) {
    case Amf3Type::Undefined:
    case Amf3Type::Null:
    case Amf3Type::False:
    case Amf3Type::True:
        Expand(1);
        return Amf3Item(type);
    case Amf3Type::Integer:
        Expand(1);
        return Amf3Item::Integer(ReadU29());
    case Amf3Type::Double:
        Expand(1);
        return Amf3Item::Double(ReadDouble());
    case Amf3Type::String:
        return ReadAmf3String();
    case Amf3Type::XmlDocument:
    case Amf3Type::Xml:
        return ReadAmf3Text(ReadU29Unsigned());
    case Amf3Type::Date: {
        const uint32_t header = ReadU29Unsigned();
        if ((header & 1) == 0)
            return Amf3Reference(header >> 1);
        Expand(1);
        Amf3Item item = Amf3Item::Date(DateFromDouble(ReadDouble()));
        amf3Objects.push_back({item, false, 1});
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
        Expand(1);
        return Amf3Item();
    }
}

Amf3Item AmfReader::ReadAmf3String()
{
    const uint32_t header = ReadU29Unsigned();
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0) {
        const uint32_t index = header >> 1;
        if (index >= amf3Strings.size()) {
            Expand(1);
            return Amf3Item();
        }
        const StringEntry& found = amf3Strings[index];
        Expand(found.expansion);
        return found.item;
    }
    auto text = std::make_shared<std::string>(ReadText(header >> 1));
    const uint64_t expansion = 1 + TextExpansion(text->size());
    Expand(expansion);
    const bool empty = text->empty();
    Amf3Item item = MakeAmf3String(std::move(text));
    if (!empty)
        amf3Strings.push_back({item, expansion});
    return item;
}

// XML and XML documents: their text, as a string that takes a place in the object table.
Amf3Item AmfReader::ReadAmf3Text(uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    auto text = std::make_shared<std::string>(ReadText(header >> 1));
    const uint64_t expansion = 1 + TextExpansion(text->size());
    Expand(expansion);
    Amf3Item item = MakeAmf3String(std::move(text));
    amf3Objects.push_back({item, false, expansion});
    return item;
}

Amf3Item AmfReader::Amf3Reference(uint32_t index)
{
    if (failed)
        return Amf3Item();
    if (index >= amf3Objects.size()) {
        Expand(1);
        return Amf3Item();
    }
    const Amf3Entry& entry = amf3Objects[index];
    if (!entry.open) {
        Expand(entry.expansion);
        return entry.item;
    }
    Expand(1);
    if (!Amf3Item::HasPayload(entry.item.GetType()))
        return entry.item;
    return Amf3Item::FromPayload(entry.item.GetType(), PayloadRef::Weak(entry.item.Payload().Get()));
}

size_t AmfReader::AppendAmf3(const Amf3Item& item)
{
    amf3Objects.push_back({item, true, 0});
    return amf3Objects.size() - 1;
}

void AmfReader::CloseAmf3(size_t index, uint64_t mark)
{
    amf3Objects[index].open = false;
    amf3Objects[index].expansion = expanded - mark;
}

void AmfReader::ResolveClass(ClassEntry& entry, const std::string& className, const std::vector<std::string>& names)
{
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
        entry.traits = extended ? SharedTraits(extended) : registered;
    } else {
        // A class the client does not know lives with this message only.
        auto traits = std::make_shared<Amf3Traits>();
        traits->className = className;
        traits->dynamic = entry.dynamic;
        for (const auto& name : names)
            traits->AddSealed(name);
        entry.traits = traits;
    }
    // Values are stored by their names on the wire, whatever the order of the class's own names.
    entry.slots.reserve(names.size());
    for (const auto& name : names) {
        entry.slots.push_back(static_cast<uint32_t>(entry.traits->FindSealed(name)));
        entry.nameExpansion += TextExpansion(name.size());
    }
}

const AmfReader::ClassEntry* AmfReader::ReadClass(uint32_t header)
{
    if ((header & 2) == 0) {
        const uint32_t index = header >> 2;
        return index < amf3Classes.size() ? amf3Classes[index].get() : nullptr;
    }
    auto created = std::make_unique<ClassEntry>();
    ClassEntry& entry = *created;
    entry.externalizable = (header & 4) != 0;
    entry.dynamic = (header & 8) != 0;
    // An externalizable definition carries no member names; its other bits mean nothing.
    const uint32_t count = entry.externalizable ? 0 : header >> 4;
    if (!CountFits(count, 1))
        return nullptr;
    const Amf3Item nameItem = ReadAmf3String();
    const auto nameText = nameItem.AsString();
    const std::string className = nameText ? *nameText : std::string();
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count && !failed; ++i) {
        const Amf3Item name = ReadAmf3String();
        const auto text = name.AsString();
        names.push_back(text ? *text : std::string());
    }
    if (failed)
        return nullptr;
    if (entry.externalizable) {
        entry.form = ExternalForm::Find(className);
        entry.dynamic = false;
        if (entry.form && entry.form->kind != ExternalForm::Proxy)
            ResolveClass(entry, entry.form->className, entry.form->Members());
        else
            entry.traits = std::make_shared<Amf3Traits>(Amf3Traits{className, {}, {}, true, false});
    } else {
        ResolveClass(entry, className, names);
    }
    // Every inline definition takes its own index, also one repeating a class met before.
    amf3Classes.push_back(std::move(created));
    return amf3Classes.back().get();
}

Amf3Item AmfReader::ReadAmf3Object(uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    if (!EnterContainer())
        return Amf3Item();
    const uint64_t mark = expanded;
    Expand(1);
    const ClassEntry* entry = ReadClass(header);
    if (failed) {
        LeaveContainer();
        return Amf3Item();
    }
    if (entry && entry->externalizable) {
        Amf3Item item = ReadAmf3External(*entry, mark);
        LeaveContainer();
        return item;
    }
    // Without a definition (a class reference out of range): an anonymous dynamic class.
    Amf3Item item = MakeAmf3Object(entry ? entry->traits : nullptr);
    auto object = item.AsObject();
    const size_t index = AppendAmf3(item);
    if (entry) {
        Expand(entry->nameExpansion);
        for (const uint32_t slot : entry->slots) {
            object->SetSealed(slot, ReadAmf3());
            if (failed)
                break;
        }
    }
    if (!entry || entry->dynamic) {
        while (!failed) {
            const Amf3Item name = ReadAmf3String();
            const auto text = name.AsString();
            if (!text || text->empty())
                break;
            object->dynamicMembers[*text] = ReadAmf3();
        }
    }
    CloseAmf3(index, mark);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3External(const ClassEntry& entry, uint64_t mark)
{
    if (!entry.form) {
        Fail("The externalizable class '" + entry.traits->className + "' cannot be read: its form is not known.");
        return Amf3Item();
    }
    if (entry.form->kind == ExternalForm::Proxy) {
        // The proxy takes its place in the object table and stands for the object it wraps; a
        // reference to it from inside that object reads as undefined.
        const size_t index = AppendAmf3(Amf3Item());
        Amf3Item wrapped = ReadAmf3();
        amf3Objects[index].item = wrapped;
        CloseAmf3(index, mark);
        return wrapped;
    }
    Amf3Item item = MakeAmf3Object(entry.traits);
    auto object = item.AsObject();
    const size_t index = AppendAmf3(item);
    Expand(entry.nameExpansion);
    if (entry.form->kind == ExternalForm::Collection) {
        Amf3Item source = ReadAmf3();
        if (!failed)
            object->SetSealed(entry.slots[0], source);
    } else {
        ReadFlexMessage(*object, entry);
    }
    CloseAmf3(index, mark);
    return item;
}

// The externalized flex messages: one section per class of the message's hierarchy (the abstract
// message, the async message, then the acknowledge or command message). A section is a run of flags
// bytes (bit 7: another one follows) and then the values they announce, by bit from the lowest and
// by byte in order. Bits beyond the fields a byte names, up to bit 5, announce values that are read
// and dropped (fields of later versions of the form).
void AmfReader::ReadFlexMessage(Amf3Object& object, const ClassEntry& entry)
{
    struct Field {
        const char* member;
        bool uuidBytes;  // a byte array holding a UUID, stored as its text
    };
    using Fields = std::vector<Field>;
    static const Fields abstractFirst = {{"body", false},      {"clientId", false},  {"destination", false},
                                         {"headers", false},   {"messageId", false}, {"timestamp", false},
                                         {"timeToLive", false}};
    static const Fields abstractSecond = {{"clientId", true}, {"messageId", true}};
    static const Fields asyncFirst = {{"correlationId", false}, {"correlationId", true}};
    static const Fields commandFirst = {{"operation", false}};
    static const Fields none;

    auto store = [&](const Field& field, const Amf3Item& value) {
        if (!field.uuidBytes) {
            object.SetMember(field.member, value);
            return;
        }
        const auto bytes = value.AsByteArray();
        if (!bytes || bytes->size() < 16) {
            object.SetMember(field.member, Amf3NullItem());
            return;
        }
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text.push_back('-');
            text.push_back(digits[(*bytes)[i] >> 4]);
            text.push_back(digits[(*bytes)[i] & 15]);
        }
        object.SetMember(field.member, MakeAmf3String(text));
    };
    auto section = [&](const Fields& first, const Fields& second) {
        std::vector<uint8_t> flags;
        do {
            flags.push_back(ReadU8());
        } while (!failed && (flags.back() & 0x80) != 0);
        for (size_t i = 0; i < flags.size() && !failed; ++i) {
            const Fields& fields = i == 0 ? first : i == 1 ? second : none;
            for (size_t bit = 0; bit < 7 && !failed; ++bit) {
                if (((flags[i] >> bit) & 1) == 0 || (bit >= fields.size() && bit >= 6))
                    continue;
                const Amf3Item value = ReadAmf3();
                if (!failed && bit < fields.size())
                    store(fields[bit], value);
            }
        }
        return flags.empty() ? 0 : flags[0];
    };

    const uint8_t abstractFlags = section(abstractFirst, abstractSecond);
    if (!failed && (abstractFlags & 1) == 0)
        object.SetMember("body", Amf3NullItem());
    section(asyncFirst, none);
    if (entry.form->kind == ExternalForm::Command)
        section(commandFirst, none);
    else if (entry.form->kind == ExternalForm::Acknowledge)
        section(none, none);
}

Amf3Item AmfReader::ReadAmf3Array(uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    const uint32_t count = header >> 1;
    if (!CountFits(count, 1) || !EnterContainer())
        return Amf3Item();
    const uint64_t mark = expanded;
    Expand(1);
    Amf3Item item = MakeAmf3Array(count);
    auto array = item.AsArray();
    const size_t index = AppendAmf3(item);
    while (!failed) {
        const Amf3Item key = ReadAmf3String();
        const auto text = key.AsString();
        if (!text || text->empty())
            break;
        array->associative[*text] = ReadAmf3();
    }
    for (uint32_t i = 0; i < count && !failed; ++i)
        array->dense[i] = ReadAmf3();
    CloseAmf3(index, mark);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3ByteArray(uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    const uint32_t count = header >> 1;
    if (!Need(count))
        return Amf3Item();
    Expand(1 + uint64_t{count});
    Amf3Item item = MakeAmf3ByteArray(count);
    if (count > 0) {
        std::memcpy(item.AsByteArray()->data(), data + position, count);
        position += count;
    }
    amf3Objects.push_back({item, false, 1 + uint64_t{count}});
    return item;
}

Amf3Item AmfReader::ReadAmf3Vector(uint8_t type, uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    const uint32_t count = header >> 1;
    const uint64_t unit = type == Amf3Type::VectorDouble ? 8 : type == Amf3Type::VectorObject ? 1 : 4;
    ReadU8();  // fixed-length flag, not kept
    if (!CountFits(count, unit) || !EnterContainer())
        return Amf3Item();
    const uint64_t mark = expanded;
    Expand(1);
    Amf3Item item;
    size_t index = 0;
    switch (type) {
    case Amf3Type::VectorInt: {
        auto values = std::make_shared<std::vector<int32_t>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        Expand(count);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = static_cast<int32_t>(ReadU32());
        break;
    }
    case Amf3Type::VectorUInt: {
        auto values = std::make_shared<std::vector<uint32_t>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        Expand(count);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = ReadU32();
        break;
    }
    case Amf3Type::VectorDouble: {
        auto values = std::make_shared<std::vector<double>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        Expand(count);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = ReadDouble();
        break;
    }
    default: {
        auto values = std::make_shared<std::vector<Amf3Item>>(count);
        item = Amf3Item::FromPayload(type, PayloadRef(values));
        index = AppendAmf3(item);
        ReadAmf3String();  // element type name, dropped
        for (uint32_t i = 0; i < count && !failed; ++i)
            (*values)[i] = ReadAmf3();
        break;
    }
    }
    CloseAmf3(index, mark);
    LeaveContainer();
    return item;
}

Amf3Item AmfReader::ReadAmf3Dictionary(uint32_t header)
{
    if (failed)
        return Amf3Item();
    if ((header & 1) == 0)
        return Amf3Reference(header >> 1);
    const uint32_t count = header >> 1;
    if (!CountFits(count, 2) || !EnterContainer())
        return Amf3Item();
    const uint64_t mark = expanded;
    Expand(1);
    auto dictionary = std::make_shared<Amf3Dictionary>();
    Amf3Item item = Amf3Item::FromPayload(Amf3Type::Dictionary, PayloadRef(dictionary));
    const size_t index = AppendAmf3(item);
    dictionary->weakKeys = (ReadU8() & 1) != 0;
    for (uint32_t i = 0; i < count && !failed; ++i) {
        Amf3Item key = ReadAmf3();
        dictionary->entries.insert_or_assign(std::move(key), ReadAmf3());
    }
    CloseAmf3(index, mark);
    LeaveContainer();
    return item;
}

}  // namespace Vesk::AMF
