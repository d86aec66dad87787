// Vesk::TelemetrySender: the process's one analytics client. It joins the collector path (an
// EventCollector behind a TelemetryEventBuilder) and the Data API path (common fields, a router
// and the TessikDataWriter), keeps the SLI labels and diagnostics, and a performance sampler for
// events with performance information. Start-up builds it before the App and destroys it last.
//
// Threads: SetCommonData and the sends from the main thread and the tracing worker; the common
// data of both paths are guarded by their own locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modules/telemetry/event_collector.h"

namespace Vesk {

class TessikDataWriter;
class TelemetryEventRouter;
class TelemetryEventSender;
class SliDefaultTagsSink;
class SliEventSink;
struct SliRecord;
struct UptimeReport;

namespace Performance {
class PerformanceSampler;
}

struct TelemetrySenderSettings {
    std::string applicationName;
    std::string applicationVersion;
    std::string machineId;
    std::string eventPrefix = "vesk__veclient__";
    std::string endpoint;
    uint64_t applicationStartTimeMs = 0;
    // Trusted besides the built-in root (and, for the Data API path, the system's roots). For
    // tests against a local capture server only.
    std::string extraTrustedCertificatesPem;
    // The collector's timing (tests shorten the tick).
    EventCollectorConfig collector;
    double dataWriterFlushIntervalSeconds = 5.0;
};

// The SLI side of the sender: default labels and diagnostics added to every record.
class SliCollector {
public:
    explicit SliCollector(SliDefaultTagsSink& sink) : sink(sink) {}
    void AddLabel(const std::string& key, const std::string& value);
    void AddStringDiagnostic(const std::string& key, const std::string& value);
    void AddBoolDiagnostic(const std::string& key, bool value);
    void AddIntDiagnostic(const std::string& key, int64_t value);
    void AddDoubleDiagnostic(const std::string& key, double value);
    void Report(const SliRecord& record);
    void ReportUptimeWindows(const UptimeReport& report);

private:
    SliDefaultTagsSink& sink;
};

class TelemetrySender {
public:
    // The default endpoint when neither the option "tessik-endpoint" nor a setting names one.
    static constexpr const char* kDefaultEndpoint = "https://tessik.vesk-games.invalid/messages";

    explicit TelemetrySender(const TelemetrySenderSettings& settings);
    virtual ~TelemetrySender();
    TelemetrySender(const TelemetrySender&) = delete;
    TelemetrySender& operator=(const TelemetrySender&) = delete;

    void SetCommonData(const std::string& key, const std::string& value);
    void SendEvent(const std::string& eventType, const EventStringMap& data);
    void SendDataApiEvent(const std::string& eventType, const EventStringMap& data);
    void SendEventWithPerfInfo(const std::string& eventType, const EventStringMap& data);

    SliCollector& GetSliCollector() { return *sliCollector; }
    TelemetryEventBuilder& GetEventBuilder() { return *eventBuilder; }
    EventCollector* GetEventCollector() { return eventCollector.get(); }
    TessikDataWriter& GetDataWriter() { return *dataWriter; }
    uint64_t GetApplicationStartTime() const { return applicationStartTimeMs; }
    const std::string& GetEndpoint() const { return endpoint; }

private:
    class SenderSink final : public TelemetryEventSink {
    public:
        explicit SenderSink(TelemetrySender& owner) : owner(owner) {}
        CollectorFuture SendCollectorEvent(const std::string& eventName, const EventStringMap& data) override;
        void SendDataApiEvent(const std::string& eventName, const EventStringMap& data) override;

    private:
        TelemetrySender& owner;
    };

    std::string endpoint;
    uint64_t applicationStartTimeMs = 0;
    std::string collectorPrefix;
    std::string dataApiPrefix;
    SenderSink sink{*this};
    // Released in reverse: the sampler and SLI parts first, the collector last.
    std::unique_ptr<EventCollector> eventCollector;
    std::unique_ptr<EventCollectorSink> collectorSink;
    std::unique_ptr<TelemetryEventBuilder> eventBuilder;
    std::unique_ptr<TessikDataWriter> dataWriter;
    std::unique_ptr<TelemetryEventRouter> router;
    std::unique_ptr<TelemetryEventSender> dataApi;
    std::unique_ptr<SliEventSink> sliCountSender;
    std::unique_ptr<SliDefaultTagsSink> sliDefaults;
    std::unique_ptr<SliCollector> sliCollector;
    std::unique_ptr<Performance::PerformanceSampler> performanceSampler;
};

// The process's creation time in milliseconds since 1970 (from /proc/self/stat and the boot time).
uint64_t ProcessCreationTimeMs();
// The endpoint of the option "tessik-endpoint", else the setting, else the default.
std::string ChooseTessikEndpoint(const std::string& optionValue, const std::string& settingValue);

}  // namespace Vesk
