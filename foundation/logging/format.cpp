// The formatting engine: conversion spec parser, the walk over the format, and the per-type format
// functions that hand one conversion to the C runtime's bounded printf.
#include "foundation/logging/format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/astring.h"
#include "foundation/clocks.h"

namespace Vesk {

namespace {

// The conversion spec text never grows beyond this many characters; the type's length prefix and
// conversion letter still fit in the 64-byte buffer after it.
constexpr size_t kMaxSpecLength = 59;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNonZeroDigit(char c) { return c >= '1' && c <= '9'; }

// Reads a decimal number, saturating instead of overflowing.
size_t ReadNumber(const char*& p)
{
    size_t value = 0;
    while (IsDigit(*p)) {
        if (value < (SIZE_MAX - 9) / 10)
            value = value * 10 + static_cast<size_t>(*p - '0');
        else
            value = SIZE_MAX;
        ++p;
    }
    return value;
}

struct SpecWriter {
    char* spec;
    size_t* length;
    bool Append(char c)
    {
        if (*length >= kMaxSpecLength)
            return false;
        spec[(*length)++] = c;
        spec[*length] = '\0';
        return true;
    }
};

// "*" after the '%': either "*N$" (an explicit argument) or the next sequential argument, in
// which case digits that follow without a '$' are dropped.
void ParseStar(const char*& p, size_t& starArgument, size_t& nextSequential)
{
    if (IsNonZeroDigit(*p)) {
        const char* digits = p;
        const size_t number = ReadNumber(digits);
        if (*digits == '$') {
            starArgument = number;
            p = digits + 1;
            return;
        }
        p = digits;
    }
    starArgument = nextSequential++;
}

}  // namespace

bool ParsePrintfSpec(const char** cursor, char* spec, size_t* specLength, size_t* widthArgument,
                     size_t* precisionArgument, size_t* argument, size_t* nextSequential,
                     size_t argumentCount)
{
    const char* p = *cursor;
    *specLength = 0;
    spec[0] = '\0';
    *widthArgument = 0;
    *precisionArgument = 0;
    size_t explicitArgument = 0;
    SpecWriter out{spec, specLength};
    out.Append('%');

    auto finish = [&](bool ok) {
        *cursor = p;
        if (ok) {
            if (explicitArgument != 0)
                *argument = explicitArgument;
            else
                *argument = (*nextSequential)++;
        }
        return ok;
    };

    if (IsNonZeroDigit(*p)) {
        const char* digits = p;
        const size_t number = ReadNumber(digits);
        if (number <= argumentCount) {
            explicitArgument = number;
            p = digits;
            if (*p != '$')
                return finish(true);  // "%N": the bare placeholder, what follows is text
            ++p;
        }
        // A number beyond the arguments is parsed again below as the width.
    }

    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
        if (!out.Append(*p++))
            return finish(false);
    }

    if (*p == '*') {
        if (!out.Append(*p++))
            return finish(false);
        ParseStar(p, *widthArgument, *nextSequential);
    } else {
        while (IsDigit(*p)) {
            if (!out.Append(*p++))
                return finish(false);
        }
    }

    if (*p == '.') {
        if (!out.Append(*p++))
            return finish(false);
        if (*p == '*') {
            if (!out.Append(*p++))
                return finish(false);
            ParseStar(p, *precisionArgument, *nextSequential);
        } else {
            if (*p == '-')
                ++p;
            while (IsDigit(*p)) {
                if (!out.Append(*p++))
                    return finish(false);
            }
        }
    }

    if (*p != '\0' && std::strchr("Ljtz", *p) != nullptr) {
        if (!out.Append(*p++))
            return finish(false);
    } else if (*p == 'h' || *p == 'l') {
        const char modifier = *p;
        if (!out.Append(*p++))
            return finish(false);
        if (*p == modifier && !out.Append(*p++))
            return finish(false);
    }

    if (*p != '\0' && !out.Append(*p++))
        return finish(false);
    return finish(true);
}

size_t FormatPrintf(char* buffer, size_t bufferSize, const char* format,
                    const FormatArgumentType* const* types, const void* const* arguments,
                    size_t argumentCount)
{
    if (buffer == nullptr || bufferSize == 0)
        return 0;
    char* const end = buffer + bufferSize;
    char* out = buffer;
    size_t nextSequential = 1;
    const char* p = format != nullptr ? format : "";

    while (*p != '\0' && out < end) {
        if (*p != '%') {
            *out++ = *p++;
            continue;
        }
        if (p[1] == '%') {
            *out++ = '%';
            p += 2;
            continue;
        }
        ++p;
        FormatArgumentContext context;
        size_t widthArgument = 0;
        size_t precisionArgument = 0;
        size_t argument = 0;
        if (!ParsePrintfSpec(&p, context.spec, &context.specLength, &widthArgument,
                             &precisionArgument, &argument, &nextSequential, argumentCount))
            break;
        if (argument == 0 || argument > argumentCount)
            break;

        // Star values are taken precision first, handed over width first.
        int32_t width = 0;
        int32_t precision = 0;
        auto starValue = [&](size_t number, int32_t& value) {
            if (number == 0 || number > argumentCount || !types[number - 1]->usableAsInt)
                return false;
            value = types[number - 1]->asInt(arguments[number - 1]);
            return true;
        };
        if (precisionArgument != 0 && !starValue(precisionArgument, precision))
            break;
        if (widthArgument != 0 && !starValue(widthArgument, width))
            break;
        if (widthArgument != 0)
            context.starValues[context.starCount++] = width;
        if (precisionArgument != 0)
            context.starValues[context.starCount++] = precision;

        context.output = out;
        context.written = static_cast<size_t>(out - buffer);
        context.spaceLeft = static_cast<size_t>(end - out);
        context.argument = arguments[argument - 1];
        const int32_t produced = types[argument - 1]->format(context);
        if (produced < 0)
            break;
        out += static_cast<size_t>(produced) < context.spaceLeft ? static_cast<size_t>(produced)
                                                                  : context.spaceLeft;
    }

    size_t length = static_cast<size_t>(out - buffer);
    if (length > bufferSize - 1)
        length = bufferSize - 1;
    buffer[length] = '\0';
    return length;
}

namespace {

// Builds the final conversion spec: the parsed text minus its conversion letter (or plus the
// type's default length prefix for the bare "%"), then the chosen letter. Returns the position
// of the length modifier inside the result, so that the caller can match the value to it.
void ChooseConversion(FormatArgumentContext& context, char* finalSpec, size_t& lengthStart,
                      size_t& lengthEnd)
{
    char letter = context.allowedLetters[0];
    size_t n = context.specLength;
    std::memcpy(finalSpec, context.spec, n);
    if (n == 1) {
        lengthStart = n;
        for (const char* prefix = context.defaultLengthPrefix; *prefix != '\0'; ++prefix)
            finalSpec[n++] = *prefix;
        lengthEnd = n;
    } else {
        const char last = finalSpec[--n];
        if (std::strchr(context.allowedLetters, last) != nullptr)
            letter = last;
        lengthEnd = n;
        while (n > 1 && std::strchr("hlLjtz", finalSpec[n - 1]) != nullptr)
            --n;
        lengthStart = n;
        n = lengthEnd;
    }
    context.conversion = letter;
    finalSpec[n++] = letter;
    finalSpec[n] = '\0';
}

// Removes the length modifier from a conversion spec (texts and doubles are always passed as
// const char* and double, so a modifier such as "%ls" must not make printf read another type).
void DropLengthModifier(char* finalSpec, size_t lengthStart, size_t lengthEnd)
{
    std::memmove(finalSpec + lengthStart, finalSpec + lengthEnd,
                 std::strlen(finalSpec + lengthEnd) + 1);
}

template <typename Value>
int32_t Print(FormatArgumentContext& context, const char* spec, Value value)
{
    int result;
    char* const out = context.output;
    const size_t space = context.spaceLeft;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (context.starCount) {
    case 0:
        result = std::snprintf(out, space, spec, value);
        break;
    case 1:
        result = std::snprintf(out, space, spec, context.starValues[0], value);
        break;
    default:
        result = std::snprintf(out, space, spec, context.starValues[0], context.starValues[1],
                               value);
        break;
    }
#pragma GCC diagnostic pop
    if (result < 0)
        return -1;
    if (static_cast<size_t>(result) >= space)
        return static_cast<int32_t>(space);
    return result;
}

// Passes the integer as the type its length modifier announces, so printf reads what it expects
// (the value cut to that width, as the C runtime would read it).
int32_t PrintInteger(FormatArgumentContext& context, char* spec, size_t lengthStart,
                     size_t lengthEnd, uint64_t bits)
{
    const char letter = context.conversion;
    if (letter == 'c') {
        DropLengthModifier(spec, lengthStart, lengthEnd);
        return Print(context, spec, static_cast<int>(static_cast<unsigned char>(bits)));
    }
    const bool signedConversion = letter == 'd' || letter == 'i';
    const std::string_view modifier(spec + lengthStart, lengthEnd - lengthStart);
    if (modifier.empty()) {
        return signedConversion ? Print(context, spec, static_cast<int>(bits))
                                : Print(context, spec, static_cast<unsigned int>(bits));
    }
    if (modifier == "hh") {
        return signedConversion
                   ? Print(context, spec, static_cast<int>(static_cast<signed char>(bits)))
                   : Print(context, spec,
                           static_cast<unsigned int>(static_cast<unsigned char>(bits)));
    }
    if (modifier == "h") {
        return signedConversion
                   ? Print(context, spec, static_cast<int>(static_cast<short>(bits)))
                   : Print(context, spec,
                           static_cast<unsigned int>(static_cast<unsigned short>(bits)));
    }
    if (modifier == "l" || modifier == "j" || modifier == "t" || modifier == "z") {
        return signedConversion ? Print(context, spec, static_cast<long>(bits))
                                : Print(context, spec, static_cast<unsigned long>(bits));
    }
    if (modifier == "L") {
        // The C runtime reads "L" with an integer conversion as "ll".
        char rewritten[80];
        std::memcpy(rewritten, spec, lengthStart);
        rewritten[lengthStart] = 'l';
        rewritten[lengthStart + 1] = 'l';
        std::strcpy(rewritten + lengthStart + 2, spec + lengthEnd);
        return signedConversion ? Print(context, rewritten, static_cast<long long>(bits))
                                : Print(context, rewritten, static_cast<unsigned long long>(bits));
    }
    return signedConversion ? Print(context, spec, static_cast<long long>(bits))
                            : Print(context, spec, static_cast<unsigned long long>(bits));
}

}  // namespace

int32_t FormatPrintfArgument(FormatArgumentContext& context, int64_t value)
{
    char spec[72];
    size_t lengthStart = 0;
    size_t lengthEnd = 0;
    ChooseConversion(context, spec, lengthStart, lengthEnd);
    return PrintInteger(context, spec, lengthStart, lengthEnd, static_cast<uint64_t>(value));
}

int32_t FormatPrintfArgument(FormatArgumentContext& context, uint64_t value)
{
    char spec[72];
    size_t lengthStart = 0;
    size_t lengthEnd = 0;
    ChooseConversion(context, spec, lengthStart, lengthEnd);
    return PrintInteger(context, spec, lengthStart, lengthEnd, value);
}

int32_t FormatPrintfArgument(FormatArgumentContext& context, double value)
{
    char spec[72];
    size_t lengthStart = 0;
    size_t lengthEnd = 0;
    ChooseConversion(context, spec, lengthStart, lengthEnd);
    DropLengthModifier(spec, lengthStart, lengthEnd);
    return Print(context, spec, value);
}

int32_t FormatPrintfText(FormatArgumentContext& context, const char* text)
{
    context.allowedLetters = "s";
    context.defaultLengthPrefix = "";
    char spec[72];
    size_t lengthStart = 0;
    size_t lengthEnd = 0;
    ChooseConversion(context, spec, lengthStart, lengthEnd);
    DropLengthModifier(spec, lengthStart, lengthEnd);
    return Print(context, spec, text != nullptr ? text : "(null)");
}

namespace {

constexpr const char* kSignedLetters = "dciouxX";
constexpr const char* kUnsignedLetters = "ucdioxX";

template <typename T>
int32_t AsInt(const void* argument)
{
    // Signed types widen with their sign, unsigned ones without; 64-bit values keep their low
    // 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(
        static_cast<uint64_t>(static_cast<int64_t>(*static_cast<const T*>(argument)))));
}

int32_t NotAnInt(const void*) { return 0; }

template <typename T>
int32_t FormatInteger(FormatArgumentContext& context, const char* letters, const char* prefix)
{
    context.allowedLetters = letters;
    context.defaultLengthPrefix = prefix;
    const T value = *static_cast<const T*>(context.argument);
    if constexpr (static_cast<T>(-1) < static_cast<T>(0))
        return FormatPrintfArgument(context, static_cast<int64_t>(value));
    else
        return FormatPrintfArgument(context, static_cast<uint64_t>(value));
}

int32_t FormatCharValue(FormatArgumentContext& c)
{
    return FormatInteger<char>(c, "cdiouxX", "");
}
int32_t FormatInt8Value(FormatArgumentContext& c)
{
    return FormatInteger<signed char>(c, kSignedLetters, "");
}
int32_t FormatUInt8Value(FormatArgumentContext& c)
{
    return FormatInteger<unsigned char>(c, kUnsignedLetters, "");
}
int32_t FormatUInt16Value(FormatArgumentContext& c)
{
    return FormatInteger<unsigned short>(c, kUnsignedLetters, "");
}
int32_t FormatInt32Value(FormatArgumentContext& c)
{
    return FormatInteger<int>(c, kSignedLetters, "");
}
int32_t FormatUInt32Value(FormatArgumentContext& c)
{
    return FormatInteger<unsigned int>(c, kUnsignedLetters, "");
}
int32_t FormatLongValue(FormatArgumentContext& c)
{
    return FormatInteger<long>(c, kSignedLetters, "l");
}
int32_t FormatUnsignedLongValue(FormatArgumentContext& c)
{
    return FormatInteger<unsigned long>(c, kUnsignedLetters, "l");
}
int32_t FormatLongLongValue(FormatArgumentContext& c)
{
    return FormatInteger<long long>(c, kSignedLetters, "ll");
}
int32_t FormatUnsignedLongLongValue(FormatArgumentContext& c)
{
    return FormatInteger<unsigned long long>(c, kUnsignedLetters, "ll");
}

int32_t FormatDoubleValue(FormatArgumentContext& context)
{
    context.allowedLetters = "gaefGAEF";
    context.defaultLengthPrefix = "";
    return FormatPrintfArgument(context, *static_cast<const double*>(context.argument));
}

int32_t FormatCStringValue(FormatArgumentContext& context)
{
    return FormatPrintfText(context, *static_cast<const char* const*>(context.argument));
}

int32_t FormatCharArrayValue(FormatArgumentContext& context)
{
    return FormatPrintfText(context, static_cast<const char*>(context.argument));
}

int32_t FormatStdStringValue(FormatArgumentContext& context)
{
    return FormatPrintfText(context, static_cast<const std::string*>(context.argument)->c_str());
}

int32_t FormatAStringValue(FormatArgumentContext& context)
{
    return FormatPrintfText(context, static_cast<const AString*>(context.argument)->Data());
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
void AppendUtf8(std::string& out, const char16_t* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

int32_t FormatWideText(FormatArgumentContext& context, const char16_t* text)
{
    if (text == nullptr)
        return FormatPrintfText(context, nullptr);
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    std::string utf8;
    AppendUtf8(utf8, text, length);
    return FormatPrintfText(context, utf8.c_str());
}

int32_t FormatWideCStringValue(FormatArgumentContext& context)
{
    return FormatWideText(context, *static_cast<const char16_t* const*>(context.argument));
}

int32_t FormatWideCharArrayValue(FormatArgumentContext& context)
{
    return FormatWideText(context, static_cast<const char16_t*>(context.argument));
}

int32_t FormatWideStringValue(FormatArgumentContext& context)
{
    const auto& text = *static_cast<const std::u16string*>(context.argument);
    std::string utf8;
    AppendUtf8(utf8, text.data(), text.size());
    return FormatPrintfText(context, utf8.c_str());
}

}  // namespace

const FormatArgumentType kFormatChar{&FormatCharValue, &AsInt<char>, true};
const FormatArgumentType kFormatInt8{&FormatInt8Value, &AsInt<signed char>, true};
const FormatArgumentType kFormatUInt8{&FormatUInt8Value, &AsInt<unsigned char>, true};
const FormatArgumentType kFormatUInt16{&FormatUInt16Value, &AsInt<unsigned short>, true};
const FormatArgumentType kFormatInt32{&FormatInt32Value, &AsInt<int>, true};
const FormatArgumentType kFormatUInt32{&FormatUInt32Value, &AsInt<unsigned int>, true};
const FormatArgumentType kFormatLong{&FormatLongValue, &AsInt<long>, true};
const FormatArgumentType kFormatUnsignedLong{&FormatUnsignedLongValue, &AsInt<unsigned long>, true};
const FormatArgumentType kFormatLongLong{&FormatLongLongValue, &AsInt<long long>, true};
const FormatArgumentType kFormatUnsignedLongLong{&FormatUnsignedLongLongValue,
                                                 &AsInt<unsigned long long>, true};
const FormatArgumentType kFormatDouble{&FormatDoubleValue, &NotAnInt, false};
const FormatArgumentType kFormatCString{&FormatCStringValue, &NotAnInt, false};
const FormatArgumentType kFormatCharArray{&FormatCharArrayValue, &NotAnInt, false};
const FormatArgumentType kFormatStdString{&FormatStdStringValue, &NotAnInt, false};
const FormatArgumentType kFormatAString{&FormatAStringValue, &NotAnInt, false};
const FormatArgumentType kFormatWideCString{&FormatWideCStringValue, &NotAnInt, false};
const FormatArgumentType kFormatWideString{&FormatWideStringValue, &NotAnInt, false};
const FormatArgumentType kFormatWideCharArray{&FormatWideCharArrayValue, &NotAnInt, false};

std::string FormatStdStringArray(const char* format, const FormatArgumentType* const* types,
                                 const void* const* arguments, size_t argumentCount)
{
    char buffer[4096];
    const size_t length = FormatPrintf(buffer, sizeof(buffer), format, types, arguments,
                                       argumentCount);
    return std::string(buffer, length);
}

void GetLocalTimeStamp(LocalTime& out)
{
    LocalDateTime now;
    GetLocalDateTime(now);
    out.year = static_cast<uint32_t>(now.year);
    out.month = static_cast<uint32_t>(now.month);
    out.day = static_cast<uint32_t>(now.day);
    out.hour = static_cast<uint32_t>(now.hour);
    out.minute = static_cast<uint32_t>(now.minute);
    out.second = static_cast<uint32_t>(now.second);
    out.millisecond = static_cast<uint32_t>(now.millisecond);
}

void AppendFileTimestamp(AString& out, const LocalTime& time)
{
    out.AppendFormat("%04u-%02u-%02uT%02u-%02u-%02u", time.year, time.month, time.day, time.hour,
                     time.minute, time.second);
}

}  // namespace Vesk
