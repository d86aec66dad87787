// Value to native record: the field walk and the typed readers with their validation messages.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/logging/format.h"

namespace Vesk {

namespace {

const std::string kNoText;
const TypedEnumValue kNoEnum{};

const char* KindNameOf(const BindingProperty& input) {
    return BindingProperty::KindName(input.GetKind());
}

const char* NonNull(const char* text) {
    return text != nullptr ? text : "";
}

void FailRequired(BindingResult& status, const char* name) {
    status.Fail(FormatStdString("A value for '%1' is required.", NonNull(name)));
}

template <typename Number>
void FailOutOfRange(BindingResult& status, const Number& number, const char* name, const char* typeName) {
    status.Fail(FormatStdString("Value %1 for '%2' of type %3 is out of range", number, NonNull(name), NonNull(typeName)));
}

void FailFormat(BindingResult& status, const char* text, const char* name, const char* typeName) {
    status.Fail(FormatStdString("Value %1 for '%2' of type %3 is in an incorrect format", text, NonNull(name),
                                NonNull(typeName)));
}

void FailInvalidType(BindingResult& status, const char* name, const char* typeName, const BindingProperty& input) {
    status.Fail(FormatStdString("Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.",
                                NonNull(name), NonNull(typeName), KindNameOf(input)));
}

template <typename Number>
void FailEnumValue(BindingResult& status, const Number& number, const char* enumName, const char* name) {
    status.Fail(FormatStdString("%1 is not a valid %2 enumeration value for '%3'.", number, NonNull(enumName),
                                NonNull(name)));
}

// Whether the double lies in [minimum, maximum] as exact numbers (no rounding of the bounds).
bool DoubleWithinSigned(double value, int64_t minimum, int64_t maximum) {
    if (std::isnan(value)) {
        return false;
    }
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63 || value < -kTwoTo63) {
        return false;
    }
    const double truncated = std::trunc(value);
    const int64_t whole = static_cast<int64_t>(truncated);
    const bool fractional = truncated != value;
    // value > whole when positive with a fraction, value < whole when negative with a fraction.
    if (whole > maximum || (whole == maximum && fractional && value > 0)) {
        return false;
    }
    if (whole < minimum || (whole == minimum && fractional && value < 0)) {
        return false;
    }
    return true;
}

bool DoubleWithinUnsigned(double value, uint64_t maximum) {
    if (std::isnan(value) || value < 0.0) {
        return false;  // -0.0 compares equal to 0.0 and is accepted
    }
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (value >= kTwoTo64) {
        return false;
    }
    const double truncated = std::trunc(value);
    const uint64_t whole = static_cast<uint64_t>(truncated);
    return whole < maximum || (whole == maximum && truncated == value);
}

bool IsDeclaredEnumNumber(const BindingType* declaration, int64_t number) {
    if (declaration == nullptr || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    for (const auto& entry : declaration->values) {
        if (entry.second.number == number) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- Record walk

void AssignStructFromBindingProperty(BindingResult& status, void* record, const BindingProperty& input,
                                     const char* name, const BindingType* declaration, const BindingManager* manager,
                                     uint32_t flags) {
    if (input.IsEmpty()) {
        FailRequired(status, name);
        return;
    }
    AssignStructFieldsFromBindingProperty(manager, status, record, input, name, declaration, flags);
}

void AssignStructFieldsFromBindingProperty(const BindingManager* manager, BindingResult& status, void* record,
                                           const BindingProperty& input, const char* name,
                                           const BindingType* declaration, uint32_t flags) {
    if (declaration == nullptr) {
        status.Fail(FormatStdString(
            "Couldn't assign value to '%1' because the input is an unregistered structure or not a structure at all.",
            NonNull(name)));
        return;
    }
    if (status.ok && !input.IsStructure()) {
        status.Fail(FormatStdString("Couldn't assign value to '%1' of type %2 because the input not a structure.",
                                    NonNull(name), declaration->name));
    }
    char* base = static_cast<char*>(record);
    for (const BindingFieldDescriptor& field : declaration->fields) {
        if (!status.ok) {
            break;
        }
        const BindingProperty& member = input.GetMember(field.name);
        if (!member.IsEmpty()) {
            if (field.converter != nullptr) {
                field.converter->AssignFromBindingProperty(status, base + field.offset, member, field.name.c_str(),
                                                           field.type.declaration, manager, flags);
            }
        } else if ((field.flags & kBindingFieldRequired) != 0) {
            status.Fail(FormatStdString(
                "Couldn't assign value to '%1' of type %2 because the input structure doesn't have required field '%3'.",
                NonNull(name), declaration->name, field.name));
        }
    }
}

// ---- Readers

bool AssignBoolFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name) {
    if (!status.ok) {
        return false;
    }
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return false;
    case BindingPropertyKind::Bool:
        return input.GetBoolOr(false);
    case BindingPropertyKind::String: {
        const std::string& text = input.GetStringOr(kNoText);
        const char* c = text.c_str();
        if (std::strcmp(c, "true") == 0 || std::strcmp(c, "1") == 0) {
            return true;
        }
        if (std::strcmp(c, "false") == 0 || std::strcmp(c, "0") == 0) {
            return false;
        }
        status.Fail(FormatStdString(
            "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", \"0\".",
            c, NonNull(name)));
        return false;
    }
    default:
        status.Fail(FormatStdString("Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.",
                                    NonNull(name), KindNameOf(input)));
        return false;
    }
}

int64_t AssignSignedFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                        int64_t minimum, int64_t maximum, const char* typeName) {
    if (!status.ok) {
        return 0;
    }
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return 0;
    case BindingPropertyKind::Signed: {
        const int64_t value = input.GetSignedOr(0);
        if (value < minimum || value > maximum) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return value;
    }
    case BindingPropertyKind::Unsigned: {
        const uint64_t value = input.GetUnsignedOr(0);
        if (maximum < 0 || value > static_cast<uint64_t>(maximum) ||
            (minimum > 0 && value < static_cast<uint64_t>(minimum))) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return static_cast<int64_t>(value);
    }
    case BindingPropertyKind::Float: {
        const double value = input.GetDoubleOr(0.0);
        if (!DoubleWithinSigned(value, minimum, maximum)) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return static_cast<int64_t>(value);
    }
    case BindingPropertyKind::Enum: {
        const int32_t value = input.GetEnumOr(kNoEnum).value;
        if (value < minimum || value > maximum) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return value;
    }
    case BindingPropertyKind::String: {
        const std::string& text = input.GetStringOr(kNoText);
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(begin, &end, 0);
        const bool overflow = errno == ERANGE;
        if (*end != '\0') {
            FailFormat(status, begin, name, typeName);
            return 0;
        }
        if (overflow || value < minimum || value > maximum) {
            FailOutOfRange(status, begin, name, typeName);
            return 0;
        }
        return value;
    }
    default:
        FailInvalidType(status, name, typeName, input);
        return 0;
    }
}

uint64_t AssignUnsignedFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                           uint64_t maximum, const char* typeName) {
    if (!status.ok) {
        return 0;
    }
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return 0;
    case BindingPropertyKind::Signed: {
        const int64_t value = input.GetSignedOr(0);
        if (value < 0 || static_cast<uint64_t>(value) > maximum) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return static_cast<uint64_t>(value);
    }
    case BindingPropertyKind::Unsigned: {
        const uint64_t value = input.GetUnsignedOr(0);
        if (value > maximum) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return value;
    }
    case BindingPropertyKind::Float: {
        const double value = input.GetDoubleOr(0.0);
        if (!DoubleWithinUnsigned(value, maximum)) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return static_cast<uint64_t>(value);
    }
    case BindingPropertyKind::Enum: {
        const int32_t value = input.GetEnumOr(kNoEnum).value;
        if (value < 0 || static_cast<uint64_t>(value) > maximum) {
            FailOutOfRange(status, value, name, typeName);
            return 0;
        }
        return static_cast<uint64_t>(value);
    }
    case BindingPropertyKind::String: {
        const std::string& text = input.GetStringOr(kNoText);
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(begin, &end, 0);
        const bool overflow = errno == ERANGE;
        if (*end != '\0') {
            FailFormat(status, begin, name, typeName);
            return 0;
        }
        const char* first = begin;
        while (*first == ' ' || (*first >= '\t' && *first <= '\r')) {
            ++first;
        }
        if (overflow || *first == '-' || value > maximum) {
            FailOutOfRange(status, begin, name, typeName);
            return 0;
        }
        return value;
    }
    default:
        FailInvalidType(status, name, typeName, input);
        return 0;
    }
}

double AssignDoubleFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                       double minimum, double maximum, const char* typeName) {
    if (!status.ok) {
        return 0.0;
    }
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return 0.0;
    case BindingPropertyKind::Signed:
    case BindingPropertyKind::Unsigned:
        return input.GetNumberOr(0.0);
    case BindingPropertyKind::Enum:
        return static_cast<double>(input.GetEnumOr(kNoEnum).value);
    case BindingPropertyKind::Float: {
        const double value = input.GetDoubleOr(0.0);
        if (!(value >= minimum && value <= maximum)) {
            FailOutOfRange(status, value, name, typeName);
            return 0.0;
        }
        return value;
    }
    case BindingPropertyKind::String: {
        const std::string& text = input.GetStringOr(kNoText);
        const char* begin = text.c_str();
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(begin, &end);
        const bool rangeError = errno == ERANGE;
        if (*end != '\0') {
            FailFormat(status, begin, name, typeName);
            return 0.0;
        }
        if (rangeError || !(value >= minimum && value <= maximum)) {
            FailOutOfRange(status, begin, name, typeName);
            return 0.0;
        }
        return value;
    }
    default:
        FailInvalidType(status, name, typeName, input);
        return 0.0;
    }
}

std::string AssignStringFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                            const BindingManager* manager) {
    std::string text;
    AssignStringElement(status, text, input, name, manager);
    return text;
}

void AssignStringElement(BindingResult& status, std::string& element, const BindingProperty& input, const char* name,
                         const BindingManager* manager) {
    element.clear();
    if (!status.ok) {
        return;
    }
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return;
    case BindingPropertyKind::String:
        element = input.GetStringOr(kNoText);
        return;
    case BindingPropertyKind::Enum: {
        const TypedEnumValue& value = input.GetEnumOr(kNoEnum);
        const char* valueName = GetEnumValueName(value.type, value.value, manager);
        if (valueName == nullptr) {
            status.Fail(FormatStdString("%1 is not a valid enumeration value for '%2'.", value.value, NonNull(name)));
            return;
        }
        element = valueName;
        return;
    }
    default:
        status.Fail(FormatStdString("Couldn't assign value to '%1' because the input is not a string.", NonNull(name)));
        return;
    }
}

int32_t AssignEnumFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                      const BindingType* enumDeclaration) {
    if (!status.ok) {
        return 0;
    }
    const char* enumName = enumDeclaration != nullptr ? enumDeclaration->name.c_str() : "";
    switch (input.GetKind()) {
    case BindingPropertyKind::Empty:
        FailRequired(status, name);
        return 0;
    case BindingPropertyKind::Signed: {
        const int64_t number = input.GetSignedOr(0);
        if (!IsDeclaredEnumNumber(enumDeclaration, number)) {
            FailEnumValue(status, number, enumName, name);
            return 0;
        }
        return static_cast<int32_t>(number);
    }
    case BindingPropertyKind::Unsigned: {
        const uint64_t number = input.GetUnsignedOr(0);
        if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
            !IsDeclaredEnumNumber(enumDeclaration, static_cast<int64_t>(number))) {
            FailEnumValue(status, number, enumName, name);
            return 0;
        }
        return static_cast<int32_t>(number);
    }
    case BindingPropertyKind::Enum: {
        const int32_t number = input.GetEnumOr(kNoEnum).value;
        if (!IsDeclaredEnumNumber(enumDeclaration, number)) {
            FailEnumValue(status, number, enumName, name);
            return 0;
        }
        return number;
    }
    case BindingPropertyKind::String: {
        const std::string& text = input.GetStringOr(kNoText);
        if (enumDeclaration != nullptr) {
            auto position = enumDeclaration->values.find(std::string_view(text.c_str()));
            if (position != enumDeclaration->values.end()) {
                return position->second.number;
            }
        }
        BindingResult parse;
        const int64_t number =
            AssignSignedFromBindingProperty(parse, input, name, std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max(), enumName);
        if (parse.ok && IsDeclaredEnumNumber(enumDeclaration, number)) {
            return static_cast<int32_t>(number);
        }
        FailEnumValue(status, text.c_str(), enumName, name);
        return 0;
    }
    default:
        status.Fail(FormatStdString(
            "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.", NonNull(name),
            KindNameOf(input)));
        return 0;
    }
}

void AssignValueFromBindingProperty(BindingResult& status, BindingProperty& field, const BindingProperty& input,
                                    const char* /*name*/) {
    field.Clear();
    if (status.ok) {
        field.CopyFrom(input);
    }
}

}  // namespace Vesk
