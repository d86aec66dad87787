// Observable values: a value with observers and a revision. Publishing calls every observer
// synchronously on the publishing thread; an observer added during a publication is first called
// by the next one. Observer order is the map's order, not the order of addition.
//
//   ObservableValue<std::optional<std::string>> token;
//   uint32_t id = token.AddObserver([](const auto& value, uint32_t) { ... });
//   token.Set(std::string("abc"));       // revision 1, observers called
//   token.RemoveObserver(id);
//
// No locks: one thread at a time uses an observable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vesk::ServicesAPI {

template <typename T>
class ObservableBase {
public:
    using Observer = std::function<void(const T& value, uint32_t id)>;

    ObservableBase() = default;
    ObservableBase(const ObservableBase&) = delete;
    ObservableBase& operator=(const ObservableBase&) = delete;
    virtual ~ObservableBase()
    {
        *alive = false;
        closed = true;
    }

    // Returns the observer's id; ids start at 1 and are never reused.
    uint32_t AddObserver(Observer observer)
    {
        const uint32_t id = nextObserverId++;
        pendingObservers.emplace(id, std::make_shared<Observer>(std::move(observer)));
        return id;
    }
    // Nothing once closed. An observer removed during a publication is not called afterwards; one
    // still waiting for its first publication is removed too.
    void RemoveObserver(uint32_t id)
    {
        if (closed)
            return;
        observers.erase(id);
        pendingObservers.erase(id);
    }

    // Drops every observer; removing after this does nothing. Adding and publishing still work.
    virtual void Close()
    {
        closed = true;
        observers.clear();
        pendingObservers.clear();  // also those not yet called once
    }
    virtual void Publish(const T& value) { Notify(value); }

    bool IsClosed() const { return closed; }
    size_t ObserverCount() const { return observers.size() + pendingObservers.size(); }
    // Turns false when the observable is destroyed; lets dependants outlive it safely.
    std::weak_ptr<bool> AliveToken() const { return alive; }

protected:
    void Notify(const T& value)
    {
        for (auto& entry : pendingObservers)
            observers.emplace(entry.first, std::move(entry.second));
        pendingObservers.clear();
        std::vector<uint32_t> ids;
        ids.reserve(observers.size());
        for (const auto& entry : observers)
            ids.push_back(entry.first);
        for (uint32_t id : ids) {
            auto found = observers.find(id);
            if (found == observers.end())
                continue;  // removed by an earlier observer of this publication
            // Held while it runs, so an observer that removes itself stays alive until it returns.
            std::shared_ptr<Observer> observer = found->second;
            (*observer)(value, id);
        }
    }

private:
    std::unordered_map<uint32_t, std::shared_ptr<Observer>> observers;
    std::unordered_map<uint32_t, std::shared_ptr<Observer>> pendingObservers;
    uint32_t nextObserverId = 1;
    bool closed = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

template <typename T>
class ObservableValue : public ObservableBase<T> {
public:
    ObservableValue() = default;
    explicit ObservableValue(T initial) : value(std::move(initial)) {}

    // Stores the value, counts a revision and notifies, also when the value did not change.
    void Publish(const T& newValue) override
    {
        ++revision;
        value = newValue;
        publishing = true;
        this->Notify(newValue);
        publishing = false;
    }
    void Set(const T& newValue)
    {
        const T copy(newValue);  // the value may live inside this observable
        this->Publish(copy);
    }

    const T& Get() const { return value; }
    uint64_t GetRevision() const { return revision; }
    bool IsPublishing() const { return publishing; }

private:
    uint64_t revision = 0;
    T value{};
    bool publishing = false;
};

// A value recomputed by its owner: Recompute calls the function with the current value and
// publishes the result, also when it equals the current one.
template <typename T>
class ComputedObservableValue : public ObservableValue<T> {
public:
    using Compute = std::function<T(const T& current)>;
    ComputedObservableValue(T initial, Compute function)
        : ObservableValue<T>(std::move(initial)), compute(std::move(function))
    {
    }
    void Recompute() { this->Publish(compute(this->Get())); }

private:
    Compute compute;
};

// A value that follows a source observable: each source value is converted and published here.
// Closing (or destroying) it detaches it from the source, unless the source is closed or gone.
template <typename Source, typename T>
class ChainedObservableValue : public ObservableValue<T> {
public:
    using Convert = std::function<T(const Source& value)>;
    ChainedObservableValue(ObservableBase<Source>& sourceObservable, Convert function, T initial = T{})
        : ObservableValue<T>(std::move(initial)),
          source(&sourceObservable),
          sourceAlive(sourceObservable.AliveToken()),
          convert(std::move(function))
    {
        sourceObserverId = source->AddObserver([this](const Source& value, uint32_t) { this->Publish(convert(value)); });
    }
    ~ChainedObservableValue() override { Detach(); }

    void Close() override
    {
        ObservableValue<T>::Close();
        Detach();
    }

private:
    void Detach()
    {
        if (source == nullptr)
            return;
        std::shared_ptr<bool> alive = sourceAlive.lock();
        if (alive && *alive && !source->IsClosed())
            source->RemoveObserver(sourceObserverId);
        source = nullptr;
    }

    ObservableBase<Source>* source;
    std::weak_ptr<bool> sourceAlive;
    uint32_t sourceObserverId = 0;
    Convert convert;
};

}  // namespace Vesk::ServicesAPI
