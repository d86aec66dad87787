// Web results as values: tables of the JSON body step and of the local-API results, then JSON GETs
// of a plug-in run by the real plug-in manager against the edge stand-in over TLS.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/ombrel/web_results.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/plugin_app_module.h"
#include "plugin-manager/web_request_records.h"

namespace Vesk::Client {
namespace {

constexpr char kWebGetPlugin[] = "vqx-be-test-web-get";
constexpr char kWebRequestName[] = "GET https://edge.test/v1/thing";

// The text result of the process's answer, converted as every web request's answer is.
ExternalWebResult Converted(CoreApiExternalWebResult answer)
{
    return ConvertCoreApiWebResult(answer, kWebRequestName);
}

// An answer with this status and body.
ExternalWebResult WebAnswer(int32_t status, std::string body)
{
    CoreApiExternalWebResult answer;
    answer.httpStatus = status;
    answer.text = body.data();
    answer.textLength = static_cast<uint32_t>(body.size());
    return Converted(answer);
}

// The local-API result as a route would answer it: status (0 when the writer chooses) and the
// value as JSON, or the failure's message.
std::string Describe(const RemotingResult& result)
{
    if (!result.IsOk())
        return std::to_string(result.GetResponseInfo().statusCode) + " " + result.GetErrorMessage();
    return std::to_string(result.GetResponseInfo().statusCode) + " " + Testing::ToJson(result.value);
}

TEST(WebResultJsonTest, BodiesDecodeOrFailWithTheirText)
{
    // Header pairs announced but missing: the text result keeps only the error text.
    std::string object = "{}";
    CoreApiExternalWebResult pairsMissing;
    pairsMissing.httpStatus = 200;
    pairsMissing.headerPairCount = 3;
    pairsMissing.text = object.data();
    pairsMissing.textLength = 2;
    const ExternalWebResult headersLost = Converted(pairsMissing);
    ASSERT_EQ(headersLost.conversionError, 0);
    CoreApiExternalWebResult textMissing;
    textMissing.httpStatus = 200;
    textMissing.textLength = 10;
    const ExternalWebResult bodyLost = Converted(textMissing);
    std::string refusal = "Web request not queued";
    CoreApiExternalWebResult refused;
    refused.transferResult = -1;
    refused.text = refusal.data();
    refused.textLength = static_cast<uint32_t>(refusal.size());
    const ExternalWebResult notSent = Converted(refused);
    const std::string longText = "<html>" + std::string(3000, 'x');
    struct Row {
        const char* name;
        ExternalWebResult answer;
        int32_t conversionError;
        std::string body;   // the decoded value as JSON
        std::string error;
    };
    const std::vector<Row> rows = {
        {"object", WebAnswer(200, R"({"a": [1, "b"]})"), 0, R"({"a":[1,"b"]})", ""},
        {"JSON null", WebAnswer(200, "null"), 0, "", ""},
        {"204 with an object", WebAnswer(204, "{}"), 0, "{}", ""},
        {"empty", WebAnswer(200, ""), 1, "",
         std::string("Error converting response for ") + kWebRequestName + ": body was empty"},
        {"white space only", WebAnswer(204, " \r\n"), 1, "",
         std::string("Error converting response for ") + kWebRequestName + ": body was empty"},
        {"not JSON", WebAnswer(200, "[1,"), 1, R"("[1,")",
         std::string("Error deserializing json response for ") + kWebRequestName +
             ": Error: Invalid value. at offset 3. given body [1,"},
        {"JSON cut by a NUL byte", WebAnswer(200, std::string("{}\0{", 4)), 1, "\"{}\\u0000{\"",
         std::string("Error deserializing json response for ") + kWebRequestName +
             ": Error: NUL byte in the body. given body " + std::string("{}\0{", 4)},
        {"long text quoted in part", WebAnswer(500, longText), 1, Testing::ToJson(Testing::Text(longText)),
         std::string("Error deserializing json response for ") + kWebRequestName +
             ": Error: Invalid value. at offset 0. given body " + longText.substr(0, 1024) + "... (3006 bytes)"},
        {"headers lost, body fine", headersLost, 1, "",
         std::string("Error converting response for ") + kWebRequestName + ": headers was null"},
        {"body announced but lost", bodyLost, 1, "",
         std::string("Error converting response for ") + kWebRequestName + ": body was null"},
        {"not sent", notSent, -1, "", "Web request not queued"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExternalWebResult answer = row.answer;
        const ExternalWebJsonResult decoded = DecodeJsonWebResult(std::move(answer), kWebRequestName);
        EXPECT_EQ(decoded.transportError, row.answer.transportError);
        EXPECT_EQ(decoded.status, row.answer.status);
        EXPECT_EQ(decoded.conversionError, row.conversionError);
        EXPECT_EQ(Testing::ToJson(decoded.body), row.body);
        EXPECT_EQ(decoded.error, row.error);
    }
}

TEST(WebResultJsonTest, WebResultsBecomeLocalApiResults)
{
    const auto json = [](int32_t status, const char* body) {
        return DecodeJsonWebResult(WebAnswer(status, body), kWebRequestName);
    };
    ExternalWebJsonResult transport404 = json(404, "{}");
    transport404.transportError = 2;
    transport404.error = "Timeout was reached";
    ExternalWebJsonResult undecidedKind = json(200, "{}");
    undecidedKind.resultKind = 1;
    undecidedKind.error = "wrong type";
    struct Row {
        const char* name;
        ExternalWebJsonResult result;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"success", json(200, R"({"id": 3})"), R"(0 {"id":3})"},
        {"204 with an object", json(204, "{}"), "0 {}"},
        {"a transport failure wins over 404", transport404, "500 Could not connect to the server: Timeout was reached"},
        {"404 whatever the body", json(404, "not json"), "404 Not found"},
        {"304", json(304, ""),
         std::string("500 Received an error status from the server: 304 - Error converting response for ") +
             kWebRequestName + ": body was empty"},
        {"500 with JSON", json(500, R"({"message": "down"})"), "500 Received an error status from the server: 500 - "},
        {"199", json(199, "{}"), "500 Received an error status from the server: 199 - "},
        {"200 without a body", json(200, ""),
         std::string("500 Could not decode body returned from the server: 200 - Error converting response for ") +
             kWebRequestName + ": body was empty"},
        {"200 with a second conversion marker", undecidedKind,
         "500 Could not decode body returned from the server: 200 - wrong type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Describe(ExternalWebResultToRemotingResult(row.result)), row.expected);
    }

    // The text form: the same rules, the body text as the value.
    std::string plain = "plain";
    CoreApiExternalWebResult pairsMissing;
    pairsMissing.httpStatus = 200;
    pairsMissing.headerPairCount = 1;
    pairsMissing.text = plain.data();
    pairsMissing.textLength = static_cast<uint32_t>(plain.size());
    struct TextRow {
        const char* name;
        ExternalWebResult result;
        std::string expected;
    };
    const std::vector<TextRow> textRows = {
        {"text", WebAnswer(200, "plain text"), R"(0 "plain text")"},
        {"empty text", WebAnswer(200, ""), R"(0 "")"},
        {"404", WebAnswer(404, "gone"), "404 Not found"},
        {"headers lost", Converted(pairsMissing),
         std::string("500 Could not decode body returned from the server: 200 - Error converting response for ") +
             kWebRequestName + ": headers was null"},
    };
    for (const TextRow& row : textRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Describe(ExternalWebResultToRemotingResult(row.result)), row.expected);
    }
}

class WebGetPlugin : public PluginAppModule {};

TEST(WebGetJsonTest, GetsOverTheEdgeStandInAndConvertsTheAnswers)
{
    Testing::PluginTestHarness harness({Testing::TestPlugin<WebGetPlugin>(kWebGetPlugin)});
    Testing::EdgeStandIn& edge = harness.Edge();
    edge.SetAnswer([](const Testing::EdgeExchange& exchange, int) {
        if (exchange.target == "/v1/object")
            return Testing::EdgeReply{200, R"({"streams": [{"id": "s1"}]})", {{"x-edge-shard", "3"}}};
        if (exchange.target == "/v1/text")
            return Testing::EdgeReply{200, "<html>maintenance</html>", {}};
        if (exchange.target == "/v1/empty")
            return Testing::EdgeReply{204, "", {}};
        return Testing::EdgeReply{404, R"({"message": "no such thing"})", {}};
    });
    ASSERT_TRUE(harness.Start());
    const std::string base = edge.BaseUrl();
    struct Row {
        std::string url;
        int32_t transportError;
        int32_t status;
        std::string body;
        std::string local;  // the local-API result
    };
    const std::vector<Row> rows = {
        {base + "/v1/object", 0, 200, R"({"streams":[{"id":"s1"}]})", R"(0 {"streams":[{"id":"s1"}]})"},
        {base + "/v1/text", 0, 200, R"("<html>maintenance</html>")",
         "500 Could not decode body returned from the server: 200 - Error deserializing json response for GET " + base +
             "/v1/text: Error: Invalid value. at offset 0. given body <html>maintenance</html>"},
        {base + "/v1/empty", 0, 204, "",
         "500 Could not decode body returned from the server: 204 - Error converting response for GET " + base +
             "/v1/empty: body was empty"},
        {base + "/v1/missing", 0, 404, R"({"message":"no such thing"})", "404 Not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        ExternalWebJsonResult result;
        ASSERT_TRUE(harness.RunOn(kWebGetPlugin, [&] {
            result = SendExternalWebGetJson(harness.Get<WebGetPlugin>(kWebGetPlugin), row.url, 10,
                                            {{"Authorization", "Bearer t-1"}});
        }));
        EXPECT_EQ(result.transportError, row.transportError);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(Testing::ToJson(result.body), row.body);
        EXPECT_EQ(Describe(ExternalWebResultToRemotingResult(result)), row.local);
        if (row.url.ends_with("/v1/object")) {
            auto shard = result.headers.find("x-edge-shard");
            ASSERT_NE(shard, result.headers.end());
            EXPECT_EQ(shard->second, "3");
        }
    }
    const std::vector<Testing::EdgeExchange> log = edge.Log();
    ASSERT_EQ(log.size(), rows.size());
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_TRUE(log[0].body.empty());
    EXPECT_EQ(log[0].headers.at("authorization"), "Bearer t-1");
    EXPECT_EQ(log[0].headers.at("user-agent"), PluginAppModule::MakeUserAgent(kWebGetPlugin));

    // Nothing listens on the port: no answer at all.
    ExternalWebJsonResult refused;
    ASSERT_TRUE(harness.RunOn(kWebGetPlugin, [&] {
        refused = SendExternalWebGetJson(harness.Get<WebGetPlugin>(kWebGetPlugin), "https://127.0.0.1:1/v1/object", 5, {});
    }));
    EXPECT_NE(refused.transportError, 0);
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.body.IsEmpty());
    EXPECT_EQ(Describe(ExternalWebResultToRemotingResult(refused)),
              "500 Could not connect to the server: " + refused.error);
    EXPECT_EQ(edge.Count(), rows.size());
}

// The text forms: bodies both ways as they are (zero bytes too), a repeated header in its order,
// a user agent of the caller's own kept, and a scheme other than http(s) refused by the manager.
TEST(WebTextTest, GetAndPostCarryTextBodiesAndRepeatedHeaders)
{
    Testing::PluginTestHarness harness({Testing::TestPlugin<WebGetPlugin>(kWebGetPlugin)});
    Testing::EdgeStandIn& edge = harness.Edge();
    const std::string binary("a\0b", 3);
    const std::string posted("x\0y", 3);
    edge.SetAnswer([&binary](const Testing::EdgeExchange& exchange, int) {
        return Testing::EdgeReply{200, exchange.body + binary, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}};
    });
    ASSERT_TRUE(harness.Start());
    auto& plugin = harness.Get<WebGetPlugin>(kWebGetPlugin);
    ExternalWebResult got;
    ExternalWebResult post;
    ExternalWebResult refused;
    ASSERT_TRUE(harness.RunOn(kWebGetPlugin, [&] {
        got = SendExternalWebGet(plugin, edge.BaseUrl() + "/v1/text", 10, {{"User-Agent", "own-agent/1"}});
        post = SendExternalWebPost(plugin, edge.BaseUrl() + "/v1/post", posted, 10,
                                   {{"Content-Type", "application/octet-stream"}});
        refused = SendExternalWebGet(plugin, "ftp://127.0.0.1/file", 5, {});
    }));
    EXPECT_EQ(got.transportError, 0);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.conversionError, 0);
    EXPECT_EQ(got.body, binary);
    const auto [first, last] = got.headers.equal_range("set-cookie");
    std::vector<std::string> cookies;
    for (auto it = first; it != last; ++it)
        cookies.push_back(it->second);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(post.body, posted + binary);

    EXPECT_EQ(refused.transportError, -1);
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_NE(refused.error.find("non-HTTP(s) scheme"), std::string::npos) << refused.error;

    const std::vector<Testing::EdgeExchange> log = edge.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].headers.at("user-agent"), "own-agent/1");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, posted);
    EXPECT_EQ(log[1].headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(log[1].headers.at("user-agent"), PluginAppModule::MakeUserAgent(kWebGetPlugin));
}

}  // namespace
}  // namespace Vesk::Client
