// A test plug-in on the product plug-in base, run by the real plug-in manager (the plug-in test
// harness) beside stand-ins of the plug-ins it reads, with its web requests going to an edge
// stand-in over TLS: readiness from client configuration and the session token, the resubmit
// sequence, refusals, the per-account reset, the name check and un-initialisation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/observable_value.h"
#include "foundation/encodings.h"
#include "plugin-framework/ombrel/name_check.h"
#include "plugin-framework/ombrel/ombrel_plugin.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

constexpr char kEdgePlugin[] = "vqx-be-test-edge";

// Client-config keys as the client-config plug-in serves them.
std::string ClientConfigUri(const std::string& key)
{
    return "/qzv-client-config/v3/client-config/" + key;
}

// `Plugin` (an OmbrelPlugin) run by the real plug-in manager beside stand-ins of the plug-ins an
// edge client reads from (session, tokens, configuration, settings), its web requests going to the
// harness's edge stand-in. Values preset with Preset() before Start() are served from the first read.
template <typename Plugin>
class EdgePluginTest : public ::testing::Test {
protected:
    bool Start()
    {
        if (!harness.Start())
            return false;
        plugin = &harness.Get<Plugin>(kEdgePlugin);
        return true;
    }
    // Un-initialises and deletes the plug-ins.
    void Stop()
    {
        harness.Stop();
        plugin = nullptr;
    }
    void Preset(const std::string& uri, const BindingProperty& value) { harness.Preset(uri, value); }
    // Publishes a value from the serving stand-in's queue.
    void Publish(const std::string& uri, const BindingProperty& value) { harness.Publish(uri, value); }
    void Remove(const std::string& uri) { harness.Remove(uri); }
    // Runs on the test plug-in's queue and waits.
    void OnPlugin(const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(kEdgePlugin, body)); }
    // Polls a condition on the plug-in's queue until it holds (at most 10 s).
    bool WaitOnPlugin(const std::function<bool()>& condition) { return harness.WaitOn(kEdgePlugin, condition, 10s); }
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        for (const Testing::LogLine& line : harness.Log().Lines())
            lines.push_back(line.text);
        return lines;
    }
    size_t CountLog(const std::string& part) { return harness.Log().Count(part); }

    static BindingProperty Text(const std::string& text) { return Testing::Text(text); }
    static BindingProperty Bool(bool flag) { return Testing::Bool(flag); }
    static BindingProperty Json(const std::string& text) { return Testing::Json(text); }

    mutable Testing::PluginTestHarness harness{{
        Testing::StandIn("vqx-be-qzv-ombrel-session"),
        Testing::StandIn("vqx-be-qzv-client-config"),
        Testing::StandIn("vqx-be-qzv-platform-config"),
        Testing::StandIn("vqx-be-qzv-login"),
        Testing::StandIn("vqx-be-qzv-vxj-auth"),
        Testing::StandIn("vqx-be-data-store"),
        Testing::TestPlugin<Plugin>(kEdgePlugin,
                                    {"vqx-be-qzv-ombrel-session", "vqx-be-qzv-client-config", "vqx-be-qzv-platform-config",
                                     "vqx-be-qzv-login", "vqx-be-qzv-vxj-auth", "vqx-be-data-store"}),
    }};
    Testing::EdgeStandIn& edge = harness.Edge();
    Plugin* plugin = nullptr;
};

// A registered plug-in that no manager runs.
template <typename T>
T* MakeUnmanagedPlugin(const char* shortName)
{
    PluginFactoryResult out;
    CreatePlugin<T>(&out, nullptr, shortName);
    return static_cast<T*>(out.plugin);
}

std::string MakeTestJwt(const std::string& payloadJson)
{
    const std::string header = "{\"alg\":\"none\"}";
    return Base64UrlEncodeNoPadding(header.data(), header.size()) + "." +
           Base64UrlEncodeNoPadding(payloadJson.data(), payloadJson.size()) + ".c2ln";
}

std::string ResubmitBody(const std::string& token)
{
    return "{\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"" + token + "\"}";
}

class StorePlugin : public OmbrelPlugin {
public:
    void RegisterApi() override { DeclareNamecheckTypes(*this); }
    bool Initialize() override
    {
        InitOmbrelEdgeClient(GetEdgeClient(), *this, "Store");
        GetEdgeClient().AddObserver([this] {
            const std::optional<OmbrelEdgeClientState> state = GetEdgeClient().GetState();
            edgeStates.push_back(std::string(state->available ? "available" : "waiting") +
                                 (state->usable ? " usable" : ""));
            if (GetEdgeClient().IsAvailable() && edgeStates.back() == "available usable")
                ++readyCalls;
        });
        OnAccountReset([this] {
            ++resets;
            cachedForAccount.clear();
        });
        return true;
    }
    std::atomic<int> readyCalls{0};
    std::atomic<int> resets{0};
    std::vector<std::string> edgeStates;  // on the plug-in's queue
    std::string cachedForAccount;
};

class OmbrelPluginTest : public EdgePluginTest<StorePlugin> {
protected:
    void SetUp() override { AllowLoopbackHttpEdgeUrlsForTesting(false); }
    // Client configuration that enables the store service at the stand-in, and a session token.
    void PresetReady(const std::string& baseUrl)
    {
        Preset(ClientConfigUri("qzv.client_settings.ombrel_edge.use_client_config"), Bool(true));
        Preset(ClientConfigUri("qzv.client_settings.ombrel_edge.url"), Text(baseUrl));
        Preset(ClientConfigUri("qzv.client_settings.ombrel_edge.enabled_services"), Json("{\"store\": true}"));
        Preset(SessionTokenSource::kUri, Text(kSessionToken));
    }
    bool WaitUntilEdgeReady()
    {
        return WaitOnPlugin([this] { return plugin->GetEdgeClient().ShouldUseEdge(); });
    }
    // An asynchronous POST from the plug-in's queue; the outcomes arrive on the same queue.
    void PostAsync(const std::string& path, const std::string& body)
    {
        OnPlugin([&] {
            BindingProperty value = Json(body);
            plugin->GetEdgeClient().RequestAsync<BindingProperty>(
                path, kHttpMethodPost, value,
                [this](MaybeType<Failure, BindingProperty> outcome) {
                    std::lock_guard<std::mutex> hold(outcomesLock);
                    outcomes.push_back(outcome.IsFailed() ? "failed " + std::string(outcome.GetFailure().GetMessage())
                                                          : Testing::ToJson(*outcome));
                },
                plugin->GetEdgeClient().GetDefaultHeaders());
        });
    }
    std::vector<std::string> Outcomes()
    {
        std::lock_guard<std::mutex> hold(outcomesLock);
        return outcomes;
    }

    static constexpr const char* kSessionToken = "session-token-7f3a";
    std::mutex outcomesLock;
    std::vector<std::string> outcomes;
};

TEST_F(OmbrelPluginTest, ResubmitSequenceEndsInOneCallback)
{
    const std::string retryToken = MakeTestJwt("{\"resubmitMillis\": 200}");
    edge.SetAnswer([&](const Testing::EdgeExchange&, int index) {
        if (index == 0)
            return Testing::EdgeReply{400, ResubmitBody(retryToken), {}};
        return Testing::EdgeReply{200, "{\"value\": 7}", {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    EXPECT_EQ(plugin->readyCalls, 1);

    const auto started = std::chrono::steady_clock::now();
    PostAsync("/store/v1/purchase", "{\"item\": 1}");
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return !Outcomes().empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(Outcomes(), std::vector<std::string>{"{\"value\":7}"});

    const std::vector<Testing::EdgeExchange> log = edge.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/store/v1/purchase");
    EXPECT_EQ(log[1].target, "/store/v1/purchase?retryJwt=" + retryToken);
    for (const auto& exchange : log) {
        EXPECT_EQ(exchange.method, "POST");
        EXPECT_EQ(exchange.headers.at("authorization"), std::string("Bearer ") + kSessionToken);
        EXPECT_EQ(exchange.headers.at("content-type"), "application/json");
        EXPECT_EQ(exchange.body, "{\"item\":1}");
    }
    EXPECT_EQ(CountLog("Resubmit: scheduling request in 0.2 seconds: " + edge.BaseUrl() + "/store/v1/purchase"), 1u);
    EXPECT_EQ(CountLog("\"responseCode\":400"), 1u);
    // Neither token appears in any log line.
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.find(kSessionToken), std::string::npos) << line;
        EXPECT_EQ(line.find(retryToken), std::string::npos) << line;
    }
    OnPlugin([&] { EXPECT_EQ(plugin->GetEdgeClient().GetExternalClient().ActiveRequestCount(), 0u); });
}

TEST_F(OmbrelPluginTest, ResubmitsAreCappedAndSpaced)
{
    edge.SetAnswer([&](const Testing::EdgeExchange&, int) {
        return Testing::EdgeReply{400, ResubmitBody(MakeTestJwt("{\"resubmitMillis\": 0}")), {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    const auto started = std::chrono::steady_clock::now();
    PostAsync("/store/v1/loop", "{}");
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return !Outcomes().empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(edge.Count(), 1u + ExternalClient::kMaxResubmits);
    ASSERT_EQ(Outcomes().size(), 1u);
    EXPECT_EQ(Outcomes()[0], "failed {\"errorCode\":\"RESUBMIT_REQUEST_DELAY\",\"message\":\"<redacted>\"}");
    EXPECT_EQ(CountLog("Resubmit: giving up after 5 resubmits"), 1u);
}

TEST_F(OmbrelPluginTest, SecondRequestOfOneIdentityIsRefusedWhileTheFirstWaits)
{
    edge.SetAnswer([&](const Testing::EdgeExchange& exchange, int) {
        if (exchange.target.find("retryJwt") == std::string::npos)
            return Testing::EdgeReply{400, ResubmitBody(MakeTestJwt("{\"resubmitMillis\": 300}")), {}};
        return Testing::EdgeReply{204, "", {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    PostAsync("/store/v1/cart", "{\"a\": 1}");
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return edge.Count() == 1; }, 10s));
    PostAsync("/store/v1/cart", "{\"a\": 1}");  // the same request: refused at once
    PostAsync("/store/v1/cart", "{\"a\": 2}");  // another body to the same URL: sent
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return Outcomes().size() == 3; }, 10s));
    const std::vector<std::string> seen = Outcomes();
    EXPECT_EQ(seen[0], "failed RESUBMIT_ALREADY_ACTIVE");
    // The two resubmitted requests end with 204 without a body: a record was expected.
    EXPECT_EQ(seen[1], "failed CONTENT_RESPONSE_MISMATCH");
    EXPECT_EQ(seen[2], "failed CONTENT_RESPONSE_MISMATCH");
    EXPECT_EQ(edge.Count(), 4u);
}

TEST_F(OmbrelPluginTest, AnswersArrivingAfterUnInitialisationAreDropped)
{
    // Shared with the stand-in's thread, which may still run when this body has ended.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    edge.SetAnswer([release, answered](const Testing::EdgeExchange&, int) {
        // Holds the answer until the plug-in has been un-initialised (bounded).
        Vesk::Testing::WaitFor([&] { return release->load(); }, 10s);
        *answered = true;
        return Testing::EdgeReply{200, "{\"late\": true}", {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    PostAsync("/store/v1/slow", "{}");
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return edge.Count() == 1; }, 10s));
    Stop();  // un-initialises and deletes the plug-in while its request is in flight
    *release = true;
    // The transfer ends (the HttpClient delivers it) and nothing reaches the deleted plug-in.
    EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return answered->load(); }, 10s));
    EXPECT_TRUE(Outcomes().empty());
    EXPECT_EQ(CountLog("OmbrelPlugin was not finalized"), 0u);
}

TEST_F(OmbrelPluginTest, SynchronousRequestsConvertAndCheckTheirBaseUrl)
{
    edge.SetAnswer([&](const Testing::EdgeExchange& exchange, int) {
        if (exchange.target == "/store/v1/empty")
            return Testing::EdgeReply{204, "", {}};
        if (exchange.target == "/store/v1/broken")
            return Testing::EdgeReply{200, "{not json", {}};
        if (exchange.target == "/store/v1/missing")
            return Testing::EdgeReply{404, "nothing here", {{"x-vesk-edge-trace-id", "trace-9"}}};
        return Testing::EdgeReply{200, "{\"ok\": true}", {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    OnPlugin([&] {
        OmbrelEdgeClient& client = plugin->GetEdgeClient();
        const BindingProperty none;
        struct Row {
            const char* path;
            bool asVoid;
            const char* expected;  // "" for success
        } rows[] = {
            {"/store/v1/ok", false, ""},
            {"/store/v1/empty", true, ""},
            {"/store/v1/empty", false, "CONTENT_RESPONSE_MISMATCH"},
            {"/store/v1/broken", false, "DESERIALIZATION_FAILURE"},
            {"/store/v1/missing", false, "nothing here"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            std::string failure;
            if (row.asVoid) {
                auto outcome = client.Request(row.path, kHttpMethodGet, none, client.GetDefaultHeaders());
                failure = outcome.IsFailed() ? outcome.GetFailure().GetMessage() : "";
            } else {
                auto outcome =
                    client.RequestTypedRecord<BindingProperty>(row.path, kHttpMethodGet, none, client.GetDefaultHeaders());
                failure = outcome.IsFailed() ? outcome.GetFailure().GetMessage() : "";
            }
            EXPECT_EQ(failure, row.expected);
        }
    });
    OnPlugin([&] {
        std::vector<EdgeRequestOutcome> outcomes;
        EdgeRequestHealthCheck check{[&](const EdgeRequestOutcome& outcome, AppModule& module) {
            EXPECT_EQ(&module, static_cast<AppModule*>(plugin));
            outcomes.push_back(outcome);
        }};
        OmbrelEdgeClient& client = plugin->GetEdgeClient();
        EXPECT_FALSE(client.Request("/store/v1/ok", kHttpMethodGet, BindingProperty(), client.GetDefaultHeaders(), &check)
                         .IsFailed());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].succeeded, 1);
        EXPECT_EQ(outcomes[0].httpStatus, 200);
        EXPECT_GT(outcomes[0].elapsedSeconds, 0.0);
    });
    EXPECT_EQ(CountLog("ExternalWebRequest {\"method\":\"GET\",\"responseCode\":404,\"traceId\":\"trace-9\",\"url\":\"" +
                       edge.BaseUrl() + "/store/v1/missing\"}"),
              1u);
    EXPECT_EQ(CountLog("ExternalWebRequest "), 1u);  // only the status outside 200-299 is logged

    // A base URL that is not https never receives the token.
    const size_t sent = edge.Count();
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.url"), Text("http://127.0.0.1:1"));
    OnPlugin([&] {
        auto outcome = plugin->GetEdgeClient().Request("/store/v1/ok", kHttpMethodGet, BindingProperty(),
                                                       plugin->GetEdgeClient().GetDefaultHeaders());
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_STREQ(outcome.GetFailure().GetMessage(), "OMBREL_EDGE_CLIENT_INSECURE_URL");
        EXPECT_EQ(outcome.GetFailure().GetCode(), 400);
    });
    EXPECT_EQ(edge.Count(), sent);
}

TEST_F(OmbrelPluginTest, LostTokenAndDisabledServiceRefuseRequests)
{
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    Remove(SessionTokenSource::kUri);
    OnPlugin([&] {
        OmbrelEdgeClient& client = plugin->GetEdgeClient();
        EXPECT_TRUE(client.IsAvailable());  // readiness is latched
        auto outcome = client.CheckAvailable();
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_STREQ(outcome.GetFailure().GetMessage(), "OMBREL_EDGE_CLIENT_AUTH_HEADERS_NOT_AVAILABLE");
        EXPECT_TRUE(client.GetDefaultHeaders().empty());
    });
    EXPECT_EQ(CountLog("OmbrelEdgeClient lost session auth, clearing headers"), 1u);
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.enabled_services"), Json("{\"Store\": false}"));
    OnPlugin([&] {
        auto outcome = plugin->GetEdgeClient().CheckAvailable();
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_STREQ(outcome.GetFailure().GetMessage(), "SERVICE_NOT_ENABLED_FOR_OMBREL_EDGE_CLIENT");
        EXPECT_FALSE(plugin->GetEdgeClient().ShouldUseEdge());
    });
    EXPECT_EQ(edge.Count(), 0u);
}

TEST_F(OmbrelPluginTest, ComputeEnabledMatchesNamesWithoutCaseAndTakesTheLastMatch)
{
    PresetReady(edge.BaseUrl());
    // Members come in name order: "Mixed" before "mixed".
    Preset(ClientConfigUri("qzv.client_settings.ombrel_edge.enabled_services"),
           Json("{\"store\": true, \"Loot\": \"true\", \"Mixed\": false, \"mixed\": true, \"Gone\": null}"));
    ASSERT_TRUE(Start());
    struct Row {
        const char* service;
        bool byDefault;
        std::optional<bool> expected;
    } rows[] = {
        {"STORE", false, true},  {"loot", true, false}, {"MIXED", false, true},
        {"gone", true, true},    {"absent", true, true}, {"absent", false, false},
        {"", true, std::nullopt},
    };
    OnPlugin([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.service);
            PlatformConfigProvider provider(plugin->GetEdgeClientConfig(), row.service, row.byDefault);
            EXPECT_EQ(provider.ComputeEnabled(), row.expected);
        }
    });
    EXPECT_GE(CountLog("PlatformConfigProvider::ComputeEnabled init-status: in-progress ( ServiceName )"), 1u);
}

TEST_F(OmbrelPluginTest, ReadinessFollowsTheInputs)
{
    ASSERT_TRUE(Start());
    auto status = [&] {
        std::string text;
        OnPlugin([&] {
            auto outcome = plugin->GetEdgeClient().CheckAvailable();
            text = outcome.IsFailed() ? outcome.GetFailure().GetMessage() : "ok";
        });
        return text;
    };
    EXPECT_EQ(status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.use_client_config"), Bool(true));
    EXPECT_EQ(status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.enabled_services"), Json("{\"Store\": true}"));
    EXPECT_EQ(status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");  // enabled, no URL yet
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.url"), Text(edge.BaseUrl()));
    EXPECT_EQ(status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");  // no token yet
    Publish(SessionTokenSource::kUri, Text(kSessionToken));
    EXPECT_EQ(status(), "ok");
    EXPECT_EQ(plugin->readyCalls, 1);
    EXPECT_GE(CountLog("OmbrelEdgeClient init-status: ready"), 1u);
    // The session token going away is heard: the client stays available but may not be used.
    Remove(SessionTokenSource::kUri);
    EXPECT_EQ(status(), "OMBREL_EDGE_CLIENT_AUTH_HEADERS_NOT_AVAILABLE");
    OnPlugin([&] {
        ASSERT_GE(plugin->edgeStates.size(), 2u);
        EXPECT_EQ(plugin->edgeStates.front(), "waiting");
        EXPECT_EQ(plugin->edgeStates.back(), "available");
        EXPECT_EQ(std::count(plugin->edgeStates.begin(), plugin->edgeStates.end(), "available usable"), 1);
    });
}

TEST_F(OmbrelPluginTest, LegacyConfigurationOnceThePlatformConfigurationIsComplete)
{
    Preset("/data-store/v1/install-settings/globals", Json("{\"region\": \"EUW\"}"));
    Preset("/data-store/v1/system-settings/region_data",
           Json("{\"EUW\": {\"servers\": {\"ombrel_edge\": {\"ombrel_edge_url\": \"" + edge.BaseUrl() + "\"}}}}"));
    Preset(SessionTokenSource::kUri, Text(kSessionToken));
    ASSERT_TRUE(Start());
    OnPlugin([&] { EXPECT_FALSE(plugin->GetEdgeClientConfig().UseClientConfig().HasValue()); });
    Publish(PlatformConfigReadySource::kUri, Bool(true));
    // The namespace never came: it counts as empty, so the service takes its default (enabled).
    ASSERT_TRUE(WaitUntilEdgeReady());
    OnPlugin([&] { EXPECT_EQ(plugin->GetEdgeClient().GetBaseUrl(), edge.BaseUrl()); });
    EXPECT_EQ(CountLog("OmbrelEdgeClientConfig: ClientConfig is not available: using legacy configuration"), 1u);
    // A later client-config value decides the source.
    Publish(ClientConfigUri("qzv.client_settings.ombrel_edge.use_client_config"), Bool(true));
    OnPlugin([&] { EXPECT_FALSE(plugin->GetEdgeClientConfig().url.HasValue()); });
}

TEST_F(OmbrelPluginTest, NullSourceChoiceTakesTheLegacySourcesWithoutWarning)
{
    Preset(ClientConfigUri("qzv.client_settings.ombrel_edge.use_client_config"), BindingProperty());
    Preset("/data-store/v1/install-settings/globals", Json("{\"region\": \"NA\"}"));
    Preset("/data-store/v1/system-settings/region_data", Json("{\"NA\": {\"servers\": {}}}"));
    Preset(OmbrelEdgeClientConfig::kEnabledServicesUri, Json("{\"store\": false}"));
    ASSERT_TRUE(Start());
    OnPlugin([&] {
        OmbrelEdgeClientConfig& config = plugin->GetEdgeClientConfig();
        ASSERT_TRUE(config.UseClientConfig().HasValue());
        EXPECT_FALSE(config.UseClientConfig().Get());
        ASSERT_TRUE(config.enabledServices.HasValue());
    });
    // The region has no edge URL: unknown, but a disabled service needs none.
    ASSERT_TRUE(WaitOnPlugin([&] { return plugin->GetEdgeClient().IsAvailable(); }));
    OnPlugin([&] {
        EXPECT_FALSE(plugin->GetEdgeClientConfig().url.HasValue());
        EXPECT_FALSE(plugin->GetEdgeClient().ShouldUseEdge());
    });
    EXPECT_GE(CountLog("Client config value is null, so falling back to default: "
                       "qzv.client_settings.ombrel_edge.use_client_config"),
              1u);
    EXPECT_EQ(CountLog("using legacy configuration"), 0u);
}

TEST_F(OmbrelPluginTest, AccountResetRunsWhenTheAccountEndsOrChanges)
{
    ASSERT_TRUE(Start());
    const std::string sessionA =
        "{\"state\":\"SUCCEEDED\",\"accountId\":1,\"summonerId\":11,\"puuid\":\"puuid-a\",\"connected\":true}";
    const std::string sessionB =
        "{\"state\":\"SUCCEEDED\",\"accountId\":2,\"summonerId\":22,\"puuid\":\"puuid-b\",\"connected\":true}";
    auto resets = [&] {
        int count = 0;
        OnPlugin([&] { count = plugin->resets; });
        return count;
    };
    Publish(LoginSessionManager::kUri, Json(sessionA));
    OnPlugin([&] { plugin->cachedForAccount = "a"; });
    EXPECT_EQ(resets(), 0);
    Publish(LoginSessionManager::kUri, Json(sessionA));  // the same account again
    EXPECT_EQ(resets(), 0);
    Publish(LoginSessionManager::kUri, Json(sessionB));  // another account signs in
    EXPECT_EQ(resets(), 1);
    OnPlugin([&] { EXPECT_TRUE(plugin->cachedForAccount.empty()); });
    Publish(LoginSessionManager::kUri, Json("{\"state\":\"LOGGING_OUT\",\"connected\":false}"));
    EXPECT_EQ(resets(), 2);
    Publish(LoginSessionManager::kUri, Json(sessionA));
    Remove(LoginSessionManager::kUri);  // the session goes away
    EXPECT_EQ(resets(), 3);
}

TEST_F(OmbrelPluginTest, FinalizeDropsEverySubscriptionAndObserver)
{
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitUntilEdgeReady());
    OnPlugin([&] {
        plugin->GetMailboxSource().Start();
        plugin->GetPlatformConfig().Start();
        EXPECT_TRUE(plugin->IsSubscribed(SessionTokenSource::kUri));
        EXPECT_TRUE(plugin->IsSubscribed(ClientConfigUri("qzv.client_settings.ombrel_edge.url")));
        plugin->Finalize();
        const char* uris[] = {SessionTokenSource::kUri,
                              AccessTokenSource::kUri,
                              LoginSessionManager::kUri,
                              PlatformConfigReadySource::kUri,
                              OmbrelEdgeClientConfig::kEnabledServicesUri,
                              MailboxSource::kUri};
        for (const char* uri : uris) {
            SCOPED_TRACE(uri);
            EXPECT_EQ(plugin->CallbackCount(uri), 0u);
        }
        for (const char* key : {"use_client_config", "url", "enabled_services"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(plugin->CallbackCount(ClientConfigUri(std::string("qzv.client_settings.ombrel_edge.") + key)), 0u);
        }
        EXPECT_EQ(plugin->GetEdgeClientConfig().url.ObserverCount(), 0u);
        EXPECT_EQ(plugin->GetSessionTokenSource().value.ObserverCount(), 0u);
        EXPECT_TRUE(plugin->IsFinalized());
    });
    // Changes after un-initialisation reach nobody.
    Publish(SessionTokenSource::kUri, Text("other"));
    OnPlugin([&] { EXPECT_EQ(plugin->GetSessionTokenSource().value.Get(), kSessionToken); });
    Stop();
    EXPECT_EQ(CountLog("OmbrelPlugin was not finalized"), 0u);
}

TEST_F(OmbrelPluginTest, PluginThatNeverUsesItsEdgeClientFinalizesQuietly)
{
    Stop();
    auto* idle = MakeUnmanagedPlugin<OmbrelPlugin>("test-idle");
    idle->Finalize();
    EXPECT_TRUE(idle->IsFinalized());
    delete idle;
    auto* forgotten = MakeUnmanagedPlugin<OmbrelPlugin>("test-forgotten");
    delete forgotten;
    EXPECT_EQ(CountLog("OmbrelPlugin was not finalized"), 1u);
}

// Observers of the base's value mirrors and of the services library's observables, scoped by the
// plug-in: each ends with its handle, with un-initialisation, or harmlessly after its value is gone.
TEST(ScopedObserverTest, ObserversEndWithTheirHandleThePluginOrTheirValue)
{
    auto* plugin = MakeUnmanagedPlugin<OmbrelPlugin>("test-observer");
    int source = 1;
    ComputedValue<int> computed;
    computed.Initialize([&] { return std::optional<int>(source); });
    RemoteValue<std::string> remote;
    remote.Initialize(*plugin);
    ServicesAPI::ObservableValue<int> library;
    std::vector<std::string> seen;
    ScopedObserver onComputed =
        plugin->Observe(computed, [&] { seen.push_back("computed " + std::to_string(computed.Get())); });
    ScopedObserver onRemote = plugin->Observe(remote, [&] { seen.push_back("remote " + remote.Get()); });
    ScopedObserver onLibrary =
        plugin->Observe(library, [&](const int& value, uint32_t) { seen.push_back("library " + std::to_string(value)); });
    source = 2;
    computed.Update();
    remote.SetRemoteValue(std::string("x"));
    library.Set(3);
    EXPECT_EQ(seen, (std::vector<std::string>{"computed 1", "computed 2", "remote x", "library 3"}));

    onComputed.Cancel();
    EXPECT_EQ(computed.ObserverCount(), 0u);
    source = 3;
    computed.Update();
    EXPECT_EQ(seen.size(), 4u);

    // A value that goes before its handle: the handle ends without touching it.
    ScopedObserver onShortLived;
    {
        ServicesAPI::ObservableValue<int> shortLived;
        onShortLived = plugin->Observe(shortLived, [](const int&, uint32_t) {});
        EXPECT_EQ(shortLived.ObserverCount(), 1u);
    }
    onShortLived.Cancel();

    // Un-initialisation removes the observers the plug-in still holds handles of.
    EXPECT_EQ(remote.ObserverCount(), 1u);
    EXPECT_EQ(library.ObserverCount(), 1u);
    PluginAppModule::UninitPluginEntry(plugin);
    EXPECT_EQ(remote.ObserverCount(), 0u);
    EXPECT_EQ(library.ObserverCount(), 0u);
    EXPECT_FALSE(onRemote.IsActive());
    EXPECT_FALSE(onLibrary.IsActive());
    remote.SetRemoteValue(std::string("y"));
    library.Set(4);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(OmbrelPluginTest, TokenProvidersShareOneSubscription)
{
    Preset(SessionTokenSource::kUri, Text(kSessionToken));
    ASSERT_TRUE(Start());
    OnPlugin([&] {
        auto first = MakeSessionTokenProvider(*plugin);
        auto second = MakeSessionTokenProvider(*plugin);
        EXPECT_EQ(plugin->CallbackCount(SessionTokenSource::kUri), 1u);
        EXPECT_EQ(first->GetToken(), second->GetToken());
        EXPECT_EQ(second->GetToken(), std::optional<std::string>(kSessionToken));
    });
}

// Set up with the player-platform URL and the sign-on access token.
class PlatformEdgePlugin : public OmbrelPlugin {
public:
    bool Initialize() override
    {
        InitPlayerPlatformEdgeClient(GetEdgeClient(), *this, "PlayerPlatform");
        return true;
    }
};

class PlatformEdgeTest : public EdgePluginTest<PlatformEdgePlugin> {
protected:
    std::string Status()
    {
        std::string text;
        OnPlugin([&] {
            auto outcome = plugin->GetEdgeClient().CheckAvailable();
            text = outcome.IsFailed() ? outcome.GetFailure().GetMessage() : "ok";
        });
        return text;
    }
};

TEST_F(PlatformEdgeTest, UrlFromItsOwnKeyAndTheAccessTokensMember)
{
    const std::string urlKey = ClientConfigUri("qzv.client_settings.player_platform_edge.url");
    Preset(urlKey, Text(""));
    Preset(AccessTokenSource::kUri, Json("{\"scopes\": []}"));
    ASSERT_TRUE(Start());
    EXPECT_EQ(Status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");
    EXPECT_GE(CountLog("PlayerPlatformEdgeConfigProvider init-status: in-progress ( UrlNotEmpty )"), 1u);
    Publish(urlKey, Text(edge.BaseUrl()));
    // The access token has no member "token": no headers.
    EXPECT_EQ(Status(), "OMBREL_EDGE_CLIENT_NOT_AVAILABLE");
    EXPECT_GE(CountLog("OmbrelEdgeClient lost session auth, clearing headers"), 1u);
    Publish(AccessTokenSource::kUri, Json("{\"token\": \"access-1\"}"));
    EXPECT_EQ(Status(), "ok");
    OnPlugin([&] {
        EXPECT_EQ(plugin->GetEdgeClient().GetDefaultHeaders().at("Authorization"), "Bearer access-1");
        EXPECT_EQ(plugin->GetEdgeClient().GetBaseUrl(), edge.BaseUrl());
    });
}

class NameCheckTest : public OmbrelPluginTest {
protected:
    ValidateItemSetNameResponse Validate(const std::string& name, int32_t kind)
    {
        ValidateItemSetNameResponse result;
        result.success = true;
        result.nameCheckResponse.errors = {"stale"};
        OnPlugin([&] { ValidateName(*plugin, name, kind, result); });
        return result;
    }
};

TEST_F(NameCheckTest, AsksTheServiceWithShardAndIdentifier)
{
    std::string verdict = "{\"errors\": []}";
    edge.SetAnswer([&](const Testing::EdgeExchange&, int) {
        if (verdict.empty())
            return Testing::EdgeReply{204, "", {}};
        return Testing::EdgeReply{200, verdict, {}};
    });
    PresetReady(edge.BaseUrl());
    ASSERT_TRUE(Start());
    // Before the login data packet exists nothing is asked.
    EXPECT_FALSE(Validate("Page", kNameKindItemSet).success);
    EXPECT_EQ(edge.Count(), 0u);
    EXPECT_EQ(CountLog("Unable to to validate name \"Page\" with context itempagename.modify. Failed to look up shard"),
              1u);
    Publish("/qzv-login/v1/login-data-packet", Json("{\"platformId\": \"na1\"}"));
    Publish("/qzv-vxj-auth/v1/authorization", Json("{\"subject\": \"puuid-1\"}"));
    ASSERT_TRUE(WaitUntilEdgeReady());

    ValidateItemSetNameResponse allowed = Validate("My Runes", kNameKindRunePage);
    EXPECT_TRUE(allowed.success);
    EXPECT_TRUE(allowed.nameCheckResponse.errors.empty());
    ASSERT_EQ(edge.Count(), 1u);
    const Testing::EdgeExchange sent = edge.Log()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/namecheck-oedge/v1/isNewNameValidV2");
    EXPECT_EQ(sent.body,
              "{\"name\":\"My Runes\",\"nameValidationContext\":\"runepagename.modify\",\"puuid\":\"puuid-1\","
              "\"shard\":\"NA1\"}");
    EXPECT_EQ(CountLog("Validated name \"My Runes\" with context runepagename.modify. Allowed? true"), 1u);

    verdict = "{\"errors\": [\"PROFANITY\"]}";
    ValidateItemSetNameResponse refused = Validate("Bad", kNameKindTeamPlan);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.nameCheckResponse.errors, std::vector<std::string>{"PROFANITY"});

    verdict.clear();
    ValidateItemSetNameResponse empty = Validate("Quiet", 9);
    EXPECT_FALSE(empty.success);
    EXPECT_TRUE(empty.nameCheckResponse.errors.empty());
    EXPECT_EQ(CountLog("Unable to validate name \"Quiet\" with context . Call to namecheck failed: "
                       "CONTENT_RESPONSE_MISMATCH."),
              1u);
}

TEST_F(NameCheckTest, EdgeClientNotReadyFailsTheCheck)
{
    Preset("/qzv-login/v1/login-data-packet", Json("{\"platformId\": \"euw1\"}"));
    Preset("/qzv-vxj-auth/v1/authorization", Json("{\"subject\": \"puuid-2\"}"));
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Validate("Page", kNameKindItemSet).success);
    EXPECT_EQ(CountLog("Call to namecheck failed: OMBREL_EDGE_CLIENT_NOT_AVAILABLE"), 1u);
    EXPECT_EQ(edge.Count(), 0u);
}

}  // namespace
}  // namespace Vesk::Client
