#include "modules/tracing/trace_redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <regex>
#include <string_view>

namespace Vesk::Client {

namespace {

TraceRuleList Compile(std::initializer_list<const char*> patterns) {
    TraceRuleList list;
    for (const char* pattern : patterns)
        list.emplace_back(pattern);
    return list;
}

TraceRedactionRules BuildRules() {
    TraceRedactionRules rules;
    rules.externalPluginRequest = Compile({"^/chat/.*/messages.*", "^/chat/.*/conversations.*"});
    rules.webRequest = Compile({".*/challenges-client/.*/jwt-update/.*"});
    rules.pushMessage = Compile({"loot.getAllPlayerLootAndAllDefinitions"});
    rules.serviceProxyResponse = Compile({"loot.getAllPlayerLootAndAllDefinitions"});
    rules.externalPluginResponse = Compile({"^/chat/.*/messages.*", "^/chat/.*/presences.*",
                                            "^/vnet-sanitizer/.*/sanitize.*", "^/chat/.*/settings.*",
                                            "^/chat/.*/blocked.*", "^/eula/.*", "^/product-metadata/.*/products.*",
                                            "^/vxj-auth/.*/authorization/userinfo.*"});
    rules.webResponse = Compile({".*cloudfront.*rofl.*", ".*/storefront/.*/catalog.*", ".*/storefront/.*/offers.*",
                                 ".*match-history-query/.*/products/.*", ".*clash.*/historyandwinners",
                                 ".*/missions/.*/player.*"});
    rules.resourceDelivery =
        Compile({"^/chat/.*/messages.*", "^/chat/.*/presences.*", "^/chat/.*/settings.*", "^/chat/.*/blocked.*"});
    return rules;
}

constexpr std::array<std::string_view, 7> kSecretKeys = {"access_token", "refresh_token", "id_token", "password",
                                                          "authorization", "token", "jwt"};
constexpr size_t kLongestSecretKey = 13;  // "access_token" is 12, "refresh_token" and "authorization" 13

bool IsSecretKey(std::string_view key) {
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(), [&](std::string_view secret) {
        return key.size() == secret.size() &&
               std::equal(key.begin(), key.end(), secret.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// End of the JSON string that starts with the quote at `open` (the index of its closing quote), or npos.
size_t StringEnd(const std::string& text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string::npos;
}

// Builds the scrubbed text from the source's pieces in one pass: each replacement appends the
// text since the previous one and then the replacement, so the work stays linear in the text.
class ScrubbedText {
public:
    explicit ScrubbedText(const std::string& source) : source(source) {}
    // The source's bytes [from, to) are replaced by `replacement`.
    void Replace(size_t from, size_t to, std::string_view replacement) {
        out.append(source, copied, from - copied);
        out += replacement;
        copied = to;
        replaced = true;
    }
    // True when something was replaced; `text` then holds the result.
    bool Finish(std::string& text) {
        if (!replaced)
            return false;
        out.append(source, copied, std::string::npos);
        text = std::move(out);
        return true;
    }

private:
    const std::string& source;
    std::string out;
    size_t copied = 0;
    bool replaced = false;
};

// Every double quote is tried as the opening quote of a key, whether or not the quotes before it
// pair up, so a stray quote cannot hide a key. A secret key is a short run of letters up to the
// next quote, so each try looks at a bounded stretch of text.
bool ScrubJson(std::string& text) {
    static const std::string replacement = std::string("\"") + kRedactedValue + "\"";
    ScrubbedText scrubbed(text);
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        const size_t keyBegin = i + 1;
        size_t close = keyBegin;
        while (close < text.size() && close - keyBegin <= kLongestSecretKey && text[close] != '"')
            ++close;
        if (close >= text.size() || text[close] != '"') {
            i = keyBegin;  // no key short enough: the next quote is tried
            continue;
        }
        i = close;  // the closing quote may open the next key
        if (!IsSecretKey(std::string_view(text.data() + keyBegin, close - keyBegin)))
            continue;
        size_t j = close + 1;
        while (j < text.size() && IsBlank(text[j]))
            ++j;
        if (j >= text.size() || text[j] != ':')
            continue;
        ++j;
        while (j < text.size() && IsBlank(text[j]))
            ++j;
        if (j >= text.size())
            break;
        if (text[j] == '{' || text[j] == '[') {
            i = j;  // a nested value: its own keys are checked in turn
            continue;
        }
        size_t valueEnd;  // one past the value
        if (text[j] == '"') {
            const size_t end = StringEnd(text, j);
            valueEnd = end == std::string::npos ? text.size() : end + 1;
            i = end;  // the value's closing quote is tried as an opening quote too
        } else {
            valueEnd = j;
            while (valueEnd < text.size() && text[valueEnd] != ',' && text[valueEnd] != '}' &&
                   text[valueEnd] != ']' && !IsBlank(text[valueEnd]))
                ++valueEnd;
            i = valueEnd;
        }
        scrubbed.Replace(j, valueEnd, replacement);
    }
    return scrubbed.Finish(text);
}

// key=value pairs separated by '&' from `begin` up to a '#' or the end.
bool ScrubPairs(std::string& text, size_t begin) {
    ScrubbedText scrubbed(text);
    size_t i = begin;
    while (i < text.size() && text[i] != '#') {
        size_t end = i;
        size_t equals = std::string::npos;
        for (; end < text.size() && text[end] != '&' && text[end] != '#'; ++end) {
            if (equals == std::string::npos && text[end] == '=')
                equals = end;
        }
        if (equals != std::string::npos && IsSecretKey(std::string_view(text.data() + i, equals - i)))
            scrubbed.Replace(equals + 1, end, kRedactedValue);
        i = end < text.size() && text[end] == '&' ? end + 1 : end;
    }
    return scrubbed.Finish(text);
}

}  // namespace

const TraceRedactionRules& GetTraceRedactionRules() {
    static const TraceRedactionRules rules = BuildRules();
    return rules;
}

struct TraceRule::Fallback {
    std::regex expression;
};

TraceRule::TraceRule(const char* pattern) {
    std::string_view text(pattern);
    if (!text.empty() && text.front() == '^')
        text.remove_prefix(1);
    segments.emplace_back();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Segment& current = segments.back();
        if (c == '.' && i + 1 < text.size() && text[i + 1] == '*') {
            ++i;
            segments.emplace_back();
        } else if (c == '.') {
            current.text += '\0';
            current.anyOne.push_back(true);
            current.hasAnyOne = true;
        } else if (c == '\\' && i + 1 < text.size() && std::strchr(".^$*+?()[]{}|\\/-", text[i + 1]) != nullptr) {
            current.text += text[++i];
            current.anyOne.push_back(false);
        } else if (std::strchr("^$*+?()[]{}|\\", c) != nullptr) {
            segments.clear();
            fallback = std::make_shared<const Fallback>(
                Fallback{std::regex(pattern, std::regex::ECMAScript | std::regex::optimize)});
            return;
        } else {
            current.text += c;
            current.anyOne.push_back(false);
        }
    }
}

bool TraceRule::Segment::MatchesAt(std::string_view subject, size_t at) const {
    if (at > subject.size() || subject.size() - at < text.size())
        return false;
    if (!hasAnyOne)
        return subject.compare(at, text.size(), text) == 0;
    for (size_t k = 0; k < text.size(); ++k)
        if (!anyOne[k] && subject[at + k] != text[k])
            return false;
    return true;
}

size_t TraceRule::Segment::FindFrom(std::string_view subject, size_t from) const {
    if (!hasAnyOne)
        return subject.find(text, from);
    for (size_t at = from; at + text.size() <= subject.size(); ++at)
        if (MatchesAt(subject, at))
            return at;
    return std::string_view::npos;
}

bool TraceRule::FullMatch(std::string_view text) const {
    if (fallback)
        return std::regex_match(text.begin(), text.end(), fallback->expression);
    // "." never matches a line break, and no literal of a wildcard rule is one.
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return false;
    const Segment& first = segments.front();
    if (segments.size() == 1)
        return text.size() == first.text.size() && first.MatchesAt(text, 0);
    // The first stretch is anchored at the start and the last at the end; each stretch between
    // two runs is taken at its leftmost place, which leaves the most room for the rest.
    const Segment& last = segments.back();
    if (!first.MatchesAt(text, 0) || text.size() < first.text.size() + last.text.size())
        return false;
    size_t position = first.text.size();
    for (size_t k = 1; k + 1 < segments.size(); ++k) {
        const size_t found = segments[k].FindFrom(text, position);
        if (found == std::string_view::npos)
            return false;
        position = found + segments[k].text.size();
    }
    return position + last.text.size() <= text.size() && last.MatchesAt(text, text.size() - last.text.size());
}

bool MatchesAnyRule(const std::string& text, const TraceRuleList& list) {
    for (const TraceRule& rule : list) {
        if (rule.FullMatch(text))
            return true;
    }
    return false;
}

bool ScrubUrlSecrets(std::string& url) {
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return false;
    return ScrubPairs(url, query + 1);
}

bool ScrubSecrets(std::string& text) {
    if (text.empty())
        return false;
    bool changed = ScrubJson(text);
    // Form bodies and bare query strings: only texts that are not JSON objects or arrays (a text
    // that starts with a quote is scrubbed as a form too, so a stray quote hides no pair).
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] != '{' && text[first] != '[' &&
        text.find('=') != std::string::npos) {
        const size_t query = text.find('?');
        changed = ScrubPairs(text, query == std::string::npos ? 0 : query + 1) || changed;
    }
    return changed;
}

}  // namespace Vesk::Client
