#include "legacy/login/random_backoff.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace Vesk {
namespace {

struct BackoffGenerator {
    std::mutex lock;
    std::minstd_rand engine;
    bool seeded = false;
};

BackoffGenerator& Generator()
{
    static BackoffGenerator generator;
    return generator;
}

void SeedLocked(BackoffGenerator& generator, uint64_t seed)
{
    uint64_t reduced = seed % std::minstd_rand::modulus;
    generator.engine.seed(static_cast<std::minstd_rand::result_type>(reduced == 0 ? 1 : reduced));
    generator.seeded = true;
}

}  // namespace

void SeedRandomBackoff(uint64_t seed)
{
    BackoffGenerator& generator = Generator();
    std::lock_guard guard(generator.lock);
    SeedLocked(generator, seed);
}

int64_t RandomBackoffDelay(uint32_t attempt, int64_t base, int64_t maximum)
{
    base = std::max<int64_t>(base, 1);
    maximum = std::max<int64_t>(maximum, base);
    const uint32_t doublings = std::min<uint32_t>(attempt, 31);
    // base * 2^doublings, saturated at the maximum (no overflow for any base).
    int64_t ceiling = base;
    for (uint32_t i = 0; i < doublings && ceiling < maximum; ++i)
        ceiling = ceiling > maximum / 2 ? maximum : ceiling * 2;
    ceiling = std::min(ceiling, maximum);

    BackoffGenerator& generator = Generator();
    std::lock_guard guard(generator.lock);
    if (!generator.seeded)
        SeedLocked(generator, std::random_device{}());
    std::uniform_int_distribution<int64_t> spread(0, ceiling - base);
    return base + spread(generator.engine);
}

}  // namespace Vesk
