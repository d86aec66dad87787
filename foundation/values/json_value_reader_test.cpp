// ReadJsonValue's numbers: the table of edge numbers, read exactly; overflow refused.
#include "foundation/values/json_value_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "foundation/testing/json_number_cases.h"

namespace Vesk {
namespace {

TEST(JsonValueReaderTest, EdgeNumbersReadExactlyAndOverflowIsRefused)
{
    for (const Testing::JsonNumberCase& row : Testing::JsonNumberCases()) {
        SCOPED_TRACE(row.name);
        BindingProperty value;
        value.SetString("before");
        const std::string text = "[" + row.text + "]";
        const JsonReadOutcome outcome = ReadJsonValue(text.c_str(), value, 8);
        if (row.kind == JsonNumber::Kind::TooBig) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_FALSE(outcome.tooDeep);
            EXPECT_STREQ(outcome.message, "Number too big to be stored in double.");
            EXPECT_EQ(outcome.offset, 1u);
            EXPECT_TRUE(value.IsString()) << "the value stays as it was";
            continue;
        }
        ASSERT_TRUE(outcome.ok) << outcome.message;
        ASSERT_EQ(value.GetSize(), 1u);
        const BindingProperty& number = value.GetElement(0);
        switch (row.kind) {
        case JsonNumber::Kind::Unsigned:
            EXPECT_TRUE(number.IsUnsigned());
            EXPECT_EQ(number.GetUnsignedOr(1), row.unsignedValue);
            break;
        case JsonNumber::Kind::Signed:
            EXPECT_EQ(number.GetSignedOr(1), row.signedValue);
            EXPECT_TRUE(number.IsInteger() && !number.IsUnsigned());
            break;
        default:
            ASSERT_TRUE(number.IsFloat());
            EXPECT_EQ(std::bit_cast<uint64_t>(number.GetDoubleOr(1)), std::bit_cast<uint64_t>(row.floatValue));
        }
    }
}

TEST(JsonValueReaderTest, NumbersInsideDocumentsKeepTheirPlaces)
{
    const std::string text = "{\"a\":[" + Testing::CrashingNumberText() + ",-1,2.5e-3],\"b\":{\"c\":18446744073709551615}}";
    BindingProperty value;
    ASSERT_TRUE(ReadJsonValue(text.c_str(), value, 8).ok);
    const BindingProperty& a = value["a"];
    ASSERT_EQ(a.GetSize(), 3u);
    EXPECT_TRUE(a.GetElement(0).IsFloat());
    EXPECT_EQ(a.GetElement(0).GetDoubleOr(1), 0.0);
    EXPECT_EQ(a.GetElement(1).GetSignedOr(0), -1);
    EXPECT_EQ(a.GetElement(2).GetDoubleOr(0), 2.5e-3);
    EXPECT_EQ(value["b"]["c"].GetUnsignedOr(0), UINT64_MAX);
}

}  // namespace
}  // namespace Vesk
