// Parsing of HTTP header texts shared by the HTTP transports: header lines, the token form of
// list-valued headers ("accept", "accept-encoding", "content-type", "content-disposition") and
// media-type lists with their parameters and qualities.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remoting/bindings/remoting_request.h"

namespace Vesk {

// Clears the map and parses lines[firstLine..] as "name: value" fields: names lower-cased (not
// trimmed), values without leading blanks; a line beginning with a space or tab continues the
// previous value (one space, then the line without its leading blanks); a repeated name gets
// ", " and the new value appended. False at the first line without ':'.
bool ParseHeaderLines(RemotingStringMap& map, const std::vector<std::string>& lines, size_t firstLine);

// Tokens of a header value: ',', ';' and '=' are tokens of their own; blanks around tokens are
// skipped; empty tokens are dropped. No quoting.
std::vector<std::string> TokenizeHeaderValue(std::string_view value);

struct HttpMediaType {
    std::string type;  // lower case
    std::vector<std::pair<std::string, std::string>> parameters;  // names lower case, values as sent
    double quality = 1.0;  // the "q" parameter

    // The value of a parameter; null when absent.
    const std::string* Parameter(std::string_view name) const;
};

// "type; name=value; name, type ..." in the order written.
std::vector<HttpMediaType> ParseMediaTypeList(std::string_view value);
// The same, most preferred first: higher quality, then types not beginning with '*', then types
// not ending with '*', then byte order of the type.
std::vector<HttpMediaType> ParseAcceptHeader(std::string_view value);

// A character of an HTTP token (RFC 9110 section 5.6.2: letters, digits and !#$%&'*+-.^_`|~).
constexpr bool IsHttpTokenChar(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
        case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// ASCII case-insensitive comparisons.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

}  // namespace Vesk
