// Scheduler tests with real dispatcher threads: dispatcher counts, queue limits per threading
// type, timed and system jobs, inline runs and refusals, yields, fairness between queues, stopping
// one queue and the whole pool, and the main thread's wait for a job.
#include "app/app_scheduler.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/job_queue.h"
#include "app/log_context.h"
#include "app/main_thread_jobs.h"
#include "foundation/log_message.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::WaitFor;
using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;

// A numbered queue name ("q7"); built with append, which g++ 12 at -O3 does not misreport.
std::string QueueName(int index)
{
    std::string name = "q";
    name.append(std::to_string(index));
    return name;
}

std::string CurrentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Captures log lines for the duration of a test.
class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    static bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(Mutex());
        return std::any_of(Lines().begin(), Lines().end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t, uint64_t, const char* format, va_list args)
    {
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().push_back(buffer);
    }
};

// A gate that jobs wait on until the test opens it.
class Gate {
public:
    void Open()
    {
        open_.store(true);
    }
    void Pass() const
    {
        WaitFor([this] { return open_.load(); }, 20s, 1ms);
    }

private:
    std::atomic<bool> open_{false};
};

// Tracks how many jobs run at once and the most seen.
struct Concurrency {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};

    void Enter()
    {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave()
    {
        --running;
        ++finished;
    }
};

// Records what the scheduler reports to its trace writer, one line per call.
class RecordingTraceSink : public SchedulerTraceSink {
public:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool Has(const std::string& line)
        {
            std::lock_guard<std::mutex> guard(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        }
        std::vector<std::string> Starting(const std::string& prefix)
        {
            std::lock_guard<std::mutex> guard(mutex);
            std::vector<std::string> found;
            for (const auto& line : lines) {
                if (line.rfind(prefix, 0) == 0)
                    found.push_back(line);
            }
            return found;
        }
    };
    explicit RecordingTraceSink(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void RegisterQueue(int32_t pid, const std::string& name) override
    {
        Add("queue " + std::to_string(pid) + " " + name);
    }
    void RegisterThread(int32_t pid, int32_t tid, const std::string& name) override
    {
        Add("thread " + std::to_string(pid) + " " + std::to_string(tid) + " " + name);
    }
    void JobQueued(int32_t, uint32_t jobId, const std::string& name, uint32_t, bool, int32_t kind,
                   const std::string*) override
    {
        if (kind == 0)
            Add("own " + std::to_string(jobId) + " " + name);
    }
    void JobBegin(uint32_t jobId, int32_t tid) override
    {
        Add("began " + std::to_string(jobId) + " on " + std::to_string(tid));
    }
    void JobEnd(uint32_t) override {}
    void Wake(const std::string&, int32_t, int32_t) override {}
    void SpanBegin(uint32_t jobId, uint32_t relatedJobId, const std::string& label) override
    {
        Add("span " + std::to_string(jobId) + " " + label + " " + std::to_string(relatedJobId));
    }
    void SpanEnd(uint32_t jobId) override { Add("span " + std::to_string(jobId) + " end"); }
    void PhaseBegin(const std::string&, bool) override {}
    void PhaseEnd(const std::string&, bool) override {}
    void Finish() override { Add("closed"); }

private:
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> guard(record_->mutex);
        record_->lines.push_back(std::move(line));
    }
    std::shared_ptr<Record> record_;
};

class SchedulerFixture : public ::testing::Test {
protected:
    uint32_t Add(const std::string& name, ThreadingType type, QueueKind kind = QueueKind::kBackendOther)
    {
        return table.RegisterModule(kind, name, type);
    }
    JobQueueInfo Info(const std::string& name) { return *table.Find(name); }
    void Start(AppSchedulerSettings settings = {})
    {
        scheduler = std::make_unique<AppScheduler>(settings);
        ASSERT_GT(scheduler->CreateDispatchers(table.DispatcherServedQueues()), 0u);
    }
    bool Queue(const std::string& name, std::function<void()> body, int64_t due = 0, bool system = false,
               bool runInline = false, uint32_t caller = 0)
    {
        return scheduler->QueueJob(scheduler->NextJobId(), Info(name), caller, "job", std::move(body),
                                   due == 0 ? SteadyNowNanoseconds() : due, system, false, runInline, false);
    }

    JobQueueTable table;
    std::unique_ptr<AppScheduler> scheduler;
};

TEST(SharedDispatcherCount, TwoSeventhsClampedTo16And32)
{
    struct Row {
        uint32_t queues;
        uint32_t dispatchers;
    };
    const Row rows[] = {{0, 16}, {56, 16}, {59, 16}, {63, 18}, {70, 20}, {111, 31}, {112, 32}, {150, 32}, {1000, 32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.queues);
        EXPECT_EQ(AppScheduler::SharedDispatcherCount(row.queues), row.dispatchers);
    }
}

TEST_F(SchedulerFixture, CreatesNamedDispatchersAndWarnsAtTheLimit)
{
    LogCapture log;
    for (int i = 0; i < 150; ++i)
        Add(QueueName(i), ThreadingType::kSequential);
    Add("solo", ThreadingType::kDedicated, QueueKind::kBackEndPlugin);
    Add("main", ThreadingType::kMainThread);
    Start();
    EXPECT_EQ(scheduler->SharedDispatcherCount(), 32u);
    EXPECT_EQ(scheduler->DispatcherCount(), 34u);  // 32 shared, 1 dedicated, the system dispatcher
    EXPECT_TRUE(LogCapture::Contains("Running at the limit of 32 shared dispatchers."));
    EXPECT_TRUE(LogCapture::Contains("Creating 34 dispatchers"));

    std::string sharedName, dedicatedName, systemName;
    std::atomic<int> done{0};
    ASSERT_TRUE(Queue("q0", [&] { sharedName = CurrentThreadName(); ++done; }));
    ASSERT_TRUE(Queue("solo", [&] { dedicatedName = CurrentThreadName(); ++done; }));
    ASSERT_TRUE(Queue("q1", [&] { systemName = CurrentThreadName(); ++done; }, 0, true));
    ASSERT_TRUE(WaitFor([&] { return done == 3; }));
    EXPECT_EQ(sharedName.substr(0, 5), "Disp-");
    EXPECT_EQ(sharedName.size(), 7u);  // "Disp-NN"
    EXPECT_EQ(dedicatedName, "Disp-vqx-be-sol");
    EXPECT_EQ(systemName, "Disp-System");
    EXPECT_FALSE(scheduler->HasQueue(table.GetModuleId("main")));
}

// The dispatcher threads start on a thread of their own: jobs queued at once wait for their
// dispatcher, and a stop at once (while threads may still be starting) ends cleanly.
TEST_F(SchedulerFixture, JobsQueuedOrAStopRightAfterCreationFindTheDispatchersStarting)
{
    Add("shared", ThreadingType::kParallel);
    Add("solo", ThreadingType::kDedicated, QueueKind::kBackEndPlugin);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Start();
        std::atomic<int> done{0};
        ASSERT_TRUE(Queue("shared", [&] { ++done; }));
        ASSERT_TRUE(Queue("solo", [&] { ++done; }));
        ASSERT_TRUE(Queue("shared", [&] { ++done; }, 0, true));
        ASSERT_TRUE(WaitFor([&] { return done == 3; }));
        scheduler.reset();

        Start();
        scheduler->Stop();
        scheduler.reset();
    }
}

TEST_F(SchedulerFixture, ThreadingTypesBoundJobsRunningAtOnce)
{
    struct Row {
        const char* name;
        ThreadingType type;
        int jobs;
        int mostAtOnce;
    };
    const Row rows[] = {
        {"dedicated", ThreadingType::kDedicated, 4, 1},
        {"sequential", ThreadingType::kSequential, 4, 1},
        {"concurrent", ThreadingType::kConcurrent, 4, 1},
        {"parallel", ThreadingType::kParallel, 9, 8},
    };
    for (const Row& row : rows)
        Add(row.name, row.type);
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Concurrency seen;
        Gate gate;
        for (int i = 0; i < row.jobs; ++i) {
            ASSERT_TRUE(Queue(row.name, [&] {
                seen.Enter();
                gate.Pass();
                seen.Leave();
            }));
        }
        ASSERT_TRUE(WaitFor([&] { return seen.running.load() == row.mostAtOnce; }));
        // Give idle dispatchers every chance to break the limit before the jobs end.
        ASSERT_FALSE(WaitFor([&] { return seen.running.load() > row.mostAtOnce; }, 100ms));
        gate.Open();
        ASSERT_TRUE(WaitFor([&] { return seen.finished.load() == row.jobs; }));
        EXPECT_EQ(seen.most.load(), row.mostAtOnce);
    }
}

TEST_F(SchedulerFixture, TimedJobRunsWithinATickOfItsDueTime)
{
    Add("seq", ThreadingType::kSequential);
    Start();
    const int64_t due = SteadyNowNanoseconds() + 100 * kMs;
    std::atomic<int64_t> ranAt{0};
    ASSERT_TRUE(Queue("seq", [&] { ranAt = SteadyNowNanoseconds(); }, due));
    ASSERT_TRUE(WaitFor([&] { return ranAt.load() != 0; }));
    EXPECT_GE(ranAt.load(), due);
    EXPECT_LT(ranAt.load(), due + 150 * kMs);  // one 25 ms tick plus scheduling slack
}

TEST_F(SchedulerFixture, SystemJobRunsWhileItsQueueIsAtItsLimit)
{
    Add("seq", ThreadingType::kSequential);
    Start();
    Gate gate;
    std::atomic<bool> blockerRunning{false};
    std::atomic<bool> blockerDone{false};
    std::atomic<bool> systemRan{false};
    ASSERT_TRUE(Queue("seq", [&] {
        blockerRunning = true;
        gate.Pass();
        blockerDone = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return blockerRunning.load(); }));
    std::string thread;
    ASSERT_TRUE(Queue("seq", [&] { thread = CurrentThreadName(); systemRan = true; }, 0, true));
    EXPECT_TRUE(WaitFor([&] { return systemRan.load(); }));
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return blockerDone.load(); }));
    EXPECT_EQ(thread, "Disp-System");
}

TEST_F(SchedulerFixture, CurrentJobIdAndLogTemplateInsideAJob)
{
    Add("tracing", ThreadingType::kParallel, QueueKind::kRemoteAppModule);
    Start();
    EXPECT_EQ(scheduler->GetCurrentJobId(), 0u);
    EXPECT_STREQ(GetThreadLogTemplate(), "#H| #L| #M");
    const uint32_t id = scheduler->NextJobId();
    EXPECT_EQ(id, 1u);  // the first id after construction
    std::atomic<uint32_t> seenId{0};
    std::string logTemplate;
    ASSERT_TRUE(scheduler->QueueJob(id, Info("tracing"), 0, "probe", [&] {
        logTemplate = GetThreadLogTemplate();
        seenId = scheduler->GetCurrentJobId();
    }, SteadyNowNanoseconds(), false, false, false, false));
    ASSERT_TRUE(WaitFor([&] { return seenId.load() != 0; }));
    EXPECT_EQ(seenId.load(), id);
    EXPECT_EQ(logTemplate, "#H| #L|                    tracing| #M");
}

TEST_F(SchedulerFixture, WaitingCallerRunsAParallelTargetInline)
{
    Add("caller", ThreadingType::kParallel);
    Add("target", ThreadingType::kParallel);
    Start();
    std::atomic<bool> done{false};
    std::thread::id callerThread, targetThread;
    bool queued = false;
    ASSERT_TRUE(Queue("caller", [&] {
        callerThread = std::this_thread::get_id();
        queued = Queue("target", [&] { targetThread = std::this_thread::get_id(); }, 0, false, true,
                       table.GetModuleId("caller"));
        done = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_TRUE(queued);
    EXPECT_EQ(targetThread, callerThread);  // ran before QueueJob returned, on the same dispatcher
}

// An inline run that must first wait for its queue's executing slot is labelled on the waiting
// job: the pause, then the run, then the end; dispatchers report their ids.
TEST_F(SchedulerFixture, InlineWaitIsLabelledOnTheWaitingJob)
{
    Add("caller", ThreadingType::kParallel);
    Add("conc", ThreadingType::kConcurrent);
    auto record = std::make_shared<RecordingTraceSink::Record>();
    scheduler = std::make_unique<AppScheduler>(AppSchedulerSettings{}, std::make_unique<RecordingTraceSink>(record));
    const uint32_t threads = scheduler->CreateDispatchers(table.DispatcherServedQueues());
    ASSERT_EQ(threads, 17u);
    EXPECT_TRUE(record->Has("queue 1 Parallel"));
    ASSERT_TRUE(WaitFor([&] { return record->Starting("thread 1 ").size() == threads; }));
    EXPECT_TRUE(record->Has("thread 1 1 Disp-01"));
    EXPECT_TRUE(record->Has("thread 1 17 Disp-System"));
    // Each dispatcher's start job, reported by the dispatcher just after its thread.
    EXPECT_TRUE(WaitFor([&] { return record->Starting("own ").size() == threads; }));

    Gate gate;
    std::atomic<bool> blockerRunning{false};
    ASSERT_TRUE(Queue("conc", [&] {
        blockerRunning = true;
        gate.Pass();
    }));
    ASSERT_TRUE(WaitFor([&] { return blockerRunning.load(); }));

    const uint32_t callerJob = scheduler->NextJobId();
    const uint32_t inlineJob = scheduler->NextJobId();
    std::atomic<bool> inlineRan{false};
    std::atomic<bool> callerDone{false};
    ASSERT_TRUE(scheduler->QueueJob(callerJob, Info("caller"), 0, "caller", [&] {
        EXPECT_TRUE(scheduler->QueueJob(inlineJob, Info("conc"), table.GetModuleId("caller"), "request",
                                        [&] { inlineRan = true; }, SteadyNowNanoseconds(), false, true, true, false));
        callerDone = true;
    }, SteadyNowNanoseconds(), false, false, false, false));
    const std::string prefix = "span " + std::to_string(callerJob) + " ";
    ASSERT_TRUE(WaitFor([&] { return !record->Starting(prefix).empty(); }));
    EXPECT_FALSE(inlineRan.load());  // paused while the blocker executes
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return callerDone.load(); }));
    EXPECT_TRUE(inlineRan.load());
    const std::string related = " " + std::to_string(inlineJob);
    EXPECT_EQ(record->Starting(prefix),
              (std::vector<std::string>{prefix + "Wait: begin paused until runnable" + related,
                                        prefix + "Wait: [conc] request" + related, prefix + "end"}));
    const auto began = record->Starting("began " + std::to_string(callerJob) + " on ");
    ASSERT_EQ(began.size(), 1u);
    const uint32_t dispatcherId = std::stoul(began[0].substr(began[0].rfind(' ') + 1));
    EXPECT_GE(dispatcherId, 1u);
    EXPECT_LE(dispatcherId, 16u);  // a shared dispatcher

    // Labels off the dispatchers go nowhere.
    scheduler->TraceBegin("outside", 0);
    scheduler->TraceEnd();
    EXPECT_TRUE(record->Starting("span 0").empty());
    scheduler.reset();
    EXPECT_TRUE(record->Has("closed"));
}

TEST_F(SchedulerFixture, BusySequentialTargetIsQueuedNotRunInline)
{
    Add("caller", ThreadingType::kConcurrent);
    Add("seq", ThreadingType::kSequential);
    Start();
    Gate gate;
    std::atomic<bool> seqBusy{false};
    std::atomic<bool> requestRan{false};
    std::atomic<bool> requestRanBeforeRelease{false};
    std::atomic<bool> released{false};
    ASSERT_TRUE(Queue("seq", [&] {
        seqBusy = true;
        gate.Pass();
        released = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return seqBusy.load(); }));
    std::atomic<bool> queuedReturned{false};
    ASSERT_TRUE(Queue("caller", [&] {
        EXPECT_TRUE(Queue("seq", [&] {
            requestRanBeforeRelease = !released.load();
            requestRan = true;
        }, 0, false, true, table.GetModuleId("caller")));
        queuedReturned = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return queuedReturned.load(); }));
    EXPECT_FALSE(requestRan.load());
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return requestRan.load(); }));
    EXPECT_FALSE(requestRanBeforeRelease.load());
}

// A waiting request to a single-job queue whose slot the caller holds could never start.
TEST_F(SchedulerFixture, RequestToOwnSingleJobQueueFailsFast)
{
    Add("seq", ThreadingType::kSequential);
    Add("solo", ThreadingType::kDedicated);
    Add("other", ThreadingType::kSequential);
    Start();
    LogCapture log;
    struct Case {
        const char* queue;
        const char* target;
        bool throughInline;  // the request comes from a job of `queue` run inline on `target`
    };
    const Case cases[] = {{"seq", "seq", false}, {"solo", "solo", false}, {"seq", "seq", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.queue) + (c.throughInline ? " via other" : ""));
        std::atomic<int> result{-1};
        ASSERT_TRUE(Queue(c.queue, [&] {
            const auto request = [&] {
                result = Queue(c.target, [] {}, 0, false, true, table.GetModuleId(c.queue)) ? 1 : 0;
            };
            if (c.throughInline)
                Queue("other", request, 0, false, true, table.GetModuleId(c.queue));
            else
                request();
        }));
        ASSERT_TRUE(WaitFor([&] { return result.load() != -1; }));
        EXPECT_EQ(result.load(), 0);
    }
    EXPECT_TRUE(LogCapture::Contains("because the module's running job waits for it."));
}

TEST_F(SchedulerFixture, ConcurrentJobYieldsItsSlotToAnotherJobOfItsQueue)
{
    Add("conc", ThreadingType::kConcurrent);
    Start();
    JobCompletion bFinished;
    std::atomic<bool> aResumed{false};
    std::atomic<bool> aResumedBeforeB{false};
    ASSERT_TRUE(Queue("conc", [&] {
        // B can only start while A gives up the executing slot.
        ASSERT_TRUE(Queue("conc", [&] { bFinished.Complete(); }));
        scheduler->WaitForCompletion(bFinished);
        aResumedBeforeB = !bFinished.IsComplete();
        aResumed = true;
    }));
    ASSERT_TRUE(WaitFor([&] { return aResumed.load(); }));
    EXPECT_FALSE(aResumedBeforeB.load());
}

TEST_F(SchedulerFixture, YieldOffTheDispatchersReturns)
{
    Add("seq", ThreadingType::kSequential);
    AppSchedulerSettings settings;
    settings.yieldWaitMs = 3000;  // a yield that waited like a dispatcher's would miss the deadline
    Start(settings);
    // Off the dispatchers there is no slot to give back: each yield returns at once, on any thread.
    std::atomic<int> yields{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2; ++i) {
                scheduler->Yield();
                yields.fetch_add(1);
            }
        });
    }
    EXPECT_TRUE(WaitFor([&] { return yields.load() == 4; }, std::chrono::seconds(1)));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(scheduler->IsDispatcherThread());
    EXPECT_FALSE(scheduler->IsStopping());
}

// Sixteen queues that always have a job ready must not keep later queues from running.
TEST_F(SchedulerFixture, LaterQueuesRunWhileEarlierQueuesStayBusy)
{
    constexpr int kBusyQueues = 16;  // as many as the shared dispatchers
    constexpr int kLaterQueues = 4;
    for (int i = 0; i < kBusyQueues + kLaterQueues; ++i)
        Add(QueueName(i), ThreadingType::kSequential);
    Start();
    ASSERT_EQ(scheduler->SharedDispatcherCount(), 16u);

    std::atomic<bool> stop{false};
    std::atomic<int> busyRuns{0};
    std::function<void(const std::string&)> requeue = [&](const std::string& name) {
        if (stop.load())
            return;
        ++busyRuns;
        Queue(name, [&, name] { requeue(name); });
    };
    std::atomic<int> laterRan{0};
    for (int i = 0; i < kBusyQueues; ++i) {
        const std::string name = QueueName(i);
        ASSERT_TRUE(Queue(name, [&, name] { requeue(name); }));
    }
    ASSERT_TRUE(WaitFor([&] { return busyRuns.load() > 1000; }));
    for (int i = kBusyQueues; i < kBusyQueues + kLaterQueues; ++i)
        ASSERT_TRUE(Queue(QueueName(i), [&] { ++laterRan; }));
    EXPECT_TRUE(WaitFor([&] { return laterRan.load() == kLaterQueues; }, 5s));
    stop = true;
    scheduler->Stop();
}

// Queues a job on another queue when destroyed, as a dropped job's captured state may.
struct QueuesWhenDestroyed {
    std::function<void()> onDestroy;
    ~QueuesWhenDestroyed()
    {
        if (onDestroy)
            onDestroy();
    }
};

TEST_F(SchedulerFixture, StopModuleDrainsDropsTimersAndRunsTheFinalizer)
{
    Add("seq", ThreadingType::kSequential);
    Add("other", ThreadingType::kSequential);
    Add("main", ThreadingType::kMainThread);
    Start();
    const uint32_t id = table.GetModuleId("seq");
    std::atomic<int> dueRan{0};
    std::atomic<bool> timerRan{false};
    std::atomic<bool> finalRan{false};
    std::atomic<bool> finalAfterDue{false};
    Gate gate;
    ASSERT_TRUE(Queue("seq", [&] { gate.Pass(); ++dueRan; }));
    ASSERT_TRUE(Queue("seq", [&] { ++dueRan; }));
    // The dropped timer's state queues a job when it goes: the drop happens outside the pool's lock.
    std::atomic<bool> droppedStateQueued{false};
    auto timerState = std::make_shared<QueuesWhenDestroyed>();
    timerState->onDestroy = [&] { droppedStateQueued = Queue("other", [] {}); };
    ASSERT_TRUE(Queue("seq", [&, timerState] { timerRan = true; }, SteadyNowNanoseconds() + 10000 * kMs));
    timerState.reset();
    std::atomic<int> pumps{0};
    std::thread opener([&] {
        WaitFor([&] { return pumps.load() > 3; });
        gate.Open();
    });
    scheduler->StopModule(id, [&] {
        finalAfterDue = dueRan.load() == 2;
        finalRan = true;
    }, [&] { ++pumps; });
    opener.join();
    EXPECT_TRUE(finalRan.load());
    EXPECT_TRUE(finalAfterDue.load());
    EXPECT_FALSE(timerRan.load());
    EXPECT_TRUE(droppedStateQueued.load());
    EXPECT_TRUE(scheduler->IsQueueStopped(id));

    // Refused once stopped; a second stop returns without its final job; main-thread queues are
    // not stopped at all.
    EXPECT_FALSE(Queue("seq", [] {}));
    bool secondFinal = false;
    scheduler->StopModule(id, [&] { secondFinal = true; }, nullptr);
    EXPECT_FALSE(secondFinal);
    bool mainFinal = false;
    scheduler->StopModule(table.GetModuleId("main"), [&] { mainFinal = true; }, nullptr);
    EXPECT_FALSE(mainFinal);
}

// The dispatcher that drops a stopping queue's timers may still be destroying them when another
// dispatcher runs the finalizer: the stop completes only once they are gone.
TEST_F(SchedulerFixture, StopModuleReturnsOnlyAfterDroppedJobsAreReleased)
{
    Add("seq", ThreadingType::kSequential);
    Start();
    const uint32_t id = table.GetModuleId("seq");
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> releasedBeforeReturn{false};
    auto timerState = std::make_shared<QueuesWhenDestroyed>();
    timerState->onDestroy = [&] {
        // Slow to release: gives a finalizer on another dispatcher the time to run and return.
        WaitFor([&] { return stopReturned.load(); }, 500ms);
        releasedBeforeReturn = !stopReturned.load();
    };
    ASSERT_TRUE(Queue("seq", [timerState] {}, SteadyNowNanoseconds() + 10000 * kMs));
    timerState.reset();
    scheduler->StopModule(id, [] {}, nullptr);
    stopReturned = true;
    EXPECT_TRUE(releasedBeforeReturn.load());
    EXPECT_TRUE(scheduler->IsQueueStopped(id));
    scheduler->Stop();
}

TEST_F(SchedulerFixture, StopLetsRunningJobsFinishAndDropsPendingOnes)
{
    Add("seq", ThreadingType::kSequential);
    Start();
    Gate gate;
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> secondRan{false};
    ASSERT_TRUE(Queue("seq", [&] {
        firstStarted = true;
        gate.Pass();
        firstFinished = true;
    }));
    ASSERT_TRUE(Queue("seq", [&] { secondRan = true; }));
    ASSERT_TRUE(WaitFor([&] { return firstStarted.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        scheduler->Stop();
        stopped = true;
    });
    EXPECT_FALSE(WaitFor([&] { return stopped.load(); }, 50ms));
    gate.Open();
    stopper.join();
    EXPECT_TRUE(firstFinished.load());
    EXPECT_FALSE(secondRan.load());
    scheduler->Stop();  // a second stop returns at once
}

TEST(SchedulerStop, JoinGivesUpOnAJobThatNeverEnds)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not follow a thread left running after its handle is closed";
#endif
    LogCapture log;
    JobQueueTable table;
    table.RegisterModule(QueueKind::kBackendOther, "stuck", ThreadingType::kSequential);
    AppSchedulerSettings settings;
    settings.stopJoinTimeoutMs = 100;
    auto scheduler = std::make_unique<AppScheduler>(settings);
    scheduler->CreateDispatchers(table.DispatcherServedQueues());
    // Shared with the job, which outlives this test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(scheduler->QueueJob(scheduler->NextJobId(), *table.Find("stuck"), 0, "stuck", [release, started] {
        *started = true;
        WaitFor([release] { return release->load(); }, 60s);
    }, SteadyNowNanoseconds(), false, false, false, false));
    ASSERT_TRUE(WaitFor([&] { return started->load(); }));
    scheduler.reset();
    EXPECT_TRUE(LogCapture::Contains("did not end in time"));
    *release = true;
}

TEST(MainThreadJobs, WaitServesMainThreadJobsOnlyOnTheMainThread)
{
    MainThreadJobQueue mainJobs;  // this test's thread is the main thread
    JobCompletion completion(&mainJobs);
    std::atomic<bool> ranOnMain{false};
    // Another thread queues a main-thread job that completes the wait: only the waiting main
    // thread can run it.
    std::thread worker([&] {
        MainThreadJob job;
        job.name = "[Main Thread] finish";
        job.body = [&] {
            ranOnMain = mainJobs.IsMainThread();
            completion.Complete();
        };
        mainJobs.Add(std::move(job), 0);
    });
    EXPECT_TRUE(mainJobs.WaitForCompletion(completion, SteadyNowNanoseconds() + 10000 * kMs));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());

    // Off the main thread the wait leaves main-thread jobs alone.
    JobCompletion other(&mainJobs);
    std::atomic<bool> jobRan{false};
    MainThreadJob pending;
    pending.body = [&] { jobRan = true; };
    mainJobs.Add(std::move(pending), 0);
    std::thread waiter([&] { EXPECT_TRUE(mainJobs.WaitForCompletion(other)); });
    EXPECT_FALSE(WaitFor([&] { return jobRan.load(); }, 50ms));
    other.Complete();
    waiter.join();
    EXPECT_FALSE(jobRan.load());
    EXPECT_EQ(mainJobs.RunDueJobs(), 1u);
    EXPECT_TRUE(jobRan.load());
}

TEST(MainThreadJobs, WaitSleepsInsteadOfSpinning)
{
    MainThreadJobQueue mainJobs;
    JobCompletion never(&mainJobs);
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_FALSE(mainJobs.WaitForCompletion(never, SteadyNowNanoseconds() + 200 * kMs));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const int64_t cpuNs = (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
    EXPECT_LT(cpuNs, 20 * kMs);
}

TEST(MainThreadJobs, AWakeFromAnotherThreadEndsTheWaitEarly)
{
    MainThreadJobQueue mainJobs;
    // A wake given before the wait is kept for it.
    mainJobs.Wake();
    {
        std::unique_lock<std::mutex> lock(mainJobs.Mutex());
        const int64_t start = SteadyNowNanoseconds();
        EXPECT_FALSE(mainJobs.WaitForWork(lock, start + 5000 * kMs));
        EXPECT_LT(SteadyNowNanoseconds() - start, 1000 * kMs);
    }
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mainJobs.Wake();
    });
    std::unique_lock<std::mutex> lock(mainJobs.Mutex());
    const int64_t start = SteadyNowNanoseconds();
    EXPECT_FALSE(mainJobs.WaitForWork(lock, start + 5000 * kMs));
    EXPECT_LT(SteadyNowNanoseconds() - start, 2000 * kMs);
    lock.unlock();
    waker.join();
}

TEST(MainThreadJobs, HeldWakesWakeTheMainThreadOnceForTheWholeBurst)
{
    MainThreadJobQueue mainJobs;  // this test's thread is the main thread
    std::vector<int> order;
    std::atomic<bool> released{false};
    const int64_t deadline = SteadyNowNanoseconds() + 10000 * kMs;
    // Held from here, the lock lets the producer's first job in only once the main thread sleeps.
    std::unique_lock<std::mutex> lock(mainJobs.Mutex());
    std::thread producer([&] {
        mainJobs.HoldWakes();
        for (int i = 1; i <= 5; ++i) {
            MainThreadJob job;
            job.body = [&order, i] { order.push_back(i); };
            mainJobs.Add(std::move(job), 0);
        }
        released = true;
        mainJobs.ReleaseWakes();
        // Released: a later job wakes the main thread as usual.
        MainThreadJob last;
        last.body = [&order] { order.push_back(6); };
        mainJobs.Add(std::move(last), 0);
    });
    EXPECT_TRUE(mainJobs.WaitForWork(lock, deadline));
    lock.unlock();
    // The held burst is one batch, and none of it ran before the release.
    EXPECT_TRUE(released.load());
    size_t ran = mainJobs.RunDueJobs();
    EXPECT_GE(ran, 5u);
    while (ran < 6 && SteadyNowNanoseconds() < deadline) {
        lock.lock();
        mainJobs.WaitForWork(lock, deadline);
        lock.unlock();
        ran += mainJobs.RunDueJobs();
    }
    producer.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// The queue reuses the storage of each batch it ran; a job that waits (and so runs the due jobs
// itself) in the middle of a batch must neither lose nor repeat a job, round after round.
TEST(MainThreadJobs, NestedRunsInsideABatchRunEveryJobOnceInOrder)
{
    MainThreadJobQueue mainJobs;  // this test's thread is the main thread
    std::string order;
    auto job = [](std::function<void()> body) {
        MainThreadJob made;
        made.body = std::move(body);
        return made;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        order.clear();
        JobCompletion done(&mainJobs);
        mainJobs.Add(job([&] {
            order += 'a';
            mainJobs.Add(job([&] {
                order += 'c';
                done.Complete();
            }), 0);
            EXPECT_TRUE(mainJobs.WaitForCompletion(done, SteadyNowNanoseconds() + 10000 * kMs));
        }), 0);
        mainJobs.Add(job([&] { order += 'b'; }), 0);
        EXPECT_EQ(mainJobs.RunDueJobs(), 2u);
        EXPECT_EQ(order, "acb");
        EXPECT_EQ(mainJobs.PendingCount(), 0u);
        mainJobs.Add(job([&] { order += 'd'; }), 0);
        EXPECT_EQ(mainJobs.RunDueJobs(), 1u);
        EXPECT_EQ(order, "acbd");
    }
}

TEST(MainThreadJobs, TimedJobsRunOnceDueAndBoundTheWait)
{
    MainThreadJobQueue mainJobs;
    std::vector<int> order;
    const int64_t now = SteadyNowNanoseconds();
    MainThreadJob later, soon, immediate;
    later.body = [&] { order.push_back(3); };
    soon.body = [&] { order.push_back(2); };
    immediate.body = [&] { order.push_back(1); };
    EXPECT_FALSE(mainJobs.Add(std::move(later), now + 60000 * kMs));
    EXPECT_FALSE(mainJobs.Add(std::move(soon), now + 30 * kMs));
    EXPECT_TRUE(mainJobs.Add(std::move(immediate), now));
    EXPECT_EQ(mainJobs.NextTimedDueTime(), now + 30 * kMs);
    EXPECT_EQ(mainJobs.RunDueJobs(), 1u);
    // A completion wait wakes for the timed job's due time and runs it.
    JobCompletion never(&mainJobs);
    mainJobs.WaitForCompletion(never, SteadyNowNanoseconds() + 300 * kMs);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(mainJobs.PendingCount(), 1u);
}

TEST(JobQueueTableTest, ProbeFindsTheCallerEvenWhenTheTargetIsUnknown)
{
    JobQueueTable table;
    const uint32_t caller = table.RegisterModule(QueueKind::kBackendOther, "caller", ThreadingType::kNone);
    table.RegisterModule(QueueKind::kBackendOther, "served", ThreadingType::kSequential);
    table.RegisterModule(QueueKind::kBackendOther, "main", ThreadingType::kMainThread);
    struct Row {
        const char* target;
        const char* caller;
        bool known;
        bool dispatched;
        uint32_t callerId;
    };
    const Row rows[] = {{"served", "caller", true, true, caller},
                        {"main", "caller", true, false, caller},
                        {"main", "stranger", true, false, 0},
                        {"missing", "caller", false, false, caller},  // the caller still counts for a fallback
                        {"missing", "stranger", false, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " from " + row.caller);
        bool dispatched = false;
        uint32_t callerId = 12345;
        EXPECT_EQ(table.Probe(row.target, dispatched, row.caller, callerId), row.known);
        EXPECT_EQ(dispatched, row.dispatched);
        EXPECT_EQ(callerId, row.callerId);
        EXPECT_EQ(callerId, table.GetModuleId(row.caller));
    }
}

}  // namespace
}  // namespace Vesk::Client
