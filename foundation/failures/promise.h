// The promises of asynchronous service calls. A promise is named by a 32-bit id in the
// process-wide PromiseRegistry, so that callbacks and other threads can refer to a promise that
// may already be gone (the lookup then fails). Settling a promise (value or failure, then state)
// is separate from running its callbacks: those run only inside PromiseContext::Update, on the
// thread that drives the context. Other threads settle a promise by posting a task.
//
//   PromiseContext context;                       // owned by one client, driven by one thread
//   Promise<int>* call = context.CreatePromise<int>();
//   call->Then([](const int& v) { Use(v); })->Catch([](const Failure& f) { Log(f); });
//   const PromiseId id(*call);
//   // on a worker thread:
//   PromiseRegistry::GetInstance()->PostTask(id, [id] { ... FindPromise(id) ... Resolve ... });
//   // on the owning thread, regularly:
//   context.Update(true);
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/system_info.h"
#include "foundation/values/binding_hash.h"

namespace Vesk {

class PromiseContext;
template <typename T>
class Promise;

enum PromiseState : int32_t {
    kPromisePending = 0,
    kPromiseResolved = 1,
    kPromiseRejected = 2,
};

// A type-erased callable without arguments. Task objects of up to 32 bytes (their dispatch
// pointer included) live in the inline storage; larger ones on the heap.
class InlineTask {
public:
    static constexpr size_t kInlineSize = 32;

    InlineTask() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineTask>>>
    InlineTask(F&& function)
    {
        using Object = TaskObject<std::decay_t<F>>;
        if constexpr (sizeof(Object) <= kInlineSize && alignof(Object) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<std::decay_t<F>>)
            task = new (storage) Object(std::forward<F>(function), true);
        else
            task = new Object(std::forward<F>(function), false);
    }
    InlineTask(InlineTask&& other) noexcept { TakeFrom(other); }
    InlineTask& operator=(InlineTask&& other) noexcept
    {
        if (this != &other) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }
    InlineTask(const InlineTask&) = delete;
    InlineTask& operator=(const InlineTask&) = delete;
    ~InlineTask() { Reset(); }

    explicit operator bool() const { return task != nullptr; }
    bool IsInline() const { return task != nullptr && task->IsInline(); }
    void operator()()
    {
        if (task != nullptr)
            task->Invoke();
    }
    void Reset()
    {
        if (task != nullptr) {
            task->Destroy(!task->IsInline());
            task = nullptr;
        }
    }

private:
    struct TaskBase {
        // Destroys the object, and frees its memory too when freeMemory is set.
        virtual void Destroy(bool freeMemory) = 0;
        virtual void Invoke() = 0;
        // Moves the object into the given inline storage and returns the new object.
        virtual TaskBase* MoveInto(void* target) = 0;
        virtual bool IsInline() const = 0;

    protected:
        ~TaskBase() = default;
    };

    template <typename F>
    struct TaskObject final : TaskBase {
        TaskObject(F&& f, bool isInline) : function(std::move(f)), storedInline(isInline) {}
        TaskObject(const F& f, bool isInline) : function(f), storedInline(isInline) {}
        void Destroy(bool freeMemory) override
        {
            if (freeMemory)
                delete this;
            else
                this->~TaskObject();
        }
        void Invoke() override { function(); }
        TaskBase* MoveInto(void* target) override
        {
            return new (target) TaskObject(std::move(function), true);
        }
        bool IsInline() const override { return storedInline; }

        F function;
        bool storedInline;
    };

    void TakeFrom(InlineTask& other) noexcept
    {
        if (other.task == nullptr)
            return;
        if (other.task->IsInline()) {
            task = other.task->MoveInto(storage);
            other.task->Destroy(false);
        } else {
            task = other.task;
        }
        other.task = nullptr;
    }

    TaskBase* task = nullptr;
    alignas(std::max_align_t) unsigned char storage[kInlineSize];
};

// The untyped core of every Promise<T>: id, state, failure and the callback slots.
// Owned by its PromiseContext; created, settled and destroyed on the context's thread.
class PromiseBase {
public:
    using Continuation = std::function<void(void* value)>;
    // A handler may change the failure; the changed failure is what the chain passes on.
    using FailureHandler = std::function<void(Failure& failure)>;
    using PollHandler = std::function<void(PromiseBase& promise)>;
    using CancelHandler = std::function<void()>;
    using FinallyHandler = std::function<void(const Failure& failure, bool cancelled)>;

    // Takes a new id from the process-wide registry (which must exist) and enters itself there.
    PromiseBase(PromiseContext* context, void* value);
    PromiseBase(const PromiseBase&) = delete;
    PromiseBase& operator=(const PromiseBase&) = delete;
    // Removes the id from the registry.
    virtual ~PromiseBase();

    uint32_t GetId() const { return id; }
    PromiseContext* GetContext() const { return context; }
    // The state word may be read on any thread; it is written after the value or the failure.
    int32_t GetState() const { return state.load(std::memory_order_acquire); }
    bool IsPending() const { return GetState() == kPromisePending; }
    void* GetValuePointer() const { return value; }
    const Failure& GetFailure() const { return failure; }

    // Settling; the callbacks run at the next PromiseContext::Update. A promise settles once:
    // later calls are ignored.
    void SetState(int32_t newState);
    void Reject(Failure&& rejection);
    void Reject(const Failure& rejection) { Reject(Failure(rejection)); }

    // Callback slots. An empty function leaves the slot empty.
    // Installing a continuation or a failure handler on a promise that a pass has already
    // processed hands it back to its context, so the new step runs at the next pass.
    void SetContinuation(Continuation function);
    void AddFailureHandler(FailureHandler function);
    // Owner thread only: runs when the promise is processed, before its continuation or handlers.
    void AddSettleObserver(InlineTask observer) { settleObservers.push_back(std::move(observer)); }
    void SetPoll(PollHandler function);
    void SetCancel(CancelHandler function) { cancel = std::move(function); }
    void SetFinally(FinallyHandler function) { finally = std::move(function); }

    uint32_t GetChildIdValue() const { return childId; }
    void SetChildId(uint32_t child) { childId = child; }
    // Stores promise's id into slot (how Then records its step as this promise's child).
    static void GetChildId(uint32_t& slot, const PromiseBase& promise) { slot = promise.id; }

protected:
    void SetValuePointer(void* pointer) { value = pointer; }

private:
    friend class PromiseContext;

    PromiseContext* context;
    void* value;
    uint32_t id = 0;
    std::atomic<int32_t> state{kPromisePending};
    bool processed = false;  // taken out of the context's map by a pass
    Failure failure;
    Continuation continuation;
    std::vector<FailureHandler> failureHandlers;
    PollHandler poll;
    CancelHandler cancel;
    FinallyHandler finally;
    std::vector<InlineTask> settleObservers;
    uint32_t childId = 0;
};

// A promise id held as a handle.
class PromiseId {
public:
    PromiseId() = default;
    explicit PromiseId(const PromiseBase& promise) : id(promise.GetId()) {}
    explicit PromiseId(uint32_t value) : id(value) {}
    uint32_t Get() const { return id; }
    bool operator==(const PromiseId&) const = default;

    // Any thread: queue the settling for the next pass of the context that owns the promise.
    // Nothing happens when the promise is gone by then. Resolve only sets the state.
    void Resolve() const;
    void Reject(const Failure& failure) const;
    // The same with a value, for a Promise<T> of exactly that T.
    template <typename T>
    void Resolve(T value) const;

private:
    uint32_t id = 0;
};

// The process-wide map from ids to promises and the queue of posted tasks. The application
// creates one before any service call and deletes it at shutdown; the newest registry alive is
// the one GetInstance returns. Thread-safe: ids, the map and the queue each have their lock.
class PromiseRegistry {
public:
    PromiseRegistry();
    PromiseRegistry(const PromiseRegistry&) = delete;
    PromiseRegistry& operator=(const PromiseRegistry&) = delete;
    virtual ~PromiseRegistry();

    static PromiseRegistry* GetInstance();

    // Queues a task for the next PromiseContext::Update of any context. Any thread. Code that
    // settles a promise uses the tagged form below, so that the task runs on the owner's thread.
    void PostTask(InlineTask task);
    void Post(InlineTask task) { PostTask(std::move(task)); }
    // Queues a task for the next Update of the context that owns the promise, so that the task
    // settles it on that context's thread. Dropped when the promise no longer exists. Any thread.
    void PostTask(PromiseId promise, InlineTask task);

    // The promise of the id, or null. The pointer is safe to use only on the thread that drives
    // the promise's context.
    PromiseBase* Find(uint32_t id) const;
    PromiseBase* FindPromise(uint32_t id) const { return Find(id); }

    size_t GetPendingTaskCount() const;

private:
    friend class PromiseBase;
    friend class PromiseContext;

    struct QueuedTask {
        PromiseContext* target;  // null: any context
        InlineTask task;
    };

    uint32_t Register(PromiseBase* promise);
    void Unregister(uint32_t id, const PromiseBase* promise);
    // Moves out the tasks meant for the context (or for any context), in queue order.
    std::vector<QueuedTask> TakeTasks(const PromiseContext* context);
    // Drops the tasks meant for the context.
    void DropTasks(const PromiseContext* context);

    uint32_t nextId = 0;
    mutable std::mutex promisesLock;
    std::unordered_map<uint32_t, PromiseBase*, BindingIntegerHash> promises;
    mutable CriticalSection tasksLock;
    std::vector<QueuedTask> tasks;
};

// Owns the promises of one client and runs their callbacks. Not thread-safe: one thread drives
// it (Update, CancelAll, destruction, and every callback run on that thread).
class PromiseContext {
public:
    // The constructing thread is the owner until a pass runs on another thread.
    PromiseContext();
    PromiseContext(const PromiseContext&) = delete;
    PromiseContext& operator=(const PromiseContext&) = delete;
    // CancelAll, then drops the tasks posted for this context.
    ~PromiseContext();

    // A new pending promise owned by the context.
    template <typename T>
    Promise<T>* CreatePromise()
    {
        auto promise = std::make_unique<Promise<T>>(this);
        Promise<T>* raw = promise.get();
        Adopt(std::move(promise));
        return raw;
    }
    // A new resolved Promise<void>: its continuation runs at the next Update.
    Promise<void>* CreateResolvedPromise();
    // A new promise resolved with a copy of the value.
    template <typename T>
    Promise<T>* CreateResolvedPromise(const T& value)
    {
        Promise<T>* promise = CreatePromise<T>();
        promise->Resolve(T(value));
        return promise;
    }
    // A new promise already rejected with the failure.
    template <typename T>
    Promise<T>* CreateRejectedPromise(Failure failure)
    {
        Promise<T>* promise = CreatePromise<T>();
        promise->Reject(std::move(failure));
        return promise;
    }
    // The body of operations a class does not implement: rejected with "NOT_IMPLEMENTED".
    Promise<void>* CreateNotImplementedPromise();

    // The promise of the id from the process-wide registry (any context), or null.
    static PromiseBase* FindPromise(uint32_t id);
    static PromiseBase* FindPromise(PromiseId id) { return FindPromise(id.Get()); }

    // Runs the posted tasks, polls the promises that have a poll callback, then runs the callbacks
    // of the promises settled since the last pass, in the order they settled
    // (a rejection runs down the whole chain of children at once) and retires them. Retired
    // promises are deleted at the end when deleteRetired is set, else by a later call.
    void Update(bool deleteRetired);
    void Process(bool freeFinished) { Update(freeFinished); }
    // Runs only the tasks posted for this context (or for any context). Owner thread only; used
    // by waits on the owner's thread, which must not run continuations.
    void RunPostedTasks();
    // Calls the cancel and finally (cancelled) callbacks of every promise, then deletes them all,
    // retired ones included. The context stays usable.
    void CancelAll();

    size_t GetPromiseCount() const { return promises.size(); }
    size_t GetRetiredCount() const { return retired.size(); }

    // True on the thread that ran the last pass (or built the context before any pass).
    bool IsOwnerThread() const { return owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    friend class PromiseBase;
    void Adopt(std::unique_ptr<PromiseBase> promise);
    // Moves a processed promise back into the map so that a step added late still runs.
    void Reopen(PromiseBase* promise);
    // Remembers a promise that left the pending state, for the next pass. A pass walks only
    // these (and the polled ones), so its cost does not grow with promises that wait.
    void NoteSettled(uint32_t id) { settledIds.push_back(id); }
    // Runs the callbacks of a settled promise and of the chain below it.
    void Settle(uint32_t id);
    // Moves the promise from the map into the retired list; null when it is not in the map.
    PromiseBase* Retire(uint32_t id);

    std::unordered_map<uint32_t, std::unique_ptr<PromiseBase>, BindingIntegerHash> promises;
    std::vector<std::unique_ptr<PromiseBase>> retired;
    std::vector<uint32_t> settledIds;
    std::vector<uint32_t> polledIds;
    std::atomic<std::thread::id> owner;
};

namespace PromiseDetail {

// Whether a step's result is a promise to be waited for (Promise<U>& or Promise<U>*), and its U.
template <typename R>
struct InnerPromise : std::false_type {};
template <typename U>
struct InnerPromise<Promise<U>&> : std::true_type {
    using Value = U;
    static Promise<U>* Get(Promise<U>& promise) { return &promise; }
};
template <typename U>
struct InnerPromise<Promise<U>*> : std::true_type {
    using Value = U;
    static Promise<U>* Get(Promise<U>* promise) { return promise; }
};

// Installs `call` (void* value -> Result) as the parent's continuation and returns the dependent
// promise. A step that gives a promise settles the dependent one with that promise's outcome.
template <typename Result, typename Call>
auto Chain(PromiseBase& parent, Call call);

}  // namespace PromiseDetail

// A promise without a value.
template <>
class Promise<void> final : public PromiseBase {
public:
    explicit Promise(PromiseContext* context) : PromiseBase(context, nullptr) {}

    void Resolve() { SetState(kPromiseResolved); }

    // Chains a step run when this promise resolves: its result (nothing, a value, or a promise
    // whose outcome is awaited) settles the returned dependent promise of the same context. Only
    // the last Then on a promise counts.
    template <typename F>
    auto Then(F&& continuation)
    {
        using Result = std::invoke_result_t<F&>;
        return PromiseDetail::Chain<Result>(
            *this, [function = std::forward<F>(continuation)](void*) mutable -> Result { return function(); });
    }
    Promise* Catch(FailureHandler handler)
    {
        AddFailureHandler(std::move(handler));
        return this;
    }
    Promise* Finally(FinallyHandler handler)
    {
        SetFinally(std::move(handler));
        return this;
    }
};

// A promise of a value of type T.
template <typename T>
class Promise final : public PromiseBase {
public:
    // The value part is default-constructed with the promise, so a promise resolved without a
    // value (PromiseId::Resolve) hands its continuation a default value.
    explicit Promise(PromiseContext* context) : PromiseBase(context, nullptr) { SetValuePointer(&stored); }

    // Stores the value and sets the state to resolved (ignored once settled).
    void Resolve(T result)
    {
        if (!IsPending())
            return;
        stored = std::move(result);
        SetState(kPromiseResolved);
    }
    // The value once resolved, else null.
    const T* GetValue() const { return GetState() == kPromiseResolved ? &stored : nullptr; }
    T* GetMutableValue() { return GetState() == kPromiseResolved ? &stored : nullptr; }

    // Chains a step: the continuation gets the value (T&, it may take it); its result (nothing, a
    // value, or a promise whose outcome is awaited) settles the returned dependent promise,
    // created in the same context. Only the last Then on a promise counts.
    template <typename F>
    auto Then(F&& continuation)
    {
        using Result = std::invoke_result_t<F&, T&>;
        return PromiseDetail::Chain<Result>(
            *this, [function = std::forward<F>(continuation)](void* value) mutable -> Result {
                return function(*static_cast<T*>(value));
            });
    }
    Promise* Catch(FailureHandler handler)
    {
        AddFailureHandler(std::move(handler));
        return this;
    }
    Promise* Finally(FinallyHandler handler)
    {
        SetFinally(std::move(handler));
        return this;
    }

private:
    T stored{};
};

template <typename T>
void PromiseId::Resolve(T value) const
{
    if (PromiseRegistry* registry = PromiseRegistry::GetInstance()) {
        const uint32_t promiseId = id;
        registry->PostTask(*this, [promiseId, moved = std::make_shared<T>(std::move(value))]() mutable {
            if (auto* promise = static_cast<Promise<T>*>(PromiseContext::FindPromise(promiseId)))
                promise->Resolve(std::move(*moved));
        });
    }
}

namespace PromiseDetail {

template <typename U>
Promise<U>* FindTyped(uint32_t id)
{
    return static_cast<Promise<U>*>(PromiseContext::FindPromise(id));
}

template <typename Result, typename Call>
auto Chain(PromiseBase& parent, Call call)
{
    if constexpr (InnerPromise<Result>::value) {
        using U = typename InnerPromise<Result>::Value;
        Promise<U>* child = parent.GetContext()->template CreatePromise<U>();
        const uint32_t childId = child->GetId();
        parent.SetContinuation([call = std::move(call), childId](void* value) mutable {
            Promise<U>* inner = InnerPromise<Result>::Get(call(value));
            if (inner == nullptr) {
                if (auto* next = FindTyped<U>(childId))
                    next->Reject(Failure("The step gave no promise"));
                return;
            }
            // The relay moves the inner outcome into the dependent promise; a rejection of the
            // inner promise reaches the relay through the chain and its handler.
            Promise<void>* relay;
            if constexpr (std::is_void_v<U>) {
                relay = inner->Then([childId] {
                    if (auto* next = FindTyped<void>(childId))
                        next->Resolve();
                });
            } else {
                relay = inner->Then([childId](U& innerValue) {
                    if (auto* next = FindTyped<U>(childId))
                        next->Resolve(std::move(innerValue));
                });
            }
            relay->AddFailureHandler([childId](Failure& failure) {
                if (auto* next = PromiseContext::FindPromise(childId))
                    next->Reject(failure);
            });
        });
        parent.SetChildId(childId);
        return child;
    } else {
        Promise<Result>* child = parent.GetContext()->template CreatePromise<Result>();
        const uint32_t childId = child->GetId();
        parent.SetContinuation([call = std::move(call), childId](void* value) mutable {
            if constexpr (std::is_void_v<Result>) {
                call(value);
                if (auto* next = FindTyped<void>(childId))
                    next->Resolve();
            } else {
                Result result = call(value);
                if (auto* next = FindTyped<Result>(childId))
                    next->Resolve(std::move(result));
            }
        });
        parent.SetChildId(childId);
        return child;
    }
}

// The shared slot through which a wait on another thread receives the outcome.
template <typename T>
struct WaitSlot {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::optional<MaybeType<Failure, T>> outcome;

    void Deliver(MaybeType<Failure, T> result)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (done)
                return;
            outcome.emplace(std::move(result));
            done = true;
        }
        changed.notify_all();
    }
};

template <typename T>
MaybeType<Failure, T> OutcomeOf(Promise<T>& promise)
{
    if (promise.GetState() == kPromiseRejected)
        return MaybeType<Failure, T>(promise.GetFailure());
    if constexpr (std::is_void_v<T>)
        return MaybeType<Failure, T>();
    else
        return promise.GetValue() != nullptr ? MaybeType<Failure, T>(*promise.GetValue())
                                             : MaybeType<Failure, T>(Failure("The promise holds no value"));
}

}  // namespace PromiseDetail

inline constexpr char kPromiseWaitTimedOut[] = "Timed out while waiting on promise";

// Waits until the promise is settled and returns a copy of its value or failure; after timeoutMs
// the failure (code 0) "Timed out while waiting on promise". The promise stays in its context.
//  - On the context's own thread the wait runs the tasks posted for the context (the settling
//    from other threads), never continuations, so it cannot wait for itself.
//  - On any other thread it asks the owner's next pass to hand over the outcome; the owner keeps
//    running its passes, so the wait ends when the promise settles. Such a wait must start before
//    the owner processes the promise; one started later returns "The promise is gone".
template <typename T>
MaybeType<Failure, T> WaitForPromise(Promise<T>& promise, int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    PromiseContext* context = promise.GetContext();
    if (context->IsOwnerThread()) {
        for (;;) {
            if (!promise.IsPending())
                return PromiseDetail::OutcomeOf(promise);
            context->RunPostedTasks();
            if (!promise.IsPending())
                return PromiseDetail::OutcomeOf(promise);
            if (Clock::now() >= deadline)
                return MaybeType<Failure, T>(Failure(0, kPromiseWaitTimedOut));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    auto slot = std::make_shared<PromiseDetail::WaitSlot<T>>();
    const PromiseId id(promise);
    PromiseRegistry* registry = PromiseRegistry::GetInstance();
    if (registry == nullptr)
        return MaybeType<Failure, T>(Failure("The promise is gone"));
    registry->PostTask(id, [slot, id] {
        auto* found = static_cast<Promise<T>*>(PromiseContext::FindPromise(id));
        if (found == nullptr) {
            slot->Deliver(MaybeType<Failure, T>(Failure("The promise is gone")));
            return;
        }
        if (!found->IsPending()) {
            slot->Deliver(PromiseDetail::OutcomeOf(*found));
            return;
        }
        found->AddSettleObserver([slot, id] {
            if (auto* settled = static_cast<Promise<T>*>(PromiseContext::FindPromise(id)))
                slot->Deliver(PromiseDetail::OutcomeOf(*settled));
        });
    });
    std::unique_lock<std::mutex> guard(slot->lock);
    if (!slot->changed.wait_until(guard, deadline, [&] { return slot->done; }))
        return MaybeType<Failure, T>(Failure(0, kPromiseWaitTimedOut));
    return std::move(*slot->outcome);
}

}  // namespace Vesk
