// BindingProperty read side: exact-kind getters, converting getters and resets.
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/astring.h"
#include "foundation/encodings.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_property_internal.h"

namespace Vesk {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Truncates toward zero; out-of-range values saturate and NaN gives 0 (a plain cast would be
// undefined there).
int64_t TruncateToInt64(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return INT64_MAX;
    if (value < -kTwoTo63) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Values of 2^63 and above convert exactly (saturating at 2^64); smaller ones go through int64,
// so a negative double wraps like a negative integer.
uint64_t TruncateToUInt64(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return value >= kTwoTo64 ? UINT64_MAX : static_cast<uint64_t>(value);
    return static_cast<uint64_t>(TruncateToInt64(value));
}

std::string FormatNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatNumber(const char* format, ...) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof(buffer)) return std::string(buffer, static_cast<size_t>(length));
    // "%f" of a large double: measure, then format into a buffer of that size.
    std::string text(static_cast<size_t>(length), '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

}  // namespace

int64_t BindingProperty::GetIntegerOr(int64_t fallback) const noexcept {
    switch (kind) {
        case 2:
        case 3:
            return payload.signedValue;
        case 4:
            return TruncateToInt64(payload.floatValue);
        default:
            return fallback;
    }
}

double BindingProperty::GetNumberOr(double fallback) const noexcept {
    switch (kind) {
        case 2:
            return static_cast<double>(payload.signedValue);
        case 3:
            return static_cast<double>(payload.unsignedValue);
        case 4:
            return payload.floatValue;
        default:
            return fallback;
    }
}

bool BindingProperty::GetStringInto(std::string& out) const {
    if (kind != 5) return false;
    if (&out != &payload.string->text) out = payload.string->text;
    return true;
}

bool BindingProperty::GetAString(AString& out) const {
    if (kind != 5) return false;
    const std::string& text = payload.string->text;
    out.Assign(text.data(), text.data() + text.size());
    return true;
}

bool BindingProperty::GetBoolInto(bool& out) const noexcept {
    if (kind != 1) return false;
    out = payload.boolean;
    return true;
}

size_t BindingProperty::GetSize() const noexcept {
    switch (kind) {
        case 0:
            return 0;
        case 5:
            return payload.string->text.size();
        case 6:
            return payload.blob->size();
        case 8:
            return payload.elements->size;
        case 9:
            return payload.structure->members.size();
        default:
            return 1;
    }
}

bool BindingProperty::HasMember(const char* name) const noexcept {
    return FindMember(name) != nullptr;
}

bool BindingProperty::HasMember(const std::string& name) const noexcept {
    return FindMember(name.c_str()) != nullptr;
}

bool BindingProperty::HasMember(const AString& name) const noexcept {
    return FindMember(name.Data()) != nullptr;
}

const char* BindingProperty::KindName(uint32_t kindNumber) noexcept {
    static const char* const kNames[] = {"empty", "bool", "signed", "unsigned", "float",
                                         "string", "blob", "enum", "collection", "structure"};
    return kindNumber < sizeof(kNames) / sizeof(kNames[0]) ? kNames[kindNumber] : "";
}

bool BindingProperty::ToBool() const noexcept {
    switch (kind) {
        case 1:
            return payload.boolean;
        case 2:
        case 3:
            return payload.bits != 0;
        case 4:
            // NaN compares unequal to everything, so it is tested apart: it gives false.
            return !std::isnan(payload.floatValue) && payload.floatValue != 0.0;
        case 5: {
            const std::string& text = payload.string->text;
            return text == "true" || text == "1";
        }
        case 6:
        case 8:
        case 9:
            return GetSize() != 0;
        case 7:
            return payload.enumValue->value != 0;
        default:
            return false;
    }
}

int64_t BindingProperty::ToInt64Or(int64_t fallback) const noexcept {
    switch (kind) {
        case 1:
            return payload.boolean ? 1 : 0;
        case 2:
        case 3:
            return payload.signedValue;
        case 4:
            return TruncateToInt64(payload.floatValue);
        case 5:
            return std::strtoll(payload.string->text.c_str(), nullptr, 0);
        case 7:
            return payload.enumValue->value;
        default:
            return fallback;
    }
}

uint64_t BindingProperty::ToUInt64Or(uint64_t fallback) const noexcept {
    switch (kind) {
        case 1:
            return payload.boolean ? 1 : 0;
        case 2:
        case 3:
            return payload.unsignedValue;
        case 4:
            return TruncateToUInt64(payload.floatValue);
        case 5:
            return std::strtoull(payload.string->text.c_str(), nullptr, 0);
        case 7:
            return static_cast<uint64_t>(static_cast<int64_t>(payload.enumValue->value));
        default:
            return fallback;
    }
}

double BindingProperty::ToDoubleOr(double fallback) const noexcept {
    switch (kind) {
        case 1:
            return payload.boolean ? 1.0 : 0.0;
        case 2:
            return static_cast<double>(payload.signedValue);
        case 3:
            return static_cast<double>(payload.unsignedValue);
        case 4:
            return payload.floatValue;
        case 5:
            return std::strtod(payload.string->text.c_str(), nullptr);
        case 7:
            return payload.enumValue->value;
        default:
            return fallback;
    }
}

std::string BindingProperty::ToString() const {
    switch (kind) {
        case 1:
            return payload.boolean ? "true" : "false";
        case 2:
            return FormatNumber("%lli", static_cast<long long>(payload.signedValue));
        case 3:
            return FormatNumber("%llu", static_cast<unsigned long long>(payload.unsignedValue));
        case 4:
            return FormatNumber("%f", payload.floatValue);
        case 5:
            return payload.string->text;
        case 6:
            return Base64Encode(*payload.blob);
        case 7:
            return FormatNumber("%i", payload.enumValue->value);
        default:
            return std::string();
    }
}

AString BindingProperty::ToAString() const {
    if (kind == 5) {
        const std::string& text = payload.string->text;
        return text.empty() ? AString() : AString(text.data(), static_cast<uint32_t>(text.size()));
    }
    const std::string text = ToString();
    const char* bytes = text.data();  // const: AString(char*, room) would borrow the buffer
    return text.empty() ? AString() : AString(bytes, static_cast<uint32_t>(text.size()));
}

void BindingProperty::ResetValue() noexcept {
    switch (kind) {
        case 1:
        case 2:
        case 3:
        case 4:
            payload.bits = 0;
            break;
        case 5:
            if (payload.string != &BindingDocument::EmptyString()) document->Release(payload.string);
            payload.string = &BindingDocument::EmptyString();
            break;
        case 6:
            payload.blob->clear();
            break;
        case 7:
            payload.enumValue->value = 0;
            break;
        case 8:
        case 9:
            ClearChildren();
            break;
        default:
            break;
    }
}

std::string ScalarText(const BindingProperty& value) {
    switch (value.GetKind()) {
        case BindingPropertyKind::Bool:
        case BindingPropertyKind::Signed:
        case BindingPropertyKind::Unsigned:
        case BindingPropertyKind::Float:
        case BindingPropertyKind::String:
            return value.ToString();
        default:
            return std::string();
    }
}

}  // namespace Vesk
