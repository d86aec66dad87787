// Jobs of the main-thread queues, and the wait of a caller for a job it queued.
//
// The main loop runs the due jobs (RunDueJobs) and sleeps on the queue's condition until a job
// arrives or its next deadline (WaitForWork). A caller that waits for a job's completion serves
// the main-thread jobs meanwhile only when it is the main thread itself, and always sleeps on a
// condition between passes instead of spinning.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vesk::Client {

struct MainThreadJob {
    uint32_t jobId = 0;
    uint32_t callerQueueId = 0;  // woken through the scheduler after the job ran; 0 for none
    std::string name;            // "[Main Thread] " + job name; set only while WantsJobNames()
    std::function<void()> body;
};

class MainThreadJobQueue;

// A one-shot completion flag that a waiter sleeps on. Complete() may be called from any thread;
// it also wakes the main thread's queue given at construction, so a main thread that waits for
// the completion while serving its jobs notices it at once.
class JobCompletion {
public:
    explicit JobCompletion(MainThreadJobQueue* mainThreadJobs = nullptr) : mainThreadJobs_(mainThreadJobs) {}
    JobCompletion(const JobCompletion&) = delete;
    JobCompletion& operator=(const JobCompletion&) = delete;

    void Complete();
    bool IsComplete() const { return complete_.load(std::memory_order_acquire); }
    // Sleeps until completed or until the deadline (steady ns; 0: none); true when completed.
    bool WaitUntil(int64_t deadlineNs);

private:
    std::atomic<bool> complete_{false};
    std::mutex mutex_;
    std::condition_variable condition_;
    MainThreadJobQueue* mainThreadJobs_;
};

// The immediate and timed jobs of the main-thread queues. Adding is thread-safe; running is the
// main thread's (the thread that constructed the queue unless BindToCurrentThread moved it).
class MainThreadJobQueue {
public:
    // Asked after a job with a caller queue id ran (the scheduler's WakeQueue).
    using CallerWake = std::function<void(uint32_t callerQueueId)>;
    // Optional observers of each job run (the scheduler trace file).
    using JobObserver = std::function<void(const MainThreadJob&)>;

    MainThreadJobQueue();

    void BindToCurrentThread();
    bool IsMainThread() const;
    void SetCallerWake(CallerWake wake);
    void SetJobObservers(JobObserver onBegin, JobObserver onEnd);
    // Whether a job observer is set: only observers read a job's name, so without them a queuer
    // may leave it empty.
    bool WantsJobNames() const { return observed_.load(); }

    // Queues a job: due later than now into the timed jobs, else into the immediate jobs, which
    // wakes the main thread. Returns whether the job went to the immediate jobs.
    bool Add(MainThreadJob job, int64_t dueNs);

    // Runs every immediate job and every timed job due now, outside the lock, in that order; jobs
    // queued meanwhile wait for the next call. Returns the number of jobs run. Main thread only.
    size_t RunDueJobs();

    // Between these two, jobs that this thread adds do not wake the main thread one by one: one
    // wake, if needed, goes out at ReleaseWakes. For a thread that queues jobs in bursts (the
    // "Remoting" loop), so that the main thread wakes once per burst and runs it whole. Not nested.
    void HoldWakes();
    void ReleaseWakes();

    // The lock guarding the job lists and the condition the main thread sleeps on.
    std::mutex& Mutex() { return mutex_; }
    // With Mutex() held: while no immediate job is present, sleeps until the deadline (steady ns;
    // cut to 10 days ahead) or a Wake. True when immediate jobs are present.
    bool WaitForWork(std::unique_lock<std::mutex>& held, int64_t deadlineNs);
    // Ends the main thread's current or next WaitForWork (the App's WakeMainThread with queue id 0).
    void Wake();
    // The earliest due time of the timed jobs, if any.
    std::optional<int64_t> NextTimedDueTime() const;
    size_t PendingCount() const;
    // Destroys every queued job without running it, outside the lock (what a job holds is released
    // then). For shutdown, once nothing runs them any more.
    void DropAll();

    // Waits for a completion. On the main thread: runs the due jobs between sleeps on the
    // condition until the completion, a new immediate job, the next timed job or the deadline.
    // Elsewhere: sleeps on the completion only. Deadline in steady ns, 0 for none; true when
    // completed.
    bool WaitForCompletion(JobCompletion& completion, int64_t deadlineNs = 0);

private:
    friend class JobCompletion;
    void NotifyLocked();

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<MainThreadJob> jobs_;
    // Storage of the last batch run, handed back to jobs_ so that queuing does not allocate anew
    // after every run. The main thread's only.
    std::vector<MainThreadJob> spareJobs_;
    std::multimap<int64_t, MainThreadJob> timedJobs_;
    bool wakeRequested_ = false;  // ends the next (or current) WaitForWork early
    int waiters_ = 0;             // threads asleep on the condition (the main thread or none)
    std::atomic<std::thread::id> mainThread_;
    CallerWake callerWake_;
    JobObserver onBegin_;
    JobObserver onEnd_;
    std::atomic<bool> observed_{false};
};

}  // namespace Vesk::Client
