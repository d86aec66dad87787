// Number text: settings, grouping and the abbreviating formatters.
#include "foundation/number_text.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>

#include "foundation/text_conversion.h"

namespace Vesk {
namespace {

AString Utf16Default(const char16_t* text)
{
    char buffer[16];
    const int32_t written = Utf16ToUtf8Units(text, -1, buffer, static_cast<int32_t>(sizeof(buffer)));
    // The terminator is converted too.
    return written > 0 ? AString(buffer) : AString();
}

std::atomic<std::shared_ptr<const NumberFormatSettings>>& SettingsSlot()
{
    static std::atomic<std::shared_ptr<const NumberFormatSettings>> slot{std::make_shared<const NumberFormatSettings>()};
    return slot;
}

std::atomic<bool> configured{false};

char FirstByteOr(const AString& text, char fallback)
{
    return text.IsEmpty() ? fallback : text.Data()[0];
}

uint32_t IntegerDigits(double magnitude)
{
    if (!std::isfinite(magnitude))
        return 1u;
    return magnitude < 1.0 ? 1u : static_cast<uint32_t>(std::floor(std::log10(magnitude))) + 1u;
}

void GroupWith(const NumberFormatSettings& settings, AString& text)
{
    const uint32_t sign = text.StartsWith('-') ? 1u : 0u;
    const char decimal = FirstByteOr(settings.decimalSeparator, '.');
    const char* decimalPosition = text.FindLastChar(decimal);
    const uint32_t end = decimalPosition != nullptr ? static_cast<uint32_t>(decimalPosition - text.Data()) : text.Length();
    if (end < sign)
        return;
    const int64_t count = static_cast<int64_t>(end - sign);
    if (count < settings.digitsForThousandsSeparator || count <= 0)
        return;
    const char separator = FirstByteOr(settings.thousandsSeparator, ',');
    const int64_t separators = (count - 1) / 3;
    // From the right, so that the positions still to use stay valid.
    for (int64_t i = 1; i <= separators; ++i)
        text.Insert(&separator, 1, static_cast<uint32_t>(sign + count - 3 * i));
}

void FinishWith(const NumberFormatSettings& settings, AString& text)
{
    if (settings.trimTrailingZerosAfterDecimal && text.FindChar('.') != nullptr) {
        uint32_t length = text.Length();
        while (length > 0 && text.Data()[length - 1] == '0')
            --length;
        if (length > 0 && text.Data()[length - 1] == '.')
            --length;
        text.Resize(length);
    }
    const char decimal = FirstByteOr(settings.decimalSeparator, '.');
    if (decimal != '.')
        text.ReplaceChar('.', decimal);
    GroupWith(settings, text);
}

}  // namespace

NumberFormatSettings::NumberFormatSettings()
    : thousandAbbreviation("k"),
      millionAbbreviation("m"),
      billionAbbreviation("b"),
      tenThousandUnit(Utf16Default(u"\u4E07")),
      hundredMillionUnit(Utf16Default(u"\u5104")),
      trillionAbbreviation("t"),
      secondAbbreviation("s"),
      minuteAbbreviation("m"),
      hourAbbreviation("h"),
      dayAbbreviation("d"),
      weekAbbreviation("w"),
      metresAbbreviation("m"),
      kilometresAbbreviation("km"),
      percentageFormat("@NUMBER@%")
{
    thousandsSeparator.Assign(",");
    decimalSeparator.Assign(".");
}

NumberFormatSettings::NumberFormatSettings(const NumberFormatSettings& other) : NumberFormatSettings()
{
    *this = other;
}

NumberFormatSettings& NumberFormatSettings::operator=(const NumberFormatSettings& other)
{
    if (this == &other)
        return *this;
    thousandsSeparator.Assign(other.thousandsSeparator);
    decimalSeparator.Assign(other.decimalSeparator);
    thousandAbbreviation = other.thousandAbbreviation;
    millionAbbreviation = other.millionAbbreviation;
    billionAbbreviation = other.billionAbbreviation;
    tenThousandUnit = other.tenThousandUnit;
    hundredMillionUnit = other.hundredMillionUnit;
    trillionAbbreviation = other.trillionAbbreviation;
    secondAbbreviation = other.secondAbbreviation;
    minuteAbbreviation = other.minuteAbbreviation;
    hourAbbreviation = other.hourAbbreviation;
    dayAbbreviation = other.dayAbbreviation;
    weekAbbreviation = other.weekAbbreviation;
    metresAbbreviation = other.metresAbbreviation;
    kilometresAbbreviation = other.kilometresAbbreviation;
    percentageFormat = other.percentageFormat;
    digitsForThousandsSeparator = other.digitsForThousandsSeparator;
    trimTrailingZerosAfterDecimal = other.trimTrailingZerosAfterDecimal;
    westernNumberGrouping = other.westernNumberGrouping;
    return *this;
}

void ApplyNumberFormatSettings(const NumberFormatSettings& settings)
{
    SettingsSlot().store(std::make_shared<const NumberFormatSettings>(settings));
    configured = true;
}

bool IsNumberFormatConfigured()
{
    return configured;
}

std::shared_ptr<const NumberFormatSettings> CurrentNumberFormatSettings()
{
    return SettingsSlot().load();
}

void InsertGroupSeparators(AString& text)
{
    GroupWith(*CurrentNumberFormatSettings(), text);
}

void FinishDecimalText(AString& text)
{
    FinishWith(*CurrentNumberFormatSettings(), text);
}

void NumberFormatter::FormatUnsigned(uint64_t value, AString& out) const
{
    uint32_t digits = 1;
    for (uint64_t rest = value; rest >= 10; rest /= 10)
        ++digits;
    if (digits > maxDigits) {
        Abbreviate(static_cast<double>(value), out);
        return;
    }
    out.Format("%llu", static_cast<unsigned long long>(value));
    InsertGroupSeparators(out);
}

void NumberFormatter::FormatFixed(double value, AString& out) const
{
    const uint32_t digits = IntegerDigits(std::fabs(value));
    int places = static_cast<int>(precision);
    const int64_t budget = static_cast<int64_t>(maxSignificantDigits) - digits;
    if (budget >= 0 && budget < places)
        places = static_cast<int>(budget);
    if (value != std::trunc(value)) {
        // Drop further digits instead of rounding the last one up.
        const float adjustment = 0.49f * std::pow(10.0f, static_cast<float>(-places));
        value -= static_cast<double>(adjustment);
    }
    out.Format("%.*f", places, value);
}

void WesternNumberFormatter::Abbreviate(double value, AString& out) const
{
    const auto settings = CurrentNumberFormatSettings();
    const AString* unit = nullptr;
    double scaled = value;
    if (value < 1000000.0) {
        scaled = value * 0.001;
        unit = &settings->thousandAbbreviation;
    } else if (value < 1000000000.0) {
        scaled = value * 0.000001;
        unit = &settings->millionAbbreviation;
    } else if (value >= 1000000000000.0) {
        scaled = value * 1e-12;
        unit = &settings->trillionAbbreviation;
    } else {
        scaled = value * 1e-9;
        unit = &settings->billionAbbreviation;
    }
    FormatFixed(scaled, out);
    FinishWith(*settings, out);
    out.Append(*unit);
}

bool AppendAbbreviationGroup(const NumberFormatter& formatter, int64_t value, const AString& unit, AString& out)
{
    if (value < 1)
        return false;
    char printed[256];
    const int printedLength = std::snprintf(printed, sizeof(printed), "%lli", static_cast<long long>(value));
    if (!out.IsEmpty()) {
        uint32_t digits = 0;
        for (uint32_t i = 0; i < out.Length(); ++i)
            digits += (out.Data()[i] >= '0' && out.Data()[i] <= '9') ? 1u : 0u;
        if (digits + static_cast<uint32_t>(printedLength) > formatter.MaxSignificantDigits())
            return false;
    }
    AString group(printed);
    InsertGroupSeparators(group);
    out.Append(group);
    out.Append(unit);
    return true;
}

void EastAsianNumberFormatter::Abbreviate(double value, AString& out) const
{
    constexpr int64_t kTenThousand = 10000;
    constexpr int64_t kHundredMillion = 100000000;
    constexpr int64_t kTrillion = 1000000000000;
    const auto settings = CurrentNumberFormatSettings();
    const AString noUnit;
    out.Clear();

    const auto belowHundredMillion = [&](int64_t v) {
        if (v == kTenThousand) {
            out.Append(settings->tenThousandUnit);
            return;
        }
        if (AppendAbbreviationGroup(*this, v / kTenThousand, settings->tenThousandUnit, out))
            AppendAbbreviationGroup(*this, v % kTenThousand, noUnit, out);
    };
    const auto fromHundredMillions = [&](int64_t v) {
        if (AppendAbbreviationGroup(*this, v / kHundredMillion, settings->hundredMillionUnit, out))
            belowHundredMillion(v % kHundredMillion);
    };

    // Values beyond the 64-bit range saturate rather than overflow the conversion.
    const int64_t v = value >= 9.2e18 ? INT64_MAX : (value <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(value));
    if (v < kHundredMillion) {
        belowHundredMillion(v);
    } else if (v >= kTrillion) {
        if (v == kTrillion) {
            out.Append(settings->trillionAbbreviation);
            return;
        }
        if (AppendAbbreviationGroup(*this, v / kTrillion, settings->trillionAbbreviation, out))
            fromHundredMillions(v % kTrillion);
    } else if (v == kHundredMillion) {
        out.Append(settings->hundredMillionUnit);
    } else {
        fromHundredMillions(v);
    }
}

void MakeNumberFormatter(std::unique_ptr<NumberFormatter>& formatter)
{
    if (CurrentNumberFormatSettings()->westernNumberGrouping)
        formatter = std::make_unique<WesternNumberFormatter>();
    else
        formatter = std::make_unique<EastAsianNumberFormatter>();
}

void CreateNumberFormatter(std::unique_ptr<NumberFormatter>& formatter, uint32_t maxDigits)
{
    MakeNumberFormatter(formatter);
    formatter->SetMaxDigits(maxDigits);
}

void FormatDuration(const NumberFormatter& formatter, uint64_t seconds, uint32_t largestUnit, AString& out)
{
    (void)formatter;
    const auto settings = CurrentNumberFormatSettings();
    if (seconds < 60 || largestUnit == 0) {
        out.Format("%llu", static_cast<unsigned long long>(seconds));
        GroupWith(*settings, out);
        out.Append(settings->secondAbbreviation);
        return;
    }
    uint64_t lead = 0;
    uint64_t remainder = 0;
    const AString* leadUnit = nullptr;
    const AString* remainderUnit = nullptr;
    if (seconds < 3600 || largestUnit == 1) {
        lead = seconds / 60;
        remainder = seconds % 60;
        leadUnit = &settings->minuteAbbreviation;
        remainderUnit = &settings->secondAbbreviation;
    } else if (seconds < 86400 || largestUnit == 2) {
        lead = seconds / 3600;
        remainder = seconds % 3600 / 60;
        leadUnit = &settings->hourAbbreviation;
        remainderUnit = &settings->minuteAbbreviation;
    } else if (seconds < 604800 || largestUnit == 3) {
        lead = seconds / 86400;
        remainder = seconds % 86400 / 3600;
        leadUnit = &settings->dayAbbreviation;
        remainderUnit = &settings->hourAbbreviation;
    } else {
        lead = seconds / 604800;
        remainder = seconds % 604800 / 86400;
        leadUnit = &settings->weekAbbreviation;
        remainderUnit = &settings->dayAbbreviation;
    }
    out.Format("%llu", static_cast<unsigned long long>(lead));
    GroupWith(*settings, out);
    out.AppendFormat("%s %u%s", leadUnit->Data(), static_cast<unsigned>(remainder), remainderUnit->Data());
}

void FormatDistance(const NumberFormatter& formatter, double metres, AString& out)
{
    const auto settings = CurrentNumberFormatSettings();
    const bool kilometres = metres >= 1000.0;
    formatter.FormatFixed(kilometres ? metres * 0.001 : metres, out);
    FinishWith(*settings, out);
    out.Append(kilometres ? settings->kilometresAbbreviation : settings->metresAbbreviation);
}

}  // namespace Vesk
