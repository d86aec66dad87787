// Describing records: what a plug-in's record .cpp includes to define its DescribeRecord and
// DescribeEnum functions (record.h).
//
//   void DescribeRecord(Records::RecordFields<LobbyParticipantDto>& record)
//   {
//       record.Name("LobbyParticipantDto");
//       VESK_RECORD_FIELDS(record, summonerId, summonerIconId, summonerName, ..., botUuid);
//       record.NotCompared(&LobbyParticipantDto::autoFillProtectedForRemedy, &LobbyParticipantDto::botUuid);
//   }
//   void DescribeEnum(Records::EnumNames<InvitationType>& names)
//   {
//       VESK_ENUM_VALUES(names.Name("InvitationType"), invalid, lobby, party);
//   }
//
// A field type instantiates only TypeOps<M>: constant data (its kind, width, type id, the element's
// TypeOps, the table getter of a nested record) and, for containers, the framework's small table of
// operations (foundation/conversion/field_converters.h). Converters, type references, equality and
// declarations are made from that data by the non-template core (record_schema.cpp).
//
// Field types: bool; integers of 1, 2, 4 and 8 bytes; float and double; std::string and AString;
// BindingProperty (a free-form value); described enumerations and records; std::vector,
// std::optional and maps from std::string (std::map, std::unordered_map) of any of these.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "foundation/conversion/field_converters.h"
#include "plugin-framework/records/record.h"

namespace Vesk::Client::Records {

enum class TypeShape : uint8_t {
    Bool,
    Signed,
    Unsigned,
    Float,
    Double,
    String,
    AString,
    Value,
    Enum,
    Record,
    Vector,
    Map,
    Optional,
};

struct TypeOps {
    TypeShape shape = TypeShape::Bool;
    BindingTypeKind kind = BindingTypeKind::None;  // the declared kind (of the value, for an optional)
    uint8_t width = 0;                              // integers and enumerations: bytes
    bool isSigned = false;                          // enumerations
    const StaticType* (*typeId)() = nullptr;        // the field type's own id
    const TypeOps* element = nullptr;               // vectors, maps and optionals
    const RecordSchema& (*schema)() = nullptr;      // records and enumerations: their table
    const BindingConversionDetail::VectorOps* vector = nullptr;
    const BindingConversionDetail::MapOps* map = nullptr;
    const BindingConversionDetail::OptionalOps* optional = nullptr;
    const void* (*findInMap)(const void* map, const std::string& key) = nullptr;  // null when absent
};

template <typename T>
constexpr TypeOps MakeTypeOps();

template <typename T>
inline constexpr TypeOps kTypeOps = MakeTypeOps<T>();

namespace Detail {

template <typename Map>
const void* FindInMap(const void* map, const std::string& key)
{
    const Map& entries = *static_cast<const Map*>(map);
    const auto position = entries.find(key);
    return position != entries.end() ? &position->second : nullptr;
}

}  // namespace Detail

template <typename T>
constexpr TypeOps MakeTypeOps()
{
    using namespace BindingConversionDetail;
    static_assert(!std::is_same_v<T, BindingResult>, "BindingResult is no field type of a record");
    static_assert(!std::is_pointer_v<T> && !std::is_reference_v<T>, "records own their fields");
    TypeOps ops;
    ops.kind = BindingKindOf<T>();
    ops.typeId = &StaticType::Id<T>;
    if constexpr (IsStdOptional<T>::value) {
        ops.shape = TypeShape::Optional;
        ops.element = &kTypeOps<typename T::value_type>;
        ops.optional = &OptionalOpsFor<T>::ops;
    } else if constexpr (std::is_same_v<T, bool>) {
        ops.shape = TypeShape::Bool;
    } else if constexpr (std::is_integral_v<T>) {
        ops.shape = std::is_signed_v<T> ? TypeShape::Signed : TypeShape::Unsigned;
        ops.width = sizeof(T);
    } else if constexpr (std::is_same_v<T, float>) {
        ops.shape = TypeShape::Float;
    } else if constexpr (std::is_same_v<T, double>) {
        ops.shape = TypeShape::Double;
    } else if constexpr (std::is_same_v<T, std::string>) {
        ops.shape = TypeShape::String;
    } else if constexpr (std::is_same_v<T, AString>) {
        ops.shape = TypeShape::AString;
    } else if constexpr (std::is_same_v<T, BindingProperty>) {
        ops.shape = TypeShape::Value;
    } else if constexpr (IsStdVector<T>::value) {
        ops.shape = TypeShape::Vector;
        ops.element = &kTypeOps<typename T::value_type>;
        ops.vector = &VectorOpsFor<T>::ops;
    } else if constexpr (IsStringMap<T>::value) {
        ops.shape = TypeShape::Map;
        ops.element = &kTypeOps<typename T::mapped_type>;
        ops.map = &MapOpsFor<T>::ops;
        ops.findInMap = &Detail::FindInMap<T>;
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(sizeof(T) <= 4, "enumeration values are 32-bit");
        ops.shape = TypeShape::Enum;
        ops.width = sizeof(T);
        ops.isSigned = std::is_signed_v<std::underlying_type_t<T>>;
        ops.schema = &SchemaOf<T>;
    } else {
        ops.shape = TypeShape::Record;
        ops.schema = &SchemaOf<T>;
    }
    return ops;
}

template <typename T>
template <typename M>
RecordFields<T>& RecordFields<T>::Field(std::string_view key, M T::*member)
{
    AddField(key, BindingMemberOffset(member), kTypeOps<M>);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::NotDeclared(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), kFieldDeclared | kFieldRead | kFieldWritten, 0), ...);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::NotRead(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), kFieldRead, 0), ...);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::NotWritten(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), kFieldWritten, 0), ...);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::NotCompared(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), kFieldCompared, 0), ...);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::Required(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), 0, kBindingFieldRequired), ...);
    return *this;
}

template <typename T>
template <typename... M>
RecordFields<T>& RecordFields<T>::OmitWhenEmpty(M T::*... members)
{
    (ChangeField(BindingMemberOffset(members), 0, kBindingFieldOmitWhenEmpty), ...);
    return *this;
}

}  // namespace Vesk::Client::Records

// VESK_RECORD_FIELDS(record, a, b, c) adds the fields a, b and c of the record described by
// `record` (a RecordFields<T>), each under its member's own name: record.Field("a", &T::a)... .
// VESK_ENUM_VALUES(names, A, B) adds the values A and B of the enumeration described by `names`
// (an EnumNames<T>) under their enumerators' names: names.Value("A", T::A)... . Up to 64 names per
// use; a longer list is split over two uses.
#define VESK_RECORD_FIELDS(record, ...)                                                     \
    do {                                                                                    \
        auto& veskRecordFields_ = (record);                                                 \
        using VeskRecord_ = typename std::remove_reference_t<decltype(veskRecordFields_)>::Record; \
        veskRecordFields_ VESK_RECORDS_FOR_EACH_(VESK_RECORDS_FIELD_, __VA_ARGS__);         \
    } while (false)

#define VESK_ENUM_VALUES(names, ...)                                                        \
    do {                                                                                    \
        auto& veskEnumNames_ = (names);                                                     \
        using VeskEnum_ = typename std::remove_reference_t<decltype(veskEnumNames_)>::Enum; \
        veskEnumNames_ VESK_RECORDS_FOR_EACH_(VESK_RECORDS_VALUE_, __VA_ARGS__);            \
    } while (false)

#define VESK_RECORDS_FIELD_(member) .Field(#member, &VeskRecord_::member)
#define VESK_RECORDS_VALUE_(enumerator) .Value(#enumerator, VeskEnum_::enumerator)

// One application of `macro` per argument (__VA_OPT__ recursion, 4 * 4 * 4 rescans).
#define VESK_RECORDS_PARENS_ ()
#define VESK_RECORDS_EXPAND_(...) VESK_RECORDS_EXPAND3_(VESK_RECORDS_EXPAND3_(VESK_RECORDS_EXPAND3_(VESK_RECORDS_EXPAND3_(__VA_ARGS__))))
#define VESK_RECORDS_EXPAND3_(...) VESK_RECORDS_EXPAND2_(VESK_RECORDS_EXPAND2_(VESK_RECORDS_EXPAND2_(VESK_RECORDS_EXPAND2_(__VA_ARGS__))))
#define VESK_RECORDS_EXPAND2_(...) VESK_RECORDS_EXPAND1_(VESK_RECORDS_EXPAND1_(VESK_RECORDS_EXPAND1_(VESK_RECORDS_EXPAND1_(__VA_ARGS__))))
#define VESK_RECORDS_EXPAND1_(...) __VA_ARGS__
#define VESK_RECORDS_FOR_EACH_(macro, ...) __VA_OPT__(VESK_RECORDS_EXPAND_(VESK_RECORDS_FOR_EACH_HELPER_(macro, __VA_ARGS__)))
#define VESK_RECORDS_FOR_EACH_HELPER_(macro, first, ...) \
    macro(first) __VA_OPT__(VESK_RECORDS_FOR_EACH_AGAIN_ VESK_RECORDS_PARENS_(macro, __VA_ARGS__))
#define VESK_RECORDS_FOR_EACH_AGAIN_() VESK_RECORDS_FOR_EACH_HELPER_
