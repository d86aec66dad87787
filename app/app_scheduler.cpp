// The scheduler: queue records, the dispatcher pool, job taking, waits, inline runs, yields and
// the orderly stop of one queue.
#include "app/app_scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "app/log_context.h"
#include "app/main_thread_jobs.h"
#include "foundation/json_escape.h"
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/system/thread.h"

namespace Vesk::Client {

namespace {

constexpr uint64_t kLogCategoryXtr = 1ull << 2;
constexpr uint32_t kMinSharedDispatchers = 16;
constexpr uint32_t kMaxSharedDispatchers = 32;

std::chrono::steady_clock::time_point ToTimePoint(int64_t steadyNs)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyNs));
}

int64_t MillisecondsToNs(int64_t milliseconds)
{
    return milliseconds * 1000000;
}

struct Limits {
    int32_t inProgress;
    int32_t started;
    int32_t executing;
};

Limits LimitsFor(ThreadingType type)
{
    switch (type) {
    case ThreadingType::kParallel:
        return {8, 0, 0};
    case ThreadingType::kConcurrent:
        return {4, 0, 1};
    default:
        return {1, 1, 1};  // sequential and dedicated
    }
}

// Raises a counter unless that passes a non-zero limit; true when raised.
bool TryRaise(std::atomic<int32_t>& counter, int32_t limit)
{
    const int32_t raised = counter.fetch_add(1) + 1;
    if (limit != 0 && raised > limit) {
        counter.fetch_sub(1);
        return false;
    }
    return true;
}

}  // namespace

struct SchedulerQueue;

struct SchedulerJob {
    uint32_t id = 0;
    uint32_t callerQueueId = 0;
    std::string name;
    std::function<void()> body;
    int64_t due = 0;
    bool system = false;
    SchedulerQueue* queue = nullptr;
};

struct SchedulerQueue {
    JobQueueInfo info;
    // 0 running, 1 stopping, 3 stopped while its dropped jobs are being destroyed, 2 stopped;
    // written under the pool mutex. Queueing is refused from 3 on.
    std::atomic<int32_t> stopState{0};
    std::condition_variable stopCondition;
    uint32_t dedicatedDispatcherId = 0;
    std::multimap<int64_t, SchedulerJob> pending;
    std::multimap<int64_t, SchedulerJob> pendingSystem;
    Limits limits{};
    std::atomic<int32_t> inProgress{0};
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> executing{0};
    std::atomic<uint32_t> ownerDispatcherId{0};
};

struct AppScheduler::Dispatcher {
    uint32_t id = 0;
    std::string threadName;
    std::string displayName;
    AppScheduler* owner = nullptr;
    SchedulerQueue* dedicatedQueue = nullptr;
    bool system = false;
    // The job being run (the inline one while it runs) and every queue whose job this thread
    // holds a slot of, innermost last. Touched only by the dispatcher's own thread.
    uint32_t currentJobId = 0;
    std::string currentJobName;
    SchedulerQueue* currentQueue = nullptr;
    std::vector<SchedulerQueue*> activeQueues;
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;  // guarded by mutex: a wake that arrived while not waiting
    int64_t nextTick = 0;
    std::unique_ptr<ThreadHandle> thread;
    bool exited = false;  // guarded by the state's exitMutex
    // The scheduler's state until the thread takes it over at its start.
    std::shared_ptr<AppScheduler::State> state;
};

using Dispatcher = AppScheduler::Dispatcher;

struct DispatcherPool {
    uint32_t dedicatedQueueCount = 0;
    uint32_t sharedQueueCount = 0;
    uint32_t sharedDispatcherCount = 0;
    uint32_t totalDispatcherCount = 0;
    std::vector<SchedulerQueue*> order;  // fixed pool order
    size_t nextScan = 0;                 // round-robin start of the shared scans
    size_t nextSystemScan = 0;           // and of the system scans
    std::atomic<int64_t> pendingCount{0};
    std::atomic<int64_t> pendingSystemCount{0};
    std::atomic<int64_t> stoppingCount{0};
    std::mutex mutex;  // pending jobs, counts, stop states, scan positions
    std::vector<std::unique_ptr<Dispatcher>> dispatchers;  // index id - 1
    uint32_t systemDispatcherId = 0;
    std::mutex wakeMutex;
    bool workFlag = false;
    std::condition_variable wakeCondition;
};

struct AppScheduler::State {
    AppSchedulerSettings settings;
    std::unique_ptr<DispatcherPool> pool;
    mutable std::shared_mutex queuesLock;
    std::unordered_map<uint32_t, std::unique_ptr<SchedulerQueue>> queues;
    std::unique_ptr<SchedulerTraceSink> trace;
    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> nextJobId{1};
    // Each dispatcher thread marks its end here, so that Stop waits with a time-out and then
    // joins only threads whose routine has returned.
    std::mutex exitMutex;
    std::condition_variable exitCondition;
    // The thread that starts the dispatcher threads; joined by Stop before it looks at them.
    std::unique_ptr<ThreadHandle> dispatcherStarter;

    SchedulerQueue* FindQueue(uint32_t id) const
    {
        std::shared_lock<std::shared_mutex> guard(queuesLock);
        const auto found = queues.find(id);
        return found == queues.end() ? nullptr : found->second.get();
    }
};

namespace {

thread_local Dispatcher* currentDispatcher = nullptr;

// Runs a job body, keeping a failing job from ending the dispatcher; the stop signal passes.
void RunBody(const std::function<void()>& body, const std::string& name)
{
    if (!body)
        return;
    try {
        body();
    } catch (const AppScheduler::TaskStopException&) {
        throw;
    } catch (const std::exception& error) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Job \"%s\" ended with an exception: %s", name.c_str(),
                   error.what());
    } catch (...) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Job \"%s\" ended with an unknown exception.", name.c_str());
    }
}

// Gives the earliest pending job of the queue to the dispatcher when every limit allows. Called
// under the pool mutex.
bool TryQueue(DispatcherPool& pool, Dispatcher& dispatcher, SchedulerQueue& queue, int64_t now, SchedulerJob& out)
{
    if (queue.pending.empty())
        return false;
    if (queue.dedicatedDispatcherId != 0 && queue.dedicatedDispatcherId != dispatcher.id)
        return false;
    const Limits& limits = queue.limits;
    if ((limits.inProgress != 0 && queue.inProgress.load() >= limits.inProgress) ||
        (limits.started != 0 && queue.started.load() >= limits.started) ||
        (limits.executing != 0 && queue.executing.load() >= limits.executing))
        return false;
    const auto earliest = queue.pending.begin();
    if (earliest->first > now)
        return false;
    if (!TryRaise(queue.inProgress, limits.inProgress))
        return false;
    if (!TryRaise(queue.started, limits.started)) {
        queue.inProgress.fetch_sub(1);
        return false;
    }
    if (!TryRaise(queue.executing, limits.executing)) {
        queue.started.fetch_sub(1);
        queue.inProgress.fetch_sub(1);
        return false;
    }
    out = std::move(earliest->second);
    queue.pending.erase(earliest);
    pool.pendingCount.fetch_sub(1);
    return true;
}

// What a dispatcher's pass drops: the jobs, destroyed after the pool mutex is released, and the
// queues whose stop completes once they are gone.
struct DroppedJobs {
    std::vector<SchedulerJob> jobs;
    std::vector<SchedulerQueue*> stoppedQueues;
};

// Completes a queue's stop once nothing of it runs and nothing due is pending: jobs due later are
// dropped, moved to `dropped` so that the caller destroys them (and what they hold) after it
// released the pool mutex, and only then reports the queue stopped (FinishDroppedStops): whoever
// waits for the stop sees everything the dropped jobs held released. Called under the pool mutex.
void CheckQueueStopped(DispatcherPool& pool, SchedulerQueue& queue, int64_t now, DroppedJobs& dropped)
{
    if (queue.stopState.load() != 1 || queue.started.load() != 0)
        return;
    const auto dueIn = [now](const std::multimap<int64_t, SchedulerJob>& jobs) {
        return !jobs.empty() && jobs.begin()->first <= now;
    };
    if (dueIn(queue.pending) || dueIn(queue.pendingSystem))
        return;
    pool.pendingCount.fetch_sub(static_cast<int64_t>(queue.pending.size()));
    pool.pendingSystemCount.fetch_sub(static_cast<int64_t>(queue.pendingSystem.size()));
    for (auto* jobs : {&queue.pending, &queue.pendingSystem}) {
        for (auto& entry : *jobs)
            dropped.jobs.push_back(std::move(entry.second));
        jobs->clear();
    }
    queue.stopState.store(3);
    dropped.stoppedQueues.push_back(&queue);
}

// Destroys the dropped jobs outside the pool mutex, then marks their queues stopped.
void FinishDroppedStops(DispatcherPool& pool, DroppedJobs& dropped)
{
    dropped.jobs.clear();
    if (dropped.stoppedQueues.empty())
        return;
    std::lock_guard<std::mutex> guard(pool.mutex);
    for (SchedulerQueue* queue : dropped.stoppedQueues) {
        queue->stopState.store(2);
        queue->stopCondition.notify_all();
    }
    dropped.stoppedQueues.clear();
}

// ---- A dispatcher's loop, step by step

// A shared dispatcher serves every queue without a dedicated one; the system dispatcher and the
// dedicated ones are the others.
bool IsSharedDispatcher(const Dispatcher& dispatcher)
{
    return !dispatcher.system && dispatcher.dedicatedQueue == nullptr;
}

// Wakes one idle shared dispatcher to look for work.
void SignalSharedWork(DispatcherPool& pool)
{
    {
        std::lock_guard<std::mutex> guard(pool.wakeMutex);
        pool.workFlag = true;
    }
    pool.wakeCondition.notify_one();
}

// The dispatcher's own start shows in the trace as a job of the scheduler's that begins and ends
// at once.
void TraceDispatcherStart(AppScheduler& scheduler, const Dispatcher& dispatcher)
{
    SchedulerTraceSink* trace = scheduler.Trace();
    if (trace == nullptr)
        return;
    const uint32_t initJobId = scheduler.NextJobId();
    trace->RegisterThread(1, static_cast<int32_t>(dispatcher.id), dispatcher.threadName);
    trace->JobQueued(1, initJobId, "[AppScheduler] DispatcherInit", 0, false, 0, nullptr);
    trace->JobBegin(initJobId, static_cast<int32_t>(dispatcher.id));
    trace->JobEnd(initJobId);
}

// The system dispatcher's take: the earliest due system job of the first queue, in round-robin
// order, that has one; its counters go up without checking the limits. Under the pool mutex.
bool TakeSystemJob(DispatcherPool& pool, int64_t now, SchedulerJob& job)
{
    const size_t count = pool.order.size();
    for (size_t step = 0; step < count && pool.pendingSystemCount.load() != 0; ++step) {
        const size_t index = (pool.nextSystemScan + step) % count;
        SchedulerQueue& queue = *pool.order[index];
        if (queue.pendingSystem.empty() || queue.pendingSystem.begin()->first > now)
            continue;
        queue.inProgress.fetch_add(1);
        queue.started.fetch_add(1);
        queue.executing.fetch_add(1);
        job = std::move(queue.pendingSystem.begin()->second);
        queue.pendingSystem.erase(queue.pendingSystem.begin());
        pool.pendingSystemCount.fetch_sub(1);
        pool.nextSystemScan = (index + 1) % count;
        return true;
    }
    return false;
}

// A shared dispatcher's take: the first queue, in round-robin order, whose limits give it a due
// job. Under the pool mutex.
bool TakeSharedJob(DispatcherPool& pool, Dispatcher& dispatcher, int64_t now, SchedulerJob& job)
{
    if (pool.pendingCount.load() == 0)
        return false;
    const size_t count = pool.order.size();
    for (size_t step = 0; step < count; ++step) {
        const size_t index = (pool.nextScan + step) % count;
        if (TryQueue(pool, dispatcher, *pool.order[index], now, job)) {
            // The next scan starts after this queue, so later queues get their turn.
            pool.nextScan = (index + 1) % count;
            return true;
        }
    }
    return false;
}

// One look for work, by the dispatcher's kind, under the pool mutex; stops that can complete
// leave their jobs in `dropped`. Without a job, `nextDue` is the earliest pending due time of a
// dedicated dispatcher's queue (0: none).
bool TakeJob(DispatcherPool& pool, Dispatcher& dispatcher, SchedulerJob& job, int64_t& nextDue, DroppedJobs& dropped)
{
    std::lock_guard<std::mutex> guard(pool.mutex);
    const int64_t now = SteadyNowNanoseconds();
    if (dispatcher.dedicatedQueue != nullptr) {
        SchedulerQueue& queue = *dispatcher.dedicatedQueue;
        CheckQueueStopped(pool, queue, now, dropped);
        const bool taken = TryQueue(pool, dispatcher, queue, now, job);
        if (!taken && !queue.pending.empty())
            nextDue = queue.pending.begin()->first;
        return taken;
    }
    if (dispatcher.system) {
        if (pool.stoppingCount.load() != 0) {
            for (SchedulerQueue* queue : pool.order) {
                if (queue->dedicatedDispatcherId == 0)
                    CheckQueueStopped(pool, *queue, now, dropped);
            }
        }
        return TakeSystemJob(pool, now, job);
    }
    return TakeSharedJob(pool, dispatcher, now, job);
}

// Puts a job taken while a stop began back among its queue's pending jobs, with its slot.
void ReturnTakenJob(DispatcherPool& pool, SchedulerJob& job)
{
    SchedulerQueue& queue = *job.queue;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (job.system) {
            queue.pendingSystem.emplace(job.due, std::move(job));
            pool.pendingSystemCount.fetch_add(1);
        } else {
            queue.pending.emplace(job.due, std::move(job));
            pool.pendingCount.fetch_add(1);
        }
    }
    queue.executing.fetch_sub(1);
    queue.started.fetch_sub(1);
    queue.inProgress.fetch_sub(1);
}

// The system dispatcher's wait: until its next tick, when it wakes a shared dispatcher and plans
// the next one, or until woken early with a system job pending or a queue stopping.
void WaitForSystemTick(AppScheduler::State& state, DispatcherPool& pool, Dispatcher& dispatcher)
{
    for (;;) {
        if (state.stopping.load())
            throw AppScheduler::TaskStopException();
        const int64_t now = SteadyNowNanoseconds();
        if (now >= dispatcher.nextTick) {
            SignalSharedWork(pool);
            dispatcher.nextTick = now + MillisecondsToNs(state.settings.systemTickMs);
            return;
        }
        std::unique_lock<std::mutex> lock(dispatcher.mutex);
        const bool woken = dispatcher.condition.wait_until(
            lock, ToTimePoint(dispatcher.nextTick), [&] { return dispatcher.signalled || state.stopping.load(); });
        dispatcher.signalled = false;
        if (woken && (pool.pendingSystemCount.load() != 0 || pool.stoppingCount.load() != 0))
            return;
    }
}

// Waits after a look that found nothing, as the dispatcher's kind does: a dedicated one until
// signalled, its queue's next due time or the dedicated wait; the system one for its tick; a
// shared one until work is signalled. Every wait ends when the scheduler stops.
void WaitForWork(AppScheduler::State& state, Dispatcher& dispatcher, int64_t nextDue)
{
    DispatcherPool& pool = *state.pool;
    if (dispatcher.dedicatedQueue != nullptr) {
        int64_t until = SteadyNowNanoseconds() + MillisecondsToNs(state.settings.dedicatedWaitMs);
        if (nextDue != 0)
            until = std::min(until, nextDue);
        std::unique_lock<std::mutex> lock(dispatcher.mutex);
        dispatcher.condition.wait_until(lock, ToTimePoint(until),
                                        [&] { return dispatcher.signalled || state.stopping.load(); });
        dispatcher.signalled = false;
    } else if (dispatcher.system) {
        WaitForSystemTick(state, pool, dispatcher);
    } else {
        std::unique_lock<std::mutex> lock(pool.wakeMutex);
        pool.wakeCondition.wait(lock, [&] { return pool.workFlag || state.stopping.load(); });
        pool.workFlag = false;
    }
}

// Runs a taken job on the calling dispatcher: its record of the job, the trace, the log context
// of the queue and (for a queue's own job) the queue's owner; then gives the job's slot back.
void RunTakenJob(AppScheduler::State& state, Dispatcher& dispatcher, SchedulerJob& job)
{
    SchedulerQueue& queue = *job.queue;
    dispatcher.currentJobId = job.id;
    dispatcher.currentJobName = job.name;
    dispatcher.currentQueue = &queue;
    dispatcher.activeQueues.push_back(&queue);
    if (state.trace)
        state.trace->JobBegin(job.id, static_cast<int32_t>(dispatcher.id));
    {
        LogContextScope context(queue.info.displayName.c_str());
        if (!job.system) {
            const uint32_t previousOwner = queue.ownerDispatcherId.exchange(dispatcher.id);
            RunBody(job.body, job.name);
            queue.ownerDispatcherId.store(previousOwner);
        } else {
            RunBody(job.body, job.name);
        }
    }
    if (state.trace)
        state.trace->JobEnd(job.id);
    queue.executing.fetch_sub(1);
    queue.started.fetch_sub(1);
    queue.inProgress.fetch_sub(1);
    dispatcher.activeQueues.pop_back();
    dispatcher.currentJobId = 0;
    dispatcher.currentJobName.clear();
    dispatcher.currentQueue = nullptr;
}

// After a job: the queue that waits for it (another one than its own) and, when its queue is
// stopping, whoever checks that stop may go on.
void WakeAfterJob(AppScheduler& scheduler, const DispatcherPool& pool, const SchedulerQueue& queue,
                  uint32_t callerQueueId)
{
    if (callerQueueId != 0 && callerQueueId != queue.info.id)
        scheduler.WakeQueue(callerQueueId);
    if (queue.stopState.load() == 1 && pool.systemDispatcherId != 0)
        scheduler.WakeDispatcher(queue.dedicatedDispatcherId != 0 ? queue.dedicatedDispatcherId
                                                                  : pool.systemDispatcherId);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

void AppScheduler::CloseTrace()
{
    if (state_->trace)
        state_->trace->Finish();
}

SchedulerTraceSink* AppScheduler::Trace() const
{
    return state_->trace.get();
}

AppScheduler::AppScheduler(AppSchedulerSettings settings, std::unique_ptr<SchedulerTraceSink> trace)
    : state_(std::make_shared<State>())
{
    state_->queues.reserve(8);
    state_->settings = std::move(settings);
    state_->trace = std::move(trace);
}

AppScheduler::~AppScheduler()
{
    Stop();
    if (state_->trace)
        state_->trace->Finish();
}

const AppSchedulerSettings& AppScheduler::Settings() const
{
    return state_->settings;
}

uint32_t AppScheduler::SharedDispatcherCount(uint32_t sharedQueueCount)
{
    // Two sevenths in single precision, as the dispatcher count has always been computed.
    const float product = static_cast<float>(sharedQueueCount) * 0.2857143f;
    const auto count = static_cast<uint32_t>(std::floor(product));
    if (count > kMaxSharedDispatchers)
        return kMaxSharedDispatchers;
    return std::max(count, kMinSharedDispatchers);
}

uint32_t AppScheduler::NextJobId()
{
    uint32_t id = state_->nextJobId.fetch_add(1);
    while (id == 0)
        id = state_->nextJobId.fetch_add(1);
    return id;
}

bool AppScheduler::HasQueue(uint32_t queueId) const
{
    return state_->FindQueue(queueId) != nullptr;
}

bool AppScheduler::IsQueueStopped(uint32_t queueId) const
{
    const SchedulerQueue* queue = state_->FindQueue(queueId);
    return queue != nullptr && queue->stopState.load() == 2;
}

size_t AppScheduler::PendingJobCount(uint32_t queueId) const
{
    const SchedulerQueue* queue = state_->FindQueue(queueId);
    if (queue == nullptr || !state_->pool)
        return 0;
    std::lock_guard<std::mutex> guard(state_->pool->mutex);
    return queue->pending.size() + queue->pendingSystem.size();
}

uint32_t AppScheduler::SharedDispatcherCount() const
{
    return state_->pool ? state_->pool->sharedDispatcherCount : 0;
}

uint32_t AppScheduler::DispatcherCount() const
{
    return state_->pool ? static_cast<uint32_t>(state_->pool->dispatchers.size()) : 0;
}

bool AppScheduler::IsDispatcherThread() const
{
    return currentDispatcher != nullptr && currentDispatcher->owner == this;
}

std::string AppScheduler::CurrentDispatcherName() const
{
    return IsDispatcherThread() ? currentDispatcher->displayName : std::string("unknown");
}

uint32_t AppScheduler::CurrentDispatcherId() const
{
    return IsDispatcherThread() ? currentDispatcher->id : 0;
}

uint32_t AppScheduler::GetCurrentJobId() const
{
    return IsDispatcherThread() ? currentDispatcher->currentJobId : 0;
}

// ---- The pool ----------------------------------------------------------------------------------

uint32_t AppScheduler::CreateDispatchers(const std::vector<JobQueueInfo>& queues)
{
    State& state = *state_;
    if (state.pool || state.stopping.load())
        return 0;
    auto pool = std::make_unique<DispatcherPool>();
    std::vector<SchedulerQueue*> dedicatedQueues;
    {
        std::unique_lock<std::shared_mutex> guard(state.queuesLock);
        for (const JobQueueInfo& info : queues) {
            if (!info.dispatched || state.queues.count(info.id) != 0)
                continue;
            auto queue = std::make_unique<SchedulerQueue>();
            queue->info = info;
            queue->limits = LimitsFor(info.threadingType);
            if (info.dedicated) {
                ++pool->dedicatedQueueCount;
                dedicatedQueues.push_back(queue.get());
            } else {
                ++pool->sharedQueueCount;
            }
            pool->order.push_back(queue.get());
            state.queues.emplace(info.id, std::move(queue));
        }
    }

    pool->sharedDispatcherCount = SharedDispatcherCount(pool->sharedQueueCount);
    if (pool->sharedDispatcherCount == kMaxSharedDispatchers)
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Running at the limit of %u shared dispatchers.",
                   kMaxSharedDispatchers);
    pool->totalDispatcherCount = pool->sharedDispatcherCount + pool->dedicatedQueueCount;

    const uint32_t threadCount = pool->totalDispatcherCount + 1;
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Creating %u dispatchers", threadCount);
    for (uint32_t id = 1; id <= threadCount; ++id) {
        auto dispatcher = std::make_unique<Dispatcher>();
        dispatcher->id = id;
        dispatcher->owner = this;
        dispatcher->state = state_;
        if (id <= pool->sharedDispatcherCount) {
            char text[32];
            std::snprintf(text, sizeof(text), "Disp-%02u", id);
            dispatcher->threadName = text;
            std::snprintf(text, sizeof(text), "Dispatcher %02u", id);
            dispatcher->displayName = text;
        } else if (id < threadCount) {
            SchedulerQueue* queue = dedicatedQueues[id - pool->sharedDispatcherCount - 1];
            dispatcher->threadName = "Disp-" + queue->info.displayName;
            dispatcher->displayName = queue->info.displayName;
            dispatcher->dedicatedQueue = queue;
            queue->dedicatedDispatcherId = id;
            queue->ownerDispatcherId.store(id);
        } else {
            dispatcher->threadName = "Disp-System";
            dispatcher->displayName = "System Dispatcher";
            dispatcher->system = true;
            pool->systemDispatcherId = id;
        }
        pool->dispatchers.push_back(std::move(dispatcher));
    }
    state.pool = std::move(pool);
    if (state.trace)
        state.trace->RegisterQueue(1, "Parallel");

    // Every record exists before the first thread runs, so wakes between dispatchers find them.
    auto* record = new std::shared_ptr<State>(state_);
    state.dispatcherStarter =
        StartNamedThread(&AppScheduler::DispatcherStarterMain, record, ThreadName("Disp-Starter"), 128 * 1024);
    if (state.dispatcherStarter)
        return threadCount;
    delete record;
    return StartDispatcherThreads(state);
}

void AppScheduler::DispatcherStarterMain(void* stateRecord)
{
    const std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(stateRecord));
    (void)StartDispatcherThreads(**state);
}

uint32_t AppScheduler::StartDispatcherThreads(State& state)
{
    uint32_t started = 0;
    for (auto& dispatcher : state.pool->dispatchers) {
        if (state.stopping.load()) {
            dispatcher->state.reset();
            continue;
        }
        ThreadName name;
        name.longName = dispatcher->threadName;
        dispatcher->thread = StartNamedThread(&AppScheduler::DispatcherThreadStart, dispatcher.get(), name,
                                              static_cast<size_t>(state.settings.stackSize));
        if (dispatcher->thread) {
            ++started;
        } else {
            dispatcher->state.reset();
            LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to start the dispatcher thread %s.",
                       dispatcher->threadName.c_str());
        }
    }
    return started;
}

void AppScheduler::DispatcherThreadStart(void* dispatcherRecord)
{
    auto* dispatcher = static_cast<Dispatcher*>(dispatcherRecord);
    // Held on this thread's stack: the last holder frees the state, possibly this thread when the
    // scheduler gave up waiting for it.
    const std::shared_ptr<State> state = std::move(dispatcher->state);
    DispatcherThreadMain(*dispatcher->owner, *dispatcher);
    {
        std::lock_guard<std::mutex> guard(state->exitMutex);
        dispatcher->exited = true;
    }
    state->exitCondition.notify_all();
}

void AppScheduler::DispatcherThreadMain(AppScheduler& scheduler, Dispatcher& dispatcher)
{
    State& state = *scheduler.state_;
    DispatcherPool& pool = *state.pool;
    SetThreadName(ThreadName(dispatcher.threadName.substr(0, 15).c_str()));
    TraceDispatcherStart(scheduler, dispatcher);
    currentDispatcher = &dispatcher;

    try {
        for (;;) {
            if (state.stopping.load())
                throw TaskStopException();
            SchedulerJob job;
            int64_t nextDue = 0;  // earliest pending due time of a dedicated queue, 0 for none
            DroppedJobs dropped;  // released after the pool mutex
            const bool taken = TakeJob(pool, dispatcher, job, nextDue, dropped);
            FinishDroppedStops(pool, dropped);
            if (!taken) {
                WaitForWork(state, dispatcher, nextDue);  // the loop's first step ends a stop
                continue;
            }
            // A stop that began while the job was being taken (a slot freed by a job that ended
            // because of it) starts nothing more: the job goes back, and the stop drops it with
            // the others.
            if (state.stopping.load()) {
                ReturnTakenJob(pool, job);
                throw TaskStopException();
            }
            // More work may be waiting: pass the wake on so one wake does not serve one job only.
            if (IsSharedDispatcher(dispatcher) && pool.pendingCount.load() != 0)
                SignalSharedWork(pool);
            RunTakenJob(state, dispatcher, job);
            // Once stopping, the scheduler object may be gone: touch nothing but the state.
            if (state.stopping.load())
                throw TaskStopException();
            WakeAfterJob(scheduler, pool, *job.queue, job.callerQueueId);
        }
    } catch (const TaskStopException&) {
        // The scheduler stops: the thread ends here.
    } catch (const std::exception& error) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Dispatcher %s ended with an exception: %s",
                   dispatcher.threadName.c_str(), error.what());
    }
    currentDispatcher = nullptr;
}

// ---- Queueing ----------------------------------------------------------------------------------

bool AppScheduler::QueueJob(uint32_t jobId, const JobQueueInfo& target, uint32_t callerQueueId,
                            const std::string& jobName, std::function<void()> body, int64_t dueNs, bool system,
                            bool continueFlow, bool runInline, bool evenIfStopped)
{
    State& state = *state_;
    const int64_t now = SteadyNowNanoseconds();
    SchedulerQueue* queue = state.FindQueue(target.id);
    if (queue == nullptr || !state.pool) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg,
                   "Couldn't queue job \"%s\" for module %u because the module %u couldn't be found.",
                   jobName.c_str(), callerQueueId, target.id);
        return false;
    }
    DispatcherPool& pool = *state.pool;

    SchedulerJob job;
    job.id = jobId;
    job.callerQueueId = callerQueueId;
    job.name = FormatStdString("[%1] %2", queue->info.displayName, jobName);
    job.body = std::move(body);
    job.due = dueNs;
    job.system = system;
    job.queue = queue;

    const auto refuseStopped = [&] {
        LogMessage(kLogLevelOkay, kLogCategoryDbg | kLogCategoryXtr,
                   "Couldn't queue job \"%s\" to module %s because the module is stopped.", jobName.c_str(),
                   queue->info.displayName.c_str());
        return false;
    };
    if (queue->stopState.load() >= 2 && !evenIfStopped)
        return refuseStopped();

    // A caller that will wait for this job while it holds the only slot of the same queue (its own
    // job, or one it runs inline further down its wait chain) would wait for ever.
    Dispatcher* self = IsDispatcherThread() ? currentDispatcher : nullptr;
    if (runInline && self != nullptr && queue->limits.inProgress == 1 &&
        std::find(self->activeQueues.begin(), self->activeQueues.end(), queue) != self->activeQueues.end()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Couldn't queue job \"%s\" to module %s because the module's running job waits for it.",
                   jobName.c_str(), queue->info.displayName.c_str());
        return false;
    }

    const bool dueNow = dueNs <= now;
    if (state.trace) {
        const SchedulerQueue* caller = callerQueueId != 0 ? state.FindQueue(callerQueueId) : nullptr;
        std::string data;
        if (caller != nullptr) {
            data = "\"caller\":\"";
            AppendJsonEscaped(data, caller->info.displayName, JsonInvalidUtf8::Replace);
            data += '"';
        }
        state.trace->JobQueued(1, jobId, job.name, GetCurrentJobId(), continueFlow, dueNow ? 1 : 2,
                               caller != nullptr ? &data : nullptr);
    }

    if (runInline && !system && dueNow) {
        // RunInline consumes the job only when it runs it.
        if (RunInline(job))
            return true;
    }

    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        // Checked again under the pool mutex: a queue whose stop completed meanwhile takes nothing.
        if (queue->stopState.load() >= 2 && !evenIfStopped)
            return refuseStopped();
        if (system) {
            queue->pendingSystem.emplace(dueNs, std::move(job));
            pool.pendingSystemCount.fetch_add(1);
        } else {
            queue->pending.emplace(dueNs, std::move(job));
            pool.pendingCount.fetch_add(1);
        }
    }
    if (dueNow) {
        if (system)
            WakeDispatcher(pool.systemDispatcherId);
        else
            WakeQueue(queue->info.id);
    }
    return true;
}

// ---- Waking ------------------------------------------------------------------------------------

void AppScheduler::WakeDispatcher(uint32_t dispatcherId)
{
    State& state = *state_;
    if (!state.pool || dispatcherId == 0 || dispatcherId > state.pool->dispatchers.size())
        return;
    Dispatcher& target = *state.pool->dispatchers[dispatcherId - 1];
    if (currentDispatcher == &target)
        return;
    if (state.trace)
        state.trace->Wake((IsDispatcherThread() ? currentDispatcher->threadName : std::string("unknown")) +
                              " waking " + target.threadName,
                          1, static_cast<int32_t>(target.id));
    {
        std::lock_guard<std::mutex> guard(target.mutex);
        target.signalled = true;
    }
    target.condition.notify_one();
}

void AppScheduler::WakeQueue(uint32_t queueId)
{
    State& state = *state_;
    SchedulerQueue* queue = state.FindQueue(queueId);
    if (queue == nullptr || !state.pool)
        return;
    const uint32_t owner = queue->ownerDispatcherId.load();
    if (owner != 0)
        WakeDispatcher(owner);
    if (queue->dedicatedDispatcherId == 0) {
        // The owner of a shared queue is busy with a job or yielding; an idle shared dispatcher
        // takes the new work.
        SignalSharedWork(*state.pool);
    }
}

// ---- Inline runs and yields --------------------------------------------------------------------

namespace {

// Sleeps on the dispatcher's own condition for at most the yield wait, until woken or stopping.
void YieldWait(AppScheduler::State& state, Dispatcher& dispatcher)
{
    const int64_t waitMs = state.settings.yieldWaitMs;
    std::unique_lock<std::mutex> lock(dispatcher.mutex);
    if (waitMs > 0) {
        dispatcher.condition.wait_for(lock, std::chrono::milliseconds(waitMs),
                                      [&] { return dispatcher.signalled || state.stopping.load(); });
    }
    dispatcher.signalled = false;
}

}  // namespace

void AppScheduler::Yield()
{
    State& state = *state_;
    Dispatcher* dispatcher = IsDispatcherThread() ? currentDispatcher : nullptr;
    if (dispatcher == nullptr || dispatcher->currentQueue == nullptr) {
        std::this_thread::yield();
        return;
    }
    SchedulerQueue& queue = *dispatcher->currentQueue;
    queue.executing.fetch_sub(1);
    for (;;) {
        YieldWait(state, *dispatcher);
        if (state.stopping.load())
            throw TaskStopException();
        if (TryRaise(queue.executing, queue.limits.executing))
            break;
    }
}

}  // namespace Vesk::Client

namespace Vesk::Client {

bool AppScheduler::RunInline(SchedulerJob& job)
{
    State& state = *state_;
    SchedulerQueue& queue = *job.queue;
    Dispatcher* dispatcher = IsDispatcherThread() ? currentDispatcher : nullptr;
    if (queue.dedicatedDispatcherId != 0 || dispatcher == nullptr || dispatcher->system)
        return false;
    if (!TryRaise(queue.started, queue.limits.started))
        return false;
    if (queue.stopState.load() >= 2) {
        // The stop completed between the caller's check and the raise: queueing refuses it.
        queue.started.fetch_sub(1);
        return false;
    }
    const bool mustPause = !TryRaise(queue.executing, queue.limits.executing);

    const uint32_t savedJobId = dispatcher->currentJobId;
    std::string savedJobName = std::move(dispatcher->currentJobName);
    SchedulerQueue* savedQueue = dispatcher->currentQueue;
    dispatcher->currentJobId = job.id;
    dispatcher->currentJobName = job.name;
    dispatcher->currentQueue = &queue;
    dispatcher->activeQueues.push_back(&queue);
    const uint32_t previousOwner = queue.ownerDispatcherId.exchange(dispatcher->id);
    const auto restore = [&] {
        queue.ownerDispatcherId.store(previousOwner);
        dispatcher->activeQueues.pop_back();
        dispatcher->currentJobId = savedJobId;
        dispatcher->currentJobName = std::move(savedJobName);
        dispatcher->currentQueue = savedQueue;
    };

    // The wait is labelled on the waiting job: first the pause, when there is one, then the run.
    const bool traced = state.trace != nullptr && savedJobId != 0;
    if (mustPause) {
        if (traced)
            state.trace->SpanBegin(savedJobId, job.id, "Wait: begin paused until runnable");
        for (;;) {
            YieldWait(state, *dispatcher);
            if (state.stopping.load()) {
                if (traced)
                    state.trace->SpanEnd(savedJobId);
                queue.started.fetch_sub(1);
                restore();
                throw TaskStopException();
            }
            if (TryRaise(queue.executing, queue.limits.executing))
                break;
        }
    }
    if (traced)
        state.trace->SpanBegin(savedJobId, job.id, "Wait: " + job.name);
    try {
        LogContextScope context(queue.info.displayName.c_str());
        RunBody(job.body, job.name);
    } catch (const TaskStopException&) {
        if (traced)
            state.trace->SpanEnd(savedJobId);
        queue.executing.fetch_sub(1);
        queue.started.fetch_sub(1);
        restore();
        throw;
    }
    if (traced)
        state.trace->SpanEnd(savedJobId);
    queue.executing.fetch_sub(1);
    queue.started.fetch_sub(1);
    restore();
    return true;
}

bool AppScheduler::WaitForCompletion(JobCompletion& completion, int64_t deadlineNs)
{
    if (!IsDispatcherThread())
        return completion.WaitUntil(deadlineNs);
    while (!completion.IsComplete()) {
        if (deadlineNs != 0 && SteadyNowNanoseconds() >= deadlineNs)
            return false;
        Yield();
    }
    return true;
}

// ---- Stopping ----------------------------------------------------------------------------------

void AppScheduler::StopModule(uint32_t queueId, std::function<void()> finalJob, std::function<void()> pump)
{
    State& state = *state_;
    SchedulerQueue* queue = state.FindQueue(queueId);
    if (queue == nullptr || !state.pool)
        return;
    DispatcherPool& pool = *state.pool;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (queue->stopState.load() != 0)
            return;
        queue->stopState.store(1);
        pool.stoppingCount.fetch_add(1);
        queue->stopCondition.notify_all();
    }

    for (;;) {
        WakeQueue(queueId);
        WakeDispatcher(queue->dedicatedDispatcherId != 0 ? queue->dedicatedDispatcherId : pool.systemDispatcherId);
        if (pump)
            pump();
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (queue->stopCondition.wait_for(lock, std::chrono::milliseconds(10),
                                          [&] { return queue->stopState.load() == 2; })) {
            pool.stoppingCount.fetch_sub(1);
            break;
        }
    }

    // Shared with the finalizer, which may outlive this call when the scheduler stops meanwhile.
    struct Finalizer {
        std::function<void()> finalJob;
        JobCompletion finished;
    };
    auto finalizer = std::make_shared<Finalizer>();
    finalizer->finalJob = finalJob ? std::move(finalJob) : [] {};
    const std::string name = FormatStdString("Finalizer: %1", queue->info.displayName);
    const bool queued = QueueJob(
        NextJobId(), queue->info, 0, name,
        [finalizer] {
            finalizer->finalJob();
            finalizer->finished.Complete();
        },
        SteadyNowNanoseconds(), false, true, false, true);
    if (!queued)
        return;
    // Sleeps between pump calls instead of spinning; the finalizer's completion ends the sleep.
    JobCompletion& finished = finalizer->finished;
    while (!finished.IsComplete()) {
        if (pump)
            pump();
        if (state.stopping.load()) {
            // Once the dispatchers are told to stop, only a finalizer already running completes.
            if (!finished.WaitUntil(SteadyNowNanoseconds() + MillisecondsToNs(state.settings.stopJoinTimeoutMs)))
                LogMessage(kLogLevelError, kLogCategoryDbg, "%s did not run because the scheduler stopped.",
                           name.c_str());
            return;
        }
        finished.WaitUntil(SteadyNowNanoseconds() + MillisecondsToNs(10));
    }
}

void AppScheduler::Stop()
{
    State& state = *state_;
    if (state.stopping.exchange(true))
        return;
    if (!state.pool)
        return;
    // The starter starts no thread once stopping is set; after it ends, every thread handle is set.
    if (state.dispatcherStarter) {
        state.dispatcherStarter->Join();
        state.dispatcherStarter.reset();
    }
    DispatcherPool& pool = *state.pool;
    {
        std::lock_guard<std::mutex> guard(pool.wakeMutex);
    }
    pool.wakeCondition.notify_all();
    for (auto& dispatcher : pool.dispatchers) {
        {
            std::lock_guard<std::mutex> guard(dispatcher->mutex);
            dispatcher->signalled = true;
        }
        dispatcher->condition.notify_all();
    }

    // Jobs in progress finish first; a dispatcher whose job does not end within the time-out is
    // left running with the state it shares (freed by the last of its holders).
    const auto deadline = ToTimePoint(SteadyNowNanoseconds() + MillisecondsToNs(state.settings.stopJoinTimeoutMs));
    {
        std::unique_lock<std::mutex> lock(state.exitMutex);
        state.exitCondition.wait_until(lock, deadline, [&] {
            return std::all_of(pool.dispatchers.begin(), pool.dispatchers.end(),
                               [](const auto& dispatcher) { return !dispatcher->thread || dispatcher->exited; });
        });
    }
    for (auto& dispatcher : pool.dispatchers) {
        if (!dispatcher->thread)
            continue;
        bool exited;
        {
            std::lock_guard<std::mutex> guard(state.exitMutex);
            exited = dispatcher->exited;
        }
        if (exited) {
            dispatcher->thread->Join();  // its routine has returned: ends within moments
        } else {
            LogMessage(kLogLevelError, kLogCategoryDbg, "Dispatcher %s did not end in time; leaving it running.",
                       dispatcher->threadName.c_str());
            dispatcher->thread->Close();
        }
        dispatcher->thread.reset();
    }

    // Jobs still queued are dropped now rather than with the scheduler: destroying them releases
    // what they hold (a waiting caller's completion among them). They are destroyed outside the lock.
    std::vector<SchedulerJob> dropped;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        for (SchedulerQueue* queue : pool.order) {
            for (auto* jobs : {&queue->pending, &queue->pendingSystem}) {
                for (auto& entry : *jobs)
                    dropped.push_back(std::move(entry.second));
                jobs->clear();
            }
        }
        pool.pendingCount.store(0);
        pool.pendingSystemCount.store(0);
    }
}

bool AppScheduler::IsStopping() const
{
    return state_->stopping.load();
}

// ---- Trace labels ------------------------------------------------------------------------------

void AppScheduler::TraceBegin(const std::string& name, uint32_t relatedJobId)
{
    const uint32_t jobId = GetCurrentJobId();
    if (state_->trace && jobId != 0)
        state_->trace->SpanBegin(jobId, relatedJobId, name);
}

void AppScheduler::TraceEnd()
{
    const uint32_t jobId = GetCurrentJobId();
    if (state_->trace && jobId != 0)
        state_->trace->SpanEnd(jobId);
}

}  // namespace Vesk::Client
