// Typed property values: stream reads and skips, optional layouts, assignment from a value.
#include "foundation/conversion/property_values.h"

#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <xxhash.h>

#include "foundation/conversion/binding_conversion.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

static_assert(std::endian::native == std::endian::little, "property streams are little-endian, as is the host");

namespace {

constexpr float kAbsentFloat = FLT_MAX;

unsigned char* Bytes(void* pointer) noexcept { return static_cast<unsigned char*>(pointer); }

// Reads one value of the code into `destination` (a value of the code's native form).
void ReadValueInto(PropertyTypeCode code, void* destination, PropertyStream& stream) {
    if (code == PropertyTypeCode::String) {
        uint16_t length = 0;
        stream.Read(&length, sizeof(length));
        AString& text = *static_cast<AString*>(destination);
        text.Resize(length);
        if (length != 0) {
            stream.Read(text.Data(), length);
        }
        return;
    }
    const size_t size = PropertyStreamSize(code);
    if (size != 0) {
        stream.Read(destination, size);
    }
}

// Storage for one temporary value of any fixed-size code.
union FixedValue {
    unsigned char bytes[64];
    PropertyMatrix44 matrix;
};

void ReadThroughSetter(PropertyTypeCode code, const PropertySetter& setter, void* object, PropertyStream& stream) {
    if (code == PropertyTypeCode::String) {
        AString text;
        ReadValueInto(code, &text, stream);
        setter.Set(object, &text);
        return;
    }
    FixedValue value;
    std::memset(&value, 0, sizeof(value));
    ReadValueInto(code, value.bytes, stream);
    setter.Set(object, value.bytes);
}

bool IsValueCode(PropertyTypeCode code) noexcept {
    return code >= PropertyTypeCode::Bool && code <= PropertyTypeCode::Hash64;
}

// Stores a scalar: through the setter only on success, else into the field whatever the outcome.
template <typename T>
bool StoreScalar(const PropertySetter* setter, void* target, T value, bool ok) {
    if (setter != nullptr) {
        if (ok) {
            setter->Set(target, &value);
        }
    } else {
        std::memcpy(target, &value, sizeof(T));
    }
    return ok;
}

// Stores a compound value only on success.
template <typename T>
bool StoreWhole(const PropertySetter* setter, void* target, const T& value, bool ok) {
    if (ok) {
        if (setter != nullptr) {
            setter->Set(target, &value);
        } else {
            std::memcpy(target, &value, sizeof(T));
        }
    }
    return ok;
}

template <typename T>
bool AssignSigned(const PropertySetter* setter, void* target, const BindingProperty& input, const char* typeName) {
    BindingResult status;
    const int64_t value = AssignSignedFromBindingProperty(status, input, "", std::numeric_limits<T>::min(),
                                                          std::numeric_limits<T>::max(), typeName);
    return StoreScalar(setter, target, static_cast<T>(value), status.ok);
}

template <typename T>
bool AssignUnsigned(const PropertySetter* setter, void* target, const BindingProperty& input, const char* typeName) {
    BindingResult status;
    const uint64_t value =
        AssignUnsignedFromBindingProperty(status, input, "", std::numeric_limits<T>::max(), typeName);
    return StoreScalar(setter, target, static_cast<T>(value), status.ok);
}

bool ReadFloat(const BindingProperty& input, float& out) {
    BindingResult status;
    out = static_cast<float>(AssignDoubleFromBindingProperty(status, input, "", -FLT_MAX, FLT_MAX, "float"));
    return status.ok;
}

// Reads every named member as a float (all of them, even after a failure).
bool ReadFloatMembers(const BindingProperty& input, const char* const* names, size_t count, float* out) {
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        ok = ReadFloat(input.GetMember(names[i]), out[i]) && ok;
    }
    return ok;
}

bool ReadText(const BindingProperty& input, std::string& text) {
    BindingResult status;
    text = AssignStringFromBindingProperty(status, input, "", nullptr);
    return status.ok;
}

}  // namespace

size_t PropertyStreamSize(PropertyTypeCode code) noexcept {
    switch (code) {
    case PropertyTypeCode::Bool:
    case PropertyTypeCode::Int8:
    case PropertyTypeCode::UInt8:
        return 1;
    case PropertyTypeCode::Int16:
    case PropertyTypeCode::UInt16:
        return 2;
    case PropertyTypeCode::Int32:
    case PropertyTypeCode::UInt32:
    case PropertyTypeCode::Float:
    case PropertyTypeCode::Color:
    case PropertyTypeCode::Hash32:
        return 4;
    case PropertyTypeCode::Int64:
    case PropertyTypeCode::UInt64:
    case PropertyTypeCode::Vector2:
    case PropertyTypeCode::Hash64:
        return 8;
    case PropertyTypeCode::Vector3:
        return 12;
    case PropertyTypeCode::Vector4:
        return 16;
    case PropertyTypeCode::Matrix44:
        return 64;
    default:
        return 0;
    }
}

size_t PropertyNativeSize(PropertyTypeCode code) noexcept {
    return code == PropertyTypeCode::String ? sizeof(AString) : PropertyStreamSize(code);
}

PropertyEntry& PropertyClassInfo::AddProperty(uint32_t nameHash, uint32_t offset,
                                              std::unique_ptr<PropertySetter> setter) {
    PropertyEntry entry;
    entry.owner = this;
    entry.nameHash = nameHash;
    entry.offset = offset;
    entry.elementType = PropertyTypeCode::None;
    entry.type = PropertyTypeCode::Hash64;
    entry.setter = std::move(setter);
    properties.PushBack(std::move(entry));
    return properties[properties.size() - 1];
}

void ReadPropertyValue(PropertyTypeCode code, const PropertyEntry& entry, void* object, PropertyStream& stream) {
    if (!IsValueCode(code)) {
        return;
    }
    if (entry.setter != nullptr) {
        ReadThroughSetter(code, *entry.setter, object, stream);
    } else {
        ReadValueInto(code, Bytes(object) + entry.offset, stream);
    }
}

void ReadOptionalPropertyValue(PropertyTypeCode code, void* field, uint8_t presence, PropertyStream& stream) {
    if (!IsValueCode(code)) {
        return;
    }
    unsigned char* present = Bytes(field) + PropertyNativeSize(code);
    if (presence == 0) {
        *present = 0;
        return;
    }
    ReadValueInto(code, field, stream);
    *present = 1;
}

void ReadPropertyValueOrAbsent(PropertyTypeCode code, void* field, uint8_t presence, PropertyStream& stream) {
    if (!IsValueCode(code)) {
        return;
    }
    unsigned char* bytes = Bytes(field);
    if (code == PropertyTypeCode::Bool) {
        if (presence == 0) {
            bytes[0] = static_cast<unsigned char>(bytes[0] & ~2u);
        } else {
            uint8_t value = 0;
            stream.Read(&value, 1);
            bytes[0] = static_cast<unsigned char>((value != 0 ? 1u : 0u) | 2u);
        }
        return;
    }
    bool hasPresenceByte = false;
    switch (code) {
    case PropertyTypeCode::Int32:
    case PropertyTypeCode::UInt32:
    case PropertyTypeCode::Int64:
    case PropertyTypeCode::UInt64:
    case PropertyTypeCode::Float:
    case PropertyTypeCode::Vector2:
    case PropertyTypeCode::Vector3:
    case PropertyTypeCode::Vector4:
        break;
    default:
        hasPresenceByte = true;
        break;
    }
    if (presence != 0) {
        ReadValueInto(code, field, stream);
        if (hasPresenceByte) {
            bytes[PropertyNativeSize(code)] = 1;
        }
        return;
    }
    switch (code) {
    case PropertyTypeCode::Int32: {
        const int32_t absent = std::numeric_limits<int32_t>::max();
        std::memcpy(bytes, &absent, sizeof(absent));
        break;
    }
    case PropertyTypeCode::UInt32: {
        const uint32_t absent = std::numeric_limits<uint32_t>::max();
        std::memcpy(bytes, &absent, sizeof(absent));
        break;
    }
    case PropertyTypeCode::Int64: {
        const int64_t absent = std::numeric_limits<int64_t>::max();
        std::memcpy(bytes, &absent, sizeof(absent));
        break;
    }
    case PropertyTypeCode::UInt64: {
        const uint64_t absent = std::numeric_limits<uint64_t>::max();
        std::memcpy(bytes, &absent, sizeof(absent));
        break;
    }
    case PropertyTypeCode::Float:
    case PropertyTypeCode::Vector2:
    case PropertyTypeCode::Vector3:
    case PropertyTypeCode::Vector4:
        std::memcpy(bytes, &kAbsentFloat, sizeof(kAbsentFloat));  // x only
        break;
    default:
        bytes[PropertyNativeSize(code)] = 0;
        break;
    }
}

void SkipPropertyValue(PropertyTypeCode code, PropertyStream& stream) {
    if (code == PropertyTypeCode::String) {
        uint16_t length = 0;
        stream.Read(&length, sizeof(length));
        stream.Seek(stream.Tell() + length);
        return;
    }
    FixedValue discarded;
    const size_t size = PropertyStreamSize(code);
    if (size != 0) {
        stream.Read(discarded.bytes, size);
    }
}

bool AssignPropertyFromBindingProperty(PropertyTypeCode code, const PropertySetter* setter, void* target,
                                       const BindingProperty& input) {
    switch (code) {
    case PropertyTypeCode::Bool: {
        BindingResult status;
        const bool value = AssignBoolFromBindingProperty(status, input, "");
        return StoreScalar(setter, target, value, status.ok);
    }
    case PropertyTypeCode::Int8:
        return AssignSigned<int8_t>(setter, target, input, "int8");
    case PropertyTypeCode::Int16:
        return AssignSigned<int16_t>(setter, target, input, "int16");
    case PropertyTypeCode::Int32:
        return AssignSigned<int32_t>(setter, target, input, "int32");
    case PropertyTypeCode::Int64:
        return AssignSigned<int64_t>(setter, target, input, "int64");
    case PropertyTypeCode::UInt8:
        return AssignUnsigned<uint8_t>(setter, target, input, "uint8");
    case PropertyTypeCode::UInt16:
        return AssignUnsigned<uint16_t>(setter, target, input, "uint16");
    case PropertyTypeCode::UInt32:
        return AssignUnsigned<uint32_t>(setter, target, input, "uint32");
    case PropertyTypeCode::UInt64:
        return AssignUnsigned<uint64_t>(setter, target, input, "uint64");
    case PropertyTypeCode::Float: {
        float value = 0.0f;
        const bool ok = ReadFloat(input, value);
        return StoreScalar(setter, target, value, ok);
    }
    case PropertyTypeCode::Vector2: {
        static const char* const kNames[] = {"x", "y"};
        PropertyVector2 value{};
        float components[2] = {};
        const bool ok = ReadFloatMembers(input, kNames, 2, components);
        std::memcpy(&value, components, sizeof(value));
        return StoreWhole(setter, target, value, ok);
    }
    case PropertyTypeCode::Vector3: {
        static const char* const kNames[] = {"x", "y", "z"};
        PropertyVector3 value{};
        float components[3] = {};
        const bool ok = ReadFloatMembers(input, kNames, 3, components);
        std::memcpy(&value, components, sizeof(value));
        return StoreWhole(setter, target, value, ok);
    }
    case PropertyTypeCode::Vector4: {
        static const char* const kNames[] = {"x", "y", "z", "w"};
        PropertyVector4 value{};
        float components[4] = {};
        const bool ok = ReadFloatMembers(input, kNames, 4, components);
        std::memcpy(&value, components, sizeof(value));
        return StoreWhole(setter, target, value, ok);
    }
    case PropertyTypeCode::Matrix44: {
        PropertyMatrix44 value;
        SetIdentityMatrix(value);
        bool ok = true;
        for (size_t i = 0; i < 16; ++i) {
            float element = 0.0f;
            if (ReadFloat(input.GetElement(i), element)) {
                value.m[i] = element;
            } else {
                ok = false;
            }
        }
        return StoreWhole(setter, target, value, ok);
    }
    case PropertyTypeCode::Color: {
        static const char* const kNames[] = {"b", "g", "r", "a"};
        uint8_t channels[4] = {};
        bool ok = true;
        for (size_t i = 0; i < 4; ++i) {
            BindingResult status;
            channels[i] =
                static_cast<uint8_t>(AssignUnsignedFromBindingProperty(status, input.GetMember(kNames[i]), "", 255, "uint8"));
            ok = status.ok && ok;
        }
        PropertyColor value{channels[0], channels[1], channels[2], channels[3]};
        return StoreWhole(setter, target, value, ok);
    }
    case PropertyTypeCode::String: {
        std::string text;
        if (!ReadText(input, text)) {
            return false;
        }
        AString value(text.data(), static_cast<uint32_t>(text.size()));
        if (setter != nullptr) {
            setter->Set(target, &value);
        } else {
            static_cast<AString*>(target)->MoveFrom(value);
        }
        return true;
    }
    case PropertyTypeCode::Hash32: {
        BindingResult status;
        uint32_t value = static_cast<uint32_t>(AssignUnsignedFromBindingProperty(status, input, "", 0xFFFFFFFFu, "uint32"));
        bool ok = status.ok;
        std::string text;
        if (!ok && ReadText(input, text)) {
            value = HashLowerFnv1a32(text.data(), text.size(), 2166136261u);
            ok = true;
        }
        return StoreScalar(setter, target, value, ok);
    }
    case PropertyTypeCode::Hash64: {
        BindingResult status;
        uint64_t value = AssignUnsignedFromBindingProperty(status, input, "", std::numeric_limits<uint64_t>::max(),
                                                           "uint64");
        bool ok = status.ok;
        std::string text;
        if (!ok && ReadText(input, text)) {
            value = HashLowerXxh64(text.data(), text.size());
            ok = true;
        }
        return StoreScalar(setter, target, value, ok);
    }
    default:
        return false;
    }
}

uint32_t HashLowerFnv1a32(const char* text, size_t length, uint32_t start) noexcept {
    uint32_t hash = start;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c + ('a' - 'A'));
        }
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

uint64_t HashLowerXxh64(const char* text, size_t length) {
    std::string lowered(text, length);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return XXH64(lowered.data(), lowered.size(), 0);
}

void SetIdentityMatrix(PropertyMatrix44& matrix) noexcept {
    for (size_t i = 0; i < 16; ++i) {
        matrix.m[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
}

void CopyMatrix44(PropertyMatrix44& target, const PropertyMatrix44& source) noexcept {
    std::memcpy(target.m, source.m, sizeof(target.m));
}

}  // namespace Vesk
