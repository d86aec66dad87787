// Small helpers the services library shares with the rest of the program: query parameters,
// one-argument positional formatting and string details of failures.
#pragma once

#include <string>
#include <string_view>

#include "foundation/encodings.h"
#include "foundation/failures/failure.h"

namespace Vesk::ServicesAPI {

// Percent-encodes every byte except letters, digits, '-', '.', '_' and '~' ('/' included).
using ::Vesk::PercentEncode;

// Appends "?name=value" (or "&name=value" once the URL has a '?'); the value is percent-encoded,
// the name is not.
void AppendQueryParameter(std::string& url, std::string_view name, std::string_view value);

// The positional format ("%1") with one text argument; a null text prints as "(null)".
std::string FormatStdString1(const char* format, const char* value);

// A failure (code 0) from a template with one named text placeholder; a null text becomes
// "(null)" in the message and in the detail.
Failure TemplateFailure1(const char* format, const char* value);

// Sets the string detail `name`, replacing one of the same name. Returns the failure.
Failure& AddDetail(Failure& failure, const char* name, std::string value);

}  // namespace Vesk::ServicesAPI
