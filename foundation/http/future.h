// Future<T>: a value that another thread delivers once. The producer keeps the shared state and
// sets it (SetValue); any number of consumers wait on it, poll it or attach one continuation.
//
//   auto state = std::make_shared<FutureState<int>>();
//   Future<int> future(state);                  // handed to the consumer
//   state->SetValue(7);                         // on the producer's thread
//   int v = future.Get();                       // waits, then moves the value out
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/failures/maybe_type.h"

namespace Vesk {

// The shared state of one future: a slot set once, its own mutex and condition variable.
template <typename T>
class FutureState {
public:
    using Continuation = std::function<void(FutureState<T>& state)>;

    // Moves the value in, marks the state ready, runs an attached continuation (outside the lock)
    // and wakes every waiter. A state is set once: later calls are ignored and return false.
    bool SetValue(T value)
    {
        Continuation toRun;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (ready)
                return false;
            slot.emplace(std::move(value));
            ready = true;
            toRun = std::move(continuation);
            continuation = nullptr;
        }
        condition.notify_all();
        if (toRun)
            toRun(*this);
        return true;
    }

    // For states of MaybeType<Failure, X>: sets the failure alternative.
    template <typename U = T>
    bool SetFailure(Failure failure)
    {
        return SetValue(U(std::move(failure)));
    }

    bool IsReady() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return ready;
    }
    void Wait() const
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait(guard, [this] { return ready; });
    }
    // True when the state became ready within the time.
    bool WaitFor(std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> guard(lock);
        return condition.wait_for(guard, timeout, [this] { return ready; });
    }
    // Waits, then moves the value out. Taking a value twice is a bug.
    T Take()
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait(guard, [this] { return ready; });
        assert(slot.has_value());
        T value = std::move(*slot);
        slot.reset();
        return value;
    }
    // Runs the function once the state is ready: at once (on the calling thread) when it is
    // ready already, else on the thread that sets it. One continuation per state.
    void OnReady(Continuation function)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!ready) {
                continuation = std::move(function);
                return;
            }
        }
        function(*this);
    }

    // Marks the state as given to a consumer (so a producer can tell whether anyone listens).
    void MarkHandedOut()
    {
        std::lock_guard<std::mutex> guard(lock);
        handedOut = true;
    }
    bool IsHandedOut() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return handedOut;
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable condition;
    std::optional<T> slot;
    Continuation continuation;
    bool ready = false;
    bool handedOut = false;
};

// The consumer's handle of a FutureState. Copies share the state.
template <typename T>
class Future {
public:
    Future() = default;
    explicit Future(std::shared_ptr<FutureState<T>> sharedState) : state(std::move(sharedState)) {}

    bool IsValid() const { return state != nullptr; }
    bool IsReady() const { return state != nullptr && state->IsReady(); }
    void Wait() const { state->Wait(); }
    bool WaitFor(std::chrono::milliseconds timeout) const { return state->WaitFor(timeout); }
    // Waits and moves the value out (once).
    T Get() { return state->Take(); }
    void OnReady(typename FutureState<T>::Continuation function) { state->OnReady(std::move(function)); }

    // The producer's side, for code that holds the future itself.
    bool SetValue(T value) { return state->SetValue(std::move(value)); }
    template <typename U = T>
    bool SetFailure(Failure failure)
    {
        return state->template SetFailure<U>(std::move(failure));
    }

    const std::shared_ptr<FutureState<T>>& GetState() const { return state; }

private:
    std::shared_ptr<FutureState<T>> state;
};

}  // namespace Vesk
