// The logging API: declarations, the stream target and the functions' bodies.
#include "foundation/telemetry/logging_api.h"

#include <atomic>
#include <cfloat>
#include <map>
#include <mutex>

#include "foundation/astring.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/logging/logger.h"
#include "foundation/telemetry/metric_metadata.h"
#include "foundation/telemetry/metrics_statistics.h"
#include "foundation/telemetry/metrics_system.h"
#include "foundation/text_conversion.h"

namespace Vesk {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Process-wide state. The stream target is guarded by the log lock; the recorded manager and
// metrics system are set by LoggingApi::Declare and read by the functions.
RemoteLogTarget* g_remoteTarget = nullptr;
std::atomic<BindingManager*> g_manager{nullptr};
std::atomic<MetricsSystem*> g_metrics{nullptr};
std::atomic<LoggingApi*> g_loggingApi{nullptr};

// Set while this thread runs RemoteLogTarget::Write, so that an "OnLog" subscriber that logs does
// not fire again from inside the event.
thread_local bool t_writingRemoteEntry = false;

constexpr const char* kTagCore = "core";
constexpr const char* kTagLogging = "logging";

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

void DeclareEnum(BindingManager& manager, const char* name, const StaticType* typeId,
                 std::initializer_list<std::pair<const char*, int32_t>> values, const char* description = "",
                 std::initializer_list<const char*> helps = {})
{
    BindingStructBuilder builder = manager.DeclareType(sizeof(int32_t), name, typeId, true);
    if (builder.alreadyDeclared)
        return;
    builder.SetDescription(description);
    builder.AddTags4(kTagCore, kTagLogging, "", "");
    auto help = helps.begin();
    for (const auto& [valueName, number] : values) {
        builder.AddEnumValue(valueName, number, help != helps.end() ? *help : "");
        if (help != helps.end())
            ++help;
    }
}

void DeclareTypesAndEvent(BindingManager& manager)
{
    using namespace Core;
    DeclareEnum(manager, "LogSeverityLevels", StaticType::Id<LogSeverityLevels>(),
                {{"Okay", 0}, {"Warning", 1}, {"Error", 2}, {"Always", 3}},
                "Allowable severity levels for log events.",
                {"Progress nominal (used for INFO and TRACE)", "Progress expected to continue, despite issues",
                 "Critical failure; thread may terminate", "Always logged, regardless of program's state"});
    DeclareEnum(manager, "MetricPriority", StaticType::Id<MetricPriority>(), {{"low", 0}, {"medium", 1}, {"high", 2}});
    DeclareEnum(manager, "MetricType", StaticType::Id<MetricType>(),
                {{"unknown", 0}, {"percentage", 1}, {"count", 2}, {"duration", 3}, {"rate", 4}});
    DeclareEnum(manager, "MetricDataType", StaticType::Id<MetricDataType>(),
                {{"unknown", 0}, {"bool", 4}, {"int", 1}, {"uint", 2}, {"float", 3}, {"string", 5}});
    DeclareEnum(manager, "AggregationType", StaticType::Id<AggregationType>(),
                {{"none", 0}, {"sum", 1}, {"average", 2}});

    const int32_t omit = kBindingFieldOmitWhenEmpty;
    BindingStructBuilder logEvent = manager.DeclareType(sizeof(LogEvent), "LogEvent", StaticType::Id<LogEvent>(), false);
    if (!logEvent.alreadyDeclared) {
        logEvent.SetDescription("Describes a log entry.").AddTags4(kTagCore, kTagLogging, "", "");
        logEvent.AddField("severity", &LogEvent::severity).AddField("message", &LogEvent::message);
    }

    BindingStructBuilder pagerDuty =
        manager.DeclareType(sizeof(MetricMetadataPagerDutyNotification), "MetricMetadataPagerDutyNotification",
                            StaticType::Id<MetricMetadataPagerDutyNotification>(), false);
    if (!pagerDuty.alreadyDeclared) {
        pagerDuty.AddTags4(kTagCore, kTagLogging, "", "");
        pagerDuty.AddField("apikey", &MetricMetadataPagerDutyNotification::apikey);
    }

    BindingStructBuilder hipchat =
        manager.DeclareType(sizeof(MetricMetadataHipchatNotification), "MetricMetadataHipchatNotification",
                            StaticType::Id<MetricMetadataHipchatNotification>(), false);
    if (!hipchat.alreadyDeclared) {
        hipchat.AddTags4(kTagCore, kTagLogging, "", "");
        hipchat.AddField("roomid", &MetricMetadataHipchatNotification::roomid)
            .AddField("tags", &MetricMetadataHipchatNotification::tags);
    }

    BindingStructBuilder notify = manager.DeclareType(sizeof(MetricMetadataNotify), "MetricMetadataNotify",
                                                      StaticType::Id<MetricMetadataNotify>(), false);
    if (!notify.alreadyDeclared) {
        notify.AddTags4(kTagCore, kTagLogging, "", "");
        notify.AddField("email", &MetricMetadataNotify::email, "", omit)
            .AddField("hipchat", &MetricMetadataNotify::hipchat, "", omit)
            .AddField("pagerduty", &MetricMetadataNotify::pagerduty, "", omit);
    }

    BindingStructBuilder alert = manager.DeclareType(sizeof(MetricMetadataAlert), "MetricMetadataAlert",
                                                     StaticType::Id<MetricMetadataAlert>(), false);
    if (!alert.alreadyDeclared) {
        alert.AddTags4(kTagCore, kTagLogging, "", "");
        alert.AddField("level", &MetricMetadataAlert::level)
            .AddField("min", &MetricMetadataAlert::min)
            .AddField("max", &MetricMetadataAlert::max)
            .AddField("notify", &MetricMetadataAlert::notify, "", omit)
            .AddField("pretty_name", &MetricMetadataAlert::prettyName)
            .AddField("description", &MetricMetadataAlert::description, "", omit)
            .AddField("info", &MetricMetadataAlert::info, "", omit);
    }

    BindingStructBuilder metadata =
        manager.DeclareType(sizeof(MetricMetadata), "MetricMetadata", StaticType::Id<MetricMetadata>(), false);
    if (!metadata.alreadyDeclared) {
        metadata.AddTags4(kTagCore, kTagLogging, "", "");
        metadata.AddField("sample_window_ms", &MetricMetadata::sampleWindowMs, "", omit)
            .AddField("type", &MetricMetadata::type)
            .AddField("data_type", &MetricMetadata::dataType)
            .AddField("alerts", &MetricMetadata::alerts, "", omit)
            .AddField("notify", &MetricMetadata::notify, "", omit)
            .AddField("units", &MetricMetadata::units, "", omit)
            .AddField("pretty_name", &MetricMetadata::prettyName)
            .AddField("category", &MetricMetadata::category, "", omit)
            .AddField("description", &MetricMetadata::description, "", omit)
            .AddField("destination", &MetricMetadata::destination, "", omit)
            .AddField("info", &MetricMetadata::info)
            .AddField("transientAggregation", &MetricMetadata::transientAggregation, "", omit)
            .AddField("priority", &MetricMetadata::priority)
            .AddField("period", &MetricMetadata::period);
    }

    BindingEventBuilder onLog = manager.DeclareEvent("OnLog", manager.FindType(StaticType::Id<LogEvent>()));
    if (!onLog.alreadyDeclared) {
        onLog.SetDescription("Fired when a entry of sufficient severity is logged.");
        onLog.AddTags({kTagCore, kTagLogging});
    }
}

void RegisterFunctions(BindingManager& manager)
{
    manager
        .RegisterFunction<void(const bool*, const Core::LogSeverityLevels*)>(
            "LoggingStart",
            [](const bool* buffered, const Core::LogSeverityLevels* severity) { LoggingApi::Start(buffered, severity); })
        .AddArgument("buffered", "Specifies whether logs will be buffered for LoggingGetEntries to work")
        .AddArgument("severity", "Minimum severity level to fire a log event")
        .SetDescription("Initializes the logging system.")
        .AddTags4(kTagCore, kTagLogging, "", "");
    manager.RegisterFunction<std::vector<Core::LogEvent>()>("LoggingGetEntries", [] { return LoggingApi::GetEntries(); })
        .SetDescription("Gets all buffered log entries since the last call.")
        .AddTags4(kTagCore, kTagLogging, "", "");
    manager.RegisterFunction<void()>("LoggingStop", [] { LoggingApi::Stop(); })
        .SetDescription("Finalizes the logging system.")
        .AddTags4(kTagCore, kTagLogging, "", "");
    manager.RegisterFunction<BindingProperty()>("LoggingMetrics", [] { return LoggingApi::Metrics(); })
        .SetDescription("Returns all metrics")
        .SetThreadSafe()
        .AddTags4(kTagCore, kTagLogging, "", "");
    manager.RegisterFunction<BindingProperty()>("LoggingMetricsMetadata", [] { return LoggingApi::MetricsMetadata(); })
        .SetDescription("Returns metadata for all metrics")
        .SetThreadSafe()
        .AddTags4(kTagCore, kTagLogging, "", "");
}

// Removes the "no bound" extremes from every alert of a converted metadata value.
void DropUnsetAlertBounds(BindingProperty& value)
{
    if (!value.GetMember("alerts").IsCollection())
        return;
    BindingProperty& alerts = value["alerts"];
    const size_t count = alerts.GetSize();
    for (size_t i = 0; i < count; ++i) {
        BindingProperty& alert = alerts.Element(i);
        if (alert.GetMember("min").GetDoubleOr(0.0) == -DBL_MAX)
            alert.RemoveMember("min");
        if (alert.GetMember("max").GetDoubleOr(0.0) == DBL_MAX)
            alert.RemoveMember("max");
    }
}

}  // namespace

RemoteLogTarget::RemoteLogTarget(BindingManager* manager, bool buffered) : manager(manager), buffered(buffered)
{
    EnableWriteHook();
}

RemoteLogTarget::~RemoteLogTarget()
{
    if (IsAttached())
        DetachLocked();
}

const char* RemoteLogTarget::GetName() const
{
    return "RemoteLogTarget";
}

bool RemoteLogTarget::Write(const LogEntry& entry)
{
    AString line;
    FormatLogLine(line, GetLineTemplate(entry), entry);
    Core::LogEvent event;
    event.severity = static_cast<Core::LogSeverityLevels>(entry.level);
    if (!IsValidUtf8(line.Data(), line.Length())) {
        event.message = "<Invalid UTF-8>";
    } else {
        uint32_t length = line.Length();
        while (length > 0 && IsLineBreak(line.Data()[length - 1]))
            --length;
        event.message.assign(line.Data(), length == 0 ? line.Length() : length);
    }

    if (manager != nullptr && !t_writingRemoteEntry) {
        if (const BindingEvent* onLog = manager->FindEvent("OnLog")) {
            t_writingRemoteEntry = true;
            try {
                manager->FireEvent(*onLog, &event, 0);
            } catch (...) {
                // A failing subscriber does not break logging.
            }
            t_writingRemoteEntry = false;
        }
    }
    if (buffered) {
        if (buffer.size() >= kBufferLimit)
            buffer.clear();
        buffer.push_back(std::move(event));
    }
    return true;
}

std::vector<Core::LogEvent> RemoteLogTarget::TakeEntries()
{
    Guard logLock(GetLogLock());
    std::vector<Core::LogEvent> taken;
    taken.swap(buffer);
    return taken;
}

LoggingApi::LoggingApi()
{
    g_loggingApi.store(this);
}

LoggingApi::~LoggingApi()
{
    if (declared) {
        Stop();
        declared = false;
    }
    // The recorded manager may not outlive this object: forget what it recorded.
    BindingManager* recordedManager = manager;
    g_manager.compare_exchange_strong(recordedManager, nullptr);
    MetricsSystem* recordedMetrics = metrics;
    g_metrics.compare_exchange_strong(recordedMetrics, nullptr);
    LoggingApi* self = this;
    g_loggingApi.compare_exchange_strong(self, nullptr);
}

LoggingApi* LoggingApi::Get()
{
    return g_loggingApi.load();
}

void LoggingApi::Declare(BindingManager* newManager, MetricsSystem* newMetrics)
{
    if (declared || newManager == nullptr)
        return;
    manager = newManager;
    metrics = newMetrics;
    g_manager.store(newManager);
    g_metrics.store(newMetrics);
    DeclareTypesAndEvent(*newManager);
    RegisterFunctions(*newManager);
    declared = true;
}

void LoggingApi::Start(const bool* buffered, const Core::LogSeverityLevels* severity)
{
    Guard logLock(GetLogLock());
    if (g_remoteTarget == nullptr) {
        Logger::Create();
        g_remoteTarget = new RemoteLogTarget(g_manager.load(), buffered != nullptr && *buffered);
    }
    LogTargetSettings settings;
    settings.minimumLevel = severity != nullptr ? static_cast<uint32_t>(*severity) : kLogLevelWarning;
    settings.acceptedCategories = 0;
    settings.mutedCategories = 0;
    settings.lineTemplate = "#M";
    g_remoteTarget->ApplySettings(settings);
}

std::vector<Core::LogEvent> LoggingApi::GetEntries()
{
    Guard logLock(GetLogLock());
    if (g_remoteTarget == nullptr)
        return {};
    return g_remoteTarget->TakeEntries();
}

void LoggingApi::Stop()
{
    {
        Guard logLock(GetLogLock());
        if (g_remoteTarget == nullptr)
            return;
        RemoteLogTarget* doomed = g_remoteTarget;
        g_remoteTarget = nullptr;
        doomed->DetachLocked();
        delete doomed;
    }
    Logger::Release();
}

BindingProperty LoggingApi::Metrics()
{
    BindingProperty result = BindingProperty::NewStructure();
    MetricsSystem* system = g_metrics.load();
    if (system == nullptr)
        return result;
    MetricsSnapshot snapshot;
    system->TakeSnapshot(snapshot);
    WriteMetricsStatistics(snapshot, false, result);
    WriteMetricsStatistics(snapshot, true, result);
    return result;
}

BindingProperty LoggingApi::MetricsMetadata()
{
    BindingProperty result = BindingProperty::NewStructure();
    MetricsSystem* system = g_metrics.load();
    BindingManager* manager = g_manager.load();
    if (system == nullptr || manager == nullptr)
        return result;
    const BindingType* declaration = manager->FindType(StaticType::Id<Core::MetricMetadata>());
    std::map<std::string, Core::MetricMetadata> snapshot;
    system->TakeMetadataSnapshot(snapshot);
    for (const auto& [name, record] : snapshot) {
        BindingResult converted;
        ConvertStructToBindingProperty(converted, &record, declaration, manager);
        if (!converted.ok)
            continue;
        DropUnsetAlertBounds(converted.value);
        // result[first][second][remainder]; a name with fewer segments stops at its last one.
        BindingProperty* target = &result;
        size_t start = 0;
        for (int level = 0; level < 2; ++level) {
            const size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                break;
            target = &(*target)[name.substr(start, dot - start)];
            start = dot + 1;
        }
        (*target)[name.substr(start)].CopyFrom(converted.value);
    }
    return result;
}

}  // namespace Vesk
