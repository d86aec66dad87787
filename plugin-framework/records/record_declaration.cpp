// Declarations of described types in a manager, made from their tables.
#include "plugin-framework/records/record_declaration.h"

#include <cassert>

#include "foundation/binding/binding_manager.h"
#include "plugin-framework/records/record_schema.h"
#include "plugin-manager/plugin_app_module.h"

namespace Vesk::Client::Records {

namespace {

// Whether a field's nested record or enumeration (if any) was found among the declarations.
[[maybe_unused]] bool NestedTypeFound(const BindingTypeRef& reference)
{
    const bool nested = reference.kind == BindingTypeKind::Enum || reference.kind == BindingTypeKind::Struct ||
                        reference.elementKind == BindingTypeKind::Enum ||
                        reference.elementKind == BindingTypeKind::Struct;
    return !nested || reference.declaration != nullptr;
}

}  // namespace

BindingStructBuilder DeclareSchema(BindingManager& manager, const RecordSchema& schema, std::string_view prefix,
                                   const std::vector<std::string>& tags)
{
    std::string name(prefix);
    name += schema.name;
    BindingStructBuilder builder = manager.DeclareType(schema.size, name, schema.typeId, schema.isEnum);
    if (builder.alreadyDeclared)
        return builder;
    builder.AddTags(tags);
    for (const auto& [valueName, number] : schema.values)
        builder.AddEnumValue(valueName, number);
    for (const RecordField& field : schema.fields) {
        if ((field.uses & kFieldDeclared) == 0)
            continue;
        const BindingTypeRef reference = TypeRefOf(*field.ops, &manager);
        assert(NestedTypeFound(reference) && "a nested record or enumeration is declared before the record");
        builder.AddFieldDescriptor(field.key, {}, field.offset, field.ops->typeId(), reference, {}, FieldFlags(field),
                                   MakeFieldConverter(field, false), field.ops->shape == TypeShape::Optional);
    }
    return builder;
}

BindingStructBuilder DeclareSchema(PluginAppModule& plugin, const RecordSchema& schema)
{
    return DeclareSchema(*plugin.GetBindingManager(), schema, plugin.GetTypeNamePrefix(), plugin.GetTags());
}

}  // namespace Vesk::Client::Records
