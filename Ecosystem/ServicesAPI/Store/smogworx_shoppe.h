// The store object: loads a product's store digests, the store (with its catalog entries, for the
// player as recipient) and active stores, selects the current catalog item, and publishes every
// result as an observable value. Purchases and refunds go through its PurchaseBroker.
//
// A purchase: executePurchase, then a wait for the messaging notification "cap/v1/catalog" that
// names it, then getPurchaseById for the final state. One purchase at a time: an overlapping
// request is answered with the failure "PURCHASE_IN_PROGRESS" (409) and sends nothing. A purchase
// that has not ended 50 s after it began is answered with "PURCHASE_TIMED_OUT" (408); the product
// id and the refund result stay as they were, and a late notification for it is still honoured
// while no other purchase runs. The purchase-flow metric times out with the purchase.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/Records/store_records.h"
#include "Ecosystem/ServicesAPI/Session/token_handler.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

class SmogworxShoppeContractImpl;
class MetricsRegistry;
struct FlowMetrics;

inline constexpr char kCatalogTopic[] = "cap/v1/catalog";
inline constexpr char kPurchaseFlowMetric[] = "client-request-smogworxShoppe-purchase-flow";
inline constexpr int64_t kPurchaseTimeoutMs = 50000;
inline constexpr char kPurchaseInProgress[] = "PURCHASE_IN_PROGRESS";
inline constexpr int32_t kPurchaseInProgressCode = 409;
inline constexpr char kPurchaseTimedOut[] = "PURCHASE_TIMED_OUT";
inline constexpr int32_t kPurchaseTimedOutCode = 408;

template <typename T>
using Maybe = MaybeType<Failure, T>;

// A store with each catalog entry cut down to its id and name.
struct StoreResponseWithCatalogDigest {
    struct Data {
        AString id;
        AString productId;
        AString name;
        Array<std::pair<AString, AString>> catalogDigest;
        BindingProperty displayMetadata;
    } data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// The payload of a store notification.
struct PurchaseTransactionNotifactionPayload {
    AString purchaseId;
    AString productId;
    AString storeId;
    AString catalogEntryId;
    AString purchaseState;
};

class PurchaseBroker {
public:
    PurchaseBroker(SmogworxShoppeContractImpl& contract, MessagingNotificationSource& messaging,
                   MetricsRegistry& metrics, PromiseContext& context, const std::string& productId,
                   ServicesClocks clocks);
    virtual ~PurchaseBroker();

    virtual void SetProductId(const std::string& id);
    virtual void MakePurchase(const PurchaseRequest& request);
    virtual void MakeRefund(const RefundRequest& request);
    ObservableValue<Maybe<PurchaseResponse>>& GetPurchaseResult() { return purchaseResult; }
    ObservableValue<Maybe<RefundResponse>>& GetRefundResult() { return refundResult; }

    // Expires a purchase older than the time-out (called by the store's update).
    void Update();
    // Stops listening for notifications and closes both results.
    void Shutdown();

    const std::string& ProductId() const { return productId; }
    const std::string& PurchaseId() const { return purchaseId; }
    bool InProgress() const { return purchaseInProgress; }

private:
    void OnCatalogNotification(const BindingProperty& message);
    void GetPurchaseDetails(const std::string& id, bool reconcile);
    void FailPurchase(const Failure& failure);
    void EndPurchase();
    void ExpirePurchase();

    SmogworxShoppeContractImpl& contract;
    MessagingNotificationSource& messaging;
    FlowMetrics& purchaseFlow;
    PromiseContext& context;
    ServicesClocks clocks;
    std::string productId;
    std::unique_ptr<BindingManager> bindingManager;
    std::string purchaseId;
    std::string idempotencyId;
    std::string expiredPurchaseId;  // the last purchase given up, for a late notification
    bool purchaseInProgress = false;
    ObservableValue<Maybe<PurchaseResponse>> purchaseResult{Maybe<PurchaseResponse>(Failure())};
    ObservableValue<Maybe<RefundResponse>> refundResult{Maybe<RefundResponse>(Failure())};
    uint32_t catalogObserverId = 0;
    int64_t purchaseStartMs = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class SmogworxShoppe final : public ServicesComponent {
public:
    SmogworxShoppe(SmogworxShoppeContractImpl& contract, MessagingNotificationSource& messaging,
                   TokenProviderFacade& tokenProvider, MetricsRegistry& metrics, PromiseContext& context,
                   ServicesClocks clocks = ServicesClocks::System());
    ~SmogworxShoppe() override;

    void SetPurchaseProductId(const std::string& id) { purchaseBroker.SetProductId(id); }
    void MakePurchase(const PurchaseRequest& request) { purchaseBroker.MakePurchase(request); }
    void MakeRefund(const RefundRequest& request) { purchaseBroker.MakeRefund(request); }
    ObservableValue<Maybe<PurchaseResponse>>& GetPurchaseResult() { return purchaseBroker.GetPurchaseResult(); }
    ObservableValue<Maybe<RefundResponse>>& GetRefundResult() { return purchaseBroker.GetRefundResult(); }
    void SetProductId(const std::string& id);
    void SetStoreId(const std::string& id);
    void SelectCurrentCatalogItem(const std::string& id);
    void LoadActiveStoresByIds(const Array<AString>& ids);

    ObservableValue<Maybe<StoreDigestsResponse>>& GetStoreDigests() { return storeDigests; }
    ObservableValue<Maybe<StoreResponseWithCatalogDigest>>& GetStore() { return store; }
    ObservableValue<Maybe<Array<ShoppeCatalogEntry>>>& GetCatalogEntries() { return catalogEntries; }
    ObservableValue<Maybe<ShoppeCatalogEntry>>& GetCurrentCatalogItem() { return currentCatalogItem; }
    ObservableValue<Maybe<BindingProperty>>& GetCurrentCatalogItemMetadata() { return currentCatalogItemMetadata; }
    ObservableValue<Maybe<StoresResponse>>& GetActiveStores() { return activeStores; }
    PurchaseBroker& Broker() { return purchaseBroker; }
    const std::string& StoreId() const { return storeId; }

    bool Initialize() override;
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    void Shutdown() override;
    void Update() override { purchaseBroker.Update(); }

private:
    void LoadStoreDigest();
    void LoadShoppe();

    std::string productId;
    std::string storeId;
    std::string currentCatalogItemId;
    ObservableValue<Maybe<StoreDigestsResponse>> storeDigests{Maybe<StoreDigestsResponse>(Failure())};
    ObservableValue<Maybe<StoreResponseWithCatalogDigest>> store{Maybe<StoreResponseWithCatalogDigest>(Failure())};
    ObservableValue<Maybe<Array<ShoppeCatalogEntry>>> catalogEntries{Maybe<Array<ShoppeCatalogEntry>>(Failure())};
    ObservableValue<Maybe<ShoppeCatalogEntry>> currentCatalogItem{Maybe<ShoppeCatalogEntry>(Failure())};
    ObservableValue<Maybe<BindingProperty>> currentCatalogItemMetadata{Maybe<BindingProperty>(Failure())};
    ObservableValue<Maybe<StoresResponse>> activeStores{Maybe<StoresResponse>(Failure())};
    SmogworxShoppeContractImpl& contract;
    MetricsRegistry& metrics;
    PromiseContext& promiseContext;
    PurchaseBroker purchaseBroker;
    TokenProviderFacade& tokenProvider;
    uint32_t purchaseObserver = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::PurchaseTransactionNotifactionPayload",
                      Vesk::ServicesAPI::PurchaseTransactionNotifactionPayload)
