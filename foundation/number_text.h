// Localised number text: the process-wide number-format settings (filled once from the game
// data's number-formatting document), grouping of printed numbers, and the formatters that
// abbreviate large numbers the Western way (12.34k) or the East-Asian way (1億2,345万), plus
// durations and distances.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/astring.h"

namespace Vesk {

// The number-format settings. Only the first byte of each separator is used.
struct NumberFormatSettings {
    NumberFormatSettings();
    NumberFormatSettings(const NumberFormatSettings& other);
    NumberFormatSettings& operator=(const NumberFormatSettings& other);

    AStackString<2> thousandsSeparator;
    AStackString<2> decimalSeparator;
    AString thousandAbbreviation;
    AString millionAbbreviation;
    AString billionAbbreviation;
    AString tenThousandUnit;
    AString hundredMillionUnit;
    AString trillionAbbreviation;
    AString secondAbbreviation;
    AString minuteAbbreviation;
    AString hourAbbreviation;
    AString dayAbbreviation;
    AString weekAbbreviation;
    AString metresAbbreviation;
    AString kilometresAbbreviation;
    AString percentageFormat;
    int32_t digitsForThousandsSeparator = 4;
    bool trimTrailingZerosAfterDecimal = true;
    bool westernNumberGrouping = true;
};

// Replaces the process-wide settings with a copy of the record and marks them configured.
// Safe while other threads format numbers: those keep the settings they started with.
void ApplyNumberFormatSettings(const NumberFormatSettings& settings);
bool IsNumberFormatConfigured();
// The settings in force (the defaults until ApplyNumberFormatSettings runs).
std::shared_ptr<const NumberFormatSettings> CurrentNumberFormatSettings();

// Inserts the thousands separator into the printed number in text, counting groups of three
// from the decimal separator, when its integer part has at least the configured digits.
void InsertGroupSeparators(AString& text);
// Trims trailing zeros after '.', swaps '.' for the decimal separator, then groups.
void FinishDecimalText(AString& text);

// Formats numbers for display. Used by its owner only; reads the settings at each call.
class NumberFormatter {
public:
    virtual ~NumberFormatter() = default;
    // The abbreviated form of a number too long to show whole; replaces out.
    virtual void Abbreviate(double value, AString& out) const = 0;

    void SetPrecision(uint32_t decimals) { precision = decimals; }
    void SetMaxDigits(uint32_t digits) { maxDigits = digits; }
    void SetMaxSignificantDigits(uint32_t digits) { maxSignificantDigits = digits; }
    uint32_t MaxSignificantDigits() const { return maxSignificantDigits; }

    // Grouped decimal text, or Abbreviate when the value has more integer digits than allowed.
    void FormatUnsigned(uint64_t value, AString& out) const;
    // Fixed-point text with the precision (fewer decimals when the significant digits run out);
    // further digits are dropped rather than rounded up.
    void FormatFixed(double value, AString& out) const;

protected:
    uint32_t precision = 2;
    uint32_t maxDigits = 99;
    uint32_t maxSignificantDigits = 99;
};

// 12 345 -> "12.34k"; millions "m", billions "b", trillions "t".
class WesternNumberFormatter : public NumberFormatter {
public:
    void Abbreviate(double value, AString& out) const override;
};

// 123 456 789 -> "1億2,345万6,789", cut where the significant-digit budget ends.
class EastAsianNumberFormatter : public NumberFormatter {
public:
    void Abbreviate(double value, AString& out) const override;
};

// Replaces formatter with a Western or East-Asian one, as the settings' grouping asks.
void MakeNumberFormatter(std::unique_ptr<NumberFormatter>& formatter);
// MakeNumberFormatter, then sets the maximum digits.
void CreateNumberFormatter(std::unique_ptr<NumberFormatter>& formatter, uint32_t maxDigits);

// Appends one East-Asian group (grouped value and unit) unless the value is below 1 or the
// digits would exceed the formatter's significant-digit budget; returns whether it appended.
bool AppendAbbreviationGroup(const NumberFormatter& formatter, int64_t value, const AString& unit, AString& out);

// "5m 30s": the largest unit up to largestUnit (0 seconds, 1 minutes, 2 hours, 3 days, 4 or more
// weeks) that the duration reaches, then the remainder in the next smaller unit.
void FormatDuration(const NumberFormatter& formatter, uint64_t seconds, uint32_t largestUnit, AString& out);
// "999m", "1.5km".
void FormatDistance(const NumberFormatter& formatter, double metres, AString& out);

}  // namespace Vesk
