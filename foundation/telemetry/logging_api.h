// The logging API of the local API: "LoggingStart", "LoggingGetEntries", "LoggingStop",
// "LoggingMetrics", "LoggingMetricsMetadata" and the event "OnLog", with the records and enums
// declared with them, and RemoteLogTarget, the log target that streams entries to the clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging/log_target.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

class BindingManager;
class MetricsSystem;

namespace Core {

// "LogSeverityLevels": the values of LogLevel.
enum class LogSeverityLevels : int32_t { Okay = 0, Warning = 1, Error = 2, Always = 3 };

// "LogEvent": one entry as a client sees it.
struct LogEvent {
    LogSeverityLevels severity = LogSeverityLevels::Okay;
    std::string message;
};

}  // namespace Core

// Turns every accepted entry into an "OnLog" event on its manager and, when buffered, keeps it for
// "LoggingGetEntries" (at most 1000: a full buffer is emptied before the next entry).
class RemoteLogTarget final : public LogTarget {
public:
    static constexpr size_t kBufferLimit = 1000;

    RemoteLogTarget(BindingManager* manager, bool buffered);
    ~RemoteLogTarget() override;

    const char* GetName() const override;
    // Called under the log lock. An "OnLog" subscriber that logs on the same thread gets its own
    // entries buffered but not fired again (no endless recursion).
    bool Write(const LogEntry& entry) override;

    // The buffered entries in the order written, leaving the buffer empty. Takes the log lock.
    std::vector<Core::LogEvent> TakeEntries();
    bool IsBuffered() const { return buffered; }

private:
    BindingManager* manager;
    std::vector<Core::LogEvent> buffer;  // guarded by the log lock
    bool buffered;
};

// Declares the logging API on a manager. One per process: the constructor makes it reachable
// through Get, the destructor stops the log stream and clears that.
class LoggingApi {
public:
    LoggingApi();
    ~LoggingApi();
    LoggingApi(const LoggingApi&) = delete;
    LoggingApi& operator=(const LoggingApi&) = delete;

    static LoggingApi* Get();

    // Records the manager and the metrics system (also process-wide), declares the types, the
    // event and the functions. Nothing when already declared. `metrics` may be null.
    void Declare(BindingManager* manager, MetricsSystem* metrics);
    bool IsDeclared() const { return declared; }

    // The functions' bodies, as the local API calls them.
    // Creates the stream target on the first call (buffered as asked, false when absent) and sets
    // its minimum level (Warning when absent); later calls only change the level.
    static void Start(const bool* buffered, const Core::LogSeverityLevels* severity);
    static std::vector<Core::LogEvent> GetEntries();
    static void Stop();
    static BindingProperty Metrics();
    static BindingProperty MetricsMetadata();

private:
    BindingManager* manager = nullptr;
    MetricsSystem* metrics = nullptr;
    bool declared = false;
};

}  // namespace Vesk
