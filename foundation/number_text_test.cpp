#include "foundation/number_text.h"

#include <gtest/gtest.h>

namespace Vesk {
namespace {

// Each test starts from the defaults and leaves them in place.
class NumberTextTest : public ::testing::Test {
protected:
    void SetUp() override { ApplyNumberFormatSettings(NumberFormatSettings()); }
    void TearDown() override { ApplyNumberFormatSettings(NumberFormatSettings()); }

    static AString Grouped(const char* text)
    {
        AString value(text);
        InsertGroupSeparators(value);
        return value;
    }
};

TEST_F(NumberTextTest, DefaultsHoldTheDocumentedTexts)
{
    const NumberFormatSettings defaults;
    EXPECT_EQ(defaults.thousandsSeparator, ",");
    EXPECT_EQ(defaults.decimalSeparator, ".");
    EXPECT_EQ(defaults.tenThousandUnit, "\xE4\xB8\x87");      // U+4E07
    EXPECT_EQ(defaults.hundredMillionUnit, "\xE5\x84\x84");   // U+5104
    EXPECT_EQ(defaults.percentageFormat, "@NUMBER@%");
    EXPECT_EQ(defaults.digitsForThousandsSeparator, 4);
    EXPECT_TRUE(IsNumberFormatConfigured());  // the fixture applied them

    NumberFormatSettings copy(defaults);
    copy = defaults;
    EXPECT_EQ(copy.thousandsSeparator, ",");
    EXPECT_EQ(copy.kilometresAbbreviation, "km");
}

TEST_F(NumberTextTest, InsertGroupSeparators)
{
    const struct {
        const char* input;
        const char* expected;
    } rows[] = {
        {"1234", "1,234"}, {"-1234567.5", "-1,234,567.5"}, {"123", "123"}, {"999.99", "999.99"},
        {"1000000", "1,000,000"}, {"-123", "-123"}, {"", ""}, {"-", "-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(Grouped(row.input), row.expected);
    }

    NumberFormatSettings settings;
    settings.digitsForThousandsSeparator = 5;
    ApplyNumberFormatSettings(settings);
    EXPECT_EQ(Grouped("1234"), "1234");
    EXPECT_EQ(Grouped("12345"), "12,345");
}

TEST_F(NumberTextTest, FormatFixedDropsFurtherDigits)
{
    WesternNumberFormatter formatter;
    AString out;
    formatter.FormatFixed(1.259, out);
    EXPECT_EQ(out, "1.25");
    formatter.FormatFixed(1.26, out);
    EXPECT_EQ(out, "1.26");
    formatter.FormatFixed(2.0, out);
    EXPECT_EQ(out, "2.00");
    FinishDecimalText(out);
    EXPECT_EQ(out, "2");

    formatter.SetMaxSignificantDigits(3);
    formatter.FormatFixed(12.345, out);  // two integer digits leave one decimal
    EXPECT_EQ(out, "12.3");
}

TEST_F(NumberTextTest, FinishDecimalTextUsesSettings)
{
    AString text("1234.500");
    FinishDecimalText(text);
    EXPECT_EQ(text, "1,234.5");

    NumberFormatSettings settings;
    settings.decimalSeparator.Assign(",");
    settings.thousandsSeparator.Assign(".");
    settings.trimTrailingZerosAfterDecimal = false;
    ApplyNumberFormatSettings(settings);
    text.Assign("1234.500");
    FinishDecimalText(text);
    EXPECT_EQ(text, "1.234,500");
}

TEST_F(NumberTextTest, WesternAbbreviation)
{
    std::unique_ptr<NumberFormatter> formatter;
    CreateNumberFormatter(formatter, 4);
    ASSERT_NE(dynamic_cast<WesternNumberFormatter*>(formatter.get()), nullptr);
    const struct {
        uint64_t value;
        const char* expected;
    } rows[] = {
        {1234, "1,234"},         {12345, "12.34k"},          {999999, "999.99k"},
        {1500000, "1.5m"},       {2000000000, "2b"},         {3000000000000, "3t"},
    };
    AString out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        formatter->FormatUnsigned(row.value, out);
        EXPECT_EQ(out, row.expected);
    }
}

TEST_F(NumberTextTest, EastAsianAbbreviation)
{
    NumberFormatSettings settings;
    settings.westernNumberGrouping = false;
    ApplyNumberFormatSettings(settings);
    std::unique_ptr<NumberFormatter> formatter;
    CreateNumberFormatter(formatter, 4);
    ASSERT_NE(dynamic_cast<EastAsianNumberFormatter*>(formatter.get()), nullptr);

    const std::string man = "\xE4\xB8\x87";
    const std::string oku = "\xE5\x84\x84";
    AString out;
    formatter->FormatUnsigned(123456789, out);
    EXPECT_EQ(std::string(out.View()), "1" + oku + "2,345" + man + "6,789");
    formatter->FormatUnsigned(10000, out);
    EXPECT_EQ(std::string(out.View()), man);
    formatter->FormatUnsigned(100000000, out);
    EXPECT_EQ(std::string(out.View()), oku);
    formatter->FormatUnsigned(1000000000000, out);
    EXPECT_EQ(out, "t");
    formatter->FormatUnsigned(50000, out);  // a zero group ends the chain
    EXPECT_EQ(std::string(out.View()), "5" + man);
    formatter->FormatUnsigned(2000000000005, out);
    EXPECT_EQ(out, "2t");

    formatter->SetMaxSignificantDigits(4);
    formatter->FormatUnsigned(123456789, out);
    EXPECT_EQ(std::string(out.View()), "1" + oku);
}

TEST_F(NumberTextTest, Durations)
{
    WesternNumberFormatter formatter;
    const struct {
        uint64_t seconds;
        uint32_t largestUnit;
        const char* expected;
    } rows[] = {
        {59, 4, "59s"},       {330, 4, "5m 30s"},    {3600, 4, "1h 0m"},     {1209600, 4, "2w 0d"},
        {90000, 2, "25h 0m"}, {90000, 4, "1d 1h"},   {4000, 0, "4,000s"},    {7200, 1, "120m 0s"},
    };
    AString out;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        FormatDuration(formatter, row.seconds, row.largestUnit, out);
        EXPECT_EQ(out, row.expected);
    }
}

TEST_F(NumberTextTest, Distances)
{
    WesternNumberFormatter formatter;
    AString out;
    FormatDistance(formatter, 1500, out);
    EXPECT_EQ(out, "1.5km");
    FormatDistance(formatter, 999, out);
    EXPECT_EQ(out, "999m");
    FormatDistance(formatter, 12.25, out);
    EXPECT_EQ(out, "12.25m");
}

}  // namespace
}  // namespace Vesk
