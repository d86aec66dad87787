// The inventory contract: inventories, wallets, histories and type maps; every answer is a ResponseDTO.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/response_envelope_records.h"

namespace Vesk::ServicesAPI {

class InventoryEdgeContractImpl : public ServiceContractBase {
public:
    InventoryEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~InventoryEdgeContractImpl() override;

    virtual Promise<ResponseDTO>& getBatchInventoryWithLoyalty(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& includef2p);
    virtual Promise<ResponseDTO>& getGiftTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit);
    virtual Promise<ResponseDTO>& getInventory(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly);
    virtual Promise<ResponseDTO>& getInventoryV2(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly);
    virtual Promise<ResponseDTO>& getInventoryWithLoyalty(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly, const Optional<bool>& includef2p);
    virtual Promise<ResponseDTO>& getInventoryWithLoyaltyV2(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly, const Optional<bool>& includef2p);
    virtual Promise<ResponseDTO>& getInvertedTypeMap(PromiseContext& context);
    virtual Promise<ResponseDTO>& getPurchaseTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit);
    virtual Promise<ResponseDTO>& getSimpleInventory(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& includef2p);
    virtual Promise<ResponseDTO>& getTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit);
    virtual Promise<ResponseDTO>& getTypeMap(PromiseContext& context);
    virtual Promise<ResponseDTO>& getWallet(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& currencyTypes, const Optional<bool>& signedOnly);
};

}  // namespace Vesk::ServicesAPI
