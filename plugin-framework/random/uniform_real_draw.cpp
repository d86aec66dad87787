// Two 32-bit draws scaled to a fraction of 2^64, then to the range; the rounding of the last steps
// can reach 1 or b, which are moved just below.
#include "plugin-framework/random/uniform_real_draw.h"

#include <cmath>

namespace Vesk::Client {

double UniformRealFromDraws(uint32_t first, uint32_t second, double a, double b)
{
    if (!(a < b))
        return a;
    const uint64_t bits = (static_cast<uint64_t>(second) << 32) | first;
    double fraction = static_cast<double>(bits) * 0x1p-64;
    if (fraction >= 1.0)
        fraction = std::nextafter(1.0, 0.0);
    double value = a + (b - a) * fraction;
    if (!(value < b))
        value = std::nextafter(b, a);
    return value;
}

double UniformRealDraw(std::mt19937& engine, double a, double b)
{
    const uint32_t first = static_cast<uint32_t>(engine());
    const uint32_t second = static_cast<uint32_t>(engine());
    return UniformRealFromDraws(first, second, a, b);
}

}  // namespace Vesk::Client
