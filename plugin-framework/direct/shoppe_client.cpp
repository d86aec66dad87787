// SmogworxShoppeClient: operations as direct requests on the services-api plug-in's queue, values
// as mirrors on the owning plug-in's queue.
#include "plugin-framework/direct/shoppe_client.h"

#include <string>
#include <utility>

#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "foundation/log_message.h"

namespace Vesk::Client {

namespace SA = ServicesAPI;

template <typename T>
using ShoppeMirror = DirectRequestObservableImpl<MaybeType<Failure, T>>;

// The eight mirrors, in the order of the client's fields; each starts as the empty failure.
struct SmogworxShoppeClient::Mirrors {
    ShoppeMirror<SA::StoreDigestsResponse> storeDigests{MaybeType<Failure, SA::StoreDigestsResponse>(Failure())};
    ShoppeMirror<SA::StoreResponseWithCatalogDigest> store{
        MaybeType<Failure, SA::StoreResponseWithCatalogDigest>(Failure())};
    ShoppeMirror<SA::Array<SA::ShoppeCatalogEntry>> catalogEntries{
        MaybeType<Failure, SA::Array<SA::ShoppeCatalogEntry>>(Failure())};
    ShoppeMirror<SA::ShoppeCatalogEntry> currentCatalogItem{MaybeType<Failure, SA::ShoppeCatalogEntry>(Failure())};
    ShoppeMirror<BindingProperty> currentCatalogItemDisplayMetadata{MaybeType<Failure, BindingProperty>(Failure())};
    ShoppeMirror<SA::PurchaseResponse> purchaseResult{MaybeType<Failure, SA::PurchaseResponse>(Failure())};
    ShoppeMirror<SA::RefundResponse> refundResult{MaybeType<Failure, SA::RefundResponse>(Failure())};
    ShoppeMirror<SA::StoresResponse> stores{MaybeType<Failure, SA::StoresResponse>(Failure())};

    // Calls `visit` with each mirror and the library's value of the same name, in subscription
    // order: stores, store digests, store, catalog entries, current item, its metadata, purchase
    // result, refund result.
    template <typename Visit>
    void ForEach(SA::SmogworxShoppe* shop, Visit&& visit)
    {
        visit(stores, shop != nullptr ? &shop->GetActiveStores() : nullptr);
        visit(storeDigests, shop != nullptr ? &shop->GetStoreDigests() : nullptr);
        visit(store, shop != nullptr ? &shop->GetStore() : nullptr);
        visit(catalogEntries, shop != nullptr ? &shop->GetCatalogEntries() : nullptr);
        visit(currentCatalogItem, shop != nullptr ? &shop->GetCurrentCatalogItem() : nullptr);
        visit(currentCatalogItemDisplayMetadata, shop != nullptr ? &shop->GetCurrentCatalogItemMetadata() : nullptr);
        visit(purchaseResult, shop != nullptr ? &shop->GetPurchaseResult() : nullptr);
        visit(refundResult, shop != nullptr ? &shop->GetRefundResult() : nullptr);
    }
};

namespace {

std::string Text(const AString& text)
{
    return std::string(text.View());
}

}  // namespace

SmogworxShoppeClient::SmogworxShoppeClient(AppModule& module, ShoppeServicesHandle servicesHandle)
    : client(module, kServicesApiPluginName),
      servicesHandle(std::move(servicesHandle)),
      mirrors(std::make_unique<Mirrors>())
{
}

SmogworxShoppeClient::~SmogworxShoppeClient() = default;

SA::SmogworxShoppe* SmogworxShoppeClient::Shoppe() const
{
    return servicesHandle ? servicesHandle() : nullptr;
}

void SmogworxShoppeClient::CallWithIgnoreHandler(const std::function<void()>& function)
{
    client.RequestAsync<void>([function](const DirectReply<void>& reply) {
        function();
        reply(MaybeType<Failure, void>());
    });
}

void SmogworxShoppeClient::CallWithFailureReport(std::function<void(SA::SmogworxShoppe&)> function,
                                                 std::function<void(const Failure&)> report)
{
    // The request function may run after this client is gone: it holds a copy of the handle, never
    // the client; the report checks that the client still lives (both run on this plug-in's queue).
    client.RequestAsync<void>(
        [handle = servicesHandle, function = std::move(function)](const DirectReply<void>& reply) {
            SA::SmogworxShoppe* shop = handle ? handle() : nullptr;
            if (shop == nullptr) {
                reply(MaybeType<Failure, void>(Failure(kShoppeNotAvailable)));
                return;
            }
            function(*shop);
            reply(MaybeType<Failure, void>());
        },
        [live = std::weak_ptr<const bool>(alive), report = std::move(report),
         target = client.GetPluginName()](const MaybeType<Failure, void>& outcome) {
            if (!outcome.IsFailed())
                return;
            const Failure& failure = outcome.GetFailure();
            const char* message = failure.HasMessage() ? failure.GetMessage() : "";
            if (std::string(message) == kDirectRequestTimedOut) {
                // It may still run: answering now could invite a second purchase.
                LogMessage(kLogLevelWarning, kLogCategoryDbg,
                           "VQE-4D2A61CA Shop operation on %s not answered in time; its result will follow",
                           target.c_str());
                return;
            }
            if (!live.expired())
                report(failure);
        });
}

void SmogworxShoppeClient::SetPurchaseProductId(const AString& productId)
{
    CallWithIgnoreHandler([handle = servicesHandle, id = Text(productId)] {
        if (SA::SmogworxShoppe* shop = handle ? handle() : nullptr)
            shop->SetPurchaseProductId(id);
    });
}

void SmogworxShoppeClient::MakePurchase(const SA::PurchaseRequest& request)
{
    CallWithFailureReport([request](SA::SmogworxShoppe& shop) { shop.MakePurchase(request); },
                          [this](const Failure& failure) {
                              mirrors->purchaseResult.Set(MaybeType<Failure, SA::PurchaseResponse>(failure));
                          });
}

void SmogworxShoppeClient::MakeRefund(const SA::RefundRequest& request)
{
    CallWithFailureReport([request](SA::SmogworxShoppe& shop) { shop.MakeRefund(request); },
                          [this](const Failure& failure) {
                              mirrors->refundResult.Set(MaybeType<Failure, SA::RefundResponse>(failure));
                          });
}

void SmogworxShoppeClient::SetProductId(const AString& productId)
{
    CallWithIgnoreHandler([handle = servicesHandle, id = Text(productId)] {
        if (SA::SmogworxShoppe* shop = handle ? handle() : nullptr)
            shop->SetProductId(id);
    });
}

void SmogworxShoppeClient::SetStoreId(const AString& storeId)
{
    CallWithIgnoreHandler([handle = servicesHandle, id = Text(storeId)] {
        if (SA::SmogworxShoppe* shop = handle ? handle() : nullptr)
            shop->SetStoreId(id);
    });
}

void SmogworxShoppeClient::SetCurrentCatalogItem(const AString& catalogEntryId)
{
    CallWithIgnoreHandler([handle = servicesHandle, id = Text(catalogEntryId)] {
        if (SA::SmogworxShoppe* shop = handle ? handle() : nullptr)
            shop->SelectCurrentCatalogItem(id);
    });
}

void SmogworxShoppeClient::LoadActiveStoresByIds(const SA::Array<AString>& storeIds)
{
    CallWithIgnoreHandler([handle = servicesHandle, ids = storeIds] {
        if (SA::SmogworxShoppe* shop = handle ? handle() : nullptr)
            shop->LoadActiveStoresByIds(ids);
    });
}

ShoppeValue<SA::PurchaseResponse>& SmogworxShoppeClient::GetPurchaseResult()
{
    return mirrors->purchaseResult;
}

ShoppeValue<SA::RefundResponse>& SmogworxShoppeClient::GetRefundResult()
{
    return mirrors->refundResult;
}

ShoppeValue<SA::StoreDigestsResponse>& SmogworxShoppeClient::GetStoreDigests()
{
    return mirrors->storeDigests;
}

ShoppeValue<SA::StoreResponseWithCatalogDigest>& SmogworxShoppeClient::GetStore()
{
    return mirrors->store;
}

ShoppeValue<SA::Array<SA::ShoppeCatalogEntry>>& SmogworxShoppeClient::GetCatalogEntries()
{
    return mirrors->catalogEntries;
}

ShoppeValue<SA::ShoppeCatalogEntry>& SmogworxShoppeClient::GetCurrentCatalogItem()
{
    return mirrors->currentCatalogItem;
}

ShoppeValue<BindingProperty>& SmogworxShoppeClient::GetCurrentCatalogItemDisplayMetadata()
{
    return mirrors->currentCatalogItemDisplayMetadata;
}

ShoppeValue<SA::StoresResponse>& SmogworxShoppeClient::GetStores()
{
    return mirrors->stores;
}

bool SmogworxShoppeClient::SubscribeObservables()
{
    SA::SmogworxShoppe* shop = Shoppe();
    if (shop == nullptr)
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "VQE-4D2A61CB Shop values not followed: no shop in %s",
                   client.GetPluginName().c_str());
    mirrors->ForEach(shop, [this](auto& mirror, auto* source) {
        if (source != nullptr)
            mirror.Subscribe(client, *source);
    });
    return SubscribedCount() == 8;
}

void SmogworxShoppeClient::UnsubscribeObservables()
{
    mirrors->ForEach(nullptr, [](auto& mirror, auto*) { mirror.Close(); });
}

int SmogworxShoppeClient::SubscribedCount() const
{
    int count = 0;
    mirrors->ForEach(nullptr, [&count](auto& mirror, auto*) { count += mirror.IsSubscribed() ? 1 : 0; });
    return count;
}

}  // namespace Vesk::Client
