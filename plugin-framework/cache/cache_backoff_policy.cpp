// The back-off arithmetic of the cache: growth by the multiplier, clamped to [min, max] before it
// becomes a count again, and expiries that saturate instead of wrapping.
#include "plugin-framework/cache/cache_backoff_policy.h"

#include <chrono>
#include <limits>

#include "foundation/log_message.h"

namespace Vesk::Client {
namespace {

constexpr uint64_t kMaxSeconds = std::numeric_limits<uint64_t>::max();

uint64_t SaturatingAdd(uint64_t base, uint64_t wait)
{
    return wait > kMaxSeconds - base ? kMaxSeconds : base + wait;
}

// current * multiplier truncated to whole seconds, at most max, then at least min. Products that
// no count holds (too large, negative, not a number) take the bound they lie beyond.
uint64_t GrowBackoff(uint64_t current, double multiplier, uint64_t minimum, uint64_t maximum)
{
    const double product = static_cast<double>(current) * multiplier;
    uint64_t grown = 0;
    if (!(product < 0x1p64))
        grown = kMaxSeconds;
    else if (product > 0)
        grown = static_cast<uint64_t>(product);
    if (grown > maximum)
        grown = maximum;
    if (grown < minimum)
        grown = minimum;
    return grown;
}

}  // namespace

CacheBackoffCore::CacheBackoffCore() = default;
CacheBackoffCore::~CacheBackoffCore() = default;

void CacheBackoffCore::SetClock(Clock value)
{
    clock = std::move(value);
}

uint64_t CacheBackoffCore::NowSeconds() const
{
    const int64_t nanoseconds =
        clock ? clock()
              : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    return nanoseconds > 0 ? static_cast<uint64_t>(nanoseconds) / 1000000000u : 0;
}

uint64_t CacheBackoffCore::Settle(CacheResultStatus status, const std::optional<Failure>& failure)
{
    uint64_t wait = 0;
    if (status == CacheResultStatus::Succeeded) {
        if (currentBackoffSeconds != minBackoffSeconds)
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "CacheBackoffPolicy::GetCacheItem succeeded, backoff has been reset");
        currentBackoffSeconds = minBackoffSeconds;
        wait = refreshIntervalSeconds;
    } else if (status == CacheResultStatus::Failed) {
        const char* text = "UNKNOWN_ERROR";
        if (failure.has_value())
            text = failure->GetMessage() != nullptr ? failure->GetMessage() : "";
        LogMessage(kLogLevelError, kLogCategoryDbg, "CacheBackoffPolicy::GetCacheItem failed: %s", text);
        currentBackoffSeconds =
            GrowBackoff(currentBackoffSeconds, backoffMultiplier, minBackoffSeconds, maxBackoffSeconds);
        wait = currentBackoffSeconds;
    }
    const uint64_t expiry = SaturatingAdd(NowSeconds(), wait);
    nextAttemptSeconds = status == CacheResultStatus::Succeeded ? 0 : expiry;
    return expiry;
}

uint64_t CacheBackoffCore::SettleWithoutFetch()
{
    LogMessage(kLogLevelError, kLogCategoryDbg, "CacheBackoffPolicy: no fetch function; nothing fetched");
    return Settle(CacheResultStatus::NotAttempted, std::nullopt);
}

}  // namespace Vesk::Client
