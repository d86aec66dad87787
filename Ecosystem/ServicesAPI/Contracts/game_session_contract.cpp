#include "Ecosystem/ServicesAPI/Contracts/game_session_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_getGameDTO,
    k_removeObserverPlayerCredentials,
    k_removePlayerFromGame,
    k_retrieveInProgressGameInfo,
    k_retrieveInProgressSpectatorGameInfo,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "getGameDTO",
        "removeObserverPlayerCredentials",
        "removePlayerFromGame",
        "retrieveInProgressGameInfo",
        "retrieveInProgressSpectatorGameInfo",
    };
    return names;
}

}  // namespace

GsmEdgeContractImpl::GsmEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "GsmEdge", MethodNames(), &DeclareGsmEdgeTypes)
{
}

GsmEdgeContractImpl::~GsmEdgeContractImpl() = default;

Promise<SanitizedGameDTO>& GsmEdgeContractImpl::getGameDTO(PromiseContext& context, const AString& path1, int64_t path2)
{
    RequestUrl url(*this, "/gsm/v1/oedge/games/shardId/%s/gameId/%lli", {PathText(path1), PathNumber(path2)});
    return SendCall<SanitizedGameDTO>(*this, context, k_getGameDTO, "GET", url, AnswerKind::Decoded);
}

Promise<void>& GsmEdgeContractImpl::removeObserverPlayerCredentials(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/gsm/v1/oedge/spectator/region/%s/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCall<void>(*this, context, k_removeObserverPlayerCredentials, "DELETE", url, AnswerKind::None);
}

Promise<void>& GsmEdgeContractImpl::removePlayerFromGame(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/gsm/v1/oedge/region/%s/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCall<void>(*this, context, k_removePlayerFromGame, "DELETE", url, AnswerKind::None);
}

Promise<SanitizedGameLifecycleDTO>& GsmEdgeContractImpl::retrieveInProgressGameInfo(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/gsm/v1/oedge/region/%s/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCall<SanitizedGameLifecycleDTO>(*this, context, k_retrieveInProgressGameInfo, "GET", url, AnswerKind::Decoded);
}

Promise<SanitizedGameLifecycleDTO>& GsmEdgeContractImpl::retrieveInProgressSpectatorGameInfo(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/gsm/v1/oedge/spectator/region/%s/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCall<SanitizedGameLifecycleDTO>(*this, context, k_retrieveInProgressSpectatorGameInfo, "GET", url, AnswerKind::Decoded);
}

}  // namespace Vesk::ServicesAPI
