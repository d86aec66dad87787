#include "foundation/system/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/system/crt.h"
#include "foundation/system/guid.h"

namespace Vesk {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitStringTest, Table)
{
    struct Row {
        std::string_view text;
        std::string_view separator;
        Strings expected;
    };
    const Row rows[] = {
        {"a.b.", ".", {"a", "b", ""}},
        {"", ".", {""}},
        {"abc", ".", {"abc"}},
        {"a..b", ".", {"a", "", "b"}},
        {".a", ".", {"", "a"}},
        {"a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
        {"aaaa", "aa", {"", "", ""}},  // occurrences do not overlap
        {"aaa", "aa", {"", "a"}},
        // An empty separator cuts nothing (and must terminate).
        {"abc", "", {"abc"}},
        {"", "", {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text '" << row.text << "' separator '" << row.separator << "'");
        EXPECT_EQ(SplitString(row.text, row.separator), row.expected);
    }
}

TEST(SplitByAnyOfTest, Table)
{
    struct Row {
        std::string_view text;
        std::string_view delimiters;
        Strings expected;
    };
    const Row rows[] = {
        {" ,one, ,two, ", " ,", {"one", "two"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"word", " ", {"word"}},
        {"a b", "", {"a b"}},
        {"a\tb\nc", "\t\n", {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text '" << row.text << "'");
        EXPECT_EQ(SplitByAnyOf(row.text, row.delimiters), row.expected);
    }
}

TEST(JoinStringsTest, RangesAreLimitedToTheList)
{
    const Strings five = {"a", "b", "c", "d", "e"};
    struct Row {
        size_t first;
        size_t count;
        std::string expected;
    };
    const Row rows[] = {
        {0, SIZE_MAX, "a, b, c, d, e"},
        {3, 10, "d, e"},
        {5, 1, ""},
        {9, 1, ""},
        {1, 0, ""},
        {1, 2, "b, c"},
        {4, 1, "e"},
        {2, SIZE_MAX, "c, d, e"},  // first + count would overflow
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "first " << row.first << " count " << row.count);
        EXPECT_EQ(JoinStrings(five, ", ", row.first, row.count), row.expected);
    }
    EXPECT_EQ(JoinStrings({}, ","), "");
    EXPECT_EQ(JoinStrings({"", ""}, ","), ",");
}

TEST(ReplaceAllSubstringsTest, Table)
{
    struct Row {
        std::string_view text, from, to, expected;
    };
    const Row rows[] = {
        {"aaa", "aa", "b", "ba"},
        {"abcabc", "abc", "abc", "abcabc"},
        {"abcabc", "b", "", "acac"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"abc", "x", "y", "abc"},
        {"aXa", "a", "aa", "aaXaa"},  // never replaces inside inserted text
        {"hello world", "world", "there", "hello there"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text '" << row.text << "' from '" << row.from << "'");
        EXPECT_EQ(ReplaceAllSubstrings(row.text, row.from, row.to), row.expected);
    }
}

TEST(TrimTest, Table)
{
    const std::string_view whitespace = " \t\n\r\f\v";
    struct Row {
        std::string_view text, expected;
    };
    const Row rows[] = {
        {" \t two words\r\n", "two words"},
        {" \t\n\r\f\v", ""},
        {"", ""},
        {"x", "x"},
        {"\vx y\f", "x y"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text '" << row.text << "'");
        EXPECT_EQ(TrimCopy(row.text, whitespace), row.expected);
    }
    EXPECT_EQ(TrimCharCopy("==ab=c==", '='), "ab=c");
    EXPECT_EQ(TrimCharCopy("====", '='), "");
    EXPECT_EQ(TrimCharCopy("abc", '='), "abc");
}

TEST(CaseConversionTest, OnlyAsciiLettersChange)
{
    const std::string mixed = "AbZ az-09_\xC3\x84\xE4";
    EXPECT_EQ(ToLowerCopy(mixed), "abz az-09_\xC3\x84\xE4");
    EXPECT_EQ(ToUpperCopy(mixed), "ABZ AZ-09_\xC3\x84\xE4");
    std::string text = "Content-TYPE";
    ToLowerInPlace(text);
    EXPECT_EQ(text, "content-type");
}

TEST(PrefixSuffixTest, ByteStrings)
{
    struct Row {
        std::string_view text, affix;
        bool starts, ends;
    };
    const Row rows[] = {
        {"abc", "", true, true},
        {"abc", "ab", true, false},
        {"abc", "bc", false, true},
        {"abc", "abc", true, true},
        {"ab", "abc", false, false},
        {"", "", true, true},
        {"", "a", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text '" << row.text << "' affix '" << row.affix << "'");
        EXPECT_EQ(StartsWith(std::string(row.text), row.affix), row.starts);
        EXPECT_EQ(EndsWith(std::string(row.text), row.affix), row.ends);
        // The C-string forms agree on ordinary texts.
        EXPECT_EQ(StartsWith(std::string(row.text).c_str(), std::string(row.affix).c_str()), row.starts);
        EXPECT_EQ(EndsWith(std::string(row.text).c_str(), std::string(row.affix).c_str()), row.ends);
    }
}

TEST(PrefixSuffixTest, NullCStringsGiveFalse)
{
    const char* none = nullptr;
    EXPECT_FALSE(EndsWith(none, "a"));
    EXPECT_FALSE(EndsWith("a", none));
    EXPECT_FALSE(StartsWith(none, "a"));
}

TEST(CompareTest, Table)
{
    struct Row {
        const char* a;
        const char* b;
        int compare;
        int compareNoCase;
    };
    const Row rows[] = {
        {"abc", "abc", 0, 0},
        {"Hello", "hELLO", -1, 0},
        {"ab", "abc", -1, -1},
        {"abc", "ab", 1, 1},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"a", "b", -1, -1},
        {"B", "a", -1, 1},
        {"\xE4", "a", 1, -1},  // unsigned bytes for Compare, signed bytes for CompareNoCase
        {"[", "a", -1, -1},    // '[' (0x5B) against 'a' after folding
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "a '" << row.a << "' b '" << row.b << "'");
        EXPECT_EQ(Compare(row.a, row.b), row.compare);
        EXPECT_EQ(CompareNoCase(row.a, row.b), row.compareNoCase);
    }
}

TEST(ReplaceCharTest, ReplacesInPlace)
{
    char text[] = "a/b/c";
    EXPECT_EQ(ReplaceChar(text, '/', '\\'), text);
    EXPECT_STREQ(text, "a\\b\\c");
    EXPECT_EQ(ReplaceChar(nullptr, 'a', 'b'), nullptr);
}

TEST(CopyBoundedTest, StringCopies)
{
    char buffer[8];
    EXPECT_STREQ(CopyStringBounded(buffer, sizeof(buffer), "abc", kTruncate), "abc");
    EXPECT_STREQ(CopyStringBounded(buffer, sizeof(buffer), "abcdefghij", kTruncate), "abcdefg");
    EXPECT_STREQ(CopyStringBounded(buffer, sizeof(buffer), "abcdefghij", 3), "abc");
    // Too long for the buffer without the truncate marker: refused, left empty, nothing overrun.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_STREQ(CopyStringBounded(buffer, sizeof(buffer), "abcdefghij", 9), "");
    EXPECT_STREQ(CopyStringBounded(buffer, sizeof(buffer), nullptr, kTruncate), "");
    EXPECT_EQ(CopyStringBounded(nullptr, 4, "abc", kTruncate), nullptr);
}

TEST(CopyBoundedTest, Utf8CutNeverSplitsASequence)
{
    struct Row {
        const char* source;
        const char* expected;
    };
    // 16-byte destination: 15 bytes of room.
    const Row rows[] = {
        // The euro sign (3 bytes) starts at index 14: its byte at index 15 is a continuation.
        {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"},
        // Index 15 is the terminator's place: a sequence over 13 to 15 does not fit.
        {"abcdefghijklm\xE2\x82\xACz", "abcdefghijklm"},
        // A sequence over 12 to 14 fits whole; the ASCII byte after it is cut.
        {"abcdefghijkl\xE2\x82\xACz", "abcdefghijkl\xE2\x82\xAC"},
        // A two-byte letter whose lead byte is at index 15.
        {"abcdefghijklmno\xC3\xA4", "abcdefghijklmno"},
        {"short \xC3\xA4", "short \xC3\xA4"},
        {"0123456789abcdefgh", "0123456789abcde"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        char buffer[16];
        EXPECT_STREQ(CopyUtf8Bounded(buffer, sizeof(buffer), row.source, kTruncate), row.expected);
    }
}

TEST(HashTest, Fnv1a32)
{
    EXPECT_EQ(HashFnv1a32("", kFnv1a32OffsetBasis), kFnv1a32OffsetBasis);
    EXPECT_EQ(HashFnv1a32("", 1234u), 1234u);
    // Published FNV-1a 32-bit vectors.
    EXPECT_EQ(HashFnv1a32("a", kFnv1a32OffsetBasis), 0xE40C292Cu);
    EXPECT_EQ(HashFnv1a32("foobar", kFnv1a32OffsetBasis), 0xBF9CF968u);
    EXPECT_EQ(HashFnv1a32NoCase("FOOBAR", kFnv1a32OffsetBasis), HashFnv1a32NoCase("foobar", kFnv1a32OffsetBasis));
    EXPECT_EQ(HashFnv1a32NoCase("FooBar", kFnv1a32OffsetBasis), 0xBF9CF968u);
    EXPECT_NE(HashFnv1a32("FOOBAR", kFnv1a32OffsetBasis), HashFnv1a32("foobar", kFnv1a32OffsetBasis));
}

TEST(ByteSwapTest, ReversesBytes)
{
    static_assert(ByteSwap16(0x1234) == 0x3412);
    static_assert(ByteSwap32(0x12345678u) == 0x78563412u);
    static_assert(ByteSwap64(0x0102030405060708ull) == 0x0807060504030201ull);
}

TEST(Base64CharTest, Alphabet)
{
    int accepted = 0;
    for (int c = 0; c < 256; ++c) {
        if (IsBase64Char(static_cast<char>(c)))
            ++accepted;
    }
    EXPECT_EQ(accepted, 65);  // 64 digits and the padding
    EXPECT_TRUE(IsBase64Char('+'));
    EXPECT_TRUE(IsBase64Char('/'));
    EXPECT_TRUE(IsBase64Char('='));
    EXPECT_FALSE(IsBase64Char('-'));
    EXPECT_FALSE(IsBase64Char('_'));
}

TEST(GuidTest, FormatsBytesInMemoryOrder)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(FormatGuid(bytes), "00010203-0405-0607-0809-0a0b0c0d0e0f");

    const Guid guid{0x00112233u, 0x4455u, 0x6677u, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    EXPECT_EQ(FormatGuid(guid), "33221100-5544-7766-8899-aabbccddeeff");
}

TEST(GuidTest, CreatesRandomVersion4)
{
    Guid first;
    Guid second;
    std::memset(&first, 0xFF, sizeof(first));
    CreateUuid(first);
    CreateUuid(second);
    EXPECT_NE(FormatGuid(first), FormatGuid(second));
    for (const Guid* guid : {&first, &second}) {
        EXPECT_EQ(guid->data3 >> 12, 4);
        EXPECT_EQ(guid->data4[0] & 0xC0, 0x80);
        // Memory order: the third group shows data3 little-endian, so the version digit comes third.
        EXPECT_EQ(FormatGuid(*guid)[16], '4');
    }
}

TEST(CrtTest, Itoa)
{
    struct Row {
        int value;
        int radix;
        const char* expected;
    };
    const Row rows[] = {
        {0, 10, "0"},
        {-123, 10, "-123"},
        {255, 16, "ff"},
        {-1, 16, "ffffffff"},
        {5, 2, "101"},
        {INT32_MIN, 10, "-2147483648"},
        {-1, 2, "11111111111111111111111111111111"},
        {35, 36, "z"},
        {7, 1, ""},  // invalid radix
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        char buffer[33];
        EXPECT_STREQ(Crt::_itoa(row.value, buffer, sizeof(buffer), row.radix), row.expected);
    }
    char tiny[3];
    EXPECT_STREQ(Crt::_itoa(1234, tiny, sizeof(tiny), 10), "");
}

TEST(CrtTest, Forwarders)
{
    EXPECT_EQ(Crt::atoi("42x"), 42);
    EXPECT_EQ(Crt::_stricmp("HeLLo", "hello"), 0);
    EXPECT_LT(Crt::_strnicmp("abc", "ABD", 3), 0);
    EXPECT_EQ(Crt::_strnicmp("abc", "ABD", 2), 0);
    EXPECT_EQ(Crt::_strtoi64("-9000000000", nullptr, 10), -9000000000LL);
    EXPECT_EQ(Crt::_strtoui64("ffffffffffffffff", nullptr, 16), UINT64_MAX);
    EXPECT_EQ(Crt::strtoul("10", nullptr, 8), 8u);
    EXPECT_STREQ(Crt::strrchr("a/b/c", '/'), "/c");

    char destination[4];
    EXPECT_STREQ(Crt::strcpy_s(destination, sizeof(destination), "abc"), "abc");
    EXPECT_STREQ(Crt::strcpy_s(destination, sizeof(destination), "abcd"), "");

    char text[] = "a,b;;c";
    char* context = nullptr;
    Strings tokens;
    for (char* token = Crt::strtok_s(text, ",;", &context); token != nullptr;
         token = Crt::strtok_s(nullptr, ",;", &context))
        tokens.emplace_back(token);
    EXPECT_EQ(tokens, (Strings{"a", "b", "c"}));

    unsigned major = 0;
    unsigned minor = 0;
    EXPECT_EQ(Crt::sscanf("12.34", "%u.%u", &major, &minor), 2);
    EXPECT_EQ(major, 12u);
    EXPECT_EQ(minor, 34u);
}

}  // namespace
}  // namespace Vesk
