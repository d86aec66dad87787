// The response envelope of the inventory contract: a free-form data member and its meta record.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON, zero numbers and an empty data value are left out;
// strings, arrays, maps and nested records are always written.
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in response_envelope_records.cpp; this header holds only the records, their fixed type
// ids and the declaring function.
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

// Held by `notes` of `ResponseMetaDTO`.
struct NotesDTO {
    Array<AString> messages;
};

// Held by `paging` of `ResponseMetaDTO`.
struct PagingDTO {
    int64_t count = 0;
    int64_t offset = 0;
    int64_t total = 0;
    int64_t maxLimit = 0;
};

// Held by `stats` of `ResponseMetaDTO`.
struct StatsDTO {
    int64_t durationMillis = 0;
};

// One warning; the element of `warnings` of `ResponseMetaDTO`.
struct WarningDTO {
    AString type;
    AString message;
    VectorMap<AString, AString> data;
};

// What the service says about the response; held by `meta` of `ResponseDTO`.
struct ResponseMetaDTO {
    StatsDTO stats;
    NotesDTO notes;
    PagingDTO paging;
    Array<WarningDTO> warnings;
};

// The result of every call of the inventory contract.
struct ResponseDTO {
    BindingProperty data;
    ResponseMetaDTO meta;
};

// Declares the records above in this order, nested records first; a name the manager already
// holds keeps its first fields.
void DeclareInventoryEdgeTypes(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::NotesDTO", Vesk::ServicesAPI::NotesDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::PagingDTO", Vesk::ServicesAPI::PagingDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::StatsDTO", Vesk::ServicesAPI::StatsDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::WarningDTO", Vesk::ServicesAPI::WarningDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::ResponseMetaDTO", Vesk::ServicesAPI::ResponseMetaDTO)
VESK_SERVICES_TYPE_ID("ServicesAPI::ResponseDTO", Vesk::ServicesAPI::ResponseDTO)
VESK_SERVICES_TYPE_ID("Array<ServicesAPI::WarningDTO>", Vesk::ServicesAPI::Array<Vesk::ServicesAPI::WarningDTO>)
