#include "Ecosystem/ServicesAPI/Records/team_builder_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI::TeambuilderEdge {

void DeclareTeambuilderEdgeTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(AcceptPickOrderSwapV1), "AcceptPickOrderSwapV1", StaticType::Id<AcceptPickOrderSwapV1>(), false);
        AddServicesField(builder, "swapId", &AcceptPickOrderSwapV1::swapId);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ActionV1), "ActionV1", StaticType::Id<ActionV1>(), false);
        AddServicesField(builder, "actionId", &ActionV1::actionId);
        AddServicesField(builder, "actorCellId", &ActionV1::actorCellId);
        AddServicesField(builder, "type", &ActionV1::type);
        AddServicesField(builder, "championId", &ActionV1::championId);
        AddServicesField(builder, "completed", &ActionV1::completed);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(InventoryDraftV1), "InventoryDraftV1", StaticType::Id<InventoryDraftV1>(), false);
        AddServicesField(builder, "lastSelectedSkinIdByChampionId", &InventoryDraftV1::lastSelectedSkinIdByChampionId);
        AddServicesField(builder, "skinIds", &InventoryDraftV1::skinIds);
        AddServicesField(builder, "spellIds", &InventoryDraftV1::spellIds);
        AddServicesField(builder, "initialSpellIds", &InventoryDraftV1::initialSpellIds);
        AddServicesField(builder, "allChampionIds", &InventoryDraftV1::allChampionIds);
        AddServicesField(builder, "disabledChampionIds", &InventoryDraftV1::disabledChampionIds);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(MucJwtDto), "MucJwtDto", StaticType::Id<MucJwtDto>(), false);
        AddServicesField(builder, "jwt", &MucJwtDto::jwt);
        AddServicesField(builder, "channelClaim", &MucJwtDto::channelClaim);
        AddServicesField(builder, "domain", &MucJwtDto::domain);
        AddServicesField(builder, "targetRegion", &MucJwtDto::targetRegion);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(BattleBoostStateV1), "BattleBoostStateV1", StaticType::Id<BattleBoostStateV1>(), false);
        AddServicesField(builder, "allowBattleBoost", &BattleBoostStateV1::allowBattleBoost);
        AddServicesField(builder, "boostableSkinCount", &BattleBoostStateV1::boostableSkinCount);
        AddServicesField(builder, "battleBoostActivated", &BattleBoostStateV1::battleBoostActivated);
        AddServicesField(builder, "activatorCellId", &BattleBoostStateV1::activatorCellId);
        AddServicesField(builder, "unlockedSkinIds", &BattleBoostStateV1::unlockedSkinIds);
        AddServicesField(builder, "cost", &BattleBoostStateV1::cost);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CellV1), "CellV1", StaticType::Id<CellV1>(), false);
        AddServicesField(builder, "teamId", &CellV1::teamId);
        AddServicesField(builder, "cellId", &CellV1::cellId);
        AddServicesField(builder, "puuid", &CellV1::puuid);
        AddServicesField(builder, "summonerName", &CellV1::summonerName);
        AddServicesField(builder, "summonerId", &CellV1::summonerId);
        AddServicesField(builder, "championPickIntent", &CellV1::championPickIntent);
        AddServicesField(builder, "championId", &CellV1::championId);
        AddServicesField(builder, "assignedPosition", &CellV1::assignedPosition);
        AddServicesField(builder, "spell1Id", &CellV1::spell1Id);
        AddServicesField(builder, "spell2Id", &CellV1::spell2Id);
        AddServicesField(builder, "skinId", &CellV1::skinId);
        AddServicesField(builder, "entitledFeatureType", &CellV1::entitledFeatureType);
        AddServicesField(builder, "nameVisibilityType", &CellV1::nameVisibilityType);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CeremonyDescriptorV1), "CeremonyDescriptorV1", StaticType::Id<CeremonyDescriptorV1>(), false);
        AddServicesField(builder, "duration", &CeremonyDescriptorV1::duration);
        AddServicesField(builder, "name", &CeremonyDescriptorV1::name);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ChampionBenchStateV1), "ChampionBenchStateV1", StaticType::Id<ChampionBenchStateV1>(), false);
        AddServicesField(builder, "benchEnabled", &ChampionBenchStateV1::benchEnabled);
        AddServicesField(builder, "championIds", &ChampionBenchStateV1::championIds);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(TradeV1), "TradeV1", StaticType::Id<TradeV1>(), false);
        AddServicesField(builder, "id", &TradeV1::id);
        AddServicesField(builder, "cellId", &TradeV1::cellId);
        AddServicesField(builder, "state", &TradeV1::state);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PickOrderTradeV1), "PickOrderTradeV1", StaticType::Id<PickOrderTradeV1>(), false);
        AddServicesField(builder, "id", &PickOrderTradeV1::id);
        AddServicesField(builder, "cellId", &PickOrderTradeV1::cellId);
        AddServicesField(builder, "state", &PickOrderTradeV1::state);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(RerollStateV1), "RerollStateV1", StaticType::Id<RerollStateV1>(), false);
        AddServicesField(builder, "allowRerolling", &RerollStateV1::allowRerolling);
        AddServicesField(builder, "rerollsRemaining", &RerollStateV1::rerollsRemaining);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(LockedEventsStateV1), "LockedEventsStateV1", StaticType::Id<LockedEventsStateV1>(), false);
        AddServicesField(builder, "allowLockedEvents", &LockedEventsStateV1::allowLockedEvents);
        AddServicesField(builder, "lockedEventIndex", &LockedEventsStateV1::lockedEventIndex);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(DeclinePickOrderSwapV1), "DeclinePickOrderSwapV1", StaticType::Id<DeclinePickOrderSwapV1>(), false);
        AddServicesField(builder, "swapId", &DeclinePickOrderSwapV1::swapId);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(UnlockedSkinsStateV1), "UnlockedSkinsStateV1", StaticType::Id<UnlockedSkinsStateV1>(), false);
        AddServicesField(builder, "unlockedSkinIds", &UnlockedSkinsStateV1::unlockedSkinIds);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(IndicateAfkReadinessV2), "IndicateAfkReadinessV2", StaticType::Id<IndicateAfkReadinessV2>(), false);
        AddServicesField(builder, "afkReady", &IndicateAfkReadinessV2::afkReady);
        AddServicesField(builder, "initialSpellIds", &IndicateAfkReadinessV2::initialSpellIds);
        AddServicesField(builder, "lastSelectedSkinIdByChampionId", &IndicateAfkReadinessV2::lastSelectedSkinIdByChampionId);
        AddServicesField(builder, "simplifiedInventoryJwt", &IndicateAfkReadinessV2::simplifiedInventoryJwt);
        AddServicesField(builder, "additionalInventoryJwt", &IndicateAfkReadinessV2::additionalInventoryJwt);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(MatchmakingStateV1), "MatchmakingStateV1", StaticType::Id<MatchmakingStateV1>(), false);
        AddServicesField(builder, "estimatedMatchmakingTimeMillis", &MatchmakingStateV1::estimatedMatchmakingTimeMillis);
        AddServicesField(builder, "timeInMatchmakingMillis", &MatchmakingStateV1::timeInMatchmakingMillis);
        AddServicesField(builder, "backwardsTransitionReason", &MatchmakingStateV1::backwardsTransitionReason);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(AfkCheckStateV1), "AfkCheckStateV1", StaticType::Id<AfkCheckStateV1>(), false);
        AddServicesField(builder, "maxAfkMillis", &AfkCheckStateV1::maxAfkMillis);
        AddServicesField(builder, "remainingAfkMillis", &AfkCheckStateV1::remainingAfkMillis);
        AddServicesField(builder, "afkReady", &AfkCheckStateV1::afkReady);
        AddServicesField(builder, "inventoryDraft", &AfkCheckStateV1::inventoryDraft);
        AddServicesField(builder, "additionalInventoryTypes", &AfkCheckStateV1::additionalInventoryTypes);
        AddServicesField(builder, "compressAfkCheckPayload", &AfkCheckStateV1::compressAfkCheckPayload);
        AddServicesField(builder, "multiUserChatJWT", &AfkCheckStateV1::multiUserChatJWT);
        AddServicesField(builder, "chatRoomName", &AfkCheckStateV1::chatRoomName);
        AddServicesField(builder, "mucJwtDto", &AfkCheckStateV1::mucJwtDto);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CellsV1), "CellsV1", StaticType::Id<CellsV1>(), false);
        AddServicesField(builder, "alliedTeam", &CellsV1::alliedTeam);
        AddServicesField(builder, "enemyTeam", &CellsV1::enemyTeam);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(EntitledFeatureStateV1), "EntitledFeatureStateV1", StaticType::Id<EntitledFeatureStateV1>(), false);
        AddServicesField(builder, "additionalRerolls", &EntitledFeatureStateV1::additionalRerolls);
        AddServicesField(builder, "unlockedSkinsState", &EntitledFeatureStateV1::unlockedSkinsState);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ChampionSelectStateV1), "ChampionSelectStateV1", StaticType::Id<ChampionSelectStateV1>(), false);
        AddServicesField(builder, "teamId", &ChampionSelectStateV1::teamId);
        AddServicesField(builder, "teamChatRoomId", &ChampionSelectStateV1::teamChatRoomId);
        AddServicesField(builder, "subphase", &ChampionSelectStateV1::subphase);
        AddServicesField(builder, "actionSetList", &ChampionSelectStateV1::actionSetList);
        AddServicesField(builder, "currentActionSetIndex", &ChampionSelectStateV1::currentActionSetIndex);
        AddServicesField(builder, "ceremoniesByActionSetIndex", &ChampionSelectStateV1::ceremoniesByActionSetIndex);
        AddServicesField(builder, "cells", &ChampionSelectStateV1::cells);
        AddServicesField(builder, "localPlayerCellId", &ChampionSelectStateV1::localPlayerCellId);
        AddServicesField(builder, "currentTotalTimeMillis", &ChampionSelectStateV1::currentTotalTimeMillis);
        AddServicesField(builder, "currentTimeRemainingMillis", &ChampionSelectStateV1::currentTimeRemainingMillis);
        AddServicesField(builder, "trades", &ChampionSelectStateV1::trades);
        AddServicesField(builder, "pickOrderSwaps", &ChampionSelectStateV1::pickOrderSwaps);
        AddServicesField(builder, "pickIntentClearedReason", &ChampionSelectStateV1::pickIntentClearedReason);
        AddServicesField(builder, "allowOptingOutOfBanning", &ChampionSelectStateV1::allowOptingOutOfBanning);
        AddServicesField(builder, "allowSkinSelection", &ChampionSelectStateV1::allowSkinSelection);
        AddServicesField(builder, "allowDuplicatePicks", &ChampionSelectStateV1::allowDuplicatePicks);
        AddServicesField(builder, "rerollState", &ChampionSelectStateV1::rerollState);
        AddServicesField(builder, "lockedEventsState", &ChampionSelectStateV1::lockedEventsState);
        AddServicesField(builder, "battleBoostState", &ChampionSelectStateV1::battleBoostState);
        AddServicesField(builder, "championBenchState", &ChampionSelectStateV1::championBenchState);
        AddServicesField(builder, "entitledFeatureState", &ChampionSelectStateV1::entitledFeatureState);
        AddServicesField(builder, "inventoryDraft", &ChampionSelectStateV1::inventoryDraft);
        AddServicesField(builder, "skipChampionSelect", &ChampionSelectStateV1::skipChampionSelect);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(TbdGameDtoV1), "TbdGameDtoV1", StaticType::Id<TbdGameDtoV1>(), false);
        AddServicesField(builder, "counter", &TbdGameDtoV1::counter);
        AddServicesField(builder, "recoveryCounter", &TbdGameDtoV1::recoveryCounter);
        AddServicesField(builder, "phaseName", &TbdGameDtoV1::phaseName);
        AddServicesField(builder, "queueId", &TbdGameDtoV1::queueId);
        AddServicesField(builder, "gameId", &TbdGameDtoV1::gameId);
        AddServicesField(builder, "contextId", &TbdGameDtoV1::contextId);
        AddServicesField(builder, "matchmakingState", &TbdGameDtoV1::matchmakingState);
        AddServicesField(builder, "afkCheckState", &TbdGameDtoV1::afkCheckState);
        AddServicesField(builder, "championSelectState", &TbdGameDtoV1::championSelectState);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(TeambuilderOedgeResponseV2), "TeambuilderOedgeResponseV2", StaticType::Id<TeambuilderOedgeResponseV2>(), false);
        AddServicesField(builder, "payload", &TeambuilderOedgeResponseV2::payload);
        AddServicesField(builder, "status", &TeambuilderOedgeResponseV2::status);
    }
}

}  // namespace Vesk::ServicesAPI::TeambuilderEdge
