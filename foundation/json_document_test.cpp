// ParseJsonDocument: exact numbers in RapidJSON's document model, errors recorded in the document
// as Document::Parse records them, and nesting that costs no stack.
#include "foundation/json_document.h"

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "foundation/testing/json_number_cases.h"

namespace Vesk {
namespace {

void Parse(rapidjson::Document& document, const std::string& text)
{
    ParseJsonDocument(document, text.data(), text.size());
}

TEST(JsonDocumentTest, EdgeNumbersReadExactlyAndOverflowIsRefused)
{
    for (const Testing::JsonNumberCase& row : Testing::JsonNumberCases()) {
        SCOPED_TRACE(row.name);
        rapidjson::Document document;
        Parse(document, "[" + row.text + "]");
        if (row.kind == JsonNumber::Kind::TooBig) {
            EXPECT_EQ(document.GetParseError(), rapidjson::kParseErrorNumberTooBig);
            EXPECT_EQ(document.GetErrorOffset(), 1u);
            EXPECT_TRUE(document.IsNull());
            continue;
        }
        ASSERT_FALSE(document.HasParseError()) << document.GetParseError();
        ASSERT_TRUE(document.IsArray());
        EXPECT_TRUE(Testing::HoldsJsonNumber(document[0], row));
    }
}

TEST(JsonDocumentTest, ErrorsAreTheOnesDocumentParseRecords)
{
    const char* texts[] = {"", " \t", "{\"a\":1,}", "[1,2", "[1e]", "[-]", "[01]", "{} x", "[1.]",
                           "\"\\u12\"", "{\"a\" 1}", "[1, 1e400]", "[true, nul]", "// c\n{}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        rapidjson::Document expected;
        expected.Parse<rapidjson::kParseFullPrecisionFlag>(text);
        ASSERT_TRUE(expected.HasParseError());
        rapidjson::Document document;
        document.SetInt(5);
        Parse(document, text);
        EXPECT_EQ(document.GetParseError(), expected.GetParseError());
        EXPECT_EQ(document.GetErrorOffset(), expected.GetErrorOffset());
        EXPECT_TRUE(document.IsInt()) << "the value stays as it was";
    }

    // A later parse that succeeds clears the recorded error.
    rapidjson::Document document;
    Parse(document, "[1,");
    ASSERT_TRUE(document.HasParseError());
    Parse(document, "{\"a\":[1,-2,0.5,\"x\",null,true]}");
    EXPECT_FALSE(document.HasParseError());
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document["a"].Size(), 6u);
    EXPECT_EQ(document["a"][1].GetInt(), -2);
}

TEST(JsonDocumentTest, TheTextEndsAtItsLengthOrAtANulByte)
{
    const std::string text("[1]\0[2]", 7);
    rapidjson::Document document;
    Parse(document, text);
    ASSERT_FALSE(document.HasParseError());
    EXPECT_EQ(document[0].GetInt(), 1);

    ParseJsonDocument(document, "[1] [", 3);
    EXPECT_FALSE(document.HasParseError());
}

TEST(JsonDocumentTest, DeepNestingCostsNoStack)
{
    constexpr size_t kDepth = 1'000'000;
    rapidjson::Document document;
    Parse(document, std::string(kDepth, '['));
    EXPECT_EQ(document.GetParseError(), rapidjson::kParseErrorValueInvalid);
    Parse(document, std::string(kDepth, '[') + std::string(kDepth, ']'));
    EXPECT_FALSE(document.HasParseError());
    EXPECT_TRUE(document.IsArray());
}

}  // namespace
}  // namespace Vesk
