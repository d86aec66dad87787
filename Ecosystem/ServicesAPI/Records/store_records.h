// The store and payment records: request bodies and response envelopes of the store contract.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON (request bodies), numbers equal to zero are left out, so
// `quantity` 0 is never sent; strings, arrays and nested records are always written (an empty string as "",
// an empty array as []).
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in store_records.cpp; this header holds only the records, their fixed type ids and the
// declaring function.
#pragma once

#include <cstdint>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/astring.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

// One payment; the element of `payments` of `PaymentOptionDto` and of `FinalPurchaseUnitDto`.
struct PaymentDto {
    double discountPercent = 0;
    int64_t discountedDelta = 0;
    AString name;
    int64_t finalDelta = 0;
    int64_t delta = 0;
};

// What a purchase unit grants; held by `fulfillment` of `FinalPurchaseUnitDto` and of `PurchaseUnitDto`.
struct FulfillmentDto {
    int64_t ownedQuantity = 0;
    int64_t maxQuantity = 0;
    AString name;
    AString itemTypeId;
    AString itemId;
    AString itemInstanceId;
    AString tierTypeId;
    int64_t finalDelta = 0;
    int64_t delta = 0;
    BindingProperty results;
};

// The paging member of every response envelope below.
struct Paging {
    int32_t offset = 0;
    int32_t limit = 0;
    int32_t maxLimit = 0;
    int32_t total = 0;
    AString previous;
    AString next;
};

// The element of `prerequisites` of `ShoppeCatalogEntry`.
struct PrerequisiteDto {
    AString status;
};

// A refund; held by `data` of `RefundResponse` and by `refund` of `PurchaseDto`.
struct RefundDto {
    AString id;
    AString purchaseId;
    AString createdTime;
    AString refundState;
    AString completedTime;
    AString source;
};

// The body of `executePurchase`.
struct PurchaseRequest {
    AString storeId;
    AString catalogEntryId;
    Array<AString> paymentOptionsKeys;
    AString idempotencyId;
    int64_t quantity = 0;
    AString source;
};

// The statistics member of every response envelope below.
struct Stats {
    int64_t durationMs = 0;
};

// The body of `executeRefund`.
struct RefundRequest {
    AString purchaseId;
    AString source;
};

// One limit rule (`ruleId`) with its `delta` and `remaining`; the element of `purchaseLimits` and
// `refundLimits` of `ShoppeCatalogEntry`.
struct VelocityLimitDeltaDto {
    AString ruleId;
    int64_t delta = 0;
    int64_t remaining = 0;
};

// A store digest; the element of `digests` of `StoreDigests`.
struct StoreDigest {
    AString id;
    AString productId;
    BindingProperty displayMetaData;
};

// One way to pay for a purchase unit, named by its key; the element of `paymentOptions` of
// `PurchaseUnitDto`.
struct PaymentOptionDto {
    AString key;
    Array<PaymentDto> payments;
};

// A purchase unit of a purchase, with its payments; the element of `purchaseUnits` of `PurchaseDto`.
struct FinalPurchaseUnitDto {
    Array<PaymentDto> payments;
    FulfillmentDto fulfillment;
};

// The result of `executeRefund`.
struct RefundResponse {
    RefundDto data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// Held by `data` of `StoreDigestsResponse`.
struct StoreDigests {
    Array<StoreDigest> digests;
};

// A purchase unit of a catalog entry, with its payment options; the element of `purchaseUnits` of
// `ShoppeCatalogEntry`.
struct PurchaseUnitDto {
    Array<PaymentOptionDto> paymentOptions;
    FulfillmentDto fulfillment;
};

// One purchase; held by `data` of `PurchaseResponse` and the element of `data` of `PurchasesResponse`.
struct PurchaseDto {
    AString id;
    AString idempotencyId;
    AString productId;
    AString purchaserId;
    AString recipientId;
    AString storeId;
    AString storeName;
    AString catalogEntryId;
    AString catalogEntryName;
    Array<FinalPurchaseUnitDto> purchaseUnits;
    AString createdTime;
    AString purchaseState;
    AString source;
    AString purchaseVisibility;
    AString refundRule;
    AString completedTime;
    RefundDto refund;
};

// The result of `getStoreDigests`.
struct StoreDigestsResponse {
    StoreDigests data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// One entry of a store's catalog; held by `data` of `ShoppeCatalogEntryResponse` and the element of
// `catalogEntries` of `Store`.
struct ShoppeCatalogEntry {
    AString id;
    AString name;
    AString productId;
    Array<PurchaseUnitDto> purchaseUnits;
    BindingProperty displayMetadata;
    AString endTime;
    Array<PrerequisiteDto> prerequisites;
    AString purchaseVisibility;
    AString refundRule;
    Array<VelocityLimitDeltaDto> purchaseLimits;
    Array<VelocityLimitDeltaDto> refundLimits;
};

// The result of `executePurchase` and `getPurchaseById`.
struct PurchaseResponse {
    PurchaseDto data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// The result of `getPurchasesForPurchaser`.
struct PurchasesResponse {
    Array<PurchaseDto> data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// The result of `getCatalogEntry`.
struct ShoppeCatalogEntryResponse {
    ShoppeCatalogEntry data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// A store with its catalog; held by `data` of `StoreResponse` and the element of `data` of `StoresResponse`.
struct Store {
    AString id;
    AString productId;
    AString name;
    Array<ShoppeCatalogEntry> catalogEntries;
    BindingProperty displayMetadata;
};

// The result of `getStore` and `getStoreByIdAndRecipient`.
struct StoreResponse {
    Store data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// The result of `getStoresByIds`.
struct StoresResponse {
    Array<Store> data;
    Paging paging;
    Stats stats;
    Array<AString> notes;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclareSmogworxShoppeTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::PaymentDto", Vesk::ServicesAPI::PaymentDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::FulfillmentDto", Vesk::ServicesAPI::FulfillmentDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::Paging", Vesk::ServicesAPI::Paging)
VESK_SERVICES_TYPE_ID("ServicesAPI::PrerequisiteDto", Vesk::ServicesAPI::PrerequisiteDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::RefundDto", Vesk::ServicesAPI::RefundDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PurchaseRequest", Vesk::ServicesAPI::PurchaseRequest)
VESK_SERVICES_TYPE_ID("ServicesAPI::Stats", Vesk::ServicesAPI::Stats)
VESK_SERVICES_TYPE_ID("ServicesAPI::RefundRequest", Vesk::ServicesAPI::RefundRequest)
VESK_SERVICES_TYPE_ID("ServicesAPI::VelocityLimitDeltaDto", Vesk::ServicesAPI::VelocityLimitDeltaDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::StoreDigest", Vesk::ServicesAPI::StoreDigest)
VESK_SERVICES_TYPE_ID("ServicesAPI::PaymentOptionDto", Vesk::ServicesAPI::PaymentOptionDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::FinalPurchaseUnitDto", Vesk::ServicesAPI::FinalPurchaseUnitDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::RefundResponse", Vesk::ServicesAPI::RefundResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::StoreDigests", Vesk::ServicesAPI::StoreDigests)
VESK_SERVICES_TYPE_ID("ServicesAPI::PurchaseUnitDto", Vesk::ServicesAPI::PurchaseUnitDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::PurchaseDto", Vesk::ServicesAPI::PurchaseDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::StoreDigestsResponse", Vesk::ServicesAPI::StoreDigestsResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::ShoppeCatalogEntry", Vesk::ServicesAPI::ShoppeCatalogEntry)
VESK_SERVICES_TYPE_ID("ServicesAPI::PurchaseResponse", Vesk::ServicesAPI::PurchaseResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::PurchasesResponse", Vesk::ServicesAPI::PurchasesResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::ShoppeCatalogEntryResponse", Vesk::ServicesAPI::ShoppeCatalogEntryResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::Store", Vesk::ServicesAPI::Store)
VESK_SERVICES_TYPE_ID("ServicesAPI::StoreResponse", Vesk::ServicesAPI::StoreResponse)
VESK_SERVICES_TYPE_ID("ServicesAPI::StoresResponse", Vesk::ServicesAPI::StoresResponse)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PaymentDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PaymentDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::StoreDigest>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::StoreDigest>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PaymentOptionDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PaymentOptionDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::FinalPurchaseUnitDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::FinalPurchaseUnitDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PurchaseUnitDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PurchaseUnitDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PrerequisiteDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PrerequisiteDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::VelocityLimitDeltaDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::VelocityLimitDeltaDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::PurchaseDto>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::PurchaseDto>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::ShoppeCatalogEntry>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::ShoppeCatalogEntry>)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::Store>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::Store>)
