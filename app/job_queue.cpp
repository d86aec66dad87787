// The job-queue table.
#include "app/job_queue.h"

#include <algorithm>
#include <chrono>

#include "app/log_context.h"

namespace Vesk::Client {

int64_t SteadyNowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

JobQueueInfo MakeJobQueueInfo(const std::string& shortName, QueueKind kind, ThreadingType type, uint32_t id)
{
    JobQueueInfo info;
    info.shortName = shortName;
    const bool pluginName = kind == QueueKind::kBackEndPlugin || kind == QueueKind::kLauncherHostedPlugin;
    info.displayName = pluginName ? "vqx-be-" + shortName : shortName;
    info.logTemplate = MakeLogTemplate(info.displayName);
    info.id = id;
    info.kind = kind;
    info.threadingType = type;
    const auto value = static_cast<int32_t>(type);
    info.dispatched = value > static_cast<int32_t>(ThreadingType::kMainThread);
    info.concurrentOrParallel = type == ThreadingType::kConcurrent || type == ThreadingType::kParallel;
    info.parallel = type == ThreadingType::kParallel;
    info.dedicated = type == ThreadingType::kDedicated;
    return info;
}

void JobQueueTable::SetRegistrationListener(RegistrationListener listener)
{
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = std::move(listener);
}

uint32_t JobQueueTable::RegisterModule(QueueKind kind, const std::string& shortName, ThreadingType type)
{
    JobQueueInfo info;
    RegistrationListener listener;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        info = MakeJobQueueInfo(shortName, kind, type, ++lastId_);
        auto [entry, inserted] = entries_.insert_or_assign(shortName, info);
        (void)entry;
        if (inserted)
            order_.push_back(shortName);
        listener = listener_;
    }
    if (listener)
        listener(info);
    return info.id;
}

uint32_t JobQueueTable::GetModuleId(const std::string& shortName) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = entries_.find(shortName);
    return found == entries_.end() ? 0 : found->second.id;
}

std::optional<JobQueueInfo> JobQueueTable::Find(const std::string& shortName) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = entries_.find(shortName);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

bool JobQueueTable::Probe(const std::string& shortName, bool& dispatched) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = entries_.find(shortName);
    if (found == entries_.end())
        return false;
    dispatched = found->second.dispatched;
    return true;
}

bool JobQueueTable::Probe(const std::string& shortName, bool& dispatched, const std::string& callerName,
                          uint32_t& callerId) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    const auto caller = entries_.find(callerName);
    callerId = caller == entries_.end() ? 0 : caller->second.id;
    const auto found = entries_.find(shortName);
    if (found == entries_.end())
        return false;
    dispatched = found->second.dispatched;
    return true;
}

std::optional<JobQueueInfo> JobQueueTable::FindById(uint32_t id) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [name, info] : entries_) {
        if (info.id == id)
            return info;
    }
    return std::nullopt;
}

std::vector<JobQueueInfo> JobQueueTable::DispatcherServedQueues() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<JobQueueInfo> queues;
    for (const auto& name : order_) {
        const auto& info = entries_.at(name);
        if (info.dispatched)
            queues.push_back(info);
    }
    return queues;
}

}  // namespace Vesk::Client
