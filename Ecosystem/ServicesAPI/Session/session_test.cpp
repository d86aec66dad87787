// The session components: game session status, messaging topics, the token store, the client
// configuration provider and refresh delays.
#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/Session/client_config_provider.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Session/token_handler.h"
#include "Ecosystem/ServicesAPI/Session/token_store.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::MakeJwt;

BindingProperty Text(const char* text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

TEST(GameSessionTokenSourceTest, StatusFollowsTheTokenAndTokenRequestsAreNotImplemented)
{
    PromiseRegistry registry;
    PromiseContext context;
    GameSessionTokenSource source(context);
    ASSERT_TRUE(source.Initialize());
    EXPECT_FALSE(source.ConnectionStatus().Get().connected);
    EXPECT_EQ(source.ConnectionStatus().Get().status, "initializing");
    source.SetGameSessionToken(std::string("S"));
    EXPECT_TRUE(source.ConnectionStatus().Get().connected);
    EXPECT_EQ(source.ConnectionStatus().Get().status, "connected");
    EXPECT_EQ(source.ConnectionStatus().Get().error, "no_error");
    source.SetGameSessionToken(std::nullopt);
    EXPECT_FALSE(source.ConnectionStatus().Get().connected);
    EXPECT_EQ(source.ConnectionStatus().Get().status, "initializing");

    Promise<void>& request = source.RequestToken();
    EXPECT_EQ(request.GetState(), kPromiseRejected);
    EXPECT_STREQ(request.GetFailure().GetMessage(), "NOT_IMPLEMENTED");
}

TEST(MessagingNotificationSourceTest, TopicsAreSharedUntilShutdownAndMessagesAreNotKept)
{
    MessagingNotificationSource source;
    TopicValue& first = source.Topic("cap/v1/catalog");
    EXPECT_EQ(&first, &source.Topic("cap/v1/catalog"));
    std::vector<std::string> seen;
    first.AddObserver([&](const BindingProperty& message, uint32_t) {
        static const std::string kNone;
        seen.push_back(message.GetStringOr(kNone));
    });
    source.Notify("cap/v1/catalog", "{\"a\":1}");
    ASSERT_EQ(seen, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_TRUE(first.Get().IsEmpty());  // delivered, not stored

    source.Shutdown();
    TopicValue& fresh = source.Topic("cap/v1/catalog");
    EXPECT_NE(&fresh, &first);
    EXPECT_EQ(fresh.ObserverCount(), 0u);
    source.Notify("cap/v1/catalog", "late");
    EXPECT_EQ(seen.size(), 1u);
}

TEST(TokenStoreTest, PuuidComesFromTheAccessTokensSubClaim)
{
    struct Case {
        const char* name;
        std::string token;
        std::optional<std::string> puuid;
    };
    const Case cases[] = {
        {"jwt with sub", MakeJwt("{\"sub\":\"P1\"}"), "P1"},
        {"single dot", "abc.def", std::nullopt},
        {"no sub", MakeJwt("{\"name\":\"x\"}"), std::nullopt},
        {"numeric sub", MakeJwt("{\"sub\":5}"), std::nullopt},
        {"payload not json", "a." + Base64UrlEncodeNoPadding("nope", 4) + ".c", std::nullopt},
        {"not a token", "plain", std::nullopt},
    };
    PromiseRegistry registry;
    PromiseContext context;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TokenStore store(context);
        ASSERT_TRUE(store.Initialize());
        store.SetAccessToken(row.token);
        EXPECT_EQ(store.GetPuuidValue().Get(), row.puuid);
    }
}

TEST(TokenStoreTest, SigningOutClearsThePuuidAndEmptyTokensArePublished)
{
    PromiseRegistry registry;
    PromiseContext context;
    TokenStore store(context);
    store.Initialize();
    int notified = 0;
    store.GetPuuidValue().AddObserver([&](const OptionalText&, uint32_t) { ++notified; });
    store.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    store.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    EXPECT_EQ(notified, 2);  // the same PUUID again still notifies
    store.SetAccessToken(std::string("not-a-jwt"));
    EXPECT_EQ(store.GetPuuidValue().Get(), std::optional<std::string>("P1"));
    store.SetAccessToken(std::nullopt);
    EXPECT_FALSE(store.GetPuuidValue().Get().has_value());

    bool sawEmpty = false;
    store.GetUserInfoTokenValue().AddObserver([&](const OptionalText& value, uint32_t) { sawEmpty = !value; });
    store.SetUserInfoToken(std::nullopt);
    EXPECT_TRUE(sawEmpty);
}

TEST(RefreshDelayTest, ClaimsGiveBoundedDelays)
{
    struct Case {
        const char* claims;
        std::optional<uint64_t> low;
        std::optional<uint64_t> high;
    };
    const Case cases[] = {
        {"{\"iat\":1000,\"exp\":4600}", 2700000, 3060000},
        {"{\"rfo\":120,\"iat\":1000,\"exp\":4600}", 120000, 120000},  // rfo decides
        {"{\"rfa\":1600,\"iat\":1000}", 600000, 600000},
        {"{\"rfo\":0}", kMinimumRefreshDelayMs, kMinimumRefreshDelayMs},  // no refetch every tick
        {"{\"rfa\":900,\"iat\":1000}", kTokenRetryDelayMs, kTokenRetryDelayMs},  // rfa before iat
        {"{\"iat\":1000,\"exp\":1000}", kTokenRetryDelayMs, kTokenRetryDelayMs},
        {"{\"iat\":1000,\"exp\":500}", kTokenRetryDelayMs, kTokenRetryDelayMs},
        {"{\"rfo\":99999999999999999}", kMinimumRefreshDelayMs, std::nullopt},  // no overflow
        {"{\"sub\":\"x\"}", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.claims);
        BindingResult parsed = ParseJsonToBindingProperty(row.claims);
        ASSERT_TRUE(parsed.ok);
        for (float jitterSign : {-1.0f, 0.0f, 1.0f}) {
            auto edge = [jitterSign](float low, float high) { return jitterSign < 0 ? low : jitterSign > 0 ? high : 0.0f; };
            std::optional<uint64_t> delay = ComputeRefreshDelay(parsed.value, edge);
            if (!row.low) {
                EXPECT_FALSE(delay.has_value());
                continue;
            }
            ASSERT_TRUE(delay.has_value());
            EXPECT_GE(*delay, *row.low);
            if (row.high) {
                EXPECT_LE(*delay, *row.high);
            }
        }
    }
}

class ClientConfigProviderTest : public ::testing::Test {
protected:
    void Register() { ASSERT_TRUE(provider.ApplyEnvironment(EnvironmentContext{})); }
    void SendBothScopes(const std::string& name, const ConfigValues& values)
    {
        provider.SetNamespaceValues(name, values, kConfigScopePublic);
        provider.SetNamespaceValues(name, {}, kConfigScopePlayer);
    }
    ClientConfigProvider provider;
};

TEST_F(ClientConfigProviderTest, NothingIsPublishedUntilEveryRegisteredNamespaceHasBothScopes)
{
    Register();
    ConfigValue& url = provider.GetValue("qzv.client_settings.ombrel_edge.url");
    int calls = 0;
    url.AddObserver([&](const std::optional<BindingProperty>&, uint32_t) { ++calls; });
    // The provider's readiness is recomputed, and published, whenever a store becomes ready.
    std::vector<bool> readiness;
    provider.Ready().AddObserver([&](const bool& ready, uint32_t) { readiness.push_back(ready); });
    provider.SetNamespaceValues("qzv.client_settings", {{"qzv.client_settings.ombrel_edge.url", Text("https://e")}},
                                kConfigScopePublic);
    provider.SetNamespaceValues("qzv.client_settings", {}, kConfigScopePlayer);
    // An unregistered namespace with one scope does not hold the configuration back.
    provider.SetNamespaceValues("other", {{"other.k", Text("v")}}, kConfigScopePublic);
    EXPECT_FALSE(provider.IsReady());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(provider.HasValue("qzv.client_settings.ombrel_edge.url"));

    EXPECT_TRUE(readiness.empty());
    SendBothScopes("qzv.experiments", {});
    EXPECT_FALSE(provider.IsReady());  // the operational namespace has not arrived
    EXPECT_EQ(calls, 1);               // but the general store is complete
    EXPECT_EQ(readiness, std::vector<bool>{false});
    provider.SetNamespaceValues("operational", {}, kConfigScopePublic);
    EXPECT_TRUE(provider.IsReady());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(readiness, (std::vector<bool>{false, true}));
    provider.SetNamespaceValues("operational", {}, kConfigScopePublic);  // a store is ready only once
    EXPECT_EQ(readiness, (std::vector<bool>{false, true}));
    ASSERT_TRUE(url.Get().has_value());
    const std::string none;
    EXPECT_EQ(url.Get()->GetStringOr(none), "https://e");
}

TEST_F(ClientConfigProviderTest, PlayerValuesWinUnlessEmptyAndVanishedKeysLoseTheirValue)
{
    Register();
    BindingProperty empty;
    provider.SetNamespaceValues("qzv.experiments", {{"qzv.experiments.a", Text("public-a")}, {"qzv.experiments.b", Text("public-b")}},
                                kConfigScopePublic);
    provider.SetNamespaceValues("qzv.experiments", {{"qzv.experiments.a", Text("player-a")}, {"qzv.experiments.b", empty}},
                                kConfigScopePlayer);
    SendBothScopes("qzv.client_settings", {});
    const std::string none;
    EXPECT_EQ(provider.GetValue("qzv.experiments.a").Get()->GetStringOr(none), "player-a");
    EXPECT_EQ(provider.GetValue("qzv.experiments.b").Get()->GetStringOr(none), "public-b");

    int republished = 0;
    provider.GetValue("qzv.experiments.b").AddObserver([&](const std::optional<BindingProperty>&, uint32_t) { ++republished; });
    provider.SetNamespaceValues("qzv.experiments", {{"qzv.experiments.b", Text("public-b")}}, kConfigScopePublic);
    EXPECT_EQ(provider.GetValue("qzv.experiments.a").Get()->GetStringOr(none), "player-a");  // player keeps it
    provider.SetNamespaceValues("qzv.experiments", {}, kConfigScopePlayer);
    EXPECT_FALSE(provider.GetValue("qzv.experiments.a").Get().has_value());
    EXPECT_EQ(republished, 2);
}

TEST_F(ClientConfigProviderTest, OperationalKeysHaveTheirOwnStoreAndShutdownDropsObservers)
{
    ConfigValue& operational = provider.GetValue("operational.flag");
    ConfigValue& general = provider.General().Value("operational.flag");
    EXPECT_NE(&operational, &general);
    Register();
    provider.SetNamespaceValues("operational", {{"operational.flag", Text("on")}}, kConfigScopePublic);
    EXPECT_TRUE(operational.Get().has_value());
    SendBothScopes("qzv.client_settings", {});
    SendBothScopes("qzv.experiments", {{"qzv.experiments.x", Text("1")}});
    ASSERT_TRUE(provider.IsReady());

    int calls = 0;
    ConfigValue& x = provider.GetValue("qzv.experiments.x");
    x.AddObserver([&](const std::optional<BindingProperty>&, uint32_t) { ++calls; });
    provider.Shutdown();
    x.Set(std::nullopt);  // still a valid reference after shutdown
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(provider.IsReady());
}

TEST_F(ClientConfigProviderTest, StringBindingPublishesTextsAndSkipsOtherKinds)
{
    ClientConfigStringBinding binding("qzv.client_settings.ombrel_edge.url", provider);
    ConfigValue& source = provider.GetValue("qzv.client_settings.ombrel_edge.url");
    source.Set(Text("https://edge"));
    ASSERT_TRUE(binding.Get().HasValue());
    EXPECT_EQ(binding.Get().Value(), AString("https://edge"));
    BindingProperty number;
    number.SetSigned(4);
    source.Set(number);
    EXPECT_EQ(binding.Get().Value(), AString("https://edge"));
    source.Set(std::nullopt);
    EXPECT_FALSE(binding.Get().HasValue());
}

}  // namespace
}  // namespace Vesk::ServicesAPI
