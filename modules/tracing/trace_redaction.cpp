#include "modules/tracing/trace_redaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace Vesk::Client {

namespace {

TraceRuleList Compile(std::initializer_list<const char*> patterns) {
    TraceRuleList list;
    for (const char* pattern : patterns)
        list.emplace_back(pattern, std::regex::ECMAScript | std::regex::optimize);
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

bool IsSecretKey(std::string_view key) {
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(), [&](std::string_view secret) {
        return key.size() == secret.size() &&
               std::equal(key.begin(), key.end(), secret.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
}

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

bool ScrubJson(std::string& text) {
    bool changed = false;
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        const size_t close = StringEnd(text, i);
        if (close == std::string::npos)
            break;
        const std::string_view key(text.data() + i + 1, close - i - 1);
        size_t j = close + 1;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j >= text.size() || text[j] != ':' || !IsSecretKey(key)) {
            i = close + 1;
            continue;
        }
        ++j;
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j >= text.size())
            break;
        size_t valueEnd;  // one past the value
        if (text[j] == '"') {
            const size_t end = StringEnd(text, j);
            valueEnd = end == std::string::npos ? text.size() : end + 1;
        } else if (text[j] == '{' || text[j] == '[') {
            i = j;  // a nested value: its own keys are checked in turn
            continue;
        } else {
            valueEnd = j;
            while (valueEnd < text.size() && text[valueEnd] != ',' && text[valueEnd] != '}' &&
                   text[valueEnd] != ']' && !std::isspace(static_cast<unsigned char>(text[valueEnd])))
                ++valueEnd;
        }
        const std::string replacement = std::string("\"") + kRedactedValue + "\"";
        text.replace(j, valueEnd - j, replacement);
        changed = true;
        i = j + replacement.size();
    }
    return changed;
}

// key=value pairs separated by '&' from `begin` up to a '#' or the end.
bool ScrubPairs(std::string& text, size_t begin) {
    bool changed = false;
    size_t i = begin;
    while (i < text.size() && text[i] != '#') {
        size_t end = i;
        while (end < text.size() && text[end] != '&' && text[end] != '#')
            ++end;
        const size_t equals = text.find('=', i);
        if (equals != std::string::npos && equals < end && IsSecretKey(std::string_view(text.data() + i, equals - i))) {
            text.replace(equals + 1, end - equals - 1, kRedactedValue);
            end = equals + 1 + std::char_traits<char>::length(kRedactedValue);
            changed = true;
        }
        i = end < text.size() && text[end] == '&' ? end + 1 : end;
    }
    return changed;
}

}  // namespace

const TraceRedactionRules& GetTraceRedactionRules() {
    static const TraceRedactionRules rules = BuildRules();
    return rules;
}

bool MatchesAnyRule(const std::string& text, const TraceRuleList& list) {
    for (const auto& expression : list) {
        if (std::regex_match(text, expression))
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
    // Form bodies and bare query strings: only texts that are not JSON documents.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] != '{' && text[first] != '[' && text[first] != '"' &&
        text.find('=') != std::string::npos) {
        const size_t query = text.find('?');
        changed = ScrubPairs(text, query == std::string::npos ? 0 : query + 1) || changed;
    }
    return changed;
}

}  // namespace Vesk::Client
