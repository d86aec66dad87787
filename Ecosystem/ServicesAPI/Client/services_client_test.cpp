// The services graph built as the start-up builds it, against a stand-in of the edge on 127.0.0.1
// and the launcher stand-in, with injected clocks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "Ecosystem/ServicesAPI/Client/services_client.h"
#include "Ecosystem/ServicesAPI/Launcher/testing/launcher_stand_in.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::MakeJwt;
using Testing::RecordingService;

constexpr char kMessagingPlugin[] = "vesk-message-service";
constexpr char kJwtPath[] = "/summoner-oedge/v1/regions/NA1/summoners/puuid/P1/jwt";

BindingProperty Text(const std::string& text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

std::string S(const AString& text)
{
    return std::string(text.View());
}

// A launcher client over the stand-in whose initialisation answer the test chooses.
class RecordingLauncherClient final : public KZVClient {
public:
    RecordingLauncherClient(KZVApi* api, bool accept, std::string* settingsOut)
        : KZVClient(api), accept(accept), settingsOut(settingsOut)
    {
    }
    bool Initialize(const LauncherApiSettings& settings) override
    {
        *settingsOut = settings.settingsJson;
        return accept;
    }

private:
    bool accept;
    std::string* settingsOut;
};

class ServicesClientTest : public ::testing::Test {
protected:
    ServicesSetup MakeSetup()
    {
        ServicesSetup setup;
        setup.metrics = &metrics;
        setup.trust = RecordingService::Trust();
        setup.clocks = clock.Clocks();
        setup.launcherSettings.tempRoot = temp.Path();
        return setup;
    }
    void Update() { client->Update(); }
    void DriveUntil(const std::function<bool()>& condition)
    {
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                Update();
                return condition();
            },
            std::chrono::seconds(30)));
    }
    size_t CountRequests(const std::string& path)
    {
        size_t count = 0;
        for (const auto& request : edge.Requests())
            count += request.target == path ? 1 : 0;
        return count;
    }
    // Both scopes of both namespaces, and the operational one.
    void FeedConfiguration(ServicesApiRoutes& routes)
    {
        routes.OnConfigUpdate("qzv.client_settings", "public",
                              {{kEdgeUrlSetting, Text(edge.BaseUrl())}, {kMetricsEnabledSetting, Text("")}});
        routes.OnConfigUpdate("qzv.client_settings", "player", {});
        routes.OnConfigUpdate("qzv.experiments", "public", {});
        routes.OnConfigUpdate("qzv.experiments", "player", {});
        routes.OnConfigUpdate("operational", "public", {});
    }

    Vesk::Testing::TempDir temp;
    Testing::ManualClock clock;
    PromiseRegistry registry;
    RecordingService edge;
    MetricsRegistry metrics{false, false};
    std::unique_ptr<ServicesClient> client;
};

TEST_F(ServicesClientTest, DemonstrationSetUpTokensStoreAndPurchases)
{
    Testing::LogCapture logs;
    const std::string summonerJwt = MakeJwt("{\"id\":42,\"sub\":\"P1\",\"accountId\":7,\"iat\":1000,\"exp\":4600}");
    const std::string accessToken = MakeJwt("{\"sub\":\"P1\"}");
    const std::string sessionToken = "session-secret";
    edge.Answer(kJwtPath, 200, "\"" + summonerJwt + "\"");
    edge.Answer("/catalog/v1/products/PR/store-digests", 200, "{\"data\":{\"digests\":[{\"id\":\"S1\"}]}}");
    edge.Answer("/catalog/v1/products/PR/stores/S1/recipient/P1", 200,
                "{\"data\":{\"id\":\"S1\",\"catalogEntries\":[{\"id\":\"C1\",\"name\":\"Item\"}]}}");
    edge.Answer("/catalog/v1/products/PR/purchases", 200, "{\"data\":{\"id\":\"PU1\",\"idempotencyId\":\"I1\"}}");
    edge.Answer("/catalog/v1/products/PR/purchases/PU1", 200,
                "{\"data\":{\"id\":\"PU1\",\"idempotencyId\":\"I1\",\"purchaseState\":\"COMPLETED\"}}");

    client = StartServices(MakeSetup(), "NA1");
    ASSERT_TRUE(client);
    EXPECT_TRUE(logs.Contains("ServicesAPI setup... complete"));
    ServicesApiRoutes routes(*client, kMessagingPlugin);
    FeedConfiguration(routes);
    ASSERT_TRUE(client->GetClientConfigProvider().IsReady());
    EXPECT_EQ(S(client->EdgeUrl().Get().Value()), edge.BaseUrl());

    client->GetGameSessionTokenSource().SetGameSessionToken(sessionToken);
    client->GetTokenStore().SetAccessToken(accessToken);
    EXPECT_EQ(client->GetGameSessionTokenSource().ConnectionStatus().Get().status, "connected");
    DriveUntil([&] { return client->GetSummonerTokenSource().GetSummonerIdValue().Get().HasValue(); });
    EXPECT_EQ(CountRequests(kJwtPath), 1u);
    EXPECT_EQ(edge.Requests()[0].headers["authorization"], "Bearer " + sessionToken);
    EXPECT_EQ(client->GetSummonerTokenSource().GetAccountIdValue().Get().Value(), 7);
    EXPECT_TRUE(logs.Contains("next refresh in 2880000 ms"));

    client->GetStore().SetProductId("PR");
    DriveUntil([&] { return !client->GetStore().GetCurrentCatalogItem().Get().IsFailed(); });
    EXPECT_TRUE(logs.Contains("Store digests loaded: 1"));

    // A purchase completes on the catalog message.
    PurchaseRequest request;
    request.idempotencyId = "I1";
    client->GetStore().MakePurchase(request);
    DriveUntil([&] { return client->GetStore().Broker().PurchaseId() == "PU1"; });
    BindingResult body = ParseJsonToBindingProperty("{\"path\":\"cap/v1/catalog\",\"data\":\"{\\\"purchaseId\\\":\\\"PU1\\\"}\"}");
    ASSERT_TRUE(body.ok);
    EXPECT_FALSE(routes.OnMessagingData("some-other-plugin", body.value));  // only the messaging plug-in
    EXPECT_TRUE(routes.OnMessagingData(kMessagingPlugin, body.value));
    DriveUntil([&] { return !client->GetStore().Broker().InProgress(); });
    EXPECT_EQ(S(client->GetStore().GetPurchaseResult().Get()->data.purchaseState), "COMPLETED");

    // The next one expires under the injected clock.
    client->GetStore().MakePurchase(request);
    DriveUntil([&] { return client->GetStore().Broker().PurchaseId() == "PU1"; });
    clock.Advance(kPurchaseTimeoutMs + 1);
    Update();
    ASSERT_TRUE(client->GetStore().GetPurchaseResult().Get().IsFailed());
    EXPECT_STREQ(client->GetStore().GetPurchaseResult().Get().GetFailure().GetMessage(), kPurchaseTimedOut);

    // The summoner token is refreshed on time.
    clock.Advance(2880000);
    DriveUntil([&] { return CountRequests(kJwtPath) == 2; });

    // Signing out removes the bearer header.
    client->GetGameSessionTokenSource().SetGameSessionToken(std::nullopt);
    for (const auto& header : client->HttpClient().GetDefaultHeaders())
        EXPECT_NE(header.first, "Authorization");

    client->Shutdown();
    const std::string all = logs.All();
    for (const std::string& secret : {summonerJwt, accessToken, sessionToken})
        EXPECT_EQ(all.find(secret), std::string::npos) << "a token reached the log";
}

TEST_F(ServicesClientTest, InitialisesOnceAndKeepsTheLastEdgeUrl)
{
    client = StartServices(MakeSetup(), "NA1");
    EnvironmentContext environment;
    environment.SetPlatformId("NA1");
    EXPECT_FALSE(client->Initialize(environment));
    ServicesApiRoutes routes(*client, kMessagingPlugin);
    EXPECT_FALSE(routes.OnConfigUpdate("qzv.client_settings", "device", {}));
    FeedConfiguration(routes);
    EXPECT_TRUE(client->Summoner().Ready().Get() == false);  // no session token yet
    client->GetGameSessionTokenSource().SetGameSessionToken(std::string("S"));
    EXPECT_TRUE(client->Summoner().Ready().Get());
    routes.OnConfigUpdate("qzv.client_settings", "public", {});
    EXPECT_EQ(S(client->EdgeUrl().Get().Value()), edge.BaseUrl());  // the key left: the URL stays
    EXPECT_EQ(client->PlatformId(), "NA1");
}

TEST_F(ServicesClientTest, TheMetricsSwitchEnablesOnceAndShutsDownOnFalse)
{
    client = StartServices(MakeSetup(), "NA1");
    ServicesApiRoutes routes(*client, kMessagingPlugin);
    routes.InstallMetricsSwitch(metrics);
    FeedConfiguration(routes);
    ConfigValue& setting = client->GetClientConfigProvider().GetValue(kMetricsEnabledSetting);
    setting.Set(std::nullopt);  // no content: ignored
    EXPECT_FALSE(metrics.IsEnabled());
    BindingProperty on;
    on.SetBool(true);
    setting.Set(on);
    EXPECT_TRUE(metrics.IsEnabled());
    BindingProperty off;
    off.SetBool(false);
    setting.Set(off);
    EXPECT_TRUE(metrics.IsShutDown());
}

TEST_F(ServicesClientTest, TheLauncherEnvironmentStepUsesAPrivateFolderAndFailsClosed)
{
    Testing::LogCapture logs;
    Testing::LauncherStandIn launcher;
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case& row : {Case{"accepted", true}, Case{"refused", false}}) {
        SCOPED_TRACE(row.name);
        std::string settings;
        ServicesSetup setup = MakeSetup();
        setup.launcherApiClient = std::make_unique<RecordingLauncherClient>(launcher.Api(), row.accept, &settings);
        client = StartServices(std::move(setup), "la1");
        EnvironmentContext environment;
        environment.SetPlatformId("la1");
        EXPECT_EQ(client->ApplyEnvironment(environment), row.accept);
        BindingResult parsed = ParseJsonToBindingProperty(settings);
        ASSERT_TRUE(parsed.ok);
        const std::string none;
        EXPECT_EQ(parsed.value.GetMember("default_region").GetStringOr(none), "LA1");
        EXPECT_EQ(parsed.value.GetMember("patchline_id").GetStringOr(none), "LA1");
        EXPECT_TRUE(parsed.value.GetMember("region_data").HasMember("LA1"));
        EXPECT_FALSE(parsed.value.HasMember("veskclient"));
        EXPECT_FALSE(parsed.value.HasMember("vxj_auth"));
        const std::string folder = parsed.value.GetMember("veskgamesapi.persistence-path").GetStringOr(none);
        EXPECT_EQ(folder.rfind(temp.Path() + "/ServicesAPI_", 0), 0u);
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        client.reset();
    }
    EXPECT_TRUE(logs.Contains("SelectEnvironment: KZVClient initialization failed"));

    std::string settings;
    RecordingLauncherClient direct(launcher.Api(), true, &settings);
    ExternalSessionConfiguration session{5000, "app-secret", "key-secret"};
    ASSERT_FALSE(direct.SelectEnvironment("na1", "client", "product", session, MakeSetup().launcherSettings).IsFailed());
    BindingResult parsed = ParseJsonToBindingProperty(settings);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.value.GetMember("veskclient").GetMember("app-port").GetIntegerOr(0), 5000);
    EXPECT_EQ(logs.All().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
