#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"

#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {
namespace {

AString A(const std::string& text)
{
    return AString(text.data(), static_cast<uint32_t>(text.size()));
}

std::string S(const AString& text)
{
    return std::string(text.View());
}

// Runs `step` only while the owner lives.
template <typename F>
auto Guarded(const std::shared_ptr<bool>& alive, F step)
{
    return [life = std::weak_ptr<bool>(alive), step = std::move(step)](auto&&... value) mutable {
        std::shared_ptr<bool> live = life.lock();
        if (live && *live)
            step(std::forward<decltype(value)>(value)...);
    };
}

void DeclarePayload(BindingManager& manager)
{
    using P = PurchaseTransactionNotifactionPayload;
    BindingStructBuilder builder = manager.DeclareType(sizeof(P), "PurchaseTransactionNotifactionPayload",
                                                       StaticType::Id<P>(), false);
    AddServicesField(builder, "purchaseId", &P::purchaseId, 0);
    AddServicesField(builder, "productId", &P::productId, 0);
    AddServicesField(builder, "storeId", &P::storeId, 0);
    AddServicesField(builder, "catalogEntryId", &P::catalogEntryId, 0);
    AddServicesField(builder, "purchaseState", &P::purchaseState, 0);
}

}  // namespace

// ---- Broker -----------------------------------------------------------------------------------

PurchaseBroker::PurchaseBroker(SmogworxShoppeContractImpl& contract, MessagingNotificationSource& messaging,
                               MetricsRegistry& metrics, PromiseContext& context, const std::string& productId,
                               ServicesClocks clocks)
    : contract(contract),
      messaging(messaging),
      // The flow gives up together with the purchase, not before it.
      purchaseFlow(metrics.AddFlowMetrics(kPurchaseFlowMetric, kPurchaseTimeoutMs)),
      context(context),
      clocks(std::move(clocks)),
      productId(productId),
      bindingManager(std::make_unique<BindingManager>())
{
    bindingManager->DeclareBuiltins();
    DeclarePayload(*bindingManager);
    catalogObserverId = messaging.Topic(kCatalogTopic).AddObserver(
        Guarded(alive, [this](const BindingProperty& message, uint32_t) { OnCatalogNotification(message); }));
}

PurchaseBroker::~PurchaseBroker()
{
    *alive = false;
}

void PurchaseBroker::SetProductId(const std::string& id)
{
    if (!purchaseInProgress)
        productId = id;
}

void PurchaseBroker::MakePurchase(const PurchaseRequest& request)
{
    if (purchaseInProgress) {
        // Answered, so the caller is not left waiting; the running purchase goes on.
        purchaseResult.Set(Maybe<PurchaseResponse>(Failure(kPurchaseInProgressCode, std::string(kPurchaseInProgress))));
        return;
    }
    purchaseInProgress = true;
    purchaseStartMs = clocks.steadyMs();
    expiredPurchaseId.clear();
    idempotencyId = S(request.idempotencyId);
    if (!idempotencyId.empty())
        purchaseFlow.Start(idempotencyId);
    Promise<void>* step = contract.executePurchase(context, A(productId), request)
                              .Then(Guarded(alive, [this](PurchaseResponse& response) {
                                  purchaseId = S(response.data.id);
                                  purchaseResult.Set(Maybe<PurchaseResponse>(response));
                              }));
    step->AddFailureHandler(Guarded(alive, [this](Failure& failure) { FailPurchase(failure); }));
}

void PurchaseBroker::FailPurchase(const Failure& failure)
{
    purchaseResult.Set(Maybe<PurchaseResponse>(failure));
    purchaseFlow.Finish(idempotencyId, false);
    EndPurchase();
}

void PurchaseBroker::EndPurchase()
{
    purchaseInProgress = false;
    purchaseId.clear();
    idempotencyId.clear();
}

void PurchaseBroker::OnCatalogNotification(const BindingProperty& message)
{
    PurchaseTransactionNotifactionPayload payload;
    auto decode = [&](const std::string& text) {
        return !text.empty() && DecodeJsonResponse(text, payload, *bindingManager);
    };
    const bool fromMember = decode(S(message.GetMember("payload").ToAString()));
    const bool fromMessage = decode(S(message.ToAString()));
    if (!fromMember && !fromMessage) {
        static const std::string kNone;
        LogMessage(kLogLevelError, kLogCategoryDbg, "Malformed QJW catalog notification payload: %s",
                   message.GetStringOr(kNone).c_str());
        return;
    }
    const std::string named = S(payload.purchaseId);
    if (named.empty())
        return;
    if (purchaseInProgress && named == purchaseId)
        GetPurchaseDetails(named, false);
    else if (!purchaseInProgress && named == expiredPurchaseId)
        GetPurchaseDetails(named, true);  // the answer of a purchase given up by time-out
}

void PurchaseBroker::GetPurchaseDetails(const std::string& id, bool reconcile)
{
    Promise<void>* step =
        contract.getPurchaseById(context, A(productId), A(id))
            .Then(Guarded(alive, [this, id, reconcile](PurchaseResponse& response) {
                if (S(response.data.id) != id)
                    return;  // another purchase: still waiting
                if (reconcile) {
                    if (purchaseInProgress || expiredPurchaseId != id)
                        return;
                    expiredPurchaseId.clear();
                    purchaseResult.Set(Maybe<PurchaseResponse>(response));
                    return;
                }
                if (!purchaseInProgress || purchaseId != id)
                    return;
                purchaseResult.Set(Maybe<PurchaseResponse>(response));
                purchaseFlow.Finish(S(response.data.idempotencyId), true);
                EndPurchase();
            }));
    step->AddFailureHandler(Guarded(alive, [this, id, reconcile](Failure& failure) {
        if (!reconcile && purchaseInProgress && purchaseId == id)
            FailPurchase(failure);
    }));
}

void PurchaseBroker::MakeRefund(const RefundRequest& request)
{
    Promise<void>* step = contract.executeRefund(context, A(productId), request)
                              .Then(Guarded(alive, [this](RefundResponse& response) {
                                  refundResult.Set(Maybe<RefundResponse>(response));
                              }));
    step->AddFailureHandler(
        Guarded(alive, [this](Failure& failure) { refundResult.Set(Maybe<RefundResponse>(failure)); }));
}

void PurchaseBroker::Update()
{
    if (purchaseInProgress && clocks.steadyMs() - purchaseStartMs > kPurchaseTimeoutMs)
        ExpirePurchase();
}

void PurchaseBroker::ExpirePurchase()
{
    const std::string expired = purchaseId;
    purchaseFlow.Finish(idempotencyId, false);
    EndPurchase();
    expiredPurchaseId = expired;
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Purchase timed out after %lld ms",
               static_cast<long long>(kPurchaseTimeoutMs));
    purchaseResult.Set(Maybe<PurchaseResponse>(Failure(kPurchaseTimedOutCode, std::string(kPurchaseTimedOut))));
}

void PurchaseBroker::Shutdown()
{
    TopicValue& topic = messaging.Topic(kCatalogTopic);
    if (!topic.IsClosed())
        topic.RemoveObserver(catalogObserverId);
    purchaseResult.Close();
    refundResult.Close();
}

// ---- Store ------------------------------------------------------------------------------------

SmogworxShoppe::SmogworxShoppe(SmogworxShoppeContractImpl& contract, MessagingNotificationSource& messaging,
                               TokenProviderFacade& tokenProvider, MetricsRegistry& metrics, PromiseContext& context,
                               ServicesClocks clocks)
    : contract(contract),
      metrics(metrics),
      promiseContext(context),
      purchaseBroker(contract, messaging, metrics, context, productId, std::move(clocks)),
      tokenProvider(tokenProvider)
{
}

SmogworxShoppe::~SmogworxShoppe()
{
    *alive = false;
}

bool SmogworxShoppe::Initialize()
{
    if (purchaseObserver == 0)
        purchaseObserver = purchaseBroker.GetPurchaseResult().AddObserver(
            [this](const Maybe<PurchaseResponse>& result, uint32_t) {
                if (!result.IsFailed())
                    LoadShoppe();
            });
    return true;
}

void SmogworxShoppe::SetProductId(const std::string& id)
{
    productId = id;
    purchaseBroker.SetProductId(id);
    LoadStoreDigest();
}

void SmogworxShoppe::LoadStoreDigest()
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Loading store digests");
    Promise<void>* step = contract.getStoreDigests(promiseContext, A(productId))
                              .Then(Guarded(alive, [this](StoreDigestsResponse& response) {
                                  LogMessage(kLogLevelAlways, kLogCategoryDbg, "Store digests loaded: %zu",
                                             response.data.digests.size());
                                  storeDigests.Set(Maybe<StoreDigestsResponse>(response));
                                  if (response.data.digests.size() == 1) {
                                      storeId = S(response.data.digests[0].id);
                                      LoadShoppe();
                                  }
                              }));
    step->AddFailureHandler([](Failure&) {});  // a failed load changes nothing
}

void SmogworxShoppe::SetStoreId(const std::string& id)
{
    if (!storeId.empty() && storeId == id)
        return;
    storeId = id;
    LoadShoppe();
}

void SmogworxShoppe::LoadShoppe()
{
    const OptionalText& puuid = tokenProvider.GetPuuidValue().Get();
    const std::string recipient = puuid ? *puuid : std::string();
    Promise<void>* step =
        contract.getStoreByIdAndRecipient(promiseContext, A(productId), A(storeId), A(recipient))
            .Then(Guarded(alive, [this](StoreResponse& response) {
                StoreResponseWithCatalogDigest digest;
                digest.data.id = response.data.id;
                digest.data.productId = response.data.productId;
                digest.data.name = response.data.name;
                for (const ShoppeCatalogEntry& entry : response.data.catalogEntries)
                    digest.data.catalogDigest.emplace_back(entry.id, entry.name);
                digest.data.displayMetadata = response.data.displayMetadata;
                digest.paging = response.paging;
                digest.stats = response.stats;
                digest.notes = response.notes;
                store.Set(Maybe<StoreResponseWithCatalogDigest>(digest));
                catalogEntries.Set(Maybe<Array<ShoppeCatalogEntry>>(response.data.catalogEntries));
                if (response.data.catalogEntries.size() == 1) {
                    currentCatalogItemId = S(response.data.catalogEntries[0].id);
                    SelectCurrentCatalogItem(currentCatalogItemId);
                }
            }));
    step->AddFailureHandler([](Failure&) {});
}

void SmogworxShoppe::SelectCurrentCatalogItem(const std::string& id)
{
    if (store.Get().IsFailed() && !store.Get().GetFailure().HasMessage()) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Attempted to SelectCurrentCatalogItem %s, but Shoppe hasn't been loaded",
                   id.c_str());
        return;
    }
    const Maybe<Array<ShoppeCatalogEntry>>& entries = catalogEntries.Get();
    if (!entries.IsFailed()) {
        for (const ShoppeCatalogEntry& entry : entries.GetValue()) {
            if (S(entry.id) != id)
                continue;
            currentCatalogItemId = S(entry.id);
            const ShoppeCatalogEntry copy = entry;  // the entries may be republished by an observer
            currentCatalogItem.Set(Maybe<ShoppeCatalogEntry>(copy));
            currentCatalogItemMetadata.Set(Maybe<BindingProperty>(copy.displayMetadata));
            return;
        }
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Unable to SelectCurrentCatalogItem %s", id.c_str());
}

void SmogworxShoppe::LoadActiveStoresByIds(const Array<AString>& ids)
{
    Promise<void>* step = contract.getStoresByIds(promiseContext, A(productId), Optional<Array<AString>>(ids))
                              .Then(Guarded(alive, [this](StoresResponse& response) {
                                  activeStores.Set(Maybe<StoresResponse>(response));
                              }));
    step->AddFailureHandler([](Failure&) {});
}

void SmogworxShoppe::Shutdown()
{
    storeDigests.Close();
    store.Close();
    catalogEntries.Close();
    currentCatalogItem.Close();
    currentCatalogItemMetadata.Close();
    purchaseBroker.Shutdown();
    activeStores.Close();
}

}  // namespace Vesk::ServicesAPI
