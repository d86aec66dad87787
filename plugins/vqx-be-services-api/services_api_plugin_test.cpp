// The services-api plug-in run by the real plug-in manager beside stand-ins of the plug-ins that
// feed it (sign-on, messaging) and a banner plug-in on the product base, with the process's
// services library against its edge stand-in on 127.0.0.1. Library state is read on the
// plug-in's own queue, where the library lives.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/Client/services_client.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Records/store_records.h"
#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "plugin-framework/direct/shoppe_client.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugins/vqx-be-services-api/services_api_plugin.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

namespace SA = ServicesAPI;
using namespace std::chrono_literals;
using Testing::Bool;
using Testing::Members;
using Testing::Text;

constexpr char kServices[] = "vqx-be-services-api";
constexpr char kSignOn[] = "vqx-be-test-sign-on";
constexpr char kMessagingPlugin[] = "vqx-be-vesk-messaging-service";
constexpr char kBanner[] = "vqx-be-test-banner";

constexpr char kAccess[] = "/services-api/player-session/v1/access-token";
constexpr char kUserInfo[] = "/services-api/player-session/v1/user-info-token";
constexpr char kEntitlements[] = "/services-api/player-session/v1/entitlements-token";
constexpr char kGameSession[] = "/services-api/game-session/v1/game-session-token";
constexpr char kMessaging[] = "/services-api/vesk-message-service/v1/data";
constexpr char kAlias[] = "/services-api/identity/v1/player-alias";

std::string Config(const std::string& prefix, const std::string& scope)
{
    return "/services-api/config/v2/client-config/" + prefix + "/" + scope;
}

class ServicesApiPluginTest : public ::testing::Test {
protected:
    ServicesApiPluginTest()
    {
        SA::ServicesSetup setup;
        setup.metrics = &metrics;
        setup.trust = SA::Testing::RecordingService::Trust();
        setup.clocks = clock.Clocks();
        setup.launcherSettings.tempRoot = temp.Path();
        client = SA::StartServices(std::move(setup), "NA1");
        handle = MakeServicesApiHandle(*client);
        handle.update = [this] {
            ++updates;
            client->Update();
        };
    }
    ~ServicesApiPluginTest() override { client->Shutdown(); }
    // The plug-ins end before the library they use.
    void TearDown() override { harness.Stop(); }

    // Starts the plug-ins with the library's handle and metrics in the start-up record.
    void StartPlugins()
    {
        harness.StartupInfo().SetServicesApi(&handle);
        harness.StartupInfo().SetMetrics(&metrics);
        ASSERT_TRUE(harness.Start());
    }

    // A request of a plug-in through its CoreApi table: 0 on success, else the failure's status.
    int32_t Send(const std::string& caller, int32_t method, const std::string& path,
                 const std::optional<BindingProperty>& body = std::nullopt)
    {
        const Testing::Reply reply = harness.Call(caller, method, path, body);
        return reply.Ok() ? 0 : reply.status;
    }

    // Every namespace the library waits for, in both scopes and without values: from then on
    // each update is published at once.
    void CompleteConfiguration(const std::string& caller)
    {
        for (const char* prefix : {"qzv.client_settings", "qzv.experiments", "operational"}) {
            for (const char* scope : {"public", "player"})
                EXPECT_EQ(Send(caller, kHttpMethodPost, Config(prefix, scope), Members({})), 0);
        }
    }

    // A request of the local API's outside clients (HTTPS with the local API's token): its status.
    int32_t SendFromOutside(int32_t method, const std::string& path,
                            const std::optional<BindingProperty>& body = std::nullopt)
    {
        return harness.CallFromOutside(method, path, body).status;
    }

    // Runs the body as a job of the services-api plug-in's queue and waits for it.
    void OnServicesQueue(const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(kServices, body)); }
    void OnBanner(const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(kBanner, body)); }

    std::optional<std::string> Token(SA::TextValue& (SA::TokenStore::*value)())
    {
        std::optional<std::string> token;
        OnServicesQueue([&] { token = (client->GetTokenStore().*value)().Get(); });
        return token;
    }
    std::optional<std::string> GameSessionToken()
    {
        std::optional<std::string> token;
        OnServicesQueue([&] { token = client->GetGameSessionTokenSource().GameSessionToken().Get(); });
        return token;
    }

    Vesk::Testing::TempDir temp;
    SA::Testing::ManualClock clock;
    SA::PromiseRegistry registry;
    SA::Testing::RecordingService edge;
    SA::MetricsRegistry metrics{false, false};
    std::unique_ptr<SA::ServicesClient> client;
    ServicesApiHandle handle;
    std::atomic<int> updates{0};
    Testing::PluginTestHarness harness{{
        Testing::Plugin(kServices, &CreateServicesApiPlugin),
        Testing::StandIn(kSignOn, {kServices}),
        Testing::StandIn(kMessagingPlugin, {kServices}),
        Testing::TestPlugin<OmbrelPlugin>(kBanner, {kServices}),
    }};
};

TEST_F(ServicesApiPluginTest, TokenRoutesSetAndClearTheLibrarysTokensForPluginsOnly)
{
    StartPlugins();
    const std::string secret = "access-secret-1234";
    struct Row {
        const char* path;
        const char* argument;
        SA::TextValue& (SA::TokenStore::*value)();
    };
    const Row rows[] = {
        {kAccess, "accessToken", &SA::TokenStore::GetAccessTokenValue},
        {kUserInfo, "userInfoToken", &SA::TokenStore::GetUserInfoTokenValue},
        {kEntitlements, "entitlementsToken", &SA::TokenStore::GetEntitlementsTokenValue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // The local API's outside clients may not set a bearer token (named in the query: over HTTP
        // the body feeds only body arguments).
        EXPECT_EQ(SendFromOutside(kHttpMethodPut, std::string(row.path) + "?" + row.argument + "=forged"), 403);
        EXPECT_FALSE(Token(row.value));
        EXPECT_EQ(Send(kSignOn, kHttpMethodPut, row.path, Text(secret)), 0);
        EXPECT_EQ(Token(row.value), secret);
        EXPECT_EQ(Send(kSignOn, kHttpMethodDelete, row.path), 0);
        EXPECT_FALSE(Token(row.value));
        EXPECT_EQ(Send(kSignOn, kHttpMethodPut, row.path, Text(secret + "2")), 0);
        EXPECT_EQ(Token(row.value), secret + "2");
    }
    EXPECT_EQ(SendFromOutside(kHttpMethodPut, std::string(kGameSession) + "?gameSessionToken=forged"), 403);
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kGameSession, Text("gst-secret")), 0);
    EXPECT_EQ(GameSessionToken(), "gst-secret");
    // No route removes the game session token: signing out (the access token's removal) does.
    EXPECT_EQ(Send(kSignOn, kHttpMethodDelete, kGameSession), 404);
    EXPECT_EQ(Send(kSignOn, kHttpMethodDelete, kAccess), 0);
    EXPECT_FALSE(GameSessionToken());

    const std::vector<Testing::LogLine> lines = harness.Log().Lines();
    bool logged = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("gst-secret"), std::string::npos) << line.text;
        logged = logged || line.text.find("Updating access token: <redacted") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(ServicesApiPluginTest, ConfigurationMessagingAndAliasReachTheLibrary)
{
    StartPlugins();

    CompleteConfiguration(kSignOn);
    // Namespaces and scopes.
    struct Row {
        const char* name;
        std::string prefix;
        std::string scope;
        std::string key;
        const char* warning;  // null: accepted
    };
    const Row rows[] = {
        {"capital scope", "qzv.store", "Public", "qzv.store.a",
         "Recieved config update for unexpected scope: Public"},
        {"namespace without the dot", "qzv", "public", "qzv.a", "Recieved config update for unexpected namespace: qzv"},
        {"operational", "operational", "public", "operational.a", nullptr},
        {"qzv namespace", "qzv.store", "public", "qzv.store.a", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        harness.Log().Clear();
        const BindingProperty data = Members({{row.key.c_str(), Text("v")}});
        EXPECT_EQ(Send(kSignOn, kHttpMethodPost, Config(row.prefix, row.scope), data), 0);
        if (row.scope == "public") {
            EXPECT_EQ(Send(kSignOn, kHttpMethodPost, Config(row.prefix, "player"), Members({})), 0);
        }
        std::optional<BindingProperty> value;
        OnServicesQueue([&] {
            SA::ClientConfigProvider& config = client->GetClientConfigProvider();
            SA::ClientConfigStore& store = row.prefix == "operational" ? config.Operational() : config.General();
            value = store.Value(row.key).Get();
        });
        if (row.warning != nullptr) {
            EXPECT_TRUE(harness.Log().Has(row.warning));
            EXPECT_FALSE(value);
        } else {
            ASSERT_TRUE(value);
            EXPECT_EQ(value->ToString(), "v");
        }
    }
    EXPECT_EQ(SendFromOutside(kHttpMethodPost, Config("qzv.store", "public"), Members({})), 403);

    // Messaging: a number arrives as its text; only the messaging plug-in may send.
    std::vector<std::string> delivered;
    uint32_t observer = 0;
    OnServicesQueue([&] {
        observer = client->GetMessagingNotificationSource().Topic("/qzv/v1/news").AddObserver(
            [&](const BindingProperty& message, uint32_t) { delivered.push_back(message.ToString()); });
    });
    BindingProperty number;
    number.SetSigned(42);
    const BindingProperty message = Members({{"path", Text("/qzv/v1/news")}, {"data", number}});
    EXPECT_EQ(Send(kSignOn, kHttpMethodPost, kMessaging, message), 403);
    EXPECT_EQ(SendFromOutside(kHttpMethodPost, kMessaging, message), 403);
    EXPECT_EQ(Send(kMessagingPlugin, kHttpMethodPost, kMessaging, message), 0);
    OnServicesQueue([&] {
        EXPECT_EQ(delivered, std::vector<std::string>{"42"});
        client->GetMessagingNotificationSource().Topic("/qzv/v1/news").RemoveObserver(observer);
    });

    // Alias: both members or nothing.
    const auto alias = [&] {
        std::optional<SA::PlayerAlias> value;
        OnServicesQueue([&] { value = client->GetPlayerAliasSource().GetPlayerAliasValue().Get(); });
        return value;
    };
    harness.Log().Clear();
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kAlias, Members({{"gameName", Text("Ann")}})),
              0);
    EXPECT_FALSE(alias());
    EXPECT_FALSE(harness.Log().Has("Updating player alias"));
    EXPECT_EQ(SendFromOutside(kHttpMethodPut, kAlias,
                              Members({{"gameName", Text("X")}, {"tagLine", Text("Y")}})),
              403);
    EXPECT_FALSE(alias());
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kAlias,
                   Members({{"gameName", Text("Ann")}, {"tagLine", Text("EUW")}})),
              0);
    const std::optional<SA::PlayerAlias> set = alias();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->gameName, "Ann");
    EXPECT_EQ(set->tagLine, "EUW");
}

TEST_F(ServicesApiPluginTest, TheTimerUpdatesTheLibraryAndTheMetricsSettingSwitchesMetrics)
{
    StartPlugins();
    const int before = updates.load();
    EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return updates.load() >= before + 3; }, 10s));
    const auto deliver = [&](const BindingProperty& value) {
        EXPECT_EQ(Send(kSignOn, kHttpMethodPost, Config("qzv.client_settings", "public"),
                       Members({{SA::kMetricsEnabledSetting, value}})),
                  0);
    };
    const auto state = [&] {
        std::pair<bool, bool> enabledAndShutDown;
        OnServicesQueue([&] { enabledAndShutDown = {metrics.IsEnabled(), metrics.IsShutDown()}; });
        return enabledAndShutDown;
    };
    CompleteConfiguration(kSignOn);
    deliver(Bool(true));  // the first value: enabled
    EXPECT_EQ(state(), std::make_pair(true, false));
    deliver(Text("yes"));  // not a bool: false, final
    EXPECT_EQ(state().second, true);
    deliver(Bool(true));
    EXPECT_EQ(state().second, true);
}

TEST_F(ServicesApiPluginTest, APartTheLibraryLacksHasNoRoute)
{
    handle.gameSessionTokenHolder = nullptr;
    StartPlugins();
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kGameSession, Text("t")), 404);
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kAccess, Text("t")), 0);
}

// The product base's default shop client: operations run on the services-api plug-in's queue
// against the library's shop of the services handle, and the answers reach the banner's mirrors.
TEST_F(ServicesApiPluginTest, TheProductBasesShopClientReachesTheLibrarysShop)
{
    StartPlugins();
    auto& banner = harness.Get<OmbrelPlugin>(kBanner);
    SmogworxShoppeClient* shop = banner.GetSmogworxShoppeClient();
    ASSERT_NE(shop, nullptr);
    bool subscribed = false;
    OnBanner([&] { subscribed = shop->SubscribeObservables(); });
    EXPECT_TRUE(subscribed);
    // The library (no product id configured) reaches the store stand-in once it has the edge URL and a session token.
    edge.Answer("/catalog/v1/products//stores", 200, "{\"data\":[{\"id\":\"S1\",\"name\":\"Main\"}]}");
    CompleteConfiguration(kSignOn);
    EXPECT_EQ(Send(kSignOn, kHttpMethodPost, Config("qzv.client_settings", "public"),
                   Members({{SA::kEdgeUrlSetting, Text(edge.BaseUrl())}})),
              0);
    EXPECT_EQ(Send(kSignOn, kHttpMethodPut, kGameSession, Text("gst")), 0);

    // Every new value of the mirror, seen on the banner's queue.
    std::atomic<bool> loaded{false};
    std::string storeName;  // written and read on the banner's queue
    uint32_t observer = 0;
    OnBanner([&] {
        observer = shop->GetStores().AddObserver([&](const auto& value, uint32_t) {
            if (value.IsFailed() || value.GetValue().data.empty())
                return;
            storeName = std::string(value.GetValue().data[0].name.View());
            loaded = true;
        });
    });
    OnBanner([&] { shop->LoadActiveStoresByIds(SA::Array<AString>{AString("S1")}); });
    EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return loaded.load(); }, 20s));
    OnBanner([&] {
        EXPECT_EQ(storeName, "Main");
        shop->GetStores().RemoveObserver(observer);
    });
    OnBanner([&] { shop->UnsubscribeObservables(); });
}

}  // namespace
}  // namespace Vesk::Client
