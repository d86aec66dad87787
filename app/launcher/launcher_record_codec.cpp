// The writers and readers of each field kind, and the descriptors of the records.
#include "app/launcher/launcher_record_codec.h"

#include <charconv>
#include <iterator>
#include <cmath>

namespace Vesk::Client {
namespace {

constexpr uint32_t Kind(LibraryValueKind kind)
{
    return static_cast<uint32_t>(kind);
}

// ---- Scalars --------------------------------------------------------------------------------

template <typename Integer>
bool ParseDecimal(const LibraryIncomingValue& value, Integer& out)
{
    if (value.length == 0) {
        out = 0;
        return true;
    }
    if (value.text == nullptr)
        return false;
    Integer parsed = 0;
    const char* end = value.text + value.length;
    const auto [stop, error] = std::from_chars(value.text, end, parsed, 10);
    if (error != std::errc() || stop != end)
        return false;
    out = parsed;
    return true;
}

void WriteBool(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void*)
{
    writer->Bool(writer, *static_cast<const bool*>(value));
}

bool ReadBool(const LibraryIncomingValue* value, const void*, uint32_t kind, LibraryTypeDescriptor*, void** target)
{
    if (kind != Kind(LibraryValueKind::Bool))
        return false;
    if (value != nullptr)
        *static_cast<bool*>(*target) = value->boolean;
    return true;
}

void WriteSigned(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void*)
{
    writer->Signed(writer, *static_cast<const int64_t*>(value));
}

bool ReadSigned(const LibraryIncomingValue* value, const void*, uint32_t kind, LibraryTypeDescriptor*, void** target)
{
    auto& out = *static_cast<int64_t*>(*target);
    switch (static_cast<LibraryValueKind>(kind)) {
    case LibraryValueKind::Signed:
    case LibraryValueKind::Unsigned:
        if (value != nullptr)
            out = kind == Kind(LibraryValueKind::Signed) ? value->signedValue
                                                         : static_cast<int64_t>(value->unsignedValue);
        return true;
    case LibraryValueKind::Double:
        if (value != nullptr) {
            // Truncated toward zero; a value outside the range has no integer form.
            const double number = std::trunc(value->doubleValue);
            if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
                return false;
            out = static_cast<int64_t>(number);
        }
        return true;
    case LibraryValueKind::String:
        return value == nullptr || ParseDecimal(*value, out);
    default:
        return false;
    }
}

void WriteUnsigned(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void*)
{
    writer->Unsigned(writer, *static_cast<const uint64_t*>(value));
}

bool ReadUnsigned(const LibraryIncomingValue* value, const void*, uint32_t kind, LibraryTypeDescriptor*, void** target)
{
    auto& out = *static_cast<uint64_t*>(*target);
    switch (static_cast<LibraryValueKind>(kind)) {
    case LibraryValueKind::Signed:
    case LibraryValueKind::Unsigned:
        if (value != nullptr)
            out = kind == Kind(LibraryValueKind::Unsigned) ? value->unsignedValue
                                                           : static_cast<uint64_t>(value->signedValue);
        return true;
    case LibraryValueKind::Double:
        if (value != nullptr) {
            // Values from 2^63 upward convert too; negative and too large ones have no form.
            const double number = std::trunc(value->doubleValue);
            if (!(number >= 0.0 && number < 18446744073709551616.0))
                return false;
            out = static_cast<uint64_t>(number);
        }
        return true;
    case LibraryValueKind::String:
        return value == nullptr || ParseDecimal(*value, out);
    default:
        return false;
    }
}

std::string TextOf(const LibraryIncomingValue& value)
{
    return value.text != nullptr ? std::string(value.text, value.length) : std::string();
}

void WriteString(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void*)
{
    const auto& text = *static_cast<const std::string*>(value);
    writer->String(writer, text.c_str(), text.size());
}

bool ReadString(const LibraryIncomingValue* value, const void*, uint32_t kind, LibraryTypeDescriptor*, void** target)
{
    if (kind != Kind(LibraryValueKind::String))
        return false;
    if (value != nullptr)
        *static_cast<std::string*>(*target) = TextOf(*value);
    return true;
}

void WriteJson(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void*)
{
    const auto& json = *static_cast<const LibraryJsonValue*>(value);
    writer->JsonText(writer, json.text.c_str(), json.text.size());
}

bool ReadJson(const LibraryIncomingValue* value, const void*, uint32_t kind, LibraryTypeDescriptor*, void** target)
{
    if (kind != Kind(LibraryValueKind::JsonText))
        return false;
    if (value != nullptr)
        static_cast<LibraryJsonValue*>(*target)->text = TextOf(*value);
    return true;
}

// ---- Optionals ------------------------------------------------------------------------------

template <typename T>
const LibraryTypeDescriptor& InnerDescriptor();

template <typename T>
void WriteOptional(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void* context)
{
    const auto& optional = *static_cast<const std::optional<T>*>(value);
    if (!optional) {
        writer->Null(writer);
        return;
    }
    const LibraryTypeDescriptor& inner = InnerDescriptor<T>();
    inner.writer(&*optional, inner.nested, writer, context);
}

// Engages the optional (with its defaults) at its first event, then reads into the value.
template <typename T>
bool ReadOptional(const LibraryIncomingValue* value, const void* parameter, uint32_t kind,
                  LibraryTypeDescriptor* next, void** target)
{
    auto& optional = *static_cast<std::optional<T>*>(*target);
    const LibraryTypeDescriptor& inner = InnerDescriptor<T>();
    const bool engagedHere = !optional;
    if (engagedHere)
        optional.emplace();
    void* valueTarget = &*optional;
    if (!inner.reader(value, parameter, kind, next, &valueTarget)) {
        if (engagedHere)
            optional.reset();  // a refused event changes nothing
        return false;
    }
    *target = valueTarget;
    return true;
}

// ---- Lists and maps -------------------------------------------------------------------------

void WriteStringList(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void* context)
{
    const auto& list = *static_cast<const std::vector<std::string>*>(value);
    writer->ListBegin(writer, list.size());
    for (const std::string& element : list)
        WriteString(&element, nullptr, writer, context);
    writer->ListEnd(writer);
}

bool ReadStringList(const LibraryIncomingValue*, const void* parameter, uint32_t kind, LibraryTypeDescriptor* next,
                    void** target)
{
    if (kind != Kind(LibraryValueKind::ListElement))
        return false;
    if (parameter == nullptr)
        return true;  // a null list event: nothing to fill
    const auto& event = *static_cast<const LibraryListEvent*>(parameter);
    auto& list = *static_cast<std::vector<std::string>*>(*target);
    // The announced count is the library's; an index past it is refused rather than grown into.
    if (list.empty() && event.count <= (uint64_t{1} << 24))
        list.resize(static_cast<size_t>(event.count));
    if (event.index >= list.size())
        return false;
    *next = LibraryDescriptorOf<std::string>();
    *target = &list[static_cast<size_t>(event.index)];
    return true;
}

void WriteJsonMap(const void* value, const LibraryFieldTable*, LibraryValueWriter* writer, void* context)
{
    const auto& map = *static_cast<const LibraryJsonMap*>(value);
    writer->MapBegin(writer, map.size());
    for (const auto& [key, json] : map) {
        writer->MapKey(writer, key.c_str(), key.size());
        WriteJson(&json, nullptr, writer, context);
    }
    writer->MapEnd(writer);
}

bool ReadJsonMap(const LibraryIncomingValue*, const void* parameter, uint32_t kind, LibraryTypeDescriptor* next,
                 void** target)
{
    if (kind != Kind(LibraryValueKind::MapEntry))
        return false;
    if (parameter == nullptr)
        return true;
    const auto& event = *static_cast<const LibraryMapEvent*>(parameter);
    auto& map = *static_cast<LibraryJsonMap*>(*target);
    if (map.empty() && event.count <= (uint64_t{1} << 24))
        map.reserve(static_cast<size_t>(event.count));
    const std::string key = event.key != nullptr ? std::string(event.key, event.keyLength) : std::string();
    *next = LibraryDescriptorOf<LibraryJsonValue>();
    *target = &map[key];
    return true;
}

// ---- Records --------------------------------------------------------------------------------

bool ReadRecord(const LibraryFieldTable& fields, const void* parameter, uint32_t kind, LibraryTypeDescriptor* next,
                void** target)
{
    if (kind != Kind(LibraryValueKind::RecordField))
        return false;
    if (parameter == nullptr)
        return true;  // a null record event leaves the record as it is
    const auto& event = *static_cast<const LibraryFieldEvent*>(parameter);
    if (event.index >= fields.count)
        return false;
    const LibraryFieldEntry& field = fields.fields[event.index];
    *next = field.type();
    *target = field.address(*target);
    return true;
}

template <typename Record>
struct RecordFields;  // static const LibraryFieldTable table;

template <typename Record>
bool ReadRecordOf(const LibraryIncomingValue*, const void* parameter, uint32_t kind, LibraryTypeDescriptor* next,
                  void** target)
{
    return ReadRecord(RecordFields<Record>::table, parameter, kind, next, target);
}

template <typename Record, auto Member>
void* FieldAddress(void* record)
{
    return &(static_cast<Record*>(record)->*Member);
}

#define VESK_FIELD(Record, member) \
    LibraryFieldEntry{#member, &FieldAddress<Record, &Record::member>, &LibraryDescriptorOf<decltype(Record::member)>}

#define VESK_RECORD_FIELDS(Record, ...)                                                                     \
    template <>                                                                                             \
    struct RecordFields<Record> {                                                                           \
        static constexpr LibraryFieldEntry entries[] = {__VA_ARGS__};                                       \
        static constexpr LibraryFieldTable table{entries, static_cast<uint32_t>(std::size(entries))};       \
    };

}  // namespace

void WriteLibraryStruct(const void* record, const LibraryFieldTable* fields, LibraryValueWriter* writer, void* context)
{
    writer->RecordBegin(writer, fields->count);
    for (uint32_t i = 0; i < fields->count; ++i) {
        const LibraryFieldEntry& field = fields->fields[i];
        writer->FieldName(writer, field.name, std::char_traits<char>::length(field.name));
        const LibraryTypeDescriptor& type = field.type();
        type.writer(field.address(const_cast<void*>(record)), type.nested, writer, context);
    }
    writer->RecordEnd(writer);
}

// ---- Descriptors of the scalar and container types -------------------------------------------

#define VESK_PLAIN_DESCRIPTOR(Type, write, read)                       \
    template <>                                                        \
    const LibraryTypeDescriptor& LibraryDescriptorOf<Type>()           \
    {                                                                  \
        static const LibraryTypeDescriptor descriptor{nullptr, write, read}; \
        return descriptor;                                             \
    }

VESK_PLAIN_DESCRIPTOR(bool, WriteBool, ReadBool)
VESK_PLAIN_DESCRIPTOR(int64_t, WriteSigned, ReadSigned)
VESK_PLAIN_DESCRIPTOR(uint64_t, WriteUnsigned, ReadUnsigned)
VESK_PLAIN_DESCRIPTOR(std::string, WriteString, ReadString)
VESK_PLAIN_DESCRIPTOR(LibraryJsonValue, WriteJson, ReadJson)
VESK_PLAIN_DESCRIPTOR(std::vector<std::string>, WriteStringList, ReadStringList)
VESK_PLAIN_DESCRIPTOR(LibraryJsonMap, WriteJsonMap, ReadJsonMap)
VESK_PLAIN_DESCRIPTOR(std::optional<std::string>, WriteOptional<std::string>, ReadOptional<std::string>)
VESK_PLAIN_DESCRIPTOR(std::optional<LibraryJsonValue>, WriteOptional<LibraryJsonValue>,
                      ReadOptional<LibraryJsonValue>)
VESK_PLAIN_DESCRIPTOR(std::optional<LibraryJsonMap>, WriteOptional<LibraryJsonMap>, ReadOptional<LibraryJsonMap>)

namespace {

template <typename T>
const LibraryTypeDescriptor& InnerDescriptor()
{
    return LibraryDescriptorOf<T>();
}

}  // namespace

// ---- The records, fields in ascending name order --------------------------------------------

namespace {
VESK_RECORD_FIELDS(LibraryMessagingMessage, VESK_FIELD(LibraryMessagingMessage, ackRequired),
                   VESK_FIELD(LibraryMessagingMessage, id), VESK_FIELD(LibraryMessagingMessage, payload),
                   VESK_FIELD(LibraryMessagingMessage, resource), VESK_FIELD(LibraryMessagingMessage, service),
                   VESK_FIELD(LibraryMessagingMessage, timestamp), VESK_FIELD(LibraryMessagingMessage, version))
VESK_RECORD_FIELDS(LibraryMessagingSession, VESK_FIELD(LibraryMessagingSession, state),
                   VESK_FIELD(LibraryMessagingSession, token), VESK_FIELD(LibraryMessagingSession, tokenType))
VESK_RECORD_FIELDS(LibraryConfigurationStatus, VESK_FIELD(LibraryConfigurationStatus, readiness),
                   VESK_FIELD(LibraryConfigurationStatus, updateId))
VESK_RECORD_FIELDS(LibrarySignOnConfigReadyState, VESK_FIELD(LibrarySignOnConfigReadyState, configAuthProgress),
                   VESK_FIELD(LibrarySignOnConfigReadyState, ready))
VESK_RECORD_FIELDS(LibrarySignOnUserInfo, VESK_FIELD(LibrarySignOnUserInfo, userInfo))
VESK_RECORD_FIELDS(LibrarySignOnAccessToken, VESK_FIELD(LibrarySignOnAccessToken, expiry),
                   VESK_FIELD(LibrarySignOnAccessToken, scopes), VESK_FIELD(LibrarySignOnAccessToken, token))
VESK_RECORD_FIELDS(LibrarySignOnIdToken, VESK_FIELD(LibrarySignOnIdToken, expiry),
                   VESK_FIELD(LibrarySignOnIdToken, token))
VESK_RECORD_FIELDS(LibrarySignOnAuthorization, VESK_FIELD(LibrarySignOnAuthorization, accessToken),
                   VESK_FIELD(LibrarySignOnAuthorization, idToken), VESK_FIELD(LibrarySignOnAuthorization, isDPoPBound))
VESK_RECORD_FIELDS(LibrarySignOnAuthorizationResponse,
                   VESK_FIELD(LibrarySignOnAuthorizationResponse, authorization),
                   VESK_FIELD(LibrarySignOnAuthorizationResponse, country),
                   VESK_FIELD(LibrarySignOnAuthorizationResponse, type))
VESK_RECORD_FIELDS(LibrarySignOnAccount, VESK_FIELD(LibrarySignOnAccount, currentAccountId),
                   VESK_FIELD(LibrarySignOnAccount, currentPlatformId), VESK_FIELD(LibrarySignOnAccount, subject))
VESK_RECORD_FIELDS(LibrarySignOnError, VESK_FIELD(LibrarySignOnError, error),
                   VESK_FIELD(LibrarySignOnError, errorDescription))
}  // namespace

#define VESK_RECORD_DESCRIPTORS(Record)                                                                   \
    template <>                                                                                           \
    const LibraryTypeDescriptor& LibraryDescriptorOf<Record>()                                            \
    {                                                                                                     \
        static const LibraryTypeDescriptor descriptor{&RecordFields<Record>::table, WriteLibraryStruct,   \
                                                      ReadRecordOf<Record>};                              \
        return descriptor;                                                                                \
    }                                                                                                     \
    template <>                                                                                           \
    const LibraryTypeDescriptor& LibraryDescriptorOf<std::optional<Record>>()                             \
    {                                                                                                     \
        static const LibraryTypeDescriptor descriptor{&RecordFields<Record>::table, WriteOptional<Record>, \
                                                      ReadOptional<Record>};                              \
        return descriptor;                                                                                \
    }

VESK_RECORD_DESCRIPTORS(LibraryMessagingMessage)
VESK_RECORD_DESCRIPTORS(LibraryMessagingSession)
VESK_RECORD_DESCRIPTORS(LibraryConfigurationStatus)
VESK_RECORD_DESCRIPTORS(LibrarySignOnConfigReadyState)
VESK_RECORD_DESCRIPTORS(LibrarySignOnUserInfo)
VESK_RECORD_DESCRIPTORS(LibrarySignOnAccessToken)
VESK_RECORD_DESCRIPTORS(LibrarySignOnIdToken)
VESK_RECORD_DESCRIPTORS(LibrarySignOnAuthorization)
VESK_RECORD_DESCRIPTORS(LibrarySignOnAuthorizationResponse)
VESK_RECORD_DESCRIPTORS(LibrarySignOnAccount)
VESK_RECORD_DESCRIPTORS(LibrarySignOnError)

// ---- Reading a chain of events --------------------------------------------------------------

bool ReadLibraryValuePath(const LibraryTypeDescriptor& root, void* target, const std::vector<LibraryReadEvent>& chain)
{
    LibraryTypeDescriptor level = root;
    void* levelTarget = target;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (level.reader == nullptr)
            return false;  // the previous event was a scalar: nothing is open
        const LibraryReadEvent& event = chain[i];
        const void* parameter = nullptr;
        switch (static_cast<LibraryValueKind>(event.kind)) {
        case LibraryValueKind::ListElement: parameter = event.isNull ? nullptr : &event.list; break;
        case LibraryValueKind::MapEntry: parameter = event.isNull ? nullptr : &event.map; break;
        case LibraryValueKind::RecordField: parameter = event.isNull ? nullptr : &event.field; break;
        default: break;
        }
        LibraryTypeDescriptor next;
        if (!level.reader(event.isNull ? nullptr : &event.value, parameter, event.kind, &next, &levelTarget))
            return false;
        level = next;
    }
    return true;
}

}  // namespace Vesk::Client
