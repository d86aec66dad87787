// The session tokens handed over by the sign-on, entitlements and session plug-ins, the player's
// PUUID taken from the access token's "sub" claim, and the player alias.
//
// The claims are read without checking a signature: the token comes from the sign-on plug-in,
// and its claims must never decide an access right.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Ecosystem/ServicesAPI/Session/services_component.h"

namespace Vesk::ServicesAPI {

// The payload of a JWT (the part between the first and the second '.', base64url, JSON); none
// when the text is not of that form.
std::optional<BindingProperty> DecodeJwtClaims(const std::string& token);

struct TokenRecord {
    std::optional<int32_t> kind;
    OptionalText first;
    OptionalText second;
};

class TokenStore final : public ServicesComponent {
public:
    explicit TokenStore(PromiseContext& context) : context(context) {}

    // Starts following the access token for the PUUID.
    bool Initialize() override;
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    void Shutdown() override {}
    void Update() override {}

    TextValue& GetPuuidValue() { return puuid; }
    TextValue& GetAccessTokenValue() { return accessToken; }
    TextValue& GetUserInfoTokenValue() { return userInfoToken; }
    TextValue& GetEntitlementsTokenValue() { return entitlementsToken; }
    ObservableValue<TokenRecord>& GetTokenRecordValue() { return tokenRecord; }

    void SetAccessToken(const OptionalText& token) { accessToken.Set(token); }
    void SetUserInfoToken(const OptionalText& token) { userInfoToken.Set(token); }
    void SetEntitlementsToken(const OptionalText& token) { entitlementsToken.Set(token); }

private:
    void ExtractPuuid(const OptionalText& token);

    PromiseContext& context;
    TextValue puuid;
    TextValue accessToken;
    TextValue userInfoToken;
    TextValue entitlementsToken;
    ObservableValue<TokenRecord> tokenRecord;
    uint32_t accessObserver = 0;
};

struct PlayerAlias {
    std::string gameName;
    std::string tagLine;
};

class PlayerAliasSource final : public ServicesComponent {
public:
    bool Initialize() override { return true; }
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    void Shutdown() override { alias.Close(); }
    void Update() override {}

    ObservableValue<std::optional<PlayerAlias>>& GetPlayerAliasValue() { return alias; }
    void SetPlayerAlias(const std::optional<PlayerAlias>& value) { alias.Set(value); }

private:
    ObservableValue<std::optional<PlayerAlias>> alias;
};

}  // namespace Vesk::ServicesAPI
