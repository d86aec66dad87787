// The promise registry, the untyped promise core and the context that runs promise callbacks.
#include "foundation/failures/promise.h"

#include <atomic>
#include <iterator>

namespace Vesk {

namespace {

std::atomic<PromiseRegistry*> g_promiseRegistry{nullptr};

}  // namespace

// --- PromiseBase ----------------------------------------------------------------------------

PromiseBase::PromiseBase(PromiseContext* owner, void* valuePointer)
    : context(owner), value(valuePointer)
{
    PromiseRegistry* registry = PromiseRegistry::GetInstance();
    assert(registry != nullptr && "promises need the process's PromiseRegistry");
    if (registry != nullptr)
        id = registry->Register(this);
}

PromiseBase::~PromiseBase()
{
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance(); registry != nullptr && id != 0)
        registry->Unregister(id, this);
}

void PromiseBase::SetState(int32_t newState)
{
    if (state.load(std::memory_order_relaxed) != kPromisePending || newState == kPromisePending)
        return;
    state.store(newState, std::memory_order_release);
    if (context != nullptr)
        context->NoteSettled(id);
}

void PromiseBase::Reject(Failure&& rejection)
{
    if (state.load(std::memory_order_relaxed) != kPromisePending)
        return;
    failure = std::move(rejection);
    state.store(kPromiseRejected, std::memory_order_release);
    if (context != nullptr)
        context->NoteSettled(id);
}

void PromiseBase::SetPoll(PollHandler function)
{
    const bool hadPoll = static_cast<bool>(poll);
    poll = std::move(function);
    if (poll && !hadPoll && context != nullptr)
        context->polledIds.push_back(id);
}

void PromiseBase::SetContinuation(Continuation function)
{
    continuation = std::move(function);
    if (processed && continuation && context != nullptr)
        context->Reopen(this);
}

void PromiseBase::AddFailureHandler(FailureHandler function)
{
    failureHandlers.push_back(std::move(function));
    if (processed && context != nullptr)
        context->Reopen(this);
}

void PromiseId::Resolve() const
{
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance()) {
        const uint32_t promiseId = id;
        registry->PostTask(*this, [promiseId] {
            if (PromiseBase* promise = PromiseContext::FindPromise(promiseId))
                promise->SetState(kPromiseResolved);
        });
    }
}

void PromiseId::Reject(const Failure& rejection) const
{
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance()) {
        const uint32_t promiseId = id;
        registry->PostTask(*this, [promiseId, rejection] {
            if (PromiseBase* promise = PromiseContext::FindPromise(promiseId))
                promise->Reject(rejection);
        });
    }
}

// --- PromiseRegistry ------------------------------------------------------------------------

PromiseRegistry::PromiseRegistry() { g_promiseRegistry.store(this); }

PromiseRegistry::~PromiseRegistry()
{
    PromiseRegistry* expected = this;
    g_promiseRegistry.compare_exchange_strong(expected, nullptr);
}

PromiseRegistry* PromiseRegistry::GetInstance() { return g_promiseRegistry.load(); }

uint32_t PromiseRegistry::Register(PromiseBase* promise)
{
    std::lock_guard<std::mutex> lock(promisesLock);
    // After the counter wraps, 0 and ids still in use are skipped.
    do {
        ++nextId;
    } while (nextId == 0 || promises.count(nextId) != 0);
    promises[nextId] = promise;
    return nextId;
}

void PromiseRegistry::Unregister(uint32_t id, const PromiseBase* promise)
{
    std::lock_guard<std::mutex> lock(promisesLock);
    auto found = promises.find(id);
    if (found != promises.end() && found->second == promise)
        promises.erase(found);
}

PromiseBase* PromiseRegistry::Find(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(promisesLock);
    auto found = promises.find(id);
    return found != promises.end() ? found->second : nullptr;
}

void PromiseRegistry::PostTask(InlineTask task)
{
    std::lock_guard<CriticalSection> lock(tasksLock);
    tasks.push_back(QueuedTask{nullptr, std::move(task)});
}

void PromiseRegistry::PostTask(PromiseId promise, InlineTask task)
{
    // The map lock is held until the task is queued: a context drops its tasks only after its
    // promises have left the map, so the task can never be queued for a context that is gone.
    std::lock_guard<std::mutex> promisesGuard(promisesLock);
    auto found = promises.find(promise.Get());
    if (found == promises.end())
        return;
    PromiseContext* target = found->second->GetContext();
    std::lock_guard<CriticalSection> tasksGuard(tasksLock);
    tasks.push_back(QueuedTask{target, std::move(task)});
}

size_t PromiseRegistry::GetPendingTaskCount() const
{
    std::lock_guard<CriticalSection> lock(tasksLock);
    return tasks.size();
}

std::vector<PromiseRegistry::QueuedTask> PromiseRegistry::TakeTasks(const PromiseContext* context)
{
    std::vector<QueuedTask> taken;
    std::lock_guard<CriticalSection> lock(tasksLock);
    bool allMatch = true;
    for (const QueuedTask& queued : tasks) {
        if (queued.target != nullptr && queued.target != context) {
            allMatch = false;
            break;
        }
    }
    if (allMatch) {
        taken.swap(tasks);
        return taken;
    }
    std::vector<QueuedTask> kept;
    for (QueuedTask& queued : tasks) {
        if (queued.target == nullptr || queued.target == context)
            taken.push_back(std::move(queued));
        else
            kept.push_back(std::move(queued));
    }
    tasks.swap(kept);
    return taken;
}

void PromiseRegistry::DropTasks(const PromiseContext* context)
{
    std::vector<QueuedTask> dropped;
    {
        std::lock_guard<CriticalSection> lock(tasksLock);
        std::vector<QueuedTask> kept;
        for (QueuedTask& queued : tasks) {
            if (queued.target == context)
                dropped.push_back(std::move(queued));
            else
                kept.push_back(std::move(queued));
        }
        tasks.swap(kept);
    }
    // The task objects are destroyed outside the lock.
}

// --- PromiseContext -------------------------------------------------------------------------

PromiseContext::PromiseContext() : owner(std::this_thread::get_id()) {}

PromiseContext::~PromiseContext()
{
    CancelAll();
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance())
        registry->DropTasks(this);
}

void PromiseContext::Adopt(std::unique_ptr<PromiseBase> promise)
{
    const uint32_t id = promise->GetId();
    promises.insert_or_assign(id, std::move(promise));
}

Promise<void>* PromiseContext::CreateResolvedPromise()
{
    Promise<void>* promise = CreatePromise<void>();
    promise->Resolve();
    return promise;
}

Promise<void>* PromiseContext::CreateNotImplementedPromise()
{
    Promise<void>* promise = CreatePromise<void>();
    promise->Reject(Failure("NOT_IMPLEMENTED"));
    return promise;
}

void PromiseContext::Reopen(PromiseBase* promise)
{
    for (auto entry = retired.rbegin(); entry != retired.rend(); ++entry) {
        if (entry->get() != promise)
            continue;
        promise->processed = false;
        promises.insert_or_assign(promise->id, std::move(*entry));
        retired.erase(std::next(entry).base());
        if (promise->state.load(std::memory_order_relaxed) != kPromisePending)
            NoteSettled(promise->id);
        return;
    }
}

PromiseBase* PromiseContext::FindPromise(uint32_t id)
{
    PromiseRegistry* registry = PromiseRegistry::GetInstance();
    return registry != nullptr ? registry->Find(id) : nullptr;
}

PromiseBase* PromiseContext::Retire(uint32_t id)
{
    auto found = promises.find(id);
    if (found == promises.end())
        return nullptr;
    PromiseBase* promise = found->second.get();
    promise->processed = true;
    retired.push_back(std::move(found->second));
    promises.erase(found);
    return promise;
}

void PromiseContext::Settle(uint32_t id)
{
    static const Failure kNoFailure;
    auto found = promises.find(id);
    if (found == promises.end())
        return;
    PromiseBase* promise = found->second.get();
    while (promise != nullptr) {
        const uint32_t promiseId = promise->id;
        const int32_t state = promise->state.load(std::memory_order_relaxed);
        if (state != kPromiseResolved && state != kPromiseRejected)
            return;
        // Every step is taken out before it runs, so that a promise handed back to the context by
        // a late Then or Catch runs only the new steps.
        std::vector<InlineTask> observers = std::move(promise->settleObservers);
        promise->settleObservers.clear();
        for (InlineTask& observer : observers)
            observer();
        PromiseBase::FinallyHandler finally = std::move(promise->finally);
        promise->finally = nullptr;
        if (state == kPromiseResolved) {
            PromiseBase::Continuation continuation = std::move(promise->continuation);
            promise->continuation = nullptr;
            if (continuation)
                continuation(promise->value);
            if (finally)
                finally(kNoFailure, false);
        } else {
            std::vector<PromiseBase::FailureHandler> handlers = std::move(promise->failureHandlers);
            promise->failureHandlers.clear();
            promise->continuation = nullptr;
            // An empty handler entry is skipped rather than called.
            for (const PromiseBase::FailureHandler& handler : handlers) {
                if (handler)
                    handler(promise->failure);
            }
            if (finally)
                finally(promise->failure, false);
        }
        if (Retire(promiseId) == nullptr)
            return;

        // The chain continues only into a child of this context that is still waiting here.
        PromiseBase* child = FindPromise(promise->childId);
        if (child == nullptr || child->context != this || promises.count(child->id) == 0)
            return;
        if (state == kPromiseRejected) {
            // A copy: a step added later to this promise passes the same failure on again.
            child->failure = promise->failure;
            child->state.store(kPromiseRejected, std::memory_order_release);
        } else if (child->state.load(std::memory_order_relaxed) != kPromiseResolved) {
            return;
        }
        promise = child;
    }
}

void PromiseContext::RunPostedTasks()
{
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance()) {
        std::vector<PromiseRegistry::QueuedTask> queued = registry->TakeTasks(this);
        for (PromiseRegistry::QueuedTask& entry : queued)
            entry.task();
    }
}

void PromiseContext::Update(bool deleteRetired)
{
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    RunPostedTasks();

    // Polled promises first: a poll may settle its promise for this pass.
    if (!polledIds.empty()) {
        std::vector<uint32_t> polled;
        polled.swap(polledIds);
        for (uint32_t id : polled) {
            auto found = promises.find(id);
            if (found == promises.end() || !found->second->poll)
                continue;  // gone or processed: no longer polled
            polledIds.push_back(id);
            if (found->second->IsPending())
                found->second->poll(*found->second);
        }
    }

    // Only the promises settled before this pass; those settled by its callbacks wait for the
    // next pass unless a chain reaches them. An id noted twice or already processed is skipped.
    std::vector<uint32_t> settled;
    settled.swap(settledIds);
    for (uint32_t id : settled)
        Settle(id);

    if (deleteRetired) {
        std::vector<std::unique_ptr<PromiseBase>> finished;
        finished.swap(retired);
    }
}

void PromiseContext::CancelAll()
{
    static const Failure kNoFailure;
    std::vector<uint32_t> ids;
    ids.reserve(promises.size());
    for (const auto& entry : promises)
        ids.push_back(entry.first);
    for (uint32_t id : ids) {
        auto found = promises.find(id);
        if (found == promises.end())
            continue;
        PromiseBase& promise = *found->second;
        if (promise.cancel)
            promise.cancel();
        if (promise.finally)
            promise.finally(kNoFailure, true);
    }
    {
        auto cancelled = std::move(promises);
        promises.clear();
        settledIds.clear();
        polledIds.clear();
    }
    {
        std::vector<std::unique_ptr<PromiseBase>> finished;
        finished.swap(retired);
    }
}

}  // namespace Vesk
