// JSON string escaping (RFC 8259) for text written by hand: the quotation mark and the backslash
// escaped, \b \t \n \f \r for those control bytes, the other bytes below 0x20 as \u00XX (upper-case
// hexadecimal). DEL (0x7F) and every byte from 0x80 up are written as they are.
#pragma once

#include <string>
#include <string_view>

namespace Vesk {

// What becomes of bytes that are not valid UTF-8.
enum class JsonInvalidUtf8 {
    Keep,     // copied as they are (the text is the caller's; telemetry bodies, console rendering)
    Replace,  // each invalid byte becomes U+FFFD, so that the output is valid UTF-8 (trace files)
};

// Appends the text as the inside of a JSON string, without the quotation marks.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonInvalidUtf8 invalid = JsonInvalidUtf8::Keep);
std::string JsonEscaped(std::string_view text, JsonInvalidUtf8 invalid = JsonInvalidUtf8::Keep);

}  // namespace Vesk
