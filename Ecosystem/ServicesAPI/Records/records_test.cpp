// The wire rules of the records that callers lean on: what a request body leaves out (an explicit
// zero or false cannot be sent), and how answers with missing, foreign or mistyped members read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Records/game_server_records.h"
#include "Ecosystem/ServicesAPI/Records/loadout_records.h"
#include "Ecosystem/ServicesAPI/Records/party_records.h"
#include "Ecosystem/ServicesAPI/Records/response_envelope_records.h"
#include "Ecosystem/ServicesAPI/Records/store_records.h"
#include "Ecosystem/ServicesAPI/Records/summoner_records.h"
#include "Ecosystem/ServicesAPI/Records/team_builder_records.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {
namespace {

using namespace TeambuilderEdge;

template <typename T>
std::string Body(const T& record, void (*declare)(BindingManager&))
{
    BindingManager manager;
    declare(manager);
    auto text = SerializeToJsonText(record, manager, "");
    EXPECT_TRUE(text.HasValue());
    return text.HasValue() ? *text : std::string("<failed>");
}

TEST(RecordsTest, RequestBodiesLeaveOutZeroFalseAndAbsentButKeepEmptyTextsAndArrays)
{
    PurchaseRequest purchase;
    purchase.storeId = "store";
    purchase.quantity = 0;
    GameModeDto noQueue;
    GameModeDto zeroQueue;
    zeroQueue.queueId.Set(0);
    GameModeDto queue;
    queue.queueId.Set(420);
    AcceptPickOrderSwapV1 swapZero;
    IndicateAfkReadinessV2 afk;
    SummonerProfileIconRequest icon;
    icon.inventoryToken = "t";
    PlayerRegistrationDto registration;
    registration.ombrelsTierRankToken.Set(AString(""));
    CreateLoadoutRequestDTO create;
    CreateLoadoutRequestDTO createWithJwts;
    createWithJwts.serviceToJwtsMap = ParseJsonToBindingProperty("{\"inv\":[\"a\",{\"b\":1}]}").value;
    LoadoutItem item;
    item.itemId = 0;
    PaymentDto payment;
    payment.discountPercent = 12.5;
    PartyDto party;
    party.activityLocked = false;
    party.maxPartySize = 0;
    party.eligibilityHash = 0;
    PlayerDto player;
    PlayerDto playerInParty;
    playerInParty.currentParty.Set(PartyDto{});

    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Row> rows = {
        {"quantity 0", Body(purchase, DeclareSmogworxShoppeTypes),
         {"\"paymentOptionsKeys\":[]", "\"idempotencyId\":\"\"", "\"storeId\":\"store\""}, {"quantity"}},
        {"queueId absent", Body(noQueue, DeclarePartiesEdgeTypes), {"\"gameCustomization\":{}"}, {"queueId"}},
        {"queueId 0", Body(zeroQueue, DeclarePartiesEdgeTypes), {}, {"queueId"}},
        {"queueId 420", Body(queue, DeclarePartiesEdgeTypes), {"\"queueId\":420"}, {}},
        {"swapId 0", Body(swapZero, DeclareTeambuilderEdgeTypes), {"{}"}, {"swapId"}},
        {"afkReady false", Body(afk, DeclareTeambuilderEdgeTypes),
         {"\"initialSpellIds\":[]", "\"simplifiedInventoryJwt\":\"\"", "\"additionalInventoryJwt\":\"\""},
         {"afkReady"}},
        {"profileIconId 0", Body(icon, DeclareSummonerTypes), {"\"inventoryToken\":\"t\""}, {"profileIconId"}},
        {"optional text present and empty", Body(registration, DeclarePartiesEdgeTypes),
         {"\"ombrelsTierRankToken\":\"\""}, {"rankedOverviewToken", "inventoryToken\""}},
        {"free-form never set", Body(create, DeclareLoadoutsTypes), {"\"loadout\":{"}, {"serviceToJwtsMap"}},
        {"free-form object", Body(createWithJwts, DeclareLoadoutsTypes),
         {"\"serviceToJwtsMap\":{\"inv\":[\"a\",{\"b\":1}]}"}, {}},
        {"itemId 0", Body(item, DeclareLoadoutsTypes), {"\"data\":{}"}, {"itemId"}},
        {"double", Body(payment, DeclareSmogworxShoppeTypes), {"\"discountPercent\":12.5"}, {"finalDelta"}},
        {"default double", Body(PaymentDto{}, DeclareSmogworxShoppeTypes), {"\"name\":\"\""}, {"discountPercent"}},
        {"party zeros", Body(party, DeclarePartiesEdgeTypes), {"\"partyId\":\"\"", "\"players\":[]"},
         {"activityLocked", "maxPartySize", "eligibilityHash"}},
        {"no current party", Body(player, DeclarePartiesEdgeTypes), {}, {"currentParty"}},
        {"current party", Body(playerInParty, DeclarePartiesEdgeTypes), {"\"currentParty\":{", "\"players\":[]"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ": " + row.body);
        for (const std::string& text : row.present)
            EXPECT_NE(row.body.find(text), std::string::npos) << text;
        for (const std::string& text : row.absent)
            EXPECT_EQ(row.body.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(Body(swapZero, DeclareTeambuilderEdgeTypes), "{}");
}

// Reads the text with the family declared; "" on success, else the binding layer's message.
template <typename T>
std::string Read(const std::string& json, T& out, void (*declare)(BindingManager&))
{
    BindingManager manager;
    declare(manager);
    BindingResult parsed = ParseJsonToBindingProperty(json);
    EXPECT_TRUE(parsed.ok) << json;
    BindingResult status;
    ConversionDetail::TopLevelConverter<T>().AssignFromBindingProperty(
        status, &out, parsed.value, kTopLevelKey, ConversionDetail::TopLevelDeclaration<T>(manager), &manager, 0);
    return status.ok ? std::string() : status.GetErrorMessage();
}

TEST(RecordsTest, MalformedAnswersFailWithTheBindingMessageAndWellFormedOnesRead)
{
    struct Row {
        const char* what;
        std::function<std::string()> read;  // the error message, "" when it read
        const char* error;
    };
    const std::vector<Row> rows = {
        {"purchases data is an object",
         [] { PurchasesResponse r; return Read("{\"data\":{\"id\":\"x\"}}", r, DeclareSmogworxShoppeTypes); },
         "Couldn't assign value to 'data' of type vector because the input not a collection."},
        {"store id is a number", [] { StoreResponse r; return Read("{\"data\":{\"id\":5}}", r, DeclareSmogworxShoppeTypes); },
         "Couldn't assign value to 'id' because the input is not a string."},
        {"game id is an object",
         [] { SanitizedGameDTO r; return Read("{\"id\":{}}", r, DeclareGsmEdgeTypes); },
         "Couldn't assign value to 'id' of type int64 because the input is of an invalid type structure."},
        {"warning data is an array",
         [] { ResponseDTO r; return Read("{\"meta\":{\"warnings\":[{\"data\":[1]}]}}", r, DeclareInventoryEdgeTypes); },
         "Couldn't assign value to 'data' of type map because the input not a structure."},
        {"paging is an array",
         [] { ResponseDTO r; return Read("{\"meta\":{\"paging\":[]}}", r, DeclareInventoryEdgeTypes); },
         "Couldn't assign value to 'paging' of type PagingDTO because the input not a structure."},
        {"loadout is an array", [] { LoadoutDTO r; return Read("{\"loadout\":[]}", r, DeclareLoadoutsTypes); },
         "Couldn't assign value to 'loadout' of type map because the input not a structure."},
        {"allowSpectators is a bool",
         [] { CustomGameDto r; return Read("{\"allowSpectators\":true}", r, DeclarePartiesEdgeTypes); },
         "Couldn't assign value to 'allowSpectators' because the input is not a string."},
        {"summoner id is an object", [] { SummonerDto r; return Read("{\"id\":{}}", r, DeclareSummonerTypes); },
         "Couldn't assign value to 'id' of type int64 because the input is of an invalid type structure."},
        {"champion-select teamId is a number",
         [] { ChampionSelectStateV1 r; return Read("{\"teamId\":100}", r, DeclareTeambuilderEdgeTypes); },
         "Couldn't assign value to 'teamId' because the input is not a string."},
        {"cell teamId is a number",
         [] { CellV1 r; return Read("{\"teamId\":100}", r, DeclareTeambuilderEdgeTypes); }, ""},
        {"unknown and null members",
         [] { SummonerDto r; return Read("{\"nope\":[1],\"id\":null}", r, DeclareSummonerTypes); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.read(), row.error);
    }
}

TEST(RecordsTest, AnswersKeepFreeFormValuesAndReadMissingMembersAsDefaults)
{
    PurchasesResponse purchases;
    EXPECT_EQ(Read("{\"paging\":{\"total\":3}}", purchases, DeclareSmogworxShoppeTypes), "");
    EXPECT_TRUE(purchases.data.empty());
    EXPECT_EQ(purchases.paging.total, 3);

    StoreDigest digest;
    EXPECT_EQ(Read("{\"id\":\"d\",\"displayMetadata\":{\"a\":1}}", digest, DeclareSmogworxShoppeTypes), "");
    EXPECT_TRUE(digest.displayMetaData.IsEmpty());

    SanitizedGameLifecycleDTO lifecycle;
    EXPECT_EQ(Read("{\"game\":{\"observers\":[]}}", lifecycle, DeclareGsmEdgeTypes), "");
    EXPECT_EQ(lifecycle.playerCredentials.serverIp.View(), "");
    EXPECT_EQ(lifecycle.playerCredentials.serverPort, 0);
    EXPECT_FALSE(lifecycle.playerCredentials.observer);
    EXPECT_TRUE(lifecycle.game.observers.empty());

    PlayerCredentialsDTO credentials;
    EXPECT_EQ(Read("{\"serverPort\":\"7000\",\"gameId\":6000000000}", credentials, DeclareGsmEdgeTypes), "");
    EXPECT_EQ(credentials.serverPort, 7000);
    EXPECT_EQ(credentials.gameId, 6000000000);

    for (const char* data : {"{\"a\":[1,{\"b\":null}]}", "[1,\"x\"]", "\"text\"", "12"}) {
        SCOPED_TRACE(data);
        ResponseDTO response;
        EXPECT_EQ(Read(std::string("{\"data\":") + data + ",\"meta\":{\"paging\":{\"count\":5000000000}}}", response,
                       DeclareInventoryEdgeTypes),
                  "");
        EXPECT_EQ(BindingPropertyToJson(response.data, nullptr, ""), data);
        EXPECT_EQ(response.meta.paging.count, 5000000000);
    }

    PlayerDto player;
    EXPECT_EQ(Read("{\"puuid\":\"p\"}", player, DeclarePartiesEdgeTypes), "");
    EXPECT_EQ(player.puuid.View(), "p");
    EXPECT_FALSE(player.currentParty.HasValue());
    EXPECT_TRUE(player.parties.empty());

    ChampionSelectStateV1 select;
    EXPECT_EQ(Read("{\"actionSetList\":[[{\"x\":1}]],\"ceremoniesByActionSetIndex\":{\"0\":[]}}", select,
                   DeclareTeambuilderEdgeTypes),
              "");
    EXPECT_EQ(BindingPropertyToJson(select.actionSetList, nullptr, ""), "[[{\"x\":1}]]");
}

TEST(RecordsTest, SummonerIdentificationBelongsOnlyToTheTokenManager)
{
    BindingManager contract;
    DeclareSummonerTypes(contract);
    BindingManager token;
    DeclareSummonerIdentificationType(token);
    EXPECT_NE(contract.FindType(StaticType::Id<SummonerDto>()), nullptr);
    EXPECT_EQ(contract.FindType(StaticType::Id<SummonerIdentification>()), nullptr);
    EXPECT_NE(token.FindType(StaticType::Id<SummonerIdentification>()), nullptr);
    EXPECT_EQ(token.FindType(StaticType::Id<SummonerDto>()), nullptr);
    SummonerIdentification identification;
    EXPECT_FALSE(DecodeJsonResponse("{\"id\":1}", identification, contract));
    EXPECT_TRUE(DecodeJsonResponse("{\"id\":8000000000,\"sub\":\"p\"}", identification, token));
    EXPECT_EQ(identification.id, 8000000000);
}

TEST(RecordsTest, DeclaringTwiceKeepsTheFirstFields)
{
    BindingManager manager;
    DeclarePartiesEdgeTypes(manager);
    const BindingType* first = manager.FindType(StaticType::Id<PartyDto>());
    DeclarePartiesEdgeTypes(manager);
    EXPECT_EQ(manager.FindType(StaticType::Id<PartyDto>()), first);
    PartyDto party;
    party.partyId = "p";
    auto text = SerializeToJsonText(party, manager, "");
    ASSERT_TRUE(text.HasValue());
    EXPECT_EQ(std::string(*text).find("\"partyId\":\"p\""), std::string(*text).find("\"partyId\""));
    EXPECT_EQ(std::string(*text).find("\"partyId\"", std::string(*text).find("\"partyId\"") + 1), std::string::npos);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
