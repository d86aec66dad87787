// Tables of the edge client's pieces that need no running plug-in: resubmit answers, result
// conversions, redaction, base URLs, resource URLs, the readiness matrix with scripted providers,
// and the conversion of the process's web answers.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/encodings.h"
#include "plugin-framework/ombrel/edge_client.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/web_request_records.h"
#include "plugin-manager/testing/module_test_plugin.h"

namespace Vesk::Client {
namespace {

std::string MakeJwt(const std::string& payloadJson)
{
    const std::string header = "{\"alg\":\"none\"}";
    return Base64UrlEncodeNoPadding(header.data(), header.size()) + "." +
           Base64UrlEncodeNoPadding(payloadJson.data(), payloadJson.size()) + ".c2ln";
}

ExternalWebResult Answer(int32_t status, std::string body)
{
    ExternalWebResult result;
    result.status = status;
    result.conversionError = 0;
    result.resultKind = 0;
    result.body = std::move(body);
    return result;
}

class EdgeClientTest : public Testing::ModuleFixture {};

TEST_F(EdgeClientTest, ResubmitAnswers)
{
    struct Row {
        const char* name;
        int32_t status;
        std::string body;
        bool expected;
        double seconds;
    } rows[] = {
        {"millis", 400, "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":1500}") + "\"}",
         true, 1.5},
        {"zero", 400, "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":0}") + "\"}",
         true, 0.0},
        {"float", 400,
         "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":250.9}") + "\"}", true,
         0.25},
        {"negative", 400,
         "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":-5}") + "\"}", false, 0},
        {"text", 400,
         "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":\"1500\"}") + "\"}",
         false, 0},
        {"absent", 400, "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{}") + "\"}", false, 0},
        {"no message", 400, "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\"}", false, 0},
        {"other code", 400, "{\"errorCode\":\"BAD\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":10}") + "\"}", false, 0},
        {"status 200", 200,
         "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + MakeJwt("{\"resubmitMillis\":10}") + "\"}", false, 0},
        {"not json", 400, "RESUBMIT_REQUEST_DELAY", false, 0},
        {"empty", 400, "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string token;
        double seconds = -1;
        EXPECT_EQ(ExternalClient::ParseResubmitDelay(Answer(row.status, row.body), token, seconds), row.expected);
        if (row.expected) {
            EXPECT_DOUBLE_EQ(seconds, row.seconds);
            EXPECT_FALSE(token.empty());
        }
    }
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"GetPropertyValueOrDefault: failed due to type constraints: key "
                                                  "resubmitMillis type is not correct: string"});
}

TEST_F(EdgeClientTest, ResultConversions)
{
    ExternalWebResult transport;
    transport.transportError = 1;
    ExternalWebResult transportWithText = transport;
    transportWithText.error = "Could not connect";
    ExternalWebResult flagged = Answer(200, "{}");
    flagged.error = "Error converting response for GET x: body was null";
    ExternalWebResult kindOne = Answer(200, "{}");
    kindOne.resultKind = 1;
    struct Row {
        const char* name;
        ExternalWebResult result;
        const char* asText;    // ExternalWebResultToMaybe: "" success
        const char* asRecord;  // ConvertEdgeResultToValue: "" success
        int32_t code;
    } rows[] = {
        {"ok", Answer(200, "{\"a\":1}"), "", "", 0},
        {"no content", Answer(204, ""), "", "CONTENT_RESPONSE_MISMATCH", 500},
        {"not json", Answer(200, "{x"), "", "DESERIALIZATION_FAILURE", 500},
        {"http error", Answer(503, "busy"), "busy", "busy", 503},
        {"http error no body", Answer(500, ""), "UNKNOWN_ERROR", "UNKNOWN_ERROR", 500},
        {"transport", transport, "UNKNOWN_ERROR", "UNKNOWN_ERROR", 0},
        {"transport text", transportWithText, "Could not connect", "Could not connect", 0},
        {"conversion problem", flagged, flagged.error.c_str(), flagged.error.c_str(), 200},
        {"result kind 1", kindOne, "{}", "{}", 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto text = ExternalWebResultToMaybe(row.result);
        EXPECT_EQ(text.IsFailed() ? std::string(text.GetFailure().GetMessage()) : "", row.asText);
        auto record = ConvertEdgeResultToValue(row.result);
        EXPECT_EQ(record.IsFailed() ? std::string(record.GetFailure().GetMessage()) : "", row.asRecord);
        if (record.IsFailed() && *row.asRecord != '\0') {
            EXPECT_EQ(record.GetFailure().GetCode(), row.code);
        }
    }
}

TEST_F(EdgeClientTest, SecretsAreRedactedForLogs)
{
    EXPECT_EQ(RedactUrlForLog("https://e/x?retryJwt=abc.def&b=1"), "https://e/x?retryJwt=<redacted>&b=1");
    EXPECT_EQ(RedactUrlForLog("https://e/x?a=1&retryJwt=abc#f"), "https://e/x?a=1&retryJwt=<redacted>#f");
    EXPECT_EQ(RedactUrlForLog("https://e/x?noretryJwt=keep"), "https://e/x?noretryJwt=keep");
    EXPECT_EQ(RedactJsonTextForLog("{\"accessToken\":\"s\",\"list\":[{\"idJwt\":\"t\"}],\"name\":\"n\"}"),
              "{\"accessToken\":\"<redacted>\",\"list\":[{\"idJwt\":\"<redacted>\"}],\"name\":\"n\"}");
    EXPECT_EQ(RedactJsonTextForLog("{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"jwt\"}"),
              "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"<redacted>\"}");
    EXPECT_EQ(RedactJsonTextForLog("plain text"), "plain text");
}

TEST_F(EdgeClientTest, VerboseRecordRedactsTheCredential)
{
    ExternalClient client(*plugin, true);
    ExternalWebRequest request;
    request.method = kHttpMethodPost;
    request.url = "https://edge.test/a?retryJwt=secret-retry";
    request.headers = {{"Authorization", "Bearer secret-bearer"}};
    request.body = "{\"password\":\"secret-body\"}";
    client.LogVerbose(request, Answer(200, "{\"token\":\"secret-answer\"}"));
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find("secret"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\"Authorization\":\"<redacted>\""), std::string::npos) << log[0];
}

TEST_F(EdgeClientTest, BaseUrlsThatMayReceiveTheToken)
{
    struct Row {
        const char* url;
        bool strict;
        bool loopbackAllowed;
    } rows[] = {
        {"https://edge.example", true, true},       {"https://127.0.0.1:5", true, true},
        {"http://127.0.0.1:8080", false, true},     {"http://localhost/x", false, true},
        {"http://edge.example", false, false},      {"http://127.0.0.1@evil.example", false, false},
        {"ftp://127.0.0.1", false, false},          {"", false, false},
        {"https://", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        AllowLoopbackHttpEdgeUrlsForTesting(false);
        EXPECT_EQ(IsAllowedEdgeBaseUrl(row.url), row.strict);
        AllowLoopbackHttpEdgeUrlsForTesting(true);
        EXPECT_EQ(IsAllowedEdgeBaseUrl(row.url), row.loopbackAllowed);
    }
    AllowLoopbackHttpEdgeUrlsForTesting(false);
    EXPECT_EQ(EncodeEdgePathSegment("a/../b c"), "a%2F..%2Fb%20c");
}

// Providers whose answers the test sets.
struct ScriptedConfig : OmbrelEdgeClientConfigProvider {
    bool ready = false;
    std::optional<OmbrelEdgeClientConfiguration> configuration;
    std::vector<std::function<void()>> observers;
    bool IsReady() override { return ready; }
    void AddObserver(std::function<void()> observer) override
    {
        observers.push_back(observer);
        if (configuration)
            observer();
    }
    std::optional<OmbrelEdgeClientConfiguration> GetConfiguration() override { return configuration; }
    void Change()
    {
        for (auto& observer : observers)
            observer();
    }
};
struct ScriptedToken : OmbrelEdgeClientTokenProvider {
    std::optional<std::string> token;
    std::vector<std::function<void()>> observers;
    bool IsReady() override { return true; }
    void AddObserver(std::function<void()> observer) override
    {
        observers.push_back(observer);
        if (token)
            observer();
    }
    std::optional<std::string> GetToken() override { return token; }
    void Change()
    {
        for (auto& observer : observers)
            observer();
    }
};

TEST_F(EdgeClientTest, ReadinessMatrix)
{
    struct Row {
        const char* name;
        bool initialize;
        bool configReady;
        std::optional<OmbrelEdgeClientConfiguration> configuration;
        std::optional<std::string> token;
        std::string serviceName;
        const char* check;  // CheckAvailable: "" for success
        bool shouldUseEdge;
    } rows[] = {
        {"not initialised", false, true, OmbrelEdgeClientConfiguration{true, "https://e"}, "t", "S",
         "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"no configuration", true, true, std::nullopt, "t", "S", "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"provider not ready", true, false, OmbrelEdgeClientConfiguration{true, "https://e"}, "t", "S",
         "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"enabled without URL", true, true, OmbrelEdgeClientConfiguration{true, ""}, "t", "S",
         "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"enabled without token", true, true, OmbrelEdgeClientConfiguration{true, "https://e"}, std::nullopt, "S",
         "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"no service name", true, true, OmbrelEdgeClientConfiguration{true, "https://e"}, "t", "",
         "OMBREL_EDGE_CLIENT_NOT_AVAILABLE", false},
        {"disabled without URL", true, true, OmbrelEdgeClientConfiguration{false, ""}, std::nullopt, "S",
         "SERVICE_NOT_ENABLED_FOR_OMBREL_EDGE_CLIENT", false},
        {"ready", true, true, OmbrelEdgeClientConfiguration{true, "https://e"}, "t", "S", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OmbrelEdgeClient client(*plugin);
        auto config = std::make_shared<ScriptedConfig>();
        config->ready = row.configReady;
        config->configuration = row.configuration;
        auto token = std::make_shared<ScriptedToken>();
        token->token = row.token;
        if (row.initialize)
            client.Initialize(row.serviceName, config, token);
        EXPECT_EQ(client.IsInitialized(), row.initialize);
        auto check = client.CheckAvailable();
        EXPECT_EQ(check.IsFailed() ? std::string(check.GetFailure().GetMessage()) : "", row.check);
        if (check.IsFailed()) {
            EXPECT_EQ(check.GetFailure().GetCode(), 400);
        }
        EXPECT_EQ(client.ShouldUseEdge(), row.shouldUseEdge);
        if (row.shouldUseEdge) {
            EXPECT_EQ(client.GetDefaultHeaders().at("Authorization"), "Bearer t");
        }
    }
}

TEST_F(EdgeClientTest, ReadinessIsLatchedAndInitializeRunsOnce)
{
    OmbrelEdgeClient client(*plugin);
    auto config = std::make_shared<ScriptedConfig>();
    config->ready = true;
    config->configuration = OmbrelEdgeClientConfiguration{true, "https://e"};
    auto token = std::make_shared<ScriptedToken>();
    token->token = "t";
    int readyCalls = 0;
    client.Initialize("S", config, token).AddObserver([&] { ++readyCalls; });
    EXPECT_TRUE(client.IsAvailable());
    EXPECT_EQ(readyCalls, 1);
    // Another Initialize changes nothing.
    auto other = std::make_shared<ScriptedConfig>();
    client.Initialize("Other", other, token);
    EXPECT_EQ(client.GetServiceName(), "S");
    EXPECT_TRUE(other->observers.empty());
    // The provider turning not ready and the URL disappearing keep the latched readiness.
    config->ready = false;
    config->configuration = OmbrelEdgeClientConfiguration{true, ""};
    config->Change();
    EXPECT_TRUE(client.IsAvailable());
    EXPECT_TRUE(client.CheckAvailable().IsFailed() == false);
    // A configuration that disappears leaves the last one in force.
    config->configuration.reset();
    config->Change();
    EXPECT_EQ(client.GetBaseUrl(), "");
    client.ClearObservers();
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(EdgeClientTest, ObserversHearEveryChangeOfEnabledOrAvailable)
{
    OmbrelEdgeClient client(*plugin);
    auto config = std::make_shared<ScriptedConfig>();
    config->ready = true;
    auto token = std::make_shared<ScriptedToken>();
    // What each call of the observer saw: available, should use edge, CheckAvailable.
    std::vector<std::string> heard;
    const auto observe = [&] {
        const auto check = client.CheckAvailable();
        heard.push_back(std::string(client.IsAvailable() ? "available " : "waiting ") +
                        (client.ShouldUseEdge() ? "edge " : "no-edge ") +
                        (check.IsFailed() ? check.GetFailure().GetMessage() : "ok"));
    };
    client.AddObserver(observe);  // before Initialize: heard once the client is initialised
    EXPECT_TRUE(heard.empty());
    client.Initialize("S", config, token);
    EXPECT_EQ(heard, std::vector<std::string>{"waiting no-edge OMBREL_EDGE_CLIENT_NOT_AVAILABLE"});

    struct Step {
        const char* name;
        std::function<void()> change;
        const char* heard;  // null: the observer does not run
    } steps[] = {
        {"enabled, no token yet",
         [&] {
             config->configuration = OmbrelEdgeClientConfiguration{true, "https://e"};
             config->Change();
         },
         "waiting no-edge OMBREL_EDGE_CLIENT_NOT_AVAILABLE"},
        {"token: ready",
         [&] {
             token->token = "t";
             token->Change();
         },
         "available edge ok"},
        {"the same token again", [&] { token->Change(); }, nullptr},
        {"token withdrawn",
         [&] {
             token->token.reset();
             token->Change();
         },
         "available edge OMBREL_EDGE_CLIENT_AUTH_HEADERS_NOT_AVAILABLE"},
        {"token back",
         [&] {
             token->token = "u";
             token->Change();
         },
         "available edge ok"},
        {"service switched off",
         [&] {
             config->configuration = OmbrelEdgeClientConfiguration{false, "https://e"};
             config->Change();
         },
         "available no-edge SERVICE_NOT_ENABLED_FOR_OMBREL_EDGE_CLIENT"},
        {"another URL, still off",
         [&] {
             config->configuration = OmbrelEdgeClientConfiguration{false, "https://f"};
             config->Change();
         },
         nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = heard.size();
        step.change();
        if (step.heard == nullptr) {
            EXPECT_EQ(heard.size(), before);
        } else {
            ASSERT_EQ(heard.size(), before + 1);
            EXPECT_EQ(heard.back(), step.heard);
        }
    }
    // A late observer hears the current state at once; none hears anything after ClearObservers.
    int late = 0;
    client.AddObserver([&] { ++late; });
    EXPECT_EQ(late, 1);
    client.ClearObservers();
    config->configuration = OmbrelEdgeClientConfiguration{true, "https://f"};
    config->Change();
    EXPECT_EQ(late, 1);
    EXPECT_EQ(heard.size(), 6u);
    ASSERT_TRUE(client.GetState().has_value());
    EXPECT_TRUE(client.GetState()->usable);
}

TEST_F(EdgeClientTest, ResourceUrls)
{
    OmbrelEdgeClient client(*plugin);
    auto config = std::make_shared<ScriptedConfig>();
    config->ready = true;
    config->configuration = OmbrelEdgeClientConfiguration{true, "https://e/base"};
    client.Initialize("S", config, std::make_shared<ScriptedToken>());
    TakeLog();
    EXPECT_EQ(client.BuildResourceUrl("/a/b"), "https://e/base/a/b");
    EXPECT_EQ(client.BuildResourceUrl(""), "https://e/base");
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    EXPECT_EQ(client.BuildResourceUrl("a"), "https://e/base/a");
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"OmbrelEdgeClient resource URL should begin with '/': a"});
}

TEST_F(EdgeClientTest, ProcessAnswersConvert)
{
    // The record holds writable texts (the process frees them); these rows are only read.
    const auto text = [](const char* literal) { return const_cast<char*>(literal); };
    char* pairs[] = {text("x-a"), text("1"), text("x-b"), text("2")};
    struct Row {
        const char* name;
        CoreApiExternalWebResult answer;
        int32_t transportError;
        int32_t conversionError;
        const char* error;
        const char* body;
    } rows[] = {
        {"response", {0, 200, pairs, 2, text("{}"), 2, nullptr, 0}, 0, 0, "", "{}"},
        {"empty body", {0, 204, nullptr, 0, nullptr, 0, nullptr, 0}, 0, 0, "", ""},
        {"headers missing", {0, 200, nullptr, 3, text("{}"), 2, nullptr, 0}, 0, 0,
         "Error converting response for GET u: headers was null", "{}"},
        {"body missing", {0, 200, nullptr, 0, nullptr, 5, nullptr, 0}, 0, 1,
         "Error converting response for GET u: body was null", ""},
        {"failed", {1, 0, nullptr, 0, text("refused"), 7, nullptr, 0}, 1, -1, "refused", ""},
        {"timed out", {2, 0, nullptr, 0, text("slow"), 4, nullptr, 0}, 2, -1, "slow", ""},
        {"odd transfer result", {9, 0, nullptr, 0, text("odd"), 3, nullptr, 0}, 1, -1, "odd", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExternalWebResult result = ConvertCoreApiWebResult(row.answer, "GET u");
        EXPECT_EQ(result.transportError, row.transportError);
        EXPECT_EQ(result.conversionError, row.conversionError);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.body, row.body);
    }
    ExternalWebResult withHeaders = ConvertCoreApiWebResult(rows[0].answer, "GET u");
    EXPECT_EQ(withHeaders.headers.size(), 2u);
    EXPECT_EQ(withHeaders.headers.find("x-b")->second, "2");

    // The body step of a result type without a body: converted, whatever the bytes (an announced
    // body that is missing is never read), and nothing else changes.
    for (const char* bytes : {static_cast<const char*>(nullptr), "{\"a\":1}"}) {
        SCOPED_TRACE(bytes != nullptr ? bytes : "null");
        ExternalWebResult noBody;
        noBody.status = 204;
        noBody.body = "kept";
        EXPECT_TRUE(ConvertEmptyWebResultBody(*plugin, noBody, bytes, 10));
        EXPECT_EQ(noBody.conversionError, 0);
        EXPECT_EQ(noBody.body, "kept");
        EXPECT_EQ(noBody.status, 204);
        EXPECT_EQ(noBody.error, "");
    }
}

TEST_F(EdgeClientTest, RequestsOfAPluginWithoutProcessTableFailWithoutSending)
{
    ExternalClient client(*plugin, false);
    auto sent = client.RequestSync("https://e/x", kHttpMethodGet, BindingProperty(), {}, 5);
    ASSERT_FALSE(sent.IsFailed());
    EXPECT_EQ(sent->transportError, -1);
    auto undeclared = client.RequestSync("https://e/x", kHttpMethodPost, Testing::UndeclaredItem{}, {}, 5);
    ASSERT_TRUE(undeclared.IsFailed());
    EXPECT_EQ(std::string(undeclared.GetFailure().GetMessage()).rfind("Failed to convert type ", 0), 0u);
    // An asynchronous request is answered at once and leaves nothing in flight.
    std::vector<std::string> outcomes;
    for (int i = 0; i < 2; ++i) {
        client.RequestAsync<void>("https://e/x", kHttpMethodGet, BindingProperty(),
                                  std::function<void(MaybeType<Failure, void>)>([&](MaybeType<Failure, void> outcome) {
                                      outcomes.push_back(outcome.IsFailed() ? outcome.GetFailure().GetMessage() : "");
                                  }),
                                  {}, 5);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{kWebRequestNotSent, kWebRequestNotSent}));
    EXPECT_EQ(client.ActiveRequestCount(), 0u);
}

}  // namespace
}  // namespace Vesk::Client
