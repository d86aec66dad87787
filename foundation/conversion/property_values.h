// Typed property values: the per-type primitives of the class property tables (classes identified
// by a 32-bit hash, each property with a one-byte type code). What a code means, how a value of it
// is read from a byte stream (plain, optional with a presence byte, optional with an absent
// value), skipped, and assigned from a BindingProperty, and how a class gains a property entry.
//
// Streams are little-endian; floats are IEEE 754 single precision. Codes 0 and 19 and above have
// nothing to read, skip or assign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/astring.h"
#include "foundation/system/array.h"

namespace Vesk {

class BindingProperty;
struct PropertyClassInfo;

enum class PropertyTypeCode : uint8_t {
    None = 0,
    Bool = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Vector2 = 11,
    Vector3 = 12,
    Vector4 = 13,
    Matrix44 = 14,
    Color = 15,
    String = 16,  // native form AString; in a stream a 16-bit length, then the bytes
    Hash32 = 17,
    Hash64 = 18,
};

struct PropertyVector2 {
    float x, y;
};
struct PropertyVector3 {
    float x, y, z;
};
struct PropertyVector4 {
    float x, y, z, w;
};
struct PropertyMatrix44 {
    float m[16];
};
struct PropertyColor {
    uint8_t b, g, r, a;
};

// The byte stream a property value is read from (supplied by the caller). Read fills exactly
// `count` bytes or reports the shortfall its own way; the primitives do not check.
class PropertyStream {
public:
    virtual ~PropertyStream() = default;
    virtual void Read(void* buffer, size_t count) = 0;
    virtual uint64_t Tell() const = 0;
    virtual void Seek(uint64_t position) = 0;
};

// Receives new values of one property in place of a store at object plus offset.
class PropertySetter {
public:
    virtual ~PropertySetter() = default;
    // `value` points to a value of the property's native form.
    virtual void Set(void* object, const void* value) const = 0;
};

// Handlers of container and nested-object properties (used by the property-file reader).
class PropertyContainerHandler {
public:
    virtual ~PropertyContainerHandler() = default;
};
class PropertyObjectHandler {
public:
    virtual ~PropertyObjectHandler() = default;
};

struct PropertyEntry {
    PropertyClassInfo* owner = nullptr;
    uint32_t nameHash = 0;
    uint32_t offset = 0;  // byte offset of the value inside the object
    PropertyTypeCode elementType = PropertyTypeCode::None;  // containers
    PropertyTypeCode type = PropertyTypeCode::None;
    std::unique_ptr<PropertyContainerHandler> containerHandler;
    std::unique_ptr<PropertyObjectHandler> objectHandler;
    std::unique_ptr<PropertySetter> setter;
};

struct PropertyClassInfo {
    uint32_t classHash = 0;
    Array<PropertyEntry> properties;  // grows by half its capacity plus one

    // Appends a Hash64 entry (element code None, no handlers) taking ownership of the setter.
    PropertyEntry& AddProperty(uint32_t nameHash, uint32_t offset, std::unique_ptr<PropertySetter> setter);
};

// Bytes a value of the code occupies in a stream (String: 0, its length is variable) and in an
// object (String: sizeof(AString)). 0 for codes without a value.
size_t PropertyStreamSize(PropertyTypeCode code) noexcept;
size_t PropertyNativeSize(PropertyTypeCode code) noexcept;

// Reads one value into the property: through its setter, else at object plus offset.
void ReadPropertyValue(PropertyTypeCode code, const PropertyEntry& entry, void* object, PropertyStream& stream);

// Flagged optional layout: the value followed by one presence byte (at PropertyNativeSize).
// Presence 0 sets the presence byte to 0 and leaves the value; otherwise the value is read and the
// presence byte set to 1.
void ReadOptionalPropertyValue(PropertyTypeCode code, void* field, uint8_t presence, PropertyStream& stream);

// Compact optional layout: absence is a reserved value (Int32 2147483647, UInt32/UInt64 all ones,
// Int64 9223372036854775807, Float and the x of the vectors the largest finite float), bit 1 of a
// Bool byte (bit 0 holds the value), or a presence byte after the value for the other codes.
void ReadPropertyValueOrAbsent(PropertyTypeCode code, void* field, uint8_t presence, PropertyStream& stream);

// Reads and discards one value (a String's length, then a seek past its bytes).
void SkipPropertyValue(PropertyTypeCode code, PropertyStream& stream);

// Assigns a value of the code from `input` with the typed readers (their messages are dropped).
// With a setter, `target` is the object handed to it, which is called only on success; without
// one, `target` is the field (scalars store the reader's result, 0 on failure). Hash32 and Hash64
// take a number, else the hash of the text (FNV-1a 32 or XXH64, both of the lower-cased text).
// True when the value was read.
bool AssignPropertyFromBindingProperty(PropertyTypeCode code, const PropertySetter* setter, void* target,
                                       const BindingProperty& input);

// 32-bit FNV-1a with 'A'-'Z' lowered before each step; property names use start 2166136261.
uint32_t HashLowerFnv1a32(const char* text, size_t length, uint32_t start) noexcept;
// XXH64 (seed 0) of the text with 'A'-'Z' lowered.
uint64_t HashLowerXxh64(const char* text, size_t length);

void SetIdentityMatrix(PropertyMatrix44& matrix) noexcept;
void CopyMatrix44(PropertyMatrix44& target, const PropertyMatrix44& source) noexcept;

}  // namespace Vesk
