// The game-session contract: games by id, the game in progress and removals from it.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/game_server_records.h"

namespace Vesk::ServicesAPI {

class GsmEdgeContractImpl : public ServiceContractBase {
public:
    GsmEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~GsmEdgeContractImpl() override;

    virtual Promise<SanitizedGameDTO>& getGameDTO(PromiseContext& context, const AString& path1, int64_t path2);
    virtual Promise<void>& removeObserverPlayerCredentials(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<void>& removePlayerFromGame(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<SanitizedGameLifecycleDTO>& retrieveInProgressGameInfo(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<SanitizedGameLifecycleDTO>& retrieveInProgressSpectatorGameInfo(PromiseContext& context, const AString& path1, const AString& path2);
};

}  // namespace Vesk::ServicesAPI
