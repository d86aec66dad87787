// The synchronous POST of a plug-in run by the real plug-in manager (the plug-in test harness),
// over HTTPS to the harness's edge stand-in: what is sent, the answers' decoding table, the time
// limit, and the refusal of credentials for plain http.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "plugin-framework/ombrel/edge_client.h"
#include "plugin-framework/ombrel/web_post.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/plugin_app_module.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

constexpr char kPostPlugin[] = "vqx-be-test-post";

class PostPlugin : public PluginAppModule {
public:
    bool Initialize() override { return true; }
};

class ExternalPostSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AllowLoopbackHttpEdgeUrlsForTesting(false);
        ASSERT_TRUE(harness.Start());
    }
    // Posts from a job of the plug-in's queue.
    ExternalWebJsonResult Post(const std::string& url, const std::string& body, int32_t timeoutSeconds,
                               const std::unordered_map<std::string, std::string>& headers)
    {
        ExternalWebJsonResult result;
        EXPECT_TRUE(harness.RunOn(kPostPlugin, [&] {
            result = ExternalPostSync(harness.Get<PostPlugin>(kPostPlugin), url, body, timeoutSeconds, headers);
        }));
        return result;
    }

    Testing::PluginTestHarness harness{{Testing::TestPlugin<PostPlugin>(kPostPlugin)}};
    Testing::EdgeStandIn& edge = harness.Edge();
};

TEST_F(ExternalPostSyncTest, SendsTheBodyAndHeadersAndDecodesTheAnswers)
{
    const std::string bigText(3000, 'x');
    struct Row {
        const char* name;
        Testing::EdgeReply reply;
        int32_t conversionError;
        std::string error;  // after "<kind> response for POST <url>: "
        std::string body;   // the decoded body as JSON
    } rows[] = {
        {"object", {200, R"({"policies": [{"name": "p"}]})", {{"X-Answer", "1"}}}, 0, "",
         R"({"policies":[{"name":"p"}]})"},
        {"array with an error status", {503, "[1, 2]", {}}, 0, "", "[1,2]"},
        {"empty", {200, "", {}}, 1, "Error converting response for POST {url}: body was empty", ""},
        {"empty with an error status", {404, "", {}}, 1, "Error converting response for POST {url}: body was empty", ""},
        {"not JSON", {502, "busy", {}}, 1,
         "Error deserializing json response for POST {url}: Error: Invalid value. at offset 0. given body busy",
         R"("busy")"},
        {"long text", {500, bigText, {}}, 1,
         "Error deserializing json response for POST {url}: Error: Invalid value. at offset 0. given body " +
             bigText.substr(0, kMaxQuotedBodyBytes) + "... (3000 bytes)",
         "\"" + bigText + "\""},
    };
    const std::string url = edge.BaseUrl() + "/anti-addiction/v1/events?x=1";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        edge.Answer("POST", "/anti-addiction/v1/events", row.reply);
        const size_t sent = edge.Count();
        const ExternalWebJsonResult result =
            Post(url, "{\r\n\t\"type\": \"APPLICATION_START\"\r\n}", 10,
                 {{"Authorization", "Bearer secret-7"}, {"Accept", "application/json"}, {"Content-Type", "application/json"}});
        EXPECT_EQ(result.transportError, 0);
        EXPECT_EQ(result.status, row.reply.status);
        EXPECT_EQ(result.conversionError, row.conversionError);
        std::string error = row.error;
        if (const size_t at = error.find("{url}"); at != std::string::npos)
            error.replace(at, 5, url);
        EXPECT_EQ(result.error, error);
        EXPECT_EQ(Testing::ToJson(result.body), row.body);
        for (const auto& [headerName, value] : row.reply.headers) {
            auto found = std::find_if(result.headers.begin(), result.headers.end(),
                                      [&](const auto& header) { return strcasecmp(header.first.c_str(), headerName.c_str()) == 0; });
            ASSERT_NE(found, result.headers.end());
            EXPECT_EQ(found->second, value);
        }

        ASSERT_EQ(edge.Count(), sent + 1);
        const Testing::EdgeExchange exchange = edge.Log().back();
        EXPECT_EQ(exchange.method, "POST");
        EXPECT_EQ(exchange.target, "/anti-addiction/v1/events?x=1");
        EXPECT_EQ(exchange.body, "{\r\n\t\"type\": \"APPLICATION_START\"\r\n}");
        EXPECT_EQ(exchange.headers.at("authorization"), "Bearer secret-7");
        EXPECT_EQ(exchange.headers.at("content-type"), "application/json");
        EXPECT_FALSE(exchange.headers.at("user-agent").empty());
    }
}

TEST_F(ExternalPostSyncTest, TimeLimitAndRefusals)
{
    // An answer that comes only after the request's time limit.
    std::atomic<bool> release{false};
    edge.SetAnswer([&](const Testing::EdgeExchange&, int) {
        Vesk::Testing::WaitFor([&] { return release.load(); }, std::chrono::seconds(10));
        return Testing::EdgeReply{200, "{}", {}};
    });
    const auto started = std::chrono::steady_clock::now();
    const ExternalWebJsonResult late = Post(edge.BaseUrl() + "/slow", "{}", 1, {});
    release = true;
    EXPECT_EQ(late.transportError, 2);
    EXPECT_EQ(late.status, 0);
    EXPECT_FALSE(late.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

    // Credentials never go over plain http; a request without them does (here to a closed port).
    struct Row {
        const char* name;
        std::unordered_map<std::string, std::string> headers;
        bool loopbackAllowed;
        bool refused;
    } rows[] = {
        {"bearer", {{"Authorization", "Bearer t"}}, false, true},
        {"entitlements", {{"X-Vesk-Entitlements-JWT", "e"}}, false, true},
        {"cookie", {{"cookie", "c=1"}}, false, true},
        {"plain", {{"Accept", "application/json"}}, false, false},
        {"bearer on loopback in tests", {{"Authorization", "Bearer t"}}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AllowLoopbackHttpEdgeUrlsForTesting(row.loopbackAllowed);
        const ExternalWebJsonResult result = Post("http://127.0.0.1:1/events", "{}", 5, row.headers);
        if (row.refused) {
            EXPECT_EQ(result.transportError, -1);
            EXPECT_EQ(result.error, "Web request not sent: credentials go only to https URLs");
        } else {
            EXPECT_EQ(result.transportError, 1);
        }
        EXPECT_EQ(result.status, 0);
    }
    AllowLoopbackHttpEdgeUrlsForTesting(false);
    EXPECT_EQ(harness.Log().Count("ExternalPostSync: refusing credentials for a URL that is not https"), 3u);
}

}  // namespace
}  // namespace Vesk::Client
