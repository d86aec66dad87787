// Test table: JSON number texts at the edges of what the JSON readers keep (64-bit integer limits,
// long mantissas, huge and tiny exponents, denormals, overflow) with the value each must read as,
// for every reader to run through its own interface.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json_number.h"

namespace Vesk::Testing {

struct JsonNumberCase {
    const char* name;
    std::string text;
    JsonNumber::Kind kind;  // Unsigned, Signed, Float, or TooBig (the reader refuses the text)
    uint64_t unsignedValue = 0;
    int64_t signedValue = 0;
    double floatValue = 0;  // compared bit for bit, so that -0.0 is not 0.0
};

// A number that ended the process through RapidJSON 1.1's full-precision conversion.
inline std::string CrashingNumberText() { return "1." + std::string(230, '2') + "e-555"; }

inline std::vector<JsonNumberCase> JsonNumberCases()
{
    using Kind = JsonNumber::Kind;
    const std::string piDigits = "14159265358979323846264338327950288419716939937510";
    std::string longPi = "3.";
    for (int i = 0; i < 16; ++i)
        longPi += piDigits;  // 802 bytes
    return {
        {"zero", "0", Kind::Unsigned, 0},
        {"minus zero integer", "-0", Kind::Signed, 0, 0},
        {"minus zero float keeps its sign", "-0.0", Kind::Float, 0, 0, -0.0},
        {"uint32 max", "4294967295", Kind::Unsigned, 4294967295u},
        {"uint32 max + 1", "4294967296", Kind::Unsigned, 4294967296u},
        {"int32 min", "-2147483648", Kind::Signed, 0, INT32_MIN},
        {"int32 min - 1", "-2147483649", Kind::Signed, 0, -2147483649LL},
        {"int64 max is unsigned", "9223372036854775807", Kind::Unsigned, 9223372036854775807u},
        {"int64 max + 1", "9223372036854775808", Kind::Unsigned, 9223372036854775808u},
        {"int64 min", "-9223372036854775808", Kind::Signed, 0, INT64_MIN},
        {"int64 min - 1 is a double", "-9223372036854775809", Kind::Float, 0, 0, -0x1p63},
        {"uint64 max - 1", "18446744073709551614", Kind::Unsigned, 18446744073709551614u},
        {"uint64 max", "18446744073709551615", Kind::Unsigned, UINT64_MAX},
        {"uint64 max + 1 is a double", "18446744073709551616", Kind::Float, 0, 0, 0x1p64},
        {"30-digit integer", "123456789012345678901234567890", Kind::Float, 0, 0, 0x1.8ee90ff6c373ep+96},
        {"309-digit integer", "1" + std::string(308, '0'), Kind::Float, 0, 0, 1e308},
        {"one tenth", "0.1", Kind::Float, 0, 0, 0.1},
        {"a halfway case", "1e23", Kind::Float, 0, 0, 0x1.52d02c7e14af6p+76},
        {"802-byte mantissa", longPi, Kind::Float, 0, 0, 0x1.921fb54442d18p+1},
        {"crashing text underflows to zero", CrashingNumberText(), Kind::Float, 0, 0, 0.0},
        {"235 digits, e-555: a denormal", "1" + std::string(234, '2') + "e-555", Kind::Float, 0, 0, 0x0.00000000000f7p-1022},
        {"fraction with a large exponent", "0.000001e314", Kind::Float, 0, 0, 1e308},
        {"largest double", "1.7976931348623157e308", Kind::Float, 0, 0, 0x1.fffffffffffffp+1023},
        {"rounds down to the largest double", "1.7976931348623158e308", Kind::Float, 0, 0, 0x1.fffffffffffffp+1023},
        {"smallest normal", "2.2250738585072014e-308", Kind::Float, 0, 0, 0x1p-1022},
        {"largest denormal", "2.2250738585072011e-308", Kind::Float, 0, 0, 0x0.fffffffffffffp-1022},
        {"a denormal", "1e-320", Kind::Float, 0, 0, 0x0.00000000007e8p-1022},
        {"smallest denormal", "4.9e-324", Kind::Float, 0, 0, 0x0.0000000000001p-1022},
        {"just above half the smallest denormal", "2.4703282292062328e-324", Kind::Float, 0, 0,
         0x0.0000000000001p-1022},
        {"just below half the smallest denormal", "2.4703282292062327e-324", Kind::Float, 0, 0, 0.0},
        {"underflow keeps the sign", "-1e-400", Kind::Float, 0, 0, -0.0},
        {"exponent beyond 32 bits", "1e-99999999999", Kind::Float, 0, 0, 0.0},
        {"just above the largest double", "1.7976931348623159e308", Kind::TooBig},
        {"overflow", "1.8e308", Kind::TooBig},
        {"negative overflow", "-1.8e308", Kind::TooBig},
        {"overflow through the mantissa", "1000e306", Kind::TooBig},
        {"exponent too big", "1e309", Kind::TooBig},
    };
}

// Whether a value of RapidJSON's document model holds the case's number (integers by their
// RapidJSON type, doubles bit for bit).
template <class RapidJsonValue>
::testing::AssertionResult HoldsJsonNumber(const RapidJsonValue& value, const JsonNumberCase& row)
{
    switch (row.kind) {
    case JsonNumber::Kind::Unsigned:
        if (value.IsUint64() && value.GetUint64() == row.unsignedValue)
            return ::testing::AssertionSuccess();
        break;
    case JsonNumber::Kind::Signed:
        if (value.IsInt64() && value.GetInt64() == row.signedValue)
            return ::testing::AssertionSuccess();
        break;
    case JsonNumber::Kind::Float:
        if (value.IsDouble() && std::bit_cast<uint64_t>(value.GetDouble()) == std::bit_cast<uint64_t>(row.floatValue))
            return ::testing::AssertionSuccess();
        break;
    default:
        break;
    }
    return ::testing::AssertionFailure() << "not the number of " << row.text.substr(0, 40);
}

}  // namespace Vesk::Testing
