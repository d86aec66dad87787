// The party records: request bodies and answers of the parties contract.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON (request bodies), false, zero and absent optionals are
// left out: `queueId` 0 or absent is not sent, `activityLocked` false is not sent; a present optional string
// is written even when empty; strings, arrays, maps and nested records are always written.
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in party_records.cpp; this header holds only the records, their fixed type ids and the
// declaring function.
#pragma once

#include <cstdint>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/astring.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

// A bot in a party; the body of `updateBotConfig` and the element of `botParticipants` of `PartyDto`.
struct BotParticipantDto {
    AString botId;
    int32_t championId = 0;
    int32_t botSkillLevel = 0;
    AString team;
};

// One queue-entry restriction or warning; the element of every restriction and warning list below.
struct GatekeeperRestrictionDto {
    int64_t accountId = 0;
    AString reason;
    int64_t remainingMillis = 0;
    AString payload;
    int64_t queueId = 0;
    AString puuid;
    VectorMap<AString, AString> details;
};

// One custom game as listed by `getCustomGames` (an array of these is that call's result).
struct CustomGameDto {
    AString partyId;
    AString gameType;
    int32_t mapId = 0;
    AString ownerPuuid;
    AString allowSpectators;
    int32_t spectatorCount = 0;
    int32_t team1Count = 0;
    int32_t team2Count = 0;
    int32_t maxNumPlayers = 0;
    AString lobbyName;
    bool privateGame = false;
};

// The body of `joinCustomGame`.
struct CustomJoinOptionsDto {
    AString lobbyPassword;
};

// The game mode chosen for a party; the body of `setGameMode` and a member of `PartyDto` and
// `PartyMemberDto`.
struct GameModeDto {
    AString gameType;
    Optional<int64_t> queueId;
    int32_t maxPartySize = 0;
    int32_t maxTeamSize = 0;
    AString allowSpectators;
    int32_t mapId = 0;
    int32_t gameTypeConfigId = 0;
    VectorMap<AString, AString> gameCustomization;
    AString lobbyName;
    AString lobbyPassword;
    AString customGameMode;
};

// The body of `processGameflowSample`.
struct GameflowSampleDto {
    AString state;
    double probability = 0;
    double intervalSecs = 0;
    Array<AString> tags;
};

// A chat token (`jwt`) with the channel claim, domain and target region that go with it; held by `mucJwtDto`
// of `PartyChatDto` (the team-builder records hold a record of the same name and fields).
struct MucJwtDto {
    AString jwt;
    AString channelClaim;
    AString domain;
    AString targetRegion;
};

// One slot of a member's selections; the element of `playerSlots` of `PartyMemberMetadataDto`.
struct PlayerSlotDtoV1 {
    AString positionPreference;
    int32_t championId = 0;
    int32_t skinId = 0;
    AString perks;
    int32_t spell1 = 0;
    int32_t spell2 = 0;
};

// The tokens and client facts of a player's registration; held by `registration` of `PlayerDto`.
struct PlayerRegistrationDto {
    Optional<AString> inventoryToken;
    Array<AString> inventoryTokens;
    AString summonerToken;
    Optional<AString> ombrelsTierRankToken;
    Optional<AString> rankedOverviewToken;
    Optional<AString> simpleInventoryToken;
    VectorMap<AString, AString> playerTokens;
    AString gameClientVersion;
    bool mobileClient = false;
};

// The result of `getCustomRestrictionsForPlayers`.
struct CustomEligibilityDto {
    bool eligible = false;
    Array<GatekeeperRestrictionDto> restrictions;
};

// The result of `getPartyRestrictions`.
struct PartyQueueEligibilityDto {
    Array<GatekeeperRestrictionDto> partyRestrictions;
    Array<int32_t> availableQueueIds;
};

// The type of `activeRestrictions` of `PartyDto`.
struct QueueRestrictionDto {
    Array<GatekeeperRestrictionDto> gatekeeperRestrictions;
};

// The party's chat room; held by `chat` of `PartyDto`.
struct PartyChatDto {
    AString jid;
    MucJwtDto mucJwtDto;
};

// A member's selections and properties; the body of `updateMemberMetadata` and held by `metadata` of
// `PartyMemberDto`.
struct PartyMemberMetadataDto {
    Array<AString> positionPref;
    AString championSelection;
    AString skinSelection;
    VectorMap<AString, AString> properties;
    Array<int32_t> preferredChampions;
    Array<PlayerSlotDtoV1> playerSlots;
    bool jxqNPEQueueBypass = false;
};

// One player's membership of one party; the element of `players` of `PartyDto` and of `parties` of
// `PlayerDto`.
struct PartyMemberDto {
    AString puuid;
    AString platformId;
    int64_t accountId = 0;
    int64_t summonerId = 0;
    bool ready = false;
    bool canInvite = false;
    AString partyId;
    int64_t partyVersion = 0;
    AString role;
    int64_t invitedBySummonerId = 0;
    AString invitedByPuuid;
    PartyMemberMetadataDto metadata;
    AString team;
    GameModeDto gameMode;
    int64_t inviteTimestamp = 0;
};

// A party; held by `currentParty` of `PlayerDto`.
struct PartyDto {
    AString partyId;
    AString platformId;
    int64_t version = 0;
    Array<PartyMemberDto> players;
    PartyChatDto chat;
    AString partyType;
    GameModeDto gameMode;
    bool activityLocked = false;
    int64_t activityStartedUtcMillis = 0;
    int64_t activityResumeUtcMillis = 0;
    QueueRestrictionDto activeRestrictions;
    Array<GatekeeperRestrictionDto> eligibilityRestrictions;
    Array<GatekeeperRestrictionDto> eligibilityWarnings;
    int32_t maxPartySize = 0;
    int64_t eligibilityHash = 0;
    Array<BotParticipantDto> botParticipants;
};

// The player as the parties service knows it: the result of `getPlayer` and of every call that changes a
// party or a member, and the body of `setPlayer`.
struct PlayerDto {
    AString platformId;
    AString puuid;
    int64_t accountId = 0;
    int64_t summonerId = 0;
    int64_t eligibilityHash = 0;
    Array<PartyMemberDto> parties;
    Optional<PartyDto> currentParty;
    PlayerRegistrationDto registration;
    int64_t version = 0;
    int64_t createdAt = 0;
    int64_t serverUtcMillis = 0;
    Array<int64_t> blockedSummoners;
    int32_t jxqGamesPlayed = 0;
    int32_t jxqGamesWon = 0;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclarePartiesEdgeTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::BotParticipantDto", Vesk::ServicesAPI::BotParticipantDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::GatekeeperRestrictionDto", Vesk::ServicesAPI::GatekeeperRestrictionDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::CustomGameDto", Vesk::ServicesAPI::CustomGameDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::CustomJoinOptionsDto", Vesk::ServicesAPI::CustomJoinOptionsDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::GameModeDto", Vesk::ServicesAPI::GameModeDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::GameflowSampleDto", Vesk::ServicesAPI::GameflowSampleDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::MucJwtDto", Vesk::ServicesAPI::MucJwtDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PlayerSlotDtoV1", Vesk::ServicesAPI::PlayerSlotDtoV1)
VESK_SERVICES_TYPE_ID("ServicesAPI::PlayerRegistrationDto", Vesk::ServicesAPI::PlayerRegistrationDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::CustomEligibilityDto", Vesk::ServicesAPI::CustomEligibilityDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PartyQueueEligibilityDto", Vesk::ServicesAPI::PartyQueueEligibilityDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::QueueRestrictionDto", Vesk::ServicesAPI::QueueRestrictionDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PartyChatDto", Vesk::ServicesAPI::PartyChatDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PartyMemberMetadataDto", Vesk::ServicesAPI::PartyMemberMetadataDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PartyMemberDto", Vesk::ServicesAPI::PartyMemberDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PartyDto", Vesk::ServicesAPI::PartyDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PlayerDto", Vesk::ServicesAPI::PlayerDto)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::GatekeeperRestrictionDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::GatekeeperRestrictionDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PlayerSlotDtoV1>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PlayerSlotDtoV1>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PartyMemberDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PartyMemberDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::BotParticipantDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::BotParticipantDto>)
VESK_SERVICES_TYPE_ID("Optional<ServicesAPI::PartyDto>", Vesk::ServicesAPI::Optional<Vesk::ServicesAPI::PartyDto>)
