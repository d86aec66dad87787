#include "modules/performance/performance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "app/app_routes.h"
#include "foundation/clocks.h"
#include "foundation/system/system_information.h"
#include "foundation/system_info.h"
#include "modules/performance/process_usage.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Performance {
namespace {

std::string FormatFixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    return buffer;
}

uint32_t CurrentProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

class SamplerImpl;

// The list of samplers and what they share; every access holds `mutex`.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<SamplerImpl*> samplers;
    ProcReader reader;
    std::function<int64_t()> clock;
    uint32_t processorCount = 0;

    int64_t Now() const { return clock ? clock() : static_cast<int64_t>(GetSteadyTimeMs()); }
    uint32_t Processors() const { return processorCount != 0 ? processorCount : GetProcessorCount(); }
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

class SamplerImpl final : public PerformanceSampler {
public:
    SamplerImpl(uint32_t count, uint32_t length) : sampleCount(count), sampleLength(length) {}
    ~SamplerImpl() override
    {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        auto& list = registry.samplers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    void Reset(uint32_t length, uint32_t count) override
    {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        sampleLength = length;
        sampleCount = count;
        lastSampleMs = registry.Now();
        for (auto& [id, process] : processes) {
            process.Init(registry.reader, id, sampleCount, registry.Processors());
            process.RefreshMemory(registry.reader);
        }
    }

    void Summarize(std::unordered_map<std::string, std::string>& map, bool full) override
    {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        std::map<std::string, float> sums;
        const uint32_t self = CurrentProcessId();
        for (auto& [id, process] : processes) {
            const CpuTimeSnapshot now = registry.reader.TakeSnapshot(id);
            const std::string prefix = id == self ? "perf.primary." : "perf.secondary.";
            if (id == self)
                sums[prefix + "sysavg"] += process.SystemCpuAverage(now);
            sums[prefix + "cpuavg"] += process.CpuAverageTotal(now);
            sums[prefix + "memoryuse"] += process.MemoryUseMiB();
            if (full)
                sums[prefix + "memorypvt"] += process.MemoryPrivateMiB();
        }
        for (const auto& [key, sum] : sums)
            map.emplace(key, FormatFixed(sum, 3));
    }

    void RefreshMemory() override
    {
        Registry& registry = GetRegistry();
        std::lock_guard lock(registry.mutex);
        for (auto& [id, process] : processes)
            process.RefreshMemory(registry.reader);
    }

    // With the registry's mutex held.
    bool Tracks(uint32_t id) const { return processes.count(id) != 0; }
    void Track(uint32_t id, uint32_t ringSize)
    {
        Registry& registry = GetRegistry();
        ProcessUsageSampler& process = processes[id];
        process.Init(registry.reader, id, ringSize, registry.Processors());
        process.RefreshMemory(registry.reader);
    }
    // Is the tracked process still the one running under its id (same start time)?
    static bool IsLive(uint32_t id, const ProcessUsageSampler& process)
    {
        const uint64_t start = GetRegistry().reader.StartTime(id);
        return start != 0 && start == process.StartTime();
    }
    size_t LiveCount() const
    {
        return static_cast<size_t>(std::count_if(processes.begin(), processes.end(),
                                                 [](const auto& entry) { return IsLive(entry.first, entry.second); }));
    }
    // Drops processes that have exited or whose id now names another process.
    void DropExited()
    {
        std::erase_if(processes, [](const auto& entry) { return !IsLive(entry.first, entry.second); });
    }

    std::map<uint32_t, ProcessUsageSampler> processes;
    uint32_t sampleCount;
    uint32_t sampleLength;
    int64_t lastSampleMs = 0;
};

// The process-wide sampler: 20 samples, 6 seconds apart.
SamplerImpl& ProcessWideSampler()
{
    static SamplerImpl sampler(20, 6);
    return sampler;
}

bool Listed(SamplerImpl* sampler)
{
    auto& list = GetRegistry().samplers;
    return std::find(list.begin(), list.end(), sampler) != list.end();
}

// Is `id` this process or one of its descendants?
bool IsDescendant(const ProcReader& reader, uint32_t id)
{
    const uint32_t self = CurrentProcessId();
    for (int depth = 0; depth < 64 && id > 1; ++depth) {
        if (id == self)
            return true;
        uint32_t parent = 0;
        uint32_t user = 0;
        if (!reader.ReadOwner(id, parent, user))
            return false;
        id = parent;
    }
    return false;
}

void TrackLocked(uint32_t id)
{
    Registry& registry = GetRegistry();
    for (SamplerImpl* sampler : registry.samplers) {
        if (!sampler->Tracks(id))
            sampler->Track(id, sampler->sampleCount);
    }
    // The process-wide sampler tracks even before it is listed (the memory route adds to it).
    SamplerImpl& wide = ProcessWideSampler();
    if (!Listed(&wide) && !wide.Tracks(id))
        wide.Track(id, wide.sampleCount);
}

BindingProperty MemoryStatusLocked(uint32_t id)
{
    Registry& registry = GetRegistry();
    if (id == 0)
        id = CurrentProcessId();
    const ProcessMemoryFigures figures = registry.reader.ReadMemory(id);
    SamplerImpl& wide = ProcessWideSampler();
    if (!wide.Tracks(id) && wide.processes.size() < kMaxTrackedProcesses)
        wide.Track(id, wide.sampleCount);
    BindingProperty status = BindingProperty::NewStructure();
    status["PageFaultCount"].SetUnsigned(figures.pageFaultCount);
    status["PeakWorkingSetSize"].SetUnsigned(figures.peakWorkingSet / 1024);
    status["WorkingSetSize"].SetUnsigned(figures.workingSet / 1024);
    status["PagefileUsage"].SetUnsigned(figures.pagefileUsage / 1024);
    status["PeakPagefileUsage"].SetUnsigned(figures.peakPagefileUsage / 1024);
    auto found = wide.processes.find(id);
    const CpuTimeSnapshot now = registry.reader.TakeSnapshot(id);
    const bool tracked = found != wide.processes.end();
    status["CpuAvgTotal"].SetFloat(tracked ? found->second.CpuAverageTotal(now) : 0.0f);
    status["CpuAvgPeriod"].SetFloat(tracked ? found->second.CpuAveragePeriod(now) : 0.0f);
    status["CpuAvgSample"].SetFloat(tracked ? found->second.CpuAverageSample(now) : 0.0f);
    status["CpuAvgSystemTotal"].SetFloat(tracked ? found->second.SystemCpuAverage(now) : 0.0f);
    return status;
}

std::vector<BindingProperty> ReportLocked()
{
    std::vector<BindingProperty> report;
    std::vector<uint32_t> ids;
    for (const auto& entry : ProcessWideSampler().processes)
        ids.push_back(entry.first);
    for (uint32_t id : ids) {
        BindingProperty status = MemoryStatusLocked(id);
        status["ProcessId"].SetUnsigned(id);
        status["ProcessType"].SetString(id == CurrentProcessId() ? "Primary" : "Secondary");
        report.push_back(std::move(status));
    }
    return report;
}

}  // namespace

PerformanceSampler::~PerformanceSampler() = default;

std::unique_ptr<PerformanceSampler> CreatePerformanceSampler()
{
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto sampler = std::make_unique<SamplerImpl>(0, 0);
    for (const auto& entry : ProcessWideSampler().processes)
        sampler->Track(entry.first, 1);
    registry.samplers.push_back(sampler.get());
    return sampler;
}

void StartPerformanceModule(RemotingServer* server, const std::function<void()>& startCollection)
{
    if (startCollection) {
        startCollection();
    } else {
        // Logging on also fixes the SSE level of the hardware summary ("hw.cpu.sseversion").
        SystemInformation::Instance().SetHardwareInfoLogging(true);
        SystemInformation::Instance().StartHardwareInfoCollection(6);
    }

    if (server != nullptr) {
        using Client::RegisterRestGet;
        using Client::RegisterRestPost;
        RegisterRestGet(*server, "/performance/v1/memory", []() { return ProcessMemoryStatus(0); })
            .SetHelp("Returns process memory status");
        RegisterRestGet(*server, "/performance/v1/system-info",
                        [](const int32_t* full) { return PerformanceSystemInfo(full != nullptr ? *full : 0); })
            .AddArgument("full", "Returns all available system information", kArgumentLocationAny)
            .SetHelp("Returns hardware and software specs for the machine the client is running on.");
        RegisterRestPost(*server, "/performance/v1/process/{processId}",
                         [](int32_t processId) -> RemotingTypedResult<void> {
                             if (processId <= 0 || !RegisterPerformanceProcessChecked(static_cast<uint32_t>(processId)))
                                 return RemotingTypedResult<void>::Error(403, "Process cannot be tracked.");
                             return RemotingTypedResult<void>();
                         })
            .AddArgument("processId", "Id of the process to track performance information.", kArgumentLocationPath)
            .SetHelp("Registers the process and includes it with the performance information.")
            .AddTag("performance");
        RegisterRestGet(*server, "/performance/v1/report", []() { return PerfReportProcesses(); })
            .SetHelp("Returns the various performance information for the cef processes")
            .AddTag("performance");
        RegisterRestPost(*server, "/performance/v1/report/restart",
                         [](const int32_t* sampleLength, const int32_t* sampleCount) {
                             return RestartPerformanceReport(sampleLength != nullptr ? *sampleLength : 0,
                                                             sampleCount != nullptr ? *sampleCount : 0);
                         })
            .AddArgument("sampleLength", "Time in seconds for each CPU timing sample.", kArgumentLocationAny)
            .AddArgument("sampleCount", "Number of samples to record.", kArgumentLocationAny)
            .SetHelp("Restarts the CPU timing information and returns the results from PerfReportProcesses");
    }

    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (!Listed(&ProcessWideSampler()))
        registry.samplers.push_back(&ProcessWideSampler());
    TrackLocked(CurrentProcessId());
}

void PerformanceTick()
{
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    for (SamplerImpl* sampler : registry.samplers) {
        if (sampler->sampleCount == 0 || sampler->sampleLength == 0)
            continue;
        const int64_t now = registry.Now();
        if (now < static_cast<int64_t>(sampler->sampleLength) * 1000 + sampler->lastSampleMs)
            continue;
        // One read of the machine's times per tick and one stat read per process, which also
        // tells whether the process is still the one tracked (same start time).
        const CpuTimeSnapshot machine = registry.reader.ReadMachineTimes();
        for (auto it = sampler->processes.begin(); it != sampler->processes.end();) {
            const ProcessTimes times = registry.reader.ReadProcessTimes(it->first);
            if (!times.valid || times.startTime != it->second.StartTime()) {
                it = sampler->processes.erase(it);
                continue;
            }
            CpuTimeSnapshot snapshot = machine;
            snapshot.processUser = times.user;
            snapshot.processKernel = times.kernel;
            it->second.StoreSample(snapshot);
            ++it;
        }
        sampler->lastSampleMs = now;
    }
}

void RegisterPerformanceProcess(uint32_t processId)
{
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    TrackLocked(processId == 0 ? CurrentProcessId() : processId);
}

bool RegisterPerformanceProcessChecked(uint32_t processId)
{
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (ProcessWideSampler().Tracks(processId))
        return true;
    uint32_t parent = 0;
    uint32_t user = 0;
    if (registry.reader.StartTime(processId) == 0 || !registry.reader.ReadOwner(processId, parent, user))
        return false;
    if (user != static_cast<uint32_t>(::getuid()) && !IsDescendant(registry.reader, processId))
        return false;
    // Exited processes make room, but only for a process that is taken: a refusal changes nothing.
    if (ProcessWideSampler().LiveCount() >= kMaxTrackedProcesses)
        return false;
    ProcessWideSampler().DropExited();
    TrackLocked(processId);
    return true;
}

BindingProperty ProcessMemoryStatus(uint32_t processId)
{
    std::lock_guard lock(GetRegistry().mutex);
    return MemoryStatusLocked(processId);
}

std::vector<BindingProperty> PerfReportProcesses()
{
    std::lock_guard lock(GetRegistry().mutex);
    return ReportLocked();
}

RemotingTypedResult<std::vector<BindingProperty>> RestartPerformanceReport(int32_t sampleLength, int32_t sampleCount)
{
    // The count sizes every tracked process's ring: checked before anything is read or changed.
    if (sampleCount < 0 || sampleCount > kMaxSampleCount)
        return RemotingTypedResult<void>(400, "sampleCount must be from 0 to " + std::to_string(kMaxSampleCount) + ".");
    if (sampleLength < 0)
        return RemotingTypedResult<void>::Error(400, "sampleLength must not be negative.");
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<BindingProperty> report = ReportLocked();
    SamplerImpl& wide = ProcessWideSampler();
    wide.Reset(sampleLength > 0 ? static_cast<uint32_t>(sampleLength) : wide.sampleLength,
               sampleCount > 0 ? static_cast<uint32_t>(sampleCount) : wide.sampleCount);
    return report;
}

BindingProperty PerformanceSystemInfo(int32_t full)
{
    SystemInformation& info = SystemInformation::Instance();
    BindingProperty result = BindingProperty::NewStructure();
    if (full != 0) {
        HardwareSummaryList list;
        info.FillHardwareSummary(list);
        for (const auto& [name, value] : list.Items())
            result[name].SetString(value);
        return result;
    }
    result["CPUName"].SetString(info.GetCpuName());
    result["GPUName"].SetString(info.GetSelectedGpuDescription());
    result["OSVersion"].SetString(info.GetOsText());
    result["PhysicalMemory"].SetUnsigned(info.GetPhysicalMemoryBytes());
    result["CoreCount"].SetUnsigned(GetProcessorCount());
    result["GPUMemory"].SetUnsigned(info.GetGpuMemoryBytes());
    std::string driver = info.GetSelectedGpuDriverVersion();
    result["GPUDriver"].SetString(driver.empty() ? std::string("UNKNOWN") : driver);
    return result;
}

void GatherSummaryData(std::unordered_map<std::string, std::string>& map, bool full)
{
    ProcessWideSampler().Summarize(map, full);
    if (!full)
        return;
    SystemInformation& info = SystemInformation::Instance();
    HardwareSummaryList list;
    info.FillHardwareSummary(list);
    static const std::pair<const char*, const char*> kRows[] = {
        {"hw.graphics.directx", "mDirectXVersionLongEnglish"},
        {"hw.system.manufacturer", "mSystemManufacturerEnglish"},
        {"hw.system.model", "mSystemModelEnglish"},
        {"hw.cpu.description", "mProcessorEnglish"},
        {"hw.graphics.modelVersion1", "mDescription00"},
        {"hw.graphics.driverVersion1", "mDriverVersion00"},
        {"hw.graphics.memory1", "mDisplayMemoryEnglish00"},
        {"hw.graphics.modelVersion2", "mDescription01"},
        {"hw.graphics.driverVersion2", "mDriverVersion01"},
        {"hw.graphics.memory2", "mDisplayMemoryEnglish01"},
    };
    for (const auto& [key, name] : kRows) {
        const std::string* value = list.Find(name);
        if (value == nullptr)
            continue;
        if (std::string(name).rfind("mDisplayMemoryEnglish", 0) == 0)
            map[key] = FormatFixed(static_cast<double>(std::strtoull(value->c_str(), nullptr, 10)) / 1048576.0, 3);
        else
            map[key] = *value;
    }
    map["hw.cpu.sseversion"] = std::to_string(info.GetSseLevel());
    static const std::pair<const char*, const char*> kDisplay[] = {
        {"hw.graphics.displaywidth1", "mWidth00"},
        {"hw.graphics.displayheight1", "mHeight00"},
        {"hw.graphics.displaywidth2", "mWidth01"},
        {"hw.graphics.displayheight2", "mHeight01"},
    };
    for (const auto& [key, name] : kDisplay) {
        const std::string* value = list.Find(name);
        map[key] = value != nullptr ? *value : std::string();
    }
    map["hw.memory.total"] = std::to_string(info.GetPhysicalMemoryBytes() / 1048576);
}

void PerformanceTesting::SetProcRoot(const std::string& root)
{
    std::lock_guard lock(GetRegistry().mutex);
    GetRegistry().reader = ProcReader(root);
}

void PerformanceTesting::SetClock(std::function<int64_t()> steadyMs)
{
    std::lock_guard lock(GetRegistry().mutex);
    GetRegistry().clock = std::move(steadyMs);
}

void PerformanceTesting::SetProcessorCount(uint32_t count)
{
    std::lock_guard lock(GetRegistry().mutex);
    GetRegistry().processorCount = count;
}

void PerformanceTesting::Reset()
{
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    SamplerImpl& wide = ProcessWideSampler();
    auto& list = registry.samplers;
    list.erase(std::remove(list.begin(), list.end(), &wide), list.end());
    wide.processes.clear();
    wide.sampleCount = 20;
    wide.sampleLength = 6;
    wide.lastSampleMs = 0;
}

std::vector<uint32_t> PerformanceTesting::TrackedIds()
{
    std::lock_guard lock(GetRegistry().mutex);
    std::vector<uint32_t> ids;
    for (const auto& entry : ProcessWideSampler().processes)
        ids.push_back(entry.first);
    return ids;
}

}  // namespace Vesk::Performance
