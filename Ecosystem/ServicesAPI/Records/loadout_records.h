// The loadout records: request bodies and answers of the loadouts contract.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON (request bodies), zero numbers and an unset free-form
// value are left out, so an `itemId` of 0 and a `serviceToJwtsMap` never set are not sent; strings, maps and
// nested records are always written (an empty map as {}).
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in loadout_records.cpp; this header holds only the records, their fixed type ids and
// the declaring function.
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

// One item of a loadout; the value type of every `loadout` map below.
struct LoadoutItem {
    int64_t itemId = 0;
    AString contentId;
    AString inventoryType;
    VectorMap<AString, AString> data;
};

// The body of `getLoadoutByIdWithValidation` and `getLoadoutsWithValidation`.
struct GetLoadoutsRequest {
    BindingProperty serviceToJwtsMap;
};

// A validation error with its code and message. It is declared, but no declared field has it as its type
// (`validationErrors` of `LoadoutDTO` is a free-form value).
struct LoadoutValidationError {
    int32_t code = 0;
    AString message;
};

// A new loadout; held by `loadout` of `CreateLoadoutRequestDTO`.
struct CreateLoadoutDTO {
    AString scope;
    int64_t itemId = 0;
    AString name;
    VectorMap<AString, LoadoutItem> loadout;
};

// The body of `setGameCustomization`.
struct SignGCORequestDTO {
    VectorMap<AString, LoadoutItem> loadout;
    BindingProperty serviceToJwtsMap;
};

// The changed name and items of a loadout; held by `loadout` of `UpdateLoadoutRequestDTO`.
struct UpdateLoadoutDTO {
    AString name;
    VectorMap<AString, LoadoutItem> loadout;
};

// A stored loadout: the result of `createLoadout`, `updateLoadout` and `getLoadoutByIdWithValidation`, and
// the element of the arrays that `getLoadouts` and `getLoadoutsWithValidation` return.
struct LoadoutDTO {
    AString id;
    AString scope;
    int64_t itemId = 0;
    AString name;
    AString playerId;
    VectorMap<AString, LoadoutItem> loadout;
    BindingProperty validationErrors;
    AString refreshTime;
};

// The body of `createLoadout`.
struct CreateLoadoutRequestDTO {
    CreateLoadoutDTO loadout;
    BindingProperty serviceToJwtsMap;
};

// The body of `updateLoadout`.
struct UpdateLoadoutRequestDTO {
    UpdateLoadoutDTO loadout;
    BindingProperty serviceToJwtsMap;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclareLoadoutsTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::LoadoutItem", Vesk::ServicesAPI::LoadoutItem)
VESK_SERVICES_TYPE_ID("ServicesAPI::GetLoadoutsRequest", Vesk::ServicesAPI::GetLoadoutsRequest)
VESK_SERVICES_TYPE_ID("ServicesAPI::LoadoutValidationError", Vesk::ServicesAPI::LoadoutValidationError)
VESK_SERVICES_TYPE_ID("ServicesAPI::CreateLoadoutDTO", Vesk::ServicesAPI::CreateLoadoutDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::SignGCORequestDTO", Vesk::ServicesAPI::SignGCORequestDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::UpdateLoadoutDTO", Vesk::ServicesAPI::UpdateLoadoutDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::LoadoutDTO", Vesk::ServicesAPI::LoadoutDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::CreateLoadoutRequestDTO", Vesk::ServicesAPI::CreateLoadoutRequestDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::UpdateLoadoutRequestDTO", Vesk::ServicesAPI::UpdateLoadoutRequestDTO)
VESK_SERVICES_TYPE_ID("VectorMap<AString, ServicesAPI::LoadoutItem>", Vesk::ServicesAPI::VectorMap<Vesk::AString, Vesk::ServicesAPI::LoadoutItem>)
