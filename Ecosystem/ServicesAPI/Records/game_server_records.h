// The game-server records: answers of the game-server contract (it sends no bodies).
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON, false and zero are left out; strings, arrays and nested
// records are always written.
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in game_server_records.cpp; this header holds only the records, their fixed type ids
// and the declaring function.
#pragma once

#include <cstdint>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/astring.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

// One banned champion; the element of `bannedChampions` of `SanitizedGameDTO`.
struct BannedChampionDTO {
    int32_t championId = 0;
    int32_t teamId = 0;
    int32_t pickTurn = 0;
};

// One player's champion, skin and spells; the element of `playerChampionSelections` of `SanitizedGameDTO`.
struct PlayerChampionSelectionDTO {
    AString summonerInternalName;
    int32_t championId = 0;
    int32_t selectedSkinIndex = 0;
    int64_t spell1Id = 0;
    int64_t spell2Id = 0;
};

// What the game client needs to join the game, or to watch it as an observer; held by `playerCredentials` of
// `SanitizedGameLifecycleDTO`.
struct PlayerCredentialsDTO {
    int64_t gameId = 0;
    int64_t queueId = 0;
    int64_t playerId = 0;
    AString puuid;
    AString serverIp;
    int32_t serverPort = 0;
    AString encryptionKey;
    AString handshakeToken;
    int32_t championId = 0;
    int32_t lastSelectedSkinIndex = 0;
    int64_t summonerId = 0;
    bool observer = false;
    AString gameVersion;
    AString gameMode;
    AString observerEncryptionKey;
    AString observerServerIp;
    int32_t observerServerPort = 0;
    AString queueType;
    int64_t gameCreateDate = 0;
    AString packetCopMetadata;
};

// One player of the game; the element of `teamOne`, `teamTwo` and `observers` of `SanitizedGameDTO`.
struct SanitizedPlayerParticipantDTO {
    AString puuid;
    int64_t accountId = 0;
    int64_t summonerId = 0;
    int32_t lastSelectedSkinIndex = 0;
    AString locale;
    bool teamOwner = false;
    int32_t profileIconId = 0;
    int64_t teamParticipantId = 0;
    int32_t championId = 0;
    AString selectedRole;
    AString selectedPosition;
    AString summonerName;
    AString summonerInternalName;
};

// A game: the result of `getGameDTO`, and held by `game` of `SanitizedGameLifecycleDTO`.
struct SanitizedGameDTO {
    int64_t id = 0;
    AString gameState;
    AString queueTypeName;
    AString roomName;
    AString roomPassword;
    AString name;
    int32_t pickTurn = 0;
    int32_t mapId = 0;
    AString gameMode;
    int32_t maxNumPlayers = 0;
    AString gameType;
    int64_t gameQueueConfigId = 0;
    int32_t spectatorDelay = 0;
    AString gameVersion;
    Array<SanitizedPlayerParticipantDTO> teamOne;
    Array<SanitizedPlayerParticipantDTO> teamTwo;
    Array<PlayerChampionSelectionDTO> playerChampionSelections;
    Array<BannedChampionDTO> bannedChampions;
    Array<SanitizedPlayerParticipantDTO> observers;
};

// The game in progress for a player, with the player's credentials: the result of
// `retrieveInProgressGameInfo` and `retrieveInProgressSpectatorGameInfo`.
struct SanitizedGameLifecycleDTO {
    int32_t reconnectDelay = 0;
    AString gameName;
    SanitizedGameDTO game;
    PlayerCredentialsDTO playerCredentials;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclareGsmEdgeTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::BannedChampionDTO", Vesk::ServicesAPI::BannedChampionDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::PlayerChampionSelectionDTO", Vesk::ServicesAPI::PlayerChampionSelectionDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::PlayerCredentialsDTO", Vesk::ServicesAPI::PlayerCredentialsDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::SanitizedPlayerParticipantDTO", Vesk::ServicesAPI::SanitizedPlayerParticipantDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::SanitizedGameDTO", Vesk::ServicesAPI::SanitizedGameDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::SanitizedGameLifecycleDTO", Vesk::ServicesAPI::SanitizedGameLifecycleDTO)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::SanitizedPlayerParticipantDTO>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::SanitizedPlayerParticipantDTO>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PlayerChampionSelectionDTO>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PlayerChampionSelectionDTO>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::BannedChampionDTO>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::BannedChampionDTO>)
