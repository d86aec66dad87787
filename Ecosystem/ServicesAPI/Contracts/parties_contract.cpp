#include "Ecosystem/ServicesAPI/Contracts/parties_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_deletePlayer,
    k_getCustomGames,
    k_getCustomRestrictionsForPlayers,
    k_getMemberVoiceToken,
    k_getPartyRestrictions,
    k_getPlayer,
    k_invite,
    k_joinClashParty,
    k_joinCustomGame,
    k_processGameflowSample,
    k_resumeAction,
    k_setGameMode,
    k_setPartyType,
    k_setPlayer,
    k_startAction,
    k_stopAction,
    k_unregisterPlayer,
    k_updateBotConfig,
    k_updateMemberCanInvite,
    k_updateMemberEnteredGame,
    k_updateMemberMetadata,
    k_updateMemberReady,
    k_updateMemberRole,
    k_updatePlayerTeam,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "deletePlayer",
        "getCustomGames",
        "getCustomRestrictionsForPlayers",
        "getMemberVoiceToken",
        "getPartyRestrictions",
        "getPlayer",
        "invite",
        "joinClashParty",
        "joinCustomGame",
        "processGameflowSample",
        "resumeAction",
        "setGameMode",
        "setPartyType",
        "setPlayer",
        "startAction",
        "stopAction",
        "unregisterPlayer",
        "updateBotConfig",
        "updateMemberCanInvite",
        "updateMemberEnteredGame",
        "updateMemberMetadata",
        "updateMemberReady",
        "updateMemberRole",
        "updatePlayerTeam",
    };
    return names;
}

}  // namespace

PartiesEdgeContractImpl::PartiesEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "PartiesEdge", MethodNames(), &DeclarePartiesEdgeTypes)
{
}

PartiesEdgeContractImpl::~PartiesEdgeContractImpl() = default;

Promise<void>& PartiesEdgeContractImpl::deletePlayer(PromiseContext& context, const AString& path1)
{
    RequestUrl url(*this, "/parties-oedge/v1/players/%s", {PathText(path1)});
    return SendCall<void>(*this, context, k_deletePlayer, "DELETE", url, AnswerKind::None);
}

Promise<Array<CustomGameDto>>& PartiesEdgeContractImpl::getCustomGames(PromiseContext& context, const Optional<int32_t>& limit)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/customGames", {});
    url.Query("limit", limit);
    return SendCall<Array<CustomGameDto>>(*this, context, k_getCustomGames, "GET", url, AnswerKind::Decoded);
}

Promise<CustomEligibilityDto>& PartiesEdgeContractImpl::getCustomRestrictionsForPlayers(PromiseContext& context, const Array<AString>& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/customRestrictions", {});
    return SendCallWithBody<CustomEligibilityDto>(*this, context, k_getCustomRestrictionsForPlayers, "POST", url, AnswerKind::Decoded, body);
}

Promise<AString>& PartiesEdgeContractImpl::getMemberVoiceToken(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/voiceToken", {PathText(path1), PathText(path2)});
    return SendCall<AString>(*this, context, k_getMemberVoiceToken, "GET", url, AnswerKind::RawText);
}

Promise<PartyQueueEligibilityDto>& PartiesEdgeContractImpl::getPartyRestrictions(PromiseContext& context, const AString& path1)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/restrictions", {PathText(path1)});
    return SendCall<PartyQueueEligibilityDto>(*this, context, k_getPartyRestrictions, "GET", url, AnswerKind::Decoded);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::getPlayer(PromiseContext& context, const AString& path1)
{
    RequestUrl url(*this, "/parties-oedge/v1/players/%s", {PathText(path1)});
    return SendCall<PlayerDto>(*this, context, k_getPlayer, "GET", url, AnswerKind::Decoded);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::invite(PromiseContext& context, const AString& path1, const Array<AString>& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/invite", {PathText(path1)});
    return SendCallWithBody<PlayerDto>(*this, context, k_invite, "POST", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::joinClashParty(PromiseContext& context, const AString& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/clashParties/join", {});
    return SendCallWithBody<PlayerDto>(*this, context, k_joinClashParty, "POST", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::joinCustomGame(PromiseContext& context, const AString& path1, const AString& path2, const CustomJoinOptionsDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/customParties/%s/members/%s/join", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_joinCustomGame, "POST", url, AnswerKind::Decoded, body);
}

Promise<void>& PartiesEdgeContractImpl::processGameflowSample(PromiseContext& context, const GameflowSampleDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/gameflow-sample", {});
    return SendCallWithBody<void>(*this, context, k_processGameflowSample, "POST", url, AnswerKind::None, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::resumeAction(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/resumeAction", {PathText(path1), PathText(path2)});
    return SendCall<PlayerDto>(*this, context, k_resumeAction, "POST", url, AnswerKind::Decoded);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::setGameMode(PromiseContext& context, const AString& path1, const GameModeDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/gamemode", {PathText(path1)});
    return SendCallWithBody<PlayerDto>(*this, context, k_setGameMode, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::setPartyType(PromiseContext& context, const AString& path1, const AString& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/partytype", {PathText(path1)});
    return SendCallWithBody<PlayerDto>(*this, context, k_setPartyType, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::setPlayer(PromiseContext& context, const AString& path1, const PlayerDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/players/%s", {PathText(path1)});
    return SendCallWithBody<PlayerDto>(*this, context, k_setPlayer, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::startAction(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/startAction", {PathText(path1), PathText(path2)});
    return SendCall<PlayerDto>(*this, context, k_startAction, "POST", url, AnswerKind::Decoded);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::stopAction(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/stopAction", {PathText(path1), PathText(path2)});
    return SendCall<PlayerDto>(*this, context, k_stopAction, "POST", url, AnswerKind::Decoded);
}

Promise<void>& PartiesEdgeContractImpl::unregisterPlayer(PromiseContext& context, const AString& path1)
{
    RequestUrl url(*this, "/parties-oedge/v1/players/%s/unregister", {PathText(path1)});
    return SendCall<void>(*this, context, k_unregisterPlayer, "POST", url, AnswerKind::None);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateBotConfig(PromiseContext& context, const AString& path1, const BotParticipantDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/bot", {PathText(path1)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updateBotConfig, "POST", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateMemberCanInvite(PromiseContext& context, const AString& path1, const AString& path2, bool body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/canInvite", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updateMemberCanInvite, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateMemberEnteredGame(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/enteredGame", {PathText(path1), PathText(path2)});
    return SendCall<PlayerDto>(*this, context, k_updateMemberEnteredGame, "POST", url, AnswerKind::Decoded);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateMemberMetadata(PromiseContext& context, const AString& path1, const AString& path2, const PartyMemberMetadataDto& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/metadata", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updateMemberMetadata, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateMemberReady(PromiseContext& context, const AString& path1, const AString& path2, bool body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/ready", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updateMemberReady, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updateMemberRole(PromiseContext& context, const AString& path1, const AString& path2, const AString& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/role", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updateMemberRole, "PUT", url, AnswerKind::Decoded, body);
}

Promise<PlayerDto>& PartiesEdgeContractImpl::updatePlayerTeam(PromiseContext& context, const AString& path1, const AString& path2, const AString& body)
{
    RequestUrl url(*this, "/parties-oedge/v1/parties/%s/members/%s/team", {PathText(path1), PathText(path2)});
    return SendCallWithBody<PlayerDto>(*this, context, k_updatePlayerTeam, "PUT", url, AnswerKind::Decoded, body);
}

}  // namespace Vesk::ServicesAPI
