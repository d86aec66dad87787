// Bounds that keep hostile input from exhausting the stack or memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vesk::AMF {

// Containers nested deeper than this fail the read; translations and conversions give undefined or
// empty values below it.
constexpr int kMaxNestingDepth = 256;

// References let a small message describe a graph whose expansion is exponential. The reader counts
// what the values of one message expand to, every reference followed as a copy would be, and fails
// the message beyond kExpansionBase items plus kExpansionPerByte per byte of the message: one budget
// for the whole message, so every translation or conversion of its values is bounded by it too.
// Without references a message expands to at most one item per byte.
constexpr uint64_t kExpansionBase = uint64_t{1} << 19;
constexpr uint64_t kExpansionPerByte = 1;
// A text counts as one item more per this many bytes (conversions copy texts).
constexpr size_t kTextBytesPerItem = 64;

// The most items one translation or conversion produces. Values read from a message stay below it
// (the reader's budget); it stops values built in memory whose parts are shared many times.
constexpr size_t kMaxTranslatedItems = size_t{1} << 25;

}  // namespace Vesk::AMF
