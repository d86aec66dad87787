// The summoner records: bodies of the summoner contract, and the summoner identification of the summoner
// token.
//
// Every field is omit-when-empty and none is required, so an explicit zero or false cannot be sent: that is
// the wire form of these services. Written to JSON (request bodies), false and zero are left out, so
// `profileIconId` 0 is not sent; strings are always written, an empty one as "".
// Read from JSON, a missing or null member leaves the field at its default; unknown members are ignored; a
// member of the wrong JSON type fails the whole record. Numbers also read from texts of digits.
// The converters live in summoner_records.cpp; this header holds only the records, their fixed type ids and
// the declaring function.
#pragma once

#include <cstdint>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "Ecosystem/ServicesAPI/static_type_ids.h"
#include "foundation/astring.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

// A summoner account: the result of `getSummonerByPUUID`, `getSummonerByName`, `getSummonerByAccountId` and
// `createSummoner`, and the element of the arrays that `getByPUUIDs`, `getBySummonerIds` and
// `getSummonersByNames` return.
struct SummonerDto {
    int64_t id = 0;
    AString puuid;
    int64_t accountId = 0;
    AString partnerId;
    AString name;
    AString internalName;
    int32_t profileIconId = 0;
    int32_t level = 0;
    int32_t expPoints = 0;
    int64_t levelAndXpVersion = 0;
    int32_t revisionId = 0;
    int64_t revisionDate = 0;
    int64_t lastGameDate = 0;
    bool nameChangeFlag = false;
    bool unnamed = false;
    AString privacy;
    int32_t expToNextLevel = 0;
};

// The body of `createSummoner` and `changeSummonerName`.
struct SummonerNameRequest {
    AString summonerName;
    AString summonerCustomizationSource;
};

// The body of `updateProfileIconId`.
struct SummonerProfileIconRequest {
    int32_t profileIconId = 0;
    AString inventoryToken;
};

// The result of `getProfile` and `setProfileKey`: the profile travels as one text member.
struct SummonerProfileRawJson {
    AString rawData;
};

// Declared on the own binding manager of `ServicesAPI::SummonerTokenHandler` (see Interfaces); every field
// has a help text.
struct SummonerIdentification {
    int64_t id = 0;
    AString sub;
    int64_t accountId = 0;
    int32_t profileIconId = 0;
    int32_t level = 0;
    int32_t expPoints = 0;
};

// Declares SummonerDto, SummonerNameRequest, SummonerProfileIconRequest and SummonerProfileRawJson;
// a name the manager already holds keeps its first fields.
void DeclareSummonerTypes(BindingManager& manager);
// Declares SummonerIdentification (the summoner token's own manager).
void DeclareSummonerIdentificationType(BindingManager& manager);

}  // namespace Vesk::ServicesAPI

VESK_SERVICES_TYPE_ID("ServicesAPI::SummonerDto", Vesk::ServicesAPI::SummonerDto)
VESK_SERVICES_TYPE_ID("ServicesAPI::SummonerNameRequest", Vesk::ServicesAPI::SummonerNameRequest)
VESK_SERVICES_TYPE_ID("ServicesAPI::SummonerProfileIconRequest", Vesk::ServicesAPI::SummonerProfileIconRequest)
VESK_SERVICES_TYPE_ID("ServicesAPI::SummonerProfileRawJson", Vesk::ServicesAPI::SummonerProfileRawJson)
VESK_SERVICES_TYPE_ID("ServicesAPI::SummonerIdentification", Vesk::ServicesAPI::SummonerIdentification)
