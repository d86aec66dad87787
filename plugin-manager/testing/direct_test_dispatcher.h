// Test support: the dispatching half of direct requests, in place of the plug-in manager, on the
// real AppScheduler of a ModuleTestCore. It takes the manager's road: nothing without the three
// functions; refusal of a request to the caller itself and to an undeclared plug-in; synchronous
// requests as a job on the target's queue that the caller waits for, yielding; asynchronous ones
// through the parallel queue "direct", with the completion as a job on the caller's queue.
// It also records the names of the jobs the plug-ins queue. Only tests include this header.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/failures/failure.h"
#include "foundation/log_message.h"
#include "plugin-manager/direct_request_records.h"
#include "plugin-manager/testing/module_test_core.h"

namespace Vesk::Client::Testing {

inline constexpr char kSelfReferentialRequest[] = "DIRECT_REQUEST_CLIENT_SELF_REFERENTIAL_REQUEST";
inline constexpr char kNonDependentRequest[] = "CORE_API_DIRECT_REQUEST_INVALID_REQUEST_TO_NON_DEPENDENT";
inline constexpr char kSchedulerNotAvailable[] = "SCHEDULER_NOT_AVAILABLE";

class DirectTestDispatcher {
public:
    // What a synchronous request that was not queued reports: the failure and then the
    // completion, or the failure alone.
    enum class NotQueued { FailThenComplete, FailOnly };

    explicit DirectTestDispatcher(ModuleTestCore& core) : core(core) { Current() = this; }
    ~DirectTestDispatcher() { Current() = nullptr; }

    // Adds the parallel queue "direct" (a bare plug-in of that name); call before Start.
    void AddDirectQueue()
    {
        auto* plugin = new PluginAppModule;
        PluginFactoryResult out;
        PluginAppModule::RegisterPlugin(plugin, &out, "direct");
        directQueue = core.Add(plugin, {}, ThreadingType::kParallel).queue;
    }

    // Gives the plug-in's table the direct-request entry and the recording job entry.
    void Install(TestPluginContext& context)
    {
        auto entry = std::make_unique<Entry>();
        entry->context = &context;
        entry->shortName = context.plugin->GetNames().shortName;
        entry->fullName = context.plugin->GetNames().fullName;
        entry->dependencies = context.dependencies;
        entry->queue = context.queue;
        entry->queueJob = context.holder.table.queueJob;
        context.holder.table.directRequest = &DirectTestDispatcher::DirectRequest;
        context.holder.table.queueJob = &DirectTestDispatcher::QueueJob;
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(std::move(entry));
    }

    // A plug-in that callers may declare but whose queue the scheduler does not serve.
    void AddUnservedTarget(const std::string& shortName)
    {
        auto entry = std::make_unique<Entry>();
        entry->shortName = shortName;
        entry->fullName = "vqx-be-" + shortName;
        entry->queue = MakeJobQueueInfo(shortName, QueueKind::kBackEndPlugin, ThreadingType::kSequential, 999);
        std::lock_guard<std::mutex> hold(lock);
        entries.push_back(std::move(entry));
    }

    std::vector<std::string> JobNames()
    {
        std::lock_guard<std::mutex> hold(lock);
        return jobNames;
    }
    size_t CountJobs(const std::string& name)
    {
        size_t count = 0;
        for (const std::string& jobName : JobNames())
            count += jobName == name ? 1 : 0;
        return count;
    }

    std::atomic<NotQueued> notQueued{NotQueued::FailThenComplete};
    std::atomic<bool> unavailable{false};  // every request is "not queued"
    // Waits first for the end of the target's job, woken by it, then yields until the reply.
    std::atomic<bool> wakeOnJobEnd{false};
    std::atomic<int> requests{0};          // direct requests received (with their three functions)

private:
    struct Entry {
        TestPluginContext* context = nullptr;
        std::string shortName;
        std::string fullName;
        std::vector<std::string> dependencies;
        JobQueueInfo queue;
        uint32_t (*queueJob)(CoreApiFunctionTable::Table, const char*, void (*)(void*), void*, double, bool) = nullptr;
    };

    static DirectTestDispatcher*& Current()
    {
        static DirectTestDispatcher* current = nullptr;
        return current;
    }

    Entry* FindByTable(CoreApiFunctionTable::Table table)
    {
        const TestPluginContext* owner = reinterpret_cast<const TestCoreTable*>(table)->owner;
        std::lock_guard<std::mutex> hold(lock);
        for (auto& entry : entries) {
            if (entry->context == owner)
                return entry.get();
        }
        return nullptr;
    }
    Entry* FindByShortName(const std::string& shortName)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& entry : entries) {
            if (entry->shortName == shortName)
                return entry.get();
        }
        return nullptr;
    }
    void Record(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        jobNames.push_back(name);
    }

    static uint32_t QueueJob(CoreApiFunctionTable::Table table, const char* jobName, void (*function)(void*),
                             void* data, double delaySeconds, bool system)
    {
        DirectTestDispatcher& self = *Current();
        Entry* caller = self.FindByTable(table);
        self.Record(jobName != nullptr ? jobName : "");
        return caller->queueJob(table, jobName, function, data, delaySeconds, system);
    }

    // Queues `job` on `target` as "<label>-<source>-to-<target>" and, when asked, waits for
    // `done`, yielding. False when not queued.
    bool QueueDirectRequestJob(uint32_t sourceQueueId, const std::string& source, const JobQueueInfo& target,
                               const std::string& label, std::function<void()> job, std::promise<void>& done,
                               bool wait)
    {
        const std::string jobName = label + "-" + source + "-to-" + target.shortName;
        std::future<void> future = done.get_future();
        Record(jobName);
        AppScheduler& scheduler = core.Scheduler();
        auto ended = std::make_shared<JobCompletion>();
        std::function<void()> body = std::move(job);
        if (wakeOnJobEnd.load()) {
            body = [job = std::move(body), ended] {
                job();
                ended->Complete();
            };
        }
        if (unavailable.load() ||
            !scheduler.QueueJob(scheduler.NextJobId(), target, sourceQueueId, jobName, std::move(body),
                                SteadyNowNanoseconds(), false, false, false, false))
            return false;
        if (!wait || future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return true;
        // Most functions reply before their job ends: wait for that end, woken by it, first.
        if (wakeOnJobEnd.load() && scheduler.IsDispatcherThread())
            scheduler.WaitForCompletion(*ended);
        scheduler.TraceBegin("Wait: " + jobName, 0);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            scheduler.Yield();
        scheduler.TraceEnd();
        return true;
    }

    static void DirectRequest(CoreApiFunctionTable::Table table, CoreApiDirectFunctionResult* result,
                              CoreApiDirectFunctionRequest* request)
    {
        if (request == nullptr || result == nullptr || request->execute == nullptr || result->complete == nullptr ||
            result->fail == nullptr)
            return;
        DirectTestDispatcher& self = *Current();
        ++self.requests;
        Entry* caller = self.FindByTable(table);
        const std::string& targetName = request->targetPlugin;
        const std::string targetShort = targetName.size() > 7 ? targetName.substr(7) : std::string();
        if (targetShort == caller->shortName) {
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "VQE-73578DC4 Plugin is attempting self-referential direct request: %s",
                       caller->shortName.c_str());
            const Failure failure(kSelfReferentialRequest);
            result->fail(result, &failure);
            return;
        }
        bool declared = targetName == caller->fullName;
        for (const std::string& dependency : caller->dependencies)
            declared = declared || dependency == targetName;
        Entry* target = declared ? self.FindByShortName(targetShort) : nullptr;
        if (target == nullptr) {
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "VQE-DD9F6110 Plugin (%s) has not declared a dependency they are calling (%s)",
                       caller->shortName.c_str(), targetShort.c_str());
            const Failure failure(kNonDependentRequest);
            result->fail(result, &failure);
            return;
        }
        if (request->async)
            self.SendAsync(*caller, *target, result, request);
        else
            self.SendSync(*caller, *target, result, request);
    }

    void SendSync(Entry& caller, Entry& target, CoreApiDirectFunctionResult* result,
                  CoreApiDirectFunctionRequest* request)
    {
        const bool queued = QueueDirectRequestJob(
            caller.queue.id, caller.shortName, target.queue, "DirectRequestSync",
            [request] { request->execute(request); }, request->done, true);
        if (!queued) {
            const Failure failure(kSchedulerNotAvailable);
            result->fail(result, &failure);
            if (notQueued.load() == NotQueued::FailOnly)
                return;
        }
        result->complete(result);
    }

    void SendAsync(Entry& caller, Entry& target, CoreApiDirectFunctionResult* result,
                   CoreApiDirectFunctionRequest* request)
    {
        const std::string name = "DirectRequestAsync-" + caller.shortName + "-to-" + target.shortName;
        const bool notify = request->notify;
        Record(name);
        AppScheduler& scheduler = core.Scheduler();
        const JobQueueInfo targetQueue = target.queue;
        const JobQueueInfo callerQueue = caller.queue;
        const uint32_t directId = directQueue.id;
        const bool queued =
            !unavailable.load() &&
            scheduler.QueueJob(
                scheduler.NextJobId(), directQueue, caller.queue.id, name,
                [this, name, notify, targetQueue, callerQueue, directId, result, request] {
                    QueueDirectRequestJob(directId, "direct", targetQueue, name, [request] { request->execute(request); },
                                          request->done, notify);
                    if (!notify)
                        return;
                    std::promise<void> completed;
                    QueueDirectRequestJob(
                        directId, "direct", callerQueue, name,
                        [result, &completed] {
                            result->complete(result);
                            completed.set_value();
                        },
                        completed, true);
                },
                SteadyNowNanoseconds(), false, false, false, false);
        if (!queued && notify) {
            const Failure failure(kSchedulerNotAvailable);
            result->fail(result, &failure);
        }
    }

    ModuleTestCore& core;
    JobQueueInfo directQueue;
    std::mutex lock;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::string> jobNames;
};

}  // namespace Vesk::Client::Testing
