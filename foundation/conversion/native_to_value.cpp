// Native record to value: the table-driven walk over a record's declared fields.
#include <cmath>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"

namespace Vesk {

namespace {

const TypedEnumValue kNoEnum{};

const char kUnregisteredStructure[] = "Couldn't convert native value because it's an unregistered structure.";

}  // namespace

bool IsEmptyForOmission(const BindingProperty& value) noexcept {
    switch (value.GetKind()) {
    case BindingPropertyKind::Empty:
        return true;
    case BindingPropertyKind::Bool:
        return !value.GetBoolOr(false);
    case BindingPropertyKind::Signed:
        return value.GetSignedOr(0) == 0;
    case BindingPropertyKind::Unsigned:
        return value.GetUnsignedOr(0) == 0;
    case BindingPropertyKind::Float: {
        const double number = value.GetDoubleOr(0.0);
        return number == 0.0 || std::isnan(number);
    }
    case BindingPropertyKind::Enum:
        return value.GetEnumOr(kNoEnum).value == 0;
    default:
        return false;
    }
}

void ConvertStructToBindingProperty(BindingResult& result, const void* record, const BindingType* declaration,
                                    const BindingManager* manager) {
    ConvertStructToBindingPropertyImpl(manager, result, record, declaration);
}

void ConvertStructToBindingPropertyImpl(const BindingManager* manager, BindingResult& result, const void* record,
                                        const BindingType* declaration) {
    if (declaration == nullptr) {
        result.Fail(kUnregisteredStructure);
        return;
    }
    result.value.MakeStructure();
    const char* base = static_cast<const char*>(record);
    for (const BindingFieldDescriptor& field : declaration->fields) {
        if (!result.ok) {
            break;
        }
        if (field.converter == nullptr) {
            continue;
        }
        BindingResult local;
        field.converter->ConvertToBindingProperty(local, base + field.offset, field.type.declaration, manager);
        if (!local.ok) {
            // The field's message passes on unchanged (a copy: Fail clears what it may point into).
            const std::string message = local.GetErrorMessage();
            result.Fail(message);
            break;
        }
        if ((field.flags & kBindingFieldOmitWhenEmpty) != 0 && IsEmptyForOmission(local.value)) {
            continue;
        }
        result.value[field.name].CopyFrom(local.value);
    }
}

}  // namespace Vesk
