// Uniform random doubles for the plug-ins' random delays and spreads, drawn from their MT19937
// engines (each seeded once from the system's random device; tests seed them with a fixed value).
#pragma once

#include <cstdint>
#include <random>

namespace Vesk::Client {

// A double in [a, b) from the engine's next two outputs x1 and x2:
// a + (b - a) * u with u = (x1 + x2 * 2^32) / 2^64, never reaching b. For finite a < b; a when b is
// not above a.
double UniformRealDraw(std::mt19937& engine, double a, double b);

// The same from two outputs already drawn (first = x1).
double UniformRealFromDraws(uint32_t first, uint32_t second, double a, double b);

}  // namespace Vesk::Client
