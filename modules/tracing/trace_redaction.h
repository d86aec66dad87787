// Redaction of trace payloads: fixed lists of ECMAScript patterns that must match a whole URL or
// name for the payload to stay out of the trace file, and a scrubber that blanks the values of
// known secret keys in payloads and URL query strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Client {

// One ECMAScript pattern matched against a whole text. The rules' patterns are literals joined by
// "." and ".*" (with an optional leading "^"); those run as a wildcard match without a regular
// expression engine. Any other pattern falls back to std::regex.
class TraceRule {
public:
    explicit TraceRule(const char* pattern);
    bool FullMatch(std::string_view text) const;

private:
    // A stretch between two ".*": its characters, '.' positions marked in `anyOne`.
    struct Segment {
        std::string text;
        std::vector<bool> anyOne;
        bool hasAnyOne = false;
        bool MatchesAt(std::string_view subject, size_t at) const;
        size_t FindFrom(std::string_view subject, size_t from) const;
    };
    struct Fallback;
    std::vector<Segment> segments;  // one more than the number of ".*"
    std::shared_ptr<const Fallback> fallback;
};

using TraceRuleList = std::vector<TraceRule>;

struct TraceRedactionRules {
    TraceRuleList externalPluginRequest;  // "xr1": the request URL
    TraceRuleList webRequest;             // "er1": the URL
    TraceRuleList pushMessage;            // "mp1"/"mv1": the name
    TraceRuleList serviceProxyResponse;   // "rp1": service "." method, successful calls only
    TraceRuleList externalPluginResponse; // "rx1": the URL, successful requests only
    TraceRuleList webResponse;            // "re1": the URL, completed transfers only
    TraceRuleList resourceDelivery;       // "mn1": the URI
};

// The process-wide lists, compiled once.
const TraceRedactionRules& GetTraceRedactionRules();

// True when the whole text matches one of the expressions (a full match, not a search).
bool MatchesAnyRule(const std::string& text, const TraceRuleList& list);

// The text shown in place of a secret value.
inline constexpr const char* kRedactedValue = "(redacted)";
// Replaces the values of secret keys (access_token, refresh_token, id_token, password,
// authorization, token, jwt; any case) inside JSON text ("key": value) and, in texts that do not
// start with "{" or "[", inside form or query text (key=value). Every double quote is tried as the
// start of a key, so quotes that do not pair up hide nothing. Time is linear in the text's
// length. Returns whether anything was replaced.
bool ScrubSecrets(std::string& text);
// The same for a URL: only its query string is touched.
bool ScrubUrlSecrets(std::string& url);

}  // namespace Vesk::Client
