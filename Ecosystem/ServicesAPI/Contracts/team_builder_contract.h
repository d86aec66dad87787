// The team-builder contract: pick-order swaps and readiness.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/team_builder_records.h"

namespace Vesk::ServicesAPI::TeambuilderEdge {

class TeambuilderEdgeContractImpl : public ServiceContractBase {
public:
    TeambuilderEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~TeambuilderEdgeContractImpl() override;

    virtual Promise<TeambuilderOedgeResponseV2>& acceptPickOrderSwap(PromiseContext& context, int64_t path1, int64_t path2, const AcceptPickOrderSwapV1& body);
    virtual Promise<TeambuilderOedgeResponseV2>& declinePickOrderSwap(PromiseContext& context, int64_t path1, int64_t path2, const DeclinePickOrderSwapV1& body);
    virtual Promise<TeambuilderOedgeResponseV2>& indicateAfkReadinessV3(PromiseContext& context, int64_t path1, int64_t path2, const IndicateAfkReadinessV2& body);
};

}  // namespace Vesk::ServicesAPI::TeambuilderEdge
