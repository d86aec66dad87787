// Type kinds, type references and the builder that fills a type declaration.
#include "foundation/binding/binding_type.h"

#include "foundation/binding/binding_manager.h"

namespace Vesk {

const char* BindingTypeKindName(int32_t kind) noexcept {
    static const char* const kNames[] = {"",       "bool",   "int8",  "uint8",  "int16",  "uint16", "int32",
                                         "uint32", "int64",  "uint64", "float", "double", "string", "object",
                                         "blob",   "vector", "enum",  "struct", "callback", "map"};
    if (kind < 1 || kind > 19) {
        return "";
    }
    return kNames[kind];
}

BindingTypeKind ToBindingTypeKind(int32_t number) noexcept {
    return number >= 1 && number <= 19 ? static_cast<BindingTypeKind>(number) : BindingTypeKind::None;
}

BindingTypeRef MakeDeclarationTypeRef(const BindingType* declaration) noexcept {
    BindingTypeRef reference;
    reference.kind = declaration != nullptr && declaration->isEnum ? BindingTypeKind::Enum : BindingTypeKind::Struct;
    reference.declaration = declaration;
    return reference;
}

BindingTypeRef ElementTypeRef(const BindingTypeRef& reference) noexcept {
    BindingTypeRef element;
    element.kind = reference.elementKind;
    element.declaration = reference.declaration;
    return element;
}

BindingTypeRef MakeBindingTypeRef(const StaticType* typeId, const BindingManager& manager) {
    const BindingType* declaration = manager.FindType(typeId);
    if (declaration == nullptr) {
        return {};
    }
    return MakeDeclarationTypeRef(declaration);
}

BindingStructBuilder& BindingStructBuilder::AddFieldDescriptor(std::string_view name, std::string_view description,
                                                               uint64_t offset, const StaticType* typeId,
                                                               const BindingTypeRef& type,
                                                               const BindingTypeRef& alternative, int32_t flags,
                                                               std::unique_ptr<BindingFieldConverter> converter,
                                                               bool optional) {
    if (declaration == nullptr) {
        return *this;
    }
    BindingFieldDescriptor& field = declaration->fields.emplace_back();
    field.name = name;
    field.nameHash = BindingNameHash(name);
    field.description = description;
    field.typeId = typeId;
    field.offset = offset;
    field.type = type;
    if (alternative.kind != BindingTypeKind::None) {
        field.altType = alternative;
    }
    field.flags = flags;
    field.converter = std::move(converter);
    field.optional = optional;
    field.owner = declaration;
    lastFieldOffset = offset;
    return *this;
}

BindingStructBuilder& BindingStructBuilder::AddEnumValue(std::string_view name, int32_t number,
                                                         std::string_view description) {
    if (declaration == nullptr) {
        return *this;
    }
    auto position = declaration->values.find(name);
    if (position == declaration->values.end()) {
        position = declaration->values.emplace(std::string(name), BindingEnumerator{}).first;
    }
    BindingEnumerator& value = position->second;
    value.number = number;
    value.name = name;
    value.description = description;
    value.owner = declaration;
    return *this;
}

BindingStructBuilder& BindingStructBuilder::SetDescription(std::string_view text) {
    if (!alreadyDeclared && declaration != nullptr) {
        declaration->description = text;
    }
    return *this;
}

BindingStructBuilder& BindingStructBuilder::AddTag(std::string_view tag) {
    if (!alreadyDeclared && declaration != nullptr && !tag.empty()) {
        declaration->tags.emplace_back(tag);
    }
    return *this;
}

BindingStructBuilder& BindingStructBuilder::AddTags(const std::vector<std::string>& tags) {
    if (!alreadyDeclared && declaration != nullptr) {
        declaration->tags.insert(declaration->tags.end(), tags.begin(), tags.end());
    }
    return *this;
}

BindingStructBuilder& BindingStructBuilder::AddTags4(std::string_view a, std::string_view b, std::string_view c,
                                                     std::string_view d) {
    return AddTag(a).AddTag(b).AddTag(c).AddTag(d);
}

}  // namespace Vesk
