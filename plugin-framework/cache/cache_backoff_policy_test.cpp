#include "plugin-framework/cache/cache_backoff_policy.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// A cache with the numbers of the drop tables (5 to 120 s, x2, fresh for 300 s), a clock the test
// moves and a fetch function that answers from a script, returning the previous value unless it
// succeeds, as owners do.
struct ScriptedCache {
    ScriptedCache()
    {
        cache.currentBackoffSeconds = 5;
        cache.minBackoffSeconds = 5;
        cache.maxBackoffSeconds = 120;
        cache.refreshIntervalSeconds = 300;
        cache.SetClock([this] { return nowNs; });
        cache.fetch = [this](const std::optional<std::string>& previous) {
            previousValues.push_back(previous.value_or("none"));
            nowNs += fetchDurationNs;
            CacheResult<std::string> result;
            result.value = previous;
            if (answers.empty())
                return result;
            const std::string answer = answers.front();
            answers.pop_front();
            if (answer == "fail") {
                result.status = CacheResultStatus::Failed;
                result.failure = Failure(503, "SERVICE_DOWN");
            } else if (answer == "fail without failure") {
                result.status = CacheResultStatus::Failed;
            } else if (answer != "not ready") {
                result.status = CacheResultStatus::Succeeded;
                result.value = answer;
            }
            return result;
        };
    }
    void At(uint64_t seconds) { nowNs = static_cast<int64_t>(seconds) * kNanosecondsPerSecond; }
    size_t Fetches() const { return previousValues.size(); }

    CacheBackoffPolicy<std::string> cache;
    int64_t nowNs = 0;
    int64_t fetchDurationNs = 0;
    std::deque<std::string> answers;
    std::vector<std::string> previousValues;  // what each fetch was given
};

TEST(CacheBackoffPolicy, AFetchedValueIsServedThroughItsExpirySecondAndFetchedAgainAfter)
{
    ScriptedCache scripted;
    scripted.answers = {"v1", "v2"};
    scripted.At(1000);
    EXPECT_EQ(scripted.cache.Get().value, "v1");
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, 1300u);
    EXPECT_EQ(scripted.cache.nextAttemptSeconds, 0u);

    scripted.At(1300);
    EXPECT_EQ(scripted.cache.Get().value, "v1");
    EXPECT_EQ(scripted.Fetches(), 1u);

    scripted.At(1301);
    EXPECT_EQ(scripted.cache.Get().value, "v2");
    EXPECT_EQ(scripted.previousValues, (std::vector<std::string>{"none", "v1"}));
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, 1601u);
}

TEST(CacheBackoffPolicy, FailuresWaitTenTwentyFortyEightyThenTheCapAndKeepTheValue)
{
    Testing::StartupLogCapture log;
    ScriptedCache scripted;
    scripted.answers = {"v1", "fail", "fail", "fail", "fail", "fail", "fail", "v2", "fail"};
    scripted.At(1000);
    scripted.cache.Get();
    uint64_t now = 1301;
    for (const uint64_t wait : {10u, 20u, 40u, 80u, 120u, 120u}) {
        SCOPED_TRACE(wait);
        scripted.At(now);
        const size_t before = scripted.Fetches();
        EXPECT_EQ(scripted.cache.Get().value, "v1");  // a failed refresh keeps the good value
        EXPECT_EQ(scripted.Fetches(), before + 1);
        EXPECT_EQ(scripted.cache.currentBackoffSeconds, wait);
        EXPECT_EQ(scripted.cache.item.expiresAtSeconds, now + wait);
        EXPECT_EQ(scripted.cache.nextAttemptSeconds, now + wait);
        scripted.At(now + wait);  // no retry before the back-off has passed
        scripted.cache.Get();
        EXPECT_EQ(scripted.Fetches(), before + 1);
        now += wait + 1;
    }
    EXPECT_EQ(log.Count("CacheBackoffPolicy::GetCacheItem failed: SERVICE_DOWN"), 6u);

    // The first success after failures resets the back-off, once, and the next failure waits 10 s.
    scripted.At(now);
    EXPECT_EQ(scripted.cache.Get().value, "v2");
    EXPECT_EQ(scripted.cache.currentBackoffSeconds, 5u);
    EXPECT_EQ(scripted.cache.nextAttemptSeconds, 0u);
    EXPECT_EQ(log.Count("CacheBackoffPolicy::GetCacheItem succeeded, backoff has been reset"), 1u);
    scripted.At(now + 301);
    scripted.cache.Get();
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, now + 301 + 10);
    EXPECT_EQ(scripted.cache.item.value, "v2");
}

TEST(CacheBackoffPolicy, NotReadyAndUnexplainedFailuresAndSuccessAtTheMinimum)
{
    Testing::StartupLogCapture log;
    ScriptedCache scripted;
    scripted.answers = {"not ready", "fail without failure", "v1"};
    scripted.At(1000);

    // Not ready: nothing held back beyond this second, no back-off growth.
    EXPECT_FALSE(scripted.cache.Get().value.has_value());
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, 1000u);
    EXPECT_EQ(scripted.cache.nextAttemptSeconds, 1000u);
    EXPECT_EQ(scripted.cache.currentBackoffSeconds, 5u);
    scripted.cache.Get();
    EXPECT_EQ(scripted.Fetches(), 1u);

    // A failure that carries no failure is logged as UNKNOWN_ERROR.
    scripted.At(1001);
    scripted.cache.Get();
    EXPECT_EQ(scripted.Fetches(), 2u);
    EXPECT_EQ(log.Count("CacheBackoffPolicy::GetCacheItem failed: UNKNOWN_ERROR"), 1u);
    EXPECT_EQ(scripted.cache.nextAttemptSeconds, 1011u);

    // A success with the back-off already at its minimum logs nothing about it.
    scripted.cache.currentBackoffSeconds = 5;
    scripted.At(1012);
    EXPECT_EQ(scripted.cache.Get().value, "v1");
    EXPECT_EQ(log.Count("CacheBackoffPolicy::GetCacheItem succeeded, backoff has been reset"), 0u);
}

TEST(CacheBackoffPolicy, TheExpiryCountsFromTheEndOfASlowFetch)
{
    ScriptedCache scripted;
    scripted.answers = {"v1", "fail"};
    scripted.fetchDurationNs = 7 * kNanosecondsPerSecond;
    scripted.At(1000);
    scripted.cache.Get();
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, 1307u);
    scripted.At(1308);
    scripted.cache.Get();
    EXPECT_EQ(scripted.cache.item.expiresAtSeconds, 1325u);
    EXPECT_EQ(scripted.cache.nextAttemptSeconds, 1325u);
}

TEST(CacheBackoffPolicy, GetCacheItemDuringABackoffCopiesThePreviousItem)
{
    ScriptedCache scripted;
    scripted.answers = {"fail", "v1"};
    scripted.At(1000);
    const CacheItem<std::string> failed = scripted.cache.GetCacheItem(CacheItem<std::string>{"old", 0});
    EXPECT_EQ(failed.value, "old");
    EXPECT_EQ(failed.expiresAtSeconds, 1010u);

    const CacheItem<std::string> held = scripted.cache.GetCacheItem(CacheItem<std::string>{"other", 42});
    EXPECT_EQ(held.value, "other");
    EXPECT_EQ(held.expiresAtSeconds, 42u);
    EXPECT_EQ(scripted.Fetches(), 1u);

    scripted.At(1011);
    EXPECT_EQ(scripted.cache.GetCacheItem(failed).value, "v1");
}

struct BackoffGrowthCase {
    uint64_t current;
    double multiplier;
    uint64_t minimum;
    uint64_t maximum;
    uint64_t expected;
};

TEST(CacheBackoffPolicy, TheBackoffGrowsByTruncationAndStaysWithinItsBounds)
{
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const BackoffGrowthCase cases[] = {
        {5, 2.0, 5, 120, 10},
        {7, 1.5, 5, 120, 10},  // 10.5 truncated
        {80, 2.0, 5, 120, 120},
        {5, 0.5, 5, 120, 5},
        {5, -2.0, 5, 120, 5},
        {5, notANumber, 5, 120, 120},
        {5, 1e300, 5, 120, 120},
        {std::numeric_limits<uint64_t>::max(), 2.0, 0, std::numeric_limits<uint64_t>::max(),
         std::numeric_limits<uint64_t>::max()},
        {5, 2.0, 30, 20, 30},  // a maximum below the minimum: the minimum wins
    };
    for (const BackoffGrowthCase& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.current << " x " << test.multiplier);
        ScriptedCache scripted;
        scripted.answers = {"fail"};
        scripted.cache.currentBackoffSeconds = test.current;
        scripted.cache.backoffMultiplier = test.multiplier;
        scripted.cache.minBackoffSeconds = test.minimum;
        scripted.cache.maxBackoffSeconds = test.maximum;
        scripted.At(1000);
        scripted.cache.Get();
        EXPECT_EQ(scripted.cache.currentBackoffSeconds, test.expected);
        const uint64_t expiry = test.expected > std::numeric_limits<uint64_t>::max() - 1000
                                    ? std::numeric_limits<uint64_t>::max()
                                    : 1000 + test.expected;
        EXPECT_EQ(scripted.cache.item.expiresAtSeconds, expiry);  // saturates, never wraps
    }
}

TEST(CacheBackoffPolicy, ClockAndSetUpMistakesDoNotBreakTheCache)
{
    Testing::StartupLogCapture log;
    ScriptedCache scripted;
    scripted.nowNs = -5 * kNanosecondsPerSecond;
    EXPECT_EQ(scripted.cache.NowSeconds(), 0u);

    // Without a fetch function nothing is fetched, the value stays and the next second asks again.
    CacheBackoffPolicy<int> unset;
    unset.SetClock([] { return int64_t{2000} * kNanosecondsPerSecond; });
    unset.item.value = 7;
    EXPECT_EQ(unset.Get().value, 7);
    EXPECT_EQ(unset.item.expiresAtSeconds, 2000u);
    EXPECT_EQ(log.Count("CacheBackoffPolicy: no fetch function; nothing fetched"), 1u);
}

}  // namespace
}  // namespace Vesk::Client
