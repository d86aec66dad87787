// The performance module: samplers of tracked processes with CPU averages and memory figures, the
// once-a-second tick, the "/performance/v1/" routes and the machine summary.
//
// Every sampler belongs to one process-wide list guarded by one mutex, so that the main thread's
// tick and routes and the tracing worker (which creates and destroys samplers of its own) never
// meet on a half-changed list or sampler. Tracked processes are keyed by process id and start time
// and dropped once they exit, so a reused id never inherits a stranger's figures. The process
// route only takes this process's descendants or processes of the same user, and at most
// kMaxTrackedProcesses processes are tracked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {
class RemotingServer;
}

namespace Vesk::Performance {

class ProcReader;

inline constexpr size_t kMaxTrackedProcesses = 64;
// The largest ring the restart route sets. The averages compare the newest snapshot with the
// oldest, so a longer ring only widens the window: 1024 samples at the default 6 s cover 1 h 42 min
// and cost 40 KB per tracked process (2.6 MB for kMaxTrackedProcesses).
inline constexpr int32_t kMaxSampleCount = 1024;

class PerformanceSampler {
public:
    virtual ~PerformanceSampler();
    virtual void Reset(uint32_t sampleLength, uint32_t sampleCount) = 0;
    // Adds "perf.primary." / "perf.secondary." sums ("sysavg", "cpuavg", "memoryuse", with `full`
    // also "memorypvt") as fixed texts with three decimals; keys already present stay.
    virtual void Summarize(std::unordered_map<std::string, std::string>& map, bool full) = 0;
    virtual void RefreshMemory() = 0;
};

// A sampler over every process the process-wide sampler tracks, never sampled by the tick (its
// averages run from its last reset). Removed from the list when destroyed.
std::unique_ptr<PerformanceSampler> CreatePerformanceSampler();

// Registers the routes on the server (when given), adds the process-wide sampler to the list and
// tracks the current process. The system-information collection is started by the caller's
// `startCollection` (empty: SystemInformation::Instance, its hardware logging on, with the flags 6).
void StartPerformanceModule(RemotingServer* server, const std::function<void()>& startCollection = {});
// Samples every sampler whose sample length has passed since its last sample (main loop, 1 s).
void PerformanceTick();
// Tracks the process in every sampler that does not track it yet (no checks: for the App's own
// children).
void RegisterPerformanceProcess(uint32_t processId);
// The process route's form: only this process's descendants or processes of the same user, while
// fewer than kMaxTrackedProcesses are tracked. False (and nothing tracked) otherwise.
bool RegisterPerformanceProcessChecked(uint32_t processId);

BindingProperty ProcessMemoryStatus(uint32_t processId);
std::vector<BindingProperty> PerfReportProcesses();
BindingProperty PerformanceSystemInfo(int32_t full);
// The process-wide sampler's restart: the report before it, then the new settings (0: unchanged).
// A negative length or a count outside 0 to kMaxSampleCount is refused with 400, and nothing is
// reported or changed.
RemotingTypedResult<std::vector<BindingProperty>> RestartPerformanceReport(int32_t sampleLength, int32_t sampleCount);

// The sampler summary of the process-wide sampler, and with `full` the hardware keys.
void GatherSummaryData(std::unordered_map<std::string, std::string>& map, bool full);

// Test seams: the /proc tree, the steady clock in milliseconds, the processor count. Reset()
// empties the process-wide sampler and the list and restores the defaults (20 samples, 6 s).
struct PerformanceTesting {
    static void SetProcRoot(const std::string& root);
    static void SetClock(std::function<int64_t()> steadyMs);
    static void SetProcessorCount(uint32_t count);
    static void Reset();
    static std::vector<uint32_t> TrackedIds();
};

}  // namespace Vesk::Performance
