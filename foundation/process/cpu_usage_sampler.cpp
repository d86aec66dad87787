// CPU times from /proc and the usage figures computed from a history of them.
#include "foundation/process/cpu_usage_sampler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace Vesk {
namespace {

bool ReadFileText(const char* path, std::string& text)
{
    FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return false;
    char buffer[4096];
    size_t count;
    text.clear();
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    std::fclose(file);
    return true;
}

uint64_t TicksToHundredNanoseconds(uint64_t ticks)
{
    static const long ticksPerSecond = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    return ticks * (10'000'000ull / static_cast<uint64_t>(ticksPerSecond));
}

int64_t Difference(uint64_t now, uint64_t reference)
{
    return static_cast<int64_t>(now - reference);
}

}  // namespace

CpuTimesSample SampleCpuTimes(uint32_t processId)
{
    CpuTimesSample sample;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/stat", processId);
    std::string processText;
    std::string systemText;
    if (processId == 0 || !ReadFileText(path, processText) || !ReadFileText("/proc/stat", systemText))
        return sample;

    // utime and stime are fields 14 and 15; the command name (field 2) may hold blanks.
    const size_t close = processText.rfind(')');
    if (close == std::string::npos)
        return sample;
    const char* cursor = processText.c_str() + close + 1;
    unsigned long long fields[16] = {};
    for (int field = 3; field <= 15 && *cursor != 0; ++field) {
        while (*cursor == ' ')
            ++cursor;
        fields[field] = field == 3 ? 0 : std::strtoull(cursor, nullptr, 10);
        while (*cursor != 0 && *cursor != ' ')
            ++cursor;
    }

    // "cpu  user nice system idle iowait irq softirq steal ..."
    if (systemText.compare(0, 4, "cpu ") != 0)
        return sample;
    unsigned long long cpu[8] = {};
    const char* at = systemText.c_str() + 4;
    for (unsigned long long& value : cpu) {
        char* end = nullptr;
        value = std::strtoull(at, &end, 10);
        if (end == at)
            break;
        at = end;
    }

    sample.processUser = TicksToHundredNanoseconds(fields[14]);
    sample.processKernel = TicksToHundredNanoseconds(fields[15]);
    sample.systemUser = TicksToHundredNanoseconds(cpu[0] + cpu[1]);
    sample.systemKernelBusy = TicksToHundredNanoseconds(cpu[2] + cpu[5] + cpu[6] + cpu[7]);
    sample.systemIdle = TicksToHundredNanoseconds(cpu[3] + cpu[4]);
    return sample;
}

CpuUsageSampler::CpuUsageSampler(SampleFunction sampleFunction)
    : sampleFunction_(sampleFunction != nullptr ? sampleFunction : &SampleCpuTimes)
{
}

void CpuUsageSampler::Init(uint32_t processId, uint32_t historyLength)
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    processorCount_ = online > 0 ? static_cast<uint32_t>(online) : 1;
    processId_ = processId != 0 ? processId : static_cast<uint32_t>(::getpid());
    history_.resize(historyLength != 0 ? historyLength : 1);
    history_[0] = sampleFunction_(processId_);
    sampleCount_ = 0;
}

void CpuUsageSampler::AddSample()
{
    history_[sampleCount_ % history_.size()] = sampleFunction_(processId_);
    ++sampleCount_;
}

uint32_t CpuUsageSampler::TotalReferenceIndex(uint32_t sampleCount, uint32_t historyLength)
{
    if (historyLength == 0 || sampleCount < historyLength)
        return 0;
    return (sampleCount + 1) % historyLength;
}

uint32_t CpuUsageSampler::RecentReferenceIndex(uint32_t sampleCount, uint32_t historyLength)
{
    if (historyLength == 0)
        return 0;
    if (sampleCount >= historyLength + 1)
        return (sampleCount - 2) % historyLength;
    return sampleCount < 2 ? 0 : sampleCount - 2;
}

float CpuUsageSampler::ProcessUsageAgainst(const CpuTimesSample& reference) const
{
    const CpuTimesSample now = sampleFunction_(processId_);
    const int64_t total = Difference(now.systemUser, reference.systemUser) +
                          Difference(now.systemKernelBusy, reference.systemKernelBusy) +
                          Difference(now.systemIdle, reference.systemIdle);
    if (total == 0)
        return 0.0f;
    const int64_t busy = Difference(now.processUser, reference.processUser) +
                         Difference(now.processKernel, reference.processKernel);
    const float share = static_cast<float>(static_cast<double>(busy) * 100.0 / static_cast<double>(total));
    return share * static_cast<float>(processorCount_);
}

float CpuUsageSampler::GetProcessCpuUsage() const
{
    const uint32_t n = static_cast<uint32_t>(history_.size());
    return ProcessUsageAgainst(history_[TotalReferenceIndex(sampleCount_, n)]);
}

float CpuUsageSampler::GetRecentProcessCpuUsage() const
{
    const uint32_t n = static_cast<uint32_t>(history_.size());
    return ProcessUsageAgainst(history_[RecentReferenceIndex(sampleCount_, n)]);
}

float CpuUsageSampler::GetSystemCpuUsage() const
{
    const CpuTimesSample& reference = history_[TotalReferenceIndex(sampleCount_, static_cast<uint32_t>(history_.size()))];
    const CpuTimesSample now = sampleFunction_(processId_);
    const int64_t busy = Difference(now.systemUser, reference.systemUser) +
                         Difference(now.systemKernelBusy, reference.systemKernelBusy);
    const int64_t total = busy + Difference(now.systemIdle, reference.systemIdle);
    if (total == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(busy) * 100.0 / static_cast<double>(total));
}

}  // namespace Vesk
