// CBindingProperty: the packed 16-byte C record of a value at module boundaries (plug-in manager
// and plug-ins, the C-level requests, results and events), with its conversions to and from
// BindingProperty.
//
// Everything a record owns (owned texts and blobs, element arrays, map entry arrays and owned
// keys) comes from the C allocator (malloc, strdup) and is released with free by
// CBindingProperty::Clear, in whichever module holds the record. Records are plain data: zero them
// ({}) before first use and Clear them when done; copying a record copies its pointers, not what
// they own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/binding/packed_field.h"

namespace Vesk {

class BindingManager;
class BindingProperty;
struct CBindingMapEntry;

enum class CBindingPropertyKind : uint32_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    BorrowedString = 5,  // NUL-terminated text owned by someone else; count = length
    OwnedString = 6,     // NUL-terminated text from the C allocator; count = length
    BorrowedBlob = 7,    // bytes owned by someone else; count = byte count
    OwnedBlob = 8,       // bytes from the C allocator; count = byte count
    Array = 9,           // `count` consecutive CBindingProperty records from the C allocator
    Map = 10,            // `count` consecutive CBindingMapEntry records from the C allocator
};

#pragma pack(push, 1)

// {uint32 kind; 8-byte payload; uint32 count}, no padding.
struct CBindingProperty {
    PackedField<uint32_t> kind;
    unsigned char payload[8];  // bool in the first byte, int64, uint64, double or a pointer
    PackedField<uint32_t> count;

    // Frees what the record owns (by kind; arrays and maps element by element, at any depth),
    // then sets all 16 bytes to zero.
    void Clear() noexcept;
    // Clear, then kind 6 with a strdup copy of the text (up to its NUL); false when out of memory.
    bool SetOwnedString(const char* text) noexcept;
    // Clear, then kind 8 with a malloc copy of the bytes; false when out of memory or over 4 GiB.
    bool SetOwnedBlob(const void* bytes, size_t size) noexcept;

    // Scalar and borrowed forms. They do not Clear: use them on a zeroed or cleared record.
    void SetBool(bool value) noexcept;
    void SetSigned(int64_t value) noexcept;
    void SetUnsigned(uint64_t value) noexcept;
    void SetFloat(double value) noexcept;
    void SetBorrowedString(const char* text, uint32_t length) noexcept;
    void SetBorrowedBlob(const void* bytes, uint32_t size) noexcept;

    CBindingPropertyKind GetKind() const noexcept { return static_cast<CBindingPropertyKind>(kind.Get()); }
    uint32_t GetCount() const noexcept { return count.Get(); }
    bool GetBool() const noexcept { return payload[0] != 0; }
    int64_t GetSigned() const noexcept { return Payload<int64_t>(); }
    uint64_t GetUnsigned() const noexcept { return Payload<uint64_t>(); }
    double GetFloat() const noexcept { return Payload<double>(); }
    const char* GetText() const noexcept { return Payload<const char*>(); }
    const void* GetBytes() const noexcept { return Payload<const void*>(); }
    CBindingProperty* GetElements() const noexcept { return Payload<CBindingProperty*>(); }
    CBindingMapEntry* GetEntries() const noexcept { return Payload<CBindingMapEntry*>(); }

    template <typename T>
    T Payload() const noexcept {
        static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, payload, sizeof(T));
        return value;
    }
    template <typename T>
    void SetPayload(T value) noexcept {
        static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>);
        std::memset(payload, 0, sizeof(payload));
        std::memcpy(payload, &value, sizeof(T));
    }
};

// One member of a map record: {key pointer; value; keyOwned}, 25 bytes.
struct CBindingMapEntry {
    PackedField<const char*> key;  // NUL-terminated member name
    CBindingProperty value;
    uint8_t keyOwned;  // 1: the key came from the C allocator and is freed with the entry
};

// The three fields that head the result record of a C-level call and the status record used while
// arguments are converted: {value; error text; errorTextOwned}, 25 bytes.
struct CBindingStatus {
    CBindingProperty value;
    PackedField<const char*> errorText;
    uint8_t errorTextOwned;
};

#pragma pack(pop)

static_assert(sizeof(CBindingProperty) == 16 && alignof(CBindingProperty) == 1);
static_assert(sizeof(CBindingMapEntry) == 25 && alignof(CBindingMapEntry) == 1);
static_assert(sizeof(CBindingStatus) == 25 && alignof(CBindingStatus) == 1);
static_assert(std::is_trivially_copyable_v<CBindingProperty> && std::is_standard_layout_v<CBindingProperty>);

// Clears the status's value and stores a strdup copy of the message as its owned error text (an
// owned error text stored before is freed first).
void SetErrorText(CBindingStatus& status, const std::string& message);

// Converts a value into a C record (which is cleared first). Enum values become owned strings of
// their declared names when `manager` declares the enum, else signed numbers. Strings stop at
// their first NUL. False when memory runs out or a text, blob or container exceeds the 32-bit
// count; what was built stays in the target for Clear to release.
bool ConvertToCBindingProperty(CBindingProperty& target, const BindingProperty& source,
                               const BindingManager* manager);

// Converts a C record into a value. Collections and structures merge into an existing collection
// or structure of the target (elements and members not named by the record stay). A kind above
// 10 leaves the target unchanged. Null pointers are read as empty texts, blobs and containers.
// Always true.
bool ConvertFromCBindingProperty(BindingProperty& target, const CBindingProperty& source);

}  // namespace Vesk
