// The standalone conversions: the framework's record walks over a table's own BindingType.
#include <cassert>

#include "foundation/conversion/binding_conversion.h"
#include "plugin-framework/records/record_schema.h"

namespace Vesk::Client::Records {

BindingProperty RecordToBindingProperty(const RecordSchema& schema, const void* record)
{
    BindingResult result;
    ConvertStructToBindingProperty(result, record, &schema.standalone, nullptr);
    // The converters of described fields have no failure of their own.
    assert(result.ok);
    return std::move(result.value);
}

MaybeType<Failure, void> AssignRecordFromBindingProperty(const RecordSchema& schema, void* record,
                                                         const BindingProperty& value)
{
    BindingResult status;
    AssignStructFromBindingProperty(status, record, value, schema.name.c_str(), &schema.standalone, nullptr, 0);
    if (!status.ok)
        return Failure(status.GetErrorMessage());
    return {};
}

}  // namespace Vesk::Client::Records
