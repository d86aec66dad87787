// Vesk::TelemetryModule, the built-in module "telemetry": the "/telemetry/" routes through which
// the UI process and the plug-ins hand events, common data, SLIs and availability notifications
// to the telemetry sender, and the uptime flush every 300 seconds and at stop.
//
// Main-thread queue: routes and the flush run one at a time on the main thread. Tables fed by
// route input are capped: once tags, SLI default keys, common-data keys and new availability items
// per window; what is beyond a cap is dropped with a warning.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "app/remote_app_module.h"
#include "modules/telemetry/event_collector.h"

namespace Vesk {

class TelemetrySender;
class UptimeTracker;

struct SLICount {
    std::string sliName;
    std::string idempotencyKey;
    double successes = 0.0;
    double failures = 0.0;
    int64_t startTimeEpochMs = 0;
    int64_t endTimeEpochMs = 0;
    std::map<std::string, std::string> labels;
    std::map<std::string, bool> boolDiagnostics;
    std::map<std::string, double> doubleDiagnostics;
    std::map<std::string, int64_t> intDiagnostics;
    std::map<std::string, std::string> stringDiagnostics;
};
struct SLILabel {
    std::string key;
    std::string value;
};
struct SLIBoolDiagnostic {
    std::string key;
    bool value = false;
};
struct SLIIntDiagnostic {
    std::string key;
    int64_t value = 0;
};
struct SLIDoubleDiagnostic {
    std::string key;
    double value = 0.0;
};
struct SLIStringDiagnostic {
    std::string key;
    std::string value;
};
struct NotifySuccessRequest {
    std::string availabilityItemName;
};
struct NotifyFailureRequest {
    std::string availabilityItemName;
    std::string failureInfo;
};

// Declares the eight records on the scope (a name declared before keeps its declaration).
void DeclareTelemetryRecords(BindingManager& manager);

// Structure members as text: strings unchanged, everything else as compact JSON.
EventStringMap EventDataToStringMap(const BindingProperty& eventData);

class TelemetryModule : public Client::RemoteAppModule {
public:
    static constexpr size_t kMaxOnceTags = 10000;
    static constexpr size_t kMaxSliDefaultKeys = 256;
    static constexpr size_t kMaxCommonDataKeys = 256;
    // New availability items accepted per uptime window (the tracker forgets idle ones at flush).
    static constexpr size_t kMaxUptimeItemsPerWindow = 1024;
    static constexpr double kUptimeFlushSeconds = 300.0;

    TelemetryModule(Client::App& app, TelemetrySender& client, UptimeTracker& uptimeTracker);
    ~TelemetryModule() override;

    Result OnStart() override;
    void OnStop() override;
    void AddApplicationLogic(RemotingServer& server) override;

    uint64_t GetApplicationStartTime() const;
    // Closes the tracker's window and reports each item as an SLI.
    void FlushUptime();
    // The events-once check: true when the event may go (the tag is new and was recorded).
    bool AcceptOnceTag(const std::string& onceTag);

    // The caps of the route-fed tables: true when the key may be stored.
    bool AcceptSliKey(const std::string& kind, const std::string& key);
    bool AcceptCommonDataKey(const std::string& key);
    bool AcceptUptimeItem(const std::string& name);

private:
    void ArmUptimeTimer();

    TelemetrySender& client;
    UptimeTracker& uptimeTracker;
    std::unordered_set<std::string> onceTags;
    std::unordered_set<std::string> sliKeys;
    std::unordered_set<std::string> commonDataKeys;
    std::unordered_set<std::string> uptimeItems;
    uint64_t timerGeneration = 0;
};

}  // namespace Vesk
