// Timers and queued jobs of a module: QueueJobAt keeps each callable alive until its job ran,
// named periodic timers re-queue themselves and a newer creation supersedes an older one.
#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"

namespace Vesk::Client {

void AppModule::SetClock(Clock value)
{
    clock = std::move(value);
}

int64_t AppModule::Now() const
{
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t AppModule::QueueJobAt(const std::string& jobName, std::function<void()> body, int64_t dueNs)
{
    double delay = static_cast<double>(dueNs - Now()) * 1e-9;
    if (delay < 0)
        delay = 0;
    PendingJob* job = nullptr;
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> hold(jobLock);
        sequence = nextJobSequence++;
        job = &pendingJobs[sequence];  // node addresses stay valid while other entries come and go
        job->module = this;
        job->sequence = sequence;
        job->body = std::move(body);
    }
    const uint32_t id = QueueJobInternal(jobName.c_str(), &AppModule::RunPendingJob, job, delay, false);
    if (id == 0) {
        // Refused (the queue is stopped or unknown): the job will never run, so it is not kept.
        {
            std::lock_guard<std::mutex> hold(jobLock);
            pendingJobs.erase(sequence);
        }
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-2C9A7E15 %s: job \"%s\" was not queued and is dropped",
                   name.c_str(), jobName.c_str());
    }
    return id;
}

void AppModule::RunPendingJob(void* pendingJob)
{
    auto* job = static_cast<PendingJob*>(pendingJob);
    if (job == nullptr || job->module == nullptr)
        return;
    AppModule* module = job->module;
    const uint64_t sequence = job->sequence;
    if (job->body)
        job->body();
    std::lock_guard<std::mutex> hold(module->jobLock);
    module->pendingJobs.erase(sequence);
}

size_t AppModule::PendingJobCount() const
{
    std::lock_guard<std::mutex> hold(jobLock);
    return pendingJobs.size();
}

uint64_t AppModule::CreateTimer(const std::string& timerName, double periodSeconds, std::function<void()> callback)
{
    const auto due = static_cast<int64_t>(static_cast<double>(Now()) + periodSeconds * 1e9);
    std::function<void()> firing;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> hold(timerLock);
        TimerEntry& entry = timers[timerName];
        entry.name = timerName;
        entry.periodSeconds = periodSeconds;
        entry.dueTime = due;
        // Numbered across the module, so that a generation never names a later timer of the same name.
        generation = ++lastTimerGeneration;
        entry.generation = generation;
        firing = [this, timerName, generation, callback = std::move(callback)]() {
            FireTimer(timerName, generation, callback);
        };
        entry.callback = firing;
    }
    QueueJobAt("Timer: " + timerName, std::move(firing), due);
    return generation;
}

void AppModule::DestroyTimer(const std::string& timerName)
{
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> hold(timerLock);
    auto found = timers.find(timerName);
    if (found == timers.end())
        return;
    dropped = std::move(found->second.callback);
    timers.erase(found);
}

void AppModule::DestroyTimer(const std::string& timerName, uint64_t generation)
{
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> hold(timerLock);
    auto found = timers.find(timerName);
    if (found == timers.end() || found->second.generation != generation)
        return;
    dropped = std::move(found->second.callback);
    timers.erase(found);
}

bool AppModule::HasTimer(const std::string& timerName) const
{
    std::lock_guard<std::mutex> hold(timerLock);
    return timers.count(timerName) != 0;
}

void AppModule::FireTimer(const std::string& timerName, uint64_t generation, const std::function<void()>& callback)
{
    {
        std::lock_guard<std::mutex> hold(timerLock);
        auto found = timers.find(timerName);
        if (found == timers.end() || found->second.generation != generation)
            return;
    }
    // The callback may destroy or re-create this very timer (its entry and firing callable with
    // it): keep a copy of what runs.
    const std::function<void()> user = callback;
    if (user)
        user();
    std::function<void()> next;
    int64_t due = 0;
    {
        std::lock_guard<std::mutex> hold(timerLock);
        auto found = timers.find(timerName);
        if (found == timers.end() || found->second.generation != generation)
            return;
        TimerEntry& entry = found->second;
        // The due time advances from the previous one; a period below the minimum would let the
        // timer hold its queue, so the step is at least the minimum.
        const double step = entry.periodSeconds < kMinimumTimerPeriodSeconds ? kMinimumTimerPeriodSeconds
                                                                           : entry.periodSeconds;
        entry.dueTime = static_cast<int64_t>(static_cast<double>(entry.dueTime) + step * 1e9);
        due = entry.dueTime;
        next = entry.callback;
    }
    QueueJobAt("Timer: " + timerName, std::move(next), due);
}

void AppModule::AwaitReady(const std::function<bool()>& ready, const char* typeName)
{
    bool labelled = false;
    while (!ready()) {
        if (!labelled) {
            BeginSchedulerTrace(std::string("Wait: future<") + (typeName != nullptr ? typeName : "") + ">", 0);
            labelled = true;
        }
        Yield();
    }
    if (labelled)
        EndSchedulerTrace();
}

bool AppModule::SleepFor(uint32_t milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // The label closes on every way out, a stopping scheduler's exception included.
    struct Label {
        AppModule& module;
        explicit Label(AppModule& owner) : module(owner) { module.BeginSchedulerTrace("Wait: sleep", 0); }
        ~Label() { module.EndSchedulerTrace(); }
        Label(const Label&) = delete;
        Label& operator=(const Label&) = delete;
    } label(*this);
    for (;;) {
        Yield();
        if (stopping.load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return true;
        // A yield that finds nothing else to run comes straight back: a short timed wait keeps the
        // loop from spinning a core, on a job's thread and elsewhere alike.
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(kSleepSliceMs)));
    }
}

// ---- RunOnceTimer

std::string RunOnceTimer::CurrentName() const
{
    return baseName + "-" + std::to_string(count);
}

void RunOnceTimer::Schedule(double delaySeconds, std::function<void()> callable)
{
    Cancel();
    ++count;
    const std::string timerName = CurrentName();
    AppModule* owner = module;
    module->CreateTimer(timerName, delaySeconds, [this, owner, timerName, callable = std::move(callable)]() {
        scheduled = false;
        callable();
        owner->DestroyTimer(timerName);
    });
    scheduled = true;
}

void RunOnceTimer::Cancel()
{
    if (!scheduled)
        return;
    module->DestroyTimer(CurrentName());
    scheduled = false;
}

}  // namespace Vesk::Client
