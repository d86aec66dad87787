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

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/binding/binding_hash.h"
#include "foundation/failures/failure.h"
#include "foundation/system_info.h"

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
    using FailureHandler = std::function<void(const Failure& failure)>;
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
    int32_t GetState() const { return state; }
    bool IsPending() const { return state == kPromisePending; }
    void* GetValuePointer() const { return value; }
    const Failure& GetFailure() const { return failure; }

    // Settling; the callbacks run at the next PromiseContext::Update. A promise settles once:
    // later calls are ignored.
    void SetState(int32_t newState);
    void Reject(Failure&& rejection);
    void Reject(const Failure& rejection) { Reject(Failure(rejection)); }

    // Callback slots. An empty function leaves the slot empty.
    void SetContinuation(Continuation function) { continuation = std::move(function); }
    void AddFailureHandler(FailureHandler function) { failureHandlers.push_back(std::move(function)); }
    void SetPoll(PollHandler function) { poll = std::move(function); }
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
    int32_t state = kPromisePending;
    Failure failure;
    Continuation continuation;
    std::vector<FailureHandler> failureHandlers;
    PollHandler poll;
    CancelHandler cancel;
    FinallyHandler finally;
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

    // Queues a task for the next PromiseContext::Update of any context. Any thread.
    void PostTask(InlineTask task);
    // Queues a task for the next Update of the context that owns the promise, so that the task
    // settles it on that context's thread. Dropped when the promise no longer exists. Any thread.
    void PostTask(PromiseId promise, InlineTask task);

    // The promise of the id, or null. The pointer is safe to use only on the thread that drives
    // the promise's context.
    PromiseBase* Find(uint32_t id) const;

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
    PromiseContext() = default;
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

    // The promise of the id from the process-wide registry (any context), or null.
    static PromiseBase* FindPromise(uint32_t id);
    static PromiseBase* FindPromise(PromiseId id) { return FindPromise(id.Get()); }

    // Runs the posted tasks, polls every promise, then runs the callbacks of the settled ones
    // (a rejection runs down the whole chain of children at once) and retires them. Retired
    // promises are deleted at the end when deleteRetired is set, else by a later call.
    void Update(bool deleteRetired);
    // Calls the cancel and finally (cancelled) callbacks of every promise, then deletes them all,
    // retired ones included. The context stays usable.
    void CancelAll();

    size_t GetPromiseCount() const { return promises.size(); }
    size_t GetRetiredCount() const { return retired.size(); }

private:
    void Adopt(std::unique_ptr<PromiseBase> promise);
    // Runs the callbacks of a settled promise and of the chain below it.
    void Settle(uint32_t id);
    // Moves the promise from the map into the retired list; null when it is not in the map.
    PromiseBase* Retire(uint32_t id);

    std::unordered_map<uint32_t, std::unique_ptr<PromiseBase>, BindingIntegerHash> promises;
    std::vector<std::unique_ptr<PromiseBase>> retired;
};

// A promise without a value.
template <>
class Promise<void> final : public PromiseBase {
public:
    explicit Promise(PromiseContext* context) : PromiseBase(context, nullptr) {}

    void Resolve() { SetState(kPromiseResolved); }

    template <typename F>
    auto Then(F&& continuation)
    {
        using Result = std::invoke_result_t<F&>;
        Promise<Result>* child = GetContext()->template CreatePromise<Result>();
        const uint32_t childPromiseId = child->GetId();
        SetContinuation([function = std::forward<F>(continuation), childPromiseId](void*) mutable {
            if constexpr (std::is_void_v<Result>) {
                function();
                if (auto* next = static_cast<Promise<void>*>(PromiseContext::FindPromise(childPromiseId)))
                    next->Resolve();
            } else {
                Result result = function();
                if (auto* next = static_cast<Promise<Result>*>(PromiseContext::FindPromise(childPromiseId)))
                    next->Resolve(std::move(result));
            }
        });
        uint32_t slot = 0;
        GetChildId(slot, *child);
        SetChildId(slot);
        return child;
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
    explicit Promise(PromiseContext* context) : PromiseBase(context, nullptr) {}

    // Stores the value and sets the state to resolved (ignored once settled).
    void Resolve(T result)
    {
        if (!IsPending())
            return;
        stored.emplace(std::move(result));
        SetValuePointer(&*stored);
        SetState(kPromiseResolved);
    }
    // The value once resolved, else null.
    const T* GetValue() const { return stored ? &*stored : nullptr; }

    // Chains a step: the continuation gets the value; its result (or nothing) resolves the
    // returned child promise, created in the same context.
    template <typename F>
    auto Then(F&& continuation)
    {
        using Result = std::invoke_result_t<F&, const T&>;
        Promise<Result>* child = GetContext()->template CreatePromise<Result>();
        const uint32_t childPromiseId = child->GetId();
        SetContinuation([function = std::forward<F>(continuation), childPromiseId](void* value) mutable {
            const T& argument = *static_cast<const T*>(value);
            if constexpr (std::is_void_v<Result>) {
                function(argument);
                if (auto* next = static_cast<Promise<void>*>(PromiseContext::FindPromise(childPromiseId)))
                    next->Resolve();
            } else {
                Result result = function(argument);
                if (auto* next = static_cast<Promise<Result>*>(PromiseContext::FindPromise(childPromiseId)))
                    next->Resolve(std::move(result));
            }
        });
        uint32_t slot = 0;
        GetChildId(slot, *child);
        SetChildId(slot);
        return child;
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
    std::optional<T> stored;
};

}  // namespace Vesk
