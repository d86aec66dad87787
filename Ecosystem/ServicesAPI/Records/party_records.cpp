#include "Ecosystem/ServicesAPI/Records/party_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclarePartiesEdgeTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(BotParticipantDto), "BotParticipantDto", StaticType::Id<BotParticipantDto>(), false);
        AddServicesField(builder, "botId", &BotParticipantDto::botId);
        AddServicesField(builder, "championId", &BotParticipantDto::championId);
        AddServicesField(builder, "botSkillLevel", &BotParticipantDto::botSkillLevel);
        AddServicesField(builder, "team", &BotParticipantDto::team);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(GatekeeperRestrictionDto), "GatekeeperRestrictionDto", StaticType::Id<GatekeeperRestrictionDto>(), false);
        AddServicesField(builder, "accountId", &GatekeeperRestrictionDto::accountId);
        AddServicesField(builder, "reason", &GatekeeperRestrictionDto::reason);
        AddServicesField(builder, "remainingMillis", &GatekeeperRestrictionDto::remainingMillis);
        AddServicesField(builder, "payload", &GatekeeperRestrictionDto::payload);
        AddServicesField(builder, "queueId", &GatekeeperRestrictionDto::queueId);
        AddServicesField(builder, "puuid", &GatekeeperRestrictionDto::puuid);
        AddServicesField(builder, "details", &GatekeeperRestrictionDto::details);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CustomGameDto), "CustomGameDto", StaticType::Id<CustomGameDto>(), false);
        AddServicesField(builder, "partyId", &CustomGameDto::partyId);
        AddServicesField(builder, "gameType", &CustomGameDto::gameType);
        AddServicesField(builder, "mapId", &CustomGameDto::mapId);
        AddServicesField(builder, "ownerPuuid", &CustomGameDto::ownerPuuid);
        AddServicesField(builder, "allowSpectators", &CustomGameDto::allowSpectators);
        AddServicesField(builder, "spectatorCount", &CustomGameDto::spectatorCount);
        AddServicesField(builder, "team1Count", &CustomGameDto::team1Count);
        AddServicesField(builder, "team2Count", &CustomGameDto::team2Count);
        AddServicesField(builder, "maxNumPlayers", &CustomGameDto::maxNumPlayers);
        AddServicesField(builder, "lobbyName", &CustomGameDto::lobbyName);
        AddServicesField(builder, "privateGame", &CustomGameDto::privateGame);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CustomJoinOptionsDto), "CustomJoinOptionsDto", StaticType::Id<CustomJoinOptionsDto>(), false);
        AddServicesField(builder, "lobbyPassword", &CustomJoinOptionsDto::lobbyPassword);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(GameModeDto), "GameModeDto", StaticType::Id<GameModeDto>(), false);
        AddServicesField(builder, "gameType", &GameModeDto::gameType);
        AddServicesField(builder, "queueId", &GameModeDto::queueId);
        AddServicesField(builder, "maxPartySize", &GameModeDto::maxPartySize);
        AddServicesField(builder, "maxTeamSize", &GameModeDto::maxTeamSize);
        AddServicesField(builder, "allowSpectators", &GameModeDto::allowSpectators);
        AddServicesField(builder, "mapId", &GameModeDto::mapId);
        AddServicesField(builder, "gameTypeConfigId", &GameModeDto::gameTypeConfigId);
        AddServicesField(builder, "gameCustomization", &GameModeDto::gameCustomization);
        AddServicesField(builder, "lobbyName", &GameModeDto::lobbyName);
        AddServicesField(builder, "lobbyPassword", &GameModeDto::lobbyPassword);
        AddServicesField(builder, "customGameMode", &GameModeDto::customGameMode);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(GameflowSampleDto), "GameflowSampleDto", StaticType::Id<GameflowSampleDto>(), false);
        AddServicesField(builder, "state", &GameflowSampleDto::state);
        AddServicesField(builder, "probability", &GameflowSampleDto::probability);
        AddServicesField(builder, "intervalSecs", &GameflowSampleDto::intervalSecs);
        AddServicesField(builder, "tags", &GameflowSampleDto::tags);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(MucJwtDto), "MucJwtDto", StaticType::Id<MucJwtDto>(), false);
        AddServicesField(builder, "jwt", &MucJwtDto::jwt);
        AddServicesField(builder, "channelClaim", &MucJwtDto::channelClaim);
        AddServicesField(builder, "domain", &MucJwtDto::domain);
        AddServicesField(builder, "targetRegion", &MucJwtDto::targetRegion);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PlayerSlotDtoV1), "PlayerSlotDtoV1", StaticType::Id<PlayerSlotDtoV1>(), false);
        AddServicesField(builder, "positionPreference", &PlayerSlotDtoV1::positionPreference);
        AddServicesField(builder, "championId", &PlayerSlotDtoV1::championId);
        AddServicesField(builder, "skinId", &PlayerSlotDtoV1::skinId);
        AddServicesField(builder, "perks", &PlayerSlotDtoV1::perks);
        AddServicesField(builder, "spell1", &PlayerSlotDtoV1::spell1);
        AddServicesField(builder, "spell2", &PlayerSlotDtoV1::spell2);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PlayerRegistrationDto), "PlayerRegistrationDto", StaticType::Id<PlayerRegistrationDto>(), false);
        AddServicesField(builder, "inventoryToken", &PlayerRegistrationDto::inventoryToken);
        AddServicesField(builder, "inventoryTokens", &PlayerRegistrationDto::inventoryTokens);
        AddServicesField(builder, "summonerToken", &PlayerRegistrationDto::summonerToken);
        AddServicesField(builder, "ombrelsTierRankToken", &PlayerRegistrationDto::ombrelsTierRankToken);
        AddServicesField(builder, "rankedOverviewToken", &PlayerRegistrationDto::rankedOverviewToken);
        AddServicesField(builder, "simpleInventoryToken", &PlayerRegistrationDto::simpleInventoryToken);
        AddServicesField(builder, "playerTokens", &PlayerRegistrationDto::playerTokens);
        AddServicesField(builder, "gameClientVersion", &PlayerRegistrationDto::gameClientVersion);
        AddServicesField(builder, "mobileClient", &PlayerRegistrationDto::mobileClient);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CustomEligibilityDto), "CustomEligibilityDto", StaticType::Id<CustomEligibilityDto>(), false);
        AddServicesField(builder, "eligible", &CustomEligibilityDto::eligible);
        AddServicesField(builder, "restrictions", &CustomEligibilityDto::restrictions);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PartyQueueEligibilityDto), "PartyQueueEligibilityDto", StaticType::Id<PartyQueueEligibilityDto>(), false);
        AddServicesField(builder, "partyRestrictions", &PartyQueueEligibilityDto::partyRestrictions);
        AddServicesField(builder, "availableQueueIds", &PartyQueueEligibilityDto::availableQueueIds);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(QueueRestrictionDto), "QueueRestrictionDto", StaticType::Id<QueueRestrictionDto>(), false);
        AddServicesField(builder, "gatekeeperRestrictions", &QueueRestrictionDto::gatekeeperRestrictions);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PartyChatDto), "PartyChatDto", StaticType::Id<PartyChatDto>(), false);
        AddServicesField(builder, "jid", &PartyChatDto::jid);
        AddServicesField(builder, "mucJwtDto", &PartyChatDto::mucJwtDto);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PartyMemberMetadataDto), "PartyMemberMetadataDto", StaticType::Id<PartyMemberMetadataDto>(), false);
        AddServicesField(builder, "positionPref", &PartyMemberMetadataDto::positionPref);
        AddServicesField(builder, "championSelection", &PartyMemberMetadataDto::championSelection);
        AddServicesField(builder, "skinSelection", &PartyMemberMetadataDto::skinSelection);
        AddServicesField(builder, "properties", &PartyMemberMetadataDto::properties);
        AddServicesField(builder, "preferredChampions", &PartyMemberMetadataDto::preferredChampions);
        AddServicesField(builder, "playerSlots", &PartyMemberMetadataDto::playerSlots);
        AddServicesField(builder, "jxqNPEQueueBypass", &PartyMemberMetadataDto::jxqNPEQueueBypass);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PartyMemberDto), "PartyMemberDto", StaticType::Id<PartyMemberDto>(), false);
        AddServicesField(builder, "puuid", &PartyMemberDto::puuid);
        AddServicesField(builder, "platformId", &PartyMemberDto::platformId);
        AddServicesField(builder, "accountId", &PartyMemberDto::accountId);
        AddServicesField(builder, "summonerId", &PartyMemberDto::summonerId);
        AddServicesField(builder, "ready", &PartyMemberDto::ready);
        AddServicesField(builder, "canInvite", &PartyMemberDto::canInvite);
        AddServicesField(builder, "partyId", &PartyMemberDto::partyId);
        AddServicesField(builder, "partyVersion", &PartyMemberDto::partyVersion);
        AddServicesField(builder, "role", &PartyMemberDto::role);
        AddServicesField(builder, "invitedBySummonerId", &PartyMemberDto::invitedBySummonerId);
        AddServicesField(builder, "invitedByPuuid", &PartyMemberDto::invitedByPuuid);
        AddServicesField(builder, "metadata", &PartyMemberDto::metadata);
        AddServicesField(builder, "team", &PartyMemberDto::team);
        AddServicesField(builder, "gameMode", &PartyMemberDto::gameMode);
        AddServicesField(builder, "inviteTimestamp", &PartyMemberDto::inviteTimestamp);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PartyDto), "PartyDto", StaticType::Id<PartyDto>(), false);
        AddServicesField(builder, "partyId", &PartyDto::partyId);
        AddServicesField(builder, "platformId", &PartyDto::platformId);
        AddServicesField(builder, "version", &PartyDto::version);
        AddServicesField(builder, "players", &PartyDto::players);
        AddServicesField(builder, "chat", &PartyDto::chat);
        AddServicesField(builder, "partyType", &PartyDto::partyType);
        AddServicesField(builder, "gameMode", &PartyDto::gameMode);
        AddServicesField(builder, "activityLocked", &PartyDto::activityLocked);
        AddServicesField(builder, "activityStartedUtcMillis", &PartyDto::activityStartedUtcMillis);
        AddServicesField(builder, "activityResumeUtcMillis", &PartyDto::activityResumeUtcMillis);
        AddServicesField(builder, "activeRestrictions", &PartyDto::activeRestrictions);
        AddServicesField(builder, "eligibilityRestrictions", &PartyDto::eligibilityRestrictions);
        AddServicesField(builder, "eligibilityWarnings", &PartyDto::eligibilityWarnings);
        AddServicesField(builder, "maxPartySize", &PartyDto::maxPartySize);
        AddServicesField(builder, "eligibilityHash", &PartyDto::eligibilityHash);
        AddServicesField(builder, "botParticipants", &PartyDto::botParticipants);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PlayerDto), "PlayerDto", StaticType::Id<PlayerDto>(), false);
        AddServicesField(builder, "platformId", &PlayerDto::platformId);
        AddServicesField(builder, "puuid", &PlayerDto::puuid);
        AddServicesField(builder, "accountId", &PlayerDto::accountId);
        AddServicesField(builder, "summonerId", &PlayerDto::summonerId);
        AddServicesField(builder, "eligibilityHash", &PlayerDto::eligibilityHash);
        AddServicesField(builder, "parties", &PlayerDto::parties);
        AddServicesField(builder, "currentParty", &PlayerDto::currentParty);
        AddServicesField(builder, "registration", &PlayerDto::registration);
        AddServicesField(builder, "version", &PlayerDto::version);
        AddServicesField(builder, "createdAt", &PlayerDto::createdAt);
        AddServicesField(builder, "serverUtcMillis", &PlayerDto::serverUtcMillis);
        AddServicesField(builder, "blockedSummoners", &PlayerDto::blockedSummoners);
        AddServicesField(builder, "jxqGamesPlayed", &PlayerDto::jxqGamesPlayed);
        AddServicesField(builder, "jxqGamesWon", &PlayerDto::jxqGamesWon);
    }
}

}  // namespace Vesk::ServicesAPI
