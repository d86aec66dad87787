// Typed field converters and BindingStructBuilder::AddField<T>.
//
// The converters are type-erased: scalars, texts, values, enums and records each have one
// non-template converter class (in field_converters.cpp) that receives the width, bounds and type
// name it needs; containers (std::vector, string-keyed maps, std::optional) have one class per
// family driven by a small table of per-type operations. What a field type instantiates here is
// only that table and a few constant expressions, so declaring thousands of fields stays cheap to
// compile. Include this header only where types are declared or functions registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "foundation/astring.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_result.h"
#include "foundation/values/static_type.h"

namespace Vesk {

namespace BindingConversionDetail {

// Per-type operations of the container families.
struct VectorOps {
    size_t (*size)(const void* vector);
    void (*clear)(void* vector);
    void (*resize)(void* vector, size_t count);
    void* (*at)(void* vector, size_t index);
    const void* (*atConst)(const void* vector, size_t index);
};

struct MapOps {
    void (*clear)(void* map);
    void (*reserve)(void* map, size_t count);
    size_t (*size)(const void* map);
    // The value under the key, inserted default-constructed when absent.
    void* (*findOrInsert)(void* map, const std::string& key);
    // Calls visit(context, key, value) for each entry in the map's order until it returns false.
    void (*forEach)(const void* map, void* context, bool (*visit)(void* context, const std::string& key,
                                                                  const void* value));
};

struct OptionalOps {
    bool (*hasValue)(const void* optional);
    const void* (*value)(const void* optional);
    void* (*newTemporary)();                    // a default-constructed value
    void (*deleteTemporary)(void* temporary);
    void (*engage)(void* optional, void* temporary);  // moves the temporary into the optional
};

using ConverterPtr = std::unique_ptr<BindingFieldConverter>;

ConverterPtr MakeBoolConverter();
ConverterPtr MakeSignedConverter(size_t width, BindingTypeKind kind);    // width 1, 2, 4 or 8 bytes
ConverterPtr MakeUnsignedConverter(size_t width, BindingTypeKind kind);  // width 1, 2, 4 or 8 bytes
ConverterPtr MakeFloatConverter();
ConverterPtr MakeDoubleConverter();
ConverterPtr MakeStdStringConverter();
ConverterPtr MakeAStringConverter();
ConverterPtr MakePropertyConverter();
ConverterPtr MakeResultConverter();
ConverterPtr MakeEnumConverter(const StaticType* enumType, size_t width, bool isSigned);
ConverterPtr MakeRecordConverter();
ConverterPtr MakeVectorConverter(const VectorOps* ops, ConverterPtr element);
ConverterPtr MakeMapConverter(const MapOps* ops, ConverterPtr element);
ConverterPtr MakeOptionalConverter(const OptionalOps* ops, ConverterPtr element);

template <typename T>
struct IsStdVector : std::false_type {};
template <typename E, typename A>
struct IsStdVector<std::vector<E, A>> : std::true_type {
    using Element = E;
};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {
    using Element = V;
};
template <typename V, typename H, typename E, typename A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {
    using Element = V;
};

template <typename T>
struct IsStdOptional : std::false_type {};
template <typename V>
struct IsStdOptional<std::optional<V>> : std::true_type {
    using Element = V;
};

template <typename T>
struct VectorOpsFor {
    static_assert(!std::is_same_v<typename T::value_type, bool>, "std::vector<bool> fields are not supported");
    static constexpr VectorOps ops = {
        [](const void* v) { return static_cast<const T*>(v)->size(); },
        [](void* v) { static_cast<T*>(v)->clear(); },
        [](void* v, size_t n) { static_cast<T*>(v)->resize(n); },
        [](void* v, size_t i) -> void* { return &(*static_cast<T*>(v))[i]; },
        [](const void* v, size_t i) -> const void* { return &(*static_cast<const T*>(v))[i]; },
    };
};

template <typename T>
struct MapOpsFor {
    static void ForEach(const void* m, void* context, bool (*visit)(void*, const std::string&, const void*)) {
        for (const auto& entry : *static_cast<const T*>(m)) {
            if (!visit(context, entry.first, &entry.second)) {
                return;
            }
        }
    }
    static void Reserve(void* m, size_t n) {
        if constexpr (requires(T& map) { map.reserve(n); }) {
            static_cast<T*>(m)->reserve(n);
        }
    }
    static constexpr MapOps ops = {
        [](void* m) { static_cast<T*>(m)->clear(); },
        &Reserve,
        [](const void* m) { return static_cast<const T*>(m)->size(); },
        [](void* m, const std::string& key) -> void* { return &(*static_cast<T*>(m))[key]; },
        &ForEach,
    };
};

template <typename T>
struct OptionalOpsFor {
    using Value = typename T::value_type;
    static constexpr OptionalOps ops = {
        [](const void* o) { return static_cast<const T*>(o)->has_value(); },
        [](const void* o) -> const void* { return &**static_cast<const T*>(o); },
        []() -> void* { return new Value(); },
        [](void* t) { delete static_cast<Value*>(t); },
        [](void* o, void* t) { *static_cast<T*>(o) = std::move(*static_cast<Value*>(t)); },
    };
};

}  // namespace BindingConversionDetail

// The type kind of a native type (Bool ... Map); Enum for enums, Struct for other class types.
template <typename T>
constexpr BindingTypeKind BindingKindOf() {
    using namespace BindingConversionDetail;
    if constexpr (IsStdOptional<T>::value) {
        return BindingKindOf<typename IsStdOptional<T>::Element>();
    } else if constexpr (std::is_same_v<T, bool>) {
        return BindingTypeKind::Bool;
    } else if constexpr (std::is_integral_v<T>) {
        constexpr bool isSigned = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1) {
            return isSigned ? BindingTypeKind::Int8 : BindingTypeKind::UInt8;
        } else if constexpr (sizeof(T) == 2) {
            return isSigned ? BindingTypeKind::Int16 : BindingTypeKind::UInt16;
        } else if constexpr (sizeof(T) == 4) {
            return isSigned ? BindingTypeKind::Int32 : BindingTypeKind::UInt32;
        } else {
            static_assert(sizeof(T) == 8, "integers of 1, 2, 4 or 8 bytes");
            return isSigned ? BindingTypeKind::Int64 : BindingTypeKind::UInt64;
        }
    } else if constexpr (std::is_same_v<T, float>) {
        return BindingTypeKind::Float;
    } else if constexpr (std::is_same_v<T, double>) {
        return BindingTypeKind::Double;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, AString>) {
        return BindingTypeKind::String;
    } else if constexpr (std::is_same_v<T, BindingProperty> || std::is_same_v<T, BindingResult>) {
        return BindingTypeKind::Object;
    } else if constexpr (IsStdVector<T>::value) {
        return BindingTypeKind::Vector;
    } else if constexpr (IsStringMap<T>::value) {
        return BindingTypeKind::Map;
    } else if constexpr (std::is_enum_v<T>) {
        return BindingTypeKind::Enum;
    } else {
        static_assert(std::is_class_v<T>, "a field type must be a scalar, a text, a value, an enum, a record or a container");
        return BindingTypeKind::Struct;
    }
}

// The type reference of a native type: kinds, and the declaration (looked up in the manager) of an
// enum, a record, or the element of a container.
template <typename T>
BindingTypeRef BindingTypeRefOf(const BindingManager* manager) {
    using namespace BindingConversionDetail;
    if constexpr (IsStdOptional<T>::value) {
        return BindingTypeRefOf<typename IsStdOptional<T>::Element>(manager);
    } else if constexpr (IsStdVector<T>::value || IsStringMap<T>::value) {
        using Element = typename std::conditional_t<IsStdVector<T>::value, IsStdVector<T>, IsStringMap<T>>::Element;
        BindingTypeRef element = BindingTypeRefOf<Element>(manager);
        BindingTypeRef reference;
        reference.kind = BindingKindOf<T>();
        reference.elementKind = element.kind;
        reference.declaration =
            element.kind == BindingTypeKind::Enum || element.kind == BindingTypeKind::Struct ? element.declaration
                                                                                             : nullptr;
        return reference;
    } else {
        BindingTypeRef reference;
        reference.kind = BindingKindOf<T>();
        if constexpr (BindingKindOf<T>() == BindingTypeKind::Enum || BindingKindOf<T>() == BindingTypeKind::Struct) {
            reference.declaration = manager != nullptr ? manager->FindType(StaticType::Id<T>()) : nullptr;
        }
        return reference;
    }
}

// A new converter for fields of native type T.
template <typename T>
std::unique_ptr<BindingFieldConverter> MakeFieldConverter() {
    using namespace BindingConversionDetail;
    constexpr BindingTypeKind kind = BindingKindOf<T>();
    if constexpr (IsStdOptional<T>::value) {
        return MakeOptionalConverter(&OptionalOpsFor<T>::ops, MakeFieldConverter<typename T::value_type>());
    } else if constexpr (std::is_same_v<T, bool>) {
        return MakeBoolConverter();
    } else if constexpr (std::is_integral_v<T>) {
        return std::is_signed_v<T> ? MakeSignedConverter(sizeof(T), kind) : MakeUnsignedConverter(sizeof(T), kind);
    } else if constexpr (std::is_same_v<T, float>) {
        return MakeFloatConverter();
    } else if constexpr (std::is_same_v<T, double>) {
        return MakeDoubleConverter();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return MakeStdStringConverter();
    } else if constexpr (std::is_same_v<T, AString>) {
        return MakeAStringConverter();
    } else if constexpr (std::is_same_v<T, BindingProperty>) {
        return MakePropertyConverter();
    } else if constexpr (std::is_same_v<T, BindingResult>) {
        return MakeResultConverter();
    } else if constexpr (IsStdVector<T>::value) {
        return MakeVectorConverter(&VectorOpsFor<T>::ops, MakeFieldConverter<typename T::value_type>());
    } else if constexpr (IsStringMap<T>::value) {
        return MakeMapConverter(&MapOpsFor<T>::ops, MakeFieldConverter<typename T::mapped_type>());
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(sizeof(T) <= 4, "enum values are 32-bit");
        return MakeEnumConverter(StaticType::Id<T>(), sizeof(T), std::is_signed_v<std::underlying_type_t<T>>);
    } else {
        return MakeRecordConverter();
    }
}

template <typename T>
BindingStructBuilder& BindingStructBuilder::AddField(std::string_view name, uint64_t offset,
                                                     std::string_view description, int32_t flags,
                                                     const BindingTypeRef& alternative) {
    if (alreadyDeclared || declaration == nullptr) {
        return *this;
    }
    return AddFieldDescriptor(name, description, offset, StaticType::Id<T>(), BindingTypeRefOf<T>(manager),
                              alternative, flags, MakeFieldConverter<T>(),
                              BindingConversionDetail::IsStdOptional<T>::value);
}

// Byte offset of a data member, without constructing a record.
template <typename Record, typename T>
uint64_t BindingMemberOffset(T Record::*member) {
    alignas(Record) static unsigned char storage[sizeof(Record)];
    const Record* record = reinterpret_cast<const Record*>(storage);
    return static_cast<uint64_t>(reinterpret_cast<const unsigned char*>(&(record->*member)) - storage);
}

template <typename Record, typename T>
BindingStructBuilder& BindingStructBuilder::AddField(std::string_view name, T Record::*member,
                                                     std::string_view description, int32_t flags,
                                                     const BindingTypeRef& alternative) {
    if (alreadyDeclared || declaration == nullptr) {
        return *this;
    }
    return AddField<T>(name, BindingMemberOffset(member), description, flags, alternative);
}

}  // namespace Vesk
