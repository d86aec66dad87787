// The process's clocks and the time texts the system writes and accepts: a monotonic clock with
// one origin per process, the wall clock in Unix milliseconds, system file times, a stopwatch,
// strftime wrappers and the ISO-8601 forms. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk {

class AString;

// The high-resolution counter (monotonic nanoseconds) and its frequency in counts per second.
uint64_t GetPerformanceCounter();
uint64_t GetPerformanceFrequency();

// Time since the clock origin, the counter value read by the first call of any of these three.
double GetSteadyTimeMs();
double GetSteadyTimeSeconds();
// Whole milliseconds since the origin; never smaller than a value returned before on any thread.
uint64_t GetMonotonicTimeMs();

// 100-nanosecond units between 1601-01-01 and 1970-01-01 (the file time of the Unix epoch).
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// Current UTC time in milliseconds since 1970-01-01.
int64_t GetUnixTimeMs();
// A file time (100-ns units since 1601-01-01) in Unix milliseconds; negative before 1970.
int64_t FileTimeToUnixMs(uint64_t fileTime);

struct LocalDateTime {
    int32_t year = 0;
    int32_t month = 0;  // 1-12
    int32_t day = 0;    // 1-31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
};

// The current local date and time.
void GetLocalDateTime(LocalDateTime& out);

// Accumulates running intervals on the performance counter. Owned by one thread.
class Stopwatch {
public:
    // Starts when stopped; a running stopwatch keeps its start.
    void Start();
    // Adds the running interval, if any, and stops.
    void Stop();
    // Accumulated plus running time, in whole milliseconds.
    int64_t ElapsedMs() const;

private:
    uint64_t startCounter = 0;  // 0 while stopped
    uint64_t accumulatedCounts = 0;
};

// strftime of the time (seconds since the epoch) broken down as UTC or local time, into a
// 256-byte buffer. The output is empty when the time cannot be broken down or the text does not fit.
void FormatTime(int64_t seconds, const char* format, AString& out, bool utc);
void FormatCurrentLocalTime(const char* format, AString& out);

// "YYYY-MM-DDTHH:MM:SSZ"; empty for a negative time or one past the year 9999.
std::string FormatIso8601(int64_t seconds);
// As FormatIso8601 with ".mmm" before the 'Z'.
std::string FormatIso8601Ms(int64_t milliseconds);

// Seconds since the epoch of an ISO-8601 UTC date-time in the extended ("2025-02-05T05:08:08")
// or compact ("20250205T050808") form, with an optional fraction (ignored) and an optional zero
// offset ("Z", "+00", "+0000", "+00:00", "-00", ...); -1 for any other text.
int64_t ParseIso8601Timestamp(const std::string& text);

}  // namespace Vesk
