// DirectRequestCore: the records' functions, the settling rules, the shares that keep a context
// alive, and the deadline thread that ends requests nobody answered.
#include "plugin-framework/direct/direct_request.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>

#include "foundation/log_message.h"
#include "plugin-manager/app_module.h"

namespace Vesk::Client {

namespace {

std::atomic<int64_t> deadlineMs{kDefaultDirectRequestDeadline.count()};
std::atomic<size_t> liveContexts{0};

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One thread for the whole process, started with the first deadline: it sleeps until the
// earliest deadline and expires what is due. Entries hold weak references, so a finished request
// is never kept alive by its deadline.
class DeadlineThread {
public:
    static DeadlineThread& Instance()
    {
        static DeadlineThread instance;
        return instance;
    }

    ~DeadlineThread()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
    }

    // Returns the key to disarm with; 0 when the thread is stopping.
    uint64_t Arm(int64_t dueMs, std::weak_ptr<DirectRequestCore> context)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping)
            return 0;
        if (!worker.joinable())
            worker = std::thread([this] { Run(); });
        const uint64_t key = nextKey++;
        entries.emplace(std::make_pair(dueMs, key), std::move(context));
        dueByKey.emplace(key, dueMs);
        // Woken only when it would sleep past this deadline: a steady stream of requests, each
        // due later than the one before, costs the thread one wake-up per deadline period.
        if (dueMs < sleepingUntil) {
            sleepingUntil = dueMs;
            wake.notify_all();
        }
        return key;
    }

    void Disarm(uint64_t key)
    {
        std::weak_ptr<DirectRequestCore> dropped;  // released after the lock
        std::lock_guard<std::mutex> hold(lock);
        auto found = dueByKey.find(key);
        if (found == dueByKey.end())
            return;
        auto entry = entries.find(std::make_pair(found->second, key));
        if (entry != entries.end()) {
            dropped = std::move(entry->second);
            entries.erase(entry);
        }
        dueByKey.erase(found);
    }

private:
    DeadlineThread() = default;

    void Run()
    {
        pthread_setname_np(pthread_self(), "DirectDeadline");
        std::unique_lock<std::mutex> hold(lock);
        while (!stopping) {
            if (entries.empty()) {
                sleepingUntil = INT64_MAX;
                wake.wait(hold);
                continue;
            }
            const int64_t due = entries.begin()->first.first;
            const int64_t now = SteadyNowMs();
            if (due > now) {
                sleepingUntil = due;
                wake.wait_for(hold, std::chrono::milliseconds(due - now));
                continue;
            }
            std::weak_ptr<DirectRequestCore> expired = std::move(entries.begin()->second);
            dueByKey.erase(entries.begin()->first.second);
            entries.erase(entries.begin());
            hold.unlock();
            if (std::shared_ptr<DirectRequestCore> context = expired.lock())
                context->Expire();
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::map<std::pair<int64_t, uint64_t>, std::weak_ptr<DirectRequestCore>> entries;
    std::map<uint64_t, int64_t> dueByKey;
    uint64_t nextKey = 1;
    int64_t sleepingUntil = INT64_MAX;  // the deadline the thread waits for
    bool stopping = false;
    std::thread worker;
};

DirectRequestCore* ContextOf(void* word)
{
    return static_cast<DirectRequestCore*>(word);
}

}  // namespace

void SetDirectRequestDeadline(std::chrono::milliseconds deadline)
{
    deadlineMs.store(deadline.count() > 0 ? deadline.count() : 1);
}

std::chrono::milliseconds GetDirectRequestDeadline()
{
    return std::chrono::milliseconds(deadlineMs.load());
}

DirectRequestCore::DirectRequestCore(const std::string& pluginName, bool async, bool deliverResult)
{
    request.context = this;
    request.execute = &DirectRequestCore::InvokeCall;
    request.targetPlugin = pluginName;
    request.async = async;
    request.notify = deliverResult;
    result.context = this;
    result.complete = &DirectRequestCore::Complete;
    result.fail = &DirectRequestCore::Fail;
    liveContexts.fetch_add(1);
}

DirectRequestCore::~DirectRequestCore()
{
    liveContexts.fetch_sub(1);
    if (deadlineKey != 0)
        DeadlineThread::Instance().Disarm(deadlineKey);
}

void DirectRequestCore::Send(AppModule& module, const std::shared_ptr<DirectRequestCore>& context)
{
    DirectRequestCore& core = *context;
    {
        std::lock_guard<std::mutex> hold(core.lock);
        core.managerShare = context;
        core.callShare = context;
    }
    if (core.WaitsForResult()) {
        const int64_t due = SteadyNowMs() + GetDirectRequestDeadline().count();
        const uint64_t key = DeadlineThread::Instance().Arm(due, context);
        std::lock_guard<std::mutex> hold(core.lock);
        if (!core.settled)
            core.deadlineKey = key;
    }
    if (core.request.async) {
        module.SendDirectRequest(&core.result, &core.request);
        return;
    }
    // The manager has finished with the records when this returns, also by an exception (the
    // scheduler stopping while the caller waits).
    struct EndOfSend {
        DirectRequestCore& core;
        ~EndOfSend() { core.EndSynchronousSend(); }
    } endOfSend{core};
    module.SendDirectRequest(&core.result, &core.request);
}

size_t DirectRequestCore::LiveCount()
{
    return liveContexts.load();
}

void DirectRequestCore::InvokeCall(CoreApiDirectFunctionRequest* request)
{
    if (request == nullptr || request->context == nullptr)
        return;
    DirectRequestCore& core = *ContextOf(request->context);
    std::shared_ptr<DirectRequestCore> self;
    std::shared_ptr<DirectRequestCore> managerDone;
    {
        std::lock_guard<std::mutex> hold(core.lock);
        self = std::move(core.callShare);
        // Fire and forget: after this call the manager never touches the records again.
        if (!core.WaitsForResult())
            managerDone = std::move(core.managerShare);
    }
    if (!self) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-4D2A61C7 Direct request to %s run twice; ignored",
                   core.request.targetPlugin.c_str());
        return;
    }
    self->RunCall(self);
}

void DirectRequestCore::Complete(CoreApiDirectFunctionResult* result)
{
    if (result == nullptr || result->context == nullptr)
        return;
    ContextOf(result->context)->Finish(nullptr);
}

void DirectRequestCore::Fail(CoreApiDirectFunctionResult* result, const Failure* failure)
{
    if (result == nullptr || result->context == nullptr)
        return;
    const Failure empty;
    ContextOf(result->context)->Finish(failure != nullptr ? failure : &empty);
}

void DirectRequestCore::MakeReadyLocked()
{
    if (ready)
        return;
    ready = true;
    request.done.set_value();
}

void DirectRequestCore::SettleWithValue(const void* value)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!settled) {
            settled = true;
            AssignValue(value);
            MakeReadyLocked();
            return;
        }
    }
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "VQE-4D2A61C8 Direct request to %s answered after it ended; ignored",
               request.targetPlugin.c_str());
}

void DirectRequestCore::Expire()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        deadlineKey = 0;
        if (settled || delivered)
            return;
        settled = true;
        timedOut = true;
        AssignFailure(Failure(kDirectRequestTimedOut));
        MakeReadyLocked();
    }
    LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-4D2A61C9 Direct request to %s timed out after %lld ms",
               request.targetPlugin.c_str(), static_cast<long long>(GetDirectRequestDeadline().count()));
}

void DirectRequestCore::Finish(const Failure* failure)
{
    // Hold a share while the handler runs; the released shares die after the lock.
    std::shared_ptr<DirectRequestCore> self = shared_from_this();
    std::shared_ptr<DirectRequestCore> managerDone;
    std::shared_ptr<DirectRequestCore> callDone;
    uint64_t key = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (delivered)
            return;  // a complete after a fail, or a second callback
        delivered = true;
        if (failure != nullptr) {
            AssignFailure(*failure);
            settled = true;
        } else if (!settled) {
            settled = true;  // ended without a reply: the initial empty failure stays
        }
        MakeReadyLocked();
        managerDone = std::move(managerShare);
        // The request function can still run only when the deadline ended the wait first.
        if (!timedOut)
            callDone = std::move(callShare);
        key = std::exchange(deadlineKey, 0);
    }
    if (key != 0)
        DeadlineThread::Instance().Disarm(key);
    Deliver();
}

void DirectRequestCore::EndSynchronousSend()
{
    std::shared_ptr<DirectRequestCore> managerDone;
    std::shared_ptr<DirectRequestCore> callDone;
    uint64_t key = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Nothing delivered (a module without a manager): the handler, which refers to the
        // caller's frame, must never run later.
        delivered = true;
        settled = true;
        managerDone = std::move(managerShare);
        if (!timedOut)
            callDone = std::move(callShare);
        key = std::exchange(deadlineKey, 0);
    }
    if (key != 0)
        DeadlineThread::Instance().Disarm(key);
}

}  // namespace Vesk::Client
