// Records described once. A plug-in's record (a plain struct) is described by one function that
// lists its fields (key and member), the members left out of the declaration, of one conversion
// direction or of equality, and an enumeration by its value names. From that one description
// follow the record's declaration in a BindingManager (record_declaration.h), its conversion to
// and from BindingProperty and its equality (here), all driven by one field table per type, built
// the first time the type is used.
//
// The record's header declares its description beside it (found by argument-dependent lookup):
//
//   struct LobbyStatus { ... };
//   void DescribeRecord(Records::RecordFields<LobbyStatus>& record);
//   enum class InvitationType : int32_t { invalid = 0, lobby = 1, party = 2 };
//   void DescribeEnum(Records::EnumNames<InvitationType>& names);
//
// and the plug-in's one record .cpp defines the descriptions with "record_fields.h". This header
// is light enough for every record header; describing a record needs record_fields.h.
//
// Records nest (a record, a list or map of records, an optional record) but never contain
// themselves, not even through a list. The field table is immutable once built: every operation
// here may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/static_type.h"

namespace Vesk::Client::Records {

// The field table of one described record or enumeration (record_schema.h).
class RecordSchema;
// How the table handles one native field type (record_fields.h).
struct TypeOps;

// The non-template part of a description: what RecordFields<T> and EnumNames<T> add to.
class SchemaBuilder {
public:
    explicit SchemaBuilder(RecordSchema& schema) : schema(schema) {}
    SchemaBuilder(const SchemaBuilder&) = delete;
    SchemaBuilder& operator=(const SchemaBuilder&) = delete;

protected:
    // The binding name, without any plug-in prefix.
    void SetName(std::string_view name);
    void AddField(std::string_view key, uint64_t offset, const TypeOps& ops);
    void AddEnumValue(std::string_view name, int32_t number);
    // Takes the uses of FieldUse out of the field at `offset` and adds the binding field flags.
    void ChangeField(uint64_t offset, uint32_t usesRemoved, int32_t flagsAdded);

private:
    RecordSchema& schema;
};

// What a field takes part in; every field takes part in all of them unless a list below says not.
enum FieldUse : uint32_t {
    kFieldDeclared = 1 << 0,  // declared in a BindingManager (and so converted at all)
    kFieldRead = 1 << 1,      // read from a value
    kFieldWritten = 1 << 2,   // written into a value
    kFieldCompared = 1 << 3,  // compared by equality
};

// The description of record T: its binding name, then its fields in declaration order, then the
// lists of fields that are left out of something. Members are named by member pointer; the lists
// may name several members at once. The member templates are defined in record_fields.h.
template <typename T>
class RecordFields : public SchemaBuilder {
public:
    using Record = T;
    using SchemaBuilder::SchemaBuilder;

    // The binding name (the plug-in's prefix is added when it is declared).
    RecordFields& Name(std::string_view bindingName)
    {
        SetName(bindingName);
        return *this;
    }
    // A field under its key (the JSON member name). VESK_RECORD_FIELDS adds fields whose key is
    // the member's own name.
    template <typename M>
    RecordFields& Field(std::string_view key, M T::*member);

    // Native only: neither declared nor converted, but compared.
    template <typename... M>
    RecordFields& NotDeclared(M T::*... members);
    // Written into values, never read from them (a member of the input is ignored).
    template <typename... M>
    RecordFields& NotRead(M T::*... members);
    // Read from values, never written into them.
    template <typename... M>
    RecordFields& NotWritten(M T::*... members);
    // Left out of equality.
    template <typename... M>
    RecordFields& NotCompared(M T::*... members);
    // Must be present in a value that is read (the binding flag kBindingFieldRequired).
    template <typename... M>
    RecordFields& Required(M T::*... members);
    // Left out of a written value when it is empty, false or zero (kBindingFieldOmitWhenEmpty).
    template <typename... M>
    RecordFields& OmitWhenEmpty(M T::*... members);
};

// The description of enumeration T: its binding name and its values by name. A value travels as
// its name; reading also takes a declared number.
template <typename T>
class EnumNames : public SchemaBuilder {
public:
    static_assert(std::is_enum_v<T> && sizeof(T) <= 4, "EnumNames describes enumerations of up to 32 bits");
    using Enum = T;
    using SchemaBuilder::SchemaBuilder;

    EnumNames& Name(std::string_view bindingName)
    {
        SetName(bindingName);
        return *this;
    }
    // VESK_ENUM_VALUES adds values whose name is the enumerator's own.
    EnumNames& Value(std::string_view name, T value)
    {
        AddEnumValue(name, static_cast<int32_t>(value));
        return *this;
    }
};

namespace Detail {

// Builds the table of a type once: runs `describe` on a fresh schema, then the table.
const RecordSchema& BuildSchema(uint64_t size, const StaticType* typeId, bool isEnum,
                                void (*describe)(RecordSchema& schema));

template <typename T>
void Describe(RecordSchema& schema)
{
    if constexpr (std::is_enum_v<T>) {
        EnumNames<T> names(schema);
        DescribeEnum(names);
    } else {
        RecordFields<T> fields(schema);
        DescribeRecord(fields);
    }
}

}  // namespace Detail

// The table of T, built on first use (thread-safe) and kept for the life of the process.
template <typename T>
const RecordSchema& SchemaOf()
{
    static const RecordSchema& schema =
        Detail::BuildSchema(sizeof(T), StaticType::Id<T>(), std::is_enum_v<T>, &Detail::Describe<T>);
    return schema;
}

// ---- The non-template core.

// The binding name of the description (without prefix).
const std::string& SchemaName(const RecordSchema& schema);
// The record as a structure: one member per declared field that is written, enumerations by name
// (a number without a name as the number), absent optionals as empty members.
BindingProperty RecordToBindingProperty(const RecordSchema& schema, const void* record);
// Reads a structure into the record, field by field in declaration order, with the framework's
// rules and messages: members it does not declare are ignored, a member that is missing or null
// leaves the field as it was (unless required), the first field that does not convert ends the
// reading with its message (code 0); what was read before stays.
MaybeType<Failure, void> AssignRecordFromBindingProperty(const RecordSchema& schema, void* record,
                                                         const BindingProperty& value);
// Field by field in declaration order, stopping at the first difference: numbers, flags and
// enumerations by value, texts by content, optionals equal when both are absent or both hold
// equal values, lists by length and then pair by pair, maps by their keys and values (in any
// order), nested records by their own description (with its own lists of fields left out).
bool RecordsEqual(const RecordSchema& schema, const void* first, const void* second);

// ---- Typed forms.

template <typename T>
BindingProperty ToBindingProperty(const T& record)
{
    static_assert(std::is_class_v<T>, "a described record");
    return RecordToBindingProperty(SchemaOf<T>(), &record);
}

// In place: fields that the value lacks keep what the record held.
template <typename T>
MaybeType<Failure, void> AssignFromBindingProperty(T& record, const BindingProperty& value)
{
    static_assert(std::is_class_v<T>, "a described record");
    return AssignRecordFromBindingProperty(SchemaOf<T>(), &record, value);
}

// A default record filled from the value.
template <typename T>
MaybeType<Failure, T> FromBindingProperty(const BindingProperty& value)
{
    MaybeType<Failure, T> record;
    MaybeType<Failure, void> read = AssignFromBindingProperty(*record, value);
    if (read.IsFailed())
        return read.TakeFailure();
    return record;
}

template <typename T>
bool Equal(const T& first, const T& second)
{
    static_assert(std::is_class_v<T>, "a described record");
    return RecordsEqual(SchemaOf<T>(), &first, &second);
}

}  // namespace Vesk::Client::Records
