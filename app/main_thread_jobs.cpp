// Main-thread jobs and completion waits.
#include "app/main_thread_jobs.h"

#include <algorithm>
#include <chrono>

#include "app/job_queue.h"

namespace Vesk::Client {

namespace {

constexpr int64_t kTenDaysNs = 10LL * 24 * 3600 * 1000000000LL;
// Batch storage up to this many jobs is kept for the next batch.
constexpr size_t kKeptJobCapacity = 1024;

// The queue whose wakes this thread holds back (HoldWakes), and whether one is owed.
struct HeldWakes {
    const MainThreadJobQueue* queue = nullptr;
    bool owed = false;
};
thread_local HeldWakes heldWakes;

std::chrono::steady_clock::time_point ToTimePoint(int64_t steadyNs)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyNs));
}

}  // namespace

void JobCompletion::Complete()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        complete_.store(true, std::memory_order_release);
    }
    condition_.notify_all();
    if (mainThreadJobs_ != nullptr)
        mainThreadJobs_->NotifyLocked();
}

bool JobCompletion::WaitUntil(int64_t deadlineNs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto done = [this] { return complete_.load(std::memory_order_acquire); };
    if (deadlineNs == 0) {
        condition_.wait(lock, done);
        return true;
    }
    return condition_.wait_until(lock, ToTimePoint(deadlineNs), done);
}

MainThreadJobQueue::MainThreadJobQueue() : mainThread_(std::this_thread::get_id()) {}

void MainThreadJobQueue::BindToCurrentThread()
{
    mainThread_.store(std::this_thread::get_id());
}

bool MainThreadJobQueue::IsMainThread() const
{
    return mainThread_.load() == std::this_thread::get_id();
}

void MainThreadJobQueue::SetCallerWake(CallerWake wake)
{
    std::lock_guard<std::mutex> guard(mutex_);
    callerWake_ = std::move(wake);
}

void MainThreadJobQueue::SetJobObservers(JobObserver onBegin, JobObserver onEnd)
{
    std::lock_guard<std::mutex> guard(mutex_);
    onBegin_ = std::move(onBegin);
    onEnd_ = std::move(onEnd);
    observed_.store(onBegin_ || onEnd_);
}

bool MainThreadJobQueue::Add(MainThreadJob job, int64_t dueNs)
{
    // A job due at 0 (now) needs no clock read.
    const bool immediate = dueNs <= 0 || dueNs <= SteadyNowNanoseconds();
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (immediate)
            jobs_.push_back(std::move(job));
        else
            timedJobs_.emplace(dueNs, std::move(job));
        // A waiting main thread sees the new job through its predicate; an awake one finds it on
        // its next pass without being signalled.
        notify = immediate && waiters_ > 0;
    }
    if (notify && heldWakes.queue == this) {
        heldWakes.owed = true;
        notify = false;
    }
    if (notify)
        condition_.notify_one();
    return immediate;
}

void MainThreadJobQueue::HoldWakes()
{
    heldWakes.queue = this;
    heldWakes.owed = false;
}

void MainThreadJobQueue::ReleaseWakes()
{
    if (heldWakes.queue != this)
        return;
    const bool owed = heldWakes.owed;
    heldWakes = HeldWakes{};
    // Owed only when Add saw, under the lock and after queuing its job, the main thread asleep on
    // the condition: a notification now cannot miss it, so the lock is not taken again.
    if (owed)
        condition_.notify_one();
}

size_t MainThreadJobQueue::RunDueJobs()
{
    const int64_t now = SteadyNowNanoseconds();
    // A job may run the due jobs itself (WaitForCompletion): the spare storage is taken out first.
    std::vector<MainThreadJob> batch;
    batch.swap(spareJobs_);
    CallerWake callerWake;
    JobObserver onBegin;
    JobObserver onEnd;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        batch.swap(jobs_);
        while (!timedJobs_.empty() && timedJobs_.begin()->first <= now) {
            batch.push_back(std::move(timedJobs_.begin()->second));
            timedJobs_.erase(timedJobs_.begin());
        }
        callerWake = callerWake_;
        onBegin = onBegin_;
        onEnd = onEnd_;
    }
    for (auto& job : batch) {
        if (onBegin)
            onBegin(job);
        if (job.body)
            job.body();
        if (onEnd)
            onEnd(job);
        if (job.callerQueueId != 0 && callerWake)
            callerWake(job.callerQueueId);
    }
    const size_t ran = batch.size();
    batch.clear();
    // Storage that a rare large burst made big is given back rather than kept.
    if (batch.capacity() <= kKeptJobCapacity)
        spareJobs_.swap(batch);
    return ran;
}

bool MainThreadJobQueue::WaitForWork(std::unique_lock<std::mutex>& held, int64_t deadlineNs)
{
    while (jobs_.empty()) {
        if (wakeRequested_) {
            wakeRequested_ = false;
            return false;
        }
        const int64_t now = SteadyNowNanoseconds();
        if (now >= deadlineNs)
            return false;
        const int64_t until = std::min(deadlineNs, now + kTenDaysNs);
        ++waiters_;
        condition_.wait_until(held, ToTimePoint(until));
        --waiters_;
    }
    return true;
}

void MainThreadJobQueue::Wake()
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        wakeRequested_ = true;
        notify = waiters_ > 0;
    }
    if (notify)
        condition_.notify_one();
}

void MainThreadJobQueue::NotifyLocked()
{
    // Taking the lock orders the notification after a waiter's check of its predicate. Only the
    // main thread ever waits on the condition, so one waiter at most is woken.
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        notify = waiters_ > 0;
    }
    if (notify)
        condition_.notify_one();
}

std::optional<int64_t> MainThreadJobQueue::NextTimedDueTime() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (timedJobs_.empty())
        return std::nullopt;
    return timedJobs_.begin()->first;
}

size_t MainThreadJobQueue::PendingCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return jobs_.size() + timedJobs_.size();
}

void MainThreadJobQueue::DropAll()
{
    std::vector<MainThreadJob> dropped;
    std::multimap<int64_t, MainThreadJob> droppedTimed;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dropped.swap(jobs_);
        droppedTimed.swap(timedJobs_);
    }
}

bool MainThreadJobQueue::WaitForCompletion(JobCompletion& completion, int64_t deadlineNs)
{
    if (!IsMainThread())
        return completion.WaitUntil(deadlineNs);

    for (;;) {
        RunDueJobs();
        std::unique_lock<std::mutex> lock(mutex_);
        if (completion.IsComplete())
            return true;
        const int64_t now = SteadyNowNanoseconds();
        if (deadlineNs != 0 && now >= deadlineNs)
            return false;
        int64_t until = deadlineNs != 0 ? deadlineNs : now + kTenDaysNs;
        if (!timedJobs_.empty())
            until = std::min(until, timedJobs_.begin()->first);
        if (!jobs_.empty() || until <= now)
            continue;
        ++waiters_;
        condition_.wait_until(lock, ToTimePoint(until),
                              [&] { return completion.IsComplete() || !jobs_.empty(); });
        --waiters_;
    }
}

}  // namespace Vesk::Client
