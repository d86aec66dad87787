// The parties contract: the player's party record, party settings, members, custom games and the voice token.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/party_records.h"

namespace Vesk::ServicesAPI {

class PartiesEdgeContractImpl : public ServiceContractBase {
public:
    PartiesEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~PartiesEdgeContractImpl() override;

    virtual Promise<void>& deletePlayer(PromiseContext& context, const AString& path1);
    virtual Promise<Array<CustomGameDto>>& getCustomGames(PromiseContext& context, const Optional<int32_t>& limit);
    virtual Promise<CustomEligibilityDto>& getCustomRestrictionsForPlayers(PromiseContext& context, const Array<AString>& body);
    virtual Promise<AString>& getMemberVoiceToken(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<PartyQueueEligibilityDto>& getPartyRestrictions(PromiseContext& context, const AString& path1);
    virtual Promise<PlayerDto>& getPlayer(PromiseContext& context, const AString& path1);
    virtual Promise<PlayerDto>& invite(PromiseContext& context, const AString& path1, const Array<AString>& body);
    virtual Promise<PlayerDto>& joinClashParty(PromiseContext& context, const AString& body);
    virtual Promise<PlayerDto>& joinCustomGame(PromiseContext& context, const AString& path1, const AString& path2, const CustomJoinOptionsDto& body);
    virtual Promise<void>& processGameflowSample(PromiseContext& context, const GameflowSampleDto& body);
    virtual Promise<PlayerDto>& resumeAction(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<PlayerDto>& setGameMode(PromiseContext& context, const AString& path1, const GameModeDto& body);
    virtual Promise<PlayerDto>& setPartyType(PromiseContext& context, const AString& path1, const AString& body);
    virtual Promise<PlayerDto>& setPlayer(PromiseContext& context, const AString& path1, const PlayerDto& body);
    virtual Promise<PlayerDto>& startAction(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<PlayerDto>& stopAction(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<void>& unregisterPlayer(PromiseContext& context, const AString& path1);
    virtual Promise<PlayerDto>& updateBotConfig(PromiseContext& context, const AString& path1, const BotParticipantDto& body);
    virtual Promise<PlayerDto>& updateMemberCanInvite(PromiseContext& context, const AString& path1, const AString& path2, bool body);
    virtual Promise<PlayerDto>& updateMemberEnteredGame(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<PlayerDto>& updateMemberMetadata(PromiseContext& context, const AString& path1, const AString& path2, const PartyMemberMetadataDto& body);
    virtual Promise<PlayerDto>& updateMemberReady(PromiseContext& context, const AString& path1, const AString& path2, bool body);
    virtual Promise<PlayerDto>& updateMemberRole(PromiseContext& context, const AString& path1, const AString& path2, const AString& body);
    virtual Promise<PlayerDto>& updatePlayerTeam(PromiseContext& context, const AString& path1, const AString& path2, const AString& body);
};

}  // namespace Vesk::ServicesAPI
