// The shared mechanics of the contracts: base URLs, encoded path values, the ready flag, metric
// names, and how an answer, a failure or an unencodable body ends a call.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"
#include "Ecosystem/ServicesAPI/Contracts/testing/contract_table_support.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {
namespace {

std::mutex g_logLock;
std::vector<std::string> g_logLines;

void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> guard(g_logLock);
    g_logLines.emplace_back(line);
}

class ContractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        g_logLines.clear();
        SetLogWriter(&CaptureLog);
    }
    void TearDown() override
    {
        SetLogWriter(nullptr);
        context.CancelAll();
    }
    std::vector<std::string> Logs()
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        return g_logLines;
    }

    // Settles the last request as the HTTP client would and runs the passes that follow.
    void Answer(const std::string& body)
    {
        contracts.client.promises.back()->Resolve(body);
        Pass();
    }
    void Fail(int32_t code)
    {
        Failure failure("Request failed with HTTP code {responseCode}: {body}", code, "nope");
        failure.SetCode(code);
        contracts.client.promises.back()->Reject(failure);
        Pass();
    }
    void Pass()
    {
        for (int i = 0; i < 4; ++i)
            context.Process(false);
    }
    int64_t Counter(const ServiceContractBase& contract, size_t method, const char* which)
    {
        const RequestMetrics& metrics = contract.Metrics(method);
        MetricCounter* counter = std::string(which) == "traffic" ? metrics.traffic
                                 : std::string(which) == "error" ? metrics.error
                                                                 : metrics.latency;
        return counter->load();
    }

    template <typename T>
    struct Outcome {
        bool resolved = false;
        bool rejected = false;
        T value{};
        Failure failure;
    };
    template <typename T>
    void Watch(Promise<T>& promise, Outcome<T>& outcome)
    {
        promise.Then([&outcome](T& value) {
            outcome.resolved = true;
            outcome.value = value;
        });
        promise.Catch([&outcome](Failure& failure) {
            outcome.rejected = true;
            outcome.failure = failure;
        });
    }

    PromiseRegistry registry;
    PromiseContext context;
    Contracts contracts;
};

TEST_F(ContractTest, BaseUrlsAndPathValuesShapeTheRequest)
{
    struct Row {
        const char* what;
        const char* edge;
        std::string override;
        bool loopback;
        const char* name;
        const char* url;  // null: nothing may be sent
    };
    const Row rows[] = {
        {"path value with slash, query and fragment marks", "https://edge.test", "", false, "a/b?c#d",
         "https://edge.test/summoner-oedge/v1/regions/R/summoners/name/a%2Fb%3Fc%23d"},
        {"dot segments stay inside one segment", "https://edge.test", "", false, "../..",
         "https://edge.test/summoner-oedge/v1/regions/R/summoners/name/..%2F.."},
        {"non-ASCII bytes", "https://edge.test", "", false, "\xC3\xA9 x",
         "https://edge.test/summoner-oedge/v1/regions/R/summoners/name/%C3%A9%20x"},
        {"the override wins", "https://edge.test", "https://other.test", false, "n",
         "https://other.test/summoner-oedge/v1/regions/R/summoners/name/n"},
        {"no edge URL", nullptr, "", false, "n", nullptr},
        {"empty edge URL", "", "", false, "n", nullptr},
        {"plain http edge URL", "http://edge.test", "", false, "n", nullptr},
        {"loopback http without the test setting", "http://127.0.0.1:1", "", false, "n", nullptr},
        {"loopback http with the test setting", "http://127.0.0.1:1", "", true, "n",
         "http://127.0.0.1:1/summoner-oedge/v1/regions/R/summoners/name/n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        contracts.client.sent.clear();
        contracts.edge.Set(row.edge != nullptr ? EdgeUrl(row.edge) : Optional<AString>());
        contracts.summoner.SetSettings({row.override, row.loopback});
        Outcome<SummonerDto> outcome;
        Watch(contracts.summoner.getSummonerByName(context, AString("R"), AString(row.name)), outcome);
        Pass();
        if (row.url == nullptr) {
            EXPECT_TRUE(contracts.client.sent.empty());
            EXPECT_TRUE(outcome.rejected);
            EXPECT_STREQ(outcome.failure.GetMessage(), kInvalidServiceUrlFailure);
        } else {
            ASSERT_EQ(contracts.client.sent.size(), 1u);
            EXPECT_EQ(contracts.client.sent[0].url, row.url);
        }
    }
    EXPECT_EQ(Counter(contracts.summoner, 7, "traffic"), 0);
}

TEST_F(ContractTest, QueriesFollowABaseThatAlreadyHasOne)
{
    contracts.edge.Set(EdgeUrl("https://edge.test/?tenant=1"));
    contracts.shop.getStoresByIds(context, AString("p"),
                                  Optional<Array<AString>>(Array<AString>{AString("s1"), AString("s2"), AString("s 3")}));
    contracts.parties.getCustomGames(context, Optional<int32_t>(INT32_MAX - 1));
    contracts.gameSession.getGameDTO(context, AString("EUW1"), -5);
    ASSERT_EQ(contracts.client.sent.size(), 3u);
    EXPECT_EQ(contracts.client.sent[0].url,
              "https://edge.test/?tenant=1/catalog/v1/products/p/stores&storeIds=s1&storeIds=s2&storeIds=s%203");
    EXPECT_EQ(contracts.client.sent[1].url, "https://edge.test/?tenant=1/parties-oedge/v1/parties/customGames&limit=" +
                                                std::to_string(INT32_MAX - 1));
    EXPECT_EQ(contracts.client.sent[2].url, "https://edge.test/?tenant=1/gsm/v1/oedge/games/shardId/EUW1/gameId/-5");
}

TEST_F(ContractTest, ReadyIsComputedAtConstructionAndNeverFallsBack)
{
    // Headers and URL already set before the contract exists: ready at once.
    contracts.client.defaultHeaders.Set(HeaderList{});
    GsmEdgeContractImpl late(&contracts.client, &contracts.edge, &contracts.metrics);
    EXPECT_TRUE(late.Ready().Get());
    contracts.edge.Set(Optional<AString>());
    EXPECT_TRUE(late.Ready().Get());

    RecordingClient client;
    EdgeUrlValue edge;
    GsmEdgeContractImpl early(&client, &edge, &contracts.metrics);
    EXPECT_FALSE(early.Ready().Get());
    client.defaultHeaders.Set(HeaderList{{"Authorization", "Bearer t"}});
    EXPECT_FALSE(early.Ready().Get());
    edge.Set(EdgeUrl("https://edge.test"));
    EXPECT_TRUE(early.Ready().Get());
}

TEST_F(ContractTest, MetricNamesFollowSlotOrderAndEachContractHasItsOwnRecords)
{
    EXPECT_EQ(contracts.loadouts.Metrics(0).name, "client-request-Loadouts-createLoadout");
    EXPECT_EQ(contracts.loadouts.Metrics(6).name, "client-request-Loadouts-updateLoadout");
    EXPECT_EQ(contracts.teamBuilder.Metrics(2).name, "client-request-TeambuilderEdge-indicateAfkReadinessV3");
    EXPECT_EQ(contracts.shop.Metrics(7).name, "client-request-SmogworxShoppe-getStoreDigests");
    EXPECT_EQ(contracts.parties.Metrics(23).name, "client-request-PartiesEdge-updatePlayerTeam");

    GsmEdgeContractImpl second(&contracts.client, &contracts.edge, &contracts.metrics);
    EXPECT_EQ(second.Metrics(0).traffic, contracts.gameSession.Metrics(0).traffic);

    EXPECT_NE(contracts.parties.Manager().FindType(StaticType::Id<PlayerDto>()), nullptr);
    EXPECT_EQ(contracts.summoner.Manager().FindType(StaticType::Id<PlayerDto>()), nullptr);
    EXPECT_EQ(contracts.summoner.Manager().FindType(StaticType::Id<SummonerIdentification>()), nullptr);
}

TEST_F(ContractTest, AnswersBecomeTypedResultsAndCountedTypeErrors)
{
    {
        Outcome<PlayerDto> outcome;
        Watch(contracts.parties.getPlayer(context, AString("puuid-1")), outcome);
        Answer(std::string("{\"puuid\":\"p\"}\0{\"garbage", 22));  // decoded up to the NUL
        EXPECT_TRUE(outcome.resolved);
        EXPECT_EQ(outcome.value.puuid.View(), "p");
        EXPECT_EQ(Counter(contracts.parties, 5, "traffic"), 1);
        EXPECT_EQ(Counter(contracts.parties, 5, "error"), 0);
    }
    const char* badBodies[] = {"", "not json", "[1,2]", "{\"puuid\":5}"};
    for (const char* body : badBodies) {
        SCOPED_TRACE(body);
        Outcome<PlayerDto> outcome;
        Watch(contracts.parties.setPlayer(context, AString("puuid-2"), PlayerDto{}), outcome);
        Answer(body);
        ASSERT_TRUE(outcome.rejected);
        EXPECT_STREQ(outcome.failure.GetMessage(), kTypeHandlingFailure);
        EXPECT_EQ(outcome.failure.GetCode(), 500);
        EXPECT_EQ(outcome.failure.GetDetails().count("failureCode_int"), 1u);
    }
    EXPECT_EQ(Counter(contracts.parties, 13, "traffic"), 4);
    EXPECT_EQ(Counter(contracts.parties, 13, "error"), 4);
    const auto logs = Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "Type Error for PUT https://edge.test setPlayer");
    for (const std::string& line : logs)
        EXPECT_EQ(line.find("puuid-2"), std::string::npos) << line;

    Outcome<bool> check;
    Watch(contracts.summoner.checkSummonerName(context, AString("R"), Optional<AString>(AString("n"))), check);
    Answer("true");
    EXPECT_TRUE(check.resolved);
    EXPECT_TRUE(check.value);
    Outcome<bool> checkObject;
    Watch(contracts.summoner.checkSummonerName(context, AString("R"), Optional<AString>()), checkObject);
    Answer("{}");
    EXPECT_TRUE(checkObject.rejected);

    Outcome<Array<AString>> names;
    Watch(contracts.summoner.validateSummonerName(context, AString("R"), Optional<AString>(AString("n"))), names);
    Answer("[\"TOO_LONG\",\"TAKEN\"]");
    ASSERT_TRUE(names.resolved);
    ASSERT_EQ(names.value.size(), 2u);
    EXPECT_EQ(names.value[1].View(), "TAKEN");

    bool removed = false;
    contracts.gameSession.removePlayerFromGame(context, AString("R"), AString("p")).Then([&] { removed = true; });
    Answer("<html>not json</html>");
    EXPECT_TRUE(removed);
}

TEST_F(ContractTest, MalformedAnswerOfEveryContractEndsWithTheTypeError)
{
    struct Row {
        const char* what;
        std::function<PromiseBase&()> call;
        const char* body;
    };
    const std::vector<Row> rows = {
        {"summoner id as an object",
         [&]() -> PromiseBase& { return contracts.summoner.getSummonerByPUUID(context, AString("R"), AString("p")); },
         "{\"id\":{}}"},
        {"inventory paging as an array",
         [&]() -> PromiseBase& {
             return contracts.inventory.getTypeMap(context);
         },
         "{\"data\":[],\"meta\":{\"paging\":[]}}"},
        {"custom games as an object",
         [&]() -> PromiseBase& { return contracts.parties.getCustomGames(context, Optional<int32_t>()); }, "{}"},
        {"game id as text",
         [&]() -> PromiseBase& { return contracts.gameSession.getGameDTO(context, AString("s"), 1); },
         "{\"id\":\"twelve\"}"},
        {"loadout map as an array",
         [&]() -> PromiseBase& { return contracts.loadouts.getLoadouts(context, AString("p"), {}, {}); },
         "[{\"loadout\":[]}]"},
        {"team-builder state team as a number",
         [&]() -> PromiseBase& {
             return contracts.teamBuilder.acceptPickOrderSwap(context, 1, 2, TeambuilderEdge::AcceptPickOrderSwapV1{});
         },
         "{\"payload\":{\"championSelectState\":{\"teamId\":100}}}"},
        {"purchases data as an object",
         [&]() -> PromiseBase& {
             return contracts.shop.getPurchasesForPurchaser(context, AString("p"), AString("q"), Optional<bool>());
         },
         "{\"data\":{}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PromiseBase& promise = row.call();
        int32_t code = 0;
        std::string message;
        promise.AddFailureHandler([&](Failure& failure) {
            code = failure.GetCode();
            message = failure.GetMessage();
        });
        Answer(row.body);
        EXPECT_EQ(code, kTypeHandlingCode);
        EXPECT_EQ(message, kTypeHandlingFailure);
    }
}

TEST_F(ContractTest, RawTokensArriveVerbatimAndAnEmptyTokenIsRefused)
{
    Outcome<AString> token;
    Watch(contracts.summoner.getSummonerJWTByPUUID(context, AString("R"), AString("p")), token);
    Answer("\"eyJ.a.b\"");
    ASSERT_TRUE(token.resolved);
    EXPECT_EQ(token.value.View(), "\"eyJ.a.b\"");

    Outcome<AString> empty;
    Watch(contracts.parties.getMemberVoiceToken(context, AString("party"), AString("p")), empty);
    Answer("");
    ASSERT_TRUE(empty.rejected);
    EXPECT_EQ(empty.failure.GetCode(), 500);
    EXPECT_EQ(Counter(contracts.parties, 3, "error"), 1);
}

TEST_F(ContractTest, FailedRequestsReachTheCallerUnchangedAndAreCountedForEveryMethod)
{
    Outcome<PlayerDto> player;
    Watch(contracts.parties.getPlayer(context, AString("p")), player);
    Fail(404);
    ASSERT_TRUE(player.rejected);
    EXPECT_EQ(player.failure.GetCode(), 404);
    EXPECT_EQ(Counter(contracts.parties, 5, "traffic"), 1);
    EXPECT_EQ(Counter(contracts.parties, 5, "error"), 1);

    Outcome<AString> voice;
    Watch(contracts.parties.getMemberVoiceToken(context, AString("party"), AString("p")), voice);
    Fail(503);
    ASSERT_TRUE(voice.rejected);
    EXPECT_EQ(voice.failure.GetCode(), 503);
    EXPECT_EQ(Counter(contracts.parties, 3, "traffic"), 1);
    EXPECT_EQ(Counter(contracts.parties, 3, "error"), 1);
    const auto logs = Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "Request failed for getMemberVoiceToken");
}

// A contract whose manager declares no records: no body of a record type can be encoded.
class UndeclaredContract : public ServiceContractBase {
public:
    UndeclaredContract(ServicesHttpClient* client, EdgeUrlValue* edge, MetricsRegistry* metrics)
        : ServiceContractBase(client, edge, metrics, "Undeclared", {"send"}, [](BindingManager&) {})
    {
    }
    Promise<PlayerDto>& send(PromiseContext& context)
    {
        RequestUrl url(*this, "/x", {});
        return SendCallWithBody<PlayerDto>(*this, context, 0, "POST", url, AnswerKind::Decoded, PlayerDto{});
    }
};

TEST_F(ContractTest, BodyThatCannotBeEncodedSendsNothing)
{
    UndeclaredContract contract(&contracts.client, &contracts.edge, &contracts.metrics);
    Promise<PlayerDto>& promise = contract.send(context);
    EXPECT_FALSE(promise.IsPending());
    Outcome<PlayerDto> outcome;
    Watch(promise, outcome);
    Pass();
    ASSERT_TRUE(outcome.rejected);
    EXPECT_STREQ(outcome.failure.GetMessage(), kInvalidFormatFailure);
    EXPECT_EQ(outcome.failure.GetCode(), 0);
    EXPECT_TRUE(contracts.client.sent.empty());
    EXPECT_EQ(Counter(contract, 0, "traffic"), 0);
    const auto logs = Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "Failure to encode request payload for use in send");
}

}  // namespace
}  // namespace Vesk::ServicesAPI
