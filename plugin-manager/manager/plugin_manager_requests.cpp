// The plug-in manager's CoreApi entries for requests between plug-ins: local requests (a route of a
// plug-in, a built-in module or the App, run on the owner's queue while the caller waits) and
// direct requests (a function of the caller run on the target plug-in's queue).
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/log_context.h"
#include "foundation/failures/failure.h"
#include "foundation/log_message.h"
#include "plugin-manager/local_caller.h"
#include "plugin-manager/manager/plugin_binding.h"
#include "plugin-manager/manager/plugin_manager_module.h"

namespace Vesk::Client {

namespace {

constexpr char kPluginNotQueuedMessage[] = "Plugin backend request not queued because client shutting down";

// The path's first segment: after the leading '/', up to the next '/' or '?'.
std::string FirstSegment(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return std::string();
    return path.substr(1, path.find_first_of("/?", 1) - 1);
}

void CallFail(CoreApiDirectFunctionResult* result)
{
    Failure failure(kDirectRequestNoScheduler);
    result->fail(result, &failure);
}

// What QueueDirectRequestJob's waiter learns from the job: that it ran, or that it is gone.
struct DirectJobState {
    explicit DirectJobState(MainThreadJobQueue* mainThreadJobs) : settled(mainThreadJobs) {}
    JobCompletion settled;  // the job ran, or it was dropped unrun
    std::atomic<bool> ran{false};
};

}  // namespace

// ---- Local requests

void PluginManagerAppModule::CoreApiRequest(PluginBinding& binding, RemotingBindingResult* result,
                                            const RemotingBindingRequest* request)
{
    LogContextScope logContext(nullptr);
    if (result == nullptr)
        return;
    if (request == nullptr) {
        FailPluginResult(result, 400, "No request");
        return;
    }
    const char* pathText = request->path.Get();
    const std::string path = pathText != nullptr ? pathText : "";
    if (!MayRequest(binding.description, static_cast<uint32_t>(request->httpMethod.Get()), path)) {
        const std::string text =
            "Plugin \"" + binding.FullName() + "\" has not declared a dependency upon \"" + path + "\".";
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-655D07FD %s", text.c_str());
        FailPluginResult(result, 412, text);
        return;
    }
    const std::string shortName = FirstSegment(path);
    const std::string targetFullName = kBackendPluginPrefix + shortName;
    if (path.starts_with("/" + shortName + "/assets/") || targetFullName == binding.FullName()) {
        // The target's own assets and a plug-in's requests to itself skip the job queues.
        std::memset(static_cast<void*>(result), 0, sizeof(*result));
        App& app = GetApp();
        const uint64_t requestNumber = app.NextRequestNumber();
        TraceCallStart(app, *request, requestNumber, app.NextJobId());
        {
            LocalCallerScope caller(binding.FullName());
            if (const auto& executor = app.GetLocalRequestExecutor())
                executor(result, request);
            else
                FailPluginResult(result, 503, kPluginNotQueuedMessage);
        }
        TraceCallEnd(app, *result, requestNumber, request->httpMethod.Get());
        return;
    }
    // Also while the manager stops: a finalising plug-in still reaches its running dependencies and
    // the built-in modules; only a target whose queue refuses the job answers 503.
    LocalRequestRoute route;
    route.queue = QueueOfPlugin(targetFullName);
    if (route.queue.empty())
        route.queue = shortName;
    route.source = binding.ShortName();
    route.notQueuedMessage = kPluginNotQueuedMessage;
    route.caller = binding.FullName();
    RunLocalRequest(result, request, route);
}

std::string PluginManagerAppModule::QueueOfPlugin(const std::string& fullName) const
{
    auto contract = contracts.find(fullName);
    const std::string& implementer = contract != contracts.end() ? contract->second : fullName;
    for (const auto& binding : bindings) {
        if (binding->FullName() == implementer)
            return binding->ShortName();
    }
    return std::string();
}

// ---- Direct requests

void PluginManagerAppModule::CoreApiDirectRequest(PluginBinding& binding, CoreApiDirectFunctionResult* result,
                                                  CoreApiDirectFunctionRequest* request)
{
    if (result == nullptr || request == nullptr || request->execute == nullptr || result->complete == nullptr ||
        result->fail == nullptr)
        return;
    const std::string& target = request->targetPlugin;
    // A name shorter than the prefix has no short name: it is nobody's, so only the dependency
    // check below can answer it.
    const std::string targetShortName = GetShortNameFromFullName(target);
    if (!targetShortName.empty() && binding.ShortName() == targetShortName) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-73578DC4 Plugin is attempting self-referential direct request: %s",
                   binding.ShortName().c_str());
        Failure failure(kDirectRequestSelfReferential);
        result->fail(result, &failure);
        return;
    }
    if (targetShortName.empty() || !binding.DependsOn(target)) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "VQE-DD9F6110 Plugin (%s) has not declared a dependency they are calling (%s)",
                   binding.ShortName().c_str(), targetShortName.c_str());
        Failure failure(kDirectRequestNonDependent);
        result->fail(result, &failure);
        return;
    }
    // A contract is served by its implementer's queue; a plug-in that is not running has none.
    std::string targetQueue;
    auto contract = contracts.find(target);
    const std::string& implementer = contract != contracts.end() ? contract->second : target;
    for (const auto& candidate : bindings) {
        if (candidate->FullName() == implementer && candidate->runState.load() == PluginRunState::kRunning)
            targetQueue = candidate->ShortName();
    }
    if (request->async)
        SendDirectRequestAsync(binding, targetQueue, result, request);
    else
        SendDirectRequestSync(binding, targetQueue, result, request);
}

bool PluginManagerAppModule::QueueDirectRequestJob(const std::string& source, const std::string& target,
                                                   const std::string& name, std::function<void()> job,
                                                   std::promise<void>* done, bool wait)
{
    const std::string jobName = name + "-" + source + "-to-" + target;
    std::future<void> future = done->get_future();
    App& app = GetApp();
    if (target.empty() || !app.FindQueue(target))
        return false;
    auto state = std::make_shared<DirectJobState>(&app.GetMainThreadJobs());
    // Settles the waiter when the job is dropped unrun, too (a stopping queue discards its jobs).
    struct Guard {
        explicit Guard(std::shared_ptr<DirectJobState> jobState) : state(std::move(jobState)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { state->settled.Complete(); }
        std::shared_ptr<DirectJobState> state;
    };
    auto guard = std::make_shared<Guard>(state);
    const uint32_t jobId = app.QueueJob(
        target, source, jobName,
        [guard, body = std::move(job)]() {
            guard->state->ran.store(true);
            body();
            guard->state->settled.Complete();
        },
        SteadyNowNanoseconds(), false, false, false);
    guard.reset();
    if (jobId == 0)
        return false;
    if (!wait || future.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return true;
    WaitForJob(state->settled, "Wait: " + jobName, jobId);
    if (!state->ran.load())
        return false;
    // The job ran; the plug-in side may fulfil `done` later, from elsewhere.
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        Yield();
        if (!app.GetScheduler() || !app.GetScheduler()->IsDispatcherThread())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PluginManagerAppModule::SendDirectRequestSync(PluginBinding& binding, const std::string& target,
                                                   CoreApiDirectFunctionResult* result,
                                                   CoreApiDirectFunctionRequest* request)
{
    const bool ran = QueueDirectRequestJob(
        binding.ShortName(), target, "DirectRequestSync", [request]() { request->execute(request); }, &request->done,
        true);
    if (!ran)
        CallFail(result);
    result->complete(result);
}

void PluginManagerAppModule::SendDirectRequestAsync(PluginBinding& binding, const std::string& target,
                                                    CoreApiDirectFunctionResult* result,
                                                    CoreApiDirectFunctionRequest* request)
{
    const std::string callerQueue = binding.ShortName();
    const std::string name = "DirectRequestAsync-" + callerQueue + "-to-" + GetShortNameFromFullName(request->targetPlugin);
    const bool notify = request->notify;
    // The caller keeps its records until `complete` or `fail` ran: exactly one of them runs when
    // `notify` is set, also when a job on the way is dropped unrun.
    struct Outcome {
        Outcome(CoreApiDirectFunctionResult* target, bool notifyCaller) : result(target), notify(notifyCaller) {}
        Outcome(const Outcome&) = delete;
        Outcome& operator=(const Outcome&) = delete;
        CoreApiDirectFunctionResult* result;
        bool notify;
        std::atomic<bool> settled{false};
        ~Outcome()
        {
            if (notify && !settled)
                CallFail(result);
        }
    };
    auto outcome = std::make_shared<Outcome>(result, notify);
    const uint32_t queued = GetApp().QueueJob(
        kDirectRequestQueue, callerQueue, name,
        [this, name, target, callerQueue, request, outcome]() {
            const bool ran = QueueDirectRequestJob(
                kDirectRequestQueue, target, name, [request]() { request->execute(request); }, &request->done,
                outcome->notify);
            if (!outcome->notify)
                return;
            CoreApiDirectFunctionResult* result = outcome->result;
            std::promise<void> completed;
            const bool delivered = QueueDirectRequestJob(
                kDirectRequestQueue, callerQueue, name,
                [result, ran, outcome, &completed]() {
                    outcome->settled.store(true);
                    if (ran)
                        result->complete(result);
                    else
                        CallFail(result);
                    completed.set_value();
                },
                &completed, true);
            // The caller's queue no longer runs jobs: the request ends as failed here instead.
            if (!delivered && !outcome->settled.exchange(true))
                CallFail(result);
        },
        SteadyNowNanoseconds(), false, false, false);
    if (queued == 0 && !outcome->settled.exchange(true) && notify)
        CallFail(result);
}

}  // namespace Vesk::Client
