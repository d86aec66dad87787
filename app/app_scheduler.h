// The scheduler of the dispatcher-served job queues.
//
// Shared dispatchers ("Dispatcher NN") serve the sequential, concurrent and parallel queues, each
// dedicated queue has a dispatcher thread of its own, and the system dispatcher ("Disp-System")
// runs system jobs outside the queues' limits and ticks the shared dispatchers every 25 ms so that
// jobs falling due are found. A queue's threading type bounds its jobs in progress, started (also
// counting jobs run inline by a waiting caller) and executing (not yielded).
//
// Threads: QueueJob, WakeQueue, GetCurrentJobId, Yield and TraceBegin/End may be called from any
// thread; CreateDispatchers, Stop and StopModule from the thread that owns the scheduler (the main
// thread). StopModule blocks its caller, calling the given pump while it waits.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/job_queue.h"

namespace Vesk::Client {

struct SchedulerJob;
class JobCompletion;

struct AppSchedulerSettings {
    uint64_t stackSize = 524288;       // stack of each dispatcher thread, bytes
    int64_t yieldWaitMs = 5;           // busy-queue retry wait; 0 or less: retry at once
    int64_t dedicatedWaitMs = 5000;    // idle wait of a dedicated dispatcher
    int64_t systemTickMs = 25;         // period of the system dispatcher
    int64_t stopJoinTimeoutMs = 10000; // how long Stop waits for dispatchers still running a job
    std::string traceFileName;         // scheduler trace file; empty: no trace
    bool traceQuieter = false;
};

// What the scheduler, the App's main thread and its phases report to the scheduler trace file.
// Calls come from any thread. Trace process 0 is the main thread's (its thread 1), process 1 the
// dispatchers' (thread ids are dispatcher ids); 1000 shows each process's queue wait and 1001
// the phases.
class SchedulerTraceSink {
public:
    virtual ~SchedulerTraceSink() = default;
    virtual void RegisterQueue(int32_t pid, const std::string& name) = 0;
    virtual void RegisterThread(int32_t pid, int32_t tid, const std::string& name) = 0;
    // kind: 1 due at once, 2 due later, 0 the scheduler's own jobs (no queue wait shown). data,
    // when given, is the text of extra event arguments ("\"caller\":\"...\"").
    virtual void JobQueued(int32_t pid, uint32_t jobId, const std::string& name, uint32_t callerJobId,
                           bool continueFlow, int32_t kind, const std::string* data) = 0;
    virtual void JobBegin(uint32_t jobId, int32_t tid) = 0;
    virtual void JobEnd(uint32_t jobId) = 0;
    // A label on a running job; a second begin replaces an open one.
    virtual void SpanBegin(uint32_t jobId, uint32_t relatedJobId, const std::string& name) = 0;
    virtual void SpanEnd(uint32_t jobId) = 0;
    virtual void PhaseBegin(const std::string& name, bool global) = 0;
    virtual void PhaseEnd(const std::string& name, bool global) = 0;
    virtual void Wake(const std::string& name, int32_t pid, int32_t tid) = 0;
    // Ends the jobs still running and closes the file; later calls do nothing.
    virtual void Finish() = 0;
};

class AppScheduler {
public:
    // Thrown into a job that waits inside the scheduler while the scheduler stops; it ends the
    // dispatcher thread.
    class TaskStopException : public std::exception {
    public:
        const char* what() const noexcept override { return "scheduler stopping"; }
    };

    // The trace sink, when given, is owned by the scheduler and closed at its destruction.
    explicit AppScheduler(AppSchedulerSettings settings, std::unique_ptr<SchedulerTraceSink> trace = nullptr);
    ~AppScheduler();
    AppScheduler(const AppScheduler&) = delete;
    AppScheduler& operator=(const AppScheduler&) = delete;

    // Shared dispatcher count for a number of shared (not dedicated) queues: two sevenths,
    // rounded down, at least 16 and at most 32.
    static uint32_t SharedDispatcherCount(uint32_t sharedQueueCount);

    // Builds the pool from the dispatcher-served queues (others are ignored) and starts the
    // threads: shared, one per dedicated queue, and the system dispatcher. The threads are started
    // by a thread of their own ("Disp-Starter"), so that the caller goes on meanwhile (each start
    // is a system call that may wait); jobs queued before their dispatcher runs wait for it.
    // Returns the number of dispatcher threads being started; 0 when the pool exists already.
    uint32_t CreateDispatchers(const std::vector<JobQueueInfo>& queues);

    // Queues a job on a dispatcher-served queue; false when the queue is unknown to the pool, is
    // stopped (unless evenIfStopped), or when a caller that will wait for the job (runInline) runs
    // a job of the same single-job queue, which could never let the job start.
    bool QueueJob(uint32_t jobId, const JobQueueInfo& target, uint32_t callerQueueId, const std::string& jobName,
                  std::function<void()> body, int64_t dueNs, bool system, bool continueFlow, bool runInline,
                  bool evenIfStopped);

    // Sets the stopping flag, wakes every dispatcher and joins them; jobs in progress finish, jobs
    // still pending are dropped. A second call returns at once.
    void Stop();

    void WakeQueue(uint32_t queueId);
    void WakeDispatcher(uint32_t dispatcherId);

    // The id of the job that the calling dispatcher runs (the inline job while one runs); 0 between
    // jobs and off the dispatchers.
    uint32_t GetCurrentJobId() const;
    bool IsDispatcherThread() const;
    uint32_t NextJobId();

    // Gives up the current job's executing slot while it waits, and takes it back. Off the
    // dispatchers: a plain thread yield.
    void Yield();
    // Waits for a job the caller queued: a dispatcher yields its job's executing slot between
    // checks (woken when the awaited job ends), any other thread sleeps on the completion. The
    // main thread uses MainThreadJobQueue::WaitForCompletion instead, which serves its jobs.
    // Deadline in steady ns, 0 for none; true when completed. Throws TaskStopException on a
    // dispatcher when the scheduler stops.
    bool WaitForCompletion(JobCompletion& completion, int64_t deadlineNs = 0);

    // Stops one queue: lets its due and queued work drain, drops jobs due later, then runs the
    // final job on it ("Finalizer: <display name>") and returns once that ran. Nothing happens for
    // a queue without a pool record or one already stopping. The pump is called while waiting.
    void StopModule(uint32_t queueId, std::function<void()> finalJob, std::function<void()> pump);

    // Label the calling dispatcher's current job in the trace; nothing off the dispatchers or
    // between jobs.
    void TraceBegin(const std::string& name, uint32_t relatedJobId);
    void TraceEnd();

    // True once Stop began.
    bool IsStopping() const;
    bool HasQueue(uint32_t queueId) const;
    // Ends the trace file now (later trace calls write nothing); nothing without a trace sink.
    void CloseTrace();
    // The trace sink, null without one; it lives as long as the scheduler.
    SchedulerTraceSink* Trace() const;
    bool IsQueueStopped(uint32_t queueId) const;
    // The jobs of the queue that wait for their turn (not those running); 0 for an unknown queue.
    size_t PendingJobCount(uint32_t queueId) const;
    uint32_t SharedDispatcherCount() const;
    uint32_t DispatcherCount() const;  // including the system dispatcher
    // The display name of the dispatcher running on the calling thread, "unknown" elsewhere.
    std::string CurrentDispatcherName() const;
    // The id of the dispatcher running on the calling thread (for WakeDispatcher), 0 elsewhere.
    uint32_t CurrentDispatcherId() const;
    const AppSchedulerSettings& Settings() const;

    struct State;
    struct Dispatcher;

    // Start routine of every dispatcher thread, given the dispatcher record.
    static void DispatcherThreadStart(void* dispatcherRecord);

private:
    static void DispatcherThreadMain(AppScheduler& scheduler, Dispatcher& dispatcher);
    // The starter thread's routine (given a heap copy of the state's pointer), and the starts
    // themselves: every dispatcher in id order, none once the scheduler stops. Returns the count.
    static void DispatcherStarterMain(void* stateRecord);
    static uint32_t StartDispatcherThreads(State& state);
    // Runs a due job on the calling dispatcher while its caller waits; false when refused.
    bool RunInline(SchedulerJob& job);

    // Shared with the dispatcher threads, so that a thread left running after a stop time-out
    // keeps what it uses.
    std::shared_ptr<State> state_;
};

}  // namespace Vesk::Client
