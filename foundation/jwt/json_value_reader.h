// Reads JSON text into a BindingProperty for the token decoder. Internal to foundation/jwt: other
// code uses the remoting layer's JSON conversion.
#pragma once

#include <string>

namespace Vesk {

class BindingProperty;

namespace JwtDetail {

// Parses the text up to its first NUL byte into `out` with the mapping of the JSON conversion:
// null stays empty, non-negative integers are unsigned, negative ones signed, other numbers
// float; a repeated member name addresses the same member (scalars replace, arrays append,
// objects merge, null keeps). Empty or blank text is an empty value. Parsing is iterative, so
// nesting depth is bounded by memory only. False on a syntax error, with `out` cleared.
bool ReadJsonValue(const std::string& text, BindingProperty& out);

}  // namespace JwtDetail
}  // namespace Vesk
