// The value mirrors through which plug-ins watch each other's resources, all used on the owning
// plug-in's own queue (no locks):
// - RemoteValue<T>: a plug-in's typed copy of a resource that another plug-in (or a plug-in of the
//   launcher client) serves, kept by a subscription, with an optional preset.
// - ReadyValue: a RemoteValue<bool> with functions run once, when its value first becomes true.
// - ClientConfigValue<T>: one client-configuration setting as a RemoteValue plus a typed value
//   with a default.
// With ComputedValue<T> (plugin-framework/observable/) and the readiness gate PreconditionValidator
// (plugin-framework/readiness/) they make up a plug-in's set-up.
//
// Observers are called synchronously, in list order, inside the operation that changed the value,
// from a snapshot of their list (ObserverList), so an observer may add observers or clear the list
// while it runs. AddObserver returns an id for RemoveObserver, and AliveToken() expires with the
// value: PluginAppModule::Observe scopes an observer with them. Subscription callbacks hold a weak
// handle of their value: one that outlives its value, or comes after Unsubscribe, does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/values/binding_property.h"
#include "plugin-framework/observable/computed_value.h"
#include "plugin-framework/observable/value_equality.h"
#include "plugin-manager/module_templates.h"

namespace Vesk::Client {

class AppModule;

// A shared empty text, the fallback of text reads.
const std::string& EmptyText();

// The non-template part of RemoteValue<T>: the owning module, the subscription and its weak
// handle, the observers.
class RemoteValueCore {
public:
    RemoteValueCore() : alive(std::make_shared<RemoteValueCore*>(this)) {}
    // Lives by value inside its owner; the subscription and the observers refer to it by address.
    RemoteValueCore(const RemoteValueCore&) = delete;
    RemoteValueCore& operator=(const RemoteValueCore&) = delete;
    virtual ~RemoteValueCore() = default;

    bool IsBound() const { return module != nullptr; }
    bool IsSubscribed() const { return !uri.empty(); }
    bool IsExternal() const { return external; }
    const std::string& GetUri() const { return uri; }
    // Appends; when the value is present (HasValue), runs the new observer once at once. Returns
    // its id.
    uint32_t AddObserver(std::function<void()> observer);
    // The same for a member function of an object that outlives the registration.
    template <typename Object>
    uint32_t AddObserver(Object& object, void (Object::*method)())
    {
        return AddObserver([&object, method] { (object.*method)(); });
    }
    void RemoveObserver(uint32_t id) { observers.Remove(id); }
    std::weak_ptr<const void> AliveToken() const { return observers.AliveToken(); }
    void ClearObservers() { observers.Clear(); }
    size_t ObserverCount() const { return observers.Size(); }
    virtual bool HasValue() const = 0;

protected:
    // Checks the binding (an Error line without a module), drops an earlier subscription and
    // stores the URI and the kind of subscription; false when it may not subscribe.
    bool BeginSubscription(const std::string& resourceUri, bool externalResource);
    // Empties the observers and drops the subscription; the value, the module and the kind stay.
    void UnsubscribeCore();
    void DropSubscription();
    std::weak_ptr<RemoteValueCore*> Handle() const { return alive; }

    AppModule* module = nullptr;
    std::string uri;
    bool external = false;
    ObserverList observers;

private:
    std::shared_ptr<RemoteValueCore*> alive;
};

// A plug-in's typed copy of another plug-in's resource. Its effective value (Get) is the remote
// value while one is held, else the preset; observers are told when the effective value changes by
// the equality of T (RemoteValueEquality), and on every Delete of a value that was present.
//
//   enabled.Initialize(*this).ReceiveValue(true);
//   enabled.AddObserver([this] { OnEnabledChanged(); });   // runs at once with true
//   enabled.Subscribe("/qzv-platform-config/v1/namespaces/Spectator/SaveReconnectInfoEnabled");
//   ... in the stop step: enabled.Unsubscribe();
//
// Destruction does not unsubscribe: owners call Unsubscribe in their stop step.
template <typename T>
class RemoteValue : public RemoteValueCore {
public:
    using Equality = std::function<bool(const T&, const T&)>;

    // Binds it to its owner and installs the equality; notifies nobody.
    RemoteValue& Initialize(AppModule& owner)
    {
        module = &owner;
        equality = RemoteValueEquality<T>::CreateFunction();
        return *this;
    }
    // Stores the preset. Before Initialize nobody is told; after it, the observers are told when
    // there was no value before or the effective value changed (never while a remote value is held).
    RemoteValue& ReceiveValue(T preset)
    {
        const bool had = HasValue();
        std::optional<T> old;
        if (had && !remoteValue)
            old = presetValue;
        presetValue = std::move(preset);
        hasPreset = true;
        if (module == nullptr)
            return *this;
        if (!had || (old && !equality(*old, presetValue)))
            observers.Notify();
        return *this;
    }
    // Subscribes the resource of a plug-in of the back end; an exact URI is read at once and its
    // value delivered as a Create before this returns. Needs Initialize first.
    RemoteValue& Subscribe(const std::string& resourceUri)
    {
        if (BeginSubscription(resourceUri, false))
            module->SubscribeToResourceInternal<T>(resourceUri, ChangeHandler());
        return *this;
    }
    // The same for a resource of a launcher-hosted plug-in.
    RemoteValue& SubscribeExternal(const std::string& resourceUri)
    {
        if (BeginSubscription(resourceUri, true))
            module->SubscribeToExternalPluginResourceInternal<T>(resourceUri, ChangeHandler());
        return *this;
    }
    // Empties the observers and drops the subscription; Get keeps answering the last value.
    RemoteValue& Unsubscribe()
    {
        UnsubscribeCore();
        return *this;
    }
    // The subscription's change handler: Create and Update store the data (observers told when the
    // effective value changed), Delete clears the remote value (observers told when a value was
    // present), any other event type does nothing.
    RemoteValue& OnResourceChanged(PluginResourceChangedArgs<T>&& change)
    {
        switch (change.eventType) {
        case PluginResourceEventType::Create:
        case PluginResourceEventType::Update:
            if (change.data)
                return SetRemoteValue(std::move(change.data));
            return *this;
        case PluginResourceEventType::Delete:
            return SetRemoteValue(std::nullopt);
        }
        return *this;
    }
    // Sets (present) or clears (absent) the remote value with the rules of a Create or Update, or of
    // a Delete; for owners that feed a value they never subscribe.
    RemoteValue& SetRemoteValue(std::optional<T> next)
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
        return *this;
    }
    // Bound, and a remote value or a preset is held.
    bool HasValue() const override { return module != nullptr && (remoteValue.has_value() || hasPreset); }
    // The remote value when present, else the preset (a default-made T until one is stored).
    const T& Get() const { return remoteValue ? *remoteValue : presetValue; }

private:
    std::function<void(PluginResourceChangedArgs<T>&&)> ChangeHandler() const
    {
        return [weak = Handle()](PluginResourceChangedArgs<T>&& change) {
            if (std::shared_ptr<RemoteValueCore*> self = weak.lock())
                static_cast<RemoteValue<T>*>(*self)->OnResourceChanged(std::move(change));
        };
    }

    std::optional<T> remoteValue;
    Equality equality = RemoteValueEquality<T>::CreateFunction();
    bool hasPreset = false;
    T presetValue{};
};

// Converts a delivered client-config value into T (bool, text, BindingProperty); false when it does
// not convert.
bool ConvertRemoteValue(const BindingProperty& data, bool& out);
bool ConvertRemoteValue(const BindingProperty& data, std::string& out);
bool ConvertRemoteValue(const BindingProperty& data, BindingProperty& out);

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
    bool HasValue() const { return typed.HasValue(); }
    // The typed value, or a default-made T while there is none.
    const T& Get() const { return typed.Get(); }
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

// A RemoteValue<bool> with functions run once, when its value first becomes true. Owners subscribe
// it to a readiness resource after Initialize.
class ReadyValue : public RemoteValue<bool> {
public:
    // Binds it with the bool equality, presets false and adds the ready check as its observer.
    ReadyValue& Initialize(AppModule& owner);
    // Appended to the on-ready functions; run at once when the value is true already.
    void AddOnReadyCallback(std::function<void()> callback);
    void ClearOnReadyCallbacks() { onReady.clear(); }
    bool IsReady() const { return HasValue() && Get(); }

private:
    void Check();
    std::vector<std::function<void()>> onReady;
    bool fired = false;
};

}  // namespace Vesk::Client
