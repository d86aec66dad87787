// The name check of player-named pages: asks the name-check edge service, through the calling
// plug-in's edge client, whether a new name is allowed, after reading the player's shard and
// identifier from two other plug-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/static_type.h"

namespace Vesk::Client {

class OmbrelPlugin;

struct NamecheckAuthorization {
    std::string subject;
};
struct NamecheckLoginDataPacket {
    std::string platformId;
};
struct NamecheckPayload {
    std::string name;
    std::string nameValidationContext;
    std::string puuid;
    std::string shard;
};
struct NamecheckResponse {
    std::vector<std::string> errors;
};
struct ValidateItemSetNameResponse {
    bool success = false;
    NamecheckResponse nameCheckResponse;
};

// Kinds of names.
enum : int32_t {
    kNameKindItemSet = 0,
    kNameKindRunePage = 1,
    kNameKindTeamPlan = 2,
};

// The validation context of a kind; empty for other kinds.
const char* NameValidationContext(int32_t kind);

// Declares the five records in the plug-in's BindingManager (fields only on first declaration).
void DeclareNamecheckTypes(OmbrelPlugin& plugin);

// Fills result: success when the service found nothing against the name; false (with no errors)
// whenever the check could not be made. Blocks the calling job for two local requests and one
// edge request.
void ValidateName(OmbrelPlugin& plugin, const std::string& name, int32_t kind, ValidateItemSetNameResponse& result);

}  // namespace Vesk::Client

template <> struct Vesk::StaticTypeFixedHash<Vesk::Client::NamecheckAuthorization> {
    static constexpr uint32_t value = 0x7348ABEEu;
};
template <> struct Vesk::StaticTypeFixedHash<Vesk::Client::NamecheckLoginDataPacket> {
    static constexpr uint32_t value = 0x7E18AF8Eu;
};
template <> struct Vesk::StaticTypeFixedHash<Vesk::Client::NamecheckPayload> {
    static constexpr uint32_t value = 0x651004FFu;
};
template <> struct Vesk::StaticTypeFixedHash<Vesk::Client::NamecheckResponse> {
    static constexpr uint32_t value = 0x34045938u;
};
template <> struct Vesk::StaticTypeFixedHash<Vesk::Client::ValidateItemSetNameResponse> {
    static constexpr uint32_t value = 0xA26FE4B9u;
};
