#include "Ecosystem/ServicesAPI/Contracts/team_builder_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI::TeambuilderEdge {
namespace {

enum Method : size_t {
    k_acceptPickOrderSwap,
    k_declinePickOrderSwap,
    k_indicateAfkReadinessV3,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "acceptPickOrderSwap",
        "declinePickOrderSwap",
        "indicateAfkReadinessV3",
    };
    return names;
}

}  // namespace

TeambuilderEdgeContractImpl::TeambuilderEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "TeambuilderEdge", MethodNames(), &DeclareTeambuilderEdgeTypes)
{
}

TeambuilderEdgeContractImpl::~TeambuilderEdgeContractImpl() = default;

Promise<TeambuilderOedgeResponseV2>& TeambuilderEdgeContractImpl::acceptPickOrderSwap(PromiseContext& context, int64_t path1, int64_t path2, const AcceptPickOrderSwapV1& body)
{
    RequestUrl url(*this, "/team-builder-oedge/v1/acceptPickOrderSwap/accountId/%lli/summonerId/%lli", {PathNumber(path1), PathNumber(path2)});
    return SendCallWithBody<TeambuilderOedgeResponseV2>(*this, context, k_acceptPickOrderSwap, "POST", url, AnswerKind::Decoded, body);
}

Promise<TeambuilderOedgeResponseV2>& TeambuilderEdgeContractImpl::declinePickOrderSwap(PromiseContext& context, int64_t path1, int64_t path2, const DeclinePickOrderSwapV1& body)
{
    RequestUrl url(*this, "/team-builder-oedge/v1/declinePickOrderSwap/accountId/%lli/summonerId/%lli", {PathNumber(path1), PathNumber(path2)});
    return SendCallWithBody<TeambuilderOedgeResponseV2>(*this, context, k_declinePickOrderSwap, "POST", url, AnswerKind::Decoded, body);
}

Promise<TeambuilderOedgeResponseV2>& TeambuilderEdgeContractImpl::indicateAfkReadinessV3(PromiseContext& context, int64_t path1, int64_t path2, const IndicateAfkReadinessV2& body)
{
    RequestUrl url(*this, "/team-builder-oedge/v2/indicateAfkReadiness/accountId/%lli/summonerId/%lli", {PathNumber(path1), PathNumber(path2)});
    return SendCallWithBody<TeambuilderOedgeResponseV2>(*this, context, k_indicateAfkReadinessV3, "POST", url, AnswerKind::Decoded, body);
}

}  // namespace Vesk::ServicesAPI::TeambuilderEdge
