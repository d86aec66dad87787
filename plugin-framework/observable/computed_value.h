// The watched values the plug-ins build their state from, used on the owning plug-in's queue (no
// locks):
// - ObserverList: observers without arguments, called from a snapshot of the list, so that an
//   observer may add observers or clear the list while it runs.
// - ComputedValue<T>: a value computed by a getter, recomputed on request (Update); its observers
//   are told when its presence or its value changes (by RemoteValueEquality<T>, value_equality.h).
//
// AddObserver returns an id for RemoveObserver, and AliveToken() expires with the value:
// PluginAppModule::Observe scopes an observer with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plugin-framework/observable/value_equality.h"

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

// A value computed by a getter from other values (remote values, other computed values, the
// owner's state). It tracks nothing by itself: its owner adds Update as an observer of the inputs,
// or calls Update before reading. Lives by value inside its owner, neither copied nor moved (the
// getter and the observers refer to the owner by address).
template <typename T>
class ComputedValue {
public:
    using Getter = std::function<std::optional<T>()>;
    using Equality = std::function<bool(const T&, const T&)>;

    ComputedValue() = default;
    ComputedValue(const ComputedValue&) = delete;
    ComputedValue& operator=(const ComputedValue&) = delete;

    // Stores the getter, installs the default equality of T (RemoteValueEquality) and runs Update
    // once. Called again, it replaces both and evaluates again; observers stay.
    ComputedValue& Initialize(Getter newGetter)
    {
        getter = std::move(newGetter);
        equality = RemoteValueEquality<T>::CreateFunction();
        Update();
        return *this;
    }
    // Runs the getter (every time: it may log or trace); when the result differs from the held
    // value in presence or by the equality, stores it and calls every observer in list order.
    // Updates may nest (an observer or the getter updating this value again): each compares its own
    // result with what is held when its getter returns.
    void Update()
    {
        if (!getter)
            return;
        std::optional<T> next = getter();
        if (!next.has_value() && !value.has_value())
            return;
        if (next.has_value() && value.has_value() && equality(*value, *next))
            return;
        value = std::move(next);
        observers.Notify();
    }
    bool IsInitialized() const { return static_cast<bool>(getter); }
    // A getter is installed and it yielded a value.
    bool HasValue() const { return getter && value.has_value(); }
    // The value, or a default-made T while there is none.
    const T& Get() const { return value.has_value() ? *value : emptyValue; }
    // Appends; when the value is present, runs the new observer once at once. Returns its id.
    uint32_t AddObserver(std::function<void()> observer)
    {
        const uint32_t id = observers.Add(observer);
        if (HasValue())
            observer();
        return id;
    }
    void RemoveObserver(uint32_t id) { observers.Remove(id); }
    std::weak_ptr<const void> AliveToken() const { return observers.AliveToken(); }
    // Owners clear the list in their stop step when observers refer to objects that stop.
    void ClearObservers() { observers.Clear(); }
    size_t ObserverCount() const { return observers.Size(); }

private:
    std::optional<T> value;
    ObserverList observers;
    Getter getter;
    Equality equality;
    T emptyValue{};
};

}  // namespace Vesk::Client
