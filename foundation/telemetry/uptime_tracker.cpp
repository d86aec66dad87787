// Uptime crediting and reports.
#include "foundation/telemetry/uptime_tracker.h"

#include <algorithm>
#include <vector>

#include "foundation/clocks.h"

namespace Vesk {

UptimeTracker::UptimeTracker(double validityPeriodSeconds, const AString& keyPrefix)
    : validityPeriodSeconds(validityPeriodSeconds), keyPrefix(keyPrefix)
{
}

UptimeTracker::~UptimeTracker() = default;

double UptimeTracker::NowSeconds()
{
    return GetSteadyTimeMs() * 0.001;
}

int64_t UptimeTracker::NowEpochMs()
{
    return GetUnixTimeMs();
}

void UptimeTracker::Start()
{
    const int64_t now = NowEpochMs();
    std::lock_guard<std::mutex> guard(mutex);
    lastReportTimeEpochMs = now;
}

void UptimeTracker::Credit(OperationEntry& entry, double now) const
{
    const double elapsed = now - entry.lastAccountingTime;
    double credit = entry.lastNotificationTime + validityPeriodSeconds - entry.lastAccountingTime;
    credit = std::min(std::max(credit, 0.0), std::max(elapsed, 0.0));
    if (entry.state == 1)
        entry.successSeconds += credit;
    else if (entry.state == 0)
        entry.failureSeconds += credit;
    entry.lastAccountingTime = now;
}

void UptimeTracker::Notify(const AString& name, bool success, const AString* text)
{
    AString key(keyPrefix);
    key.PushBack('.');
    key.Append(name);
    const double now = NowSeconds();
    std::lock_guard<std::mutex> guard(mutex);
    OperationEntry& entry = operations[key];
    Credit(entry, now);
    entry.lastNotificationTime = now;
    entry.state = success ? 1 : 0;
    if (!success) {
        if (entry.firstFailureText.IsEmpty())
            entry.firstFailureText = *text;
        entry.latestFailureText = *text;
    }
}

void UptimeTracker::NotifySuccess(const AString& name)
{
    Notify(name, true, nullptr);
}

void UptimeTracker::NotifyFailure(const AString& name, const AString& text)
{
    Notify(name, false, &text);
}

void UptimeTracker::TakeReport(UptimeReport& report)
{
    const double now = NowSeconds();
    const int64_t nowEpochMs = NowEpochMs();
    std::lock_guard<std::mutex> guard(mutex);
    report.startEpochMs = lastReportTimeEpochMs;
    report.endEpochMs = nowEpochMs;
    report.entries.clear();
    std::vector<AString> idle;
    for (auto& [key, entry] : operations) {
        Credit(entry, now);
        if (entry.failureSeconds == 0.0) {
            entry.firstFailureText.Clear();
            entry.latestFailureText.Clear();
        }
        if (entry.successSeconds != 0.0 || entry.failureSeconds != 0.0) {
            UptimeReportEntry reported;
            reported.operationKey = key;
            reported.successSeconds = entry.successSeconds;
            reported.failureSeconds = entry.failureSeconds;
            reported.firstFailureText = entry.firstFailureText;
            reported.latestFailureText = entry.latestFailureText;
            report.entries.PushBack(std::move(reported));
            entry.successSeconds = 0.0;
            entry.failureSeconds = 0.0;
        } else {
            idle.push_back(key);
        }
    }
    lastReportTimeEpochMs = report.endEpochMs;
    for (const AString& key : idle)
        operations.erase(key);
}

std::unique_ptr<UptimeTracker> CreateApplicationUptimeTracker()
{
    auto tracker = std::make_unique<UptimeTracker>(UptimeTracker::kApplicationValidityPeriodSeconds,
                                                   AString(UptimeTracker::kApplicationKeyPrefix));
    tracker->Start();
    return tracker;
}

}  // namespace Vesk
