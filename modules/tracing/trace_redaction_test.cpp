#include "modules/tracing/trace_redaction.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;

struct RuleRow {
    const char* list;
    std::string text;
    bool match;
};

const TraceRuleList& ListNamed(const std::string& name) {
    const auto& rules = GetTraceRedactionRules();
    if (name == "xr1") return rules.externalPluginRequest;
    if (name == "er1") return rules.webRequest;
    if (name == "mp1") return rules.pushMessage;
    if (name == "rp1") return rules.serviceProxyResponse;
    if (name == "rx1") return rules.externalPluginResponse;
    if (name == "re1") return rules.webResponse;
    return rules.resourceDelivery;
}

// The same patterns, for the cross-check with node's RegExp.
const std::vector<std::pair<const char*, std::vector<const char*>>>& PatternTexts() {
    static const std::vector<std::pair<const char*, std::vector<const char*>>> patterns = {
        {"xr1", {"^/chat/.*/messages.*", "^/chat/.*/conversations.*"}},
        {"er1", {".*/challenges-client/.*/jwt-update/.*"}},
        {"mp1", {"loot.getAllPlayerLootAndAllDefinitions"}},
        {"rp1", {"loot.getAllPlayerLootAndAllDefinitions"}},
        {"rx1",
         {"^/chat/.*/messages.*", "^/chat/.*/presences.*", "^/vnet-sanitizer/.*/sanitize.*", "^/chat/.*/settings.*",
          "^/chat/.*/blocked.*", "^/eula/.*", "^/product-metadata/.*/products.*",
          "^/vxj-auth/.*/authorization/userinfo.*"}},
        {"re1",
         {".*cloudfront.*rofl.*", ".*/storefront/.*/catalog.*", ".*/storefront/.*/offers.*",
          ".*match-history-query/.*/products/.*", ".*clash.*/historyandwinners", ".*/missions/.*/player.*"}},
        {"mn1", {"^/chat/.*/messages.*", "^/chat/.*/presences.*", "^/chat/.*/settings.*", "^/chat/.*/blocked.*"}},
    };
    return patterns;
}

const std::vector<RuleRow>& Rows() {
    static const std::vector<RuleRow> rows = {
        {"xr1", "/chat/abc/conversations/def/messages", true},
        {"rx1", "/chat/abc/conversations/def/messages", true},
        {"mn1", "/chat/abc/conversations/def/messages", true},
        {"xr1", "/chat/messages", false},
        {"rx1", "/chat/messages", false},
        {"mn1", "/chat/messages", false},
        {"xr1", "/Chat/abc/conversations/def/messages", false},
        {"rx1", "/eula/abc/text", true},
        {"rx1", "/x/eula/abc/text", false},
        {"rx1", "/vxj-auth/v1/authorization/userinfo?x=1", true},
        {"rx1", "/product-metadata/v2/products", true},
        {"re1", "https://h/clash/abc/historyandwinners", true},
        {"re1", "https://h/clash/abc/historyandwinners?page=2", false},
        {"re1", "https://d1.cloudfront.net/x/game.rofl", true},
        {"re1", "https://h/storefront/v3/catalog/items", true},
        {"re1", "https://h/match-history-query/v1/products/game/now", true},
        {"re1", "https://h/missions/v1/player/42", true},
        {"re1", "https://h/storefront/", false},
        {"er1", "https://h/challenges-client/v1/jwt-update/1", true},
        {"er1", "https://h/challenges-client/v1/jwt-update", false},
        {"mp1", "lootXgetAllPlayerLootAndAllDefinitions", true},
        {"mp1", "loot.getAllPlayerLootAndAllDefinitions", true},
        {"mp1", "loot.getAllPlayerLootAndAllDefinitionsMore", false},
        {"rp1", "loot.getAllPlayerLootAndAllDefinitions", true},
        {"mn1", "", false},
        {"mn1", "/chat/a/blocked\nmore", false},
    };
    return rows;
}

TEST(TraceRedactionTest, WholeTextMatchesOfTheRuleLists) {
    for (const auto& row : Rows()) {
        SCOPED_TRACE(std::string(row.list) + " " + row.text);
        EXPECT_EQ(MatchesAnyRule(row.text, ListNamed(row.list)), row.match);
    }
}

// The same table through node's RegExp, anchored as a full match ("^(?:p)$").
TEST(TraceRedactionTest, TableAgreesWithNodeRegExpFullMatches) {
    if (std::system("command -v node >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    TempDir dir;
    std::string script = "const lists = {";
    auto quote = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    };
    for (const auto& [name, patterns] : PatternTexts()) {
        script += quote(name) + ": [";
        for (const char* pattern : patterns)
            script += quote(pattern) + ",";
        script += "],";
    }
    script += "};\nconst rows = [";
    for (const auto& row : Rows())
    {
        script += '[';
        script += quote(row.list);
        script += ',';
        script += quote(row.text);
        script += "],";
    }
    script += "];\nfor (const [l, t] of rows) console.log(lists[l].some(p => new RegExp('^(?:' + p + ')$').test(t)) ? 1 : 0);\n";
    const std::string scriptPath = dir.WriteFile("check.js", script);
    FILE* pipe = ::popen(("node '" + scriptPath + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ASSERT_EQ(::pclose(pipe), 0);
    std::string expected;
    for (const auto& row : Rows())
        expected += MatchesAnyRule(row.text, ListNamed(row.list)) ? "1\n" : "0\n";
    EXPECT_EQ(output, expected);
}

// Every rule agrees with std::regex's full match, whether it runs as a wildcard match or falls back.
TEST(TraceRedactionTest, RulesAgreeWithRegexFullMatch) {
    const std::vector<const char*> patterns = {
        ".*ab.*abc", "^/chat/.*/messages.*", "loot.get", "a\\.b", ".*", "", "x.*y.*z", "a+b", "(ab|cd).*", "^$"};
    const std::vector<std::string> texts = {
        "", "ab", "abc", "xabyabc", "ababcabc", "/chat/1/messages", "/chat//messages?x", "/chat/messages",
        "lootXget", "loot.get", "loot.gets", "a.b", "aXb", "aab", "cdxx", "xyz", "x\nyz", "xYyZz", "a\rb", "xyzz"};
    for (const char* pattern : patterns) {
        const TraceRule rule(pattern);
        const std::regex expression(pattern, std::regex::ECMAScript);
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(pattern) + " / " + text);
            EXPECT_EQ(rule.FullMatch(text), std::regex_match(text, expression));
        }
    }
}

TEST(TraceRedactionTest, ScrubsSecretValues) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {R"x({"access_token":"abc","user":"me"})x", R"x({"access_token":"(redacted)","user":"me"})x"},
        {R"x({"a":{"Refresh_Token" : "x\"y", "n":1}})x", R"x({"a":{"Refresh_Token" : "(redacted)", "n":1}})x"},
        {R"x({"password":12345,"id_token":null})x", R"x({"password":"(redacted)","id_token":"(redacted)"})x"},
        {R"x({"authorization":{"jwt":"abc"}})x", R"x({"authorization":{"jwt":"(redacted)"}})x"},
        {R"x(["token","jwt"])x", R"x(["token","jwt"])x"},
        {"grant_type=refresh&refresh_token=abc&x=1", "grant_type=refresh&refresh_token=(redacted)&x=1"},
        {"VQE-1 {\"token\":\"t\"}", "VQE-1 {\"token\":\"(redacted)\"}"},
        {"plain text", "plain text"},
        {R"x({"token":"unterminated)x", R"x({"token":"(redacted)")x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        std::string text = row.in;
        ScrubSecrets(text);
        EXPECT_EQ(text, row.out);
    }
    const Row urls[] = {
        {"https://h/p?access_token=abc&page=2#frag", "https://h/p?access_token=(redacted)&page=2#frag"},
        {"/p?JWT=a&token=&b=c", "/p?JWT=(redacted)&token=(redacted)&b=c"},
        {"/token=abc", "/token=abc"},
    };
    for (const auto& row : urls) {
        SCOPED_TRACE(row.in);
        std::string text = row.in;
        ScrubUrlSecrets(text);
        EXPECT_EQ(text, row.out);
    }
}

TEST(TraceRedactionTest, StrayQuotesHideNoSecret) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {R"x(a=1"&b={"token":"SECRET"})x", R"x(a=1"&b={"token":"(redacted)"})x"},
        {R"x({"a":"unterminated, "jwt":"S"})x", R"x({"a":"unterminated, "jwt":"(redacted)"})x"},
        {R"x({"note":"x"","password":"p"})x", R"x({"note":"x"","password":"(redacted)"})x"},
        {R"x({"token":"a"password":"b"})x", R"x({"token":"(redacted)"password":"(redacted)"})x"},
        {R"x({"token":"a\","password":"b"})x", R"x({"token":"(redacted)"password":"(redacted)"})x"},
        {R"x(x" {"id_token" : 5})x", R"x(x" {"id_token" : "(redacted)"})x"},
        {R"x("&token=SECRET)x", R"x("&token=(redacted))x"},
        {R"x("a=1&password=p")x", R"x("a=1&password=(redacted))x"},
        // What looks like a key but is longer than any secret name is passed over.
        {R"x({"tokens":"x","my_token":"y"})x", R"x({"tokens":"x","my_token":"y"})x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        std::string text = row.in;
        EXPECT_TRUE(ScrubSecrets(text) || row.in == row.out);
        EXPECT_EQ(text, row.out);
    }
}

// Count of the replacement text in a scrubbed text.
size_t Redactions(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find(kRedactedValue); at != std::string::npos; at = text.find(kRedactedValue, at + 1))
        ++count;
    return count;
}

std::string Repeated(std::string_view piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times + 2);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(TraceRedactionTest, ScrubbingTakesTimeInProportionToTheText) {
    // Megabyte texts that took seconds when every pair or key searched or rewrote the rest of
    // the text. The bound is generous for a loaded machine and still fails a quadratic scrub.
    struct Row {
        const char* name;
        std::string text;
        bool url;
        size_t redactions;
    };
    const std::vector<Row> rows = {
        {"pairs without '=' before the last", Repeated("a&", 500'000) + "a=", false, 0},
        {"query of pairs without '='", "/p?" + Repeated("a&", 500'000) + "a=", true, 0},
        {"many secret pairs", Repeated("token=x&", 125'000), false, 125'000},
        {"many secret JSON keys", "{" + Repeated(R"("token":"x",)", 80'000) + R"("n":1})", false, 80'000},
        {"quotes only", std::string(1'000'000, '"'), false, 0},
        {"one long string", "{\"a\":\"" + std::string(1'000'000, 'x') + "\"}", false, 0},
        {"secret keys without values", Repeated(R"("jwt" )", 150'000), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.text;
        const auto started = std::chrono::steady_clock::now();
        if (row.url)
            ScrubUrlSecrets(text);
        else
            ScrubSecrets(text);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(Redactions(text), row.redactions);
    }
}

}  // namespace
}  // namespace Vesk::Client
