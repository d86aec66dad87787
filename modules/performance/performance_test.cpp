#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "app/testing/local_api_app.h"
#include "foundation/system/system_information.h"
#include "modules/performance/performance.h"
#include "modules/performance/process_usage.h"
#include "test-support/process_memory.h"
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

    // Beyond the cap (the App's own children are tracked unchecked) a refused request drops
    // nothing, not even a process that has exited.
    proc.SetProcess(7900, 0, 0, 20, 1, ::getuid());
    RegisterPerformanceProcess(7900);
    proc.RemoveProcess(7000);
    proc.SetProcess(7901, 0, 0, 20, 1, ::getuid());
    EXPECT_FALSE(RegisterPerformanceProcessChecked(7901));
    EXPECT_EQ(PerformanceTesting::TrackedIds().size(), kMaxTrackedProcesses + 1);
}

// The restart's count sizes every tracked process's ring: out of range it is refused with 400
// before anything is reported or reset.
TEST_F(PerformanceRegistryTest, RestartRefusesCountsOutOfRangeAndChangesNothing)
{
    const uint32_t self = static_cast<uint32_t>(::getpid());
    StartPerformanceModule(nullptr, []() {});
    proc.SetMachine(100, 0, 0);
    proc.SetProcess(self, 30, 0, 10, 1, ::getuid());
    struct Case {
        int32_t sampleLength;
        int32_t sampleCount;
        bool accepted;
    };
    const Case cases[] = {
        {0, -1, false}, {0, kMaxSampleCount + 1, false}, {0, 4'000'000, false}, {0, 2147483647, false},
        {-1, 0, false}, {-2147483647 - 1, 5, false},   {0, kMaxSampleCount, true}, {1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleLength) + " s, " + std::to_string(c.sampleCount) + " samples");
        const auto result = RestartPerformanceReport(c.sampleLength, c.sampleCount);
        EXPECT_EQ(result.IsOk(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(result.value.size(), 1u);
            continue;
        }
        EXPECT_EQ(result.responseInfo.statusCode, 400);
        EXPECT_TRUE(result.value.empty());
        // Not re-initialised: the average still runs from the start.
        const std::vector<BindingProperty> report = PerfReportProcesses();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_FLOAT_EQ(static_cast<float>(report[0].GetMember("CpuAvgTotal").GetDoubleOr(-1)), 30.0f);
    }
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
    const std::vector<BindingProperty> before = RestartPerformanceReport(0, 0).value;
    ASSERT_EQ(before.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(entry(before, 8001).GetMember("CpuAvgTotal").GetDoubleOr(-1)), 30.0f);
    EXPECT_EQ(entry(before, self).GetMember("ProcessType").ToString(), "Primary");
    EXPECT_EQ(entry(before, 8001).GetMember("ProcessType").ToString(), "Secondary");
    const std::vector<BindingProperty> after = PerfReportProcesses();
    EXPECT_FLOAT_EQ(static_cast<float>(entry(after, 8001).GetMember("CpuAvgTotal").GetDoubleOr(-1)), 0.0f);
    EXPECT_EQ(entry(after, 8001).GetMember("WorkingSetSize").GetUnsignedOr(0), 1024u);
}

// Over the real local API: a count that would size every tracked process's ring beyond the limit
// (4,000,000 cost 156 MB, 2^31 - 1 ended the process) is refused with 400 before anything is
// allocated, and the back end goes on serving.
TEST(PerformanceRoutes, RestartCountsAreBoundedOverTheLocalApi)
{
    PerformanceTesting::Reset();
    Vesk::Testing::TempDir dir;
    Client::Testing::LocalApiApp local(dir.Path());
    ASSERT_TRUE(local.Start([](Client::App& app) {
        app.Steps().registerPerformance = [&app] { StartPerformanceModule(&app.GetServer(), []() {}); };
    }));
    const std::string restart = "/performance/v1/report/restart";
    const int64_t before = static_cast<int64_t>(Vesk::Testing::ResidentBytes());
    for (const std::string query : {"sampleCount=4000000", "sampleCount=2147483647", "sampleCount=1025",
                                    "sampleCount=-1", "sampleLength=-6"}) {
        SCOPED_TRACE(query);
        const Vesk::Testing::CurlAnswer answer = local.Call("POST", restart + "?" + query);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(query[6] == 'C' ? "sampleCount must be from 0 to 1024."
                                                   : "sampleLength must not be negative."),
                  std::string::npos)
            << answer.body;
    }
    const int64_t grown = static_cast<int64_t>(Vesk::Testing::ResidentBytes()) - before;
    EXPECT_LT(grown, 32 << 20);

    const Vesk::Testing::CurlAnswer accepted = local.Call("POST", restart + "?sampleCount=1024&sampleLength=1");
    EXPECT_EQ(accepted.status, 200);
    EXPECT_NE(accepted.body.find("\"ProcessType\":\"Primary\""), std::string::npos) << accepted.body;
    local.Stop();
    PerformanceTesting::Reset();
}

}  // namespace
}  // namespace Vesk::Performance
