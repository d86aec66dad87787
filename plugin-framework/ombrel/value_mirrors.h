// The observable values a product plug-in builds its edge set-up from, all used on the plug-in's
// own queue (no locks):
// - ComputedValue<T> (plugin-framework/observable/): a value computed by a getter.
// - RemoteValue<T>: a plug-in's copy of another plug-in's resource, kept by a subscription.
// - ClientConfigValue<T>: one client-configuration setting as a RemoteValue plus a typed value
//   with a default.
// - ReadyValue: a RemoteValue<bool> with callbacks run once when it becomes true.
//
// Observers are called from a snapshot of their list (ObserverList), so an observer may add
// observers or clear the list while it runs. AddObserver returns an id for RemoveObserver, and
// AliveToken() expires with the value: PluginAppModule::Observe scopes an observer with them.
// Subscription callbacks hold a weak handle of their value: a callback that outlives its value
// does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "plugin-framework/observable/computed_value.h"

namespace Vesk::Client {

class AppModule;

// A shared empty text, the fallback of text reads.
const std::string& EmptyText();

// The non-template part of RemoteValue<T>: binding, the subscription and its weak handle.
class RemoteValueCore {
public:
    RemoteValueCore() : alive(std::make_shared<RemoteValueCore*>(this)) {}
    RemoteValueCore(const RemoteValueCore&) = delete;
    RemoteValueCore& operator=(const RemoteValueCore&) = delete;
    virtual ~RemoteValueCore() = default;

    bool IsBound() const { return module != nullptr; }
    bool IsSubscribed() const { return !uri.empty(); }
    const std::string& GetUri() const { return uri; }
    // Empties the observers and drops the subscription (the value stays).
    void Unsubscribe();
    // Appends; runs the new observer at once when a value is held. Returns its id.
    uint32_t AddObserver(std::function<void()> observer);
    void RemoveObserver(uint32_t id) { observers.Remove(id); }
    std::weak_ptr<const void> AliveToken() const { return observers.AliveToken(); }
    void ClearObservers() { observers.Clear(); }
    size_t ObserverCount() const { return observers.Size(); }
    virtual bool HasValue() const = 0;

protected:
    // Subscribes the URI with a callback that receives the event's data as a value (empty for a
    // deletion) while this object lives.
    void SubscribeCore(const std::string& resourceUri,
                       std::function<void(RemoteValueCore&, int32_t eventType, const BindingProperty& data)> onChange);

    AppModule* module = nullptr;
    std::string uri;
    ObserverList observers;
    std::shared_ptr<RemoteValueCore*> alive;
};

// Converts a delivered value into T (bool, text, BindingProperty); false when it does not convert.
bool ConvertRemoteValue(const BindingProperty& data, bool& out);
bool ConvertRemoteValue(const BindingProperty& data, std::string& out);
bool ConvertRemoteValue(const BindingProperty& data, BindingProperty& out);

template <typename T>
class RemoteValue : public RemoteValueCore {
public:
    using Equality = std::function<bool(const T&, const T&)>;

    void Initialize(AppModule& owner, Equality newEquality = nullptr)
    {
        module = &owner;
        equality = newEquality ? std::move(newEquality) : Equality([](const T& a, const T& b) { return a == b; });
    }
    // Stores a preset, shown while no remote value is held.
    void ReceiveValue(T preset)
    {
        const bool had = HasValue();
        const T old = had ? Get() : T{};
        presetValue = std::move(preset);
        hasPreset = true;
        if (module == nullptr)
            return;
        if (!had || !equality(old, Get()))
            observers.Notify();
    }
    // Sets (present) or clears (absent) the remote value with the rules of an event.
    void SetRemoteValue(std::optional<T> next)
    {
        if (next) {
            const bool notify = module == nullptr || !HasValue() || !equality(Get(), *next);
            remoteValue = std::move(next);
            if (notify)
                observers.Notify();
        } else {
            const bool had = HasValue();
            remoteValue.reset();
            if (had)
                observers.Notify();
        }
    }
    void Subscribe(const std::string& resourceUri)
    {
        SubscribeCore(resourceUri, [](RemoteValueCore& self, int32_t eventType, const BindingProperty& data) {
            auto& typed = static_cast<RemoteValue<T>&>(self);
            if (eventType == 2) {
                typed.SetRemoteValue(std::nullopt);
                return;
            }
            T value{};
            if (ConvertRemoteValue(data, value))
                typed.SetRemoteValue(std::move(value));
        });
    }
    bool HasValue() const override { return module != nullptr && (remoteValue.has_value() || hasPreset); }
    const T& Get() const { return remoteValue ? *remoteValue : presetValue; }

private:
    std::optional<T> remoteValue;
    Equality equality = [](const T& a, const T& b) { return a == b; };
    bool hasPreset = false;
    T presetValue{};
};

// One setting of "/qzv-client-config/v3/client-config": the served value and its typed form.
template <typename T>
class ClientConfigValue {
public:
    static constexpr const char* kDocumentUri = "/qzv-client-config/v3/client-config";

    void SetDefault(T value)
    {
        defaultValue = std::move(value);
        if (raw.IsBound() && typed.IsInitialized())
            typed.Update();
    }
    // Binds and subscribes "<document>/<key>".
    void Initialize(AppModule& owner, const std::string& settingKey)
    {
        key = settingKey;
        raw.Initialize(owner);
        typed.Initialize([this]() -> std::optional<T> { return Compute(); });
        raw.AddObserver([this] { typed.Update(); });
        raw.Subscribe(std::string(kDocumentUri) + "/" + key);
    }
    void Unsubscribe() { raw.Unsubscribe(); typed.ClearObservers(); }
    bool IsBound() const { return raw.IsBound(); }
    bool IsKnown() const { return typed.IsKnown(); }
    const std::optional<T>& Get() const { return typed.Get(); }
    ComputedValue<T>& Value() { return typed; }
    RemoteValue<BindingProperty>& Raw() { return raw; }

private:
    std::optional<T> Compute() const;

    RemoteValue<BindingProperty> raw;
    ComputedValue<T> typed;
    std::optional<T> defaultValue;
    std::string key;
};

// Reports the fallbacks and conversion failures of a client-config value.
void LogClientConfigFallback(const std::string& key, bool hasDefault);
void LogClientConfigInvalid(const std::string& key);

template <typename T>
std::optional<T> ClientConfigValue<T>::Compute() const
{
    if (!raw.HasValue())
        return std::nullopt;
    if (raw.Get().IsEmpty()) {
        LogClientConfigFallback(key, defaultValue.has_value());
        return defaultValue;
    }
    T value{};
    if (!ConvertRemoteValue(raw.Get(), value)) {
        LogClientConfigInvalid(key);
        return std::nullopt;
    }
    return value;
}

// A RemoteValue<bool> with callbacks run once, when its value first becomes true.
class ReadyValue : public RemoteValue<bool> {
public:
    // Binds, presets false and installs the check.
    void Initialize(AppModule& owner);
    // Runs at once when already ready.
    void AddOnReadyCallback(std::function<void()> callback);
    void ClearOnReadyCallbacks() { onReady.clear(); }
    bool IsReady() const { return HasValue() && Get(); }

private:
    void Check();
    std::vector<std::function<void()>> onReady;
    bool fired = false;
};

}  // namespace Vesk::Client
