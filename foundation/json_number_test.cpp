// ReadJsonNumberText against the table of edge numbers, and texts that are no JSON number.
#include "foundation/json_number.h"

#include <gtest/gtest.h>

#include <bit>

#include "foundation/testing/json_number_cases.h"

namespace Vesk {
namespace {

TEST(JsonNumberTest, EdgeNumbersReadExactly)
{
    for (const Testing::JsonNumberCase& row : Testing::JsonNumberCases()) {
        SCOPED_TRACE(row.name);
        const JsonNumber number = ReadJsonNumberText(row.text);
        EXPECT_EQ(number.kind, row.kind);
        EXPECT_EQ(number.unsignedValue, row.unsignedValue);
        EXPECT_EQ(number.signedValue, row.signedValue);
        EXPECT_EQ(std::bit_cast<uint64_t>(number.floatValue), std::bit_cast<uint64_t>(row.floatValue))
            << number.floatValue << " for " << row.floatValue;
    }
}

TEST(JsonNumberTest, TextsOutsideTheGrammarAreInvalid)
{
    for (const char* text : {"", "-", "inf", "-inf", "nan", "+1", ".5", "1x", "12 ", "1e", "0x10", "1e5x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadJsonNumberText(text).kind, JsonNumber::Kind::Invalid);
    }
}

}  // namespace
}  // namespace Vesk
