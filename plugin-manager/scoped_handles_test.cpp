// Scoped timers and weak callbacks of the plug-in base: each ends with its handle, and everything
// the base handed out ends with un-initialisation, also while a callback runs on another thread.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "plugin-manager/testing/module_test_plugin.h"

namespace Vesk::Client {
namespace {

using Testing::ModuleFixture;

class ScopedTimerTest : public ModuleFixture {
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

    int64_t now = 0;
    std::vector<std::string> runs;
};

TEST_F(ScopedTimerTest, ATimerRunsWhileItsHandleLivesAndEndsWithIt)
{
    ScopedTimer timer = plugin->StartTimer("poll", 1, [this] { runs.push_back("poll"); });
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(plugin->ActiveScopedHandleCount(), 1u);
    RunAt(1);
    RunAt(2);
    EXPECT_EQ(runs.size(), 2u);
    ASSERT_EQ(core.jobs.size(), 1u);

    // A move keeps the one schedule; assigning over a live handle ends the timer it held.
    ScopedTimer moved = std::move(timer);
    EXPECT_FALSE(timer.IsActive());
    EXPECT_TRUE(moved.IsActive());
    moved = plugin->StartTimer("other", 5, [this] { runs.push_back("other"); });
    EXPECT_FALSE(plugin->HasTimer("poll"));
    EXPECT_TRUE(plugin->HasTimer("other"));
    RunAt(3);  // the queued run of "poll" finds no timer: nothing runs, nothing is queued again
    EXPECT_EQ(runs.size(), 2u);

    // A timer that cancels its own handle from its callback runs once.
    ScopedTimer once;
    once = plugin->StartTimer("once", 1, [this, &once] {
        runs.push_back("once");
        once.Cancel();
    });
    moved.Cancel();
    EXPECT_EQ(plugin->ActiveScopedHandleCount(), 1u);
    while (core.RunNextJob()) {
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"poll", "poll", "once"}));
    EXPECT_FALSE(once.IsActive());
    EXPECT_FALSE(plugin->HasTimer("once"));
    EXPECT_EQ(plugin->ActiveScopedHandleCount(), 0u);
}

TEST_F(ScopedTimerTest, AHandleEndsOnlyTheScheduleItStarted)
{
    // The name destroyed and created again: the first handle no longer names that timer.
    ScopedTimer first = plugin->StartTimer("poll", 1, [this] { runs.push_back("first"); });
    plugin->DestroyTimer("poll");
    plugin->CreateTimer("poll", 1, [this] { runs.push_back("second"); });
    first.Cancel();
    EXPECT_TRUE(plugin->HasTimer("poll"));
    // A schedule superseded by another handle's: ending the older handle leaves the newer one.
    ScopedTimer older = plugin->StartTimer("tick", 1, [this] { runs.push_back("older"); });
    ScopedTimer newer = plugin->StartTimer("tick", 1, [this] { runs.push_back("newer"); });
    older.Cancel();
    EXPECT_TRUE(plugin->HasTimer("tick"));
    ASSERT_EQ(core.jobs.size(), 4u);
    for (int i = 0; i < 4; ++i)
        RunAt(1);
    EXPECT_EQ(runs, (std::vector<std::string>{"second", "newer"}));
}

TEST_F(ScopedTimerTest, UnInitialisationEndsEveryHandleTheBaseGaveOut)
{
    ScopedTimer kept = plugin->StartTimer("kept", 1, [this] { runs.push_back("kept"); });
    int weakRuns = 0;
    const std::function<void(int)> weak = plugin->WeakCallback([&weakRuns](int times) { weakRuns += times; });
    weak(2);
    EXPECT_EQ(weakRuns, 2);

    plugin->ReleaseScopedHandles();
    EXPECT_FALSE(kept.IsActive());
    EXPECT_FALSE(plugin->HasTimer("kept"));
    weak(5);
    EXPECT_EQ(weakRuns, 2);
    // Handed out after the release: ended at once.
    ScopedTimer late = plugin->StartTimer("late", 1, [] {});
    EXPECT_FALSE(late.IsActive());
    EXPECT_FALSE(plugin->HasTimer("late"));

    // The handles and the weak callback outlive the plug-in harmlessly.
    PluginAppModule::UninitPluginEntry(plugin);
    plugin = nullptr;
    core.jobs.clear();  // their data went with the plug-in
    weak(1);
    EXPECT_EQ(weakRuns, 2);
    kept.Cancel();
}

TEST_F(ScopedTimerTest, ReleaseWaitsForACallbackRunningOnAnotherThreadButNotForItsOwn)
{
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> proceeding = proceed.get_future().share();
    std::atomic<bool> callbackEnded{false};
    const std::function<void()> slow = plugin->WeakCallback([&] {
        entered.set_value();
        proceeding.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        callbackEnded = true;
    });
    std::thread caller([&] { slow(); });
    entered.get_future().wait();

    std::atomic<bool> released{false};
    std::atomic<bool> endedFirst{false};
    std::thread releaser([&] {
        plugin->ReleaseScopedHandles();
        endedFirst = callbackEnded.load();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    proceed.set_value();
    caller.join();
    releaser.join();
    EXPECT_TRUE(endedFirst.load());

    // A callback that releases its own plug-in's handles does not wait for itself.
    auto* other = new Testing::UnitPlugin;
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(other, &out, "test-other");
    bool afterRelease = false;
    const std::function<void()> selfRelease = other->WeakCallback([&] {
        other->ReleaseScopedHandles();
        afterRelease = true;
    });
    const auto started = std::chrono::steady_clock::now();
    selfRelease();
    EXPECT_TRUE(afterRelease);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(CallbackGate::kReleaseWaitSeconds));
    delete other;
}

}  // namespace
}  // namespace Vesk::Client
