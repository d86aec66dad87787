// The fixed type ids of the services library's types: the scalars and containers its records use,
// the records themselves and the arrays of records. A type takes its id with
// VESK_SERVICES_TYPE_ID at global scope, right after its definition:
//
//   namespace Vesk::ServicesAPI { struct PartyDto { ... }; }
//   VESK_SERVICES_TYPE_ID("ServicesAPI::PartyDto", Vesk::ServicesAPI::PartyDto)
//
// The name must be in the table (checked when compiling), so a record cannot get an id of its own
// invention. The ids of AString, int64_t and the other scalars are fixed in static_type.h itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "Ecosystem/ServicesAPI/services_types.h"
#include "foundation/values/static_type.h"

namespace Vesk::ServicesAPI {

struct FixedTypeId {
    std::string_view name;
    uint32_t hash;
};

inline constexpr FixedTypeId kServicesTypeIds[] = {
    {"AString", 0xbead3804u},
    {"int64_t", 0x7b2b1131u},
    {"Array<int32_t>", 0xa31bafc2u},
    {"Array<AString>", 0x08962c41u},
    {"Array<int64_t>", 0xa3ed0fd2u},
    {"Optional<AString>", 0xcbdc0c6au},
    {"Optional<int64_t>", 0xef6d2ef1u},
    {"Optional<ServicesAPI::PartyDto>", 0xfa8a9a05u},
    {"VectorMap<AString, int32_t>", 0xac2abcc4u},
    {"VectorMap<AString, AString>", 0x1d07a07du},
    {"VectorMap<AString, ServicesAPI::LoadoutItem>", 0xf6d6e0e6u},
    {"Array<ServicesAPI::BannedChampionDTO>", 0xf0d1e1efu},
    {"Array<ServicesAPI::BotParticipantDto>", 0x09101ec8u},
    {"Array<ServicesAPI::TeambuilderEdge::CellV1>", 0x0e98aeefu},
    {"Array<ServicesAPI::FinalPurchaseUnitDto>", 0x9aa5e629u},
    {"Array<ServicesAPI::GatekeeperRestrictionDto>", 0xe5b2d19du},
    {"Array<ServicesAPI::PartyMemberDto>", 0xbd88a064u},
    {"Array<ServicesAPI::PaymentDto>", 0x5af9e24cu},
    {"Array<ServicesAPI::PaymentOptionDto>", 0xf37d4133u},
    {"Array<ServicesAPI::TeambuilderEdge::PickOrderTradeV1>", 0x318330b4u},
    {"Array<ServicesAPI::PlayerChampionSelectionDTO>", 0xc7d320bau},
    {"Array<ServicesAPI::PlayerSlotDtoV1>", 0x411cf5a0u},
    {"Array<ServicesAPI::PrerequisiteDto>", 0x8ce6fe80u},
    {"Array<ServicesAPI::PurchaseDto>", 0x343c5043u},
    {"Array<ServicesAPI::PurchaseUnitDto>", 0x2a77f46du},
    {"Array<ServicesAPI::SanitizedPlayerParticipantDTO>", 0x4e3eb9c1u},
    {"Array<ServicesAPI::ShoppeCatalogEntry>", 0xcf69a7cdu},
    {"Array<ServicesAPI::Store>", 0xdd9017aau},
    {"Array<ServicesAPI::StoreDigest>", 0x2f9dd94au},
    {"Array<ServicesAPI::TeambuilderEdge::TradeV1>", 0x3b0aa6afu},
    {"Array<ServicesAPI::VelocityLimitDeltaDto>", 0xd16016bau},
    {"Array<ServicesAPI::WarningDTO>", 0x7cc15732u},
    {"ServicesAPI::FinalPurchaseUnitDto", 0xe8f12b70u},
    {"ServicesAPI::FulfillmentDto", 0x7ebb6d0fu},
    {"ServicesAPI::Paging", 0xfb1978b6u},
    {"ServicesAPI::PaymentDto", 0xfe464017u},
    {"ServicesAPI::PaymentOptionDto", 0xd0f70f72u},
    {"ServicesAPI::PrerequisiteDto", 0x22670915u},
    {"ServicesAPI::PurchaseDto", 0x311248b4u},
    {"ServicesAPI::PurchaseRequest", 0xa3e2fc68u},
    {"ServicesAPI::PurchaseResponse", 0x35e0ca3eu},
    {"ServicesAPI::PurchasesResponse", 0xee68301du},
    {"ServicesAPI::PurchaseUnitDto", 0xbd72e72au},
    {"ServicesAPI::RefundDto", 0xcee28971u},
    {"ServicesAPI::RefundRequest", 0x7b49ad9du},
    {"ServicesAPI::RefundResponse", 0x675619b1u},
    {"ServicesAPI::ShoppeCatalogEntry", 0xa00eb9c4u},
    {"ServicesAPI::ShoppeCatalogEntryResponse", 0x1ce7f6c1u},
    {"ServicesAPI::Stats", 0xc3857d1du},
    {"ServicesAPI::Store", 0x94ea3d7bu},
    {"ServicesAPI::StoreDigest", 0x2abca873u},
    {"ServicesAPI::StoreDigests", 0x03cdc800u},
    {"ServicesAPI::StoreDigestsResponse", 0x425c4d6du},
    {"ServicesAPI::StoreResponse", 0xcfcb11f6u},
    {"ServicesAPI::StoresResponse", 0xc246d845u},
    {"ServicesAPI::VelocityLimitDeltaDto", 0xff86ee07u},
    {"ServicesAPI::BannedChampionDTO", 0x946e2c58u},
    {"ServicesAPI::PlayerChampionSelectionDTO", 0x454bc6edu},
    {"ServicesAPI::PlayerCredentialsDTO", 0xa8cae4acu},
    {"ServicesAPI::SanitizedGameDTO", 0x37e5fc6au},
    {"ServicesAPI::SanitizedGameLifecycleDTO", 0x6e852616u},
    {"ServicesAPI::SanitizedPlayerParticipantDTO", 0xfb02f756u},
    {"ServicesAPI::NotesDTO", 0x8ae17ca0u},
    {"ServicesAPI::PagingDTO", 0x00f62fbbu},
    {"ServicesAPI::ResponseDTO", 0xbc104cf8u},
    {"ServicesAPI::ResponseMetaDTO", 0xa5392bbdu},
    {"ServicesAPI::StatsDTO", 0xf283c1b6u},
    {"ServicesAPI::WarningDTO", 0x21e106fdu},
    {"ServicesAPI::CreateLoadoutDTO", 0x7cdfed95u},
    {"ServicesAPI::CreateLoadoutRequestDTO", 0xb8d27b02u},
    {"ServicesAPI::GetLoadoutsRequest", 0x2afbafbcu},
    {"ServicesAPI::LoadoutDTO", 0xef9d5a8du},
    {"ServicesAPI::LoadoutItem", 0x743fdcadu},
    {"ServicesAPI::LoadoutValidationError", 0xbb39cc7bu},
    {"ServicesAPI::SignGCORequestDTO", 0xc733ebbau},
    {"ServicesAPI::UpdateLoadoutDTO", 0xe97b7f36u},
    {"ServicesAPI::UpdateLoadoutRequestDTO", 0x0ec9c463u},
    {"ServicesAPI::BotParticipantDto", 0xf849c8a5u},
    {"ServicesAPI::CustomEligibilityDto", 0x7f3a8a01u},
    {"ServicesAPI::CustomGameDto", 0x08c7dd62u},
    {"ServicesAPI::CustomJoinOptionsDto", 0xfd354556u},
    {"ServicesAPI::GameflowSampleDto", 0x5e25be6bu},
    {"ServicesAPI::GameModeDto", 0x0d0dcde6u},
    {"ServicesAPI::GatekeeperRestrictionDto", 0xa6cd5190u},
    {"ServicesAPI::MucJwtDto", 0x332ba273u},
    {"ServicesAPI::PartyChatDto", 0x963ca213u},
    {"ServicesAPI::PartyDto", 0x79cf56b5u},
    {"ServicesAPI::PartyMemberDto", 0xe875b713u},
    {"ServicesAPI::PartyMemberMetadataDto", 0xa1b05d36u},
    {"ServicesAPI::PartyQueueEligibilityDto", 0xef71d431u},
    {"ServicesAPI::PlayerDto", 0x6a9dc21au},
    {"ServicesAPI::PlayerRegistrationDto", 0xb0bfa82bu},
    {"ServicesAPI::PlayerSlotDtoV1", 0x5497bbe1u},
    {"ServicesAPI::QueueRestrictionDto", 0xab723f0cu},
    {"ServicesAPI::SummonerDto", 0x0209c14bu},
    {"ServicesAPI::SummonerIdentification", 0x0c870470u},
    {"ServicesAPI::SummonerNameRequest", 0x997bef2cu},
    {"ServicesAPI::SummonerProfileIconRequest", 0xccf182e1u},
    {"ServicesAPI::SummonerProfileRawJson", 0x67702f9bu},
    {"ServicesAPI::TeambuilderEdge::AcceptPickOrderSwapV1", 0x0dd728b0u},
    {"ServicesAPI::TeambuilderEdge::ActionV1", 0xf56e3b1au},
    {"ServicesAPI::TeambuilderEdge::AfkCheckStateV1", 0x642d9cb3u},
    {"ServicesAPI::TeambuilderEdge::BattleBoostStateV1", 0x7bde9022u},
    {"ServicesAPI::TeambuilderEdge::CellsV1", 0x9c7796d7u},
    {"ServicesAPI::TeambuilderEdge::CellV1", 0x2f240388u},
    {"ServicesAPI::TeambuilderEdge::CeremonyDescriptorV1", 0xd9481d3bu},
    {"ServicesAPI::TeambuilderEdge::ChampionBenchStateV1", 0x88d9b038u},
    {"ServicesAPI::TeambuilderEdge::ChampionSelectStateV1", 0x2d964764u},
    {"ServicesAPI::TeambuilderEdge::DeclinePickOrderSwapV1", 0x133a717eu},
    {"ServicesAPI::TeambuilderEdge::EntitledFeatureStateV1", 0x143a5afeu},
    {"ServicesAPI::TeambuilderEdge::IndicateAfkReadinessV2", 0x3f9211dau},
    {"ServicesAPI::TeambuilderEdge::InventoryDraftV1", 0xa6bd48b5u},
    {"ServicesAPI::TeambuilderEdge::LockedEventsStateV1", 0x8b8c41b0u},
    {"ServicesAPI::TeambuilderEdge::MatchmakingStateV1", 0x12aa276bu},
    {"ServicesAPI::TeambuilderEdge::MucJwtDto", 0xe4474becu},
    {"ServicesAPI::TeambuilderEdge::PickOrderTradeV1", 0x672ac385u},
    {"ServicesAPI::TeambuilderEdge::RerollStateV1", 0xf3d1e4c5u},
    {"ServicesAPI::TeambuilderEdge::TbdGameDtoV1", 0x2139dd07u},
    {"ServicesAPI::TeambuilderEdge::TeambuilderOedgeResponseV2", 0x5c39dc05u},
    {"ServicesAPI::TeambuilderEdge::TradeV1", 0x79adf3d6u},
    {"ServicesAPI::TeambuilderEdge::UnlockedSkinsStateV1", 0x54d32062u},
    {"ServicesAPI::PurchaseTransactionNotifactionPayload", 0xb42adbd1u},
};

// The fixed id of the named type, or 0 when the table has no such name.
constexpr uint32_t ServicesTypeHash(std::string_view name)
{
    for (const FixedTypeId& entry : kServicesTypeIds) {
        if (entry.name == name)
            return entry.hash;
    }
    return 0;
}

}  // namespace Vesk::ServicesAPI

#define VESK_SERVICES_TYPE_ID(Name, ...)                                                           \
    template <>                                                                                     \
    struct Vesk::StaticTypeFixedHash<__VA_ARGS__> {                                                 \
        static constexpr uint32_t value = ::Vesk::ServicesAPI::ServicesTypeHash(Name);             \
        static_assert(value != 0, "the services type id table has no " Name);                      \
    };

VESK_SERVICES_TYPE_ID("Array<int32_t>", Vesk::ServicesAPI::Array<int32_t>)
VESK_SERVICES_TYPE_ID("Array<AString>", Vesk::ServicesAPI::Array<Vesk::AString>)
VESK_SERVICES_TYPE_ID("Array<int64_t>", Vesk::ServicesAPI::Array<int64_t>)
VESK_SERVICES_TYPE_ID("Optional<AString>", Vesk::ServicesAPI::Optional<Vesk::AString>)
VESK_SERVICES_TYPE_ID("Optional<int64_t>", Vesk::ServicesAPI::Optional<int64_t>)
VESK_SERVICES_TYPE_ID("VectorMap<AString, int32_t>", Vesk::ServicesAPI::VectorMap<Vesk::AString, int32_t>)
VESK_SERVICES_TYPE_ID("VectorMap<AString, AString>", Vesk::ServicesAPI::VectorMap<Vesk::AString, Vesk::AString>)
