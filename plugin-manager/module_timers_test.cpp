// Timers and queued jobs under an injected clock: the recording core keeps each queued job with
// its delay, and the test runs them by hand at the times it chooses.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/testing/module_test_plugin.h"

namespace Vesk::Client {
namespace {

using Testing::ModuleFixture;

constexpr int64_t kSecond = 1'000'000'000;

class TimerTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        Connect();
        plugin->SetClock([this] { return now; });
        core.jobs.clear();
    }
    // Sets the clock and runs the first queued job.
    void RunAt(double seconds)
    {
        now = static_cast<int64_t>(seconds * 1e9);
        ASSERT_TRUE(core.RunNextJob());
    }
    std::vector<double> Delays() const
    {
        std::vector<double> delays;
        for (const auto& job : core.jobs)
            delays.push_back(job.delaySeconds);
        return delays;
    }

    int64_t now = 0;
    std::vector<std::string> runs;
};

TEST_F(TimerTest, APeriodicTimerCountsEachDueTimeFromThePreviousOne)
{
    plugin->CreateTimer("poll", 1.5, [this] { runs.push_back("poll at " + std::to_string(now / 100'000'000)); });
    ASSERT_EQ(core.jobs.size(), 1u);
    EXPECT_EQ(core.jobs[0].name, "Timer: poll");
    EXPECT_DOUBLE_EQ(core.jobs[0].delaySeconds, 1.5);
    EXPECT_FALSE(core.jobs[0].system);

    RunAt(1.5);
    EXPECT_EQ(Delays(), std::vector<double>{1.5});  // due at 3.0
    RunAt(3.2);                                     // late: the schedule does not shift
    ASSERT_EQ(core.jobs.size(), 1u);
    EXPECT_NEAR(core.jobs[0].delaySeconds, 1.3, 1e-9);  // due at 4.5
    RunAt(6.5);  // later than a period: the next one is due at once
    EXPECT_EQ(Delays(), std::vector<double>{0.0});
    EXPECT_EQ(runs, (std::vector<std::string>{"poll at 15", "poll at 32", "poll at 65"}));
}

TEST_F(TimerTest, CreatingANameAgainSupersedesTheEarlierSchedule)
{
    plugin->CreateTimer("poll", 10, [this] { runs.push_back("old"); });
    now = 3 * kSecond;
    plugin->CreateTimer("poll", 1, [this] { runs.push_back("new"); });
    EXPECT_EQ(Delays(), (std::vector<double>{10.0, 1.0}));
    // The old schedule's job (due at 10) finds a newer generation: it neither runs nor re-queues.
    RunAt(10);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(Delays(), std::vector<double>{1.0});
    RunAt(10);  // the new schedule, due at 4, runs late; its next due time is 5
    EXPECT_EQ(runs, std::vector<std::string>{"new"});
    EXPECT_EQ(Delays(), std::vector<double>{0.0});
}

TEST_F(TimerTest, DestroyingATimerFromItsCallbackStopsIt)
{
    plugin->CreateTimer("once", 1, [this] {
        runs.push_back("ran");
        plugin->DestroyTimer("once");
    });
    RunAt(1);
    EXPECT_EQ(runs, std::vector<std::string>{"ran"});
    EXPECT_TRUE(core.jobs.empty());
    EXPECT_FALSE(plugin->HasTimer("once"));
    EXPECT_EQ(plugin->PendingJobCount(), 0u);
    plugin->DestroyTimer("once");  // nothing left: nothing happens
}

TEST_F(TimerTest, APeriodOfZeroRunsAtOnceThenNoMoreOftenThanTheMinimum)
{
    plugin->CreateTimer("busy", 0, [this] { runs.push_back("busy"); });
    EXPECT_EQ(Delays(), std::vector<double>{0.0});
    RunAt(0);
    ASSERT_EQ(core.jobs.size(), 1u);
    EXPECT_NEAR(core.jobs[0].delaySeconds, AppModule::kMinimumTimerPeriodSeconds, 1e-9);
}

TEST_F(TimerTest, JobsInThePastRunAtOnceAndRefusedJobsAreDroppedAndLogged)
{
    now = 5 * kSecond;
    int ran = 0;
    EXPECT_NE(plugin->QueueJobAt("late", [&ran] { ++ran; }, 1 * kSecond), 0u);
    EXPECT_EQ(Delays(), std::vector<double>{0.0});
    EXPECT_EQ(plugin->PendingJobCount(), 1u);
    RunAt(5);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(plugin->PendingJobCount(), 0u);

    core.refuseJobs = true;
    TakeLog();
    EXPECT_EQ(plugin->QueueJobAt("refused", [&ran] { ++ran; }, 6 * kSecond), 0u);
    EXPECT_EQ(plugin->PendingJobCount(), 0u);
    plugin->CreateTimer("stopped", 1, [] {});
    const std::vector<std::string> lines = TakeLog();
    EXPECT_TRUE(LogHas(lines, "job \"refused\" was not queued")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(LogHas(lines, "job \"Timer: stopped\" was not queued"));
    EXPECT_EQ(plugin->PendingJobCount(), 0u);
}

TEST_F(TimerTest, RunOnceTimers)
{
    RunOnceTimer timer(*plugin, "retry");
    timer.Schedule(2, [this] { runs.push_back("first"); });
    now = 1 * kSecond;
    timer.Schedule(2, [this] { runs.push_back("second"); });
    EXPECT_EQ(timer.CurrentName(), "retry-2");
    ASSERT_EQ(core.jobs.size(), 2u);
    EXPECT_EQ(core.jobs[0].name, "Timer: retry-1");
    EXPECT_EQ(core.jobs[1].name, "Timer: retry-2");
    RunAt(2);  // the cancelled first schedule
    RunAt(3);
    EXPECT_EQ(runs, std::vector<std::string>{"second"});
    EXPECT_FALSE(timer.IsScheduled());
    EXPECT_TRUE(core.jobs.empty());  // not repeated
    timer.Cancel();                  // already ran: nothing

    // Rescheduled from inside its own callable: the new schedule survives the old one's removal.
    timer.Schedule(0, [this, &timer] {
        runs.push_back("again");
        if (runs.size() < 3)
            timer.Schedule(1, [this] { runs.push_back("last"); });
    });
    RunAt(3);
    EXPECT_TRUE(timer.IsScheduled());
    RunAt(4);
    EXPECT_EQ(runs, (std::vector<std::string>{"second", "again", "last"}));
    EXPECT_FALSE(plugin->HasTimer("retry-3"));
    EXPECT_FALSE(plugin->HasTimer("retry-4"));
}

TEST_F(TimerTest, AwaitingAFutureYieldsUntilItIsReady)
{
    std::promise<int> promise;
    int yieldsLeft = 3;
    core.onYield = [&] {
        if (--yieldsLeft == 0)
            promise.set_value(42);
    };
    core.calls.clear();
    EXPECT_EQ(plugin->AwaitFuture(promise.get_future()), 42);
    EXPECT_EQ(core.yields, 3);
    ASSERT_EQ(core.calls.size(), 2u);
    EXPECT_EQ(core.calls[0].rfind("trace Wait: future<", 0), 0u) << core.calls[0];
    EXPECT_EQ(core.calls[1], "end trace");

    // Ready at once: no label, no yield.
    std::promise<int> ready;
    ready.set_value(1);
    core.calls.clear();
    EXPECT_EQ(plugin->AwaitFuture(ready.get_future()), 1);
    EXPECT_TRUE(core.calls.empty());
    EXPECT_THROW(plugin->AwaitFuture(std::future<int>()), std::future_error);
}

// A sleep yields at least once, lasts at least its time under one "Wait: sleep" label, and ends
// early when the module stops or the scheduler stops (its exception passes, the label closes).
TEST_F(TimerTest, SleepingYieldsUntilTheTimeIsUpOrTheModuleStops)
{
    struct SchedulerStopped {};
    struct Row {
        const char* name;
        uint32_t milliseconds;
        int stopAtYield;       // 0: never
        bool schedulerStops;   // the stop comes as the scheduler's exception instead
        bool result;
        std::chrono::milliseconds atLeast;
    };
    const Row rows[] = {
        {"zero", 0, 0, false, true, std::chrono::milliseconds(0)},
        {"ten milliseconds", 10, 0, false, true, std::chrono::milliseconds(10)},
        {"the scheduler stops", 60'000, 3, true, false, std::chrono::milliseconds(0)},
        {"the module stops", 60'000, 2, false, false, std::chrono::milliseconds(0)},  // last: it stays stopping
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core.calls.clear();
        core.yields = 0;
        core.onYield = [&] {
            if (core.yields != row.stopAtYield)
                return;
            if (row.schedulerStops)
                throw SchedulerStopped();
            plugin->MarkStopping();
        };
        const auto start = std::chrono::steady_clock::now();
        bool result = !row.result;
        bool thrown = false;
        try {
            result = plugin->SleepFor(row.milliseconds);
        } catch (const SchedulerStopped&) {
            thrown = true;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(thrown, row.schedulerStops);
        if (!row.schedulerStops) {
            EXPECT_EQ(result, row.result);
        }
        EXPECT_GE(elapsed, row.atLeast);
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        EXPECT_GE(core.yields, 1);
        if (row.stopAtYield != 0) {
            EXPECT_EQ(core.yields, row.stopAtYield);
        }
        if (row.milliseconds == 0) {
            EXPECT_EQ(core.yields, 1);
        }
        EXPECT_EQ(core.calls, (std::vector<std::string>{"trace Wait: sleep 0", "end trace"}));
    }
    core.onYield = nullptr;
}

}  // namespace
}  // namespace Vesk::Client
