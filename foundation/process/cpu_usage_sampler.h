// Processor times of a process and of the whole machine, and the sampler that turns a history of
// them into the CPU-usage figures of the performance feature ("CpuAvgTotal", "CpuAvgPeriod",
// "CpuAvgSample", "CpuAvgSystemTotal").
#pragma once

#include <cstdint>
#include <vector>

namespace Vesk {

// Five counters in 100-nanosecond units. The process figures are its user and kernel time; the
// machine figures are summed over all processors: user (user + nice), kernel time that is not
// idle (system + irq + softirq + steal) and idle (idle + iowait).
struct CpuTimesSample {
    uint64_t processUser = 0;
    uint64_t processKernel = 0;
    uint64_t systemUser = 0;
    uint64_t systemKernelBusy = 0;
    uint64_t systemIdle = 0;
};

// A fresh sample for the process; all zeros when the process does not exist or the machine's
// times cannot be read.
CpuTimesSample SampleCpuTimes(uint32_t processId);

// Keeps a ring of n samples of one process. Not synchronised: its owner serialises every call.
class CpuUsageSampler {
public:
    using SampleFunction = CpuTimesSample (*)(uint32_t processId);

    // Tests pass their own sample source; the default reads the system.
    explicit CpuUsageSampler(SampleFunction sampleFunction = &SampleCpuTimes);

    // processId 0 means the own process; a history length of 0 keeps one entry. Takes the first
    // sample into entry 0 and resets the count.
    void Init(uint32_t processId, uint32_t historyLength);
    // Stores a fresh sample at index sampleCount mod n and counts it.
    void AddSample();

    // Busy share of the process since the oldest kept sample, in percent of one processor (two
    // busy processors give about 200).
    float GetProcessCpuUsage() const;
    // The same since the second newest kept sample.
    float GetRecentProcessCpuUsage() const;
    // Busy share of the whole machine since the oldest kept sample, in percent (0 to 100).
    float GetSystemCpuUsage() const;

    // The reference indexes of the figures above for a count of added samples and history length.
    static uint32_t TotalReferenceIndex(uint32_t sampleCount, uint32_t historyLength);
    static uint32_t RecentReferenceIndex(uint32_t sampleCount, uint32_t historyLength);

    const std::vector<CpuTimesSample>& History() const { return history_; }
    uint32_t SampleCount() const { return sampleCount_; }
    uint32_t ProcessorCount() const { return processorCount_; }
    uint32_t ProcessId() const { return processId_; }

private:
    float ProcessUsageAgainst(const CpuTimesSample& reference) const;

    SampleFunction sampleFunction_;
    std::vector<CpuTimesSample> history_{1};
    uint32_t sampleCount_ = 0;
    uint32_t processorCount_ = 1;
    uint32_t processId_ = 0;
};

}  // namespace Vesk
