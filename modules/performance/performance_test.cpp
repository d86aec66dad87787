#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "foundation/system/system_information.h"
#include "modules/performance/performance.h"
#include "modules/performance/process_usage.h"
#include "test-support/temp_dir.h"

namespace Vesk::Performance {
namespace {

// A fake /proc tree: the machine's "cpu" line and per-process stat and status files (times in ticks).
class FakeProc {
public:
    const std::string& Root() const { return dir.Path(); }
    void SetMachine(uint64_t user, uint64_t system, uint64_t idle)
    {
        dir.WriteFile("proc/stat", "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
                                       std::to_string(idle) + " 0 0 0 0 0 0\nbtime 1\n");
    }
    void SetProcess(uint32_t id, uint64_t utime, uint64_t stime, uint64_t start = 77, uint32_t parent = 1,
                    uint32_t user = 0)
    {
        std::string stat = std::to_string(id) + " (some name) S " + std::to_string(parent);
        for (int field = 5; field <= 22; ++field) {
            std::string value = "0";
            if (field == 10)
                value = "3";  // minor faults
            if (field == 12)
                value = "2";  // major faults
            if (field == 14)
                value = std::to_string(utime);
            if (field == 15)
                value = std::to_string(stime);
            if (field == 22)
                value = std::to_string(start);
            stat += " " + value;
        }
        const std::string folder = "proc/" + std::to_string(id);
        dir.WriteFile(folder + "/stat", stat + "\n");
        dir.WriteFile(folder + "/status", "Name:\tx\nPPid:\t" + std::to_string(parent) + "\nUid:\t" +
                                              std::to_string(user) + "\t0\t0\t0\nVmPeak:\t 4096 kB\n"
                                              "VmHWM:\t 2048 kB\nVmRSS:\t 1024 kB\nRssAnon:\t 512 kB\nVmSwap:\t 0 kB\n");
    }
    void RemoveProcess(uint32_t id) { std::filesystem::remove_all(dir.Path() + "/proc/" + std::to_string(id)); }

private:
    Testing::TempDir dir;
};

// Snapshot k: the machine has run 100 k ticks (all user time), the process k*k ticks. Against a
// reference k the process average with 2 processors is 2 * (10 + k) at snapshot 10.
void SetSnapshot(FakeProc& proc, uint32_t id, uint64_t k)
{
    proc.SetMachine(100 * k, 0, 0);
    proc.SetProcess(id, k * k, 0);
}

TEST(ProcessUsageSampler, ReferenceSlotsOfTheRing)
{
    struct Case {
        uint32_t sampleCount;
        uint32_t samples;
        uint64_t totalReference;
        uint64_t sampleReference;
    };
    const Case cases[] = {
        {3, 0, 0, 0}, {3, 1, 1, 1}, {3, 2, 1, 1}, {3, 3, 2, 2}, {3, 4, 3, 3}, {3, 5, 4, 4},
        {1, 3, 3, 3}, {0, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ring " + std::to_string(c.sampleCount) + ", samples " + std::to_string(c.samples));
        FakeProc proc;
        ProcReader reader(proc.Root());
        SetSnapshot(proc, 4242, 0);
        ProcessUsageSampler sampler;
        sampler.Init(reader, 4242, c.sampleCount, 2);
        for (uint64_t k = 1; k <= c.samples; ++k) {
            SetSnapshot(proc, 4242, k);
            sampler.TakeSample(reader);
        }
        SetSnapshot(proc, 4242, 10);
        const CpuTimeSnapshot now = reader.TakeSnapshot(4242);
        EXPECT_FLOAT_EQ(sampler.CpuAverageTotal(now), 2.0f * (10 + c.totalReference));
        EXPECT_FLOAT_EQ(sampler.CpuAveragePeriod(now), sampler.CpuAverageTotal(now));
        EXPECT_FLOAT_EQ(sampler.CpuAverageSample(now), 2.0f * (10 + c.sampleReference));
    }
}

TEST(ProcessUsageSampler, SystemAverageAndMemoryFigures)
{
    FakeProc proc;
    ProcReader reader(proc.Root());
    proc.SetMachine(100, 50, 850);
    proc.SetProcess(7, 10, 5);
    ProcessUsageSampler sampler;
    sampler.Init(reader, 7, 20, 4);
    // Idle time is the only change: the machine was idle and so was the process.
    proc.SetMachine(100, 50, 950);
    EXPECT_FLOAT_EQ(sampler.SystemCpuAverage(reader.TakeSnapshot(7)), 0.0f);
    EXPECT_FLOAT_EQ(sampler.CpuAverageTotal(reader.TakeSnapshot(7)), 0.0f);
    // +30 user, +20 kernel, +50 idle; the process used 25 ticks on a 4-processor machine.
    proc.SetMachine(130, 70, 900);
    proc.SetProcess(7, 30, 10);
    EXPECT_FLOAT_EQ(sampler.SystemCpuAverage(reader.TakeSnapshot(7)), 50.0f);
    EXPECT_FLOAT_EQ(sampler.CpuAverageTotal(reader.TakeSnapshot(7)), 100.0f);
    // No time passed at all: 0, not a division by zero.
    ProcessUsageSampler still;
    still.Init(reader, 7, 20, 4);
    EXPECT_FLOAT_EQ(still.CpuAverageTotal(reader.TakeSnapshot(7)), 0.0f);

    sampler.RefreshMemory(reader);
    EXPECT_FLOAT_EQ(sampler.MemoryUseMiB(), 1.0f);
    EXPECT_FLOAT_EQ(sampler.MemoryPrivateMiB(), 0.5f);
    const ProcessMemoryFigures figures = reader.ReadMemory(7);
    EXPECT_EQ(figures.pageFaultCount, 5u);
    EXPECT_EQ(figures.peakWorkingSet, 2048u * 1024);
    EXPECT_EQ(figures.peakPagefileUsage, 4096u * 1024);
    // A process that is gone keeps its last figures.
    proc.RemoveProcess(7);
    sampler.RefreshMemory(reader);
    EXPECT_FLOAT_EQ(sampler.MemoryUseMiB(), 1.0f);
    EXPECT_EQ(reader.StartTime(7), 0u);
}

class PerformanceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PerformanceTesting::Reset();
        PerformanceTesting::SetProcRoot(proc.Root());
        PerformanceTesting::SetClock([this]() { return now; });
        PerformanceTesting::SetProcessorCount(1);
        proc.SetMachine(0, 0, 0);
        proc.SetProcess(static_cast<uint32_t>(::getpid()), 0, 0, 10, 1, ::getuid());
    }
    void TearDown() override
    {
        PerformanceTesting::Reset();
        PerformanceTesting::SetProcRoot("");
        PerformanceTesting::SetClock({});
        PerformanceTesting::SetProcessorCount(0);
    }

    FakeProc proc;
    int64_t now = 1000;
};

TEST_F(PerformanceRegistryTest, ProcessRouteTracksOnlyOwnOrChildProcesses)
{
    const uint32_t self = static_cast<uint32_t>(::getpid());
    const uint32_t otherUser = ::getuid() + 1000;
    proc.SetProcess(5000, 0, 0, 11, self, otherUser);  // a child of another user
    proc.SetProcess(5001, 0, 0, 12, 1, otherUser);     // a stranger
    proc.SetProcess(5002, 0, 0, 13, 1, ::getuid());    // same user
    struct Case {
        uint32_t id;
        bool accepted;
    };
    const Case cases[] = {{5000, true}, {5001, false}, {5002, true}, {6000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(RegisterPerformanceProcessChecked(c.id), c.accepted) << c.id;
    StartPerformanceModule(nullptr, []() {});
    std::vector<uint32_t> expected{self, 5000, 5002};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PerformanceTesting::TrackedIds(), expected);

    // Exited, or the id now names another process (a new start time): dropped at the next sample.
    proc.RemoveProcess(5000);
    proc.SetProcess(5002, 0, 0, 99, 1, ::getuid());
    PerformanceTick();  // not due yet
    EXPECT_EQ(PerformanceTesting::TrackedIds().size(), 3u);
    now += 6000;
    PerformanceTick();
    EXPECT_EQ(PerformanceTesting::TrackedIds(), (std::vector<uint32_t>{self}));
}

TEST_F(PerformanceRegistryTest, StartedModuleReportsTheProcessorsSseLevel)
{
    SystemInformation& info = SystemInformation::Instance();
    info.SetPreferredGpuName("");
    StartPerformanceModule(nullptr);
    ASSERT_TRUE(info.WaitForCollection(60000));
    std::unordered_map<std::string, std::string> summary;
    GatherSummaryData(summary, true);
    // What the processor's identification gives (compared with /proc/cpuinfo by its own test).
    SystemInformation reference;
    reference.SetHardwareInfoLogging(false);
    ASSERT_NE(reference.GetSseLevel(), 0u);
    EXPECT_EQ(summary["hw.cpu.sseversion"], std::to_string(reference.GetSseLevel()));
}

TEST_F(PerformanceRegistryTest, TrackedProcessesAreCapped)
{
    StartPerformanceModule(nullptr, []() {});
    for (uint32_t id = 7000; id < 7000 + kMaxTrackedProcesses + 5; ++id) {
        proc.SetProcess(id, 0, 0, 20, 1, ::getuid());
        RegisterPerformanceProcessChecked(id);
    }
    EXPECT_EQ(PerformanceTesting::TrackedIds().size(), kMaxTrackedProcesses);
}

TEST_F(PerformanceRegistryTest, SummaryKeysSumsAndRestart)
{
    const uint32_t self = static_cast<uint32_t>(::getpid());
    StartPerformanceModule(nullptr, []() {});
    proc.SetProcess(8001, 0, 0, 20, self, ::getuid());
    proc.SetProcess(8002, 0, 0, 21, self, ::getuid());
    RegisterPerformanceProcess(8001);
    RegisterPerformanceProcess(8002);
    // 100 machine ticks; each child used 30 of them: the secondary average is their sum.
    proc.SetMachine(100, 0, 0);
    proc.SetProcess(8001, 30, 0, 20, self, ::getuid());
    proc.SetProcess(8002, 30, 0, 21, self, ::getuid());
    std::unordered_map<std::string, std::string> summary{{"perf.primary.cpuavg", "kept"}};
    GatherSummaryData(summary, false);
    EXPECT_EQ(summary["perf.primary.cpuavg"], "kept");
    EXPECT_EQ(summary["perf.secondary.cpuavg"], "60.000");
    EXPECT_EQ(summary["perf.secondary.memoryuse"], "2.000");
    EXPECT_EQ(summary["perf.primary.sysavg"], "100.000");
    EXPECT_EQ(summary.count("perf.primary.memorypvt"), 0u);
    EXPECT_EQ(summary.size(), 5u);

    // A restart with zeros keeps the settings, answers the report from before and re-initialises.
    auto entry = [](const std::vector<BindingProperty>& report, uint32_t id) {
        for (const BindingProperty& item : report) {
            if (item.GetMember("ProcessId").GetUnsignedOr(0) == id)
                return item;
        }
        return BindingProperty();
    };
    const std::vector<BindingProperty> before = RestartPerformanceReport(0, 0);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(entry(before, 8001).GetMember("CpuAvgTotal").GetDoubleOr(-1)), 30.0f);
    EXPECT_EQ(entry(before, self).GetMember("ProcessType").ToString(), "Primary");
    EXPECT_EQ(entry(before, 8001).GetMember("ProcessType").ToString(), "Secondary");
    const std::vector<BindingProperty> after = PerfReportProcesses();
    EXPECT_FLOAT_EQ(static_cast<float>(entry(after, 8001).GetMember("CpuAvgTotal").GetDoubleOr(-1)), 0.0f);
    EXPECT_EQ(entry(after, 8001).GetMember("WorkingSetSize").GetUnsignedOr(0), 1024u);
}

}  // namespace
}  // namespace Vesk::Performance
