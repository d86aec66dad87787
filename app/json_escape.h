// JSON string escaping for the trace files: quote and backslash escaped, \b \t \n \f \r, other
// control bytes (and DEL) as \u00XX, invalid UTF-8 sequences replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace Vesk::Client {

// Appends the text as the inside of a JSON string.
void AppendJsonEscaped(std::string& out, std::string_view text);
std::string JsonEscaped(std::string_view text);

}  // namespace Vesk::Client
