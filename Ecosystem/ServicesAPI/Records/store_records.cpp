#include "Ecosystem/ServicesAPI/Records/store_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclareSmogworxShoppeTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PaymentDto), "PaymentDto", StaticType::Id<PaymentDto>(), false);
        AddServicesField(builder, "discountPercent", &PaymentDto::discountPercent);
        AddServicesField(builder, "discountedDelta", &PaymentDto::discountedDelta);
        AddServicesField(builder, "name", &PaymentDto::name);
        AddServicesField(builder, "finalDelta", &PaymentDto::finalDelta);
        AddServicesField(builder, "delta", &PaymentDto::delta);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(FulfillmentDto), "FulfillmentDto", StaticType::Id<FulfillmentDto>(), false);
        AddServicesField(builder, "ownedQuantity", &FulfillmentDto::ownedQuantity);
        AddServicesField(builder, "maxQuantity", &FulfillmentDto::maxQuantity);
        AddServicesField(builder, "name", &FulfillmentDto::name);
        AddServicesField(builder, "itemTypeId", &FulfillmentDto::itemTypeId);
        AddServicesField(builder, "itemId", &FulfillmentDto::itemId);
        AddServicesField(builder, "itemInstanceId", &FulfillmentDto::itemInstanceId);
        AddServicesField(builder, "tierTypeId", &FulfillmentDto::tierTypeId);
        AddServicesField(builder, "finalDelta", &FulfillmentDto::finalDelta);
        AddServicesField(builder, "delta", &FulfillmentDto::delta);
        AddServicesField(builder, "results", &FulfillmentDto::results);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(Paging), "Paging", StaticType::Id<Paging>(), false);
        AddServicesField(builder, "offset", &Paging::offset);
        AddServicesField(builder, "limit", &Paging::limit);
        AddServicesField(builder, "maxLimit", &Paging::maxLimit);
        AddServicesField(builder, "total", &Paging::total);
        AddServicesField(builder, "previous", &Paging::previous);
        AddServicesField(builder, "next", &Paging::next);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PrerequisiteDto), "PrerequisiteDto", StaticType::Id<PrerequisiteDto>(), false);
        AddServicesField(builder, "status", &PrerequisiteDto::status);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(RefundDto), "RefundDto", StaticType::Id<RefundDto>(), false);
        AddServicesField(builder, "id", &RefundDto::id);
        AddServicesField(builder, "purchaseId", &RefundDto::purchaseId);
        AddServicesField(builder, "createdTime", &RefundDto::createdTime);
        AddServicesField(builder, "refundState", &RefundDto::refundState);
        AddServicesField(builder, "completedTime", &RefundDto::completedTime);
        AddServicesField(builder, "source", &RefundDto::source);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PurchaseRequest), "PurchaseRequest", StaticType::Id<PurchaseRequest>(), false);
        AddServicesField(builder, "storeId", &PurchaseRequest::storeId);
        AddServicesField(builder, "catalogEntryId", &PurchaseRequest::catalogEntryId);
        AddServicesField(builder, "paymentOptionsKeys", &PurchaseRequest::paymentOptionsKeys);
        AddServicesField(builder, "idempotencyId", &PurchaseRequest::idempotencyId);
        AddServicesField(builder, "quantity", &PurchaseRequest::quantity);
        AddServicesField(builder, "source", &PurchaseRequest::source);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(Stats), "Stats", StaticType::Id<Stats>(), false);
        AddServicesField(builder, "durationMs", &Stats::durationMs);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(RefundRequest), "RefundRequest", StaticType::Id<RefundRequest>(), false);
        AddServicesField(builder, "purchaseId", &RefundRequest::purchaseId);
        AddServicesField(builder, "source", &RefundRequest::source);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(VelocityLimitDeltaDto), "VelocityLimitDeltaDto", StaticType::Id<VelocityLimitDeltaDto>(), false);
        AddServicesField(builder, "ruleId", &VelocityLimitDeltaDto::ruleId);
        AddServicesField(builder, "delta", &VelocityLimitDeltaDto::delta);
        AddServicesField(builder, "remaining", &VelocityLimitDeltaDto::remaining);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StoreDigest), "StoreDigest", StaticType::Id<StoreDigest>(), false);
        AddServicesField(builder, "id", &StoreDigest::id);
        AddServicesField(builder, "productId", &StoreDigest::productId);
        AddServicesField(builder, "displayMetaData", &StoreDigest::displayMetaData);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PaymentOptionDto), "PaymentOptionDto", StaticType::Id<PaymentOptionDto>(), false);
        AddServicesField(builder, "key", &PaymentOptionDto::key);
        AddServicesField(builder, "payments", &PaymentOptionDto::payments);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(FinalPurchaseUnitDto), "FinalPurchaseUnitDto", StaticType::Id<FinalPurchaseUnitDto>(), false);
        AddServicesField(builder, "payments", &FinalPurchaseUnitDto::payments);
        AddServicesField(builder, "fulfillment", &FinalPurchaseUnitDto::fulfillment);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(RefundResponse), "RefundResponse", StaticType::Id<RefundResponse>(), false);
        AddServicesField(builder, "data", &RefundResponse::data);
        AddServicesField(builder, "paging", &RefundResponse::paging);
        AddServicesField(builder, "stats", &RefundResponse::stats);
        AddServicesField(builder, "notes", &RefundResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StoreDigests), "StoreDigests", StaticType::Id<StoreDigests>(), false);
        AddServicesField(builder, "digests", &StoreDigests::digests);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PurchaseUnitDto), "PurchaseUnitDto", StaticType::Id<PurchaseUnitDto>(), false);
        AddServicesField(builder, "paymentOptions", &PurchaseUnitDto::paymentOptions);
        AddServicesField(builder, "fulfillment", &PurchaseUnitDto::fulfillment);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PurchaseDto), "PurchaseDto", StaticType::Id<PurchaseDto>(), false);
        AddServicesField(builder, "id", &PurchaseDto::id);
        AddServicesField(builder, "idempotencyId", &PurchaseDto::idempotencyId);
        AddServicesField(builder, "productId", &PurchaseDto::productId);
        AddServicesField(builder, "purchaserId", &PurchaseDto::purchaserId);
        AddServicesField(builder, "recipientId", &PurchaseDto::recipientId);
        AddServicesField(builder, "storeId", &PurchaseDto::storeId);
        AddServicesField(builder, "storeName", &PurchaseDto::storeName);
        AddServicesField(builder, "catalogEntryId", &PurchaseDto::catalogEntryId);
        AddServicesField(builder, "catalogEntryName", &PurchaseDto::catalogEntryName);
        AddServicesField(builder, "purchaseUnits", &PurchaseDto::purchaseUnits);
        AddServicesField(builder, "createdTime", &PurchaseDto::createdTime);
        AddServicesField(builder, "purchaseState", &PurchaseDto::purchaseState);
        AddServicesField(builder, "source", &PurchaseDto::source);
        AddServicesField(builder, "purchaseVisibility", &PurchaseDto::purchaseVisibility);
        AddServicesField(builder, "refundRule", &PurchaseDto::refundRule);
        AddServicesField(builder, "completedTime", &PurchaseDto::completedTime);
        AddServicesField(builder, "refund", &PurchaseDto::refund);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StoreDigestsResponse), "StoreDigestsResponse", StaticType::Id<StoreDigestsResponse>(), false);
        AddServicesField(builder, "data", &StoreDigestsResponse::data);
        AddServicesField(builder, "paging", &StoreDigestsResponse::paging);
        AddServicesField(builder, "stats", &StoreDigestsResponse::stats);
        AddServicesField(builder, "notes", &StoreDigestsResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ShoppeCatalogEntry), "ShoppeCatalogEntry", StaticType::Id<ShoppeCatalogEntry>(), false);
        AddServicesField(builder, "id", &ShoppeCatalogEntry::id);
        AddServicesField(builder, "name", &ShoppeCatalogEntry::name);
        AddServicesField(builder, "productId", &ShoppeCatalogEntry::productId);
        AddServicesField(builder, "purchaseUnits", &ShoppeCatalogEntry::purchaseUnits);
        AddServicesField(builder, "displayMetadata", &ShoppeCatalogEntry::displayMetadata);
        AddServicesField(builder, "endTime", &ShoppeCatalogEntry::endTime);
        AddServicesField(builder, "prerequisites", &ShoppeCatalogEntry::prerequisites);
        AddServicesField(builder, "purchaseVisibility", &ShoppeCatalogEntry::purchaseVisibility);
        AddServicesField(builder, "refundRule", &ShoppeCatalogEntry::refundRule);
        AddServicesField(builder, "purchaseLimits", &ShoppeCatalogEntry::purchaseLimits);
        AddServicesField(builder, "refundLimits", &ShoppeCatalogEntry::refundLimits);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PurchaseResponse), "PurchaseResponse", StaticType::Id<PurchaseResponse>(), false);
        AddServicesField(builder, "data", &PurchaseResponse::data);
        AddServicesField(builder, "paging", &PurchaseResponse::paging);
        AddServicesField(builder, "stats", &PurchaseResponse::stats);
        AddServicesField(builder, "notes", &PurchaseResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PurchasesResponse), "PurchasesResponse", StaticType::Id<PurchasesResponse>(), false);
        AddServicesField(builder, "data", &PurchasesResponse::data);
        AddServicesField(builder, "paging", &PurchasesResponse::paging);
        AddServicesField(builder, "stats", &PurchasesResponse::stats);
        AddServicesField(builder, "notes", &PurchasesResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ShoppeCatalogEntryResponse), "ShoppeCatalogEntryResponse", StaticType::Id<ShoppeCatalogEntryResponse>(), false);
        AddServicesField(builder, "data", &ShoppeCatalogEntryResponse::data);
        AddServicesField(builder, "paging", &ShoppeCatalogEntryResponse::paging);
        AddServicesField(builder, "stats", &ShoppeCatalogEntryResponse::stats);
        AddServicesField(builder, "notes", &ShoppeCatalogEntryResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(Store), "Store", StaticType::Id<Store>(), false);
        AddServicesField(builder, "id", &Store::id);
        AddServicesField(builder, "productId", &Store::productId);
        AddServicesField(builder, "name", &Store::name);
        AddServicesField(builder, "catalogEntries", &Store::catalogEntries);
        AddServicesField(builder, "displayMetadata", &Store::displayMetadata);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StoreResponse), "StoreResponse", StaticType::Id<StoreResponse>(), false);
        AddServicesField(builder, "data", &StoreResponse::data);
        AddServicesField(builder, "paging", &StoreResponse::paging);
        AddServicesField(builder, "stats", &StoreResponse::stats);
        AddServicesField(builder, "notes", &StoreResponse::notes);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StoresResponse), "StoresResponse", StaticType::Id<StoresResponse>(), false);
        AddServicesField(builder, "data", &StoresResponse::data);
        AddServicesField(builder, "paging", &StoresResponse::paging);
        AddServicesField(builder, "stats", &StoresResponse::stats);
        AddServicesField(builder, "notes", &StoresResponse::notes);
    }
}

}  // namespace Vesk::ServicesAPI
