// The uptime tracker: how long named operations spend succeeding or failing between their
// notifications, reported as one SLI record per operation and window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "foundation/astring.h"
#include "foundation/system/array.h"

namespace Vesk {

struct UptimeReportEntry {
    AString operationKey;
    double successSeconds = 0.0;
    double failureSeconds = 0.0;
    AString firstFailureText;
    AString latestFailureText;
};

// One window of tracked time: [start, end) in milliseconds since 1970 and one entry per operation
// that was credited any time in it.
struct UptimeReport {
    int64_t startEpochMs = 0;
    int64_t endEpochMs = 0;
    Array<UptimeReportEntry> entries;
};

// Thread-safe. A notification's state (success or failure) is credited to its operation from the
// notification on, for at most the validity period and never for time not yet passed; the next
// notification or report settles the time credited so far.
class UptimeTracker {
public:
    static constexpr double kApplicationValidityPeriodSeconds = 300.0;
    static constexpr const char* kApplicationKeyPrefix = "ClientSideAvailability";

    UptimeTracker(double validityPeriodSeconds, const AString& keyPrefix);
    virtual ~UptimeTracker();
    UptimeTracker(const UptimeTracker&) = delete;
    UptimeTracker& operator=(const UptimeTracker&) = delete;

    // Record a success or failure of the operation keyed prefix + "." + name. A failure's text
    // becomes the latest failure text, and the first failure text while that is empty.
    virtual void NotifySuccess(const AString& name);
    virtual void NotifyFailure(const AString& name, const AString& text);
    // The clocks: the process's monotonic clock in seconds, and milliseconds since 1970. Tests
    // override them.
    virtual double NowSeconds();
    virtual int64_t NowEpochMs();

    // Starts the first window now; call right after construction.
    void Start();
    // Credits every operation up to now, moves the credited time into the report (operations with
    // nothing credited are forgotten) and starts the next window.
    void TakeReport(UptimeReport& report);

private:
    struct OperationEntry {
        double lastAccountingTime = 0.0;
        double lastNotificationTime = 0.0;
        double successSeconds = 0.0;
        double failureSeconds = 0.0;
        AString firstFailureText;
        AString latestFailureText;
        int32_t state = 2;  // 0 failing, 1 succeeding, 2 no notification yet
    };

    void Credit(OperationEntry& entry, double now) const;
    void Notify(const AString& name, bool success, const AString* text);

    std::unordered_map<AString, OperationEntry, AStringHash, AStringEqual> operations;
    int64_t lastReportTimeEpochMs = 0;
    double validityPeriodSeconds;
    AString keyPrefix;
    std::mutex mutex;
};

// The application's tracker: 300 seconds of validity, key prefix "ClientSideAvailability",
// started.
std::unique_ptr<UptimeTracker> CreateApplicationUptimeTracker();

}  // namespace Vesk
