// Reading JSON text into RapidJSON's document model with exact numbers (json_number.h) and an
// iterative parse, so that neither a number's text nor the depth of nesting can end the process.
// Only rapidjson/fwd.h here; the reader stays in the .cpp file.
#pragma once

#include <cstddef>

#include <rapidjson/fwd.h>

namespace Vesk {

// Parses `length` bytes of text into the document as Document::Parse with full precision does
// (a NUL byte ends the text early; a byte order mark is no JSON), with the result recorded alike: on an error the document keeps its value and holds the error's code and
// offset (HasParseError, GetParseError, GetErrorOffset). A number beyond the largest double is
// refused with kParseErrorNumberTooBig at its offset, as RapidJSON refuses 1e309.
void ParseJsonDocument(rapidjson::Document& document, const char* text, size_t length);

}  // namespace Vesk
