// The application's table of named job queues: every module, plug-in and group of the App's own
// routes is a queue with a threading type that decides who runs its jobs (the main thread or the
// scheduler's dispatchers) and how many of them at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vesk::Client {

// Who runs a queue's jobs (values shared with the tracing module's queue records).
enum class ThreadingType : int32_t {
    kNone = 0,        // the main thread
    kMainThread = 1,  // the main thread
    kDedicated = 2,   // one dispatcher thread of the queue's own, one job at a time
    kSequential = 3,  // the shared dispatchers, one job at a time
    kConcurrent = 4,  // the shared dispatchers, up to four jobs in progress, one executing
    kParallel = 5,    // the shared dispatchers, up to eight jobs at once
};

// What a queue stands for.
enum class QueueKind : int32_t {
    kUnknown = 0,
    kRemoteAppModule = 1,  // a built-in module
    kBackEndPlugin = 2,
    kBackendOther = 3,     // a queue of the App itself or another back-end plug-in
    kFrontEndPlugin = 4,
    kRemotingSource = 5,   // a caller label registered on the fly
    kLauncherHostedPlugin = 6,
};

// The steady clock in nanoseconds: the time base of every due time of jobs.
int64_t SteadyNowNanoseconds();

// One entry of the job-queue table.
struct JobQueueInfo {
    std::string shortName;
    std::string displayName;   // "vqx-be-" + short name for back-end and launcher-hosted plug-ins
    std::string logTemplate;   // "#H| #L| %26s| #M" with the display name put in
    uint32_t id = 0;
    QueueKind kind = QueueKind::kUnknown;
    ThreadingType threadingType = ThreadingType::kNone;
    bool dispatched = false;            // served by dispatchers (type above kMainThread)
    bool concurrentOrParallel = false;  // kConcurrent or kParallel
    bool parallel = false;              // kParallel
    bool dedicated = false;             // kDedicated
};

// Builds an entry with its display name, template and flags.
JobQueueInfo MakeJobQueueInfo(const std::string& shortName, QueueKind kind, ThreadingType type, uint32_t id);

// The table keyed by short name, with its own lock; ids come from a counter whose first id is 1.
// Registering a name again overwrites its entry with a new id. Thread-safe.
class JobQueueTable {
public:
    // Called after each registration, outside the lock (the tracing module's queue record).
    using RegistrationListener = std::function<void(const JobQueueInfo&)>;

    void SetRegistrationListener(RegistrationListener listener);

    uint32_t RegisterModule(QueueKind kind, const std::string& shortName, ThreadingType type);
    // The queue's id, 0 when unknown.
    uint32_t GetModuleId(const std::string& shortName) const;
    std::optional<JobQueueInfo> Find(const std::string& shortName) const;
    // Whether the queue is known and, if so, whether dispatchers serve it; copies nothing.
    bool Probe(const std::string& shortName, bool& dispatched) const;
    // Probe, and the caller's id (0 when unknown) found under the same lock: one lock per queued job.
    bool Probe(const std::string& shortName, bool& dispatched, const std::string& callerName,
               uint32_t& callerId) const;
    std::optional<JobQueueInfo> FindById(uint32_t id) const;
    // The dispatcher-served queues in registration order (what the scheduler's pool is built from).
    std::vector<JobQueueInfo> DispatcherServedQueues() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, JobQueueInfo> entries_;
    std::vector<std::string> order_;
    uint32_t lastId_ = 0;
    RegistrationListener listener_;
};

}  // namespace Vesk::Client
