// The team-builder records: bodies and answers of the team-builder contract.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON (request bodies), false and zero are left out: `swapId` 0
// gives {}, `afkReady` false is not sent; strings, arrays, maps and nested records are always written.
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in team_builder_records.cpp; this header holds only the records, their fixed type ids
// and the declaring function.
#pragma once

#include <cstdint>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/astring.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI::TeambuilderEdge {

// The body of `acceptPickOrderSwap`.
struct AcceptPickOrderSwapV1 {
    int32_t swapId = 0;
};

// One champion-select action. It is declared, but no declared field has it as its type (`actionSetList` of
// `ChampionSelectStateV1` is a free-form value).
struct ActionV1 {
    int32_t actionId = 0;
    int32_t actorCellId = 0;
    AString type;
    int32_t championId = 0;
    bool completed = false;
};

// Held by `inventoryDraft` of `AfkCheckStateV1` and of `ChampionSelectStateV1`.
struct InventoryDraftV1 {
    VectorMap<AString, int32_t> lastSelectedSkinIdByChampionId;
    Array<int32_t> skinIds;
    Array<int32_t> spellIds;
    Array<int32_t> initialSpellIds;
    Array<int32_t> allChampionIds;
    Array<int32_t> disabledChampionIds;
};

// Declared with the same name, the same four string fields in the same order and the same flags as the party
// record `MucJwtDto` (`jwt`, `channelClaim`, `domain`, `targetRegion`), but as a type of its own with its
// own static type id; held by `mucJwtDto` of `AfkCheckStateV1`.
struct MucJwtDto {
    AString jwt;
    AString channelClaim;
    AString domain;
    AString targetRegion;
};

// Held by `battleBoostState` of `ChampionSelectStateV1`.
struct BattleBoostStateV1 {
    bool allowBattleBoost = false;
    int32_t boostableSkinCount = 0;
    bool battleBoostActivated = false;
    int32_t activatorCellId = 0;
    Array<int32_t> unlockedSkinIds;
    int64_t cost = 0;
};

// One player's seat in champion select; the element of `alliedTeam` and `enemyTeam` of `CellsV1`.
struct CellV1 {
    int32_t teamId = 0;
    int32_t cellId = 0;
    AString puuid;
    AString summonerName;
    int64_t summonerId = 0;
    int32_t championPickIntent = 0;
    int32_t championId = 0;
    AString assignedPosition;
    int32_t spell1Id = 0;
    int32_t spell2Id = 0;
    int32_t skinId = 0;
    AString entitledFeatureType;
    AString nameVisibilityType;
};

// A named ceremony with its duration. It is declared, but no declared field has it as its type
// (`ceremoniesByActionSetIndex` of `ChampionSelectStateV1` is a free-form value).
struct CeremonyDescriptorV1 {
    int64_t duration = 0;
    AString name;
};

// Held by `championBenchState` of `ChampionSelectStateV1`.
struct ChampionBenchStateV1 {
    bool benchEnabled = false;
    Array<int32_t> championIds;
};

// A trade; the element of `trades` of `ChampionSelectStateV1`.
struct TradeV1 {
    int64_t id = 0;
    int32_t cellId = 0;
    AString state;
};

// A pick-order swap between cells; the element of `pickOrderSwaps` of `ChampionSelectStateV1`. Same fields
// as `TradeV1`.
struct PickOrderTradeV1 {
    int64_t id = 0;
    int32_t cellId = 0;
    AString state;
};

// Held by `rerollState` of `ChampionSelectStateV1`.
struct RerollStateV1 {
    bool allowRerolling = false;
    int32_t rerollsRemaining = 0;
};

// Held by `lockedEventsState` of `ChampionSelectStateV1`.
struct LockedEventsStateV1 {
    bool allowLockedEvents = false;
    int32_t lockedEventIndex = 0;
};

// The body of `declinePickOrderSwap`.
struct DeclinePickOrderSwapV1 {
    int32_t swapId = 0;
};

// Held by `unlockedSkinsState` of `EntitledFeatureStateV1`.
struct UnlockedSkinsStateV1 {
    Array<int32_t> unlockedSkinIds;
};

// The body of `indicateAfkReadinessV3`.
struct IndicateAfkReadinessV2 {
    bool afkReady = false;
    Array<int32_t> initialSpellIds;
    VectorMap<AString, int32_t> lastSelectedSkinIdByChampionId;
    AString simplifiedInventoryJwt;
    AString additionalInventoryJwt;
};

// Held by `matchmakingState` of `TbdGameDtoV1`.
struct MatchmakingStateV1 {
    int64_t estimatedMatchmakingTimeMillis = 0;
    int64_t timeInMatchmakingMillis = 0;
    AString backwardsTransitionReason;
};

// The state of the AFK check; held by `afkCheckState` of `TbdGameDtoV1`.
struct AfkCheckStateV1 {
    int64_t maxAfkMillis = 0;
    int64_t remainingAfkMillis = 0;
    bool afkReady = false;
    InventoryDraftV1 inventoryDraft;
    Array<AString> additionalInventoryTypes;
    bool compressAfkCheckPayload = false;
    AString multiUserChatJWT;
    AString chatRoomName;
    MucJwtDto mucJwtDto;
};

// The two teams' cells; held by `cells` of `ChampionSelectStateV1`.
struct CellsV1 {
    Array<CellV1> alliedTeam;
    Array<CellV1> enemyTeam;
};

// Held by `entitledFeatureState` of `ChampionSelectStateV1`.
struct EntitledFeatureStateV1 {
    int32_t additionalRerolls = 0;
    UnlockedSkinsStateV1 unlockedSkinsState;
};

// The state of champion select; held by `championSelectState` of `TbdGameDtoV1`.
struct ChampionSelectStateV1 {
    AString teamId;
    AString teamChatRoomId;
    AString subphase;
    BindingProperty actionSetList;
    int32_t currentActionSetIndex = 0;
    BindingProperty ceremoniesByActionSetIndex;
    CellsV1 cells;
    int32_t localPlayerCellId = 0;
    int64_t currentTotalTimeMillis = 0;
    int64_t currentTimeRemainingMillis = 0;
    Array<TradeV1> trades;
    Array<PickOrderTradeV1> pickOrderSwaps;
    AString pickIntentClearedReason;
    bool allowOptingOutOfBanning = false;
    bool allowSkinSelection = false;
    bool allowDuplicatePicks = false;
    RerollStateV1 rerollState;
    LockedEventsStateV1 lockedEventsState;
    BattleBoostStateV1 battleBoostState;
    ChampionBenchStateV1 championBenchState;
    EntitledFeatureStateV1 entitledFeatureState;
    InventoryDraftV1 inventoryDraft;
    bool skipChampionSelect = false;
};

// The game with its phase and the state of each phase; held by `payload` of `TeambuilderOedgeResponseV2`.
struct TbdGameDtoV1 {
    int32_t counter = 0;
    int32_t recoveryCounter = 0;
    AString phaseName;
    int64_t queueId = 0;
    int64_t gameId = 0;
    AString contextId;
    MatchmakingStateV1 matchmakingState;
    AfkCheckStateV1 afkCheckState;
    ChampionSelectStateV1 championSelectState;
};

// The result of all three calls.
struct TeambuilderOedgeResponseV2 {
    TbdGameDtoV1 payload;
    AString status;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclareTeambuilderEdgeTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI::TeambuilderEdge

VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::AcceptPickOrderSwapV1", Vesk::ServicesAPI::TeambuilderEdge::AcceptPickOrderSwapV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::ActionV1", Vesk::ServicesAPI::TeambuilderEdge::ActionV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::InventoryDraftV1", Vesk::ServicesAPI::TeambuilderEdge::InventoryDraftV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::MucJwtDto", Vesk::ServicesAPI::TeambuilderEdge::MucJwtDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::BattleBoostStateV1", Vesk::ServicesAPI::TeambuilderEdge::BattleBoostStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::CellV1", Vesk::ServicesAPI::TeambuilderEdge::CellV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::CeremonyDescriptorV1", Vesk::ServicesAPI::TeambuilderEdge::CeremonyDescriptorV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::ChampionBenchStateV1", Vesk::ServicesAPI::TeambuilderEdge::ChampionBenchStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::TradeV1", Vesk::ServicesAPI::TeambuilderEdge::TradeV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::PickOrderTradeV1", Vesk::ServicesAPI::TeambuilderEdge::PickOrderTradeV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::RerollStateV1", Vesk::ServicesAPI::TeambuilderEdge::RerollStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::LockedEventsStateV1", Vesk::ServicesAPI::TeambuilderEdge::LockedEventsStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::DeclinePickOrderSwapV1", Vesk::ServicesAPI::TeambuilderEdge::DeclinePickOrderSwapV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::UnlockedSkinsStateV1", Vesk::ServicesAPI::TeambuilderEdge::UnlockedSkinsStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::IndicateAfkReadinessV2", Vesk::ServicesAPI::TeambuilderEdge::IndicateAfkReadinessV2)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::MatchmakingStateV1", Vesk::ServicesAPI::TeambuilderEdge::MatchmakingStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::AfkCheckStateV1", Vesk::ServicesAPI::TeambuilderEdge::AfkCheckStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::CellsV1", Vesk::ServicesAPI::TeambuilderEdge::CellsV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::EntitledFeatureStateV1", Vesk::ServicesAPI::TeambuilderEdge::EntitledFeatureStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::ChampionSelectStateV1", Vesk::ServicesAPI::TeambuilderEdge::ChampionSelectStateV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::TbdGameDtoV1", Vesk::ServicesAPI::TeambuilderEdge::TbdGameDtoV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::TeambuilderEdge::TeambuilderOedgeResponseV2", Vesk::ServicesAPI::TeambuilderEdge::TeambuilderOedgeResponseV2)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::TeambuilderEdge::CellV1>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::TeambuilderEdge::CellV1>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::TeambuilderEdge::TradeV1>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::TeambuilderEdge::TradeV1>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::TeambuilderEdge::PickOrderTradeV1>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::TeambuilderEdge::PickOrderTradeV1>)
