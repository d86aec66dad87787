// Building the field tables, and the pieces made from a field's TypeOps: converters (the
// framework's own, but for the standalone writing of enumerations by name), type references and
// equality.
#include "plugin-framework/records/record_schema.h"

#include <cassert>
#include <cstring>

#include "foundation/astring.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"

namespace Vesk::Client::Records {

namespace {

using BindingConversionDetail::ConverterPtr;

int64_t LoadEnumNumber(const void* field, size_t width, bool isSigned)
{
    switch (width) {
    case 1: {
        uint8_t bits;
        std::memcpy(&bits, field, 1);
        return isSigned ? static_cast<int8_t>(bits) : bits;
    }
    case 2: {
        uint16_t bits;
        std::memcpy(&bits, field, 2);
        return isSigned ? static_cast<int16_t>(bits) : bits;
    }
    default: {
        uint32_t bits;
        std::memcpy(&bits, field, 4);
        return isSigned ? static_cast<int32_t>(bits) : static_cast<int64_t>(bits);
    }
    }
}

// Enumeration fields of the standalone conversions: read like the framework's enum fields (by
// name, or by a declared number), written as the name (the first in name order with the number,
// as a manager names them) or, for a number without a name, as the number.
class EnumNameConverter final : public BindingFieldConverter {
public:
    EnumNameConverter(size_t width, bool isSigned) : width(width), isSigned(isSigned) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager*, uint32_t) const override
    {
        const int32_t number = AssignEnumFromBindingProperty(status, input, name, declaration);
        const uint32_t bits = static_cast<uint32_t>(number);
        std::memcpy(field, &bits, width);  // the low bytes (little-endian host)
    }

    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager*) const override
    {
        output.Reset();
        const int64_t number = LoadEnumNumber(field, width, isSigned);
        if (declaration != nullptr) {
            for (const auto& [valueName, value] : declaration->values) {
                if (value.number == number) {
                    output.value.SetString(valueName);
                    return;
                }
            }
        }
        output.value.SetSigned(number);
    }

private:
    size_t width;
    bool isSigned;
};

// A field that takes part in only one direction.
class OneWayConverter final : public BindingFieldConverter {
public:
    OneWayConverter(ConverterPtr inner, bool read, bool written) : inner(std::move(inner)), read(read), written(written) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager* manager,
                                   uint32_t flags) const override
    {
        if (read)
            inner->AssignFromBindingProperty(status, field, input, name, declaration, manager, flags);
    }

    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager* manager) const override
    {
        if (written)
            inner->ConvertToBindingProperty(output, field, declaration, manager);
        else
            output.Reset();  // empty, and so left out by kBindingFieldOmitWhenEmpty
    }

private:
    ConverterPtr inner;
    bool read;
    bool written;
};

template <typename Bits>
bool SameBitsOf(const void* first, const void* second)
{
    Bits a;
    Bits b;
    std::memcpy(&a, first, sizeof(Bits));
    std::memcpy(&b, second, sizeof(Bits));
    return a == b;
}

// Whether two integers (or enumerations) of `width` bytes are equal.
bool SameBits(const void* first, const void* second, size_t width)
{
    switch (width) {
    case 1: return SameBitsOf<uint8_t>(first, second);
    case 2: return SameBitsOf<uint16_t>(first, second);
    case 4: return SameBitsOf<uint32_t>(first, second);
    default: return SameBitsOf<uint64_t>(first, second);
    }
}

const void* At(const void* record, uint64_t offset)
{
    return static_cast<const char*>(record) + offset;
}

RecordField* FindField(RecordSchema& schema, uint64_t offset)
{
    for (RecordField& field : schema.fields) {
        if (field.offset == offset)
            return &field;
    }
    return nullptr;
}

// The standalone declaration: what a manager would hold, with the standalone converters and the
// nested types pointing at their own tables.
void MakeStandaloneType(RecordSchema& schema)
{
    BindingType& type = schema.standalone;
    type.size = schema.size;
    type.isEnum = schema.isEnum;
    type.name = schema.name;
    type.typeId = schema.typeId;
    type.typeHash = schema.typeId != nullptr ? schema.typeId->hash : 0;
    BindingStructBuilder builder(nullptr, &type, false);
    for (const auto& [valueName, number] : schema.values)
        builder.AddEnumValue(valueName, number);
    for (const RecordField& field : schema.fields) {
        if ((field.uses & kFieldDeclared) == 0)
            continue;
        builder.AddFieldDescriptor(field.key, {}, field.offset, field.ops->typeId(), TypeRefOf(*field.ops, nullptr), {},
                                   FieldFlags(field), MakeFieldConverter(field, true),
                                   field.ops->shape == TypeShape::Optional);
    }
}

}  // namespace

// ---- Descriptions.

void SchemaBuilder::SetName(std::string_view name)
{
    schema.name = name;
}

void SchemaBuilder::AddField(std::string_view key, uint64_t offset, const TypeOps& ops)
{
    assert(FindField(schema, offset) == nullptr && "a member is listed once");
    RecordField& field = schema.fields.emplace_back();
    field.key = key;
    field.offset = offset;
    field.ops = &ops;
}

void SchemaBuilder::AddEnumValue(std::string_view name, int32_t number)
{
    schema.values.emplace_back(std::string(name), number);
}

void SchemaBuilder::ChangeField(uint64_t offset, uint32_t usesRemoved, int32_t flagsAdded)
{
    RecordField* field = FindField(schema, offset);
    assert(field != nullptr && "a list names a member that is no field of the record");
    if (field == nullptr)
        return;
    field->uses &= ~usesRemoved;
    field->flags |= flagsAdded;
}

namespace Detail {

const RecordSchema& BuildSchema(uint64_t size, const StaticType* typeId, bool isEnum,
                                void (*describe)(RecordSchema& schema))
{
    // Kept for the life of the process: the tables of records refer to those of their fields.
    auto* schema = new RecordSchema();
    schema->size = size;
    schema->typeId = typeId;
    schema->isEnum = isEnum;
    describe(*schema);
    assert(!schema->name.empty() && "a description names its record");
    MakeStandaloneType(*schema);
    return *schema;
}

}  // namespace Detail

const std::string& SchemaName(const RecordSchema& schema)
{
    return schema.name;
}

// ---- Pieces made from TypeOps.

ConverterPtr MakeConverter(const TypeOps& ops, bool enumsByName)
{
    using namespace BindingConversionDetail;
    switch (ops.shape) {
    case TypeShape::Bool: return MakeBoolConverter();
    case TypeShape::Signed: return MakeSignedConverter(ops.width, ops.kind);
    case TypeShape::Unsigned: return MakeUnsignedConverter(ops.width, ops.kind);
    case TypeShape::Float: return MakeFloatConverter();
    case TypeShape::Double: return MakeDoubleConverter();
    case TypeShape::String: return MakeStdStringConverter();
    case TypeShape::AString: return MakeAStringConverter();
    case TypeShape::Value: return MakePropertyConverter();
    case TypeShape::Enum:
        if (enumsByName)
            return std::make_unique<EnumNameConverter>(ops.width, ops.isSigned);
        return MakeEnumConverter(ops.typeId(), ops.width, ops.isSigned);
    case TypeShape::Record: return MakeRecordConverter();
    case TypeShape::Vector: return MakeVectorConverter(ops.vector, MakeConverter(*ops.element, enumsByName));
    case TypeShape::Map: return MakeMapConverter(ops.map, MakeConverter(*ops.element, enumsByName));
    case TypeShape::Optional: return MakeOptionalConverter(ops.optional, MakeConverter(*ops.element, enumsByName));
    }
    return nullptr;
}

ConverterPtr MakeFieldConverter(const RecordField& field, bool enumsByName)
{
    ConverterPtr converter = MakeConverter(*field.ops, enumsByName);
    const bool read = (field.uses & kFieldRead) != 0;
    const bool written = (field.uses & kFieldWritten) != 0;
    if (read && written)
        return converter;
    return std::make_unique<OneWayConverter>(std::move(converter), read, written);
}

int32_t FieldFlags(const RecordField& field)
{
    return (field.uses & kFieldWritten) != 0 ? field.flags : field.flags | kBindingFieldOmitWhenEmpty;
}

BindingTypeRef TypeRefOf(const TypeOps& ops, const BindingManager* manager)
{
    switch (ops.shape) {
    case TypeShape::Optional:
        return TypeRefOf(*ops.element, manager);
    case TypeShape::Vector:
    case TypeShape::Map: {
        const BindingTypeRef element = TypeRefOf(*ops.element, manager);
        BindingTypeRef reference;
        reference.kind = ops.kind;
        reference.elementKind = element.kind;
        if (element.kind == BindingTypeKind::Enum || element.kind == BindingTypeKind::Struct)
            reference.declaration = element.declaration;
        return reference;
    }
    case TypeShape::Enum:
    case TypeShape::Record: {
        BindingTypeRef reference;
        reference.kind = ops.kind;
        reference.declaration = manager != nullptr ? manager->FindType(ops.typeId()) : &ops.schema().standalone;
        return reference;
    }
    default: {
        BindingTypeRef reference;
        reference.kind = ops.kind;
        return reference;
    }
    }
}

bool ValuesEqual(const TypeOps& ops, const void* first, const void* second)
{
    switch (ops.shape) {
    case TypeShape::Bool:
        return *static_cast<const bool*>(first) == *static_cast<const bool*>(second);
    case TypeShape::Signed:
    case TypeShape::Unsigned:
    case TypeShape::Enum:
        return SameBits(first, second, ops.width);
    case TypeShape::Float:
        return *static_cast<const float*>(first) == *static_cast<const float*>(second);
    case TypeShape::Double:
        return *static_cast<const double*>(first) == *static_cast<const double*>(second);
    case TypeShape::String:
        return *static_cast<const std::string*>(first) == *static_cast<const std::string*>(second);
    case TypeShape::AString:
        return *static_cast<const AString*>(first) == *static_cast<const AString*>(second);
    case TypeShape::Value:
        return *static_cast<const BindingProperty*>(first) == *static_cast<const BindingProperty*>(second);
    case TypeShape::Record:
        return RecordsEqual(ops.schema(), first, second);
    case TypeShape::Vector: {
        const size_t count = ops.vector->size(first);
        if (count != ops.vector->size(second))
            return false;
        for (size_t index = 0; index < count; ++index) {
            if (!ValuesEqual(*ops.element, ops.vector->atConst(first, index), ops.vector->atConst(second, index)))
                return false;
        }
        return true;
    }
    case TypeShape::Map: {
        if (ops.map->size(first) != ops.map->size(second))
            return false;
        struct Walk {
            const TypeOps* ops;
            const void* other;
            bool equal;
        } walk{&ops, second, true};
        ops.map->forEach(first, &walk, [](void* context, const std::string& key, const void* value) {
            Walk& w = *static_cast<Walk*>(context);
            const void* match = w.ops->findInMap(w.other, key);
            w.equal = match != nullptr && ValuesEqual(*w.ops->element, value, match);
            return w.equal;
        });
        return walk.equal;
    }
    case TypeShape::Optional: {
        const bool held = ops.optional->hasValue(first);
        if (held != ops.optional->hasValue(second))
            return false;
        return !held || ValuesEqual(*ops.element, ops.optional->value(first), ops.optional->value(second));
    }
    }
    return false;
}

bool RecordsEqual(const RecordSchema& schema, const void* first, const void* second)
{
    for (const RecordField& field : schema.fields) {
        if ((field.uses & kFieldCompared) != 0 &&
            !ValuesEqual(*field.ops, At(first, field.offset), At(second, field.offset)))
            return false;
    }
    return true;
}

}  // namespace Vesk::Client::Records
