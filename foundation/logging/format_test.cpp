// FormatPrintf and its front ends, with glibc's snprintf as the oracle for rewritten conversions.
#include "foundation/logging/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/astring.h"

namespace Vesk {
namespace {

template <typename... Args>
std::string Oracle(const char* format, Args... args)
{
    char buffer[4096];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

struct Row {
    const char* label;
    std::string actual;
    std::string expected;
};

TEST(FormatPrintf, ConversionsMatchTheCRuntime)
{
    const int32_t five = 5;
    const uint64_t bigFive = 5;
    const double half = 0.5;
    const double pi = 3.14159265;
    const char letter = 'A';
    const int8_t minusOne8 = -1;
    const uint8_t u8 = 200;
    const uint16_t u16 = 65000;
    const long long ll = -1234567890123LL;
    const unsigned long long ull = 18446744073709551615ULL;
    const int64_t i64 = -9000000000LL;
    const char* text = "abcdef";
    const std::string stdText = "std";
    const AString aText("astring");

    const std::vector<Row> rows = {
        {"%1 int32", FormatStdString("%1", five), Oracle("%d", 5)},
        {"%1 uint64 uses llu", FormatStdString("%1", bigFive), Oracle("%llu", 5ULL)},
        {"%1 double uses g", FormatStdString("%1", half), Oracle("%g", 0.5)},
        {"%1 char prints a character", FormatStdString("%1", letter), "A"},
        {"%d char prints its code", FormatStdString("%d", letter), Oracle("%d", 65)},
        {"%1$05d", FormatStdString("%1$05d", 42), Oracle("%05d", 42)},
        {"%2$s %1$s", FormatStdString("%2$s %1$s", "a", "b"), "b a"},
        {"%s with int32 is %d", FormatStdString("%s", -7), Oracle("%d", -7)},
        {"%d with text is %s", FormatStdString("%d", text), "abcdef"},
        {"%1 %s repeats argument 1", FormatStdString("%1 %s", "x", "y"), "x x"},
        {"%s %s sequential", FormatStdString("%s %s", "x", "y"), "x y"},
        {"%2d with two arguments", FormatStdString("%2d", 1, 2), "2d"},
        {"%2d with one argument is a width", FormatStdString("%2d", 7), Oracle("%2d", 7)},
        {"%5$d beyond the count", FormatStdString("%5$d", 7), Oracle("%5d", 7) + "d"},
        {"%3 with two arguments is a width on argument 1", FormatStdString("a%3b", 1, 2), Oracle("a%3d", 1)},
        {"%*d", FormatStdString("%*d", 4, 7), Oracle("%*d", 4, 7)},
        {"star argument beyond the count stops", FormatStdString("p%*5$d", 1, 2), "p"},
        {"%*d with text width stops", FormatStdString("pre %*d", "x", 7), "pre "},
        {"%-*d negative star", FormatStdString("[%*d]", -4, 7), Oracle("[%*d]", -4, 7)},
        {"%.*f", FormatStdString("%.*f", 3, pi), Oracle("%.*f", 3, pi)},
        {"%*.*f", FormatStdString("%*.*f", 10, 2, pi), Oracle("%*.*f", 10, 2, pi)},
        {"%2$*1$d", FormatStdString("%2$*1$d", 6, 42), Oracle("%*d", 6, 42)},
        {"%1$.*2$f", FormatStdString("%1$.*2$f", pi, 1), Oracle("%.*f", 1, pi)},
        {"100%%", FormatStdString("100%% of %1", 3), "100% of 3"},
        {"%x of -1", FormatStdString("%x", -1), Oracle("%x", -1)},
        {"%#X", FormatStdString("%#X", 48879), Oracle("%#X", 48879)},
        {"%o", FormatStdString("%#o", 8), Oracle("%#o", 8)},
        {"%+d and % d", FormatStdString("%+d|% d", 3, 4), Oracle("%+d|% d", 3, 4)},
        {"%hhd cuts to a byte", FormatStdString("%hhd", 300), Oracle("%hhd", 300)},
        {"%hu cuts to 16 bits", FormatStdString("%hu", 70000), Oracle("%hu", 70000)},
        {"%c of int32", FormatStdString("%c", 66), "B"},
        {"%1 int8", FormatStdString("%1", minusOne8), "-1"},
        {"%x int8", FormatStdString("%x", minusOne8), Oracle("%x", -1)},
        {"%1 uint8", FormatStdString("%1", u8), "200"},
        {"%1 uint16", FormatStdString("%1", u16), "65000"},
        {"%1 long long", FormatStdString("%1", ll), Oracle("%lld", ll)},
        {"%1 unsigned long long", FormatStdString("%1", ull), Oracle("%llu", ull)},
        {"%1 int64", FormatStdString("%1", i64), Oracle("%ld", static_cast<long>(i64))},
        {"%d int64 reads 32 bits", FormatStdString("%d", i64), Oracle("%d", static_cast<int>(i64))},
        {"%lld int64", FormatStdString("%lld", i64), Oracle("%lld", static_cast<long long>(i64))},
        {"%Ld int64 reads as ll", FormatStdString("%Ld", i64), Oracle("%lld", static_cast<long long>(i64))},
        {"%zu", FormatStdString("%zu", bigFive), Oracle("%zu", static_cast<size_t>(5))},
        {"%e", FormatStdString("%e", pi), Oracle("%e", pi)},
        {"%A", FormatStdString("%A", pi), Oracle("%A", pi)},
        {"%10.3G", FormatStdString("%10.3G", pi), Oracle("%10.3G", pi)},
        {"%lf drops the l", FormatStdString("%lf", pi), Oracle("%f", pi)},
        {"%d with double is %g", FormatStdString("%d", pi), Oracle("%g", pi)},
        {"%5.2s", FormatStdString("%5.2s", text), Oracle("%5.2s", text)},
        {"%-8s|", FormatStdString("%-8s|", text), Oracle("%-8s|", text)},
        {"%ls on narrow text", FormatStdString("%ls", text), "abcdef"},
        {"%q is the default", FormatStdString("%q|%y", 9, "t"), "9|t"},
        {"std::string", FormatStdString("<%1>", stdText), "<std>"},
        {"AString", FormatStdString("<%1>", aText), "<astring>"},
        {"char array", FormatStdString("<%1>", "literal"), "<literal>"},
        {"null C string", FormatStdString("<%1>", static_cast<const char*>(nullptr)), "<(null)>"},
        {"UTF-16 text", FormatStdString("%1", std::u16string(u"\u00e9\u20ac\U0001F600")),
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"UTF-16 C text", FormatStdString("%1", u"ab"), "ab"},
        {"trailing lone %", FormatStdString("x%", 4), "x4"},
        {"no arguments left", FormatStdString("%s %s %s", "a", "b"), "a b "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.actual, row.expected);
    }
}

TEST(FormatPrintf, FixedArityNamesOfTheConversionMessages)
{
    const std::string name = "Size";
    EXPECT_EQ(FormatStdString1("Missing '%1'.", "Id"), "Missing 'Id'.");
    EXPECT_EQ(FormatStdString2("Couldn't assign value to '%1' of type %2 because the input not a "
                               "structure.",
                               "field", name),
              "Couldn't assign value to 'field' of type Size because the input not a structure.");
    EXPECT_EQ(FormatStdString2("%1 is not a valid enumeration value for '%2'.", int32_t{7}, "Mode"),
              "7 is not a valid enumeration value for 'Mode'.");
    EXPECT_EQ(FormatStdString1("%1", std::string("s")), "s");
}

TEST(FormatPrintf, ConversionSpecLengthLimit)
{
    // 59 characters are accepted; one more stops the output before the conversion spec.
    const std::string accepted = "%" + std::string(56, '0') + "5d";
    ASSERT_EQ(accepted.size(), 59u);
    EXPECT_EQ(FormatStdString(accepted.c_str(), 42), Oracle(accepted.c_str(), 42));
    const std::string tooLong = "ab%" + std::string(57, '0') + "5d";
    EXPECT_EQ(FormatStdString(tooLong.c_str(), 42), "ab");
}

TEST(FormatPrintf, OutputIsCutAtTheBuffer)
{
    const int32_t value = 123456;
    const FormatArgumentType* types[] = {&kFormatInt32};
    const void* arguments[] = {&value};
    char buffer[8];

    EXPECT_EQ(FormatPrintf(buffer, sizeof(buffer), "abcdefghij", types, arguments, 1), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(FormatPrintf(buffer, sizeof(buffer), "ab%1xyz", types, arguments, 1), 7u);
    EXPECT_STREQ(buffer, "ab12345");
    EXPECT_EQ(FormatPrintf(buffer, 1, "abc", types, arguments, 1), 0u);
    EXPECT_STREQ(buffer, "");

    const std::string longText(5000, 'x');
    const std::string result = FormatStdString("%1", longText);
    EXPECT_EQ(result.size(), 4095u);
    EXPECT_EQ(result, longText.substr(0, 4095));
}

TEST(ParsePrintfSpec, ReportsArgumentsAndSpecText)
{
    struct Case {
        const char* input;  // after the '%'
        size_t argumentCount;
        const char* spec;
        size_t width, precision, argument, nextSequential;
        const char* rest;
    };
    const Case cases[] = {
        {"05d!", 3, "%05d", 0, 0, 1, 2, "!"},
        {"2$-8s!", 3, "%-8s", 0, 0, 2, 1, "!"},
        {"2!", 3, "%", 0, 0, 2, 1, "!"},
        {"9d", 3, "%9d", 0, 0, 1, 2, ""},
        {"*.*f", 3, "%*.*f", 1, 2, 3, 4, ""},
        {"3$*1$.*2$f", 3, "%*.*f", 1, 2, 3, 1, ""},
        {"*12d", 3, "%*d", 1, 0, 2, 3, ""},
        {".-3f", 3, "%.3f", 0, 0, 1, 2, ""},
        {"llx", 3, "%llx", 0, 0, 1, 2, ""},
        {"hhd", 3, "%hhd", 0, 0, 1, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const char* cursor = c.input;
        char spec[64];
        size_t specLength = 0, width = 0, precision = 0, argument = 0, nextSequential = 1;
        ASSERT_TRUE(ParsePrintfSpec(&cursor, spec, &specLength, &width, &precision, &argument,
                                    &nextSequential, c.argumentCount));
        EXPECT_STREQ(spec, c.spec);
        EXPECT_EQ(specLength, std::string(c.spec).size());
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(precision, c.precision);
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(nextSequential, c.nextSequential);
        EXPECT_STREQ(cursor, c.rest);
    }

    std::string tooLong(60, '0');
    tooLong += 'd';
    const char* cursor = tooLong.c_str();
    char spec[64];
    size_t specLength = 0, width = 0, precision = 0, argument = 0, nextSequential = 1;
    EXPECT_FALSE(ParsePrintfSpec(&cursor, spec, &specLength, &width, &precision, &argument,
                                 &nextSequential, 1));
}

TEST(FileTimestamp, UsesHyphensInTheTime)
{
    LocalTime time;
    time.year = 2024;
    time.month = 5;
    time.day = 1;
    time.hour = 13;
    time.minute = 45;
    time.second = 10;
    AString out("log_");
    AppendFileTimestamp(out, time);
    EXPECT_EQ(std::string(out.View()), "log_2024-05-01T13-45-10");
}

TEST(FileTimestamp, LocalTimeStampIsNow)
{
    LocalTime stamp;
    GetLocalTimeStamp(stamp);
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(stamp.year, static_cast<uint32_t>(local.tm_year + 1900));
    EXPECT_GE(stamp.month, 1u);
    EXPECT_LE(stamp.month, 12u);
    EXPECT_LT(stamp.millisecond, 1000u);
}

}  // namespace
}  // namespace Vesk
