// The value of a JSON number's text, read exactly with std::from_chars: the one number conversion
// of every JSON reader (they take numbers from RapidJSON as text, so that its own full-precision
// conversion, which fails on some long texts with large negative exponents, never runs).
#pragma once

#include <cstdint>
#include <string_view>

namespace Vesk {

struct JsonNumber {
    enum class Kind : uint8_t {
        Unsigned,  // an integer from 0 to 2^64 - 1 written without fraction or exponent
        Signed,    // a negative integer from -2^63 written without fraction or exponent ("-0" too)
        Float,     // any other number
        TooBig,    // beyond the largest double: it has no finite value and is refused
        Invalid,   // not a number in the JSON grammar
    };
    Kind kind = Kind::Invalid;
    uint64_t unsignedValue = 0;
    int64_t signedValue = 0;
    double floatValue = 0;
};

// A Float is the double nearest to the text, however many digits it has; a text below half the
// smallest denormal reads as zero of its sign. The classification is the one RapidJSON's events
// make (Uint/Uint64, Int/Int64, Double), so values read as they always did.
JsonNumber ReadJsonNumberText(std::string_view text);

}  // namespace Vesk
