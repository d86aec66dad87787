// SLI sinks and uptime reports as SLI records.
#include "foundation/telemetry/sli_sink.h"

#include <string>

#include "foundation/encodings.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

namespace {

template <typename V>
void MergeInto(SliPairArray<V>& target, const SliPairArray<V>& source)
{
    for (const auto& pair : source)
        target.Set(pair.first, pair.second);
}

std::string PrefixedName(const char* prefix, const AString& name)
{
    std::string member(prefix);
    member.append(name.Data(), name.Length());
    return member;
}

}  // namespace

SliSink::~SliSink() = default;

void SliSink::ReportUptime(const UptimeReport& report)
{
    for (const UptimeReportEntry& entry : report.entries) {
        SliRecord record;
        record.sliName = entry.operationKey;
        uint8_t guid[16];
        NewGuidBytes(guid);
        FormatGuidAString(guid, record.idempotencyKey);
        record.successes = entry.successSeconds;
        record.failures = entry.failureSeconds;
        record.startTimeEpochMs = report.startEpochMs;
        record.endTimeEpochMs = report.endEpochMs;
        record.textDiagnostics.Set(AString("first_failure_info"), entry.firstFailureText);
        record.textDiagnostics.Set(AString("latest_failure_info"), entry.latestFailureText);
        Write(record);
    }
}

SliDefaultTagsSink::SliDefaultTagsSink(SliSink* next) : next(next)
{
    // This build runs on Linux; the label names the platform the records come from.
    labels.Set(AString("os_platform"), AString("linux"));
}

void SliDefaultTagsSink::SetDefaultLabel(const AString& name, const AString& value)
{
    std::lock_guard<std::mutex> guard(mutex);
    labels.Set(name, value);
}

void SliDefaultTagsSink::SetDefaultBool(const AString& name, bool value)
{
    std::lock_guard<std::mutex> guard(mutex);
    boolDiagnostics.Set(name, value);
}

void SliDefaultTagsSink::SetDefaultDouble(const AString& name, double value)
{
    std::lock_guard<std::mutex> guard(mutex);
    doubleDiagnostics.Set(name, value);
}

void SliDefaultTagsSink::SetDefaultInteger(const AString& name, int64_t value)
{
    std::lock_guard<std::mutex> guard(mutex);
    integerDiagnostics.Set(name, value);
}

void SliDefaultTagsSink::SetDefaultText(const AString& name, const AString& value)
{
    std::lock_guard<std::mutex> guard(mutex);
    textDiagnostics.Set(name, value);
}

void SliDefaultTagsSink::Write(const SliRecord& record)
{
    SliRecord copy;
    copy.sliName = record.sliName;
    copy.idempotencyKey = record.idempotencyKey;
    copy.successes = record.successes;
    copy.failures = record.failures;
    copy.startTimeEpochMs = record.startTimeEpochMs;
    copy.endTimeEpochMs = record.endTimeEpochMs;
    {
        std::lock_guard<std::mutex> guard(mutex);
        copy.labels = labels;
        copy.boolDiagnostics = boolDiagnostics;
        copy.doubleDiagnostics = doubleDiagnostics;
        copy.integerDiagnostics = integerDiagnostics;
        copy.textDiagnostics = textDiagnostics;
    }
    MergeInto(copy.labels, record.labels);
    MergeInto(copy.boolDiagnostics, record.boolDiagnostics);
    MergeInto(copy.doubleDiagnostics, record.doubleDiagnostics);
    MergeInto(copy.integerDiagnostics, record.integerDiagnostics);
    MergeInto(copy.textDiagnostics, record.textDiagnostics);
    if (next != nullptr)
        next->Write(copy);
}

SliEventSink::SliEventSink(SliEventSendFunction send, const AString& eventName)
    : send(std::move(send)), eventName(eventName)
{
}

void BuildSliEventValue(const SliRecord& record, BindingProperty& value)
{
    value.MakeStructure();
    value["sli_name"].SetString(record.sliName);
    value["idempotency_key"].SetString(record.idempotencyKey);
    value["successes"].SetFloat(record.successes);
    value["failures"].SetFloat(record.failures);
    value["start_time_epoch_ms"].SetSigned(record.startTimeEpochMs);
    value["end_time_epoch_ms"].SetSigned(record.endTimeEpochMs);
    for (const auto& [name, label] : record.labels)
        value[PrefixedName("labels.", name)].SetString(label);
    for (const auto& [name, flag] : record.boolDiagnostics)
        value[PrefixedName("diagnostics.", name)].SetBool(flag);
    for (const auto& [name, number] : record.doubleDiagnostics)
        value[PrefixedName("diagnostics.", name)].SetFloat(number);
    for (const auto& [name, number] : record.integerDiagnostics)
        value[PrefixedName("diagnostics.", name)].SetSigned(number);
    for (const auto& [name, text] : record.textDiagnostics)
        value[PrefixedName("diagnostics.", name)].SetString(text);
}

void SliEventSink::Write(const SliRecord& record)
{
    BindingProperty value = BindingProperty::NewStructure();
    BuildSliEventValue(record, value);
    if (send)
        send(eventName.Data(), value);
}

}  // namespace Vesk
