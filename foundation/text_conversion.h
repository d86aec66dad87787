// Conversions between the process's UTF-8 text and the 16-bit (UTF-16, char16_t) and 32-bit forms
// used at the operating system's edges, in four families:
//   strict converters   refuse malformed input (RFC 3629 rules, so also overlong forms and encoded
//                       surrogates) and then return an empty text;
//   lenient converters  never fail, write into caller-sized buffers and report truncation;
//   ANSI code page      the system code page, which is UTF-8 here;
//   IsValidUtf8         the RFC 3629 validity test.
// Everything here is stateless and thread-safe except TextCodeConverter, which serialises its
// calls with its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vesk {

// Strict family: an empty result on malformed input; none of them throws.
std::u16string Utf8ToWide(const std::string& text);
std::u16string Utf8ToWide(const char* text);
std::string WideToUtf8(const std::u16string& text);
std::string WideToUtf8(const char16_t* text);
std::u32string Utf8ToU32(const std::string& text);
std::string U32ToUtf8(const std::u32string& text);
// The user code page is UTF-8: these check the text strictly in both directions.
std::string Utf8ToSystemCodePage(const std::string& text);
std::string SystemCodePageToUtf8(const std::string& text);

// The converter that the file-system layer owns and shares between its threads.
class TextCodeConverter {
public:
    std::u16string Utf8ToWide(const std::string& text);
    std::string WideToUtf8(const std::u16string& text);
    std::string WideToUtf8(const char16_t* text);

private:
    std::mutex mutex;
};

void MakeTextCodeConverter(std::unique_ptr<TextCodeConverter>& converter);
void DestroyTextCodeConverter(std::unique_ptr<TextCodeConverter>& converter);

// Lenient family. sourceLength -1 means a NUL-terminated source whose terminator is converted too.
// A destinationLength of 0 or less returns the number of units the conversion needs and writes
// nothing. Otherwise converts into the destination and returns the number of units written. When
// the output does not fit, only the whole characters that fit are written (a NUL-terminated source
// still ends with its terminator) and *truncated (when given) is set; it is false otherwise.
// A lead byte or high surrogate whose partner units lie beyond the end is a character of its own.
int32_t Utf8ToUtf16Units(const char* source, int32_t sourceLength, char16_t* destination,
                         int32_t destinationLength, bool* truncated = nullptr);
int32_t Utf16ToUtf8Units(const char16_t* source, int32_t sourceLength, char* destination,
                         int32_t destinationLength, bool* truncated = nullptr);
// Measure, resize the output to the measured length, convert; return the count.
int32_t Utf8ToUtf16Lenient(const std::string& source, std::u16string& out);
int32_t Utf8ToUtf16Lenient(const char* source, std::u16string& out);
int32_t Utf16ToUtf8Lenient(const std::u16string& source, std::string& out);
int32_t Utf16ToUtf8Lenient(const char16_t* source, std::string& out);

// ANSI code page (UTF-8 here). Bytes that are not UTF-8 become U+FFFD. Returns the units written.
int32_t AnsiToWide(const char* bytes, int32_t byteCount, std::u16string& out);
int32_t AnsiToWide(const std::string& text, std::u16string& out);
int32_t AnsiToWide(const char* text, std::u16string& out);
// sourceLength -1: NUL-terminated, terminator included. A destinationSize of 0 returns the bytes
// needed. Units that cannot be encoded (lone surrogates) become *defaultChar ('?' when null) and
// set *usedDefault (when given). Returns the bytes written, or 0 when the destination is too small.
int32_t WideToAnsi(const char16_t* source, int32_t sourceLength, char* destination,
                   int32_t destinationSize, const char* defaultChar, bool* usedDefault);

// RFC 3629: shortest forms only, no encoded surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* text);
bool IsValidUtf8(const char* bytes, size_t byteCount);

}  // namespace Vesk
