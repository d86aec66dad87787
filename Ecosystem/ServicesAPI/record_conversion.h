// Record value conversion of the services library: the field converters of its field types, the
// field adder that record declarations use, and the typed operations that turn a native value
// into a BindingProperty or JSON text and back.
//
//   manager.DeclareType(sizeof(PartyDto), "PartyDto", StaticType::Id<PartyDto>(), false);
//   AddServicesField(builder, "partyId", &PartyDto::partyId);     // omit-when-empty
//   MaybeType<Failure, std::string> body = SerializeToJsonText(party, manager, "");
//   bool ok = ConvertFromBindingProperty(manager, party, parsed);
//
// Every services field is omit-when-empty: zeros, false and absent optionals are not written, so
// an explicit 0 or false cannot be sent (the wire form of these services). Integer texts are read
// in base 10, or base 16 after "0x"; a leading zero does not make a text octal.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk::ServicesAPI {

inline constexpr char kSerializationFailure[] = "Failed to convert type {type} to BindingProperty for serialization";
inline constexpr const char* kTopLevelKey = "<value>";

namespace ConversionDetail {

using ConverterPtr = std::unique_ptr<BindingFieldConverter>;

ConverterPtr MakeInt32Converter();
ConverterPtr MakeInt64Converter();
ConverterPtr MakeOptionalInt64Converter();

// The integer reader of the services fields: base 10, or 16 after "0x"; other kinds as the
// framework reads them.
int64_t ReadInteger(BindingResult& status, const BindingProperty& input, const char* key, int64_t minimum,
                    int64_t maximum, const char* typeName);

// The JSON text of a converted value, or the serialization failure naming the type.
MaybeType<Failure, std::string> JsonTextOf(BindingResult& converted, const BindingManager& manager,
                                           const char* newline, const char* typeName);

template <typename T>
struct IsArray : std::false_type {};
template <typename E>
struct IsArray<Array<E>> : std::true_type {
    using Element = E;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename E>
struct IsOptional<Optional<E>> : std::true_type {
    using Element = E;
};
template <typename T>
struct IsMap : std::false_type {};
template <typename V>
struct IsMap<VectorMap<AString, V>> : std::true_type {
    using Element = V;
};

template <typename T>
constexpr bool kIsRecord = std::is_class_v<T> && !std::is_same_v<T, AString> && !std::is_same_v<T, BindingProperty> &&
                           !IsArray<T>::value && !IsOptional<T>::value && !IsMap<T>::value;

template <typename T>
struct OptionalOpsFor {
    static constexpr BindingConversionDetail::OptionalOps ops = {
        [](const void* o) { return static_cast<const Optional<T>*>(o)->HasValue(); },
        [](const void* o) -> const void* { return &static_cast<const Optional<T>*>(o)->Value(); },
        []() -> void* { return new T(); },
        [](void* t) { delete static_cast<T*>(t); },
        [](void* o, void* t) { static_cast<Optional<T>*>(o)->Set(std::move(*static_cast<T*>(t))); },
    };
};

template <typename V>
struct MapOpsFor {
    using Map = VectorMap<AString, V>;
    static void ForEach(const void* m, void* context, bool (*visit)(void*, const std::string&, const void*))
    {
        for (const auto& entry : *static_cast<const Map*>(m)) {
            const std::string key(entry.first.View());
            if (!visit(context, key, &entry.second))
                return;
        }
    }
    static constexpr BindingConversionDetail::MapOps ops = {
        [](void* m) { static_cast<Map*>(m)->clear(); },
        [](void* m, size_t n) { static_cast<Map*>(m)->reserve(n); },
        [](const void* m) { return static_cast<const Map*>(m)->size(); },
        [](void* m, const std::string& key) -> void* { return &static_cast<Map*>(m)->FindOrInsert(key); },
        &ForEach,
    };
};

}  // namespace ConversionDetail

// The declared kind of a services field type.
template <typename T>
constexpr BindingTypeKind ServicesKindOf()
{
    using namespace ConversionDetail;
    if constexpr (IsOptional<T>::value)
        return ServicesKindOf<typename IsOptional<T>::Element>();
    else if constexpr (IsArray<T>::value)
        return BindingTypeKind::Vector;
    else if constexpr (IsMap<T>::value)
        return BindingTypeKind::Map;
    else if constexpr (kIsRecord<T>)
        return BindingTypeKind::Struct;
    else
        return BindingKindOf<T>();
}

// The type reference of a services field type: kinds and the declaration of the record it holds.
template <typename T>
BindingTypeRef ServicesTypeRefOf(const BindingManager* manager)
{
    using namespace ConversionDetail;
    BindingTypeRef reference;
    reference.kind = ServicesKindOf<T>();
    if constexpr (IsOptional<T>::value) {
        return ServicesTypeRefOf<typename IsOptional<T>::Element>(manager);
    } else if constexpr (IsArray<T>::value || IsMap<T>::value) {
        using Element = typename std::conditional_t<IsArray<T>::value, IsArray<T>, IsMap<T>>::Element;
        reference.elementKind = ServicesKindOf<Element>();
        if constexpr (kIsRecord<Element>)
            reference.declaration = manager != nullptr ? manager->FindType(StaticType::Id<Element>()) : nullptr;
    } else if constexpr (kIsRecord<T>) {
        reference.declaration = manager != nullptr ? manager->FindType(StaticType::Id<T>()) : nullptr;
    }
    return reference;
}

// A new converter for fields of the services type T.
template <typename T>
std::unique_ptr<BindingFieldConverter> MakeServicesConverter()
{
    using namespace ConversionDetail;
    using namespace BindingConversionDetail;
    if constexpr (std::is_same_v<T, Optional<int64_t>>)
        return MakeOptionalInt64Converter();
    else if constexpr (IsOptional<T>::value)
        return MakeOptionalConverter(&OptionalOpsFor<typename IsOptional<T>::Element>::ops,
                                     MakeServicesConverter<typename IsOptional<T>::Element>());
    else if constexpr (IsArray<T>::value)
        return MakeVectorConverter(&VectorOpsFor<T>::ops, MakeServicesConverter<typename IsArray<T>::Element>());
    else if constexpr (IsMap<T>::value)
        return MakeMapConverter(&MapOpsFor<typename IsMap<T>::Element>::ops,
                                MakeServicesConverter<typename IsMap<T>::Element>());
    else if constexpr (std::is_same_v<T, int32_t>)
        return MakeInt32Converter();
    else if constexpr (std::is_same_v<T, int64_t>)
        return MakeInt64Converter();
    else if constexpr (kIsRecord<T>)
        return MakeRecordConverter();
    else
        return MakeFieldConverter<T>();
}

// Adds a field of a services record; nothing when the record was declared before.
template <typename Record, typename T>
BindingStructBuilder& AddServicesField(BindingStructBuilder& builder, std::string_view key, T Record::*member,
                                       int32_t flags = kBindingFieldOmitWhenEmpty, std::string_view help = {})
{
    if (builder.alreadyDeclared || builder.declaration == nullptr)
        return builder;
    return builder.AddFieldDescriptor(key, help, BindingMemberOffset(member), StaticType::Id<T>(),
                                      ServicesTypeRefOf<T>(builder.manager), BindingTypeRef{}, flags,
                                      MakeServicesConverter<T>(), ConversionDetail::IsOptional<T>::value);
}

namespace ConversionDetail {

// One converter per type, shared by every top-level conversion of it.
template <typename T>
const BindingFieldConverter& TopLevelConverter()
{
    static const ConverterPtr converter = MakeServicesConverter<T>();
    return *converter;
}

template <typename T>
const BindingType* TopLevelDeclaration(const BindingManager& manager)
{
    if constexpr (kIsRecord<T>)
        return GetBindingType(StaticType::Id<T>(), &manager);
    else
        return ServicesTypeRefOf<T>(&manager).declaration;
}

}  // namespace ConversionDetail

// Converts the value; on success moves it into `output` and returns true, else leaves `output`.
template <typename T>
bool ToBindingProperty(const BindingManager& manager, BindingProperty& output, const T& value)
{
    BindingResult result;
    ConversionDetail::TopLevelConverter<T>().ConvertToBindingProperty(
        result, &value, ConversionDetail::TopLevelDeclaration<T>(manager), &manager);
    if (!result.ok)
        return false;
    output = std::move(result.value);
    return true;
}

// The JSON text of the value (compact with an empty or null newline), or the failure
// "Failed to convert type <type> to BindingProperty for serialization".
template <typename T>
MaybeType<Failure, std::string> SerializeToJsonText(const T& value, const BindingManager& manager,
                                                   const char* newline = "")
{
    BindingResult result;
    ConversionDetail::TopLevelConverter<T>().ConvertToBindingProperty(
        result, &value, ConversionDetail::TopLevelDeclaration<T>(manager), &manager);
    return ConversionDetail::JsonTextOf(result, manager, newline, StaticType::Name<T>());
}

// Reads the value under the key "<value>"; true when the whole input was read. What was read before
// a failure stays in `output`.
template <typename T>
bool ConvertFromBindingProperty(const BindingManager& manager, T& output, const BindingProperty& input)
{
    BindingResult status;
    ConversionDetail::TopLevelConverter<T>().AssignFromBindingProperty(
        status, &output, input, kTopLevelKey, ConversionDetail::TopLevelDeclaration<T>(manager), &manager, 0);
    return status.ok;
}

// The same for an array of records, with the message of a failure moved into `failure`.
template <typename T>
bool ConvertFromBindingProperty(const BindingManager& manager, Array<T>& output, const BindingProperty& input,
                                Failure& failure)
{
    BindingResult status;
    ConversionDetail::TopLevelConverter<Array<T>>().AssignFromBindingProperty(
        status, &output, input, kTopLevelKey, ConversionDetail::TopLevelDeclaration<Array<T>>(manager), &manager, 0);
    if (!status.ok)
        failure = Failure(status.GetErrorMessage());
    return status.ok;
}

// Parses the JSON text and reads it; false when it does not parse or does not convert.
BindingResult ParseResponseText(const std::string& text);
template <typename T>
bool DecodeJsonResponse(const std::string& text, T& output, const BindingManager& manager)
{
    BindingResult parsed = ParseResponseText(text);
    return parsed.ok && ConvertFromBindingProperty(manager, output, parsed.value);
}

// An empty input makes the output absent (true); otherwise the text is read as a string: true
// and present on success, false with the output unchanged on failure.
bool ReadOptionalString(const BindingManager& manager, const BindingProperty& input, Optional<AString>& output);

}  // namespace Vesk::ServicesAPI
