// The job-owned lock: taking, waiting by yielding, re-entry and the deadlock check.
#include "plugin-framework/jobs/job_lock.h"

#include <algorithm>

#include "foundation/log_message.h"
#include "plugin-manager/plugin_app_module.h"

namespace Vesk::Client {

JobLockHold& JobLockHold::operator=(JobLockHold&& other) noexcept
{
    if (this != &other) {
        Release();
        lock = other.lock;
        other.lock = nullptr;
    }
    return *this;
}

void JobLockHold::Release()
{
    if (lock == nullptr)
        return;
    JobLock* held = lock;
    lock = nullptr;
    held->ReleaseLevel();
}

JobLock::JobLock(PluginAppModule& module, std::string lockName)
    : owner(module), name(std::move(lockName)),
      identity([&module] { return JobIdentity{module.CurrentJobId(), std::this_thread::get_id()}; })
{
}

JobLock::~JobLock()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (holder || !waiting.empty())
        LogMessage(kLogLevelError, kLogCategoryDbg, "JobLock %s destroyed while held or waited for", name.c_str());
}

JobLock::Attempt JobLock::TryTakeLocked(const JobIdentity& caller, uint64_t ticket)
{
    if (holder && *holder == caller) {
        ++depth;
        return Attempt::Taken;
    }
    if (holder) {
        // A holder on this thread that is not this job runs beneath it: it resumes only after the
        // caller returns, so waiting for it could never end.
        return holder->thread == caller.thread ? Attempt::WouldDeadlock : Attempt::Wait;
    }
    const bool myTurn = ticket == 0 ? waiting.empty() : (!waiting.empty() && waiting.front() == ticket);
    if (!myTurn)
        return Attempt::Wait;
    if (ticket != 0)
        waiting.pop_front();
    holder = caller;
    depth = 1;
    return Attempt::Taken;
}

std::optional<JobLockHold> JobLock::TryAcquire()
{
    const JobIdentity caller = identity();
    std::lock_guard<std::mutex> guard(mutex);
    if (TryTakeLocked(caller, 0) != Attempt::Taken)
        return std::nullopt;
    return JobLockHold(this);
}

MaybeType<Failure, JobLockHold> JobLock::Acquire(std::chrono::milliseconds timeout)
{
    const JobIdentity caller = identity();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint64_t ticket = 0;
    Attempt attempt = Attempt::Wait;
    {
        std::lock_guard<std::mutex> guard(mutex);
        attempt = TryTakeLocked(caller, 0);
        if (attempt == Attempt::Wait) {
            ticket = nextTicket++;
            waiting.push_back(ticket);
        }
    }
    if (attempt == Attempt::Taken)
        return JobLockHold(this);
    if (attempt == Attempt::WouldDeadlock)
        return DeadlockFailure();
    // The ticket leaves the queue on every way out, the scheduler's stop exception included.
    struct TicketGuard {
        JobLock& lock;
        uint64_t ticket;
        bool active = true;
        ~TicketGuard()
        {
            if (!active)
                return;
            std::lock_guard<std::mutex> guard(lock.mutex);
            std::erase(lock.waiting, ticket);
        }
    } queued{*this, ticket};

    owner.BeginSchedulerTrace("Wait: job lock " + name, 0);
    do {
        WaitAWhile(caller);
        std::lock_guard<std::mutex> guard(mutex);
        attempt = TryTakeLocked(caller, ticket);
    } while (attempt == Attempt::Wait && std::chrono::steady_clock::now() < deadline);
    owner.EndSchedulerTrace();
    if (attempt == Attempt::Taken) {
        queued.active = false;
        return JobLockHold(this);
    }
    if (attempt == Attempt::WouldDeadlock)
        return DeadlockFailure();
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "JobLock %s: timed out after %lld ms", name.c_str(),
               static_cast<long long>(timeout.count()));
    return Failure(503, "JOB_LOCK_TIMED_OUT");
}

Failure JobLock::DeadlockFailure() const
{
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "JobLock %s: its holder runs beneath the asking job", name.c_str());
    return Failure(500, "JOB_LOCK_WOULD_DEADLOCK");
}

void JobLock::WaitAWhile(const JobIdentity& caller)
{
    if (caller.job != 0) {
        owner.Yield();
        return;
    }
    // Off the dispatchers a yield is a bare thread yield: pause a little instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void JobLock::ReleaseLevel()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (depth == 0)
        return;
    if (--depth == 0)
        holder.reset();
}

bool JobLock::IsHeld() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return holder.has_value();
}

bool JobLock::IsHeldByCurrentJob() const
{
    const JobIdentity caller = identity();
    std::lock_guard<std::mutex> guard(mutex);
    return holder && *holder == caller;
}

size_t JobLock::WaitingCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return waiting.size();
}

}  // namespace Vesk::Client
