// YAML text form of BindingProperty values over libyaml (its headers stay inside
// yaml_conversion.cpp): reading YAML text or a file into a value, writing a value as YAML text, as
// coloured YAML for a console, or into a file.
//
// Reading types untagged plain scalars: "", "~", "null", "Null", "NULL" -> empty; numbers (what
// strtod reads whole) -> float when they have a fractional part, else unsigned (>= 0) or signed;
// decimal integers are read exactly up to the 64-bit limits; the YAML 1.1 boolean words -> bool;
// anything else, and every quoted scalar, -> string (texts end at an inner NUL). The tags !!str, !!int, !!float and !!bool are
// honoured, any other tag fails. Anchors and aliases are resolved by copying the anchored value;
// copies are bounded (kYamlMaxAliasNodes) so that nested aliases cannot blow up memory. Only one
// document per text; mapping keys must be string scalars.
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

// Sequences and mappings nested deeper than this fail the parse ("Nesting deeper than 512 levels.
// At line: <l> col: <c>"); so does an alias whose copy would end deeper.
inline constexpr size_t kYamlMaxNestingDepth = 512;
// The most values that alias copies may add to one document, all aliases together.
inline constexpr size_t kYamlMaxAliasNodes = 1000000;

// Parses UTF-8 YAML text. Empty text, or only comments, gives an ok, empty value. Failures carry
// the message, e.g. "Undefined alias encountered: \"y\". At line: 1 col: 4" or
// "YAML parser error: <libyaml's problem>. At line: <l> col: <c>" (0-based for parser errors).
BindingResult ParseYamlToBindingProperty(const std::string& text);
// The whole file parsed; a file that cannot be read fails with the file layer's message.
BindingResult ReadYamlFileToBindingProperty(const std::string& path);

// The YAML text of a value (block style, indent 4, unlimited width; "[]" and "{}" for empty
// containers; strings double-quoted, keys plain where possible), lines ending in CR LF for "\r\n",
// CR for a lineEnd beginning with a lone "\r", else LF. explicitDocumentStart writes "---" first.
// An empty value gives the empty text; so does a value holding a text that is not valid UTF-8,
// which YAML cannot carry. Floats are written "%f" (six decimals) when that reads back to the same
// double, else in the shortest exact exponent form ("1.0e-07"); non-finite as .nan, .inf, -.inf.
std::string BindingPropertyToYaml(const BindingProperty& value, const BindingManager* scope, const char* lineEnd,
                                  bool explicitDocumentStart);

// A console rendering with ANSI 256-colour escapes around scalars and names; a failed result is its
// {"error": ...} value in YAML between a red escape and the reset escape.
std::string BindingResultToColoredYaml(const BindingResult& result, const BindingManager* scope,
                                       const char* lineEnd, bool explicitDocumentStart);

// Writes BindingPropertyToYaml's text as the whole file through the file layer (an empty value
// writes an empty file). "Failed to serialize BindingProperty" when a non-empty value gives no
// text; otherwise the file layer's failures.
MaybeType<Failure, void> WriteBindingPropertyToYamlFile(const std::string& path, const BindingProperty& value,
                                                        const BindingManager* scope, const char* lineEnd,
                                                        bool explicitDocumentStart);
// The same for a text made already: `text` is BindingPropertyToYaml's text of `value`.
MaybeType<Failure, void> WriteYamlTextToFile(const std::string& path, const std::string& text,
                                             const BindingProperty& value);

}  // namespace Vesk
