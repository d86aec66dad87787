// Reading a 64-bit mask option ("--plugins-mask", "--kzv-opts") from its text.
#pragma once

#include <cstdint>

#include "foundation/astring.h"
#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

// Only a whole unsigned decimal number that fits in 64 bits is taken: digits alone, no sign, no
// blanks, nothing after them. Anything else fails with
// "Failed to parse string ("<text>") as Bitmask value.".
MaybeType<Failure, uint64_t> ParseBitmask(const AString& text);

}  // namespace Vesk::Client
