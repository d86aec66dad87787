// The plug-in manager's CoreApi entries for events: a plug-in fires its events through the App's
// server, and each subscribed plug-in that depends on the firing one (by name or through a contract
// it implements) receives them as a job of its own queue.
#include "foundation/binding/c_binding_property.h"
#include "plugin-manager/manager/plugin_binding.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

namespace {

// The binding of the plug-in firing an event on this thread; null outside CoreApiFireEvent.
thread_local PluginManagerAppModule::PluginBinding* firingBinding = nullptr;

struct FiringScope {
    explicit FiringScope(PluginManagerAppModule::PluginBinding* binding) : previous(firingBinding)
    {
        firingBinding = binding;
    }
    ~FiringScope() { firingBinding = previous; }
    FiringScope(const FiringScope&) = delete;
    FiringScope& operator=(const FiringScope&) = delete;
    PluginManagerAppModule::PluginBinding* previous;
};

}  // namespace

void PluginManagerAppModule::DeclareEventOnDemand(const std::string& eventName)
{
    DeclareEventIfNeeded(eventName);
}

void PluginManagerAppModule::CoreApiFireEvent(PluginBinding& binding, const CBindingEvent* event)
{
    if (event == nullptr || event->eventName.Get() == nullptr || remotingServer == nullptr)
        return;
    const std::string eventName = event->eventName.Get();
    if (!IsJsonApiEventName(eventName))
        TraceEventFired(eventName, binding.access.moduleId);
    DeclareEventOnDemand(eventName);
    const uint32_t target = event->wakeWord.Get();
    FiringScope scope(&binding);
    remotingServer->EmitEvent(eventName.c_str(), event->data, target);
    if (target != 0)
        GetApp().WakeMainThread(target);
}

void PluginManagerAppModule::CoreApiSubscribe(PluginBinding& binding, const char* eventName, uint32_t subscriberId,
                                              CBindingEventCallback callback, void* context, bool priority)
{
    if (eventName == nullptr || remotingServer == nullptr)
        return;
    const std::string name = eventName;
    if (!IsJsonApiEventName(name))
        TraceSubscribe(name, binding.access.moduleId);
    {
        std::lock_guard<std::mutex> hold(binding.subscriptionLock);
        binding.subscriptions[name] = PluginSubscription{callback, context, false, priority};
    }
    DeclareEventOnDemand(name);
    PluginBinding* target = &binding;
    remotingServer->BindingManager::Subscribe(name, subscriberId, [this, target, name, priority](const BindingProperty& value) {
        QueueEvent(*target, name, value, priority);
    });
}

void PluginManagerAppModule::CoreApiUnsubscribe(PluginBinding& binding, const char* eventName, uint32_t subscriberId)
{
    if (eventName == nullptr)
        return;
    const std::string name = eventName;
    if (!IsJsonApiEventName(name))
        TraceUnsubscribe(name, binding.access.moduleId);
    if (remotingServer != nullptr)
        remotingServer->BindingManager::Unsubscribe(name, subscriberId);
    std::lock_guard<std::mutex> hold(binding.subscriptionLock);
    binding.subscriptions.erase(name);
}

void PluginManagerAppModule::QueueEvent(PluginBinding& target, const std::string& eventName,
                                        const BindingProperty& value, bool priority)
{
    PluginBinding* source = firingBinding;
    // A plug-in's event reaches only plug-ins that depend on it or on a contract it implements
    // (its own name comes first among those).
    if (source != nullptr && source != &target && !target.DependsOn(source->FullName())) {
        bool reaches = false;
        for (const PluginManifestEntry& contract : source->description.implements)
            reaches = reaches || target.DependsOn(contract.names.fullName);
        if (!reaches)
            return;
    }
    const BindingManager* types = remotingServer;
    GetApp().QueueJob(
        target.ShortName(), source != nullptr ? source->ShortName() : "unknown", EventJobName(eventName, value),
        [eventName, copy = BindingProperty(value), binding = &target, types]() {
            DeliverEventToPlugin(eventName, copy, *binding, types, false);
        },
        SteadyNowNanoseconds(), priority, false, false);
}

void DeliverEventToPlugin(const std::string& eventName, const BindingProperty& value,
                          PluginManagerAppModule::PluginBinding& target, const BindingManager* types, bool external)
{
    PluginSubscription entry;
    {
        std::lock_guard<std::mutex> hold(target.subscriptionLock);
        auto found = target.subscriptions.find(eventName);
        if (found == target.subscriptions.end())
            return;  // unsubscribed since the event was fired
        entry = found->second;
    }
    if (entry.external != external || entry.callback == nullptr)
        return;
    CBindingProperty packed{};
    if (ConvertToCBindingProperty(packed, value, types)) {
        CBindingEvent record{};
        record.eventName.Set(eventName.c_str());
        record.data = packed;
        record.context.Set(entry.context);
        entry.callback(&record);
    }
    packed.Clear();
}

}  // namespace Vesk::Client
