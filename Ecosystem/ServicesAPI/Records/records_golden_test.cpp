// Every record of every family, filled in every field and left at its defaults, against the JSON
// text it must write; the filled text is then read back and written again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/Records/store_records.h"
#include "Ecosystem/ServicesAPI/Records/game_server_records.h"
#include "Ecosystem/ServicesAPI/Records/response_envelope_records.h"
#include "Ecosystem/ServicesAPI/Records/loadout_records.h"
#include "Ecosystem/ServicesAPI/Records/party_records.h"
#include "Ecosystem/ServicesAPI/Records/summoner_records.h"
#include "Ecosystem/ServicesAPI/Records/team_builder_records.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {
namespace {

BindingProperty Json(const char* text)
{
    return ParseJsonToBindingProperty(text).value;
}

struct GoldenCase {
    const char* name;
    std::function<void(BindingManager&)> declare;
    std::function<void(const BindingManager&, const char*, const char*)> check;
    const char* filled;
    const char* empty;
};

// Filled and default texts of one record, and the read-back of the filled text.
template <typename T, typename FillFn>
void CheckRecord(const BindingManager& manager, const char* filledText, const char* emptyText, FillFn fill)
{
    T filled;
    fill(filled);
    auto written = SerializeToJsonText(filled, manager, "");
    ASSERT_TRUE(written.HasValue());
    EXPECT_EQ(*written, filledText);
    auto empty = SerializeToJsonText(T{}, manager, "");
    ASSERT_TRUE(empty.HasValue());
    EXPECT_EQ(*empty, emptyText);
    T read;
    ASSERT_TRUE(DecodeJsonResponse(filledText, read, manager));
    auto again = SerializeToJsonText(read, manager, "");
    ASSERT_TRUE(again.HasValue());
    EXPECT_EQ(*again, filledText);
}

namespace store_fill {
[[maybe_unused]] void Fill(PaymentDto& record)
{
    record.discountPercent = 0.5;
    record.discountedDelta = 5000000001;
    record.name = AString("v2");
    record.finalDelta = 5000000003;
    record.delta = 5000000004;
}
[[maybe_unused]] void Fill(FulfillmentDto& record)
{
    record.ownedQuantity = 5000000000;
    record.maxQuantity = 5000000001;
    record.name = AString("v2");
    record.itemTypeId = AString("v3");
    record.itemId = AString("v4");
    record.itemInstanceId = AString("v5");
    record.tierTypeId = AString("v6");
    record.finalDelta = 5000000007;
    record.delta = 5000000008;
    record.results = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(Paging& record)
{
    record.offset = 7;
    record.limit = 8;
    record.maxLimit = 9;
    record.total = 10;
    record.previous = AString("v4");
    record.next = AString("v5");
}
[[maybe_unused]] void Fill(PrerequisiteDto& record)
{
    record.status = AString("v0");
}
[[maybe_unused]] void Fill(RefundDto& record)
{
    record.id = AString("v0");
    record.purchaseId = AString("v1");
    record.createdTime = AString("v2");
    record.refundState = AString("v3");
    record.completedTime = AString("v4");
    record.source = AString("v5");
}
[[maybe_unused]] void Fill(PurchaseRequest& record)
{
    record.storeId = AString("v0");
    record.catalogEntryId = AString("v1");
    record.paymentOptionsKeys = {AString("a"), AString("")};
    record.idempotencyId = AString("v3");
    record.quantity = 5000000004;
    record.source = AString("v5");
}
[[maybe_unused]] void Fill(Stats& record)
{
    record.durationMs = 5000000000;
}
[[maybe_unused]] void Fill(RefundRequest& record)
{
    record.purchaseId = AString("v0");
    record.source = AString("v1");
}
[[maybe_unused]] void Fill(VelocityLimitDeltaDto& record)
{
    record.ruleId = AString("v0");
    record.delta = 5000000001;
    record.remaining = 5000000002;
}
[[maybe_unused]] void Fill(StoreDigest& record)
{
    record.id = AString("v0");
    record.productId = AString("v1");
    record.displayMetaData = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(PaymentOptionDto& record)
{
    record.key = AString("v0");
    record.payments.resize(1);
    Fill(record.payments[0]);
}
[[maybe_unused]] void Fill(FinalPurchaseUnitDto& record)
{
    record.payments.resize(1);
    Fill(record.payments[0]);
    Fill(record.fulfillment);
}
[[maybe_unused]] void Fill(RefundResponse& record)
{
    Fill(record.data);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(StoreDigests& record)
{
    record.digests.resize(1);
    Fill(record.digests[0]);
}
[[maybe_unused]] void Fill(PurchaseUnitDto& record)
{
    record.paymentOptions.resize(1);
    Fill(record.paymentOptions[0]);
    Fill(record.fulfillment);
}
[[maybe_unused]] void Fill(PurchaseDto& record)
{
    record.id = AString("v0");
    record.idempotencyId = AString("v1");
    record.productId = AString("v2");
    record.purchaserId = AString("v3");
    record.recipientId = AString("v4");
    record.storeId = AString("v5");
    record.storeName = AString("v6");
    record.catalogEntryId = AString("v7");
    record.catalogEntryName = AString("v8");
    record.purchaseUnits.resize(1);
    Fill(record.purchaseUnits[0]);
    record.createdTime = AString("v10");
    record.purchaseState = AString("v11");
    record.source = AString("v12");
    record.purchaseVisibility = AString("v13");
    record.refundRule = AString("v14");
    record.completedTime = AString("v15");
    Fill(record.refund);
}
[[maybe_unused]] void Fill(StoreDigestsResponse& record)
{
    Fill(record.data);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(ShoppeCatalogEntry& record)
{
    record.id = AString("v0");
    record.name = AString("v1");
    record.productId = AString("v2");
    record.purchaseUnits.resize(1);
    Fill(record.purchaseUnits[0]);
    record.displayMetadata = Json("{\"k\":[1,\"x\"]}");
    record.endTime = AString("v5");
    record.prerequisites.resize(1);
    Fill(record.prerequisites[0]);
    record.purchaseVisibility = AString("v7");
    record.refundRule = AString("v8");
    record.purchaseLimits.resize(1);
    Fill(record.purchaseLimits[0]);
    record.refundLimits.resize(1);
    Fill(record.refundLimits[0]);
}
[[maybe_unused]] void Fill(PurchaseResponse& record)
{
    Fill(record.data);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(PurchasesResponse& record)
{
    record.data.resize(1);
    Fill(record.data[0]);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(ShoppeCatalogEntryResponse& record)
{
    Fill(record.data);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(Store& record)
{
    record.id = AString("v0");
    record.productId = AString("v1");
    record.name = AString("v2");
    record.catalogEntries.resize(1);
    Fill(record.catalogEntries[0]);
    record.displayMetadata = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(StoreResponse& record)
{
    Fill(record.data);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(StoresResponse& record)
{
    record.data.resize(1);
    Fill(record.data[0]);
    Fill(record.paging);
    Fill(record.stats);
    record.notes = {AString("a"), AString("")};
}
}  // namespace store_fill

namespace game_server_fill {
[[maybe_unused]] void Fill(BannedChampionDTO& record)
{
    record.championId = 7;
    record.teamId = 8;
    record.pickTurn = 9;
}
[[maybe_unused]] void Fill(PlayerChampionSelectionDTO& record)
{
    record.summonerInternalName = AString("v0");
    record.championId = 8;
    record.selectedSkinIndex = 9;
    record.spell1Id = 5000000003;
    record.spell2Id = 5000000004;
}
[[maybe_unused]] void Fill(PlayerCredentialsDTO& record)
{
    record.gameId = 5000000000;
    record.queueId = 5000000001;
    record.playerId = 5000000002;
    record.puuid = AString("v3");
    record.serverIp = AString("v4");
    record.serverPort = 12;
    record.encryptionKey = AString("v6");
    record.handshakeToken = AString("v7");
    record.championId = 15;
    record.lastSelectedSkinIndex = 16;
    record.summonerId = 5000000010;
    record.observer = true;
    record.gameVersion = AString("v12");
    record.gameMode = AString("v13");
    record.observerEncryptionKey = AString("v14");
    record.observerServerIp = AString("v15");
    record.observerServerPort = 23;
    record.queueType = AString("v17");
    record.gameCreateDate = 5000000018;
    record.packetCopMetadata = AString("v19");
}
[[maybe_unused]] void Fill(SanitizedPlayerParticipantDTO& record)
{
    record.puuid = AString("v0");
    record.accountId = 5000000001;
    record.summonerId = 5000000002;
    record.lastSelectedSkinIndex = 10;
    record.locale = AString("v4");
    record.teamOwner = true;
    record.profileIconId = 13;
    record.teamParticipantId = 5000000007;
    record.championId = 15;
    record.selectedRole = AString("v9");
    record.selectedPosition = AString("v10");
    record.summonerName = AString("v11");
    record.summonerInternalName = AString("v12");
}
[[maybe_unused]] void Fill(SanitizedGameDTO& record)
{
    record.id = 5000000000;
    record.gameState = AString("v1");
    record.queueTypeName = AString("v2");
    record.roomName = AString("v3");
    record.roomPassword = AString("v4");
    record.name = AString("v5");
    record.pickTurn = 13;
    record.mapId = 14;
    record.gameMode = AString("v8");
    record.maxNumPlayers = 16;
    record.gameType = AString("v10");
    record.gameQueueConfigId = 5000000011;
    record.spectatorDelay = 19;
    record.gameVersion = AString("v13");
    record.teamOne.resize(1);
    Fill(record.teamOne[0]);
    record.teamTwo.resize(1);
    Fill(record.teamTwo[0]);
    record.playerChampionSelections.resize(1);
    Fill(record.playerChampionSelections[0]);
    record.bannedChampions.resize(1);
    Fill(record.bannedChampions[0]);
    record.observers.resize(1);
    Fill(record.observers[0]);
}
[[maybe_unused]] void Fill(SanitizedGameLifecycleDTO& record)
{
    record.reconnectDelay = 7;
    record.gameName = AString("v1");
    Fill(record.game);
    Fill(record.playerCredentials);
}
}  // namespace game_server_fill

namespace response_envelope_fill {
[[maybe_unused]] void Fill(NotesDTO& record)
{
    record.messages = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(PagingDTO& record)
{
    record.count = 5000000000;
    record.offset = 5000000001;
    record.total = 5000000002;
    record.maxLimit = 5000000003;
}
[[maybe_unused]] void Fill(StatsDTO& record)
{
    record.durationMillis = 5000000000;
}
[[maybe_unused]] void Fill(WarningDTO& record)
{
    record.type = AString("v0");
    record.message = AString("v1");
    record.data["a"] = AString("lower");
    record.data["B"] = AString("upper");
}
[[maybe_unused]] void Fill(ResponseMetaDTO& record)
{
    Fill(record.stats);
    Fill(record.notes);
    Fill(record.paging);
    record.warnings.resize(1);
    Fill(record.warnings[0]);
}
[[maybe_unused]] void Fill(ResponseDTO& record)
{
    record.data = Json("{\"k\":[1,\"x\"]}");
    Fill(record.meta);
}
}  // namespace response_envelope_fill

namespace loadout_fill {
[[maybe_unused]] void Fill(LoadoutItem& record)
{
    record.itemId = 5000000000;
    record.contentId = AString("v1");
    record.inventoryType = AString("v2");
    record.data["a"] = AString("lower");
    record.data["B"] = AString("upper");
}
[[maybe_unused]] void Fill(GetLoadoutsRequest& record)
{
    record.serviceToJwtsMap = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(LoadoutValidationError& record)
{
    record.code = 7;
    record.message = AString("v1");
}
[[maybe_unused]] void Fill(CreateLoadoutDTO& record)
{
    record.scope = AString("v0");
    record.itemId = 5000000001;
    record.name = AString("v2");
    Fill(record.loadout["slot"]);
}
[[maybe_unused]] void Fill(SignGCORequestDTO& record)
{
    Fill(record.loadout["slot"]);
    record.serviceToJwtsMap = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(UpdateLoadoutDTO& record)
{
    record.name = AString("v0");
    Fill(record.loadout["slot"]);
}
[[maybe_unused]] void Fill(LoadoutDTO& record)
{
    record.id = AString("v0");
    record.scope = AString("v1");
    record.itemId = 5000000002;
    record.name = AString("v3");
    record.playerId = AString("v4");
    Fill(record.loadout["slot"]);
    record.validationErrors = Json("{\"k\":[1,\"x\"]}");
    record.refreshTime = AString("v7");
}
[[maybe_unused]] void Fill(CreateLoadoutRequestDTO& record)
{
    Fill(record.loadout);
    record.serviceToJwtsMap = Json("{\"k\":[1,\"x\"]}");
}
[[maybe_unused]] void Fill(UpdateLoadoutRequestDTO& record)
{
    Fill(record.loadout);
    record.serviceToJwtsMap = Json("{\"k\":[1,\"x\"]}");
}
}  // namespace loadout_fill

namespace party_fill {
[[maybe_unused]] void Fill(BotParticipantDto& record)
{
    record.botId = AString("v0");
    record.championId = 8;
    record.botSkillLevel = 9;
    record.team = AString("v3");
}
[[maybe_unused]] void Fill(GatekeeperRestrictionDto& record)
{
    record.accountId = 5000000000;
    record.reason = AString("v1");
    record.remainingMillis = 5000000002;
    record.payload = AString("v3");
    record.queueId = 5000000004;
    record.puuid = AString("v5");
    record.details["a"] = AString("lower");
    record.details["B"] = AString("upper");
}
[[maybe_unused]] void Fill(CustomGameDto& record)
{
    record.partyId = AString("v0");
    record.gameType = AString("v1");
    record.mapId = 9;
    record.ownerPuuid = AString("v3");
    record.allowSpectators = AString("v4");
    record.spectatorCount = 12;
    record.team1Count = 13;
    record.team2Count = 14;
    record.maxNumPlayers = 15;
    record.lobbyName = AString("v9");
    record.privateGame = true;
}
[[maybe_unused]] void Fill(CustomJoinOptionsDto& record)
{
    record.lobbyPassword = AString("v0");
}
[[maybe_unused]] void Fill(GameModeDto& record)
{
    record.gameType = AString("v0");
    record.queueId.Set(420);
    record.maxPartySize = 9;
    record.maxTeamSize = 10;
    record.allowSpectators = AString("v4");
    record.mapId = 12;
    record.gameTypeConfigId = 13;
    record.gameCustomization["a"] = AString("lower");
    record.gameCustomization["B"] = AString("upper");
    record.lobbyName = AString("v8");
    record.lobbyPassword = AString("v9");
    record.customGameMode = AString("v10");
}
[[maybe_unused]] void Fill(GameflowSampleDto& record)
{
    record.state = AString("v0");
    record.probability = 1.5;
    record.intervalSecs = 2.5;
    record.tags = {AString("a"), AString("")};
}
[[maybe_unused]] void Fill(MucJwtDto& record)
{
    record.jwt = AString("v0");
    record.channelClaim = AString("v1");
    record.domain = AString("v2");
    record.targetRegion = AString("v3");
}
[[maybe_unused]] void Fill(PlayerSlotDtoV1& record)
{
    record.positionPreference = AString("v0");
    record.championId = 8;
    record.skinId = 9;
    record.perks = AString("v3");
    record.spell1 = 11;
    record.spell2 = 12;
}
[[maybe_unused]] void Fill(PlayerRegistrationDto& record)
{
    record.inventoryToken.Set(AString(""));
    record.inventoryTokens = {AString("a"), AString("")};
    record.summonerToken = AString("v2");
    record.ombrelsTierRankToken.Set(AString(""));
    record.rankedOverviewToken.Set(AString(""));
    record.simpleInventoryToken.Set(AString(""));
    record.playerTokens["a"] = AString("lower");
    record.playerTokens["B"] = AString("upper");
    record.gameClientVersion = AString("v7");
    record.mobileClient = true;
}
[[maybe_unused]] void Fill(CustomEligibilityDto& record)
{
    record.eligible = true;
    record.restrictions.resize(1);
    Fill(record.restrictions[0]);
}
[[maybe_unused]] void Fill(PartyQueueEligibilityDto& record)
{
    record.partyRestrictions.resize(1);
    Fill(record.partyRestrictions[0]);
    record.availableQueueIds = {1, -2};
}
[[maybe_unused]] void Fill(QueueRestrictionDto& record)
{
    record.gatekeeperRestrictions.resize(1);
    Fill(record.gatekeeperRestrictions[0]);
}
[[maybe_unused]] void Fill(PartyChatDto& record)
{
    record.jid = AString("v0");
    Fill(record.mucJwtDto);
}
[[maybe_unused]] void Fill(PartyMemberMetadataDto& record)
{
    record.positionPref = {AString("a"), AString("")};
    record.championSelection = AString("v1");
    record.skinSelection = AString("v2");
    record.properties["a"] = AString("lower");
    record.properties["B"] = AString("upper");
    record.preferredChampions = {1, -2};
    record.playerSlots.resize(1);
    Fill(record.playerSlots[0]);
    record.jxqNPEQueueBypass = true;
}
[[maybe_unused]] void Fill(PartyMemberDto& record)
{
    record.puuid = AString("v0");
    record.platformId = AString("v1");
    record.accountId = 5000000002;
    record.summonerId = 5000000003;
    record.ready = true;
    record.canInvite = true;
    record.partyId = AString("v6");
    record.partyVersion = 5000000007;
    record.role = AString("v8");
    record.invitedBySummonerId = 5000000009;
    record.invitedByPuuid = AString("v10");
    Fill(record.metadata);
    record.team = AString("v12");
    Fill(record.gameMode);
    record.inviteTimestamp = 5000000014;
}
[[maybe_unused]] void Fill(PartyDto& record)
{
    record.partyId = AString("v0");
    record.platformId = AString("v1");
    record.version = 5000000002;
    record.players.resize(1);
    Fill(record.players[0]);
    Fill(record.chat);
    record.partyType = AString("v5");
    Fill(record.gameMode);
    record.activityLocked = true;
    record.activityStartedUtcMillis = 5000000008;
    record.activityResumeUtcMillis = 5000000009;
    Fill(record.activeRestrictions);
    record.eligibilityRestrictions.resize(1);
    Fill(record.eligibilityRestrictions[0]);
    record.eligibilityWarnings.resize(1);
    Fill(record.eligibilityWarnings[0]);
    record.maxPartySize = 20;
    record.eligibilityHash = 5000000014;
    record.botParticipants.resize(1);
    Fill(record.botParticipants[0]);
}
[[maybe_unused]] void Fill(PlayerDto& record)
{
    record.platformId = AString("v0");
    record.puuid = AString("v1");
    record.accountId = 5000000002;
    record.summonerId = 5000000003;
    record.eligibilityHash = 5000000004;
    record.parties.resize(1);
    Fill(record.parties[0]);
    { PartyDto value; Fill(value); record.currentParty.Set(std::move(value)); }
    Fill(record.registration);
    record.version = 5000000008;
    record.createdAt = 5000000009;
    record.serverUtcMillis = 5000000010;
    record.blockedSummoners = {4294967297};
    record.jxqGamesPlayed = 19;
    record.jxqGamesWon = 20;
}
}  // namespace party_fill

namespace summoner_fill {
[[maybe_unused]] void Fill(SummonerDto& record)
{
    record.id = 5000000000;
    record.puuid = AString("v1");
    record.accountId = 5000000002;
    record.partnerId = AString("v3");
    record.name = AString("v4");
    record.internalName = AString("v5");
    record.profileIconId = 13;
    record.level = 14;
    record.expPoints = 15;
    record.levelAndXpVersion = 5000000009;
    record.revisionId = 17;
    record.revisionDate = 5000000011;
    record.lastGameDate = 5000000012;
    record.nameChangeFlag = true;
    record.unnamed = true;
    record.privacy = AString("v15");
    record.expToNextLevel = 23;
}
[[maybe_unused]] void Fill(SummonerNameRequest& record)
{
    record.summonerName = AString("v0");
    record.summonerCustomizationSource = AString("v1");
}
[[maybe_unused]] void Fill(SummonerProfileIconRequest& record)
{
    record.profileIconId = 7;
    record.inventoryToken = AString("v1");
}
[[maybe_unused]] void Fill(SummonerProfileRawJson& record)
{
    record.rawData = AString("v0");
}
[[maybe_unused]] void Fill(SummonerIdentification& record)
{
    record.id = 5000000000;
    record.sub = AString("v1");
    record.accountId = 5000000002;
    record.profileIconId = 10;
    record.level = 11;
    record.expPoints = 12;
}
}  // namespace summoner_fill

namespace team_builder_fill {
[[maybe_unused]] void Fill(TeambuilderEdge::AcceptPickOrderSwapV1& record)
{
    record.swapId = 7;
}
[[maybe_unused]] void Fill(TeambuilderEdge::ActionV1& record)
{
    record.actionId = 7;
    record.actorCellId = 8;
    record.type = AString("v2");
    record.championId = 10;
    record.completed = true;
}
[[maybe_unused]] void Fill(TeambuilderEdge::InventoryDraftV1& record)
{
    record.lastSelectedSkinIdByChampionId["7"] = 3;
    record.skinIds = {1, -2};
    record.spellIds = {1, -2};
    record.initialSpellIds = {1, -2};
    record.allChampionIds = {1, -2};
    record.disabledChampionIds = {1, -2};
}
[[maybe_unused]] void Fill(TeambuilderEdge::MucJwtDto& record)
{
    record.jwt = AString("v0");
    record.channelClaim = AString("v1");
    record.domain = AString("v2");
    record.targetRegion = AString("v3");
}
[[maybe_unused]] void Fill(TeambuilderEdge::BattleBoostStateV1& record)
{
    record.allowBattleBoost = true;
    record.boostableSkinCount = 8;
    record.battleBoostActivated = true;
    record.activatorCellId = 10;
    record.unlockedSkinIds = {1, -2};
    record.cost = 5000000005;
}
[[maybe_unused]] void Fill(TeambuilderEdge::CellV1& record)
{
    record.teamId = 7;
    record.cellId = 8;
    record.puuid = AString("v2");
    record.summonerName = AString("v3");
    record.summonerId = 5000000004;
    record.championPickIntent = 12;
    record.championId = 13;
    record.assignedPosition = AString("v7");
    record.spell1Id = 15;
    record.spell2Id = 16;
    record.skinId = 17;
    record.entitledFeatureType = AString("v11");
    record.nameVisibilityType = AString("v12");
}
[[maybe_unused]] void Fill(TeambuilderEdge::CeremonyDescriptorV1& record)
{
    record.duration = 5000000000;
    record.name = AString("v1");
}
[[maybe_unused]] void Fill(TeambuilderEdge::ChampionBenchStateV1& record)
{
    record.benchEnabled = true;
    record.championIds = {1, -2};
}
[[maybe_unused]] void Fill(TeambuilderEdge::TradeV1& record)
{
    record.id = 5000000000;
    record.cellId = 8;
    record.state = AString("v2");
}
[[maybe_unused]] void Fill(TeambuilderEdge::PickOrderTradeV1& record)
{
    record.id = 5000000000;
    record.cellId = 8;
    record.state = AString("v2");
}
[[maybe_unused]] void Fill(TeambuilderEdge::RerollStateV1& record)
{
    record.allowRerolling = true;
    record.rerollsRemaining = 8;
}
[[maybe_unused]] void Fill(TeambuilderEdge::LockedEventsStateV1& record)
{
    record.allowLockedEvents = true;
    record.lockedEventIndex = 8;
}
[[maybe_unused]] void Fill(TeambuilderEdge::DeclinePickOrderSwapV1& record)
{
    record.swapId = 7;
}
[[maybe_unused]] void Fill(TeambuilderEdge::UnlockedSkinsStateV1& record)
{
    record.unlockedSkinIds = {1, -2};
}
[[maybe_unused]] void Fill(TeambuilderEdge::IndicateAfkReadinessV2& record)
{
    record.afkReady = true;
    record.initialSpellIds = {1, -2};
    record.lastSelectedSkinIdByChampionId["7"] = 3;
    record.simplifiedInventoryJwt = AString("v3");
    record.additionalInventoryJwt = AString("v4");
}
[[maybe_unused]] void Fill(TeambuilderEdge::MatchmakingStateV1& record)
{
    record.estimatedMatchmakingTimeMillis = 5000000000;
    record.timeInMatchmakingMillis = 5000000001;
    record.backwardsTransitionReason = AString("v2");
}
[[maybe_unused]] void Fill(TeambuilderEdge::AfkCheckStateV1& record)
{
    record.maxAfkMillis = 5000000000;
    record.remainingAfkMillis = 5000000001;
    record.afkReady = true;
    Fill(record.inventoryDraft);
    record.additionalInventoryTypes = {AString("a"), AString("")};
    record.compressAfkCheckPayload = true;
    record.multiUserChatJWT = AString("v6");
    record.chatRoomName = AString("v7");
    Fill(record.mucJwtDto);
}
[[maybe_unused]] void Fill(TeambuilderEdge::CellsV1& record)
{
    record.alliedTeam.resize(1);
    Fill(record.alliedTeam[0]);
    record.enemyTeam.resize(1);
    Fill(record.enemyTeam[0]);
}
[[maybe_unused]] void Fill(TeambuilderEdge::EntitledFeatureStateV1& record)
{
    record.additionalRerolls = 7;
    Fill(record.unlockedSkinsState);
}
[[maybe_unused]] void Fill(TeambuilderEdge::ChampionSelectStateV1& record)
{
    record.teamId = AString("v0");
    record.teamChatRoomId = AString("v1");
    record.subphase = AString("v2");
    record.actionSetList = Json("{\"k\":[1,\"x\"]}");
    record.currentActionSetIndex = 11;
    record.ceremoniesByActionSetIndex = Json("{\"k\":[1,\"x\"]}");
    Fill(record.cells);
    record.localPlayerCellId = 14;
    record.currentTotalTimeMillis = 5000000008;
    record.currentTimeRemainingMillis = 5000000009;
    record.trades.resize(1);
    Fill(record.trades[0]);
    record.pickOrderSwaps.resize(1);
    Fill(record.pickOrderSwaps[0]);
    record.pickIntentClearedReason = AString("v12");
    record.allowOptingOutOfBanning = true;
    record.allowSkinSelection = true;
    record.allowDuplicatePicks = true;
    Fill(record.rerollState);
    Fill(record.lockedEventsState);
    Fill(record.battleBoostState);
    Fill(record.championBenchState);
    Fill(record.entitledFeatureState);
    Fill(record.inventoryDraft);
    record.skipChampionSelect = true;
}
[[maybe_unused]] void Fill(TeambuilderEdge::TbdGameDtoV1& record)
{
    record.counter = 7;
    record.recoveryCounter = 8;
    record.phaseName = AString("v2");
    record.queueId = 5000000003;
    record.gameId = 5000000004;
    record.contextId = AString("v5");
    Fill(record.matchmakingState);
    Fill(record.afkCheckState);
    Fill(record.championSelectState);
}
[[maybe_unused]] void Fill(TeambuilderEdge::TeambuilderOedgeResponseV2& record)
{
    Fill(record.payload);
    record.status = AString("v1");
}
}  // namespace team_builder_fill

const std::vector<GoldenCase>& GoldenCases()
{
    static const std::vector<GoldenCase> cases = {
    {"PaymentDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PaymentDto>(m, filled, empty, [](PaymentDto& r) { store_fill::Fill(r); });
     },
     "{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}",
     "{\"name\":\"\"}"},
    {"FulfillmentDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<FulfillmentDto>(m, filled, empty, [](FulfillmentDto& r) { store_fill::Fill(r); });
     },
     "{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"}",
     "{\"itemId\":\"\",\"itemInstanceId\":\"\",\"itemTypeId\":\"\",\"name\":\"\",\"tierTypeId\":\"\"}"},
    {"Paging", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<Paging>(m, filled, empty, [](Paging& r) { store_fill::Fill(r); });
     },
     "{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10}",
     "{\"next\":\"\",\"previous\":\"\"}"},
    {"PrerequisiteDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PrerequisiteDto>(m, filled, empty, [](PrerequisiteDto& r) { store_fill::Fill(r); });
     },
     "{\"status\":\"v0\"}",
     "{\"status\":\"\"}"},
    {"RefundDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<RefundDto>(m, filled, empty, [](RefundDto& r) { store_fill::Fill(r); });
     },
     "{\"completedTime\":\"v4\",\"createdTime\":\"v2\",\"id\":\"v0\",\"purchaseId\":\"v1\",\"refundState\":\"v3\",\"source\":\"v5\"}",
     "{\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"purchaseId\":\"\",\"refundState\":\"\",\"source\":\"\"}"},
    {"PurchaseRequest", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PurchaseRequest>(m, filled, empty, [](PurchaseRequest& r) { store_fill::Fill(r); });
     },
     "{\"catalogEntryId\":\"v1\",\"idempotencyId\":\"v3\",\"paymentOptionsKeys\":[\"a\",\"\"],\"quantity\":5000000004,\"source\":\"v5\",\"storeId\":\"v0\"}",
     "{\"catalogEntryId\":\"\",\"idempotencyId\":\"\",\"paymentOptionsKeys\":[],\"source\":\"\",\"storeId\":\"\"}"},
    {"Stats", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<Stats>(m, filled, empty, [](Stats& r) { store_fill::Fill(r); });
     },
     "{\"durationMs\":5000000000}",
     "{}"},
    {"RefundRequest", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<RefundRequest>(m, filled, empty, [](RefundRequest& r) { store_fill::Fill(r); });
     },
     "{\"purchaseId\":\"v0\",\"source\":\"v1\"}",
     "{\"purchaseId\":\"\",\"source\":\"\"}"},
    {"VelocityLimitDeltaDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<VelocityLimitDeltaDto>(m, filled, empty, [](VelocityLimitDeltaDto& r) { store_fill::Fill(r); });
     },
     "{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}",
     "{\"ruleId\":\"\"}"},
    {"StoreDigest", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StoreDigest>(m, filled, empty, [](StoreDigest& r) { store_fill::Fill(r); });
     },
     "{\"displayMetaData\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"productId\":\"v1\"}",
     "{\"id\":\"\",\"productId\":\"\"}"},
    {"PaymentOptionDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PaymentOptionDto>(m, filled, empty, [](PaymentOptionDto& r) { store_fill::Fill(r); });
     },
     "{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}",
     "{\"key\":\"\",\"payments\":[]}"},
    {"FinalPurchaseUnitDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<FinalPurchaseUnitDto>(m, filled, empty, [](FinalPurchaseUnitDto& r) { store_fill::Fill(r); });
     },
     "{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}",
     "{\"fulfillment\":{\"itemId\":\"\",\"itemInstanceId\":\"\",\"itemTypeId\":\"\",\"name\":\"\",\"tierTypeId\":\"\"},\"payments\":[]}"},
    {"RefundResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<RefundResponse>(m, filled, empty, [](RefundResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":{\"completedTime\":\"v4\",\"createdTime\":\"v2\",\"id\":\"v0\",\"purchaseId\":\"v1\",\"refundState\":\"v3\",\"source\":\"v5\"},\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":{\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"purchaseId\":\"\",\"refundState\":\"\",\"source\":\"\"},\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"StoreDigests", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StoreDigests>(m, filled, empty, [](StoreDigests& r) { store_fill::Fill(r); });
     },
     "{\"digests\":[{\"displayMetaData\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"productId\":\"v1\"}]}",
     "{\"digests\":[]}"},
    {"PurchaseUnitDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PurchaseUnitDto>(m, filled, empty, [](PurchaseUnitDto& r) { store_fill::Fill(r); });
     },
     "{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}",
     "{\"fulfillment\":{\"itemId\":\"\",\"itemInstanceId\":\"\",\"itemTypeId\":\"\",\"name\":\"\",\"tierTypeId\":\"\"},\"paymentOptions\":[]}"},
    {"PurchaseDto", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PurchaseDto>(m, filled, empty, [](PurchaseDto& r) { store_fill::Fill(r); });
     },
     "{\"catalogEntryId\":\"v7\",\"catalogEntryName\":\"v8\",\"completedTime\":\"v15\",\"createdTime\":\"v10\",\"id\":\"v0\",\"idempotencyId\":\"v1\",\"productId\":\"v2\",\"purchaseState\":\"v11\",\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}],\"purchaseVisibility\":\"v13\",\"purchaserId\":\"v3\",\"recipientId\":\"v4\",\"refund\":{\"completedTime\":\"v4\",\"createdTime\":\"v2\",\"id\":\"v0\",\"purchaseId\":\"v1\",\"refundState\":\"v3\",\"source\":\"v5\"},\"refundRule\":\"v14\",\"source\":\"v12\",\"storeId\":\"v5\",\"storeName\":\"v6\"}",
     "{\"catalogEntryId\":\"\",\"catalogEntryName\":\"\",\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"idempotencyId\":\"\",\"productId\":\"\",\"purchaseState\":\"\",\"purchaseUnits\":[],\"purchaseVisibility\":\"\",\"purchaserId\":\"\",\"recipientId\":\"\",\"refund\":{\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"purchaseId\":\"\",\"refundState\":\"\",\"source\":\"\"},\"refundRule\":\"\",\"source\":\"\",\"storeId\":\"\",\"storeName\":\"\"}"},
    {"StoreDigestsResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StoreDigestsResponse>(m, filled, empty, [](StoreDigestsResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":{\"digests\":[{\"displayMetaData\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"productId\":\"v1\"}]},\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":{\"digests\":[]},\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"ShoppeCatalogEntry", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<ShoppeCatalogEntry>(m, filled, empty, [](ShoppeCatalogEntry& r) { store_fill::Fill(r); });
     },
     "{\"displayMetadata\":{\"k\":[1,\"x\"]},\"endTime\":\"v5\",\"id\":\"v0\",\"name\":\"v1\",\"prerequisites\":[{\"status\":\"v0\"}],\"productId\":\"v2\",\"purchaseLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}],\"purchaseVisibility\":\"v7\",\"refundLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"refundRule\":\"v8\"}",
     "{\"endTime\":\"\",\"id\":\"\",\"name\":\"\",\"prerequisites\":[],\"productId\":\"\",\"purchaseLimits\":[],\"purchaseUnits\":[],\"purchaseVisibility\":\"\",\"refundLimits\":[],\"refundRule\":\"\"}"},
    {"PurchaseResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PurchaseResponse>(m, filled, empty, [](PurchaseResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":{\"catalogEntryId\":\"v7\",\"catalogEntryName\":\"v8\",\"completedTime\":\"v15\",\"createdTime\":\"v10\",\"id\":\"v0\",\"idempotencyId\":\"v1\",\"productId\":\"v2\",\"purchaseState\":\"v11\",\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}],\"purchaseVisibility\":\"v13\",\"purchaserId\":\"v3\",\"recipientId\":\"v4\",\"refund\":{\"completedTime\":\"v4\",\"createdTime\":\"v2\",\"id\":\"v0\",\"purchaseId\":\"v1\",\"refundState\":\"v3\",\"source\":\"v5\"},\"refundRule\":\"v14\",\"source\":\"v12\",\"storeId\":\"v5\",\"storeName\":\"v6\"},\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":{\"catalogEntryId\":\"\",\"catalogEntryName\":\"\",\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"idempotencyId\":\"\",\"productId\":\"\",\"purchaseState\":\"\",\"purchaseUnits\":[],\"purchaseVisibility\":\"\",\"purchaserId\":\"\",\"recipientId\":\"\",\"refund\":{\"completedTime\":\"\",\"createdTime\":\"\",\"id\":\"\",\"purchaseId\":\"\",\"refundState\":\"\",\"source\":\"\"},\"refundRule\":\"\",\"source\":\"\",\"storeId\":\"\",\"storeName\":\"\"},\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"PurchasesResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PurchasesResponse>(m, filled, empty, [](PurchasesResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":[{\"catalogEntryId\":\"v7\",\"catalogEntryName\":\"v8\",\"completedTime\":\"v15\",\"createdTime\":\"v10\",\"id\":\"v0\",\"idempotencyId\":\"v1\",\"productId\":\"v2\",\"purchaseState\":\"v11\",\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}],\"purchaseVisibility\":\"v13\",\"purchaserId\":\"v3\",\"recipientId\":\"v4\",\"refund\":{\"completedTime\":\"v4\",\"createdTime\":\"v2\",\"id\":\"v0\",\"purchaseId\":\"v1\",\"refundState\":\"v3\",\"source\":\"v5\"},\"refundRule\":\"v14\",\"source\":\"v12\",\"storeId\":\"v5\",\"storeName\":\"v6\"}],\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":[],\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"ShoppeCatalogEntryResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<ShoppeCatalogEntryResponse>(m, filled, empty, [](ShoppeCatalogEntryResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":{\"displayMetadata\":{\"k\":[1,\"x\"]},\"endTime\":\"v5\",\"id\":\"v0\",\"name\":\"v1\",\"prerequisites\":[{\"status\":\"v0\"}],\"productId\":\"v2\",\"purchaseLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}],\"purchaseVisibility\":\"v7\",\"refundLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"refundRule\":\"v8\"},\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":{\"endTime\":\"\",\"id\":\"\",\"name\":\"\",\"prerequisites\":[],\"productId\":\"\",\"purchaseLimits\":[],\"purchaseUnits\":[],\"purchaseVisibility\":\"\",\"refundLimits\":[],\"refundRule\":\"\"},\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"Store", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<Store>(m, filled, empty, [](Store& r) { store_fill::Fill(r); });
     },
     "{\"catalogEntries\":[{\"displayMetadata\":{\"k\":[1,\"x\"]},\"endTime\":\"v5\",\"id\":\"v0\",\"name\":\"v1\",\"prerequisites\":[{\"status\":\"v0\"}],\"productId\":\"v2\",\"purchaseLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}],\"purchaseVisibility\":\"v7\",\"refundLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"refundRule\":\"v8\"}],\"displayMetadata\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"name\":\"v2\",\"productId\":\"v1\"}",
     "{\"catalogEntries\":[],\"id\":\"\",\"name\":\"\",\"productId\":\"\"}"},
    {"StoreResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StoreResponse>(m, filled, empty, [](StoreResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":{\"catalogEntries\":[{\"displayMetadata\":{\"k\":[1,\"x\"]},\"endTime\":\"v5\",\"id\":\"v0\",\"name\":\"v1\",\"prerequisites\":[{\"status\":\"v0\"}],\"productId\":\"v2\",\"purchaseLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}],\"purchaseVisibility\":\"v7\",\"refundLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"refundRule\":\"v8\"}],\"displayMetadata\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"name\":\"v2\",\"productId\":\"v1\"},\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":{\"catalogEntries\":[],\"id\":\"\",\"name\":\"\",\"productId\":\"\"},\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"StoresResponse", [](BindingManager& m) { DeclareSmogworxShoppeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StoresResponse>(m, filled, empty, [](StoresResponse& r) { store_fill::Fill(r); });
     },
     "{\"data\":[{\"catalogEntries\":[{\"displayMetadata\":{\"k\":[1,\"x\"]},\"endTime\":\"v5\",\"id\":\"v0\",\"name\":\"v1\",\"prerequisites\":[{\"status\":\"v0\"}],\"productId\":\"v2\",\"purchaseLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"purchaseUnits\":[{\"fulfillment\":{\"delta\":5000000008,\"finalDelta\":5000000007,\"itemId\":\"v4\",\"itemInstanceId\":\"v5\",\"itemTypeId\":\"v3\",\"maxQuantity\":5000000001,\"name\":\"v2\",\"ownedQuantity\":5000000000,\"results\":{\"k\":[1,\"x\"]},\"tierTypeId\":\"v6\"},\"paymentOptions\":[{\"key\":\"v0\",\"payments\":[{\"delta\":5000000004,\"discountPercent\":0.5,\"discountedDelta\":5000000001,\"finalDelta\":5000000003,\"name\":\"v2\"}]}]}],\"purchaseVisibility\":\"v7\",\"refundLimits\":[{\"delta\":5000000001,\"remaining\":5000000002,\"ruleId\":\"v0\"}],\"refundRule\":\"v8\"}],\"displayMetadata\":{\"k\":[1,\"x\"]},\"id\":\"v0\",\"name\":\"v2\",\"productId\":\"v1\"}],\"notes\":[\"a\",\"\"],\"paging\":{\"limit\":8,\"maxLimit\":9,\"next\":\"v5\",\"offset\":7,\"previous\":\"v4\",\"total\":10},\"stats\":{\"durationMs\":5000000000}}",
     "{\"data\":[],\"notes\":[],\"paging\":{\"next\":\"\",\"previous\":\"\"},\"stats\":{}}"},
    {"BannedChampionDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<BannedChampionDTO>(m, filled, empty, [](BannedChampionDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"championId\":7,\"pickTurn\":9,\"teamId\":8}",
     "{}"},
    {"PlayerChampionSelectionDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PlayerChampionSelectionDTO>(m, filled, empty, [](PlayerChampionSelectionDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"championId\":8,\"selectedSkinIndex\":9,\"spell1Id\":5000000003,\"spell2Id\":5000000004,\"summonerInternalName\":\"v0\"}",
     "{\"summonerInternalName\":\"\"}"},
    {"PlayerCredentialsDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PlayerCredentialsDTO>(m, filled, empty, [](PlayerCredentialsDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"championId\":15,\"encryptionKey\":\"v6\",\"gameCreateDate\":5000000018,\"gameId\":5000000000,\"gameMode\":\"v13\",\"gameVersion\":\"v12\",\"handshakeToken\":\"v7\",\"lastSelectedSkinIndex\":16,\"observer\":true,\"observerEncryptionKey\":\"v14\",\"observerServerIp\":\"v15\",\"observerServerPort\":23,\"packetCopMetadata\":\"v19\",\"playerId\":5000000002,\"puuid\":\"v3\",\"queueId\":5000000001,\"queueType\":\"v17\",\"serverIp\":\"v4\",\"serverPort\":12,\"summonerId\":5000000010}",
     "{\"encryptionKey\":\"\",\"gameMode\":\"\",\"gameVersion\":\"\",\"handshakeToken\":\"\",\"observerEncryptionKey\":\"\",\"observerServerIp\":\"\",\"packetCopMetadata\":\"\",\"puuid\":\"\",\"queueType\":\"\",\"serverIp\":\"\"}"},
    {"SanitizedPlayerParticipantDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SanitizedPlayerParticipantDTO>(m, filled, empty, [](SanitizedPlayerParticipantDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}",
     "{\"locale\":\"\",\"puuid\":\"\",\"selectedPosition\":\"\",\"selectedRole\":\"\",\"summonerInternalName\":\"\",\"summonerName\":\"\"}"},
    {"SanitizedGameDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SanitizedGameDTO>(m, filled, empty, [](SanitizedGameDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"bannedChampions\":[{\"championId\":7,\"pickTurn\":9,\"teamId\":8}],\"gameMode\":\"v8\",\"gameQueueConfigId\":5000000011,\"gameState\":\"v1\",\"gameType\":\"v10\",\"gameVersion\":\"v13\",\"id\":5000000000,\"mapId\":14,\"maxNumPlayers\":16,\"name\":\"v5\",\"observers\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}],\"pickTurn\":13,\"playerChampionSelections\":[{\"championId\":8,\"selectedSkinIndex\":9,\"spell1Id\":5000000003,\"spell2Id\":5000000004,\"summonerInternalName\":\"v0\"}],\"queueTypeName\":\"v2\",\"roomName\":\"v3\",\"roomPassword\":\"v4\",\"spectatorDelay\":19,\"teamOne\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}],\"teamTwo\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}]}",
     "{\"bannedChampions\":[],\"gameMode\":\"\",\"gameState\":\"\",\"gameType\":\"\",\"gameVersion\":\"\",\"name\":\"\",\"observers\":[],\"playerChampionSelections\":[],\"queueTypeName\":\"\",\"roomName\":\"\",\"roomPassword\":\"\",\"teamOne\":[],\"teamTwo\":[]}"},
    {"SanitizedGameLifecycleDTO", [](BindingManager& m) { DeclareGsmEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SanitizedGameLifecycleDTO>(m, filled, empty, [](SanitizedGameLifecycleDTO& r) { game_server_fill::Fill(r); });
     },
     "{\"game\":{\"bannedChampions\":[{\"championId\":7,\"pickTurn\":9,\"teamId\":8}],\"gameMode\":\"v8\",\"gameQueueConfigId\":5000000011,\"gameState\":\"v1\",\"gameType\":\"v10\",\"gameVersion\":\"v13\",\"id\":5000000000,\"mapId\":14,\"maxNumPlayers\":16,\"name\":\"v5\",\"observers\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}],\"pickTurn\":13,\"playerChampionSelections\":[{\"championId\":8,\"selectedSkinIndex\":9,\"spell1Id\":5000000003,\"spell2Id\":5000000004,\"summonerInternalName\":\"v0\"}],\"queueTypeName\":\"v2\",\"roomName\":\"v3\",\"roomPassword\":\"v4\",\"spectatorDelay\":19,\"teamOne\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}],\"teamTwo\":[{\"accountId\":5000000001,\"championId\":15,\"lastSelectedSkinIndex\":10,\"locale\":\"v4\",\"profileIconId\":13,\"puuid\":\"v0\",\"selectedPosition\":\"v10\",\"selectedRole\":\"v9\",\"summonerId\":5000000002,\"summonerInternalName\":\"v12\",\"summonerName\":\"v11\",\"teamOwner\":true,\"teamParticipantId\":5000000007}]},\"gameName\":\"v1\",\"playerCredentials\":{\"championId\":15,\"encryptionKey\":\"v6\",\"gameCreateDate\":5000000018,\"gameId\":5000000000,\"gameMode\":\"v13\",\"gameVersion\":\"v12\",\"handshakeToken\":\"v7\",\"lastSelectedSkinIndex\":16,\"observer\":true,\"observerEncryptionKey\":\"v14\",\"observerServerIp\":\"v15\",\"observerServerPort\":23,\"packetCopMetadata\":\"v19\",\"playerId\":5000000002,\"puuid\":\"v3\",\"queueId\":5000000001,\"queueType\":\"v17\",\"serverIp\":\"v4\",\"serverPort\":12,\"summonerId\":5000000010},\"reconnectDelay\":7}",
     "{\"game\":{\"bannedChampions\":[],\"gameMode\":\"\",\"gameState\":\"\",\"gameType\":\"\",\"gameVersion\":\"\",\"name\":\"\",\"observers\":[],\"playerChampionSelections\":[],\"queueTypeName\":\"\",\"roomName\":\"\",\"roomPassword\":\"\",\"teamOne\":[],\"teamTwo\":[]},\"gameName\":\"\",\"playerCredentials\":{\"encryptionKey\":\"\",\"gameMode\":\"\",\"gameVersion\":\"\",\"handshakeToken\":\"\",\"observerEncryptionKey\":\"\",\"observerServerIp\":\"\",\"packetCopMetadata\":\"\",\"puuid\":\"\",\"queueType\":\"\",\"serverIp\":\"\"}}"},
    {"NotesDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<NotesDTO>(m, filled, empty, [](NotesDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"messages\":[\"a\",\"\"]}",
     "{\"messages\":[]}"},
    {"PagingDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PagingDTO>(m, filled, empty, [](PagingDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"count\":5000000000,\"maxLimit\":5000000003,\"offset\":5000000001,\"total\":5000000002}",
     "{}"},
    {"StatsDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<StatsDTO>(m, filled, empty, [](StatsDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"durationMillis\":5000000000}",
     "{}"},
    {"WarningDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<WarningDTO>(m, filled, empty, [](WarningDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"message\":\"v1\",\"type\":\"v0\"}",
     "{\"data\":{},\"message\":\"\",\"type\":\"\"}"},
    {"ResponseMetaDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<ResponseMetaDTO>(m, filled, empty, [](ResponseMetaDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"notes\":{\"messages\":[\"a\",\"\"]},\"paging\":{\"count\":5000000000,\"maxLimit\":5000000003,\"offset\":5000000001,\"total\":5000000002},\"stats\":{\"durationMillis\":5000000000},\"warnings\":[{\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"message\":\"v1\",\"type\":\"v0\"}]}",
     "{\"notes\":{\"messages\":[]},\"paging\":{},\"stats\":{},\"warnings\":[]}"},
    {"ResponseDTO", [](BindingManager& m) { DeclareInventoryEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<ResponseDTO>(m, filled, empty, [](ResponseDTO& r) { response_envelope_fill::Fill(r); });
     },
     "{\"data\":{\"k\":[1,\"x\"]},\"meta\":{\"notes\":{\"messages\":[\"a\",\"\"]},\"paging\":{\"count\":5000000000,\"maxLimit\":5000000003,\"offset\":5000000001,\"total\":5000000002},\"stats\":{\"durationMillis\":5000000000},\"warnings\":[{\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"message\":\"v1\",\"type\":\"v0\"}]}}",
     "{\"meta\":{\"notes\":{\"messages\":[]},\"paging\":{},\"stats\":{},\"warnings\":[]}}"},
    {"LoadoutItem", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<LoadoutItem>(m, filled, empty, [](LoadoutItem& r) { loadout_fill::Fill(r); });
     },
     "{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}",
     "{\"contentId\":\"\",\"data\":{},\"inventoryType\":\"\"}"},
    {"GetLoadoutsRequest", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<GetLoadoutsRequest>(m, filled, empty, [](GetLoadoutsRequest& r) { loadout_fill::Fill(r); });
     },
     "{\"serviceToJwtsMap\":{\"k\":[1,\"x\"]}}",
     "{}"},
    {"LoadoutValidationError", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<LoadoutValidationError>(m, filled, empty, [](LoadoutValidationError& r) { loadout_fill::Fill(r); });
     },
     "{\"code\":7,\"message\":\"v1\"}",
     "{\"message\":\"\"}"},
    {"CreateLoadoutDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<CreateLoadoutDTO>(m, filled, empty, [](CreateLoadoutDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"itemId\":5000000001,\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"name\":\"v2\",\"scope\":\"v0\"}",
     "{\"loadout\":{},\"name\":\"\",\"scope\":\"\"}"},
    {"SignGCORequestDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SignGCORequestDTO>(m, filled, empty, [](SignGCORequestDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"serviceToJwtsMap\":{\"k\":[1,\"x\"]}}",
     "{\"loadout\":{}}"},
    {"UpdateLoadoutDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<UpdateLoadoutDTO>(m, filled, empty, [](UpdateLoadoutDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"name\":\"v0\"}",
     "{\"loadout\":{},\"name\":\"\"}"},
    {"LoadoutDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<LoadoutDTO>(m, filled, empty, [](LoadoutDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"id\":\"v0\",\"itemId\":5000000002,\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"name\":\"v3\",\"playerId\":\"v4\",\"refreshTime\":\"v7\",\"scope\":\"v1\",\"validationErrors\":{\"k\":[1,\"x\"]}}",
     "{\"id\":\"\",\"loadout\":{},\"name\":\"\",\"playerId\":\"\",\"refreshTime\":\"\",\"scope\":\"\"}"},
    {"CreateLoadoutRequestDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<CreateLoadoutRequestDTO>(m, filled, empty, [](CreateLoadoutRequestDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"loadout\":{\"itemId\":5000000001,\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"name\":\"v2\",\"scope\":\"v0\"},\"serviceToJwtsMap\":{\"k\":[1,\"x\"]}}",
     "{\"loadout\":{\"loadout\":{},\"name\":\"\",\"scope\":\"\"}}"},
    {"UpdateLoadoutRequestDTO", [](BindingManager& m) { DeclareLoadoutsTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<UpdateLoadoutRequestDTO>(m, filled, empty, [](UpdateLoadoutRequestDTO& r) { loadout_fill::Fill(r); });
     },
     "{\"loadout\":{\"loadout\":{\"slot\":{\"contentId\":\"v1\",\"data\":{\"B\":\"upper\",\"a\":\"lower\"},\"inventoryType\":\"v2\",\"itemId\":5000000000}},\"name\":\"v0\"},\"serviceToJwtsMap\":{\"k\":[1,\"x\"]}}",
     "{\"loadout\":{\"loadout\":{},\"name\":\"\"}}"},
    {"BotParticipantDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<BotParticipantDto>(m, filled, empty, [](BotParticipantDto& r) { party_fill::Fill(r); });
     },
     "{\"botId\":\"v0\",\"botSkillLevel\":9,\"championId\":8,\"team\":\"v3\"}",
     "{\"botId\":\"\",\"team\":\"\"}"},
    {"GatekeeperRestrictionDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<GatekeeperRestrictionDto>(m, filled, empty, [](GatekeeperRestrictionDto& r) { party_fill::Fill(r); });
     },
     "{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}",
     "{\"details\":{},\"payload\":\"\",\"puuid\":\"\",\"reason\":\"\"}"},
    {"CustomGameDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<CustomGameDto>(m, filled, empty, [](CustomGameDto& r) { party_fill::Fill(r); });
     },
     "{\"allowSpectators\":\"v4\",\"gameType\":\"v1\",\"lobbyName\":\"v9\",\"mapId\":9,\"maxNumPlayers\":15,\"ownerPuuid\":\"v3\",\"partyId\":\"v0\",\"privateGame\":true,\"spectatorCount\":12,\"team1Count\":13,\"team2Count\":14}",
     "{\"allowSpectators\":\"\",\"gameType\":\"\",\"lobbyName\":\"\",\"ownerPuuid\":\"\",\"partyId\":\"\"}"},
    {"CustomJoinOptionsDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<CustomJoinOptionsDto>(m, filled, empty, [](CustomJoinOptionsDto& r) { party_fill::Fill(r); });
     },
     "{\"lobbyPassword\":\"v0\"}",
     "{\"lobbyPassword\":\"\"}"},
    {"GameModeDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<GameModeDto>(m, filled, empty, [](GameModeDto& r) { party_fill::Fill(r); });
     },
     "{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420}",
     "{\"allowSpectators\":\"\",\"customGameMode\":\"\",\"gameCustomization\":{},\"gameType\":\"\",\"lobbyName\":\"\",\"lobbyPassword\":\"\"}"},
    {"GameflowSampleDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<GameflowSampleDto>(m, filled, empty, [](GameflowSampleDto& r) { party_fill::Fill(r); });
     },
     "{\"intervalSecs\":2.5,\"probability\":1.5,\"state\":\"v0\",\"tags\":[\"a\",\"\"]}",
     "{\"state\":\"\",\"tags\":[]}"},
    {"MucJwtDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<MucJwtDto>(m, filled, empty, [](MucJwtDto& r) { party_fill::Fill(r); });
     },
     "{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"}",
     "{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"}"},
    {"PlayerSlotDtoV1", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PlayerSlotDtoV1>(m, filled, empty, [](PlayerSlotDtoV1& r) { party_fill::Fill(r); });
     },
     "{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}",
     "{\"perks\":\"\",\"positionPreference\":\"\"}"},
    {"PlayerRegistrationDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PlayerRegistrationDto>(m, filled, empty, [](PlayerRegistrationDto& r) { party_fill::Fill(r); });
     },
     "{\"gameClientVersion\":\"v7\",\"inventoryToken\":\"\",\"inventoryTokens\":[\"a\",\"\"],\"mobileClient\":true,\"ombrelsTierRankToken\":\"\",\"playerTokens\":{\"B\":\"upper\",\"a\":\"lower\"},\"rankedOverviewToken\":\"\",\"simpleInventoryToken\":\"\",\"summonerToken\":\"v2\"}",
     "{\"gameClientVersion\":\"\",\"inventoryTokens\":[],\"playerTokens\":{},\"summonerToken\":\"\"}"},
    {"CustomEligibilityDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<CustomEligibilityDto>(m, filled, empty, [](CustomEligibilityDto& r) { party_fill::Fill(r); });
     },
     "{\"eligible\":true,\"restrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}]}",
     "{\"restrictions\":[]}"},
    {"PartyQueueEligibilityDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PartyQueueEligibilityDto>(m, filled, empty, [](PartyQueueEligibilityDto& r) { party_fill::Fill(r); });
     },
     "{\"availableQueueIds\":[1,-2],\"partyRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}]}",
     "{\"availableQueueIds\":[],\"partyRestrictions\":[]}"},
    {"QueueRestrictionDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<QueueRestrictionDto>(m, filled, empty, [](QueueRestrictionDto& r) { party_fill::Fill(r); });
     },
     "{\"gatekeeperRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}]}",
     "{\"gatekeeperRestrictions\":[]}"},
    {"PartyChatDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PartyChatDto>(m, filled, empty, [](PartyChatDto& r) { party_fill::Fill(r); });
     },
     "{\"jid\":\"v0\",\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"}}",
     "{\"jid\":\"\",\"mucJwtDto\":{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"}}"},
    {"PartyMemberMetadataDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PartyMemberMetadataDto>(m, filled, empty, [](PartyMemberMetadataDto& r) { party_fill::Fill(r); });
     },
     "{\"championSelection\":\"v1\",\"jxqNPEQueueBypass\":true,\"playerSlots\":[{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}],\"positionPref\":[\"a\",\"\"],\"preferredChampions\":[1,-2],\"properties\":{\"B\":\"upper\",\"a\":\"lower\"},\"skinSelection\":\"v2\"}",
     "{\"championSelection\":\"\",\"playerSlots\":[],\"positionPref\":[],\"preferredChampions\":[],\"properties\":{},\"skinSelection\":\"\"}"},
    {"PartyMemberDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PartyMemberDto>(m, filled, empty, [](PartyMemberDto& r) { party_fill::Fill(r); });
     },
     "{\"accountId\":5000000002,\"canInvite\":true,\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"inviteTimestamp\":5000000014,\"invitedByPuuid\":\"v10\",\"invitedBySummonerId\":5000000009,\"metadata\":{\"championSelection\":\"v1\",\"jxqNPEQueueBypass\":true,\"playerSlots\":[{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}],\"positionPref\":[\"a\",\"\"],\"preferredChampions\":[1,-2],\"properties\":{\"B\":\"upper\",\"a\":\"lower\"},\"skinSelection\":\"v2\"},\"partyId\":\"v6\",\"partyVersion\":5000000007,\"platformId\":\"v1\",\"puuid\":\"v0\",\"ready\":true,\"role\":\"v8\",\"summonerId\":5000000003,\"team\":\"v12\"}",
     "{\"gameMode\":{\"allowSpectators\":\"\",\"customGameMode\":\"\",\"gameCustomization\":{},\"gameType\":\"\",\"lobbyName\":\"\",\"lobbyPassword\":\"\"},\"invitedByPuuid\":\"\",\"metadata\":{\"championSelection\":\"\",\"playerSlots\":[],\"positionPref\":[],\"preferredChampions\":[],\"properties\":{},\"skinSelection\":\"\"},\"partyId\":\"\",\"platformId\":\"\",\"puuid\":\"\",\"role\":\"\",\"team\":\"\"}"},
    {"PartyDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PartyDto>(m, filled, empty, [](PartyDto& r) { party_fill::Fill(r); });
     },
     "{\"activeRestrictions\":{\"gatekeeperRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}]},\"activityLocked\":true,\"activityResumeUtcMillis\":5000000009,\"activityStartedUtcMillis\":5000000008,\"botParticipants\":[{\"botId\":\"v0\",\"botSkillLevel\":9,\"championId\":8,\"team\":\"v3\"}],\"chat\":{\"jid\":\"v0\",\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"}},\"eligibilityHash\":5000000014,\"eligibilityRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}],\"eligibilityWarnings\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}],\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"maxPartySize\":20,\"partyId\":\"v0\",\"partyType\":\"v5\",\"platformId\":\"v1\",\"players\":[{\"accountId\":5000000002,\"canInvite\":true,\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"inviteTimestamp\":5000000014,\"invitedByPuuid\":\"v10\",\"invitedBySummonerId\":5000000009,\"metadata\":{\"championSelection\":\"v1\",\"jxqNPEQueueBypass\":true,\"playerSlots\":[{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}],\"positionPref\":[\"a\",\"\"],\"preferredChampions\":[1,-2],\"properties\":{\"B\":\"upper\",\"a\":\"lower\"},\"skinSelection\":\"v2\"},\"partyId\":\"v6\",\"partyVersion\":5000000007,\"platformId\":\"v1\",\"puuid\":\"v0\",\"ready\":true,\"role\":\"v8\",\"summonerId\":5000000003,\"team\":\"v12\"}],\"version\":5000000002}",
     "{\"activeRestrictions\":{\"gatekeeperRestrictions\":[]},\"botParticipants\":[],\"chat\":{\"jid\":\"\",\"mucJwtDto\":{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"}},\"eligibilityRestrictions\":[],\"eligibilityWarnings\":[],\"gameMode\":{\"allowSpectators\":\"\",\"customGameMode\":\"\",\"gameCustomization\":{},\"gameType\":\"\",\"lobbyName\":\"\",\"lobbyPassword\":\"\"},\"partyId\":\"\",\"partyType\":\"\",\"platformId\":\"\",\"players\":[]}"},
    {"PlayerDto", [](BindingManager& m) { DeclarePartiesEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<PlayerDto>(m, filled, empty, [](PlayerDto& r) { party_fill::Fill(r); });
     },
     "{\"accountId\":5000000002,\"blockedSummoners\":[4294967297],\"createdAt\":5000000009,\"currentParty\":{\"activeRestrictions\":{\"gatekeeperRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}]},\"activityLocked\":true,\"activityResumeUtcMillis\":5000000009,\"activityStartedUtcMillis\":5000000008,\"botParticipants\":[{\"botId\":\"v0\",\"botSkillLevel\":9,\"championId\":8,\"team\":\"v3\"}],\"chat\":{\"jid\":\"v0\",\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"}},\"eligibilityHash\":5000000014,\"eligibilityRestrictions\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}],\"eligibilityWarnings\":[{\"accountId\":5000000000,\"details\":{\"B\":\"upper\",\"a\":\"lower\"},\"payload\":\"v3\",\"puuid\":\"v5\",\"queueId\":5000000004,\"reason\":\"v1\",\"remainingMillis\":5000000002}],\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"maxPartySize\":20,\"partyId\":\"v0\",\"partyType\":\"v5\",\"platformId\":\"v1\",\"players\":[{\"accountId\":5000000002,\"canInvite\":true,\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"inviteTimestamp\":5000000014,\"invitedByPuuid\":\"v10\",\"invitedBySummonerId\":5000000009,\"metadata\":{\"championSelection\":\"v1\",\"jxqNPEQueueBypass\":true,\"playerSlots\":[{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}],\"positionPref\":[\"a\",\"\"],\"preferredChampions\":[1,-2],\"properties\":{\"B\":\"upper\",\"a\":\"lower\"},\"skinSelection\":\"v2\"},\"partyId\":\"v6\",\"partyVersion\":5000000007,\"platformId\":\"v1\",\"puuid\":\"v0\",\"ready\":true,\"role\":\"v8\",\"summonerId\":5000000003,\"team\":\"v12\"}],\"version\":5000000002},\"eligibilityHash\":5000000004,\"jxqGamesPlayed\":19,\"jxqGamesWon\":20,\"parties\":[{\"accountId\":5000000002,\"canInvite\":true,\"gameMode\":{\"allowSpectators\":\"v4\",\"customGameMode\":\"v10\",\"gameCustomization\":{\"B\":\"upper\",\"a\":\"lower\"},\"gameType\":\"v0\",\"gameTypeConfigId\":13,\"lobbyName\":\"v8\",\"lobbyPassword\":\"v9\",\"mapId\":12,\"maxPartySize\":9,\"maxTeamSize\":10,\"queueId\":420},\"inviteTimestamp\":5000000014,\"invitedByPuuid\":\"v10\",\"invitedBySummonerId\":5000000009,\"metadata\":{\"championSelection\":\"v1\",\"jxqNPEQueueBypass\":true,\"playerSlots\":[{\"championId\":8,\"perks\":\"v3\",\"positionPreference\":\"v0\",\"skinId\":9,\"spell1\":11,\"spell2\":12}],\"positionPref\":[\"a\",\"\"],\"preferredChampions\":[1,-2],\"properties\":{\"B\":\"upper\",\"a\":\"lower\"},\"skinSelection\":\"v2\"},\"partyId\":\"v6\",\"partyVersion\":5000000007,\"platformId\":\"v1\",\"puuid\":\"v0\",\"ready\":true,\"role\":\"v8\",\"summonerId\":5000000003,\"team\":\"v12\"}],\"platformId\":\"v0\",\"puuid\":\"v1\",\"registration\":{\"gameClientVersion\":\"v7\",\"inventoryToken\":\"\",\"inventoryTokens\":[\"a\",\"\"],\"mobileClient\":true,\"ombrelsTierRankToken\":\"\",\"playerTokens\":{\"B\":\"upper\",\"a\":\"lower\"},\"rankedOverviewToken\":\"\",\"simpleInventoryToken\":\"\",\"summonerToken\":\"v2\"},\"serverUtcMillis\":5000000010,\"summonerId\":5000000003,\"version\":5000000008}",
     "{\"blockedSummoners\":[],\"parties\":[],\"platformId\":\"\",\"puuid\":\"\",\"registration\":{\"gameClientVersion\":\"\",\"inventoryTokens\":[],\"playerTokens\":{},\"summonerToken\":\"\"}}"},
    {"SummonerDto", [](BindingManager& m) { DeclareSummonerTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SummonerDto>(m, filled, empty, [](SummonerDto& r) { summoner_fill::Fill(r); });
     },
     "{\"accountId\":5000000002,\"expPoints\":15,\"expToNextLevel\":23,\"id\":5000000000,\"internalName\":\"v5\",\"lastGameDate\":5000000012,\"level\":14,\"levelAndXpVersion\":5000000009,\"name\":\"v4\",\"nameChangeFlag\":true,\"partnerId\":\"v3\",\"privacy\":\"v15\",\"profileIconId\":13,\"puuid\":\"v1\",\"revisionDate\":5000000011,\"revisionId\":17,\"unnamed\":true}",
     "{\"internalName\":\"\",\"name\":\"\",\"partnerId\":\"\",\"privacy\":\"\",\"puuid\":\"\"}"},
    {"SummonerNameRequest", [](BindingManager& m) { DeclareSummonerTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SummonerNameRequest>(m, filled, empty, [](SummonerNameRequest& r) { summoner_fill::Fill(r); });
     },
     "{\"summonerCustomizationSource\":\"v1\",\"summonerName\":\"v0\"}",
     "{\"summonerCustomizationSource\":\"\",\"summonerName\":\"\"}"},
    {"SummonerProfileIconRequest", [](BindingManager& m) { DeclareSummonerTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SummonerProfileIconRequest>(m, filled, empty, [](SummonerProfileIconRequest& r) { summoner_fill::Fill(r); });
     },
     "{\"inventoryToken\":\"v1\",\"profileIconId\":7}",
     "{\"inventoryToken\":\"\"}"},
    {"SummonerProfileRawJson", [](BindingManager& m) { DeclareSummonerTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SummonerProfileRawJson>(m, filled, empty, [](SummonerProfileRawJson& r) { summoner_fill::Fill(r); });
     },
     "{\"rawData\":\"v0\"}",
     "{\"rawData\":\"\"}"},
    {"SummonerIdentification", [](BindingManager& m) { DeclareSummonerIdentificationType(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<SummonerIdentification>(m, filled, empty, [](SummonerIdentification& r) { summoner_fill::Fill(r); });
     },
     "{\"accountId\":5000000002,\"expPoints\":12,\"id\":5000000000,\"level\":11,\"profileIconId\":10,\"sub\":\"v1\"}",
     "{\"sub\":\"\"}"},
    {"TeambuilderEdge::AcceptPickOrderSwapV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::AcceptPickOrderSwapV1>(m, filled, empty, [](TeambuilderEdge::AcceptPickOrderSwapV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"swapId\":7}",
     "{}"},
    {"TeambuilderEdge::ActionV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::ActionV1>(m, filled, empty, [](TeambuilderEdge::ActionV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"actionId\":7,\"actorCellId\":8,\"championId\":10,\"completed\":true,\"type\":\"v2\"}",
     "{\"type\":\"\"}"},
    {"TeambuilderEdge::InventoryDraftV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::InventoryDraftV1>(m, filled, empty, [](TeambuilderEdge::InventoryDraftV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]}",
     "{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]}"},
    {"TeambuilderEdge::MucJwtDto", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::MucJwtDto>(m, filled, empty, [](TeambuilderEdge::MucJwtDto& r) { team_builder_fill::Fill(r); });
     },
     "{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"}",
     "{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"}"},
    {"TeambuilderEdge::BattleBoostStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::BattleBoostStateV1>(m, filled, empty, [](TeambuilderEdge::BattleBoostStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"activatorCellId\":10,\"allowBattleBoost\":true,\"battleBoostActivated\":true,\"boostableSkinCount\":8,\"cost\":5000000005,\"unlockedSkinIds\":[1,-2]}",
     "{\"unlockedSkinIds\":[]}"},
    {"TeambuilderEdge::CellV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::CellV1>(m, filled, empty, [](TeambuilderEdge::CellV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}",
     "{\"assignedPosition\":\"\",\"entitledFeatureType\":\"\",\"nameVisibilityType\":\"\",\"puuid\":\"\",\"summonerName\":\"\"}"},
    {"TeambuilderEdge::CeremonyDescriptorV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::CeremonyDescriptorV1>(m, filled, empty, [](TeambuilderEdge::CeremonyDescriptorV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"duration\":5000000000,\"name\":\"v1\"}",
     "{\"name\":\"\"}"},
    {"TeambuilderEdge::ChampionBenchStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::ChampionBenchStateV1>(m, filled, empty, [](TeambuilderEdge::ChampionBenchStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"benchEnabled\":true,\"championIds\":[1,-2]}",
     "{\"championIds\":[]}"},
    {"TeambuilderEdge::TradeV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::TradeV1>(m, filled, empty, [](TeambuilderEdge::TradeV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}",
     "{\"state\":\"\"}"},
    {"TeambuilderEdge::PickOrderTradeV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::PickOrderTradeV1>(m, filled, empty, [](TeambuilderEdge::PickOrderTradeV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}",
     "{\"state\":\"\"}"},
    {"TeambuilderEdge::RerollStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::RerollStateV1>(m, filled, empty, [](TeambuilderEdge::RerollStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"allowRerolling\":true,\"rerollsRemaining\":8}",
     "{}"},
    {"TeambuilderEdge::LockedEventsStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::LockedEventsStateV1>(m, filled, empty, [](TeambuilderEdge::LockedEventsStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"allowLockedEvents\":true,\"lockedEventIndex\":8}",
     "{}"},
    {"TeambuilderEdge::DeclinePickOrderSwapV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::DeclinePickOrderSwapV1>(m, filled, empty, [](TeambuilderEdge::DeclinePickOrderSwapV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"swapId\":7}",
     "{}"},
    {"TeambuilderEdge::UnlockedSkinsStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::UnlockedSkinsStateV1>(m, filled, empty, [](TeambuilderEdge::UnlockedSkinsStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"unlockedSkinIds\":[1,-2]}",
     "{\"unlockedSkinIds\":[]}"},
    {"TeambuilderEdge::IndicateAfkReadinessV2", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::IndicateAfkReadinessV2>(m, filled, empty, [](TeambuilderEdge::IndicateAfkReadinessV2& r) { team_builder_fill::Fill(r); });
     },
     "{\"additionalInventoryJwt\":\"v4\",\"afkReady\":true,\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"simplifiedInventoryJwt\":\"v3\"}",
     "{\"additionalInventoryJwt\":\"\",\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"simplifiedInventoryJwt\":\"\"}"},
    {"TeambuilderEdge::MatchmakingStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::MatchmakingStateV1>(m, filled, empty, [](TeambuilderEdge::MatchmakingStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"backwardsTransitionReason\":\"v2\",\"estimatedMatchmakingTimeMillis\":5000000000,\"timeInMatchmakingMillis\":5000000001}",
     "{\"backwardsTransitionReason\":\"\"}"},
    {"TeambuilderEdge::AfkCheckStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::AfkCheckStateV1>(m, filled, empty, [](TeambuilderEdge::AfkCheckStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"additionalInventoryTypes\":[\"a\",\"\"],\"afkReady\":true,\"chatRoomName\":\"v7\",\"compressAfkCheckPayload\":true,\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"maxAfkMillis\":5000000000,\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"},\"multiUserChatJWT\":\"v6\",\"remainingAfkMillis\":5000000001}",
     "{\"additionalInventoryTypes\":[],\"chatRoomName\":\"\",\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"mucJwtDto\":{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"},\"multiUserChatJWT\":\"\"}"},
    {"TeambuilderEdge::CellsV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::CellsV1>(m, filled, empty, [](TeambuilderEdge::CellsV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"alliedTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}],\"enemyTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}]}",
     "{\"alliedTeam\":[],\"enemyTeam\":[]}"},
    {"TeambuilderEdge::EntitledFeatureStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::EntitledFeatureStateV1>(m, filled, empty, [](TeambuilderEdge::EntitledFeatureStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"additionalRerolls\":7,\"unlockedSkinsState\":{\"unlockedSkinIds\":[1,-2]}}",
     "{\"unlockedSkinsState\":{\"unlockedSkinIds\":[]}}"},
    {"TeambuilderEdge::ChampionSelectStateV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::ChampionSelectStateV1>(m, filled, empty, [](TeambuilderEdge::ChampionSelectStateV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"actionSetList\":{\"k\":[1,\"x\"]},\"allowDuplicatePicks\":true,\"allowOptingOutOfBanning\":true,\"allowSkinSelection\":true,\"battleBoostState\":{\"activatorCellId\":10,\"allowBattleBoost\":true,\"battleBoostActivated\":true,\"boostableSkinCount\":8,\"cost\":5000000005,\"unlockedSkinIds\":[1,-2]},\"cells\":{\"alliedTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}],\"enemyTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}]},\"ceremoniesByActionSetIndex\":{\"k\":[1,\"x\"]},\"championBenchState\":{\"benchEnabled\":true,\"championIds\":[1,-2]},\"currentActionSetIndex\":11,\"currentTimeRemainingMillis\":5000000009,\"currentTotalTimeMillis\":5000000008,\"entitledFeatureState\":{\"additionalRerolls\":7,\"unlockedSkinsState\":{\"unlockedSkinIds\":[1,-2]}},\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"localPlayerCellId\":14,\"lockedEventsState\":{\"allowLockedEvents\":true,\"lockedEventIndex\":8},\"pickIntentClearedReason\":\"v12\",\"pickOrderSwaps\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}],\"rerollState\":{\"allowRerolling\":true,\"rerollsRemaining\":8},\"skipChampionSelect\":true,\"subphase\":\"v2\",\"teamChatRoomId\":\"v1\",\"teamId\":\"v0\",\"trades\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}]}",
     "{\"battleBoostState\":{\"unlockedSkinIds\":[]},\"cells\":{\"alliedTeam\":[],\"enemyTeam\":[]},\"championBenchState\":{\"championIds\":[]},\"entitledFeatureState\":{\"unlockedSkinsState\":{\"unlockedSkinIds\":[]}},\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"lockedEventsState\":{},\"pickIntentClearedReason\":\"\",\"pickOrderSwaps\":[],\"rerollState\":{},\"subphase\":\"\",\"teamChatRoomId\":\"\",\"teamId\":\"\",\"trades\":[]}"},
    {"TeambuilderEdge::TbdGameDtoV1", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::TbdGameDtoV1>(m, filled, empty, [](TeambuilderEdge::TbdGameDtoV1& r) { team_builder_fill::Fill(r); });
     },
     "{\"afkCheckState\":{\"additionalInventoryTypes\":[\"a\",\"\"],\"afkReady\":true,\"chatRoomName\":\"v7\",\"compressAfkCheckPayload\":true,\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"maxAfkMillis\":5000000000,\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"},\"multiUserChatJWT\":\"v6\",\"remainingAfkMillis\":5000000001},\"championSelectState\":{\"actionSetList\":{\"k\":[1,\"x\"]},\"allowDuplicatePicks\":true,\"allowOptingOutOfBanning\":true,\"allowSkinSelection\":true,\"battleBoostState\":{\"activatorCellId\":10,\"allowBattleBoost\":true,\"battleBoostActivated\":true,\"boostableSkinCount\":8,\"cost\":5000000005,\"unlockedSkinIds\":[1,-2]},\"cells\":{\"alliedTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}],\"enemyTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}]},\"ceremoniesByActionSetIndex\":{\"k\":[1,\"x\"]},\"championBenchState\":{\"benchEnabled\":true,\"championIds\":[1,-2]},\"currentActionSetIndex\":11,\"currentTimeRemainingMillis\":5000000009,\"currentTotalTimeMillis\":5000000008,\"entitledFeatureState\":{\"additionalRerolls\":7,\"unlockedSkinsState\":{\"unlockedSkinIds\":[1,-2]}},\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"localPlayerCellId\":14,\"lockedEventsState\":{\"allowLockedEvents\":true,\"lockedEventIndex\":8},\"pickIntentClearedReason\":\"v12\",\"pickOrderSwaps\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}],\"rerollState\":{\"allowRerolling\":true,\"rerollsRemaining\":8},\"skipChampionSelect\":true,\"subphase\":\"v2\",\"teamChatRoomId\":\"v1\",\"teamId\":\"v0\",\"trades\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}]},\"contextId\":\"v5\",\"counter\":7,\"gameId\":5000000004,\"matchmakingState\":{\"backwardsTransitionReason\":\"v2\",\"estimatedMatchmakingTimeMillis\":5000000000,\"timeInMatchmakingMillis\":5000000001},\"phaseName\":\"v2\",\"queueId\":5000000003,\"recoveryCounter\":8}",
     "{\"afkCheckState\":{\"additionalInventoryTypes\":[],\"chatRoomName\":\"\",\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"mucJwtDto\":{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"},\"multiUserChatJWT\":\"\"},\"championSelectState\":{\"battleBoostState\":{\"unlockedSkinIds\":[]},\"cells\":{\"alliedTeam\":[],\"enemyTeam\":[]},\"championBenchState\":{\"championIds\":[]},\"entitledFeatureState\":{\"unlockedSkinsState\":{\"unlockedSkinIds\":[]}},\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"lockedEventsState\":{},\"pickIntentClearedReason\":\"\",\"pickOrderSwaps\":[],\"rerollState\":{},\"subphase\":\"\",\"teamChatRoomId\":\"\",\"teamId\":\"\",\"trades\":[]},\"contextId\":\"\",\"matchmakingState\":{\"backwardsTransitionReason\":\"\"},\"phaseName\":\"\"}"},
    {"TeambuilderEdge::TeambuilderOedgeResponseV2", [](BindingManager& m) { TeambuilderEdge::DeclareTeambuilderEdgeTypes(m); },
     [](const BindingManager& m, const char* filled, const char* empty) {
         CheckRecord<TeambuilderEdge::TeambuilderOedgeResponseV2>(m, filled, empty, [](TeambuilderEdge::TeambuilderOedgeResponseV2& r) { team_builder_fill::Fill(r); });
     },
     "{\"payload\":{\"afkCheckState\":{\"additionalInventoryTypes\":[\"a\",\"\"],\"afkReady\":true,\"chatRoomName\":\"v7\",\"compressAfkCheckPayload\":true,\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"maxAfkMillis\":5000000000,\"mucJwtDto\":{\"channelClaim\":\"v1\",\"domain\":\"v2\",\"jwt\":\"v0\",\"targetRegion\":\"v3\"},\"multiUserChatJWT\":\"v6\",\"remainingAfkMillis\":5000000001},\"championSelectState\":{\"actionSetList\":{\"k\":[1,\"x\"]},\"allowDuplicatePicks\":true,\"allowOptingOutOfBanning\":true,\"allowSkinSelection\":true,\"battleBoostState\":{\"activatorCellId\":10,\"allowBattleBoost\":true,\"battleBoostActivated\":true,\"boostableSkinCount\":8,\"cost\":5000000005,\"unlockedSkinIds\":[1,-2]},\"cells\":{\"alliedTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}],\"enemyTeam\":[{\"assignedPosition\":\"v7\",\"cellId\":8,\"championId\":13,\"championPickIntent\":12,\"entitledFeatureType\":\"v11\",\"nameVisibilityType\":\"v12\",\"puuid\":\"v2\",\"skinId\":17,\"spell1Id\":15,\"spell2Id\":16,\"summonerId\":5000000004,\"summonerName\":\"v3\",\"teamId\":7}]},\"ceremoniesByActionSetIndex\":{\"k\":[1,\"x\"]},\"championBenchState\":{\"benchEnabled\":true,\"championIds\":[1,-2]},\"currentActionSetIndex\":11,\"currentTimeRemainingMillis\":5000000009,\"currentTotalTimeMillis\":5000000008,\"entitledFeatureState\":{\"additionalRerolls\":7,\"unlockedSkinsState\":{\"unlockedSkinIds\":[1,-2]}},\"inventoryDraft\":{\"allChampionIds\":[1,-2],\"disabledChampionIds\":[1,-2],\"initialSpellIds\":[1,-2],\"lastSelectedSkinIdByChampionId\":{\"7\":3},\"skinIds\":[1,-2],\"spellIds\":[1,-2]},\"localPlayerCellId\":14,\"lockedEventsState\":{\"allowLockedEvents\":true,\"lockedEventIndex\":8},\"pickIntentClearedReason\":\"v12\",\"pickOrderSwaps\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}],\"rerollState\":{\"allowRerolling\":true,\"rerollsRemaining\":8},\"skipChampionSelect\":true,\"subphase\":\"v2\",\"teamChatRoomId\":\"v1\",\"teamId\":\"v0\",\"trades\":[{\"cellId\":8,\"id\":5000000000,\"state\":\"v2\"}]},\"contextId\":\"v5\",\"counter\":7,\"gameId\":5000000004,\"matchmakingState\":{\"backwardsTransitionReason\":\"v2\",\"estimatedMatchmakingTimeMillis\":5000000000,\"timeInMatchmakingMillis\":5000000001},\"phaseName\":\"v2\",\"queueId\":5000000003,\"recoveryCounter\":8},\"status\":\"v1\"}",
     "{\"payload\":{\"afkCheckState\":{\"additionalInventoryTypes\":[],\"chatRoomName\":\"\",\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"mucJwtDto\":{\"channelClaim\":\"\",\"domain\":\"\",\"jwt\":\"\",\"targetRegion\":\"\"},\"multiUserChatJWT\":\"\"},\"championSelectState\":{\"battleBoostState\":{\"unlockedSkinIds\":[]},\"cells\":{\"alliedTeam\":[],\"enemyTeam\":[]},\"championBenchState\":{\"championIds\":[]},\"entitledFeatureState\":{\"unlockedSkinsState\":{\"unlockedSkinIds\":[]}},\"inventoryDraft\":{\"allChampionIds\":[],\"disabledChampionIds\":[],\"initialSpellIds\":[],\"lastSelectedSkinIdByChampionId\":{},\"skinIds\":[],\"spellIds\":[]},\"lockedEventsState\":{},\"pickIntentClearedReason\":\"\",\"pickOrderSwaps\":[],\"rerollState\":{},\"subphase\":\"\",\"teamChatRoomId\":\"\",\"teamId\":\"\",\"trades\":[]},\"contextId\":\"\",\"matchmakingState\":{\"backwardsTransitionReason\":\"\"},\"phaseName\":\"\"},\"status\":\"\"}"},
    };
    return cases;
}

TEST(RecordsGoldenTest, EveryRecordWritesItsFieldsAndOmitsEmptyOnesAndReadsItsOwnText)
{
    for (const GoldenCase& row : GoldenCases()) {
        SCOPED_TRACE(row.name);
        BindingManager manager;
        row.declare(manager);
        row.check(manager, row.filled, row.empty);
    }
}

}  // namespace
}  // namespace Vesk::ServicesAPI
