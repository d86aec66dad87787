// JSON text form of BindingProperty values: reading JSON text or a JSON file into a value, writing a
// value as compact or indented JSON text or into a file, and a coloured JSON-like rendering for
// consoles. The grammar, number scanning, escaping and double formatting are RapidJSON's; its
// headers stay inside json_conversion.cpp.
//
// Kinds on reading: null -> empty, true/false -> bool, integers without fraction or exponent ->
// unsigned (non-negative, up to 2^64-1) or signed (negative, down to -2^63), every other number ->
// float, strings -> string (whole length, escaped NULs kept), arrays -> collection, objects ->
// structure. A repeated member name addresses the same member: a later scalar replaces the earlier
// value, a later array appends its elements, a later object merges its members, a later null keeps
// the earlier value. Input bytes are not checked for valid UTF-8 (they are kept as they are).
//
// All functions are reentrant; a value must not change while another thread writes it.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

class BindingManager;
class BindingProperty;

// Arrays and objects nested deeper than this fail the parse with the reason
// "Nesting deeper than 512 levels." (reading is iterative; the limit protects the consumers).
inline constexpr size_t kJsonMaxNestingDepth = 512;

// Parses NUL-terminated UTF-8 JSON text (a null pointer counts as empty text). Empty text or text
// of only white space gives an ok, empty value. Errors give a failed result whose message is
// "Error: <reason> at offset <byte offset>." with RapidJSON's English reason, e.g.
// "Error: Invalid value. at offset 3." for [1,].
BindingResult ParseJsonToBindingProperty(const char* text);
// The characters of the string up to its first NUL.
BindingResult ParseJsonToBindingProperty(const std::string& text);
// The whole file parsed; a file that cannot be read fails with "Couldn't read file: <path>".
BindingResult ReadJsonFileToBindingProperty(const std::string& path);

// The JSON text of a value; an empty value gives the empty text. With a null or empty lineEnd the
// text is compact (no white space at all); otherwise it is indented with one tab per level and its
// lines end with lineEnd ("\r\n" by convention). Members come in the structure's (name) order,
// floats in RapidJSON's shortest round-trip form (1.0, 1e21), non-finite floats as null, blobs as
// base64 strings, enums by the name `scope` declares (else as numbers). `scope` may be null.
std::string BindingPropertyToJson(const BindingProperty& value, const BindingManager* scope = nullptr,
                                  const char* lineEnd = nullptr);

// Writes BindingPropertyToJson's text as the whole file. Failures: "Failed to serialize
// BindingProperty." (empty text, no file is made), "Couldn't open file: <path>", "Unable to write
// <n> bytes to <path>. Wrote <m> bytes." (details "filename", "total", "written"; code 0).
MaybeType<Failure, void> WriteBindingPropertyToJsonFile(const std::string& path, const BindingProperty& value,
                                                        const BindingManager* scope, const char* lineEnd);

// A console rendering with ANSI 256-colour escapes (four-space indentation, " : " after names,
// lineEnd after every line); an empty value gives the empty text.
std::string BindingPropertyToColoredJson(const BindingProperty& value, const BindingManager* scope,
                                         const char* lineEnd);
// An ok result as BindingPropertyToColoredJson; a failed one as its {"error": ...} value in JSON
// between a red escape and the reset escape.
std::string BindingResultToColoredJson(const BindingResult& result, const BindingManager* scope,
                                       const char* lineEnd);

}  // namespace Vesk
