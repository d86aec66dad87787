// JobLock: a lock of plug-in state that belongs to a job of the plug-in's queue, not to a thread,
// so that it may stay held across a wait (a yield, AwaitFuture, a synchronous request) while other
// jobs of the plug-in run meanwhile, on another thread or nested on the waiting job's own thread.
// Another job that wants it waits by yielding its slot, never by blocking its dispatcher; the job
// that holds it takes it again at once (re-entry counts levels).
//
//   JobLock inventoryLock{*this, "inventory"};   // a member of the plug-in
//   MaybeType<Failure, JobLockHold> hold = inventoryLock.Acquire();
//   if (hold.IsFailed())
//       return std::move(hold.GetFailure());
//   ... read, AwaitFuture(...), write: no other job touches the inventory meanwhile ...
//   // the hold ends with its scope (or Release())
//
// A thread mutex cannot do this: held across a wait it would block the dispatcher (or deadlock
// when the next job of the plug-in runs on the same thread). The lock's own state is guarded by a
// mutex held for a few instructions, never across a wait or a call out.
//
// Rules: waiters are served in the order they came; every wait is bounded (Acquire's time-out).
// A job that finds the lock held by a job suspended beneath it on its own thread (it runs nested
// inside that job's wait) fails at once: that holder cannot go on before it returns. A hold ends
// in the job that took it, before the lock is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

class PluginAppModule;
class JobLock;

// The job that runs: the scheduler's job id and the thread (jobs never change threads; off the
// dispatchers the id is 0 and the thread alone tells callers apart).
struct JobIdentity {
    uint32_t job = 0;
    std::thread::id thread;
    bool operator==(const JobIdentity&) const = default;
};

// One level of a held JobLock; move-only, released when destroyed or by Release().
class JobLockHold {
public:
    JobLockHold() = default;
    JobLockHold(JobLockHold&& other) noexcept : lock(other.lock) { other.lock = nullptr; }
    JobLockHold& operator=(JobLockHold&& other) noexcept;
    JobLockHold(const JobLockHold&) = delete;
    JobLockHold& operator=(const JobLockHold&) = delete;
    ~JobLockHold() { Release(); }

    // Gives up this level; nothing when it holds nothing.
    void Release();
    bool IsHeld() const { return lock != nullptr; }

private:
    friend class JobLock;
    explicit JobLockHold(JobLock* held) : lock(held) {}
    JobLock* lock = nullptr;
};

class JobLock {
public:
    // How long Acquire waits unless told otherwise.
    static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
    using IdentitySource = std::function<JobIdentity()>;

    // `name` names the lock in failures and in the scheduler trace ("Wait: job lock <name>").
    JobLock(PluginAppModule& owner, std::string lockName);
    // Logs when still held or waited for (a hold must not outlive it).
    ~JobLock();
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;

    // Takes one level for the calling job: at once when the lock is free and nobody waits, or when
    // this job holds it already; otherwise yields until it is this job's turn. Failures:
    // "JOB_LOCK_TIMED_OUT" (503) after `timeout`, "JOB_LOCK_WOULD_DEADLOCK" (500) at once when the
    // holder is suspended beneath the caller on the same thread. From a job of the owner (or a
    // function it runs); a stopping scheduler ends the wait with its stop exception.
    MaybeType<Failure, JobLockHold> Acquire(std::chrono::milliseconds timeout = kDefaultTimeout);
    // Takes it only when that needs no wait.
    std::optional<JobLockHold> TryAcquire();

    bool IsHeld() const;
    bool IsHeldByCurrentJob() const;
    // The jobs waiting for it now.
    size_t WaitingCount() const;
    const std::string& GetName() const { return name; }

    // Tests give the identity of "the running job" themselves.
    void SetIdentitySourceForTesting(IdentitySource source) { identity = std::move(source); }

private:
    friend class JobLockHold;
    enum class Attempt { Taken, Wait, WouldDeadlock };
    // Under `mutex`: takes a level for `caller` when it may, `ticket` 0 for a caller not queued.
    Attempt TryTakeLocked(const JobIdentity& caller, uint64_t ticket);
    void ReleaseLevel();
    // Logs and makes "JOB_LOCK_WOULD_DEADLOCK".
    Failure DeadlockFailure() const;
    // Lets other jobs run while this one waits.
    void WaitAWhile(const JobIdentity& caller);

    PluginAppModule& owner;
    std::string name;
    IdentitySource identity;
    mutable std::mutex mutex;  // guards the fields below; held only for a few instructions
    std::optional<JobIdentity> holder;
    uint32_t depth = 0;
    std::deque<uint64_t> waiting;  // tickets, oldest first
    uint64_t nextTicket = 1;
};

}  // namespace Vesk::Client
