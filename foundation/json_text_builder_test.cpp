#include "foundation/json_text_builder.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace Vesk {
namespace {

TEST(JsonTextBuilderTest, WritesCompactObjectsWithEveryMemberKind)
{
    JsonTextBuilder json;
    json.BeginObject();
    json.WriteMember("a", "x");
    json.WriteMember("n", 5);
    json.WriteMember("b", true);
    json.BeginObjectMember("o");
    json.EndObject();
    json.EndObject();
    const std::string text = json.GetText();
    EXPECT_EQ(text, R"({"a":"x","n":5,"b":true,"o":{}})");
    EXPECT_EQ(text.size(), 31u);
    // Each call returns the whole text so far.
    EXPECT_EQ(std::string(json.GetText()), text);
}

TEST(JsonTextBuilderTest, WritesSignedNumbersEscapesTextAndTakesAString)
{
    JsonTextBuilder json;
    json.BeginObject();
    json.WriteMember("neg", -17);
    json.WriteMember("min", INT32_MIN);
    json.WriteMember("f", false);
    EXPECT_EQ(std::string(json.GetText()), R"({"neg":-17,"min":-2147483648,"f":false)");
    json.WriteMember("q\"", AString("line\n\"quoted\"\\"));
    json.EndObject();
    EXPECT_EQ(std::string(json.GetText()),
              R"({"neg":-17,"min":-2147483648,"f":false,"q\"":"line\n\"quoted\"\\"})");
}

}  // namespace
}  // namespace Vesk
