// The health check of one edge-service request: its outcome judged against an acceptable status
// set and an acceptable latency, reported to the uptime tracking through an uptime notifier.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "foundation/astring.h"

namespace Vesk {

// Where health checks report: the module's notifier posts to the uptime-tracking routes.
class UptimeNotifier {
public:
    virtual ~UptimeNotifier();
    virtual void NotifySuccess(const AString& checkName) = 0;
    virtual void NotifyFailure(const AString& checkName, const AString& message) = 0;
};

// What the edge client hands to a check.
struct EdgeRequestOutcome {
    EdgeRequestOutcome(int32_t gotStatus, int32_t httpStatus, double elapsedSeconds, const AString& errorText);

    int32_t gotStatus = 0;  // non-zero when the request produced an HTTP status
    int32_t httpStatus = 0;
    double elapsedSeconds = 0.0;  // measured on the steady clock
    AString errorText;
};

// 64-bit FNV-1a over the four bytes of a status.
struct HttpStatusHash {
    size_t operator()(int32_t status) const noexcept;
};
using HttpStatusSet = std::unordered_set<int32_t, HttpStatusHash>;

struct OperationSLICriteria {
    double acceptableLatencySeconds = 0.0;
    HttpStatusSet acceptableStatuses;
};

struct OperationSLIFields {
    AString prefix;
    AString name;
    OperationSLICriteria criteria;

    // Reports, for the check name prefix + "." + name: ".got-http-status"; ".acceptable-http-status"
    // (only when there is a status); ".acceptable-latency" (strictly below the limit passes); then
    // the check name itself, failing with the failed steps' texts joined by ", ". Runs on the
    // caller's thread.
    void Report(const EdgeRequestOutcome& outcome, UptimeNotifier& notifier) const;
};

// The standard reason phrase of an HTTP status ("Not Found"), or "Unknown" for other numbers.
const char* HttpStatusReasonPhrase(uint32_t status);

}  // namespace Vesk
