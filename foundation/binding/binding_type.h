// Declarations of native types to a BindingManager: records with their fields, enums with their
// named values, the type kinds and the type references by which fields, arguments and results name
// their types. The conversion code works only from these declarations.
//
// BindingStructBuilder::AddField<T> is declared here and defined in
// "foundation/conversion/field_converters.h" (it creates the converter of T); include that header
// in the code that declares record fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/values/binding_hash.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/static_type.h"

namespace Vesk {

class BindingManager;
class BindingResult;
struct BindingType;

// Type kinds of fields, arguments and results. 0 means "no type".
enum class BindingTypeKind : int32_t {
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
    Double = 11,
    String = 12,
    Object = 13,
    Blob = 14,
    Vector = 15,
    Enum = 16,
    Struct = 17,
    Callback = 18,
    Map = 19,
};

// "bool" ... "map" for the kinds 1 to 19; the empty text for any other number.
const char* BindingTypeKindName(int32_t kind) noexcept;
inline const char* BindingTypeKindName(BindingTypeKind kind) noexcept {
    return BindingTypeKindName(static_cast<int32_t>(kind));
}
// The number itself when it lies in 1 to 19, else None.
BindingTypeKind ToBindingTypeKind(int32_t number) noexcept;

// What kind of value a field, an argument or a result holds. For Enum and Struct, `declaration` is
// the type's own declaration; for Vector and Map with element kind Enum or Struct, the element's.
struct BindingTypeRef {
    BindingTypeKind kind = BindingTypeKind::None;
    BindingTypeKind elementKind = BindingTypeKind::None;
    const BindingType* declaration = nullptr;
};

// {Enum or Struct by the declaration's enum flag; no element kind; the declaration}.
BindingTypeRef MakeDeclarationTypeRef(const BindingType* declaration) noexcept;
// The reference of a container's elements: {elementKind; None; declaration}.
BindingTypeRef ElementTypeRef(const BindingTypeRef& reference) noexcept;
// The reference of a declared type found by its id in the manager; kind None when undeclared.
BindingTypeRef MakeBindingTypeRef(const StaticType* typeId, const BindingManager& manager);

// The converter of one declared field: value to native field and native field to value. One
// object per field, owned by the field's descriptor; everything it needs arrives as arguments.
// `declaration` is the declaration of the field's type reference (a nested record or enum, or the
// element type of a container; null for scalars).
class BindingFieldConverter {
public:
    virtual ~BindingFieldConverter() = default;

    // Reads `input` into the native field at `field`. Failures go into `status`.
    virtual void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input,
                                           const char* name, const BindingType* declaration,
                                           const BindingManager* manager, uint32_t flags) const = 0;

    // Converts the native field at `field` into `output`, which the caller passes freshly made.
    virtual void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                          const BindingManager* manager) const = 0;
};

// Field flags.
enum : int32_t {
    kBindingFieldOmitWhenEmpty = 1 << 0,  // leave the member out when the value counts as empty
    kBindingFieldRequired = 1 << 1,       // the member must be present when a value is assigned
};

struct BindingFieldDescriptor {
    std::string name;
    uint32_t nameHash = 0;  // FNV-1a 32 of the name
    std::string description;
    const StaticType* typeId = nullptr;  // id of the field's own native type
    uint64_t offset = 0;
    BindingTypeRef type;
    BindingTypeRef altType;  // stored only when its kind is not None
    int32_t flags = 0;
    std::unique_ptr<BindingFieldConverter> converter;
    BindingType* owner = nullptr;
    bool optional = false;  // the native field is an optional wrapper of the value type
};

struct BindingEnumerator {
    int32_t number = 0;
    std::string name;
    std::string description;
    BindingType* owner = nullptr;
};

using BindingAttributeMap = std::unordered_map<std::string, BindingProperty, BindingTextHash, std::equal_to<>>;

// The declaration of one native record or enum, owned by its manager.
struct BindingType {
    uint64_t size = 0;
    bool isEnum = false;
    std::string name;
    uint32_t typeHash = 0;
    const StaticType* typeId = nullptr;
    std::string nameSpace;
    std::string description;
    std::vector<std::string> tags;
    BindingAttributeMap attributes;
    // Record fields in declaration order; only added while the declaration is being built.
    std::vector<BindingFieldDescriptor> fields;
    // Enum values ordered by name (byte-wise; a prefix sorts first).
    std::map<std::string, BindingEnumerator, std::less<>> values;
    BindingManager* manager = nullptr;
};

// Builder returned by BindingManager::DeclareType. When `alreadyDeclared` is set the name existed
// before: the typed adders, SetDescription and the tag adders do nothing; AddEnumValue and
// AddFieldDescriptor do not check the flag, their callers do.
class BindingStructBuilder {
public:
    BindingStructBuilder() = default;
    BindingStructBuilder(BindingManager* manager, BindingType* declaration, bool alreadyDeclared) noexcept
        : manager(manager), declaration(declaration), alreadyDeclared(alreadyDeclared) {}
    BindingStructBuilder(const BindingStructBuilder&) = default;
    BindingStructBuilder& operator=(const BindingStructBuilder&) = default;
    BindingStructBuilder(BindingStructBuilder&& other) noexcept
        : manager(other.manager), declaration(other.declaration), lastFieldOffset(other.lastFieldOffset),
          alreadyDeclared(other.alreadyDeclared) {
        other.declaration = nullptr;
    }
    BindingStructBuilder& operator=(BindingStructBuilder&& other) noexcept {
        if (this != &other) {
            manager = other.manager;
            declaration = other.declaration;
            lastFieldOffset = other.lastFieldOffset;
            alreadyDeclared = other.alreadyDeclared;
            other.declaration = nullptr;
        }
        return *this;
    }

    // Appends a field (no check of `alreadyDeclared`); takes ownership of the converter.
    BindingStructBuilder& AddFieldDescriptor(std::string_view name, std::string_view description, uint64_t offset,
                                             const StaticType* typeId, const BindingTypeRef& type,
                                             const BindingTypeRef& alternative, int32_t flags,
                                             std::unique_ptr<BindingFieldConverter> converter, bool optional);

    // Adds a field of native type T at `offset`, with the kind, declaration, type id, optional flag
    // and converter of T. Nothing when `alreadyDeclared`. Defined in
    // "foundation/conversion/field_converters.h".
    template <typename T>
    BindingStructBuilder& AddField(std::string_view name, uint64_t offset, std::string_view description = {},
                                   int32_t flags = 0, const BindingTypeRef& alternative = {});

    // The same with the field named by a member pointer: the type and the offset come from it
    // (records holding library types are often not standard-layout, where offsetof is not allowed).
    template <typename Record, typename T>
    BindingStructBuilder& AddField(std::string_view name, T Record::*member, std::string_view description = {},
                                   int32_t flags = 0, const BindingTypeRef& alternative = {});

    // Adds the value `name` or updates its number and description (no check of `alreadyDeclared`).
    BindingStructBuilder& AddEnumValue(std::string_view name, int32_t number, std::string_view description = {});
    BindingStructBuilder& SetDescription(std::string_view text);
    BindingStructBuilder& AddTag(std::string_view tag);                 // skips the empty tag
    BindingStructBuilder& AddTags(const std::vector<std::string>& tags);  // appends every entry
    BindingStructBuilder& AddTags4(std::string_view a, std::string_view b, std::string_view c, std::string_view d);

    BindingManager* manager = nullptr;
    BindingType* declaration = nullptr;
    uint64_t lastFieldOffset = 0;
    bool alreadyDeclared = false;
};

}  // namespace Vesk
