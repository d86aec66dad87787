#include "plugin-framework/random/uniform_real_draw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Vesk::Client {
namespace {

// Expected values computed apart from this code (an MT19937 of its own, exact integer arithmetic).
TEST(UniformRealDraw, FixedSeedsGiveKnownDrawsFromTwoOutputsEach)
{
    std::mt19937 standard;  // the standard seed 5489: outputs 3499211612, 581869302, 3890346734, 3586334585
    EXPECT_EQ(UniformRealDraw(standard, 10.0, 20.0), 11.354770042967806);
    EXPECT_EQ(UniformRealDraw(standard, 10.0, 20.0), 18.350085899945796);
    EXPECT_EQ(standard(), 545404204u);  // the fifth output: two draws used four

    std::mt19937 seeded(20240611);
    EXPECT_EQ(UniformRealDraw(seeded, 0.0, 1.0), 0.8100800901956373);
    EXPECT_EQ(UniformRealDraw(seeded, -5.0, -1.0), -1.3948650609557105);
    EXPECT_EQ(UniformRealDraw(seeded, 0.3 * 600, 600.0), 270.4321950158777);
}

struct DrawBoundsCase {
    const char* title;
    uint32_t first;
    uint32_t second;
    double a;
    double b;
    double expected;
};

TEST(UniformRealDraw, DrawsStayInsideTheHalfOpenRange)
{
    const double belowOne = std::nextafter(1.0, 0.0);
    const DrawBoundsCase cases[] = {
        {"all-zero draws give a", 0, 0, 3.0, 7.0, 3.0},
        {"the first draw is the low half", 1, 0, 0.0, 1.0, 0x1p-64},
        {"the second draw is the high half", 0, 0x80000000u, 0.0, 1.0, 0.5},
        {"all-one draws round to 1 and stay below it", 0xffffffffu, 0xffffffffu, 0.0, 1.0, belowOne},
        {"... and below b", 0xffffffffu, 0xffffffffu, 10.0, 20.0, std::nextafter(20.0, 10.0)},
        {"a negative range", 0, 0x80000000u, -4.0, -2.0, -3.0},
        {"an empty range gives a", 0xffffffffu, 7, 5.0, 5.0, 5.0},
        {"a reversed range gives a", 0xffffffffu, 7, 5.0, 1.0, 5.0},
    };
    for (const DrawBoundsCase& test : cases) {
        SCOPED_TRACE(test.title);
        EXPECT_EQ(UniformRealFromDraws(test.first, test.second, test.a, test.b), test.expected);
    }
}

}  // namespace
}  // namespace Vesk::Client
