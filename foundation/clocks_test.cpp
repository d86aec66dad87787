#include "foundation/clocks.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/astring.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

constexpr int64_t kSample = 1738732088;  // 2025-02-05T05:08:08Z

TEST(ClocksTest, SteadyClockStartsNearZeroAndAdvances)
{
    const double first = GetSteadyTimeMs();
    EXPECT_GE(first, 0.0);
    EXPECT_TRUE(Testing::WaitFor([&] { return GetSteadyTimeMs() - first >= 20.0; }));
    EXPECT_NEAR(GetSteadyTimeSeconds() * 1000.0, GetSteadyTimeMs(), 50.0);
    EXPECT_EQ(GetPerformanceFrequency(), 1000000000u);
}

TEST(ClocksTest, MonotonicMillisecondsNeverGoBackwardsAcrossThreads)
{
    std::vector<std::thread> threads;
    std::atomic<bool> backwards{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            uint64_t previous = 0;
            for (int i = 0; i < 100000; ++i) {
                const uint64_t now = GetMonotonicTimeMs();
                if (now < previous)
                    backwards = true;
                previous = now;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(backwards);
}

TEST(ClocksTest, UnixTimeAndFileTimes)
{
    EXPECT_EQ(FileTimeToUnixMs(kUnixEpochFileTime), 0);
    EXPECT_EQ(FileTimeToUnixMs(kUnixEpochFileTime + 12345678), 1234);
    EXPECT_EQ(FileTimeToUnixMs(kUnixEpochFileTime - 20000), -2);
    EXPECT_EQ(FileTimeToUnixMs(0), -11644473600000);
    const int64_t now = GetUnixTimeMs();
    EXPECT_NEAR(static_cast<double>(now / 1000), static_cast<double>(time(nullptr)), 2.0);
}

TEST(ClocksTest, LocalDateTimeIsInRange)
{
    LocalDateTime now;
    GetLocalDateTime(now);
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}

TEST(StopwatchTest, NeverStartedReadsZero)
{
    Stopwatch stopwatch;
    EXPECT_EQ(stopwatch.ElapsedMs(), 0);
    stopwatch.Stop();
    EXPECT_EQ(stopwatch.ElapsedMs(), 0);
}

TEST(StopwatchTest, AccumulatesIntervalsAndIgnoresSecondStart)
{
    Stopwatch stopwatch;
    stopwatch.Start();
    const uint64_t begin = GetPerformanceCounter();
    ASSERT_TRUE(Testing::WaitFor([&] { return GetPerformanceCounter() - begin >= 30000000u; }));
    stopwatch.Start();  // must not reset the start
    EXPECT_GE(stopwatch.ElapsedMs(), 30);
    stopwatch.Stop();
    const int64_t first = stopwatch.ElapsedMs();
    EXPECT_GE(first, 30);
    EXPECT_EQ(stopwatch.ElapsedMs(), first);  // stopped: frozen

    stopwatch.Start();
    const uint64_t again = GetPerformanceCounter();
    ASSERT_TRUE(Testing::WaitFor([&] { return GetPerformanceCounter() - again >= 20000000u; }));
    stopwatch.Stop();
    EXPECT_GE(stopwatch.ElapsedMs(), first + 20);
}

TEST(FormatTimeTest, FormatsUtcAndOverflowGivesEmptyText)
{
    AString out("previous");
    FormatTime(kSample, "%Y-%m-%d %H:%M:%S", out, true);
    EXPECT_EQ(out, "2025-02-05 05:08:08");

    // 300 characters do not fit the 256-byte buffer.
    const std::string longFormat(300, 'x');
    FormatTime(kSample, longFormat.c_str(), out, true);
    EXPECT_TRUE(out.IsEmpty());

    FormatCurrentLocalTime("%Y", out);
    EXPECT_EQ(out.Length(), 4u);
}

TEST(Iso8601Test, Formats)
{
    EXPECT_EQ(FormatIso8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatIso8601(kSample), "2025-02-05T05:08:08Z");
    EXPECT_EQ(FormatIso8601(-1), "");
    EXPECT_EQ(FormatIso8601(253402300800), "");  // year 10000
    EXPECT_EQ(FormatIso8601Ms(1738732088123), "2025-02-05T05:08:08.123Z");
    EXPECT_EQ(FormatIso8601Ms(5), "1970-01-01T00:00:00.005Z");
    EXPECT_EQ(FormatIso8601Ms(-5), "");
}

TEST(Iso8601Test, ParsesAcceptedForms)
{
    for (const char* text : {"2025-02-05T05:08:08Z", "2025-02-05T05:08:08", "2025-02-05 05:08:08",
                             "2025-02-05t05:08:08.999+00:00", "20250205T050808Z", "20250205T050808,5-0000",
                             "2025-02-05T05:08:08z", "2025-02-05T05:08:08+00", "2025-02-05T05:08:08-00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIso8601Timestamp(text), kSample);
    }
    EXPECT_EQ(ParseIso8601Timestamp("1970-01-01T00:00:00Z"), 0);
}

TEST(Iso8601Test, RefusesOtherTexts)
{
    for (const char* text : {"2025-02-05T05:08:08+01:00", "2025-02-05T05:08", "2025-02-05",
                             "2025-02-05T05:08:08Zx", "2025-02-05T05:08:08 Z", "2025", "",
                             "2025-13-05T05:08:08Z", "2025-02-05X05:08:08", "2025-02-05T25:08:08",
                             "2025-02-05T05:08:08.", "2025-02-05T05:08:08.5Z+00", "abcdefghijklmnopqrs",
                             "20250205T05080", "2025-02-05T05:08:08-0100"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIso8601Timestamp(text), -1);
    }
    EXPECT_EQ(ParseIso8601Timestamp(std::string("2025-02-05T05:08:08Z\0", 21)), -1);
}

TEST(Iso8601Test, RoundTrip)
{
    for (const int64_t seconds : {int64_t{0}, int64_t{951782400}, kSample, int64_t{4102444799}}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ParseIso8601Timestamp(FormatIso8601(seconds)), seconds);
    }
}

}  // namespace
}  // namespace Vesk
