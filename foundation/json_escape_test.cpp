#include "foundation/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace Vesk {
namespace {

struct EscapeCase {
    const char* name;
    std::string in;
    std::string keep;     // JsonInvalidUtf8::Keep
    std::string replace;  // JsonInvalidUtf8::Replace
};

TEST(JsonEscapeTest, EscapesWhatJsonRequiresAndNothingElse) {
    const std::string nul(1, '\0');
    const EscapeCase cases[] = {
        {"plain", "abc /<>'", "abc /<>'", "abc /<>'"},
        {"quote and backslash", "\"\\", "\\\"\\\\", "\\\"\\\\"},
        {"named controls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r", "\\b\\t\\n\\f\\r"},
        {"other controls", nul + "\x01\x1f", "\\u0000\\u0001\\u001F", "\\u0000\\u0001\\u001F"},
        {"DEL is not escaped", "a\x7f" "b", "a\x7f" "b", "a\x7f" "b"},
        {"valid UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"lone continuation and 0xFF", "\x80\xff", "\x80\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"truncated sequence", "\xe2\x82", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"bad lead then quote", "\xc3\"", "\xc3\\\"", "\xef\xbf\xbd\\\""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonEscaped(c.in), c.keep);
        EXPECT_EQ(JsonEscaped(c.in, JsonInvalidUtf8::Replace), c.replace);
    }
}

TEST(JsonEscapeTest, AppendsToWhatIsThere) {
    std::string out = "{\"k\":\"";
    AppendJsonEscaped(out, "v\n");
    out += "\"}";
    EXPECT_EQ(out, "{\"k\":\"v\\n\"}");
}

}  // namespace
}  // namespace Vesk
