// The non-template core of the services record conversion: integer fields read in base 10 (or 16
// after "0x"), the optional 64-bit integer whose largest value means absent, JSON text.
#include "Ecosystem/ServicesAPI/record_conversion.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Ecosystem/ServicesAPI/framework_helpers.h"
#include "foundation/logging/format.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {

namespace ConversionDetail {

int64_t ReadInteger(BindingResult& status, const BindingProperty& input, const char* key, int64_t minimum,
                    int64_t maximum, const char* typeName)
{
    if (!status.ok)
        return 0;
    if (!input.IsString())
        return AssignSignedFromBindingProperty(status, input, key, minimum, maximum, typeName);
    static const std::string kNoText;
    const std::string& text = input.GetStringOr(kNoText);
    const char* begin = text.c_str();
    const char* digits = begin;
    while (std::isspace(static_cast<unsigned char>(*digits)))
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    const int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, base);
    const bool overflow = errno == ERANGE;
    if (*end != '\0') {
        status.Fail(FormatStdString("Value %1 for '%2' of type %3 is in an incorrect format", begin, key, typeName));
        return 0;
    }
    if (overflow || value < minimum || value > maximum) {
        status.Fail(FormatStdString("Value %1 for '%2' of type %3 is out of range", begin, key, typeName));
        return 0;
    }
    return value;
}

namespace {

class IntegerConverter final : public BindingFieldConverter {
public:
    IntegerConverter(bool wide) : wide(wide) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override
    {
        if (wide) {
            *static_cast<int64_t*>(field) = ReadInteger(status, input, name, std::numeric_limits<int64_t>::min(),
                                                        std::numeric_limits<int64_t>::max(), "int64");
        } else {
            *static_cast<int32_t*>(field) = static_cast<int32_t>(ReadInteger(
                status, input, name, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "int32"));
        }
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override
    {
        output.value.SetSigned(wide ? *static_cast<const int64_t*>(field) : *static_cast<const int32_t*>(field));
    }

private:
    bool wide;
};

class OptionalInt64Converter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override
    {
        if (!status.ok || input.IsEmpty())
            return;
        const int64_t value = ReadInteger(status, input, name, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max(), "int64");
        if (status.ok)
            static_cast<Optional<int64_t>*>(field)->Set(value);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override
    {
        const auto& optional = *static_cast<const Optional<int64_t>*>(field);
        if (optional.HasValue())
            output.value.SetSigned(optional.Value());
        else
            output.Reset();
    }
};

}  // namespace

ConverterPtr MakeInt32Converter() { return std::make_unique<IntegerConverter>(false); }
ConverterPtr MakeInt64Converter() { return std::make_unique<IntegerConverter>(true); }
ConverterPtr MakeOptionalInt64Converter() { return std::make_unique<OptionalInt64Converter>(); }

MaybeType<Failure, std::string> JsonTextOf(BindingResult& converted, const BindingManager& manager,
                                           const char* newline, const char* typeName)
{
    if (!converted.ok)
        return MaybeType<Failure, std::string>(TemplateFailure1(kSerializationFailure, typeName));
    return MaybeType<Failure, std::string>(
        BindingPropertyToJson(converted.value, &manager, newline != nullptr && *newline != '\0' ? newline : nullptr));
}

}  // namespace ConversionDetail

BindingResult ParseResponseText(const std::string& text) { return ParseJsonToBindingProperty(text); }

bool ReadOptionalString(const BindingManager& manager, const BindingProperty& input, Optional<AString>& output)
{
    if (input.IsEmpty()) {
        output.Reset();
        return true;
    }
    BindingResult status;
    std::string text = AssignStringFromBindingProperty(status, input, kTopLevelKey, &manager);
    if (!status.ok)
        return false;
    output.Set(AString(text.c_str(), static_cast<uint32_t>(text.size())));
    return true;
}

}  // namespace Vesk::ServicesAPI
