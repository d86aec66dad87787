// Text helpers of the trace file: JSON string escaping and the payload size marker.
#pragma once

#include <string>
#include <string_view>

namespace Vesk::Client {

// Appends the text as the inside of a JSON string: quote and backslash escaped, \b \t \n \f \r,
// other control bytes (and DEL) as \u00XX, invalid UTF-8 sequences replaced by U+FFFD.
void AppendJsonEscaped(std::string& out, std::string_view text);
std::string JsonEscaped(std::string_view text);

// Payloads of this many bytes or more are written as "(redacted) <n>K".
inline constexpr size_t kPayloadSizeLimit = 100'000;
// The text itself, or its size marker when it is too long.
std::string CapPayload(std::string text);

}  // namespace Vesk::Client
