#include "Ecosystem/ServicesAPI/Session/token_handler.h"

#include <limits>

#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {
namespace {

// Adds an observer and returns the function that removes it again while the observable lives.
template <typename T, typename F>
std::function<void()> Observe(ObservableBase<T>& observable, F&& function, uint32_t* idOut = nullptr)
{
    const uint32_t id = observable.AddObserver(std::forward<F>(function));
    if (idOut != nullptr)
        *idOut = id;
    std::weak_ptr<bool> alive = observable.AliveToken();
    ObservableBase<T>* target = &observable;
    return [target, alive, id] {
        std::shared_ptr<bool> live = alive.lock();
        if (live && *live && !target->IsClosed())
            target->RemoveObserver(id);
    };
}

constexpr uint64_t kMaxDelaySeconds = std::numeric_limits<uint64_t>::max() / 1000;

}  // namespace

std::optional<uint64_t> ComputeRefreshDelay(const BindingProperty& claims,
                                            const std::function<float(float, float)>& randomFloat)
{
    auto claim = [&](const char* name) -> std::optional<uint64_t> {
        if (!claims.HasMember(name))
            return std::nullopt;
        return claims.GetMember(name).ToUInt64Or(0);
    };
    const std::optional<uint64_t> rfo = claim("rfo");
    const std::optional<uint64_t> rfa = claim("rfa");
    const std::optional<uint64_t> iat = claim("iat");
    const std::optional<uint64_t> exp = claim("exp");
    std::optional<uint64_t> lifetimeMs;
    if (exp && iat && *exp > *iat)
        lifetimeMs = std::min(*exp - *iat, kMaxDelaySeconds) * 1000;
    auto clamp = [&](uint64_t delay) {
        if (lifetimeMs && delay > *lifetimeMs)
            delay = *lifetimeMs;
        return std::max(delay, kMinimumRefreshDelayMs);
    };
    if (rfo)
        return clamp(std::min(*rfo, kMaxDelaySeconds) * 1000);
    if (rfa && iat) {
        if (*rfa <= *iat)
            return kTokenRetryDelayMs;  // unusable timing: try again soon
        return clamp(std::min(*rfa - *iat, kMaxDelaySeconds) * 1000);
    }
    if (exp && iat) {
        if (!lifetimeMs)
            return kTokenRetryDelayMs;
        const double lifetime = static_cast<double>(*lifetimeMs);
        const float jitter = randomFloat ? randomFloat(static_cast<float>(-0.05 * lifetime),
                                                       static_cast<float>(0.05 * lifetime))
                                         : 0.0f;
        const double delay = lifetime * 0.8 - static_cast<double>(jitter);
        return clamp(delay <= 0 ? 0 : static_cast<uint64_t>(delay));
    }
    return std::nullopt;
}

void RefreshTimer::Fire(int64_t nowMs)
{
    if (!armed || nowMs < dueMs)
        return;
    armed = false;
    std::function<void()> run = std::move(callable);
    callable = nullptr;
    if (run)
        run();
}

TokenHandler::TokenHandler(PromiseContext& context, ServicesClocks clocks)
    : context(context), clocks(std::move(clocks))
{
}

TokenHandler::~TokenHandler()
{
    *alive = false;
}

void TokenHandler::Tick()
{
    refreshTimer.Fire(clocks.unixMs());
}

void TokenHandler::Shutdown()
{
    claims.Close();
    token.Close();
}

bool TokenHandler::RequestRefresh()
{
    if (refreshRunning)
        return false;
    refreshRunning = true;
    std::weak_ptr<bool> life = alive;
    Promise<AString>& request = AcquireToken();
    Promise<void>* received = request.Then([this, life](AString& text) {
        std::shared_ptr<bool> live = life.lock();
        if (!live || !*live)
            return;
        refreshRunning = false;
        OnTokenReceived(std::string(text.View()));
    });
    received->AddFailureHandler([this, life](Failure&) {
        std::shared_ptr<bool> live = life.lock();
        if (!live || !*live)
            return;
        refreshRunning = false;
        if (retryOnFailure)
            ScheduleRefresh(kTokenRetryDelayMs);
    });
    return true;
}

void TokenHandler::ScheduleRefresh(uint64_t delayMs)
{
    refreshTimer.Arm(clocks.unixMs() + static_cast<int64_t>(delayMs), [this, delayMs] { OnRefreshDue(delayMs); });
}

void TokenHandler::OnRefreshDue(uint64_t delayMs)
{
    if (RequestRefresh())
        return;
    // A refresh is still under way: look again soon rather than a whole delay later, so the
    // token cannot expire while waiting.
    const uint64_t retry = std::min<uint64_t>(delayMs, kTokenRetryDelayMs);
    refreshTimer.Arm(clocks.unixMs() + static_cast<int64_t>(retry), [this, delayMs] { OnRefreshDue(delayMs); });
}

void TokenHandler::OnTokenReceived(const std::string& received)
{
    std::string text = received;
    if (text.size() > 1 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    if (text.empty())
        return;
    std::optional<BindingProperty> decoded = DecodeJwtClaims(text);
    if (!decoded)
        return;
    token.Set(text);
    claims.Set(decoded);
    std::optional<uint64_t> delay = ComputeRefreshDelay(*decoded, clocks.randomFloat);
    if (delay) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Token refreshed (%zu characters); next refresh in %llu ms",
                   text.size(), static_cast<unsigned long long>(*delay));
        ScheduleRefresh(*delay);
    } else {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Token refreshed (%zu characters); no refresh scheduled",
                   text.size());
    }
}

SummonerTokenHandler::SummonerTokenHandler(PromiseContext& context, ServicesClocks clocks,
                                           SummonerContractImpl& summonerContract, TokenStore& playerSession,
                                           MessagingNotificationSource& messageTopics,
                                           ClientConfigProvider& clientConfig)
    : TokenHandler(context, std::move(clocks)),
      summonerContract(summonerContract),
      playerSession(playerSession),
      messageTopics(messageTopics),
      clientConfig(clientConfig),
      bindingManager(std::make_unique<BindingManager>())
{
    bindingManager->DeclareBuiltins();
    DeclareSummonerIdentificationType(*bindingManager);
}

SummonerTokenHandler::~SummonerTokenHandler()
{
    for (auto& detach : detachers)
        detach();
}

Promise<AString>& SummonerTokenHandler::AcquireToken()
{
    return summonerContract.getSummonerJWTByPUUID(context, AString(region.c_str()), AString(puuid.c_str()));
}

void SummonerTokenHandler::Tick()
{
    const int64_t now = clocks.unixMs();
    refreshTimer.Fire(now);
    summonerChangeTimer.Fire(now);
}

void SummonerTokenHandler::Shutdown()
{
    currentSummoner.Close();
    TokenHandler::Shutdown();
}

bool SummonerTokenHandler::Start()
{
    if (!detachers.empty())
        return false;
    detachers.push_back(Observe(summonerContract.Ready(), [this](const bool& ready, uint32_t) {
        if (!ready)
            return;
        contractReady = true;
        TryStart();
    }, &readyObserver));
    contractReady = summonerContract.Ready().Get();
    detachers.push_back(Observe(playerSession.GetPuuidValue(), [this](const OptionalText& value, uint32_t) {
        // A cleared PUUID (signed out) is forgotten, so no request carries the previous player's.
        puuid = value ? *value : std::string();
        TryStart();
    }, &puuidObserver));
    detachers.push_back(Observe(clientConfig.GetValue(kSummonerRetrySetting),
                                [this](const std::optional<BindingProperty>& value, uint32_t) {
                                    if (value && !value->IsEmpty())
                                        retryOnFailure = value->GetBoolOr(retryOnFailure);
                                },
                                &settingObserver));
    // Only a completely read identification is published; a partial one would name a mix of
    // players' or missing ids.
    detachers.push_back(Observe(claims, [this](const std::optional<BindingProperty>& value, uint32_t) {
        if (!value)
            return;
        SummonerIdentification identification;
        if (ConvertFromBindingProperty(*bindingManager, identification, *value))
            currentSummoner.Set(identification);
        else
            LogMessage(kLogLevelWarning, kLogCategoryDbg, "Summoner token claims are not a summoner identification");
    }, &claimsObserver));
    // Values already held count too, so a handler started late still fetches.
    if (const OptionalText& known = playerSession.GetPuuidValue().Get())
        puuid = *known;
    TryStart();
    return true;
}

void SummonerTokenHandler::TryStart()
{
    if (started || puuid.empty() || !contractReady)
        return;
    started = true;
    RequestRefresh();
    detachers.push_back(Observe(messageTopics.Topic(kSummonerChangeTopic),
                                [this](const BindingProperty&, uint32_t) { OnSummonerChange(); }, &topicObserver));
}

void SummonerTokenHandler::OnSummonerChange()
{
    if (RequestRefresh())
        return;
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "SummonerJWT Failed to Refresh on Summoner Change");
    if (!retryOnFailure)
        return;
    LogMessage(kLogLevelAlways, kLogCategoryDbg,
               "Pending SummonerJWT token refresh on Summoner Change. Scheduling another refresh");
    summonerChangeTimer.Arm(clocks.unixMs() + static_cast<int64_t>(kSummonerChangeRetryMs),
                            [this] { OnSummonerChange(); });
}

SummonerTokenSource::SummonerTokenSource(std::unique_ptr<SummonerTokenHandler> ownedHandler)
    : handler(std::move(ownedHandler))
{
}

bool SummonerTokenSource::Initialize()
{
    handler->Start();
    if (!observing) {
        observing = true;
        handler->CurrentSummoner().AddObserver([this](const std::optional<SummonerIdentification>& value, uint32_t) {
            if (!value)
                return;
            summonerId.Set(Optional<int64_t>(value->id));
            accountId.Set(Optional<int64_t>(value->accountId));
        });
    }
    return true;
}

bool SummonerTokenSource::ApplyEnvironment(const EnvironmentContext& environment)
{
    handler->SetRegion(environment.platformId);
    return true;
}

}  // namespace Vesk::ServicesAPI
