// The shop contract: stores, digests, catalog entries, purchases and refunds.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/store_records.h"

namespace Vesk::ServicesAPI {

class SmogworxShoppeContractImpl : public ServiceContractBase {
public:
    SmogworxShoppeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~SmogworxShoppeContractImpl() override;

    virtual Promise<PurchaseResponse>& executePurchase(PromiseContext& context, const AString& path1, const PurchaseRequest& body);
    virtual Promise<RefundResponse>& executeRefund(PromiseContext& context, const AString& path1, const RefundRequest& body);
    virtual Promise<ShoppeCatalogEntryResponse>& getCatalogEntry(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3);
    virtual Promise<PurchaseResponse>& getPurchaseById(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<PurchasesResponse>& getPurchasesForPurchaser(PromiseContext& context, const AString& path1, const AString& path2, const Optional<bool>& showHidden);
    virtual Promise<StoreResponse>& getStore(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<StoreResponse>& getStoreByIdAndRecipient(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3);
    virtual Promise<StoreDigestsResponse>& getStoreDigests(PromiseContext& context, const AString& path1);
    virtual Promise<StoresResponse>& getStoresByIds(PromiseContext& context, const AString& path1, const Optional<Array<AString>>& storeIds);
};

}  // namespace Vesk::ServicesAPI
