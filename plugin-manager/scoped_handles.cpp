// Callback gates, scoped handles and the plug-in base's list of them.
#include "plugin-manager/scoped_handles.h"

#include <algorithm>
#include <chrono>

#include "foundation/log_message.h"

namespace Vesk::Client {

// ---- CallbackGate

void CallbackGate::SetUndo(std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!closed) {
            undo = std::move(action);
            return;
        }
    }
    if (action)
        action();
}

void CallbackGate::Close(bool waitForRuns)
{
    std::function<void()> action;
    {
        std::unique_lock<std::mutex> hold(lock);
        closed = true;
        if (waitForRuns) {
            const std::thread::id self = std::this_thread::get_id();
            const auto othersDone = [&] {
                return std::all_of(runningOn.begin(), runningOn.end(), [&](std::thread::id id) { return id == self; });
            };
            if (!runEnded.wait_for(hold, std::chrono::seconds(kReleaseWaitSeconds), othersDone))
                LogMessage(kLogLevelError, kLogCategoryDbg,
                           "A plug-in callback still runs %d s after its plug-in released it", kReleaseWaitSeconds);
        }
        action = std::move(undo);
        undo = nullptr;
    }
    if (action)
        action();
}

bool CallbackGate::IsOpen() const
{
    std::lock_guard<std::mutex> hold(lock);
    return !closed;
}

CallbackGate::Entry::Entry(CallbackGate& owner) : gate(owner)
{
    std::lock_guard<std::mutex> hold(gate.lock);
    entered = !gate.closed;
    if (entered)
        gate.runningOn.push_back(std::this_thread::get_id());
}

CallbackGate::Entry::~Entry()
{
    if (!entered)
        return;
    std::lock_guard<std::mutex> hold(gate.lock);
    const auto found = std::find(gate.runningOn.begin(), gate.runningOn.end(), std::this_thread::get_id());
    if (found != gate.runningOn.end())
        gate.runningOn.erase(found);
    gate.runEnded.notify_all();
}

// ---- ScopedHandle

ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept
{
    if (this != &other) {
        Cancel();
        gate = std::move(other.gate);
    }
    return *this;
}

void ScopedHandle::Cancel()
{
    if (gate == nullptr)
        return;
    std::shared_ptr<CallbackGate> closing = std::move(gate);
    closing->Close(false);
}

// ---- HandleList

std::shared_ptr<CallbackGate> HandleList::Add()
{
    auto gate = std::make_shared<CallbackGate>();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!released) {
            // Handles come and go: the expired entries are dropped whenever the list has doubled.
            if (gates.size() >= pruneAt) {
                std::erase_if(gates, [](const std::weak_ptr<CallbackGate>& entry) { return entry.expired(); });
                pruneAt = std::max<size_t>(16, gates.size() * 2);
            }
            gates.push_back(gate);
            return gate;
        }
    }
    gate->Close(false);
    return gate;
}

void HandleList::ReleaseAll()
{
    std::vector<std::weak_ptr<CallbackGate>> held;
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        held.swap(gates);
    }
    life->Close(true);
    for (const auto& entry : held) {
        if (std::shared_ptr<CallbackGate> gate = entry.lock())
            gate->Close(true);
    }
}

size_t HandleList::OpenCount() const
{
    std::vector<std::shared_ptr<CallbackGate>> alive;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& entry : gates) {
            if (std::shared_ptr<CallbackGate> gate = entry.lock())
                alive.push_back(std::move(gate));
        }
    }
    return static_cast<size_t>(
        std::count_if(alive.begin(), alive.end(), [](const auto& gate) { return gate->IsOpen(); }));
}

}  // namespace Vesk::Client
