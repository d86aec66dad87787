// Contract calls through the real services HTTP client to a stand-in of the edge on 127.0.0.1
// (TLS with the test authority), and their request metrics through to a capture collector.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Ecosystem/ServicesAPI/Contracts/loadouts_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/parties_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::RecordingService;

MetricsSettings CollectorSettings(const RecordingService& collector)
{
    MetricsSettings settings;
    settings.collectorUrl = collector.BaseUrl() + "/opmon/collector/v3/events/rfc422Metrics";
    settings.trust = RecordingService::Trust();
    return settings;
}

class ContractEndToEndTest : public ::testing::Test {
protected:
    ContractEndToEndTest()
    {
        ApplyBearerHeaders(client, std::string("session-token"));
    }

    // Runs the services thread's update until the call has settled.
    void Drive(const bool& done)
    {
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                client.ProcessCompletions();
                context.Process(true);
                return done;
            },
            std::chrono::seconds(30)));
    }

    PromiseRegistry registry;
    PromiseContext context;
    RecordingService edge;
    RecordingService collector;
    ServicesHttpClientImpl client{RecordingService::Trust()};
    EdgeUrlValue edgeUrl{Optional<AString>(AString(edge.BaseUrl().c_str()))};
    MetricsRegistry metrics{true, false, CollectorSettings(collector)};
    SummonerContractImpl summoner{&client, &edgeUrl, &metrics};
    PartiesEdgeContractImpl parties{&client, &edgeUrl, &metrics};
    std::unique_ptr<LoadoutsContractImpl> loadouts = CreateLoadoutsContract(&client, &edgeUrl, &metrics);
};

TEST_F(ContractEndToEndTest, PostWithRecordBodyCarriesTheSessionHeadersAndDecodesTheAnswer)
{
    edge.Answer("/gsm/v1/loadouts/v4/loadouts", 200,
                "{\"id\":\"L1\",\"name\":\"mine\",\"loadout\":{\"slot\":{\"itemId\":5000000000,\"data\":{\"k\":\"v\"}}},"
                "\"validationErrors\":[{\"code\":1}],\"unknown\":true}");
    CreateLoadoutRequestDTO request;
    request.loadout.name = "mine";
    request.loadout.loadout["slot"].itemId = 0;  // zero is not sent
    bool done = false;
    LoadoutDTO answer;
    loadouts->createLoadout(context, Optional<AString>(AString("player 1")), request)
        .Then([&](LoadoutDTO& value) {
            answer = value;
            done = true;
        });
    Drive(done);

    ASSERT_EQ(edge.RequestCount(), 1u);
    const Testing::RecordedRequest sent = edge.Requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/gsm/v1/loadouts/v4/loadouts?playerId=player%201");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer session-token");
    EXPECT_EQ(sent.headers.at("content-type"), "application/json");
    EXPECT_EQ(sent.headers.at("accept"), "application/json");
    EXPECT_EQ(sent.body, "{\"loadout\":{\"loadout\":{\"slot\":{\"contentId\":\"\",\"data\":{},\"inventoryType\":\"\"}},"
                         "\"name\":\"mine\",\"scope\":\"\"}}");
    EXPECT_EQ(answer.id.View(), "L1");
    ASSERT_NE(answer.loadout.Find("slot"), nullptr);
    EXPECT_EQ(answer.loadout.Find("slot")->itemId, 5000000000);
    EXPECT_EQ(BindingPropertyToJson(answer.validationErrors, nullptr, ""), "[{\"code\":1}]");
}

TEST_F(ContractEndToEndTest, PathValuesCannotLeaveTheirSegment)
{
    edge.Answer("/summoner-oedge/v1/regions/EUW1/summoners/puuid/a%2Fb%3Fc%23d", 200,
                "{\"id\":8000000000,\"puuid\":\"a/b?c#d\",\"unnamed\":true}");
    bool done = false;
    SummonerDto answer;
    summoner.getSummonerByPUUID(context, AString("EUW1"), AString("a/b?c#d")).Then([&](SummonerDto& value) {
        answer = value;
        done = true;
    });
    Drive(done);
    EXPECT_EQ(edge.Requests()[0].target, "/summoner-oedge/v1/regions/EUW1/summoners/puuid/a%2Fb%3Fc%23d");
    EXPECT_FALSE(edge.Requests()[0].hasBody);
    EXPECT_EQ(answer.id, 8000000000);
    EXPECT_TRUE(answer.unnamed);
}

TEST_F(ContractEndToEndTest, PlainHttpEdgeNeverReceivesTheToken)
{
    edgeUrl.Set(Optional<AString>(AString(("http://127.0.0.1:" + edge.BaseUrl().substr(edge.BaseUrl().rfind(':') + 1))
                                              .c_str())));
    bool done = false;
    std::string message;
    Promise<PlayerDto>& call = parties.getPlayer(context, AString("p"));
    call.Then([](PlayerDto&) {});
    call.Catch([&](Failure& failure) {
        message = failure.GetMessage();
        done = true;
    });
    Drive(done);
    EXPECT_EQ(message, kInvalidServiceUrlFailure);
    EXPECT_EQ(edge.RequestCount(), 0u);
}

TEST_F(ContractEndToEndTest, FailuresAndTypeErrorsAreCountedAndReachTheCollector)
{
    edge.Answer("/parties-oedge/v1/players/p", 404, "{\"errorCode\":\"NOT_FOUND\"}");
    edge.Answer("/parties-oedge/v1/parties/x/members/p/voiceToken", 200, "voice-token");
    edge.Answer("/summoner-oedge/v1/regions/R/checkname", 200, "{\"not\":\"a bool\"}");

    int32_t playerCode = 0;
    bool playerDone = false;
    Promise<PlayerDto>& player = parties.getPlayer(context, AString("p"));
    player.Then([](PlayerDto&) {});
    player.Catch([&](Failure& failure) {
        playerCode = failure.GetCode();
        playerDone = true;
    });
    Drive(playerDone);
    EXPECT_EQ(playerCode, 404);

    std::string voice;
    bool voiceDone = false;
    parties.getMemberVoiceToken(context, AString("x"), AString("p")).Then([&](AString& token) {
        voice = std::string(token.View());
        voiceDone = true;
    });
    Drive(voiceDone);
    EXPECT_EQ(voice, "voice-token");

    int32_t checkCode = 0;
    bool checkDone = false;
    Promise<bool>& check = summoner.checkSummonerName(context, AString("R"), Optional<AString>(AString("n")));
    check.Then([](bool&) {});
    check.Catch([&](Failure& failure) {
        checkCode = failure.GetCode();
        checkDone = true;
    });
    Drive(checkDone);
    EXPECT_EQ(checkCode, 500);

    MetricsPlatformInfo info;
    info.Set("EUW1", "ZJQ");
    metrics.SetCommonAttributes(info);
    metrics.SetEnabled(true);
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            metrics.Tick();
            return collector.RequestCount() >= 1 && metrics.Context().GetPromiseCount() == 0;
        },
        std::chrono::seconds(30)));
    BindingResult parsed = ParseJsonToBindingProperty(collector.Requests()[0].body);
    ASSERT_TRUE(parsed.ok);
    BindingProperty entries = parsed.value[size_t{0}]["metrics"];
    std::map<std::string, int64_t> counted;
    for (size_t i = 0; i < entries.GetSize(); ++i) {
        std::string name = entries[i]["name"].ToString();
        name = name.substr(std::string("qzv.client-operations.").size());
        name = name.substr(0, name.find('.'));
        if (name != "latency")
            counted[entries[i]["attributes"]["operation"].ToString() + " " + name] = entries[i]["value"].ToInt64Or(-1);
    }
    EXPECT_EQ(counted, (std::map<std::string, int64_t>{
                           {"client-request-PartiesEdge-getMemberVoiceToken traffic", 1},
                           {"client-request-PartiesEdge-getPlayer error", 1},
                           {"client-request-PartiesEdge-getPlayer traffic", 1},
                           {"client-request-Summoner-checkSummonerName error", 1},
                           {"client-request-Summoner-checkSummonerName traffic", 1},
                       }));
}

}  // namespace
}  // namespace Vesk::ServicesAPI
