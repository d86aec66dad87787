// Token handlers keep one bearer token fresh: fetch it, publish it with its decoded claims, and
// schedule the next refresh from the claims. The summoner token handler fetches the player's
// summoner token once the summoner contract is ready and the PUUID is known, refetches it on each
// "summoner/v1/xp" message, and publishes the summoner identification read from its claims.
//
// Refresh delays from the claims ("rfo", else "rfa" - "iat", else 75-85 % of "exp" - "iat") are
// kept between 30 s and the token's lifetime; claims that give no usable delay (for example "rfa"
// before "iat") retry in 15 s. Claims are not verified here and must never decide an access right.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Records/summoner_records.h"
#include "Ecosystem/ServicesAPI/Session/client_config_provider.h"
#include "Ecosystem/ServicesAPI/Session/token_store.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::ServicesAPI {

class SummonerContractImpl;

inline constexpr uint64_t kTokenRetryDelayMs = 15000;
inline constexpr uint64_t kMinimumRefreshDelayMs = 30000;
inline constexpr uint64_t kSummonerChangeRetryMs = 1500;
inline constexpr char kSummonerChangeTopic[] = "summoner/v1/xp";
inline constexpr char kSummonerRetrySetting[] = "qzv.client_settings.servicesapi.debug.summonerJWTFailureRetry";

// The delay until the next refresh, from the claims; none when they hold no timing claims.
// randomFloat: uniform in [low, high], for the jitter of the lifetime rule.
std::optional<uint64_t> ComputeRefreshDelay(const BindingProperty& claims,
                                            const std::function<float(float, float)>& randomFloat);

// A pending call at a wall-clock time.
struct RefreshTimer {
    std::function<void()> callable;
    int64_t dueMs = 0;
    bool armed = false;
    void Arm(int64_t due, std::function<void()> function)
    {
        callable = std::move(function);
        dueMs = due;
        armed = true;
    }
    // Runs the callable when due; keeps it only when the run armed the timer again.
    void Fire(int64_t nowMs);
};

class TokenHandler {
public:
    TokenHandler(PromiseContext& context, ServicesClocks clocks);
    virtual ~TokenHandler();
    TokenHandler(const TokenHandler&) = delete;
    TokenHandler& operator=(const TokenHandler&) = delete;

    virtual void Tick();
    virtual void Shutdown();
    virtual Promise<AString>& AcquireToken() = 0;

    // Starts a refresh; false when one is already running.
    bool RequestRefresh();
    void ScheduleRefresh(uint64_t delayMs);

    TextValue& Token() { return token; }
    ObservableValue<std::optional<BindingProperty>>& Claims() { return claims; }
    bool IsRefreshing() const { return refreshRunning; }
    const RefreshTimer& Timer() const { return refreshTimer; }
    bool RetryOnFailure() const { return retryOnFailure; }

protected:
    void OnTokenReceived(const std::string& text);
    void OnRefreshDue(uint64_t delayMs);

    PromiseContext& context;
    ServicesClocks clocks;
    bool retryOnFailure = true;
    bool refreshRunning = false;
    RefreshTimer refreshTimer;
    TextValue token;
    ObservableValue<std::optional<BindingProperty>> claims;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class SummonerTokenHandler final : public TokenHandler {
public:
    SummonerTokenHandler(PromiseContext& context, ServicesClocks clocks, SummonerContractImpl& summonerContract,
                         TokenStore& playerSession, MessagingNotificationSource& messageTopics,
                         ClientConfigProvider& clientConfig);
    ~SummonerTokenHandler() override;

    Promise<AString>& AcquireToken() override;
    void Tick() override;
    void Shutdown() override;
    bool Start();

    void SetRegion(const std::string& value) { region = value; }
    const std::string& Region() const { return region; }
    bool IsStarted() const { return started; }
    ObservableValue<std::optional<SummonerIdentification>>& CurrentSummoner() { return currentSummoner; }

private:
    void TryStart();
    void OnSummonerChange();

    SummonerContractImpl& summonerContract;
    TokenStore& playerSession;
    MessagingNotificationSource& messageTopics;
    ClientConfigProvider& clientConfig;
    std::unique_ptr<BindingManager> bindingManager;
    std::string region;
    std::string puuid;
    bool started = false;
    bool contractReady = false;
    uint32_t claimsObserver = 0;
    uint32_t topicObserver = 0;
    uint32_t readyObserver = 0;
    uint32_t puuidObserver = 0;
    uint32_t settingObserver = 0;
    RefreshTimer summonerChangeTimer;
    ObservableValue<std::optional<SummonerIdentification>> currentSummoner;
    std::vector<std::function<void()>> detachers;  // remove the observers this handler added
};

using Int64Value = ObservableValue<Optional<int64_t>>;

class SummonerTokenSource final : public ServicesComponent {
public:
    explicit SummonerTokenSource(std::unique_ptr<SummonerTokenHandler> handler);

    bool Initialize() override;
    bool ApplyEnvironment(const EnvironmentContext& environment) override;
    void Shutdown() override { handler->Shutdown(); }
    void Update() override { handler->Tick(); }

    Int64Value& GetSummonerIdValue() { return summonerId; }
    Int64Value& GetAccountIdValue() { return accountId; }
    TextValue& GetSummonerTokenValue() { return handler->Token(); }
    SummonerTokenHandler& Handler() { return *handler; }

private:
    std::unique_ptr<SummonerTokenHandler> handler;
    Int64Value summonerId;
    Int64Value accountId;
    bool observing = false;
};

class TokenProviderFacade final : public ServicesComponent {
public:
    TokenProviderFacade(TokenStore& tokens, GameSessionTokenSource& gameSession, SummonerTokenSource& summoner)
        : tokens(tokens), gameSession(gameSession), summoner(summoner)
    {
    }
    bool Initialize() override { return true; }
    bool ApplyEnvironment(const EnvironmentContext&) override { return true; }
    void Shutdown() override {}
    void Update() override {}

    TextValue& GetPuuidValue() { return tokens.GetPuuidValue(); }
    Int64Value& GetSummonerIdValue() { return summoner.GetSummonerIdValue(); }
    Int64Value& GetAccountIdValue() { return summoner.GetAccountIdValue(); }
    TextValue& GetAccessTokenValue() { return tokens.GetAccessTokenValue(); }
    TextValue& GetUserInfoTokenValue() { return tokens.GetUserInfoTokenValue(); }
    TextValue& GetEntitlementsTokenValue() { return tokens.GetEntitlementsTokenValue(); }
    TextValue& GetGameSessionTokenValue() { return gameSession.GameSessionToken(); }
    TextValue& GetSummonerTokenValue() { return summoner.GetSummonerTokenValue(); }

private:
    TokenStore& tokens;
    GameSessionTokenSource& gameSession;
    SummonerTokenSource& summoner;
};

}  // namespace Vesk::ServicesAPI
