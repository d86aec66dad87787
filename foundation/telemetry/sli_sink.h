// SLI sinks: the chain through which SLI records travel. SliDefaultTagsSink adds the default
// labels and diagnostics; SliEventSink turns each record into a flat telemetry event.
#pragma once

#include <functional>
#include <mutex>

#include "foundation/astring.h"
#include "foundation/telemetry/sli_record.h"

namespace Vesk {

class BindingProperty;
struct UptimeReport;

class SliSink {
public:
    virtual ~SliSink();
    virtual void Write(const SliRecord& record) = 0;

    // One record per report entry (sli_name = operation key, a new GUID as idempotency key, the
    // credited seconds, the report's window, text diagnostics "first_failure_info" and
    // "latest_failure_info", no labels), each passed to Write.
    void ReportUptime(const UptimeReport& report);
};

// Adds its defaults to every record (the record's own values win) and passes the copy on.
// The defaults are guarded by the sink's lock; the rest of a write runs unlocked.
class SliDefaultTagsSink : public SliSink {
public:
    // `next` is not owned and must outlive the sink. Sets the label "os_platform" to the platform.
    explicit SliDefaultTagsSink(SliSink* next);

    void SetDefaultLabel(const AString& name, const AString& value);
    void SetDefaultBool(const AString& name, bool value);
    void SetDefaultDouble(const AString& name, double value);
    void SetDefaultInteger(const AString& name, int64_t value);
    void SetDefaultText(const AString& name, const AString& value);

    void Write(const SliRecord& record) override;

private:
    SliSink* next;
    std::mutex mutex;
    SliPairArray<AString> labels;
    SliPairArray<bool> boolDiagnostics;
    SliPairArray<double> doubleDiagnostics;
    SliPairArray<int64_t> integerDiagnostics;
    SliPairArray<AString> textDiagnostics;
};

// Hands an event (name and value) to the telemetry event sender.
using SliEventSendFunction = std::function<void(const char* eventName, BindingProperty& value)>;

// Turns each record into a flat structure: "sli_name", "idempotency_key", "successes",
// "failures", "start_time_epoch_ms", "end_time_epoch_ms", "labels.<name>" and
// "diagnostics.<name>" (dotted names are single members), sent under the sink's event name.
class SliEventSink : public SliSink {
public:
    SliEventSink(SliEventSendFunction send, const AString& eventName);
    void Write(const SliRecord& record) override;

private:
    SliEventSendFunction send;
    AString eventName;
};

// Builds the event value of a record (what SliEventSink sends).
void BuildSliEventValue(const SliRecord& record, BindingProperty& value);

}  // namespace Vesk
