// Message formatting: one engine (FormatPrintf) for "%1"-style numbered placeholders and printf
// conversions ("%2$05d"), checked against a descriptor per argument type, and the typed front end
// FormatStdString that builds the descriptor and pointer arrays for its argument list. The header
// stays light: the front end only fills two small arrays and calls one non-template function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vesk {

class AString;

// What the engine hands a type's format function for one conversion.
struct FormatArgumentContext {
    char* output = nullptr;   // where the text goes
    size_t written = 0;       // characters produced before this conversion
    size_t spaceLeft = 0;     // bytes left at output, the terminating zero included
    char spec[64] = {};       // the conversion spec from the format, starting with '%'
    size_t specLength = 0;
    const void* argument = nullptr;  // points at the caller's value
    int32_t starValues[2] = {};      // "*" width, then "*" precision, as present
    size_t starCount = 0;
    // Set by the type's format function before it calls FormatPrintfArgument.
    const char* allowedLetters = "";  // conversions the type accepts; the first is its default
    char conversion = 0;              // the letter finally used
    const char* defaultLengthPrefix = "";
};

// The descriptor of one argument type.
struct FormatArgumentType {
    // Formats the argument at context.output; returns the characters produced (spaceLeft when the
    // output was cut), or a negative value when the C runtime failed, which ends formatting.
    int32_t (*format)(FormatArgumentContext& context);
    int32_t (*asInt)(const void* argument);  // for "*" widths and precisions
    bool usableAsInt;
};

// Writes format with its arguments into buffer, always zero-terminated within bufferSize, and
// returns the length (at most bufferSize - 1). types[i] describes *arguments[i]. Allocates nothing.
// A conversion letter that does not suit its argument is replaced by the type's default; a
// conversion spec naming a missing argument, a "*" taken from a non-integer argument or a
// conversion spec longer than 59 characters ends the output there.
size_t FormatPrintf(char* buffer, size_t bufferSize, const char* format,
                    const FormatArgumentType* const* types, const void* const* arguments,
                    size_t argumentCount);

// Parses one conversion spec; cursor points just after the '%' and is advanced past it. spec
// (at least 64 bytes) receives the text to hand to printf, starting with '%'. widthArgument and
// precisionArgument get the argument numbers of "*" (0 when none), argument the number of the
// value (explicit, or *nextSequential, which then advances). False when the conversion spec grows
// beyond 59 characters.
bool ParsePrintfSpec(const char** cursor, char* spec, size_t* specLength, size_t* widthArgument,
                     size_t* precisionArgument, size_t* argument, size_t* nextSequential,
                     size_t argumentCount);

// Formats a 64-bit integer, a double or a text (the kinds of the built-in types) with the
// conversion spec in context, after choosing the conversion letter. Record types convert
// themselves to text and call FormatPrintfText.
int32_t FormatPrintfArgument(FormatArgumentContext& context, int64_t value);
int32_t FormatPrintfArgument(FormatArgumentContext& context, uint64_t value);
int32_t FormatPrintfArgument(FormatArgumentContext& context, double value);
int32_t FormatPrintfText(FormatArgumentContext& context, const char* text);

// The built-in descriptors.
extern const FormatArgumentType kFormatChar;
extern const FormatArgumentType kFormatInt8;
extern const FormatArgumentType kFormatUInt8;
extern const FormatArgumentType kFormatUInt16;
extern const FormatArgumentType kFormatInt32;
extern const FormatArgumentType kFormatUInt32;
extern const FormatArgumentType kFormatLong;           // int64_t on this platform
extern const FormatArgumentType kFormatUnsignedLong;   // uint64_t on this platform
extern const FormatArgumentType kFormatLongLong;
extern const FormatArgumentType kFormatUnsignedLongLong;
extern const FormatArgumentType kFormatDouble;
extern const FormatArgumentType kFormatCString;        // const char* (null prints "(null)")
extern const FormatArgumentType kFormatCharArray;      // the characters of a char array
extern const FormatArgumentType kFormatStdString;
extern const FormatArgumentType kFormatAString;
extern const FormatArgumentType kFormatWideCString;    // const char16_t*, printed as UTF-8
extern const FormatArgumentType kFormatWideString;     // std::u16string, printed as UTF-8
extern const FormatArgumentType kFormatWideCharArray;  // the units of a char16_t array

// Maps an argument type to its descriptor. Owners of record types with a text form specialise it
// next to their type.
template <typename T>
struct FormatArgumentTypeOf;

#define VESK_FORMAT_ARGUMENT_TYPE(Type, descriptor)                   \
    template <>                                                       \
    struct FormatArgumentTypeOf<Type> {                               \
        static const FormatArgumentType* Get() { return &descriptor; } \
    }
VESK_FORMAT_ARGUMENT_TYPE(char, kFormatChar);
VESK_FORMAT_ARGUMENT_TYPE(signed char, kFormatInt8);
VESK_FORMAT_ARGUMENT_TYPE(unsigned char, kFormatUInt8);
VESK_FORMAT_ARGUMENT_TYPE(unsigned short, kFormatUInt16);
VESK_FORMAT_ARGUMENT_TYPE(int, kFormatInt32);
VESK_FORMAT_ARGUMENT_TYPE(unsigned int, kFormatUInt32);
VESK_FORMAT_ARGUMENT_TYPE(long, kFormatLong);
VESK_FORMAT_ARGUMENT_TYPE(unsigned long, kFormatUnsignedLong);
VESK_FORMAT_ARGUMENT_TYPE(long long, kFormatLongLong);
VESK_FORMAT_ARGUMENT_TYPE(unsigned long long, kFormatUnsignedLongLong);
VESK_FORMAT_ARGUMENT_TYPE(double, kFormatDouble);
VESK_FORMAT_ARGUMENT_TYPE(const char*, kFormatCString);
VESK_FORMAT_ARGUMENT_TYPE(char*, kFormatCString);
VESK_FORMAT_ARGUMENT_TYPE(std::string, kFormatStdString);
VESK_FORMAT_ARGUMENT_TYPE(AString, kFormatAString);
VESK_FORMAT_ARGUMENT_TYPE(const char16_t*, kFormatWideCString);
VESK_FORMAT_ARGUMENT_TYPE(char16_t*, kFormatWideCString);
VESK_FORMAT_ARGUMENT_TYPE(std::u16string, kFormatWideString);
#undef VESK_FORMAT_ARGUMENT_TYPE

template <size_t N>
struct FormatArgumentTypeOf<char[N]> {
    static const FormatArgumentType* Get() { return &kFormatCharArray; }
};
template <size_t N>
struct FormatArgumentTypeOf<const char[N]> {
    static const FormatArgumentType* Get() { return &kFormatCharArray; }
};
template <size_t N>
struct FormatArgumentTypeOf<char16_t[N]> {
    static const FormatArgumentType* Get() { return &kFormatWideCharArray; }
};
template <size_t N>
struct FormatArgumentTypeOf<const char16_t[N]> {
    static const FormatArgumentType* Get() { return &kFormatWideCharArray; }
};

// FormatPrintf into a 4096-byte stack buffer (so at most 4095 characters), returned as a string.
std::string FormatStdStringArray(const char* format, const FormatArgumentType* const* types,
                                 const void* const* arguments, size_t argumentCount);

// A fixed text through the engine without arguments: each "%%" gives "%", and the text ends just
// before its first other "%" (a conversion that has no argument). At most 4095 characters. For
// fixed messages only: outside text (a URI, a peer's message) is used as it is, never as a format.
inline std::string FormatStdString(const char* format)
{
    return FormatStdStringArray(format != nullptr ? format : "", nullptr, nullptr, 0);
}

// The typed front end: FormatStdString("%1 is not a valid enumeration value for '%2'.", 7, name).
template <typename... Args>
inline std::string FormatStdString(const char* format, const Args&... args)
{
    static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 16, "one to sixteen arguments");
    const FormatArgumentType* const types[] = {FormatArgumentTypeOf<Args>::Get()...};
    const void* const arguments[] = {static_cast<const void*>(&args)...};
    return FormatStdStringArray(format, types, arguments, sizeof...(Args));
}

// The fixed-arity names used by the conversion messages.
template <typename A>
inline std::string FormatStdString1(const char* format, const A& a)
{
    return FormatStdString(format, a);
}
template <typename A, typename B>
inline std::string FormatStdString2(const char* format, const A& a, const B& b)
{
    return FormatStdString(format, a, b);
}

// The local time as seven fields (the time stamps of log files).
struct LocalTime {
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
};

// Fills out with the current local time.
void GetLocalTimeStamp(LocalTime& out);
// Appends "YYYY-MM-DDTHH-MM-SS" (hyphens in the time, as file names need).
void AppendFileTimestamp(AString& out, const LocalTime& time);

}  // namespace Vesk
