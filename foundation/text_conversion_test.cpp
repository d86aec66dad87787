// Tests of the strict, lenient and code-page text conversions and of the UTF-8 validity test.
#include "foundation/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Vesk {
namespace {

std::string Hex(const std::u16string& units)
{
    std::string out;
    char buffer[8];
    for (char16_t unit : units) {
        std::snprintf(buffer, sizeof(buffer), "%04X ", static_cast<unsigned>(unit));
        out += buffer;
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char buffer[8];
    for (char byte : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X ", static_cast<unsigned char>(byte));
        out += buffer;
    }
    return out;
}

// UTF-8 input and its UTF-16 form; ok false means the strict converters refuse it.
struct Utf8Case {
    std::string utf8;
    bool ok;
    std::u16string utf16;
};

const std::vector<Utf8Case>& Utf8Cases()
{
    static const std::vector<Utf8Case> cases = {
        {"", true, u""},
        {"plain ASCII", true, u"plain ASCII"},
        {"\xC3\xA4", true, u"\u00E4"},
        {"\xDF\xBF", true, u"\u07FF"},
        {"\xE0\xA0\x80", true, u"\u0800"},
        {"\xE2\x82\xAC", true, u"\u20AC"},
        {"\xEF\xBF\xBF", true, u"\uFFFF"},
        {"\xF0\x9F\x98\x80", true, std::u16string{0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", true, std::u16string{0xDBFF, 0xDFFF}},
        {"VeskText-CodeConversion-Error", true, u"VeskText-CodeConversion-Error"},
        {"\x80", false, u""},                   // continuation byte as lead
        {"a\xC3", false, u""},                  // first byte of a two-byte sequence at the end
        {"\xE2\x82", false, u""},               // three-byte sequence cut short
        {"\xC3(", false, u""},                  // continuation byte missing
        {"\xF4\x90\x80\x80", false, u""},       // above U+10FFFF
        {"\xC0\xAF", false, u""},               // overlong '/'
        {"\xE0\x80\xAF", false, u""},           // overlong '/'
        {"\xF0\x80\x80\xAF", false, u""},       // overlong '/'
        {"\xC0\x80", false, u""},               // overlong NUL
        {"\xED\xA0\x80", false, u""},           // encoded high surrogate
        {"\xED\xBF\xBF", false, u""},           // encoded low surrogate
        {"\xF8\x88\x80\x80\x80", false, u""},   // five-byte form
        {"\xFF", false, u""},
    };
    return cases;
}

TEST(StrictConversion, Utf8ToWideAndBack)
{
    TextCodeConverter shared;
    for (const Utf8Case& row : Utf8Cases()) {
        SCOPED_TRACE(Hex(row.utf8));
        const std::u16string wide = Utf8ToWide(row.utf8);
        EXPECT_EQ(Hex(wide), Hex(row.utf16));
        EXPECT_EQ(Hex(Utf8ToWide(row.utf8.c_str())), Hex(row.utf16));
        EXPECT_EQ(Hex(shared.Utf8ToWide(row.utf8)), Hex(row.utf16));
        const std::u32string wide32 = Utf8ToU32(row.utf8);
        EXPECT_EQ(wide32.empty(), !row.ok || row.utf8.empty());
        if (row.ok) {
            EXPECT_EQ(WideToUtf8(wide), row.utf8);
            EXPECT_EQ(WideToUtf8(wide.c_str()), row.utf8);
            EXPECT_EQ(shared.WideToUtf8(wide), row.utf8);
            EXPECT_EQ(U32ToUtf8(wide32), row.utf8);
            EXPECT_EQ(Utf8ToSystemCodePage(row.utf8), row.utf8);
            EXPECT_EQ(SystemCodePageToUtf8(row.utf8), row.utf8);
        } else {
            EXPECT_EQ(Utf8ToSystemCodePage(row.utf8), "");
            EXPECT_EQ(SystemCodePageToUtf8(row.utf8), "");
        }
    }
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(WideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(StrictConversion, WideToUtf8RefusesUnpairedSurrogates)
{
    const struct {
        std::u16string wide;
        std::string expected;
    } rows[] = {
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string{0xD83D, u'a'}, ""},   // high surrogate before an ordinary character
        {std::u16string{u'a', 0xD83D}, ""},   // high surrogate at the end
        {std::u16string{0xDC00}, ""},         // lone low surrogate
        {std::u16string{0xDE00, 0xD83D}, ""}, // pair in the wrong order
        {u"\u00E4\u20AC", "\xC3\xA4\xE2\x82\xAC"},
    };
    TextCodeConverter shared;
    for (const auto& row : rows) {
        SCOPED_TRACE(Hex(row.wide));
        EXPECT_EQ(WideToUtf8(row.wide), row.expected);
        EXPECT_EQ(shared.WideToUtf8(row.wide.c_str()), row.expected);
    }

    EXPECT_EQ(U32ToUtf8(std::u32string{0x10FFFF}), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(U32ToUtf8(std::u32string{U'a', 0x110000}), "");
    EXPECT_EQ(U32ToUtf8(std::u32string{U'a', 0xD800}), "");
}

TEST(StrictConversion, SharedConverterAcrossThreads)
{
    std::unique_ptr<TextCodeConverter> converter;
    MakeTextCodeConverter(converter);
    ASSERT_NE(converter, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "\xE2\x82\xAC thread " + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                if (converter->WideToUtf8(converter->Utf8ToWide(text)) != text)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    DestroyTextCodeConverter(converter);
    EXPECT_EQ(converter, nullptr);
    DestroyTextCodeConverter(converter);  // an empty pointer is left alone
}

// --- Lenient family --------------------------------------------------------------------------

TEST(LenientConversion, Utf8ToUtf16Units)
{
    const struct {
        std::string input;
        bool terminated;
        std::u16string expected;
    } rows[] = {
        {"\xF0\x9F\x98\x80", false, std::u16string{0xD83D, 0xDE00}},
        {"\x80", false, std::u16string{0x0080}},
        {"\xFF", false, std::u16string{0x00FF}},
        {"\xC3\xA4", false, u"\u00E4"},
        {"\xC0\xAF", false, u"/"},                       // overlong forms pass here
        {"\xC3(", false, std::u16string{0x00E8}},        // continuation taken as it comes
        {"a\xC3", false, std::u16string{u'a', 0x00C3}},  // lead at the end: its own value
        {"\xF0\x9F\x98", false, std::u16string{0x00F0, 0x009F, 0x0098}},
        {"ab", true, std::u16string{u'a', u'b', 0}},
        {"\xE2\x82", true, std::u16string{0x00E2, 0x0082, 0}},  // terminator not consumed
        {"", true, std::u16string{0}},
        {"", false, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Hex(row.input));
        const int32_t sourceLength = row.terminated ? -1 : static_cast<int32_t>(row.input.size());
        const int32_t needed = Utf8ToUtf16Units(row.input.c_str(), sourceLength, nullptr, 0);
        EXPECT_EQ(needed, static_cast<int32_t>(row.expected.size()));
        std::u16string out(row.expected.size() + 4, u'#');
        bool truncated = true;
        const int32_t written = Utf8ToUtf16Units(row.input.c_str(), sourceLength, out.data(),
                                                 static_cast<int32_t>(out.size()), &truncated);
        EXPECT_FALSE(truncated);
        ASSERT_EQ(written, needed);
        EXPECT_EQ(Hex(out.substr(0, static_cast<size_t>(written))), Hex(row.expected));
    }
}

TEST(LenientConversion, Utf16ToUtf8Units)
{
    const struct {
        std::u16string input;
        bool terminated;
        std::string expected;
    } rows[] = {
        {std::u16string{0xDC00}, false, "\xED\xB0\x80"},  // lone low surrogate
        {std::u16string{0xD83D, 0xDE00}, false, "\xF0\x9F\x98\x80"},
        {std::u16string{u'a', 0xD83D}, false, "a\xED\xA0\xBD"},  // high surrogate at the end
        {std::u16string{0xD83D, u'a'}, false, "\xF0\x91\xA1\xA1"},  // combined unchecked
        {u"\u007F\u0080\u07FF\u0800\uFFFF", false,
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {std::u16string{0xD83D}, true, std::string("\xED\xA0\xBD\0", 4)},
        {u"ab", true, std::string("ab\0", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Hex(row.input));
        const int32_t sourceLength = row.terminated ? -1 : static_cast<int32_t>(row.input.size());
        const int32_t needed = Utf16ToUtf8Units(row.input.c_str(), sourceLength, nullptr, -1);
        EXPECT_EQ(needed, static_cast<int32_t>(row.expected.size()));
        std::string out(row.expected.size() + 4, '#');
        const int32_t written = Utf16ToUtf8Units(row.input.c_str(), sourceLength, out.data(),
                                                 static_cast<int32_t>(out.size()));
        ASSERT_EQ(written, needed);
        EXPECT_EQ(Hex(out.substr(0, static_cast<size_t>(written))), Hex(row.expected));
    }
}

// A destination that is too small holds the whole characters that fit, keeps the terminator of a
// NUL-terminated source, and the caller is told.
TEST(LenientConversion, TruncationIsReportedAndCutsAtWholeCharacters)
{
    const struct {
        const char* input;
        bool terminated;
        int32_t destinationLength;
        std::u16string expected;
        bool truncated;
    } rows[] = {
        {"abcd", false, 3, u"abc", true},
        {"abc", false, 3, u"abc", false},
        {"abcd", true, 3, std::u16string{u'a', u'b', 0}, true},
        {"abc", true, 4, std::u16string{u'a', u'b', u'c', 0}, false},
        {"a\xF0\x9F\x98\x80", false, 2, u"a", true},  // the pair is never split
        {"a\xF0\x9F\x98\x80", true, 3, std::u16string{u'a', 0}, true},
        {"abc", true, 1, std::u16string{0}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " into " + std::to_string(row.destinationLength));
        std::u16string out(static_cast<size_t>(row.destinationLength), u'#');
        bool truncated = !row.truncated;
        const int32_t written =
            Utf8ToUtf16Units(row.input, row.terminated ? -1 : static_cast<int32_t>(std::strlen(row.input)),
                             out.data(), row.destinationLength, &truncated);
        EXPECT_EQ(truncated, row.truncated);
        ASSERT_EQ(written, static_cast<int32_t>(row.expected.size()));
        EXPECT_EQ(Hex(out.substr(0, static_cast<size_t>(written))), Hex(row.expected));
    }

    char narrow[5] = "####";
    bool truncated = false;
    EXPECT_EQ(Utf16ToUtf8Units(u"\u20AC\u20AC", 2, narrow, 4, &truncated), 3);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(std::string(narrow, 4), "\xE2\x82\xAC#");
    EXPECT_EQ(Utf16ToUtf8Units(u"\u20AC\u20AC", -1, narrow, 5, &truncated), 4);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(std::string(narrow, 4), std::string("\xE2\x82\xAC\0", 4));
}

TEST(LenientConversion, StringForms)
{
    std::u16string wide = u"stale";
    EXPECT_EQ(Utf8ToUtf16Lenient(std::string("a\xF0\x9F\x98\x80\x80"), wide), 4);
    EXPECT_EQ(Hex(wide), Hex(std::u16string{u'a', 0xD83D, 0xDE00, 0x0080}));
    EXPECT_EQ(Utf8ToUtf16Lenient("x\xC3\xA4", wide), 2);
    EXPECT_EQ(wide, u"x\u00E4");
    EXPECT_EQ(Utf8ToUtf16Lenient("", wide), 0);
    EXPECT_TRUE(wide.empty());

    std::string narrow = "stale";
    EXPECT_EQ(Utf16ToUtf8Lenient(std::u16string{u'a', 0xDC00, 0xD83D, 0xDE00}, narrow), 8);
    EXPECT_EQ(Hex(narrow), Hex(std::string("a\xED\xB0\x80\xF0\x9F\x98\x80")));
    EXPECT_EQ(Utf16ToUtf8Lenient(u"\u00E4", narrow), 2);
    EXPECT_EQ(narrow, "\xC3\xA4");
    EXPECT_EQ(Utf16ToUtf8Lenient(static_cast<const char16_t*>(nullptr), narrow), 0);
    EXPECT_TRUE(narrow.empty());
}

// --- System code page (UTF-8) ----------------------------------------------------------------

TEST(AnsiConversion, AnsiToWideReplacesMalformedBytes)
{
    std::u16string wide;
    EXPECT_EQ(AnsiToWide(std::string("a\xC0\xAF\xC3\xA4"), wide), 4);
    EXPECT_EQ(Hex(wide), Hex(std::u16string{u'a', 0xFFFD, 0xFFFD, 0x00E4}));
    EXPECT_EQ(AnsiToWide("\xF0\x9F\x98\x80", wide), 2);
    EXPECT_EQ(Hex(wide), Hex(std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(AnsiToWide("abcdef", 3, wide), 3);
    EXPECT_EQ(wide, u"abc");
    EXPECT_EQ(AnsiToWide("", wide), 0);
    EXPECT_TRUE(wide.empty());
}

TEST(AnsiConversion, WideToAnsi)
{
    const char16_t source[] = u"a\u00E4";
    EXPECT_EQ(WideToAnsi(source, -1, nullptr, 0, nullptr, nullptr), 4);  // terminator included
    char out[8] = {};
    bool usedDefault = true;
    EXPECT_EQ(WideToAnsi(source, -1, out, sizeof(out), nullptr, &usedDefault), 4);
    EXPECT_STREQ(out, "a\xC3\xA4");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(WideToAnsi(source, 2, out, 2, nullptr, nullptr), 0);  // destination too small

    const char16_t lone[] = {u'x', 0xDC00, u'y', 0};
    const char star = '*';
    EXPECT_EQ(WideToAnsi(lone, 3, out, sizeof(out), &star, &usedDefault), 3);
    EXPECT_EQ(std::string(out, 3), "x*y");
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(WideToAnsi(lone, 3, out, sizeof(out), nullptr, nullptr), 3);
    EXPECT_EQ(std::string(out, 3), "x?y");
}

// --- Validation ------------------------------------------------------------------------------

TEST(Utf8Validation, FollowsRfc3629)
{
    for (const Utf8Case& row : Utf8Cases()) {
        SCOPED_TRACE(Hex(row.utf8));
        EXPECT_EQ(IsValidUtf8(row.utf8.data(), row.utf8.size()), row.ok);
        EXPECT_EQ(IsValidUtf8(row.utf8.c_str()), row.ok);
    }
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8(nullptr, 0));
    EXPECT_FALSE(IsValidUtf8("\xE2\x82\xAC", 2));  // the range ends inside a character
    EXPECT_TRUE(IsValidUtf8(std::string("a\0b", 3).data(), 3));
}

}  // namespace
}  // namespace Vesk
