#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_executePurchase,
    k_executeRefund,
    k_getCatalogEntry,
    k_getPurchaseById,
    k_getPurchasesForPurchaser,
    k_getStore,
    k_getStoreByIdAndRecipient,
    k_getStoreDigests,
    k_getStoresByIds,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "executePurchase",
        "executeRefund",
        "getCatalogEntry",
        "getPurchaseById",
        "getPurchasesForPurchaser",
        "getStore",
        "getStoreByIdAndRecipient",
        "getStoreDigests",
        "getStoresByIds",
    };
    return names;
}

}  // namespace

SmogworxShoppeContractImpl::SmogworxShoppeContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "SmogworxShoppe", MethodNames(), &DeclareSmogworxShoppeTypes)
{
}

SmogworxShoppeContractImpl::~SmogworxShoppeContractImpl() = default;

Promise<PurchaseResponse>& SmogworxShoppeContractImpl::executePurchase(PromiseContext& context, const AString& path1, const PurchaseRequest& body)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/purchases", {PathText(path1)});
    return SendCallWithBody<PurchaseResponse>(*this, context, k_executePurchase, "POST", url, AnswerKind::Decoded, body);
}

Promise<RefundResponse>& SmogworxShoppeContractImpl::executeRefund(PromiseContext& context, const AString& path1, const RefundRequest& body)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/refunds", {PathText(path1)});
    return SendCallWithBody<RefundResponse>(*this, context, k_executeRefund, "POST", url, AnswerKind::Decoded, body);
}

Promise<ShoppeCatalogEntryResponse>& SmogworxShoppeContractImpl::getCatalogEntry(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/stores/%s/catalog-entries/%s", {PathText(path1), PathText(path2), PathText(path3)});
    return SendCall<ShoppeCatalogEntryResponse>(*this, context, k_getCatalogEntry, "GET", url, AnswerKind::Decoded);
}

Promise<PurchaseResponse>& SmogworxShoppeContractImpl::getPurchaseById(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/purchases/%s", {PathText(path1), PathText(path2)});
    return SendCall<PurchaseResponse>(*this, context, k_getPurchaseById, "GET", url, AnswerKind::Decoded);
}

Promise<PurchasesResponse>& SmogworxShoppeContractImpl::getPurchasesForPurchaser(PromiseContext& context, const AString& path1, const AString& path2, const Optional<bool>& showHidden)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/purchasers/%s/purchases", {PathText(path1), PathText(path2)});
    url.Query("showHidden", showHidden);
    return SendCall<PurchasesResponse>(*this, context, k_getPurchasesForPurchaser, "GET", url, AnswerKind::Decoded);
}

Promise<StoreResponse>& SmogworxShoppeContractImpl::getStore(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/stores/%s", {PathText(path1), PathText(path2)});
    return SendCall<StoreResponse>(*this, context, k_getStore, "GET", url, AnswerKind::Decoded);
}

Promise<StoreResponse>& SmogworxShoppeContractImpl::getStoreByIdAndRecipient(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/stores/%s/recipient/%s", {PathText(path1), PathText(path2), PathText(path3)});
    return SendCall<StoreResponse>(*this, context, k_getStoreByIdAndRecipient, "GET", url, AnswerKind::Decoded);
}

Promise<StoreDigestsResponse>& SmogworxShoppeContractImpl::getStoreDigests(PromiseContext& context, const AString& path1)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/store-digests", {PathText(path1)});
    return SendCall<StoreDigestsResponse>(*this, context, k_getStoreDigests, "GET", url, AnswerKind::Decoded);
}

Promise<StoresResponse>& SmogworxShoppeContractImpl::getStoresByIds(PromiseContext& context, const AString& path1, const Optional<Array<AString>>& storeIds)
{
    RequestUrl url(*this, "/catalog/v1/products/%s/stores", {PathText(path1)});
    url.Query("storeIds", storeIds);
    return SendCall<StoresResponse>(*this, context, k_getStoresByIds, "GET", url, AnswerKind::Decoded);
}

}  // namespace Vesk::ServicesAPI
