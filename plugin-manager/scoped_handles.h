// What the plug-in base hands out so that a plug-in keeps no timer names, observer ids or flags by
// hand: a scoped handle (a timer or an observer registration that ends when the handle is
// destroyed, cancelled or released with its plug-in) and the gate that lets a callback run only
// while its handle, or its plug-in, is alive.
//
// Each callback runs through a CallbackGate. Closing the gate (the handle's Cancel, its destructor,
// the plug-in's un-initialisation) stops every later run at once and undoes the registration
// (destroys the timer, removes the observer); a run already in progress on another thread ends on
// its own and keeps what it uses alive until then. Un-initialisation also waits (bounded) for such
// runs, so that none outlives its plug-in. No lock is held while a callback or an undo runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Vesk::Client {

class CallbackGate {
public:
    // How long a release waits for callbacks still running on other threads.
    static constexpr int kReleaseWaitSeconds = 5;

    CallbackGate() = default;
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    // What closing undoes; called once, on the closing thread, outside the lock. Given after the
    // gate closed, it runs at once.
    void SetUndo(std::function<void()> undo);
    // No callback enters afterwards; then the undo runs. With `waitForRuns`, first waits (at most
    // kReleaseWaitSeconds) until no callback runs on another thread; a run on the calling thread
    // (a callback that closes its own gate) is not waited for.
    void Close(bool waitForRuns);
    bool IsOpen() const;

    // Held while one callback runs: true when the gate was open when it was entered.
    class Entry {
    public:
        explicit Entry(CallbackGate& gate);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        explicit operator bool() const { return entered; }

    private:
        CallbackGate& gate;
        bool entered;
    };

private:
    mutable std::mutex lock;
    std::condition_variable runEnded;
    std::vector<std::thread::id> runningOn;  // one entry per callback running now
    std::function<void()> undo;
    bool closed = false;
};

// The callable that runs `callback` with whatever arguments it is given while `gate` is open, and
// does nothing once it is closed. It keeps the gate (and so its own state) alive.
template <typename Callback>
auto GatedCallback(std::shared_ptr<CallbackGate> gate, Callback callback)
{
    return [gate = std::move(gate), callback = std::move(callback)](auto&&... arguments) {
        CallbackGate::Entry entry(*gate);
        if (entry)
            callback(std::forward<decltype(arguments)>(arguments)...);
    };
}

// Owns one registration: Cancel (or destruction, or a move-assignment over it) closes its gate.
// Cancel does not wait for a run on another thread; none starts after it returns. Move-only.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(std::shared_ptr<CallbackGate> gate) : gate(std::move(gate)) {}
    ScopedHandle(ScopedHandle&& other) noexcept = default;
    ScopedHandle& operator=(ScopedHandle&& other) noexcept;
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Cancel(); }

    void Cancel();
    // True until cancelled or released with the plug-in.
    bool IsActive() const { return gate != nullptr && gate->IsOpen(); }

private:
    std::shared_ptr<CallbackGate> gate;
};

// A periodic timer of the plug-in, ended with its handle.
using ScopedTimer = ScopedHandle;
// An observer registration, removed with its handle.
using ScopedObserver = ScopedHandle;

// The gates a plug-in base handed out, and the gate of its weak callbacks. Any thread.
class HandleList {
public:
    HandleList() = default;
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    // A new open gate, kept (weakly) until the list is released; closed at once when it was.
    std::shared_ptr<CallbackGate> Add();
    // The gate of the plug-in's weak callbacks.
    const std::shared_ptr<CallbackGate>& Life() const { return life; }
    // Closes the life gate and every gate still held, each after its runs on other threads ended.
    void ReleaseAll();
    // Gates still open (handles alive and not cancelled), the life gate not counted.
    size_t OpenCount() const;

private:
    mutable std::mutex lock;
    std::vector<std::weak_ptr<CallbackGate>> gates;
    size_t pruneAt = 16;
    bool released = false;
    const std::shared_ptr<CallbackGate> life = std::make_shared<CallbackGate>();
};

}  // namespace Vesk::Client
