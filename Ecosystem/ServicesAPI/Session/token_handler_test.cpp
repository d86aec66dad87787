// The summoner token handler against a stand-in of the summoner service on 127.0.0.1, with the
// wall clock driven by the test.
#include <gtest/gtest.h>

#include <chrono>

#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Session/token_handler.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::MakeJwt;
using Testing::RecordingService;

constexpr char kJwtPath[] = "/summoner-oedge/v1/regions/NA1/summoners/puuid/P1/jwt";

class SummonerTokenTest : public ::testing::Test {
protected:
    SummonerTokenTest()
    {
        ApplyBearerHeaders(client, std::string("session-token"));
        auto handler = std::make_unique<SummonerTokenHandler>(context, clock.Clocks(), summoner, tokens, topics, config);
        source = std::make_unique<SummonerTokenSource>(std::move(handler));
        tokens.Initialize();
        EnvironmentContext environment;
        environment.platformId = "NA1";
        source->ApplyEnvironment(environment);
        source->Initialize();
    }
    ~SummonerTokenTest() override { context.CancelAll(); }

    void Update()
    {
        client.ProcessCompletions();
        context.Process(true);
        source->Update();
    }
    // Runs updates until the service has seen `count` requests and the handler is idle.
    void DriveUntilRequests(size_t count)
    {
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                Update();
                return edge.RequestCount() >= count && !source->Handler().IsRefreshing();
            },
            std::chrono::seconds(30)));
    }

    Testing::ManualClock clock;
    PromiseRegistry registry;
    PromiseContext context;
    RecordingService edge;
    ServicesHttpClientImpl client{RecordingService::Trust()};
    EdgeUrlValue edgeUrl{Optional<AString>(AString(edge.BaseUrl().c_str()))};
    MetricsRegistry metrics{false, false};
    SummonerContractImpl summoner{&client, &edgeUrl, &metrics};
    TokenStore tokens{context};
    MessagingNotificationSource topics;
    ClientConfigProvider config;
    std::unique_ptr<SummonerTokenSource> source;
};

TEST_F(SummonerTokenTest, FetchesOnceThePuuidIsKnownPublishesTheIdentityAndRefreshesOnTime)
{
    Testing::LogCapture logs;
    const std::string jwt = MakeJwt("{\"id\":42,\"sub\":\"P1\",\"accountId\":7,\"iat\":1000,\"exp\":4600}");
    edge.Answer(kJwtPath, 200, "\"" + jwt + "\"");
    Update();
    EXPECT_EQ(edge.RequestCount(), 0u);  // no PUUID yet

    tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    DriveUntilRequests(1);
    EXPECT_EQ(edge.Requests()[0].target, kJwtPath);
    EXPECT_EQ(source->GetSummonerTokenValue().Get(), std::optional<std::string>(jwt));  // quotes removed
    EXPECT_EQ(source->GetSummonerIdValue().Get().Value(), 42);
    EXPECT_EQ(source->GetAccountIdValue().Get().Value(), 7);
    EXPECT_TRUE(logs.Contains("next refresh in 2880000 ms"));
    EXPECT_EQ(logs.All().find(jwt), std::string::npos);  // the token itself is never logged

    clock.Advance(2880000 - 1);
    Update();
    EXPECT_EQ(edge.RequestCount(), 1u);
    clock.Advance(1);
    DriveUntilRequests(2);

    // A summoner change refetches at once.
    topics.Notify(kSummonerChangeTopic, "{}");
    DriveUntilRequests(3);
}

TEST_F(SummonerTokenTest, FailuresRetryAfterFifteenSecondsUnlessTheSettingTurnsRetryOff)
{
    edge.Answer(kJwtPath, 500, "down");
    tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    DriveUntilRequests(1);
    EXPECT_FALSE(source->GetSummonerTokenValue().Get().has_value());
    clock.Advance(kTokenRetryDelayMs - 1);
    Update();
    EXPECT_EQ(edge.RequestCount(), 1u);
    clock.Advance(1);
    DriveUntilRequests(2);

    BindingProperty off;
    off.SetBool(false);
    config.GetValue(kSummonerRetrySetting).Set(off);
    BindingProperty notBool;
    notBool.SetString("yes");
    config.GetValue(kSummonerRetrySetting).Set(notBool);  // not a bool: unchanged
    EXPECT_FALSE(source->Handler().RetryOnFailure());
    clock.Advance(kTokenRetryDelayMs);
    DriveUntilRequests(3);  // the retry armed before the setting still runs
    clock.Advance(10 * kTokenRetryDelayMs);
    for (int i = 0; i < 5; ++i)
        Update();
    EXPECT_EQ(edge.RequestCount(), 3u);
}

TEST_F(SummonerTokenTest, SummonerChangeDuringARefreshIsRetriedAndUndecodableTokensAreIgnored)
{
    Testing::LogCapture logs;
    edge.Answer(kJwtPath, 200, "\"\"");
    tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    Update();  // the request is on its way
    ASSERT_TRUE(source->Handler().IsRefreshing());
    EXPECT_FALSE(source->Handler().RequestRefresh());
    topics.Notify(kSummonerChangeTopic, "{}");
    EXPECT_TRUE(logs.Contains("SummonerJWT Failed to Refresh on Summoner Change"));
    EXPECT_TRUE(logs.Contains("Scheduling another refresh"));
    DriveUntilRequests(1);
    EXPECT_FALSE(source->GetSummonerTokenValue().Get().has_value());  // two quotes only: ignored
    EXPECT_FALSE(source->Handler().Timer().armed);

    clock.Advance(kSummonerChangeRetryMs);
    DriveUntilRequests(2);
}

TEST_F(SummonerTokenTest, ClaimsThatAreNotAnIdentityPublishNoPartialIdentity)
{
    const std::string jwt = MakeJwt("{\"id\":\"not-a-number\",\"sub\":\"P1\",\"rfo\":60}");
    edge.Answer(kJwtPath, 200, jwt);
    tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    DriveUntilRequests(1);
    EXPECT_TRUE(source->GetSummonerTokenValue().Get().has_value());
    EXPECT_FALSE(source->Handler().CurrentSummoner().Get().has_value());
    EXPECT_FALSE(source->GetSummonerIdValue().Get().HasValue());
}

TEST_F(SummonerTokenTest, AHandlerStartedAfterThePuuidAndReadinessAreKnownFetchesAtOnce)
{
    edge.Answer(kJwtPath, 200, MakeJwt("{\"id\":1,\"sub\":\"P1\",\"rfo\":600}"));
    tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
    DriveUntilRequests(1);
    SummonerTokenSource late(std::make_unique<SummonerTokenHandler>(context, clock.Clocks(), summoner, tokens, topics, config));
    EnvironmentContext environment;
    environment.platformId = "NA1";
    late.ApplyEnvironment(environment);
    late.Initialize();
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            Update();
            late.Update();
            return late.GetSummonerIdValue().Get().HasValue();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(edge.RequestCount(), 2u);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
