// Bounds that keep hostile input from exhausting the stack or memory.
#pragma once

#include <cstddef>

namespace Vesk::AMF {

// Containers nested deeper than this end the read (the rest of the input reads as missing), and
// translations and conversions give undefined or empty values below it.
constexpr int kMaxNestingDepth = 256;
// The most items one translation or conversion produces: references let a small message describe
// a graph whose expansion is exponential.
constexpr size_t kMaxTranslatedItems = size_t{1} << 19;

}  // namespace Vesk::AMF
