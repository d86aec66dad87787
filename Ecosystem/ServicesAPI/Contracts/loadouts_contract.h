// The loadouts contract: a player's loadouts and the signing of a game customization.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/loadout_records.h"

namespace Vesk::ServicesAPI {

class LoadoutsContractImpl : public ServiceContractBase {
public:
    LoadoutsContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~LoadoutsContractImpl() override;

    virtual Promise<LoadoutDTO>& createLoadout(PromiseContext& context, const Optional<AString>& playerId, const CreateLoadoutRequestDTO& body);
    virtual Promise<void>& deleteLoadout(PromiseContext& context, const Optional<AString>& playerId, const AString& path1);
    virtual Promise<LoadoutDTO>& getLoadoutByIdWithValidation(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const GetLoadoutsRequest& body);
    virtual Promise<Array<LoadoutDTO>>& getLoadouts(PromiseContext& context, const AString& path1, const Optional<AString>& scope, const Optional<AString>& scopeItemId);
    virtual Promise<Array<LoadoutDTO>>& getLoadoutsWithValidation(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const Optional<AString>& scopeItemId, const GetLoadoutsRequest& body);
    virtual Promise<void>& setGameCustomization(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const SignGCORequestDTO& body, const Optional<AString>& location);
    virtual Promise<LoadoutDTO>& updateLoadout(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const UpdateLoadoutRequestDTO& body);
};

// Allocates a loadouts contract.
std::unique_ptr<LoadoutsContractImpl> CreateLoadoutsContract(ServicesHttpClient* client, EdgeUrlValue* edgeUrl,
                                                            MetricsRegistry* metrics);

}  // namespace Vesk::ServicesAPI
