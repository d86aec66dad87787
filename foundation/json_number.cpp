// ReadJsonNumberText: integers and doubles through std::from_chars.
#include "foundation/json_number.h"

#include <charconv>
#include <system_error>

namespace Vesk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a number that from_chars found out of range lies above 1 (an overflow) rather than
// below (an underflow): the decimal exponent of its first non-zero digit, plus its exponent, is
// not negative. The exponent is read with saturation; a number with no non-zero digit is 0.
bool AboveOne(std::string_view text)
{
    size_t i = text[0] == '-' ? 1 : 0;  // the caller has seen a digit
    const size_t integerBegin = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    const size_t integerEnd = i;
    bool found = false;
    long long leading = 0;  // decimal exponent of the first non-zero digit
    for (size_t k = integerBegin; k < integerEnd && !found; ++k) {
        if (text[k] != '0') {
            leading = static_cast<long long>(integerEnd - k - 1);
            found = true;
        }
    }
    if (i < text.size() && text[i] == '.') {
        const size_t fractionBegin = ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            if (!found && text[i] != '0') {
                leading = -static_cast<long long>(i - fractionBegin + 1);
                found = true;
            }
        }
    }
    if (!found)
        return false;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i)
            exponent = exponent < 1'000'000'000 ? exponent * 10 + (text[i] - '0') : exponent;
        if (negative)
            exponent = -exponent;
    }
    return leading + exponent >= 0;
}

}  // namespace

JsonNumber ReadJsonNumberText(std::string_view text)
{
    JsonNumber number;
    const size_t digit = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digit >= text.size() || !IsDigit(text[digit]))
        return number;  // also keeps out "inf" and "nan", which from_chars would take
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::from_chars_result read{};
        if (digit == 1) {
            read = std::from_chars(first, last, number.signedValue);
            number.kind = JsonNumber::Kind::Signed;
        } else {
            read = std::from_chars(first, last, number.unsignedValue);
            number.kind = JsonNumber::Kind::Unsigned;
        }
        if (read.ec == std::errc() && read.ptr == last)
            return number;
        number.signedValue = 0;
        number.unsignedValue = 0;
        number.kind = JsonNumber::Kind::Invalid;
        if (read.ec != std::errc::result_out_of_range)
            return number;
        // An integer beyond 64 bits is a double, like any other number.
    }
    double value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value, std::chars_format::general);
    if (read.ptr != last || (read.ec != std::errc() && read.ec != std::errc::result_out_of_range))
        return number;
    if (read.ec == std::errc::result_out_of_range) {
        if (AboveOne(text)) {
            number.kind = JsonNumber::Kind::TooBig;
            return number;
        }
        value = digit == 1 ? -0.0 : 0.0;
    }
    number.kind = JsonNumber::Kind::Float;
    number.floatValue = value;
    return number;
}

}  // namespace Vesk
