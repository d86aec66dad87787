// Reading JSON text into a BindingProperty over RapidJSON's reader (which stays in the .cpp file).
// Objects become structures (a repeated member merges into the earlier one), arrays collections,
// numbers unsigned, signed or float as their text calls, read exactly (the double
// nearest to the text; one beyond the largest double is refused as too big). Texts and member names end at an escaped NUL. Parsing is iterative, so
// nesting costs heap, not stack, and is refused beyond a depth.
#pragma once

#include <cstddef>

#include "foundation/values/binding_property.h"

namespace Vesk {

struct JsonReadOutcome {
    bool ok = false;
    bool tooDeep = false;           // refused for nesting beyond the depth
    const char* message = nullptr;  // the reader's English message for its error
    size_t offset = 0;              // where the error was found
};

// Reads the NUL-terminated text into `value` (left untouched unless the whole text reads).
JsonReadOutcome ReadJsonValue(const char* text, BindingProperty& value, size_t maxDepth);

}  // namespace Vesk
