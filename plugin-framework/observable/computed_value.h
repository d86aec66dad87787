// The watched values the plug-ins build their state from, used on the owning plug-in's queue (no
// locks):
// - ObserverList: observers without arguments, called from a snapshot of the list, so that an
//   observer may add observers or clear the list while it runs.
// - ComputedValue<T>: a value computed by a getter, recomputed on request (Update); its observers
//   are told when its presence or its value changes.
//
// AddObserver returns an id for RemoveObserver, and AliveToken() expires with the value:
// PluginAppModule::Observe scopes an observer with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Vesk::Client {

// An ordered list of observers without arguments.
class ObserverList {
public:
    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // Appends; returns the observer's id (from 1, never reused).
    uint32_t Add(std::function<void()> observer);
    // Nothing when the id is not (or no longer) in the list.
    void Remove(uint32_t id);
    void Clear() { observers.clear(); }
    size_t Size() const { return observers.size(); }
    // Calls every observer present when the call starts, in order.
    void Notify() const;
    // Expires when the list is destroyed.
    std::weak_ptr<const void> AliveToken() const { return alive; }

private:
    struct Entry {
        uint32_t id = 0;
        std::shared_ptr<const std::function<void()>> observer;
    };
    std::vector<Entry> observers;
    uint32_t nextId = 1;
    std::shared_ptr<const void> alive = std::make_shared<char>(0);
};

template <typename T>
class ComputedValue {
public:
    using Getter = std::function<std::optional<T>()>;
    using Equality = std::function<bool(const T&, const T&)>;

    // Installs the getter (and the equality, == by default) and computes once. Observers already
    // added stay.
    void Initialize(Getter newGetter, Equality newEquality = nullptr)
    {
        getter = std::move(newGetter);
        equality = newEquality ? std::move(newEquality) : Equality([](const T& a, const T& b) { return a == b; });
        Update();
    }
    // Recomputes; observers are called when presence or value changed. Updates may nest (an
    // observer or the getter updating this value again): each stores its own result and notifies
    // only when that differs from what is stored when it ends.
    void Update()
    {
        if (!getter)
            return;
        std::optional<T> next = getter();
        const bool changed = next.has_value() != value.has_value() || (next && !equality(*next, *value));
        value = std::move(next);
        if (changed)
            observers.Notify();
    }
    bool IsInitialized() const { return static_cast<bool>(getter); }
    bool IsKnown() const { return getter && value.has_value(); }
    const std::optional<T>& Get() const { return value; }
    // Appends; runs the new observer at once when the value is known. Returns its id.
    uint32_t AddObserver(std::function<void()> observer)
    {
        const uint32_t id = observers.Add(observer);
        if (IsKnown())
            observer();
        return id;
    }
    void RemoveObserver(uint32_t id) { observers.Remove(id); }
    std::weak_ptr<const void> AliveToken() const { return observers.AliveToken(); }
    void ClearObservers() { observers.Clear(); }
    size_t ObserverCount() const { return observers.Size(); }

private:
    std::optional<T> value;
    Getter getter;
    Equality equality;
    ObserverList observers;
};

}  // namespace Vesk::Client
