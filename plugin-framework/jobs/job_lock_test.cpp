// The job-owned lock in the real plug-in manager (the plug-in test harness), on a concurrent queue
// (several jobs in progress, one executing) and a parallel one (several executing at once): two
// jobs contending, a holder waiting on a future meanwhile, re-entry from the same job (also
// through a synchronous request of the plug-in to itself), the time-out, exclusion under real
// concurrency; and the deadlock rule with identities a test gives.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/jobs/job_lock.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/module_templates.h"
#include "plugin-manager/plugin_routes.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

// Built-in ids whose compiled-in descriptions give the threading models.
constexpr char kConcurrentPlugin[] = "vqx-be-qzv-highlights";
constexpr char kParallelPlugin[] = "vqx-be-qzv-email-verification";

class LockingPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        // Takes the lock for as long as the request runs and answers the levels it found.
        RegisterRest<RemotingResult(const RemotingRequest*)>(*this, kHttpMethodPost, LockedPath(), [this](const RemotingRequest*) {
            MaybeType<Failure, JobLockHold> hold = lock.Acquire(2s);
            BindingProperty answer;
            answer.SetString(hold.IsFailed() ? hold.GetFailure().GetMessage() : "held");
            return RemotingResult(std::move(answer));
        });
    }
    bool Initialize() override { return true; }

    std::string LockedPath() const { return "/" + GetNames().shortName + "/v1/locked"; }
    // Queues a job of this plug-in's queue, due now.
    void Queue(const std::string& jobName, std::function<void()> body) { QueueJobAt(jobName, std::move(body), Now()); }
    // Yields the calling job until the condition holds; false after 10 s.
    bool YieldUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            YieldJob();
        }
        return true;
    }
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        return events;
    }
    bool Saw(const std::string& event)
    {
        const std::vector<std::string> seen = Events();
        return std::find(seen.begin(), seen.end(), event) != seen.end();
    }

    JobLock lock{*this, "state"};
    std::mutex eventsLock;
    std::vector<std::string> events;
    // Guarded by `lock` (not by a thread mutex).
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> finished{0};
};

class JobLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.Start()); }
    LockingPlugin& Plugin(const char* id) { return harness.Get<LockingPlugin>(id); }
    void OnPlugin(const char* id, const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(id, body)); }
    bool WaitFor(const std::function<bool()>& condition) { return Vesk::Testing::WaitFor(condition, 10s); }

    Testing::PluginTestHarness harness{{
        Testing::TestPlugin<LockingPlugin>(kConcurrentPlugin),
        Testing::TestPlugin<LockingPlugin>(kParallelPlugin),
    }};
};

TEST_F(JobLockTest, TwoJobsContendWhileTheHolderWaitsOnAFuture)
{
    LockingPlugin& plugin = Plugin(kConcurrentPlugin);
    OnPlugin(kConcurrentPlugin, [&] {
        MaybeType<Failure, JobLockHold> hold = plugin.lock.Acquire();
        ASSERT_FALSE(hold.IsFailed());
        plugin.Note("A holds");
        auto promise = std::make_shared<std::promise<bool>>();
        plugin.Queue("B", [&plugin] {
            plugin.Note("B asks");
            MaybeType<Failure, JobLockHold> mine = plugin.lock.Acquire();
            plugin.Note(mine.IsFailed() ? "B failed" : "B holds");
        });
        // Another job of the plug-in runs while A waits: it answers A's future once B waits.
        plugin.Queue("C", [&plugin, promise] {
            plugin.YieldUntil([&plugin] { return plugin.lock.WaitingCount() == 1; });
            plugin.Note("C answers");
            promise->set_value(true);
        });
        EXPECT_TRUE(plugin.AwaitFuture(promise->get_future()));
        plugin.Note("A resumes");
        EXPECT_TRUE(plugin.lock.IsHeldByCurrentJob());
        EXPECT_EQ(plugin.lock.WaitingCount(), 1u);
        plugin.Note("A releases");
    });
    ASSERT_TRUE(WaitFor([&] { return plugin.Saw("B holds") || plugin.Saw("B failed"); }));
    EXPECT_EQ(plugin.Events(),
              (std::vector<std::string>{"A holds", "B asks", "C answers", "A resumes", "A releases", "B holds"}));
    OnPlugin(kConcurrentPlugin, [&] { EXPECT_FALSE(plugin.lock.IsHeld()); });
}

TEST_F(JobLockTest, ReEntryFromTheSameJobAndATimeOutForAnother)
{
    LockingPlugin& plugin = Plugin(kConcurrentPlugin);
    OnPlugin(kConcurrentPlugin, [&] {
        MaybeType<Failure, JobLockHold> outer = plugin.lock.Acquire();
        MaybeType<Failure, JobLockHold> inner = plugin.lock.Acquire(0ms);  // no wait needed
        ASSERT_FALSE(outer.IsFailed());
        ASSERT_FALSE(inner.IsFailed());
        EXPECT_TRUE(plugin.lock.TryAcquire().has_value());
        // A synchronous request of the plug-in to itself runs inside this job: the route re-enters.
        MaybeType<Failure, BindingProperty> answer = plugin.RequestLocal<BindingProperty>(kHttpMethodPost, plugin.LockedPath());
        ASSERT_FALSE(answer.IsFailed());
        EXPECT_EQ(answer->ToString(), "held");
        inner->Release();
        EXPECT_TRUE(plugin.lock.IsHeldByCurrentJob());  // the outer level stays

        // Another job gives up after its time-out, with nobody left waiting.
        plugin.Queue("B", [&plugin] {
            EXPECT_FALSE(plugin.lock.TryAcquire().has_value());
            MaybeType<Failure, JobLockHold> mine = plugin.lock.Acquire(100ms);
            plugin.Note(mine.IsFailed() ? std::string(mine.GetFailure().GetMessage()) + " " +
                                              std::to_string(mine.GetFailure().GetCode())
                                        : "B holds");
        });
        EXPECT_TRUE(plugin.YieldUntil([&plugin] { return !plugin.Events().empty(); }));
        EXPECT_EQ(plugin.lock.WaitingCount(), 0u);
        EXPECT_TRUE(plugin.lock.IsHeldByCurrentJob());
    });
    EXPECT_EQ(plugin.Events(), std::vector<std::string>{"JOB_LOCK_TIMED_OUT 503"});
    EXPECT_EQ(harness.Log().Count("JobLock state: timed out after 100 ms"), 1u);
    // Every level ended with its job: another job takes it at once.
    OnPlugin(kConcurrentPlugin, [&] {
        EXPECT_FALSE(plugin.lock.IsHeld());
        EXPECT_TRUE(plugin.lock.TryAcquire().has_value());
    });
}

TEST_F(JobLockTest, JobsRunningAtOnceNeverShareIt)
{
    // Eight jobs of a parallel queue read, yield and write the counter under the lock.
    constexpr int kJobs = 8;
    LockingPlugin& plugin = Plugin(kParallelPlugin);
    OnPlugin(kParallelPlugin, [&] {
        for (int i = 0; i < kJobs; ++i) {
            plugin.Queue("add " + std::to_string(i), [&plugin] {
                {
                    MaybeType<Failure, JobLockHold> hold = plugin.lock.Acquire();
                    if (!hold.IsFailed()) {
                        const int now = ++plugin.inside;
                        int most = plugin.mostInside.load();
                        while (most < now && !plugin.mostInside.compare_exchange_weak(most, now)) {
                        }
                        const int read = plugin.counter;
                        for (int step = 0; step < 3; ++step)
                            plugin.YieldJob();
                        plugin.counter = read + 1;
                        --plugin.inside;
                    }
                }
                ++plugin.finished;
            });
        }
    });
    ASSERT_TRUE(WaitFor([&] { return plugin.finished == kJobs; }));
    OnPlugin(kParallelPlugin, [&] {
        EXPECT_EQ(plugin.counter, kJobs);
        EXPECT_FALSE(plugin.lock.IsHeld());
    });
    EXPECT_EQ(plugin.mostInside, 1);
}

TEST(JobLockRulesTest, AHolderBeneathOnTheSameThreadFailsAtOnce)
{
    PluginFactoryResult made;
    CreatePlugin<LockingPlugin>(&made, nullptr, "test-lock-rules");
    auto* plugin = static_cast<LockingPlugin*>(made.plugin);
    JobIdentity running{7, std::this_thread::get_id()};
    plugin->lock.SetIdentitySourceForTesting([&running] { return running; });
    {
        MaybeType<Failure, JobLockHold> hold = plugin->lock.Acquire();
        ASSERT_FALSE(hold.IsFailed());
        struct Row {
            const char* name;
            JobIdentity asking;
            const char* failure;  // null: taken
        } rows[] = {
            {"the holder again", {7, std::this_thread::get_id()}, nullptr},
            {"a job nested on the holder's thread", {9, std::this_thread::get_id()}, "JOB_LOCK_WOULD_DEADLOCK"},
            {"a job on another thread", {9, std::thread::id()}, "JOB_LOCK_TIMED_OUT"},
            {"off the dispatchers on another thread", {0, std::thread::id()}, "JOB_LOCK_TIMED_OUT"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            running = row.asking;
            const auto started = std::chrono::steady_clock::now();
            MaybeType<Failure, JobLockHold> again = plugin->lock.Acquire(20ms);
            EXPECT_EQ(again.IsFailed() ? std::string(again.GetFailure().GetMessage()) : "", row.failure ? row.failure : "");
            if (row.failure != nullptr && std::string(row.failure) == "JOB_LOCK_WOULD_DEADLOCK") {
                EXPECT_EQ(again.GetFailure().GetCode(), 500);
                EXPECT_LT(std::chrono::steady_clock::now() - started, 20ms);
            }
            EXPECT_EQ(plugin->lock.WaitingCount(), 0u);
            running = JobIdentity{7, std::this_thread::get_id()};
        }
    }
    EXPECT_FALSE(plugin->lock.IsHeld());
    PluginAppModule::UninitPluginEntry(plugin);
}

}  // namespace
}  // namespace Vesk::Client
