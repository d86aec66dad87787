// Records that travel between the back end and the launcher library, walked field by field: writing
// calls a table of writer entries that the library supplies (`LibraryValueWriter`); reading is a
// sequence of value events from the library, each handled by the reader of the type being filled.
// Both directions are driven by static descriptors of each native record.
//
// Reading: the library keeps the levels. An event is handed to the reader of the current level
// with the incoming value (null for a null), the event's parameter and its kind; a container's
// reader (list element, map entry, record field) names the next level's descriptor and target,
// to which the library hands the next event of that value. Every reader refuses (returns false) an
// event of a kind that does not fit its type; a null value of a fitting kind leaves the target
// unchanged (an optional is engaged, with its defaults, first).
//
// Threads: descriptors are immutable; a read or write touches only its own target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {

// The library's writer: pointer-sized entries, each called with the table itself first.
struct LibraryValueWriter {
    void (*Null)(LibraryValueWriter* writer);
    void (*Bool)(LibraryValueWriter* writer, bool value);
    void (*Signed)(LibraryValueWriter* writer, int64_t value);
    void (*Unsigned)(LibraryValueWriter* writer, uint64_t value);
    void* unusedEntry;
    void (*String)(LibraryValueWriter* writer, const char* text, size_t length);
    void (*JsonText)(LibraryValueWriter* writer, const char* text, size_t length);
    void (*ListBegin)(LibraryValueWriter* writer, size_t count);
    void (*ListEnd)(LibraryValueWriter* writer);
    void (*MapBegin)(LibraryValueWriter* writer, size_t count);
    void (*MapEnd)(LibraryValueWriter* writer);
    void (*MapKey)(LibraryValueWriter* writer, const char* text, size_t length);
    void (*RecordBegin)(LibraryValueWriter* writer, size_t fieldCount);
    void (*RecordEnd)(LibraryValueWriter* writer);
    void (*FieldName)(LibraryValueWriter* writer, const char* text, size_t length);
};

}  // extern "C"

static_assert(offsetof(LibraryValueWriter, String) == 40);
static_assert(offsetof(LibraryValueWriter, FieldName) == 112);

namespace Vesk::Client {

// The kinds of the read events.
enum class LibraryValueKind : uint32_t {
    Null = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Double = 4,
    String = 5,
    JsonText = 6,
    ListElement = 7,
    MapEntry = 8,
    RecordField = 9,
};

// An incoming scalar; the member of the event's kind is set (text and length for 5 and 6).
struct LibraryIncomingValue {
    bool boolean = false;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double doubleValue = 0;
    const char* text = nullptr;
    size_t length = 0;
};

// The parameters of the container events.
struct LibraryListEvent {
    uint64_t index = 0;
    uint64_t count = 0;
};
struct LibraryMapEvent {
    const char* key = nullptr;
    size_t keyLength = 0;
    uint64_t count = 0;
};
struct LibraryFieldEvent {
    uint32_t index = 0;
};

struct LibraryFieldEntry;

// A record's fields, in ascending name order; empty for other types.
struct LibraryFieldTable {
    const LibraryFieldEntry* fields = nullptr;
    uint32_t count = 0;
};

struct LibraryTypeDescriptor;

using LibraryWriteFunction = void (*)(const void* value, const LibraryFieldTable* nested, LibraryValueWriter* writer,
                                      void* context);
// value: null for a null; parameter: the container event's parameter (null for scalars). A
// container's reader fills `next` and moves `target` to the element, entry value or field.
using LibraryReadFunction = bool (*)(const LibraryIncomingValue* value, const void* parameter, uint32_t kind,
                                     LibraryTypeDescriptor* next, void** target);

struct LibraryTypeDescriptor {
    const LibraryFieldTable* nested = nullptr;
    LibraryWriteFunction writer = nullptr;
    LibraryReadFunction reader = nullptr;
};

struct LibraryFieldEntry {
    const char* name;
    void* (*address)(void* record);  // the field inside the native record
    const LibraryTypeDescriptor& (*type)();
};

// A JSON value: text that is JSON, written and read as JSON text rather than as a string.
struct LibraryJsonValue {
    std::string text;
    bool operator==(const LibraryJsonValue&) const = default;
};
using LibraryJsonMap = std::unordered_map<std::string, LibraryJsonValue>;

// ---- The records ---------------------------------------------------------------------------

struct LibraryMessagingMessage {
    bool ackRequired = false;
    std::string id;
    std::string payload;
    std::string resource;
    std::string service;
    int64_t timestamp = 0;
    std::string version;
};

struct LibraryMessagingSession {
    std::string state = "Disconnected";
    std::string token;
    std::string tokenType = "Unavailable";
};

struct LibraryConfigurationStatus {
    std::string readiness = "NotReady";
    uint64_t updateId = 0;
};

struct LibrarySignOnConfigReadyState {
    std::string configAuthProgress = "None";
    bool ready = false;
};

struct LibrarySignOnUserInfo {
    std::string userInfo;
};

struct LibrarySignOnAccessToken {
    uint64_t expiry = 0;
    std::vector<std::string> scopes;
    std::string token;
};

struct LibrarySignOnIdToken {
    uint64_t expiry = 0;
    std::string token;
};

struct LibrarySignOnAuthorization {
    LibrarySignOnAccessToken accessToken;
    LibrarySignOnIdToken idToken;
    bool isDPoPBound = false;
};

struct LibrarySignOnAuthorizationResponse {
    LibrarySignOnAuthorization authorization;
    std::string country;
    std::string type;
};

struct LibrarySignOnAccount {
    uint64_t currentAccountId = 0;
    std::string currentPlatformId;
    std::string subject;
};

struct LibrarySignOnError {
    std::string error;
    std::string errorDescription;
};

// ---- Descriptors ---------------------------------------------------------------------------

// The descriptor of each native type. Records come as the record and as an optional record.
template <typename T>
const LibraryTypeDescriptor& LibraryDescriptorOf();

#define VESK_LIBRARY_DESCRIBED_TYPES(X)                                                                     \
    X(bool) X(int64_t) X(uint64_t) X(std::string) X(LibraryJsonValue) X(std::vector<std::string>)             \
    X(LibraryJsonMap) X(std::optional<std::string>) X(std::optional<LibraryJsonValue>)                        \
    X(std::optional<LibraryJsonMap>) X(LibraryMessagingMessage) X(std::optional<LibraryMessagingMessage>)     \
    X(LibraryMessagingSession) X(std::optional<LibraryMessagingSession>) X(LibraryConfigurationStatus)        \
    X(std::optional<LibraryConfigurationStatus>) X(LibrarySignOnConfigReadyState)                             \
    X(std::optional<LibrarySignOnConfigReadyState>) X(LibrarySignOnUserInfo)                                  \
    X(std::optional<LibrarySignOnUserInfo>) X(LibrarySignOnAccessToken) X(std::optional<LibrarySignOnAccessToken>) \
    X(LibrarySignOnIdToken) X(std::optional<LibrarySignOnIdToken>) X(LibrarySignOnAuthorization)              \
    X(std::optional<LibrarySignOnAuthorization>) X(LibrarySignOnAuthorizationResponse)                        \
    X(std::optional<LibrarySignOnAuthorizationResponse>) X(LibrarySignOnAccount)                              \
    X(std::optional<LibrarySignOnAccount>) X(LibrarySignOnError) X(std::optional<LibrarySignOnError>)

#define VESK_DECLARE_LIBRARY_DESCRIPTOR(Type) template <> const LibraryTypeDescriptor& LibraryDescriptorOf<Type>();
VESK_LIBRARY_DESCRIBED_TYPES(VESK_DECLARE_LIBRARY_DESCRIPTOR)
#undef VESK_DECLARE_LIBRARY_DESCRIPTOR

// Writes the value through the library's writer.
template <typename T>
void WriteLibraryValue(const T& value, LibraryValueWriter& writer, void* context = nullptr)
{
    const LibraryTypeDescriptor& type = LibraryDescriptorOf<T>();
    type.writer(&value, type.nested, &writer, context);
}

// Record begin (field count), per field its name and value, record end.
void WriteLibraryStruct(const void* record, const LibraryFieldTable* fields, LibraryValueWriter* writer,
                        void* context);

// One read event as the library sends it.
struct LibraryReadEvent {
    uint32_t kind = 0;
    bool isNull = false;
    LibraryIncomingValue value;
    LibraryListEvent list;
    LibraryMapEvent map;
    LibraryFieldEvent field;
};

// Hands a chain of events to the levels it opens, starting at the root: the first event goes to
// the root's reader, each later one to the level the previous event opened. False when a reader
// refuses an event or the chain goes on past a scalar. This is the library's side of one value
// path, for stand-ins and tests.
bool ReadLibraryValuePath(const LibraryTypeDescriptor& root, void* target, const std::vector<LibraryReadEvent>& chain);

}  // namespace Vesk::Client
