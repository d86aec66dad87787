// A cache of one value that is expensive to fetch: served while fresh, fetched again once
// expired, and after a failed fetch not fetched again until an exponential back-off has passed
// (the previous value is served meanwhile). Times are whole seconds of the steady clock, read
// through an injectable clock. The owner installs the fetch function and its constants before
// the first Get.
//
//   CacheBackoffPolicy<DropTables> dropTables;          // a member of the plug-in
//   dropTables.fetch = [this](const std::optional<DropTables>& previous) { return LoadDropTables(previous); };
//   dropTables.currentBackoffSeconds = dropTables.minBackoffSeconds = 5;
//   dropTables.refreshIntervalSeconds = 300;
//   dropTables.SetClock([this] { return Now(); });      // the module's clock (steady nanoseconds)
//   const CacheItem<DropTables>& tables = dropTables.Get();   // valid until the next call
//
// Not thread-safe: the owner's job queue is the only caller, and a fetch runs inside Get.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/failures/failure.h"

namespace Vesk::Client {

enum class CacheResultStatus : int32_t {
    NotAttempted = 0,  // the source is not ready: nothing was asked, no back-off
    Succeeded = 1,
    Failed = 2,
};

// What a fetch function returns.
template <typename T>
struct CacheResult {
    std::optional<T> value;  // the value to cache: the new one on success, else the previous one
    CacheResultStatus status = CacheResultStatus::NotAttempted;
    std::optional<Failure> failure;  // why a Failed fetch failed
};

// The value a cache serves.
template <typename T>
struct CacheItem {
    std::optional<T> value;         // empty before the first successful fetch
    uint64_t expiresAtSeconds = 0;  // served unchanged while the clock's second is not greater
};

// The untyped half: the back-off, the clock and the log lines.
class CacheBackoffCore {
public:
    using Clock = std::function<int64_t()>;  // steady nanoseconds

    CacheBackoffCore();
    ~CacheBackoffCore();
    CacheBackoffCore(const CacheBackoffCore&) = delete;
    CacheBackoffCore& operator=(const CacheBackoffCore&) = delete;

    // Replaces the steady clock (an empty clock restores it).
    void SetClock(Clock clock);
    // The clock in whole seconds (a negative reading counts as 0).
    uint64_t NowSeconds() const;

    uint64_t currentBackoffSeconds = 15;  // the wait after the latest failure
    uint64_t minBackoffSeconds = 15;      // the back-off after a success; lower bound of every wait
    uint64_t maxBackoffSeconds = 120;     // upper bound of the back-off
    double backoffMultiplier = 2.0;       // growth per failure
    uint64_t refreshIntervalSeconds = 0;  // how long a fetched value stays fresh
    uint64_t nextAttemptSeconds = 0;      // no fetch while the clock's second is not greater; 0 after a success

protected:
    bool IsHeldBack() const { return nextAttemptSeconds >= NowSeconds(); }
    // Books one fetch's outcome (log lines, back-off, next attempt) and returns the new expiry,
    // read from the clock again.
    uint64_t Settle(CacheResultStatus status, const std::optional<Failure>& failure);
    // For a missing fetch function: logged, booked as not attempted.
    uint64_t SettleWithoutFetch();

private:
    Clock clock;
};

template <typename T>
class CacheBackoffPolicy final : public CacheBackoffCore {
public:
    using Fetch = std::function<CacheResult<T>(const std::optional<T>& previous)>;

    // The current item, refreshed first when it has expired (and no back-off runs). The reference
    // stays valid until the next call on the policy.
    const CacheItem<T>& Get()
    {
        if (item.expiresAtSeconds >= NowSeconds())
            return item;
        item.expiresAtSeconds = 0;
        if (IsHeldBack())
            return item;
        if (!fetch) {
            item.expiresAtSeconds = SettleWithoutFetch();
            return item;
        }
        CacheResult<T> result = fetch(item.value);
        item.expiresAtSeconds = Settle(result.status, result.failure);
        item.value = std::move(result.value);
        return item;
    }

    // The item to hold after `previous`: a copy of it while a back-off runs, else the outcome of
    // one fetch.
    CacheItem<T> GetCacheItem(const CacheItem<T>& previous)
    {
        if (IsHeldBack())
            return previous;
        if (!fetch)
            return CacheItem<T>{previous.value, SettleWithoutFetch()};
        CacheResult<T> result = fetch(previous.value);
        const uint64_t expiry = Settle(result.status, result.failure);
        return CacheItem<T>{std::move(result.value), expiry};
    }

    Fetch fetch;
    CacheItem<T> item;
};

}  // namespace Vesk::Client
