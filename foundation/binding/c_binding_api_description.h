// The description of a binding registry in packed C records, handed across the plug-in boundary so
// that the other side needs none of the binding classes: a header with linked arrays of function,
// type and event records, each with its arguments, fields, enum values and tags.
//
// The records copy no text: every text pointer points into the described manager's records. A
// description is valid until the next Build on the same storage or until a described record is
// removed. Every record of an array starts with a pointer to the next record of that array (null
// in the last), so an array can be walked as a list or by index.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/binding/packed_field.h"

namespace Vesk {

#pragma pack(push, 1)

// {kind; element kind; declared type name}. The name is the declaration's name for the kinds
// vector, enum, struct and map when a declaration is present, else the empty text.
struct CBindingTypeRef {
    PackedField<uint32_t> kind;
    PackedField<uint32_t> elementKind;
    PackedField<const char*> name;
};

struct CBindingArgumentInfo {
    PackedField<CBindingArgumentInfo*> next;
    PackedField<const char*> name;
    PackedField<const char*> description;
    CBindingTypeRef type;
    uint8_t optional;
};

struct CBindingFunctionInfo {
    PackedField<CBindingFunctionInfo*> next;
    unsigned char reserved[16];  // zero; not filled by Build
    PackedField<const char*> name;
    PackedField<const char*> nameSpace;
    PackedField<CBindingArgumentInfo*> arguments;
    PackedField<uint32_t> argumentCount;
    CBindingTypeRef result;
    PackedField<const char*> description;
    PackedField<const char*> help;
    uint8_t threadSafe;
    PackedField<const char*> async;  // the result's declared name for an asynchronous function, else ""
    PackedField<const char* const*> tags;
    PackedField<uint32_t> tagCount;
};

struct CBindingFieldInfo {
    PackedField<CBindingFieldInfo*> next;
    PackedField<const char*> name;
    PackedField<const char*> description;
    PackedField<uint32_t> offset;
    CBindingTypeRef type;
    uint8_t optional;
};

struct CBindingEnumeratorInfo {
    PackedField<CBindingEnumeratorInfo*> next;
    PackedField<const char*> name;
    PackedField<const char*> description;
    PackedField<int32_t> number;
};

struct CBindingTypeInfo {
    PackedField<CBindingTypeInfo*> next;
    PackedField<const char*> name;
    PackedField<const char*> nameSpace;
    PackedField<uint32_t> size;
    PackedField<const char*> description;
    PackedField<const char* const*> tags;
    PackedField<uint32_t> tagCount;
    PackedField<CBindingFieldInfo*> fields;           // a declaration with fields
    PackedField<CBindingEnumeratorInfo*> values;      // a declaration without fields
    PackedField<uint32_t> memberCount;                // fields, or values
};

struct CBindingEventInfo {
    PackedField<CBindingEventInfo*> next;
    PackedField<const char*> name;
    PackedField<const char*> nameSpace;
    PackedField<const char*> payloadType;  // "" without a payload declaration
    PackedField<const char*> description;
    PackedField<const char* const*> tags;
    PackedField<uint32_t> tagCount;
};

struct CBindingApiDescription {
    PackedField<CBindingFunctionInfo*> functions;
    PackedField<uint32_t> functionCount;
    PackedField<CBindingTypeInfo*> types;
    PackedField<uint32_t> typeCount;
    PackedField<CBindingEventInfo*> events;
    PackedField<uint32_t> eventCount;
};

#pragma pack(pop)

static_assert(sizeof(CBindingTypeRef) == 16);
static_assert(sizeof(CBindingFunctionInfo) == 105);
static_assert(sizeof(CBindingArgumentInfo) == 41);
static_assert(sizeof(CBindingTypeInfo) == 68);
static_assert(sizeof(CBindingFieldInfo) == 45);
static_assert(sizeof(CBindingEnumeratorInfo) == 28);
static_assert(sizeof(CBindingEventInfo) == 52);
static_assert(sizeof(CBindingApiDescription) == 36);

// The arrays behind a description. Each Build resizes them to the new counts, so pointers from an
// earlier description are invalid afterwards. Not thread-safe: build on the registering thread.
class CBindingApiStorage {
public:
    // Fills the storage from snapshots of a manager's tables (in their iteration order) and returns
    // the header.
    CBindingApiDescription Build(const BindingFunctionMap& functionSnapshot, const BindingTypeMap& typeSnapshot,
                                 const BindingEventMap& eventSnapshot);

private:
    std::vector<CBindingFunctionInfo> functions;
    std::vector<std::vector<CBindingArgumentInfo>> arguments;  // per function
    std::vector<std::vector<const char*>> functionTags;        // per function
    std::vector<CBindingTypeInfo> types;
    std::vector<std::vector<CBindingFieldInfo>> fields;          // per type
    std::vector<std::vector<CBindingEnumeratorInfo>> values;     // per type
    std::vector<std::vector<const char*>> typeTags;              // per type
    std::vector<CBindingEventInfo> events;
    std::vector<std::vector<const char*>> eventTags;             // per event
};

// The C form of a type reference: kinds outside 1 to 19 become None; the declared name is the
// declaration's name for vector, enum, struct and map references that have one, else "".
CBindingTypeRef ToCBindingTypeRef(const BindingTypeRef& reference) noexcept;
// The way back: both kinds through ToBindingTypeKind; a name is looked up in `types` (a snapshot of
// a manager's types); a name that is absent there leaves the declaration null.
BindingTypeRef BindingTypeRefFromC(const CBindingTypeRef& reference, const BindingTypeMap& types);

}  // namespace Vesk
