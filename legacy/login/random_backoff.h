// The jittered retry delay of the login queue and of the plug-ins that retry a login or a
// service call: uniform in [base, min(maximum, base * 2^min(attempt, 31))], drawn from one
// process-wide minimal-standard generator (multiplier 48271, modulus 2^31 - 1) under a lock.
#pragma once

#include <cstdint>

namespace Vesk {

// In the unit of base and maximum. Both count as at least 1, and a maximum below base counts as
// base (the range is never inverted).
int64_t RandomBackoffDelay(uint32_t attempt, int64_t base, int64_t maximum);

// Seeds the generator from the operating system's random device (done once, on first use, unless
// a seed was set before). A seed of 0 (mod 2^31 - 1) becomes 1.
void SeedRandomBackoff(uint64_t seed);

}  // namespace Vesk
