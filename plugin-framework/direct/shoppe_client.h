// The shop of the services library for any plug-in. The library's shop (ServicesAPI::SmogworxShoppe)
// lives in the services-api plug-in and is used only on that plug-in's queue; SmogworxShoppeClient
// offers the same operations to another plug-in: each operation runs as a direct request on the
// services-api plug-in's queue, and each published value is followed by a local mirror that the
// owning plug-in reads and observes on its own queue. Results come later, through the mirrors.
//
//   SmogworxShoppeClient shop(*this, [this] { return LookUpShoppe(); });
//   shop.SubscribeObservables();                     // on the plug-in's queue
//   shop.GetStore().AddObserver([](const auto& store, uint32_t) { ... });
//   shop.SetStoreId(AString("S1"));                  // returns at once; the mirrors follow
//
// A purchase or refund that cannot be sent (refused request, no shop) ends in the result mirror
// as a failure, so that a waiting owner is answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Ecosystem/ServicesAPI/observable_value.h"
#include "Ecosystem/ServicesAPI/services_types.h"
#include "foundation/astring.h"
#include "foundation/failures/maybe_type.h"
#include "plugin-framework/direct/direct_request_client.h"

namespace Vesk {
class BindingProperty;
}  // namespace Vesk

// The shop's records stay out of this header: it is included by every product plug-in.
namespace Vesk::ServicesAPI {
class SmogworxShoppe;
struct PurchaseRequest;
struct RefundRequest;
struct PurchaseResponse;
struct RefundResponse;
struct StoreDigestsResponse;
struct StoreResponseWithCatalogDigest;
struct ShoppeCatalogEntry;
struct StoresResponse;
}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

inline constexpr char kServicesApiPluginName[] = "vqx-be-services-api";
// The failure of a shop operation sent while the services library has no shop.
inline constexpr char kShoppeNotAvailable[] = "SHOPPE_NOT_AVAILABLE";

template <typename T>
using ShoppeValue = ServicesAPI::ObservableValue<MaybeType<Failure, T>>;

// The shop's operations, as the library's shop and the client offer them.
class SmogworxShoppeInterface {
public:
    virtual ~SmogworxShoppeInterface() = default;
    virtual void SetPurchaseProductId(const AString& productId) = 0;
    virtual void MakePurchase(const ServicesAPI::PurchaseRequest& request) = 0;
    virtual void MakeRefund(const ServicesAPI::RefundRequest& request) = 0;
    virtual ShoppeValue<ServicesAPI::PurchaseResponse>& GetPurchaseResult() = 0;
    virtual ShoppeValue<ServicesAPI::RefundResponse>& GetRefundResult() = 0;
    virtual void SetProductId(const AString& productId) = 0;
    virtual void SetStoreId(const AString& storeId) = 0;
    virtual void SetCurrentCatalogItem(const AString& catalogEntryId) = 0;
    virtual void LoadActiveStoresByIds(const ServicesAPI::Array<AString>& storeIds) = 0;
    virtual ShoppeValue<ServicesAPI::StoreDigestsResponse>& GetStoreDigests() = 0;
    virtual ShoppeValue<ServicesAPI::StoreResponseWithCatalogDigest>& GetStore() = 0;
    virtual ShoppeValue<ServicesAPI::Array<ServicesAPI::ShoppeCatalogEntry>>& GetCatalogEntries() = 0;
    virtual ShoppeValue<ServicesAPI::ShoppeCatalogEntry>& GetCurrentCatalogItem() = 0;
    virtual ShoppeValue<BindingProperty>& GetCurrentCatalogItemDisplayMetadata() = 0;
    virtual ShoppeValue<ServicesAPI::StoresResponse>& GetStores() = 0;
};

// Leads to the services library's shop. Asked anew at every use, never cached; null while the
// library has none. Called on the owning plug-in's queue (SubscribeObservables takes the address
// of a shop value there) and on the services-api plug-in's queue (operations).
using ShoppeServicesHandle = std::function<ServicesAPI::SmogworxShoppe*()>;

class SmogworxShoppeClient final : public SmogworxShoppeInterface {
public:
    // `module`: the owning plug-in. Makes no request.
    SmogworxShoppeClient(AppModule& module, ShoppeServicesHandle servicesHandle);
    // Closes the mirrors in reverse order (each subscribed one removes its remote observer).
    ~SmogworxShoppeClient() override;
    SmogworxShoppeClient(const SmogworxShoppeClient&) = delete;
    SmogworxShoppeClient& operator=(const SmogworxShoppeClient&) = delete;

    // Forwarded operations: each returns at once.
    void SetPurchaseProductId(const AString& productId) override;
    void MakePurchase(const ServicesAPI::PurchaseRequest& request) override;
    void MakeRefund(const ServicesAPI::RefundRequest& request) override;
    void SetProductId(const AString& productId) override;
    void SetStoreId(const AString& storeId) override;
    void SetCurrentCatalogItem(const AString& catalogEntryId) override;
    void LoadActiveStoresByIds(const ServicesAPI::Array<AString>& storeIds) override;

    // The mirrors.
    ShoppeValue<ServicesAPI::PurchaseResponse>& GetPurchaseResult() override;
    ShoppeValue<ServicesAPI::RefundResponse>& GetRefundResult() override;
    ShoppeValue<ServicesAPI::StoreDigestsResponse>& GetStoreDigests() override;
    ShoppeValue<ServicesAPI::StoreResponseWithCatalogDigest>& GetStore() override;
    ShoppeValue<ServicesAPI::Array<ServicesAPI::ShoppeCatalogEntry>>& GetCatalogEntries() override;
    ShoppeValue<ServicesAPI::ShoppeCatalogEntry>& GetCurrentCatalogItem() override;
    ShoppeValue<BindingProperty>& GetCurrentCatalogItemDisplayMetadata() override;
    ShoppeValue<ServicesAPI::StoresResponse>& GetStores() override;

    // Subscribes every mirror not yet subscribed (up to eight synchronous requests); true when all
    // eight are subscribed afterwards.
    bool SubscribeObservables();
    // Closes every mirror; the subscribed ones unsubscribe.
    void UnsubscribeObservables();
    // How many of the eight mirrors follow the library's values.
    int SubscribedCount() const;

private:
    struct Mirrors;

    // Runs the function with the shop on the services-api plug-in's queue; the outcome is ignored.
    void CallWithIgnoreHandler(const std::function<void()>& function);
    // The same for purchases and refunds: a failure to run reaches `report` on this plug-in's queue.
    void CallWithFailureReport(std::function<void(ServicesAPI::SmogworxShoppe&)> function,
                               std::function<void(const Failure&)> report);
    // The shop, or null, looked up through the handle.
    ServicesAPI::SmogworxShoppe* Shoppe() const;

    DirectRequestClient client;
    ShoppeServicesHandle servicesHandle;
    std::unique_ptr<Mirrors> mirrors;
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

}  // namespace Vesk::Client
