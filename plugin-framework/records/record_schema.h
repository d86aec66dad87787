// The field table of one described record or enumeration, and the non-template pieces made from a
// field's TypeOps: its converter, its type reference, and the equality of two values.
//
// The table holds the description as given (every listed field with what it takes part in) and a
// standalone BindingType made from it: the declared fields with converters that write
// enumerations by name, nested records and enumerations referring to their own tables' types. The
// conversions of record.h run the framework's record walks over that BindingType with no manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/binding/binding_type.h"
#include "plugin-framework/records/record_fields.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::Client::Records {

struct RecordField {
    std::string key;
    uint64_t offset = 0;
    const TypeOps* ops = nullptr;
    uint32_t uses = kFieldDeclared | kFieldRead | kFieldWritten | kFieldCompared;
    int32_t flags = 0;  // binding field flags
};

class RecordSchema {
public:
    std::string name;
    uint64_t size = 0;
    const StaticType* typeId = nullptr;
    bool isEnum = false;
    std::vector<RecordField> fields;                       // records: in declaration order
    std::vector<std::pair<std::string, int32_t>> values;   // enumerations: in description order
    BindingType standalone;                                // made once the description is complete
};

// A converter of a field of these ops. With `enumsByName` enumerations are written as their names
// (the standalone conversions); without, as the framework's enum values that a manager names
// when it serialises them (declarations in a manager, exactly what AddField<T> gives).
std::unique_ptr<BindingFieldConverter> MakeConverter(const TypeOps& ops, bool enumsByName);
// The converter of a field as its uses ask: one that is not read leaves the record as it is; one
// that is not written writes the empty value, and the field carries kBindingFieldOmitWhenEmpty.
std::unique_ptr<BindingFieldConverter> MakeFieldConverter(const RecordField& field, bool enumsByName);
int32_t FieldFlags(const RecordField& field);

// The type reference of a field, as BindingTypeRefOf<T> gives it: the declarations of nested
// records and enumerations are looked up in `manager` (none when they are not declared there) or,
// with a null manager, are the standalone types of their tables.
BindingTypeRef TypeRefOf(const TypeOps& ops, const BindingManager* manager);

bool ValuesEqual(const TypeOps& ops, const void* first, const void* second);

}  // namespace Vesk::Client::Records
