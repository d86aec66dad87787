#include "Ecosystem/ServicesAPI/Records/game_server_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclareGsmEdgeTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(BannedChampionDTO), "BannedChampionDTO", StaticType::Id<BannedChampionDTO>(), false);
        AddServicesField(builder, "championId", &BannedChampionDTO::championId);
        AddServicesField(builder, "teamId", &BannedChampionDTO::teamId);
        AddServicesField(builder, "pickTurn", &BannedChampionDTO::pickTurn);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PlayerChampionSelectionDTO), "PlayerChampionSelectionDTO", StaticType::Id<PlayerChampionSelectionDTO>(), false);
        AddServicesField(builder, "summonerInternalName", &PlayerChampionSelectionDTO::summonerInternalName);
        AddServicesField(builder, "championId", &PlayerChampionSelectionDTO::championId);
        AddServicesField(builder, "selectedSkinIndex", &PlayerChampionSelectionDTO::selectedSkinIndex);
        AddServicesField(builder, "spell1Id", &PlayerChampionSelectionDTO::spell1Id);
        AddServicesField(builder, "spell2Id", &PlayerChampionSelectionDTO::spell2Id);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PlayerCredentialsDTO), "PlayerCredentialsDTO", StaticType::Id<PlayerCredentialsDTO>(), false);
        AddServicesField(builder, "gameId", &PlayerCredentialsDTO::gameId);
        AddServicesField(builder, "queueId", &PlayerCredentialsDTO::queueId);
        AddServicesField(builder, "playerId", &PlayerCredentialsDTO::playerId);
        AddServicesField(builder, "puuid", &PlayerCredentialsDTO::puuid);
        AddServicesField(builder, "serverIp", &PlayerCredentialsDTO::serverIp);
        AddServicesField(builder, "serverPort", &PlayerCredentialsDTO::serverPort);
        AddServicesField(builder, "encryptionKey", &PlayerCredentialsDTO::encryptionKey);
        AddServicesField(builder, "handshakeToken", &PlayerCredentialsDTO::handshakeToken);
        AddServicesField(builder, "championId", &PlayerCredentialsDTO::championId);
        AddServicesField(builder, "lastSelectedSkinIndex", &PlayerCredentialsDTO::lastSelectedSkinIndex);
        AddServicesField(builder, "summonerId", &PlayerCredentialsDTO::summonerId);
        AddServicesField(builder, "observer", &PlayerCredentialsDTO::observer);
        AddServicesField(builder, "gameVersion", &PlayerCredentialsDTO::gameVersion);
        AddServicesField(builder, "gameMode", &PlayerCredentialsDTO::gameMode);
        AddServicesField(builder, "observerEncryptionKey", &PlayerCredentialsDTO::observerEncryptionKey);
        AddServicesField(builder, "observerServerIp", &PlayerCredentialsDTO::observerServerIp);
        AddServicesField(builder, "observerServerPort", &PlayerCredentialsDTO::observerServerPort);
        AddServicesField(builder, "queueType", &PlayerCredentialsDTO::queueType);
        AddServicesField(builder, "gameCreateDate", &PlayerCredentialsDTO::gameCreateDate);
        AddServicesField(builder, "packetCopMetadata", &PlayerCredentialsDTO::packetCopMetadata);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SanitizedPlayerParticipantDTO), "SanitizedPlayerParticipantDTO", StaticType::Id<SanitizedPlayerParticipantDTO>(), false);
        AddServicesField(builder, "puuid", &SanitizedPlayerParticipantDTO::puuid);
        AddServicesField(builder, "accountId", &SanitizedPlayerParticipantDTO::accountId);
        AddServicesField(builder, "summonerId", &SanitizedPlayerParticipantDTO::summonerId);
        AddServicesField(builder, "lastSelectedSkinIndex", &SanitizedPlayerParticipantDTO::lastSelectedSkinIndex);
        AddServicesField(builder, "locale", &SanitizedPlayerParticipantDTO::locale);
        AddServicesField(builder, "teamOwner", &SanitizedPlayerParticipantDTO::teamOwner);
        AddServicesField(builder, "profileIconId", &SanitizedPlayerParticipantDTO::profileIconId);
        AddServicesField(builder, "teamParticipantId", &SanitizedPlayerParticipantDTO::teamParticipantId);
        AddServicesField(builder, "championId", &SanitizedPlayerParticipantDTO::championId);
        AddServicesField(builder, "selectedRole", &SanitizedPlayerParticipantDTO::selectedRole);
        AddServicesField(builder, "selectedPosition", &SanitizedPlayerParticipantDTO::selectedPosition);
        AddServicesField(builder, "summonerName", &SanitizedPlayerParticipantDTO::summonerName);
        AddServicesField(builder, "summonerInternalName", &SanitizedPlayerParticipantDTO::summonerInternalName);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SanitizedGameDTO), "SanitizedGameDTO", StaticType::Id<SanitizedGameDTO>(), false);
        AddServicesField(builder, "id", &SanitizedGameDTO::id);
        AddServicesField(builder, "gameState", &SanitizedGameDTO::gameState);
        AddServicesField(builder, "queueTypeName", &SanitizedGameDTO::queueTypeName);
        AddServicesField(builder, "roomName", &SanitizedGameDTO::roomName);
        AddServicesField(builder, "roomPassword", &SanitizedGameDTO::roomPassword);
        AddServicesField(builder, "name", &SanitizedGameDTO::name);
        AddServicesField(builder, "pickTurn", &SanitizedGameDTO::pickTurn);
        AddServicesField(builder, "mapId", &SanitizedGameDTO::mapId);
        AddServicesField(builder, "gameMode", &SanitizedGameDTO::gameMode);
        AddServicesField(builder, "maxNumPlayers", &SanitizedGameDTO::maxNumPlayers);
        AddServicesField(builder, "gameType", &SanitizedGameDTO::gameType);
        AddServicesField(builder, "gameQueueConfigId", &SanitizedGameDTO::gameQueueConfigId);
        AddServicesField(builder, "spectatorDelay", &SanitizedGameDTO::spectatorDelay);
        AddServicesField(builder, "gameVersion", &SanitizedGameDTO::gameVersion);
        AddServicesField(builder, "teamOne", &SanitizedGameDTO::teamOne);
        AddServicesField(builder, "teamTwo", &SanitizedGameDTO::teamTwo);
        AddServicesField(builder, "playerChampionSelections", &SanitizedGameDTO::playerChampionSelections);
        AddServicesField(builder, "bannedChampions", &SanitizedGameDTO::bannedChampions);
        AddServicesField(builder, "observers", &SanitizedGameDTO::observers);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SanitizedGameLifecycleDTO), "SanitizedGameLifecycleDTO", StaticType::Id<SanitizedGameLifecycleDTO>(), false);
        AddServicesField(builder, "reconnectDelay", &SanitizedGameLifecycleDTO::reconnectDelay);
        AddServicesField(builder, "gameName", &SanitizedGameLifecycleDTO::gameName);
        AddServicesField(builder, "game", &SanitizedGameLifecycleDTO::game);
        AddServicesField(builder, "playerCredentials", &SanitizedGameLifecycleDTO::playerCredentials);
    }
}

}  // namespace Vesk::ServicesAPI
