// Route templates of the local API ("/client-config/v2/namespace/{namespace}",
// "/{plugin}/assets/{+path}") and the URL coding functions.
//
// A variable is "{name}" (one path segment, possibly empty), "{+name}" (the rest of the path,
// slashes included) or "{#name}" (a "#" followed by anything). RouteTemplateParser gives the
// equivalent regular-expression text (for documents and diagnostics); RouteTemplate matches paths
// with a hand-written matcher that never recurses per character, so a long path cannot exhaust the
// stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vesk {

enum RouteVariableKind : int32_t {
    kRouteVariableSegment = 1,   // {name}
    kRouteVariableRest = 2,      // {+name}
    kRouteVariableFragment = 3,  // {#name}
};

struct RouteVariable {
    int32_t kind = kRouteVariableSegment;
    std::string name;
};

// The regular expression (ECMAScript syntax) of a template, one capture group per variable;
// appends the variables in order of appearance. Literal regular-expression specials are escaped.
std::string RouteTemplateParser(std::string_view routeTemplate, std::vector<RouteVariable>& variables);

// "+" becomes a space; "%" and two more characters become one byte (an invalid hexadecimal digit
// counts as 16: the high digit shifted left by four within 8 bits, ORed with the low digit); a "%"
// with fewer than two characters after it is dropped.
std::string UrlDecode(std::string_view text);
// Unreserved characters are copied, "/" too unless encodeSlash; every other byte becomes "%XX".
std::string UrlEncode(std::string_view text, bool encodeSlash);

// A compiled template. The literal prefix (the text before the first "{") is what route tables key
// by; the rest is matched in full.
class RouteTemplate {
public:
    enum class MatchOutcome {
        NoMatch,
        Matched,
        // The path matches but a decoded variable is unsafe (a NUL byte, or a ".." segment); the
        // caller answers with an error instead of trying other routes.
        Refused,
    };

    // False for a malformed template ("}" outside a variable, "{" inside one, a variable never
    // closed); the template then matches nothing.
    bool Compile(std::string_view routeTemplate);

    const std::string& GetTemplate() const noexcept { return text; }
    const std::string& GetPrefix() const noexcept { return prefix; }
    const std::vector<RouteVariable>& GetVariables() const noexcept { return variables; }
    bool HasVariables() const noexcept { return !variables.empty(); }

    // Matches the whole (still percent-encoded) path. On a match, each variable's decoded value is
    // stored in `parameters` under its name (a later variable of the same name replaces an earlier
    // value). On refusal, `error` says why and `parameters` is left unchanged.
    MatchOutcome Match(std::string_view path, std::unordered_map<std::string, std::string>& parameters,
                       std::string* error = nullptr) const;

private:
    struct Item {
        bool isVariable = false;
        int32_t kind = 0;     // variables
        size_t variable = 0;  // index into `variables`
        std::string literal;  // literal items
    };

    bool valid = false;
    std::string text;
    std::string prefix;
    std::vector<Item> items;  // after the prefix
    std::vector<RouteVariable> variables;
};

}  // namespace Vesk
