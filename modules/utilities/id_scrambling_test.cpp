// Scrambling round trips, case and dash handling of the UUID text, short input.
#include "modules/utilities/id_scrambling.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace Vesk::Client {
namespace {

TEST(IdScrambling, Id64RoundTripsAndChangesTheValue)
{
    std::mt19937_64 random(12345);
    const uint64_t fixed[] = {0, 1, UINT64_MAX, 0x8000000000000000ull};
    for (const uint64_t value : fixed) {
        EXPECT_EQ(ScrambleId64(ScrambleId64(value)), value);
        EXPECT_NE(ScrambleId64(value), value);
    }
    for (int round = 0; round < 10000; ++round) {
        const uint64_t value = random();
        ASSERT_EQ(ScrambleId64(ScrambleId64(value)), value);
    }
}

TEST(IdScrambling, UuidTextRoundTripsToTheLowerCaseForm)
{
    const std::string plain = "0f3c2a1b-9d8e-4c7b-a6f5-e4d3c2b1a098";
    std::string scrambled;
    ScrambleUuidString(plain, scrambled);
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(scrambled.size(), 36u);
    std::string back;
    ScrambleUuidString(scrambled, back);
    EXPECT_EQ(back, plain);

    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"upper case", "0F3C2A1B-9D8E-4C7B-A6F5-E4D3C2B1A098"},
        {"no dashes", "0f3c2a1b9d8e4c7ba6f5e4d3c2b1a098"},
        {"dashes elsewhere", "0f-3c2a1b9d8e4c7ba6f5e4d3c2b1a0-98"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out;
        ScrambleUuidString(row.input, out);
        EXPECT_EQ(out, scrambled);
        ScrambleUuidString(out, out);  // the output may be the input's own storage
        EXPECT_EQ(out, plain);
    }
}

TEST(IdScrambling, ShortOrBadTextFillsZeroBytes)
{
    std::string zero;
    ScrambleUuidString("", zero);
    std::string back;
    ScrambleUuidString(zero, back);
    EXPECT_EQ(back, "00000000-0000-0000-0000-000000000000");

    ScrambleUuidString("ab", zero);
    ScrambleUuidString(zero, back);
    EXPECT_EQ(back, "ab000000-0000-0000-0000-000000000000");

    ScrambleUuidString("zz", zero);  // not hexadecimal: 0
    ScrambleUuidString(zero, back);
    EXPECT_EQ(back, "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace Vesk::Client
