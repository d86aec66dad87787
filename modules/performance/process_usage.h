// CPU and memory figures of single processes read from /proc, and the ring of CPU time snapshots
// from which a tracked process's averages are computed.
//
// Snapshot times are 64-bit counts of 100-nanosecond units. A process that cannot be read gives a
// snapshot of zeros for its own times (the machine's times are still read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vesk::Performance {

struct CpuTimeSnapshot {
    uint64_t processUser = 0;
    uint64_t processKernel = 0;
    uint64_t systemUser = 0;
    uint64_t systemKernelBusy = 0;  // kernel time without idle time
    uint64_t systemIdle = 0;
};

// Memory counters of a process, in bytes except the fault count.
struct ProcessMemoryFigures {
    uint64_t pageFaultCount = 0;
    uint64_t workingSet = 0;
    uint64_t peakWorkingSet = 0;
    uint64_t pagefileUsage = 0;  // private resident and swapped memory
    uint64_t peakPagefileUsage = 0;
    bool valid = false;
};

// A process's own CPU times (100 ns units) and start time (clock ticks after boot) from one read
// of its stat file; not valid when the process is gone.
struct ProcessTimes {
    uint64_t user = 0;
    uint64_t kernel = 0;
    uint64_t startTime = 0;
    bool valid = false;
};

// Reads the files of a /proc tree; the root is "" for the machine itself, a folder in tests.
class ProcReader {
public:
    explicit ProcReader(std::string root = "") : root(std::move(root)) {}
    CpuTimeSnapshot TakeSnapshot(uint32_t processId) const;
    // The machine's times only (the process fields stay 0).
    CpuTimeSnapshot ReadMachineTimes() const;
    ProcessTimes ReadProcessTimes(uint32_t processId) const;
    ProcessMemoryFigures ReadMemory(uint32_t processId) const;
    // The process's start time in clock ticks after boot (field 22 of its stat); 0 when it is gone.
    uint64_t StartTime(uint32_t processId) const;
    // The process's parent and owner; false when it is gone.
    bool ReadOwner(uint32_t processId, uint32_t& parentId, uint32_t& userId) const;
    const std::string& Root() const { return root; }

private:
    std::string root;
};

// One tracked process: a ring of snapshots and its last memory figures.
class ProcessUsageSampler {
public:
    // processId 0 stands for the current process. The ring holds max(sampleCount, 1) snapshots;
    // slot 0 receives a snapshot now.
    void Init(const ProcReader& reader, uint32_t processId, uint32_t sampleCount, uint32_t processorCount);
    void TakeSample(const ProcReader& reader);
    // Stores a snapshot taken by the caller as the next sample.
    void StoreSample(const CpuTimeSnapshot& snapshot);
    void RefreshMemory(const ProcReader& reader);

    // The averages against a fresh snapshot `now` (percent of one processor, or of the machine).
    float CpuAverageTotal(const CpuTimeSnapshot& now) const;
    float CpuAveragePeriod(const CpuTimeSnapshot& now) const { return CpuAverageTotal(now); }
    float CpuAverageSample(const CpuTimeSnapshot& now) const;
    float SystemCpuAverage(const CpuTimeSnapshot& now) const;

    uint32_t ProcessId() const { return processId; }
    uint64_t StartTime() const { return startTime; }
    uint32_t Taken() const { return taken; }
    float MemoryUseMiB() const { return memoryUseMiB; }
    float MemoryPrivateMiB() const { return memoryPrivateMiB; }

private:
    const CpuTimeSnapshot& TotalReference() const;
    float ProcessAverage(const CpuTimeSnapshot& now, const CpuTimeSnapshot& reference) const;

    std::vector<CpuTimeSnapshot> snapshots{1};
    uint32_t taken = 0;
    uint32_t processorCount = 1;
    uint32_t processId = 0;
    uint64_t startTime = 0;
    float memoryUseMiB = 0.0f;
    float memoryPrivateMiB = 0.0f;
};

}  // namespace Vesk::Performance
