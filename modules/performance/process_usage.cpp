#include "modules/performance/process_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Vesk::Performance {
namespace {

// The file's first `limit` bytes (proc files are read in one go; no stream objects).
std::string ReadSmallFile(const std::string& path, size_t limit = 65536)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

uint64_t TicksPerSecond()
{
    static const uint64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<uint64_t>(value) : 100u;
    }();
    return ticks;
}

// Clock ticks as 100-nanosecond units.
uint64_t TicksToHundredNs(uint64_t ticks)
{
    return ticks * (10'000'000ull / TicksPerSecond());
}

// The numeric fields of /proc/<pid>/stat after the command name, indexed by their 1-based field
// number of proc(5) (fields 1 to 3, the pid, the command name and the state, read as 0).
std::vector<uint64_t> StatFields(const std::string& text)
{
    std::vector<uint64_t> fields;
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return fields;
    fields.assign(4, 0);  // index 0 unused; pid, command name and state read as 0
    const char* p = text.c_str() + close + 1;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\n')
            ++p;
        if (*p == '\0')
            break;
        char* end = nullptr;
        const uint64_t value = std::strtoull(p, &end, 10);
        if (end == p) {  // the state letter
            while (*p != '\0' && *p != ' ')
                ++p;
            continue;
        }
        fields.push_back(value);
        p = end;
    }
    return fields;
}

uint64_t Field(const std::vector<uint64_t>& fields, size_t statIndex)
{
    return statIndex < fields.size() ? fields[statIndex] : 0;
}

std::string ProcessFolder(const std::string& root, uint32_t processId)
{
    return root + "/proc/" + (processId == 0 ? std::string("self") : std::to_string(processId));
}

// A "Name:   <n> kB" line of a status file, in bytes; 0 when absent.
uint64_t StatusKiB(const std::string& status, const char* name)
{
    const std::string key = std::string("\n") + name + ":";
    size_t at = status.find(key);
    if (at == std::string::npos) {
        if (status.compare(0, key.size() - 1, key.c_str() + 1) != 0)
            return 0;
        at = 0;
    } else {
        at += 1;
    }
    return std::strtoull(status.c_str() + at + key.size() - 1, nullptr, 10) * 1024;
}

}  // namespace

CpuTimeSnapshot ProcReader::ReadMachineTimes() const
{
    CpuTimeSnapshot snapshot;
    // The first line, "cpu  user nice system idle iowait irq softirq steal ...".
    const std::string text = ReadSmallFile(root + "/proc/stat", 1024);
    uint64_t values[8] = {};
    if (text.rfind("cpu ", 0) == 0) {
        const char* p = text.c_str() + 4;
        for (uint64_t& value : values) {
            char* end = nullptr;
            value = std::strtoull(p, &end, 10);
            if (end == p)
                break;
            p = end;
        }
    }
    snapshot.systemUser = TicksToHundredNs(values[0] + values[1]);
    snapshot.systemKernelBusy = TicksToHundredNs(values[2] + values[5] + values[6]);
    snapshot.systemIdle = TicksToHundredNs(values[3] + values[4]);
    return snapshot;
}

ProcessTimes ProcReader::ReadProcessTimes(uint32_t processId) const
{
    ProcessTimes times;
    const std::vector<uint64_t> fields = StatFields(ReadSmallFile(ProcessFolder(root, processId) + "/stat"));
    if (fields.size() <= 22)
        return times;
    times.user = TicksToHundredNs(fields[14]);
    times.kernel = TicksToHundredNs(fields[15]);
    times.startTime = fields[22];
    times.valid = true;
    return times;
}

CpuTimeSnapshot ProcReader::TakeSnapshot(uint32_t processId) const
{
    CpuTimeSnapshot snapshot = ReadMachineTimes();
    const ProcessTimes times = ReadProcessTimes(processId);
    snapshot.processUser = times.user;
    snapshot.processKernel = times.kernel;
    return snapshot;
}

ProcessMemoryFigures ProcReader::ReadMemory(uint32_t processId) const
{
    ProcessMemoryFigures figures;
    const std::string folder = ProcessFolder(root, processId);
    const std::string status = ReadSmallFile(folder + "/status");
    if (status.empty())
        return figures;
    const std::vector<uint64_t> fields = StatFields(ReadSmallFile(folder + "/stat"));
    figures.pageFaultCount = Field(fields, 10) + Field(fields, 12);
    figures.workingSet = StatusKiB(status, "VmRSS");
    figures.peakWorkingSet = StatusKiB(status, "VmHWM");
    figures.pagefileUsage = StatusKiB(status, "RssAnon") + StatusKiB(status, "VmSwap");
    if (figures.pagefileUsage == 0)
        figures.pagefileUsage = StatusKiB(status, "VmData");
    figures.peakPagefileUsage = StatusKiB(status, "VmPeak");
    figures.valid = true;
    return figures;
}

uint64_t ProcReader::StartTime(uint32_t processId) const
{
    return ReadProcessTimes(processId).startTime;
}

bool ProcReader::ReadOwner(uint32_t processId, uint32_t& parentId, uint32_t& userId) const
{
    const std::string status = ReadSmallFile(ProcessFolder(root, processId) + "/status");
    const size_t ppid = status.find("\nPPid:");
    const size_t uid = status.find("\nUid:");
    if (ppid == std::string::npos || uid == std::string::npos)
        return false;
    parentId = static_cast<uint32_t>(std::strtoul(status.c_str() + ppid + 6, nullptr, 10));
    userId = static_cast<uint32_t>(std::strtoul(status.c_str() + uid + 5, nullptr, 10));
    return true;
}

void ProcessUsageSampler::Init(const ProcReader& reader, uint32_t id, uint32_t sampleCount, uint32_t processors)
{
    processorCount = processors == 0 ? 1 : processors;
    processId = id == 0 ? static_cast<uint32_t>(::getpid()) : id;
    startTime = reader.StartTime(processId);
    snapshots.assign(sampleCount == 0 ? 1 : sampleCount, CpuTimeSnapshot{});
    snapshots[0] = reader.TakeSnapshot(processId);
    taken = 0;
}

void ProcessUsageSampler::TakeSample(const ProcReader& reader)
{
    StoreSample(reader.TakeSnapshot(processId));
}

void ProcessUsageSampler::StoreSample(const CpuTimeSnapshot& snapshot)
{
    snapshots[taken % snapshots.size()] = snapshot;
    ++taken;
}

void ProcessUsageSampler::RefreshMemory(const ProcReader& reader)
{
    const ProcessMemoryFigures figures = reader.ReadMemory(processId);
    if (figures.valid && figures.workingSet != 0)
        memoryUseMiB = static_cast<float>(static_cast<double>(figures.workingSet) / 1048576.0);
    if (figures.valid && figures.pagefileUsage != 0)
        memoryPrivateMiB = static_cast<float>(static_cast<double>(figures.pagefileUsage) / 1048576.0);
}

const CpuTimeSnapshot& ProcessUsageSampler::TotalReference() const
{
    const size_t count = snapshots.size();
    return taken < count ? snapshots[0] : snapshots[(taken + 1) % count];
}

float ProcessUsageSampler::ProcessAverage(const CpuTimeSnapshot& now, const CpuTimeSnapshot& reference) const
{
    const double process = static_cast<double>(now.processUser + now.processKernel) -
                           static_cast<double>(reference.processUser + reference.processKernel);
    const double all = static_cast<double>(now.systemUser + now.systemKernelBusy + now.systemIdle) -
                       static_cast<double>(reference.systemUser + reference.systemKernelBusy + reference.systemIdle);
    if (all == 0.0)
        return 0.0f;
    return static_cast<float>(processorCount * (100.0 * process / all));
}

float ProcessUsageSampler::CpuAverageTotal(const CpuTimeSnapshot& now) const
{
    return ProcessAverage(now, TotalReference());
}

float ProcessUsageSampler::CpuAverageSample(const CpuTimeSnapshot& now) const
{
    const size_t count = snapshots.size();
    size_t slot = 0;
    if (taken >= count + 1)
        slot = (taken - 2) % count;
    else if (taken >= 2)
        slot = taken - 2;
    return ProcessAverage(now, snapshots[slot]);
}

float ProcessUsageSampler::SystemCpuAverage(const CpuTimeSnapshot& now) const
{
    const CpuTimeSnapshot& reference = TotalReference();
    const double busy = static_cast<double>(now.systemUser + now.systemKernelBusy) -
                        static_cast<double>(reference.systemUser + reference.systemKernelBusy);
    const double all = busy + static_cast<double>(now.systemIdle) - static_cast<double>(reference.systemIdle);
    if (all == 0.0)
        return 0.0f;
    return static_cast<float>(100.0 * busy / all);
}

}  // namespace Vesk::Performance
