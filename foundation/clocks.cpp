// Clocks on clock_gettime: CLOCK_MONOTONIC is the performance counter (frequency 1e9),
// CLOCK_REALTIME gives the system file time.
#include "foundation/clocks.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/astring.h"

namespace Vesk {
namespace {

constexpr uint64_t kCounterFrequency = 1000000000ull;

struct ClockOrigin {
    uint64_t origin;
    double millisecondsPerCount;
    double secondsPerCount;
};

const ClockOrigin& Origin()
{
    static const ClockOrigin origin{GetPerformanceCounter(), 1000.0 / static_cast<double>(GetPerformanceFrequency()),
                                    1.0 / static_cast<double>(GetPerformanceFrequency())};
    return origin;
}

std::atomic<uint64_t> lastMonotonicMs{0};

uint64_t CurrentFileTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100u +
           kUnixEpochFileTime;
}

bool BreakDown(int64_t seconds, bool utc, tm& fields)
{
    const time_t value = static_cast<time_t>(seconds);
    return utc ? gmtime_r(&value, &fields) != nullptr : localtime_r(&value, &fields) != nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

uint64_t GetPerformanceCounter()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kCounterFrequency + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t GetPerformanceFrequency()
{
    return kCounterFrequency;
}

double GetSteadyTimeMs()
{
    const ClockOrigin& origin = Origin();
    return static_cast<double>(GetPerformanceCounter() - origin.origin) * origin.millisecondsPerCount;
}

double GetSteadyTimeSeconds()
{
    const ClockOrigin& origin = Origin();
    return static_cast<double>(GetPerformanceCounter() - origin.origin) * origin.secondsPerCount;
}

uint64_t GetMonotonicTimeMs()
{
    const uint64_t origin = Origin().origin;
    uint64_t last = lastMonotonicMs.load();
    for (;;) {
        const uint64_t now = (GetPerformanceCounter() - origin) * 1000u / GetPerformanceFrequency();
        if (now <= last)
            return last;
        if (lastMonotonicMs.compare_exchange_weak(last, now))
            return now;
    }
}

int64_t GetUnixTimeMs()
{
    return FileTimeToUnixMs(CurrentFileTime());
}

int64_t FileTimeToUnixMs(uint64_t fileTime)
{
    return static_cast<int64_t>(fileTime - kUnixEpochFileTime) / 10000;
}

void GetLocalDateTime(LocalDateTime& out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm fields{};
    localtime_r(&now.tv_sec, &fields);
    out.year = fields.tm_year + 1900;
    out.month = fields.tm_mon + 1;
    out.day = fields.tm_mday;
    out.hour = fields.tm_hour;
    out.minute = fields.tm_min;
    out.second = fields.tm_sec;
    out.millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
}

void Stopwatch::Start()
{
    if (startCounter == 0)
        startCounter = GetPerformanceCounter();
}

void Stopwatch::Stop()
{
    if (startCounter != 0)
        accumulatedCounts += GetPerformanceCounter() - startCounter;
    startCounter = 0;
}

int64_t Stopwatch::ElapsedMs() const
{
    uint64_t counts = accumulatedCounts;
    if (startCounter != 0)
        counts += GetPerformanceCounter() - startCounter;
    return static_cast<int64_t>(static_cast<double>(counts) * 1000.0 / static_cast<double>(GetPerformanceFrequency()));
}

void FormatTime(int64_t seconds, const char* format, AString& out, bool utc)
{
    char buffer[256];
    tm fields{};
    // strftime answers 0 when the text does not fit, and the buffer is then undefined.
    const size_t written = BreakDown(seconds, utc, fields) ? strftime(buffer, sizeof(buffer), format, &fields) : 0;
    if (written == 0) {
        out.Clear();
        return;
    }
    out.Assign(buffer, buffer + written);
}

void FormatCurrentLocalTime(const char* format, AString& out)
{
    FormatTime(static_cast<int64_t>(time(nullptr)), format, out, false);
}

std::string FormatIso8601(int64_t seconds)
{
    constexpr int64_t kLastSecondOfYear9999 = 253402300799;
    tm fields{};
    if (seconds < 0 || seconds > kLastSecondOfYear9999 || !BreakDown(seconds, true, fields))
        return {};
    char buffer[32];
    const size_t written = strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &fields);
    return std::string(buffer, written);
}

std::string FormatIso8601Ms(int64_t milliseconds)
{
    if (milliseconds < 0)
        return {};
    std::string text = FormatIso8601(milliseconds / 1000);
    if (!text.empty()) {
        char fraction[8];
        std::snprintf(fraction, sizeof(fraction), ".%03d", static_cast<int>(milliseconds % 1000));
        text.insert(text.size() - 1, fraction);
    }
    return text;
}

int64_t ParseIso8601Timestamp(const std::string& text)
{
    if (text.size() <= 4)
        return -1;
    const bool extended = text[4] == '-';
    const size_t formLength = extended ? 19 : 15;
    const size_t separator = extended ? 10 : 8;
    if (text.size() < formLength || !IsDigit(text[formLength - 1]))
        return -1;

    std::string dateTime = text.substr(0, formLength);
    if (dateTime[separator] == 't' || dateTime[separator] == ' ')
        dateTime[separator] = 'T';

    size_t position = formLength;
    if (position < text.size() && (text[position] == '.' || text[position] == ',')) {
        ++position;
        if (position == text.size() || !IsDigit(text[position]))
            return -1;
        while (position < text.size() && IsDigit(text[position]))
            ++position;
    }
    if (position < text.size()) {
        static const char* const kZeroZones[] = {"Z", "z", "+00", "+0000", "+00:00", "-00", "-0000", "-00:00"};
        const char* zone = text.c_str() + position;
        bool accepted = false;
        for (const char* candidate : kZeroZones)
            accepted = accepted || std::strcmp(zone, candidate) == 0;
        if (!accepted || std::strlen(zone) != text.size() - position)  // an embedded NUL is not a zone
            return -1;
    }

    if (!extended) {
        dateTime.insert(4, "-");
        dateTime.insert(7, "-");
        dateTime.insert(13, ":");
        dateTime.insert(16, ":");
    }

    tm fields{};
    const char* end = strptime(dateTime.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
    if (end == nullptr || *end != '\0')
        return -1;
    return static_cast<int64_t>(timegm(&fields));
}

}  // namespace Vesk
