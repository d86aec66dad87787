#include "Ecosystem/ServicesAPI/Contracts/inventory_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_getBatchInventoryWithLoyalty,
    k_getGiftTransactions,
    k_getInventory,
    k_getInventoryV2,
    k_getInventoryWithLoyalty,
    k_getInventoryWithLoyaltyV2,
    k_getInvertedTypeMap,
    k_getPurchaseTransactions,
    k_getSimpleInventory,
    k_getTransactions,
    k_getTypeMap,
    k_getWallet,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "getBatchInventoryWithLoyalty",
        "getGiftTransactions",
        "getInventory",
        "getInventoryV2",
        "getInventoryWithLoyalty",
        "getInventoryWithLoyaltyV2",
        "getInvertedTypeMap",
        "getPurchaseTransactions",
        "getSimpleInventory",
        "getTransactions",
        "getTypeMap",
        "getWallet",
    };
    return names;
}

}  // namespace

InventoryEdgeContractImpl::InventoryEdgeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "InventoryEdge", MethodNames(), &DeclareInventoryEdgeTypes)
{
}

InventoryEdgeContractImpl::~InventoryEdgeContractImpl() = default;

Promise<ResponseDTO>& InventoryEdgeContractImpl::getBatchInventoryWithLoyalty(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& includef2p)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v2/batchInventoriesWithLoyalty", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("includef2p", includef2p);
    return SendCall<ResponseDTO>(*this, context, k_getBatchInventoryWithLoyalty, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getGiftTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/giftHistory", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("ageLimit", ageLimit);
    return SendCall<ResponseDTO>(*this, context, k_getGiftTransactions, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getInventory(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/inventories", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("signed", signedOnly);
    return SendCall<ResponseDTO>(*this, context, k_getInventory, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getInventoryV2(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v2/inventories", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("signed", signedOnly);
    return SendCall<ResponseDTO>(*this, context, k_getInventoryV2, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getInventoryWithLoyalty(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly, const Optional<bool>& includef2p)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/inventoriesWithLoyalty", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("signed", signedOnly);
    url.Query("includef2p", includef2p);
    return SendCall<ResponseDTO>(*this, context, k_getInventoryWithLoyalty, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getInventoryWithLoyaltyV2(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& signedOnly, const Optional<bool>& includef2p)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v2/inventoriesWithLoyalty", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("signed", signedOnly);
    url.Query("includef2p", includef2p);
    return SendCall<ResponseDTO>(*this, context, k_getInventoryWithLoyaltyV2, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getInvertedTypeMap(PromiseContext& context)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/invertedTypes", {});
    return SendCall<ResponseDTO>(*this, context, k_getInvertedTypeMap, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getPurchaseTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/purchaseHistory", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("ageLimit", ageLimit);
    return SendCall<ResponseDTO>(*this, context, k_getPurchaseTransactions, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getSimpleInventory(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& inventoryTypes, const Optional<bool>& includef2p)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/inventories/simple", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("inventoryTypes", inventoryTypes);
    url.Query("includef2p", includef2p);
    return SendCall<ResponseDTO>(*this, context, k_getSimpleInventory, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getTransactions(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<int32_t>& ageLimit)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/transactions", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("ageLimit", ageLimit);
    return SendCall<ResponseDTO>(*this, context, k_getTransactions, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getTypeMap(PromiseContext& context)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/types", {});
    return SendCall<ResponseDTO>(*this, context, k_getTypeMap, "GET", url, AnswerKind::Decoded);
}

Promise<ResponseDTO>& InventoryEdgeContractImpl::getWallet(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const Optional<Array<AString>>& currencyTypes, const Optional<bool>& signedOnly)
{
    RequestUrl url(*this, "/qzvinventoryservice-oedge/v1/walletsbalances", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("currencyTypes", currencyTypes);
    url.Query("signed", signedOnly);
    return SendCall<ResponseDTO>(*this, context, k_getWallet, "GET", url, AnswerKind::Decoded);
}

}  // namespace Vesk::ServicesAPI
