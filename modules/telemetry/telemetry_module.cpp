#include "modules/telemetry/telemetry_module.h"

#include <chrono>

#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "foundation/telemetry/sli_record.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "modules/telemetry/telemetry_sender.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk {

using Client::RegisterRestGet;
using Client::RegisterRestPost;
using Client::RouteDetail::RegisterFunctionObject;

namespace {

int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename F>
RemotingFunctionRegistrar RegisterRestPatch(RemotingServer& server, std::string_view path, F function)
{
    return RegisterFunctionObject(server, kHttpMethodPatch, path, std::move(function));
}

template <typename Record>
void DeclareKeyValue(BindingManager& manager, const char* name)
{
    BindingStructBuilder builder = manager.DeclareType(sizeof(Record), name, StaticType::Id<Record>(), false);
    if (!builder.alreadyDeclared)
        builder.AddField("key", &Record::key).AddField("value", &Record::value);
}

SliRecord ToSliRecord(const SLICount& count)
{
    SliRecord record;
    record.sliName = AString(count.sliName.c_str());
    record.idempotencyKey = AString(count.idempotencyKey.c_str());
    record.successes = count.successes;
    record.failures = count.failures;
    record.startTimeEpochMs = count.startTimeEpochMs;
    record.endTimeEpochMs = count.endTimeEpochMs;
    for (const auto& [key, value] : count.labels)
        record.labels.Set(AString(key.c_str()), AString(value.c_str()));
    for (const auto& [key, value] : count.boolDiagnostics)
        record.boolDiagnostics.Set(AString(key.c_str()), value);
    for (const auto& [key, value] : count.doubleDiagnostics)
        record.doubleDiagnostics.Set(AString(key.c_str()), value);
    for (const auto& [key, value] : count.intDiagnostics)
        record.integerDiagnostics.Set(AString(key.c_str()), value);
    for (const auto& [key, value] : count.stringDiagnostics)
        record.textDiagnostics.Set(AString(key.c_str()), AString(value.c_str()));
    return record;
}

}  // namespace

void DeclareTelemetryRecords(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SLICount), "SLICount", StaticType::Id<SLICount>(), false);
        if (!builder.alreadyDeclared) {
            builder.AddField("sliName", &SLICount::sliName)
                .AddField("idempotencyKey", &SLICount::idempotencyKey)
                .AddField("successes", &SLICount::successes)
                .AddField("failures", &SLICount::failures)
                .AddField("startTimeEpochMs", &SLICount::startTimeEpochMs)
                .AddField("endTimeEpochMs", &SLICount::endTimeEpochMs)
                .AddField("labels", &SLICount::labels)
                .AddField("boolDiagnostics", &SLICount::boolDiagnostics)
                .AddField("doubleDiagnostics", &SLICount::doubleDiagnostics)
                .AddField("intDiagnostics", &SLICount::intDiagnostics)
                .AddField("stringDiagnostics", &SLICount::stringDiagnostics);
        }
    }
    DeclareKeyValue<SLILabel>(manager, "SLILabel");
    DeclareKeyValue<SLIBoolDiagnostic>(manager, "SLIBoolDiagnostic");
    DeclareKeyValue<SLIIntDiagnostic>(manager, "SLIIntDiagnostic");
    DeclareKeyValue<SLIDoubleDiagnostic>(manager, "SLIDoubleDiagnostic");
    DeclareKeyValue<SLIStringDiagnostic>(manager, "SLIStringDiagnostic");
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(NotifySuccessRequest), "NotifySuccessRequest",
                                                           StaticType::Id<NotifySuccessRequest>(), false);
        if (!builder.alreadyDeclared)
            builder.AddField("availabilityItemName", &NotifySuccessRequest::availabilityItemName);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(NotifyFailureRequest), "NotifyFailureRequest",
                                                           StaticType::Id<NotifyFailureRequest>(), false);
        if (!builder.alreadyDeclared)
            builder.AddField("availabilityItemName", &NotifyFailureRequest::availabilityItemName)
                .AddField("failureInfo", &NotifyFailureRequest::failureInfo);
    }
}

EventStringMap EventDataToStringMap(const BindingProperty& eventData)
{
    EventStringMap map;
    if (!eventData.IsStructure())
        return map;
    for (auto it = eventData.MembersBegin(); it != eventData.MembersEnd(); ++it) {
        const BindingProperty& value = it.Value();
        map[it.Name()] = value.IsString() ? value.ToString() : BindingPropertyToJson(value);
    }
    return map;
}

TelemetryModule::TelemetryModule(Client::App& app, TelemetrySender& sender, UptimeTracker& tracker)
    : RemoteAppModule(app, "telemetry", Client::ThreadingType::kMainThread), client(sender), uptimeTracker(tracker)
{
}

TelemetryModule::~TelemetryModule() = default;

TelemetryModule::Result TelemetryModule::OnStart()
{
    ArmUptimeTimer();
    return {};
}

void TelemetryModule::OnStop()
{
    ++timerGeneration;  // a queued timer job finds a newer generation and does nothing
    FlushUptime();
}

void TelemetryModule::ArmUptimeTimer()
{
    const uint64_t generation = ++timerGeneration;
    GetApp().QueueJob(GetName(), GetName(), "windowed_uptime_tracking",
                      [this, generation]() {
                          if (generation != timerGeneration)
                              return;
                          FlushUptime();
                          ArmUptimeTimer();
                      },
                      SteadyNowNs() + static_cast<int64_t>(kUptimeFlushSeconds * 1e9), false, false, false);
}

uint64_t TelemetryModule::GetApplicationStartTime() const
{
    return client.GetApplicationStartTime();
}

void TelemetryModule::FlushUptime()
{
    UptimeReport report;
    uptimeTracker.TakeReport(report);
    uptimeItems.clear();
    client.GetSliCollector().ReportUptimeWindows(report);
}

bool TelemetryModule::AcceptOnceTag(const std::string& onceTag)
{
    if (onceTag.empty() || onceTags.count(onceTag) != 0)
        return false;
    if (onceTags.size() >= kMaxOnceTags) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Too many once tags; event with tag '%s' not sent.",
                   onceTag.c_str());
        return false;
    }
    onceTags.insert(onceTag);
    return true;
}

bool TelemetryModule::AcceptSliKey(const std::string& kind, const std::string& key)
{
    const std::string entry = kind + ":" + key;
    if (sliKeys.count(entry) != 0)
        return true;
    if (sliKeys.size() >= kMaxSliDefaultKeys) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Too many SLI labels and diagnostics; '%s' not added.",
                   key.c_str());
        return false;
    }
    sliKeys.insert(entry);
    return true;
}

bool TelemetryModule::AcceptCommonDataKey(const std::string& key)
{
    if (commonDataKeys.count(key) != 0)
        return true;
    if (commonDataKeys.size() >= kMaxCommonDataKeys) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Too many common data keys; '%s' not set.", key.c_str());
        return false;
    }
    commonDataKeys.insert(key);
    return true;
}

bool TelemetryModule::AcceptUptimeItem(const std::string& name)
{
    if (uptimeItems.count(name) != 0)
        return true;
    if (uptimeItems.size() >= kMaxUptimeItemsPerWindow) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Too many availability items; '%s' not tracked.", name.c_str());
        return false;
    }
    uptimeItems.insert(name);
    return true;
}

void TelemetryModule::AddApplicationLogic(RemotingServer& server)
{
    DeclareTelemetryRecords(server);
    const std::string prefix = "\"vesk__veclient__\"";
    RegisterRestPost(server, "/telemetry/v1/events/{eventType}",
                     [this](const std::string& eventType, const BindingProperty& eventData) {
                         client.SendEvent(eventType, EventDataToStringMap(eventData));
                     })
        .AddArgument("eventType", "The name of the event type", kArgumentLocationPath)
        .AddArgument("eventData", "A map of event data", kArgumentLocationBody)
        .SetHelp("Adds a new event to be sent to Tessik and/or other analytics/monitoring data sinks. All events "
                 "will have their eventType prefixed with " + prefix);
    RegisterRestPost(server, "/telemetry/v1/common-data/{key}",
                     [this](const std::string& key, const std::string& value) {
                         if (AcceptCommonDataKey(key))
                             client.SetCommonData(key, value);
                     })
        .AddArgument("key", "The name of the common data key", kArgumentLocationPath)
        .AddArgument("value", "The value of the common data key", kArgumentLocationBody)
        .SetHelp("Adds/updates a common data key and value to be sent with every subsequent event.");
    RegisterRestGet(server, "/telemetry/v1/application-start-time", [this]() { return GetApplicationStartTime(); })
        .SetHelp("Gets the millisecond UNIX timestamp of when the application was started.");
    RegisterRestPost(server, "/telemetry/v1/events-with-perf-info/{eventType}",
                     [this](const std::string& eventType, const BindingProperty& eventData) {
                         client.SendEventWithPerfInfo(eventType, EventDataToStringMap(eventData));
                     })
        .AddArgument("eventType", "The name of the event type", kArgumentLocationPath)
        .AddArgument("eventData", "A map of event data", kArgumentLocationBody)
        .SetHelp("Adds a new event to be sent to Tessik and/or other analytics/monitoring data sinks. This will "
                 "include current performance information along with the passed in data. Each call will record "
                 "the performance counters then reset them for use in the next call. All events will have their "
                 "eventType prefixed with " + prefix);
    RegisterRestPost(server, "/telemetry/v3/events/{eventType}",
                     [this](const std::string& eventType, const BindingProperty& eventData) {
                         client.SendDataApiEvent(eventType, EventDataToStringMap(eventData));
                     })
        .AddArgument("eventType", "The name of the event type", kArgumentLocationPath)
        .AddArgument("eventData", "A map of event data", kArgumentLocationBody)
        .SetHelp("Adds a new event to be sent to Tessik and/or other analytics/monitoring data sinks using the "
                 "Vesk Data API. All events will have their eventType prefixed with " + prefix);
    RegisterRestPost(server, "/telemetry/v3/events-once/{eventType}/{onceTag}",
                     [this](const std::string& eventType, const std::string& onceTag,
                            const std::map<std::string, std::string>& eventData) {
                         if (AcceptOnceTag(onceTag))
                             client.SendDataApiEvent(eventType, EventStringMap(eventData.begin(), eventData.end()));
                     })
        .AddArgument("eventType", "The name of the event type", kArgumentLocationPath)
        .AddArgument("onceTag", "A unique tag used to ensure this event is sent only once", kArgumentLocationPath)
        .AddArgument("eventData", "A map of event data", kArgumentLocationBody)
        .SetHelp("Adds a new event to be sent to Tessik and/or other analytics/monitoring data sinks using the "
                 "Vesk Data API that will be sent only once during this client executable run regardless of any "
                 "javascript frontend restarts. All events will have their eventType prefixed with " + prefix);
    RegisterRestPost(server, "/telemetry/v3/uptime-tracking/notify-success",
                     [this](const NotifySuccessRequest& request) {
                         if (AcceptUptimeItem(request.availabilityItemName))
                             uptimeTracker.NotifySuccess(AString(request.availabilityItemName.c_str()));
                     })
        .AddArgument("request", "request containing the name of the availability item we are tracking",
                     kArgumentLocationBody)
        .SetHelp("Mark an availability item's operation as success on uptime tracking mechanism.");
    RegisterRestPost(server, "/telemetry/v3/uptime-tracking/notify-failure",
                     [this](const NotifyFailureRequest& request) {
                         if (AcceptUptimeItem(request.availabilityItemName))
                             uptimeTracker.NotifyFailure(AString(request.availabilityItemName.c_str()),
                                                     AString(request.failureInfo.c_str()));
                     })
        .AddArgument("request",
                     "request containing the name of the availability item we are tracking and its error message",
                     kArgumentLocationBody)
        .SetHelp("Mark an availability item's operation as failure on uptime tracking mechanism.");
    RegisterRestPatch(server, "/telemetry/v3/slis/add-label",
                      [this](const SLILabel& label) {
                          if (AcceptSliKey("label", label.key))
                              client.GetSliCollector().AddLabel(label.key, label.value);
                      })
        .AddArgument("label", "The label containing key and value", kArgumentLocationBody)
        .SetHelp("Add label to be sent with SLIs.");
    RegisterRestPatch(server, "/telemetry/v3/slis/add-string-diagnostic",
                      [this](const SLIStringDiagnostic& diagnostic) {
                          if (AcceptSliKey("string", diagnostic.key))
                              client.GetSliCollector().AddStringDiagnostic(diagnostic.key, diagnostic.value);
                      })
        .AddArgument("diagnostic", "diagnostic with string value", kArgumentLocationBody)
        .SetHelp("Add string diagnostic to be sent with SLIs.");
    RegisterRestPatch(server, "/telemetry/v3/slis/add-bool-diagnostic",
                      [this](const SLIBoolDiagnostic& diagnostic) {
                          if (AcceptSliKey("bool", diagnostic.key))
                              client.GetSliCollector().AddBoolDiagnostic(diagnostic.key, diagnostic.value);
                      })
        .AddArgument("diagnostic", "diagnostic with bool value", kArgumentLocationBody)
        .SetHelp("Add bool diagnostic to be sent with SLIs.");
    RegisterRestPatch(server, "/telemetry/v3/slis/add-int-diagnostic",
                      [this](const SLIIntDiagnostic& diagnostic) {
                          if (AcceptSliKey("int", diagnostic.key))
                              client.GetSliCollector().AddIntDiagnostic(diagnostic.key, diagnostic.value);
                      })
        .AddArgument("diagnostic", "diagnostic with int value", kArgumentLocationBody)
        .SetHelp("Add int diagnostic to be sent with SLIs.");
    RegisterRestPatch(server, "/telemetry/v3/slis/add-double-diagnostic",
                      [this](const SLIDoubleDiagnostic& diagnostic) {
                          if (AcceptSliKey("double", diagnostic.key))
                              client.GetSliCollector().AddDoubleDiagnostic(diagnostic.key, diagnostic.value);
                      })
        .AddArgument("diagnostic", "diagnostic with double value", kArgumentLocationBody)
        .SetHelp("Add double diagnostic to be sent with SLIs.");
    RegisterRestPost(server, "/telemetry/v3/slis/counts",
                     [this](const SLICount& count) { client.GetSliCollector().Report(ToSliRecord(count)); })
        .AddArgument("sliCount", "The SLI Count record", kArgumentLocationBody)
        .SetHelp("Report an SLI to the collector");
}

}  // namespace Vesk
