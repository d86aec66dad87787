// ResourceSubscriber and AppModule: names of resource events, native conversion, identity and
// initialisation, subscriptions and their delivery, publishing, launcher-hosted watches, clean-up.
#include "plugin-manager/app_module.h"

#include <cstring>

#include "foundation/binding/binding_manager.h"
#include "foundation/log_message.h"
#include "plugin-manager/module_templates.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

namespace {

constexpr const char kJsonApiEventPrefix[] = "OnJsonApiEvent";
constexpr const char kJsonApiChannelPrefix[] = "OnJsonApiEvent_";
constexpr const char kJqzxEventPrefix[] = "OnJqzxEvent_";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

PluginResourceEventType EventTypeFromValue(const BindingProperty& value)
{
    static const TypedEnumValue noEnum{};
    static const std::string noText;
    if (value.GetKind() == BindingPropertyKind::Enum)
        return static_cast<PluginResourceEventType>(value.GetEnumOr(noEnum).value);
    if (value.IsString()) {
        const std::string& text = value.GetStringOr(noText);
        if (text == "Update")
            return PluginResourceEventType::Update;
        if (text == "Delete")
            return PluginResourceEventType::Delete;
        return PluginResourceEventType::Create;
    }
    return static_cast<PluginResourceEventType>(value.GetIntegerOr(0));
}

// A delivered value as a resource event record (its data moved out); false when it is not one.
bool ResourceEventFromValue(BindingProperty& value, PluginResourceEvent& record)
{
    if (!value.IsStructure() || !value.GetMember("uri").GetStringInto(record.uri))
        return false;
    record.eventType = EventTypeFromValue(value.GetMember("eventType"));
    if (value.HasMember("data"))
        record.data = std::move(value["data"]);
    return true;
}

std::string MemberText(const BindingProperty& value, const char* member)
{
    std::string text;
    value.GetMember(member).GetStringInto(text);
    return text;
}

}  // namespace

// ---- Names

const char* PluginResourceEventTypeName(int64_t type)
{
    static const char* const kNames[] = {"Create", "Update", "Delete"};
    return type >= 0 && type < 3 ? kNames[type] : "Unknown";
}

std::string JsonApiEventName(const std::string& uri)
{
    std::string result = kJsonApiEventPrefix;
    result.reserve(result.size() + uri.size() + 1);
    size_t kept = 0;
    size_t wanted = 3;
    size_t start = 0;
    while (start < uri.size() && kept < wanted) {
        size_t end = uri.find('/', start);
        if (end == std::string::npos)
            end = uri.size();
        if (end > start) {
            if (kept == 0 && uri.compare(start, end - start, "qzv-platform-config") == 0)
                wanted = 5;
            result += '_';
            result.append(uri, start, end - start);
            ++kept;
        }
        start = end + 1;
    }
    return result;
}

bool IsJsonApiEventName(const std::string& eventName)
{
    return StartsWith(eventName, kJsonApiEventPrefix);
}

bool IsJsonApiChannelEventName(const std::string& eventName)
{
    return StartsWith(eventName, kJsonApiChannelPrefix);
}

bool IsWildcardUri(const std::string& uri)
{
    return uri.find('*') != std::string::npos;
}

bool MatchesResourcePattern(const std::string& pattern, const std::string& uri)
{
    size_t p = 0;
    size_t u = 0;
    while (p < pattern.size() && u < uri.size()) {
        if (pattern[p] != '*') {
            if (pattern[p] != uri[u])
                return false;
            ++p;
            ++u;
        } else if (uri[u] == '/') {
            ++p;
        } else {
            ++u;
            if (u == uri.size())
                ++p;
        }
    }
    return p == pattern.size() && u == uri.size();
}

std::string MakeEventName(const std::string& typeName)
{
    std::string result;
    result.reserve(sizeof(kJqzxEventPrefix) + typeName.size());
    result += kJqzxEventPrefix;
    result += typeName;
    for (char& c : result) {
        if (c == '.')
            c = '_';
    }
    return result;
}

bool IsJqzxEventName(const std::string& eventName)
{
    return StartsWith(eventName, kJqzxEventPrefix);
}

int32_t CoreApiResultStatus(int32_t status)
{
    return status >= -1 && status <= 2 ? status : 1;
}

// ---- Native conversion

bool ConvertNativeToValue(const NativeType& type, const void* native, const BindingManager* manager,
                          BindingProperty& out, std::string& error)
{
    const BindingType* declaration = manager != nullptr ? manager->FindType(type.typeId) : nullptr;
    BindingResult result;
    type.converter->ConvertToBindingProperty(result, native, declaration, manager);
    if (!result.IsOk()) {
        error = result.GetErrorMessage();
        return false;
    }
    out = std::move(result.value);
    return true;
}

bool ConvertValueToNative(const NativeType& type, const BindingProperty& value, void* native, const char* valueName,
                          const BindingManager* manager, std::string& error)
{
    const BindingType* declaration = manager != nullptr ? manager->FindType(type.typeId) : nullptr;
    BindingResult status;
    type.converter->AssignFromBindingProperty(status, native, value, valueName, declaration, manager, 0);
    if (!status.IsOk()) {
        error = status.GetErrorMessage();
        return false;
    }
    return true;
}

// ---- ResourceSubscriber

void ResourceSubscriber::Subscribe(const std::string&) {}
void ResourceSubscriber::Unsubscribe(const std::string&) {}

void ResourceSubscriber::Initialize(ValueGetter getter, BindingManager* manager)
{
    valueGetter = std::move(getter);
    subscriberBindingManager = manager;
}

void ResourceSubscriber::StoreResourceCallback(const std::string& uri, ResourceCallback converting)
{
    auto& table = IsWildcardUri(uri) ? wildcardSubscriptions : exactSubscriptions;
    table[uri].push_back(std::make_shared<const ResourceCallback>(std::move(converting)));
}

void ResourceSubscriber::ReplaceResourceCallback(const std::string& uri, ResourceCallback converting)
{
    auto& table = IsWildcardUri(uri) ? wildcardSubscriptions : exactSubscriptions;
    std::vector<CallbackHolder>& callbacks = table[uri];
    callbacks.clear();
    callbacks.push_back(std::make_shared<const ResourceCallback>(std::move(converting)));
}

void ResourceSubscriber::EraseResourceCallback(const std::string& uri)
{
    auto& table = IsWildcardUri(uri) ? wildcardSubscriptions : exactSubscriptions;
    auto found = table.find(uri);
    if (found == table.end())
        return;
    found->second.pop_back();
    if (found->second.empty())
        table.erase(found);
}

const ResourceSubscriber::ResourceCallback* ResourceSubscriber::FindExactCallback(const std::string& uri) const
{
    auto found = exactSubscriptions.find(uri);
    return found == exactSubscriptions.end() || found->second.empty() ? nullptr : found->second.back().get();
}

void ResourceSubscriber::SubscribeToResourceCore(const std::string& uri, ResourceCallback converting)
{
    if (!valueGetter) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet,
                   "ResourceSubscriber not initialized. Susbscription to %s not added", uri.c_str());
        return;
    }
    ResourceCallback initial = IsWildcardUri(uri) ? ResourceCallback() : converting;
    StoreResourceCallback(uri, std::move(converting));
    Subscribe(uri);
    if (!initial)
        return;
    MaybeType<Failure, BindingProperty> current = valueGetter(uri);
    if (current.IsFailed())
        return;
    initial(PluginResourceEvent{uri, PluginResourceEventType::Create, std::move(current.GetValue())});
}

void ResourceSubscriber::UnsubscribeFromResource(const std::string& uri)
{
    // Only a URI that holds a callback releases a use of its channel: an unpaired call cannot take
    // away the count of another URI of the same channel.
    if (!IsSubscribed(uri))
        return;
    Unsubscribe(uri);
    EraseResourceCallback(uri);
}

bool ResourceSubscriber::IsSubscribed(const std::string& uri) const
{
    return exactSubscriptions.count(uri) != 0 || wildcardSubscriptions.count(uri) != 0;
}

size_t ResourceSubscriber::CallbackCount(const std::string& uri) const
{
    const auto& table = IsWildcardUri(uri) ? wildcardSubscriptions : exactSubscriptions;
    auto found = table.find(uri);
    return found == table.end() ? 0 : found->second.size();
}

void ResourceSubscriber::DispatchResourceEvent(const PluginResourceEvent& event)
{
    std::string uri = event.uri;
    if (uri.empty() || uri[0] != '/')
        uri.insert(uri.begin(), '/');
    // Holders of the selected callbacks: a callback may subscribe or unsubscribe while it runs.
    // The usual single match needs no vector.
    CallbackHolder first;
    std::vector<CallbackHolder> more;
    const auto select = [&](const std::vector<CallbackHolder>& callbacks) {
        for (const CallbackHolder& callback : callbacks) {
            if (!first)
                first = callback;
            else
                more.push_back(callback);
        }
    };
    auto exact = exactSubscriptions.find(uri);
    if (exact != exactSubscriptions.end())
        select(exact->second);
    for (const auto& [pattern, callbacks] : wildcardSubscriptions) {
        if (MatchesResourcePattern(pattern, uri))
            select(callbacks);
    }
    if (first && *first)
        (*first)(event);
    for (const CallbackHolder& callback : more) {
        if (*callback)
            (*callback)(event);
    }
}

bool ResourceSubscriber::IsDeleteWithoutData(const PluginResourceEvent& event)
{
    return event.eventType == PluginResourceEventType::Delete && event.data.IsEmpty();
}

bool ResourceSubscriber::ConvertEventData(const NativeType& type, const PluginResourceEvent& event,
                                          void* native) const
{
    std::string error;
    if (ConvertValueToNative(type, event.data, native, "<value>", subscriberBindingManager, error))
        return true;
    LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-7B21D0C4 Resource event %s %s not delivered: %s",
               PluginResourceEventTypeName(static_cast<int64_t>(event.eventType)), event.uri.c_str(), error.c_str());
    return false;
}

// ---- AppModule: identity

AppModule::~AppModule() = default;

void AppModule::Initialize(uint32_t id, const std::string& moduleName, const std::string& agent)
{
    moduleId = id;
    requestCounter.store((static_cast<uint64_t>(id) << 32) + 1);
    name = moduleName;
    userAgent = agent;
    telemetryEventSender = std::make_unique<AppModuleTelemetryEventSender>(*this);
    ResourceSubscriber::Initialize([this](const std::string& uri) { return ReadLocalValue(uri); }, bindingManager);
    SubscribeToRawEvent(
        "OnServiceProxyUuidEvent",
        [this](BindingProperty& value, uint32_t wakeWord) {
            PluginServiceProxyResponse reply{MemberText(value, "uuid"),    MemberText(value, "serviceName"),
                                             MemberText(value, "methodName"), MemberText(value, "payload"),
                                             MemberText(value, "status"),  MemberText(value, "error")};
            OnServiceProxyUuidEvent(reply, wakeWord);
        },
        true, false);
    SubscribeToServiceProxyEvent(
        "OnServiceProxyAsyncEvent", [this](const PluginServiceProxyResponse& message) { OnServiceProxyAsyncEvent(message); },
        true);
}

void AppModule::SendDirectRequest(CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*) {}

void AppModule::YieldJob()
{
    BeginSchedulerTrace("Wait: yield", 0);
    Yield();
    EndSchedulerTrace();
}

uint32_t AppModule::GetExternalPluginsState() const
{
    std::lock_guard<std::mutex> hold(externalPluginsLock);
    return externalPluginsState;
}

uint32_t AppModule::GetSubscriptionCount(const std::string& channel) const
{
    auto found = subscriptionCounts.find(channel);
    return found == subscriptionCounts.end() ? 0 : found->second;
}

bool AppModule::HasEventHandler(const std::string& eventName) const
{
    std::lock_guard<std::mutex> hold(eventHandlersLock);
    return eventHandlers.count(eventName) != 0;
}

MaybeType<Failure, BindingProperty> AppModule::ReadLocalValue(const std::string& uri)
{
    BindingProperty value;
    MaybeType<Failure, void> read = RequestLocalValue(kHttpMethodGet, uri, value);
    if (read.IsFailed())
        return std::move(read.GetFailure());
    return value;
}

// ---- Event handlers

void AppModule::InstallHandler(const std::string& eventName, RawEventHandler handler)
{
    auto holder = std::make_shared<RawEventHandler>(std::move(handler));
    std::lock_guard<std::mutex> hold(eventHandlersLock);
    eventHandlers[eventName] = std::move(holder);
}

std::shared_ptr<AppModule::RawEventHandler> AppModule::FindHandler(const std::string& eventName) const
{
    std::lock_guard<std::mutex> hold(eventHandlersLock);
    auto found = eventHandlers.find(eventName);
    return found == eventHandlers.end() ? nullptr : found->second;
}

void AppModule::SubscribeToRawEvent(const std::string& eventName, RawEventHandler handler, bool system, bool external)
{
    InstallHandler(eventName, std::move(handler));
    if (external)
        SubscribeExternalPluginInternal(eventName.c_str(), moduleId, &AppModule::ResourceEventCallback, this, system);
    else
        SubscribeInternal(eventName.c_str(), moduleId, &AppModule::ResourceEventCallback, this, system);
}

namespace {

AppModule::RawEventHandler ResourceHandler(AppModule::EventHandler handler, const std::string& eventName)
{
    return [handler = std::move(handler), eventName](BindingProperty& value, uint32_t) {
        PluginResourceEvent record;
        if (!ResourceEventFromValue(value, record)) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-1D8E6B30 Event %s dropped: not a resource event",
                       eventName.c_str());
            return;
        }
        handler(record);
    };
}

}  // namespace

void AppModule::SubscribeToEvent(const std::string& eventName, EventHandler handler, bool system)
{
    SubscribeToRawEvent(eventName, ResourceHandler(std::move(handler), eventName), system, false);
}

void AppModule::SubscribeToExternalEvent(const std::string& eventName, EventHandler handler, bool system)
{
    SubscribeToRawEvent(eventName, ResourceHandler(std::move(handler), eventName), system, true);
}

void AppModule::ResourceEventCallback(const CBindingEvent* event)
{
    if (event == nullptr)
        return;
    auto* module = static_cast<AppModule*>(event->context.Get());
    const char* eventName = event->eventName.Get();
    if (module == nullptr || eventName == nullptr)
        return;
    std::shared_ptr<RawEventHandler> handler = module->FindHandler(eventName);
    if (!handler)
        return;
    BindingProperty value;
    ConvertFromCBindingProperty(value, event->data);
    (*handler)(value, event->wakeWord.Get());
}

// ---- Resource channels

void AppModule::SubscribeChannel(const std::string& uri, bool external)
{
    const std::string channel = JsonApiEventName(uri);
    if (++subscriptionCounts[channel] != 1)
        return;
    TraceSubscribe(uri, moduleId);
    EventHandler dispatch = [this](const PluginResourceEvent& event) { DispatchResourceEvent(event); };
    if (external)
        SubscribeToExternalEvent(channel, std::move(dispatch), false);
    else
        SubscribeToEvent(channel, std::move(dispatch), false);
}

void AppModule::UnsubscribeChannel(const std::string& uri, bool external)
{
    const std::string channel = JsonApiEventName(uri);
    auto found = subscriptionCounts.find(channel);
    // An unpaired unsubscribe leaves the count at 0 and releases nothing a second time.
    if (found == subscriptionCounts.end() || found->second == 0)
        return;
    if (--found->second != 0)
        return;
    TraceUnsubscribe(uri, moduleId);
    if (external)
        UnsubscribeExternalPluginInternal(channel.c_str(), moduleId);
    else
        UnsubscribeInternal(channel.c_str(), moduleId);
    std::lock_guard<std::mutex> hold(eventHandlersLock);
    eventHandlers.erase(channel);
}

void AppModule::Subscribe(const std::string& uri)
{
    SubscribeChannel(uri, false);
}

void AppModule::Unsubscribe(const std::string& uri)
{
    UnsubscribeChannel(uri, false);
}

// ---- Publishing

void AppModule::NotifyResourceValue(PluginResourceEventType type, const std::string& uri, BindingProperty data)
{
    TraceEventFired(std::string(PluginResourceEventTypeName(static_cast<int64_t>(type))) + " " + uri, moduleId);
    (void)PublishResourceEvent(kJsonApiEventPrefix, PluginResourceEvent{uri, type, std::move(data)});
}

MaybeType<Failure, void> AppModule::PublishResourceEvent(const std::string& eventName, const PluginResourceEvent& event)
{
    BindingProperty value;
    std::string error;
    if (!ConvertNativeToValue(NativeTypeOf<PluginResourceEvent>(), &event, bindingManager, value, error)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-5E0C41A3 %s: resource event %s not published: %s",
                   name.c_str(), event.uri.c_str(), error.c_str());
        return Failure(0, error);
    }
    const std::string channel = JsonApiEventName(event.uri);
    CBindingProperty packed{};
    if (!ConvertToCBindingProperty(packed, value, bindingManager)) {
        packed.Clear();
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-5E0C41A4 %s: resource event %s could not be packed",
                   name.c_str(), event.uri.c_str());
        return Failure(0, std::string("Could not pack the resource event"));
    }
    CBindingEvent record{};
    record.eventName.Set(channel.c_str());
    record.data = packed;
    FireEvent(&record);
    if (eventName != channel) {
        record.eventName.Set(eventName.c_str());
        FireEvent(&record);
    }
    packed.Clear();
    return {};
}

void AppModule::PublishResourceDeleted(const std::string& uri)
{
    TraceEventFired("Delete " + uri, moduleId);
    (void)PublishResourceEvent(kJsonApiEventPrefix, PluginResourceEvent{uri, PluginResourceEventType::Delete, {}});
}

void AppModule::DeclareJsonApiEvent(const std::string& uri)
{
    if (bindingManager == nullptr)
        return;
    const std::string eventName = JsonApiEventName(uri);
    if (!bindingManager->HasEvent(eventName))
        bindingManager->DeclareEvent(eventName, bindingManager->FindType(StaticType::Id<PluginResourceEvent>()));
}

// ---- Launcher-hosted plug-ins

void AppModule::SubscribeToExternalPluginResourceCore(const std::string& uri, ResourceCallback converting)
{
    ResourceCallback initial = IsWildcardUri(uri) ? ResourceCallback() : converting;
    // One callback per URI: a second subscription takes the place of the first, so that each
    // change is handled once, and the URI's channel is watched once.
    ReplaceResourceCallback(uri, std::move(converting));
    SubscribeToExternalPluginEvents(uri);
    if (!initial)
        return;
    MaybeType<Failure, BindingProperty> current = ExternalPluginGet(uri);
    if (current.IsFailed())
        return;
    initial(PluginResourceEvent{uri, PluginResourceEventType::Create, std::move(current.GetValue())});
}

void AppModule::SubscribeToExternalPluginEvents(const std::string& uri)
{
    {
        std::lock_guard<std::mutex> hold(externalPluginsLock);
        if (!watchedExternalChannels.insert(uri).second)
            return;  // watched already: its channel counts it once
    }
    SubscribeChannel(uri, true);
}

void AppModule::UnsubscribeFromExternalPluginEvents(const std::string& uri)
{
    {
        std::lock_guard<std::mutex> hold(externalPluginsLock);
        if (watchedExternalChannels.erase(uri) == 0)
            return;  // not watched: nothing of its channel to release
    }
    UnsubscribeChannel(uri, true);
}

void AppModule::UnsubscribeFromExternalPluginResource(const std::string& uri)
{
    UnsubscribeFromExternalPluginEvents(uri);
    EraseResourceCallback(uri);
}

void AppModule::WatchExternalPluginsAvailability()
{
    if (IsSubscribed(kExternalPluginsAvailabilityUri))
        return;
    SubscribeToResourceInternal<ExternalPluginsResource>(
        kExternalPluginsAvailabilityUri,
        [this](const PluginResourceChangedArgs<ExternalPluginsResource>& args) {
            OnExternalPluginsAvailabilityChanged(args);
        });
}

void AppModule::OnExternalPluginsAvailabilityChanged(const PluginResourceChangedArgs<ExternalPluginsResource>& args)
{
    if (args.eventType == PluginResourceEventType::Delete || !args.data)
        return;
    const auto state = static_cast<uint32_t>(args.data->state);
    std::vector<std::string> watched;
    {
        std::lock_guard<std::mutex> hold(externalPluginsLock);
        if (state == externalPluginsState)
            return;
        externalPluginsState = state;
        if (args.data->state != ExternalPluginsAvailability::Connected)
            return;
        watched.assign(watchedExternalChannels.begin(), watchedExternalChannels.end());
    }
    // Each channel is subscribed again once; every exact URI is read again, also when several of
    // them share a channel.
    std::unordered_set<std::string> renewed;
    for (const std::string& uri : watched) {
        const std::string channel = JsonApiEventName(uri);
        if (renewed.insert(channel).second) {
            SubscribeToExternalEvent(channel,
                                     [this](const PluginResourceEvent& event) { DispatchResourceEvent(event); }, false);
        }
        if (IsWildcardUri(uri) || FindExactCallback(uri) == nullptr)
            continue;
        MaybeType<Failure, BindingProperty> current = ExternalPluginGet(uri);
        if (current.IsFailed())
            continue;
        ResourceCallback callback = *FindExactCallback(uri);
        callback(PluginResourceEvent{uri, PluginResourceEventType::Create, std::move(current.GetValue())});
    }
}

// ---- Clean-up

void AppModule::Cleanup()
{
    std::unordered_map<std::string, std::shared_ptr<RawEventHandler>> handlers;
    {
        std::lock_guard<std::mutex> hold(eventHandlersLock);
        handlers.swap(eventHandlers);
    }
    for (const auto& entry : handlers)
        UnsubscribeInternal(entry.first.c_str(), moduleId);
    {
        std::lock_guard<std::mutex> hold(jqzxLock);
        jqzxEventHandlers.clear();
        jqzxHandlerTable.clear();
    }
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        serviceProxyWaiters.clear();
        serviceProxyAsyncHandlers.clear();
        pendingServiceProxyResponses.clear();
        pendingServiceProxyOrder.clear();
    }
    {
        std::lock_guard<std::mutex> hold(timerLock);
        timers.clear();
    }
    exactSubscriptions.clear();
    wildcardSubscriptions.clear();
}

}  // namespace Vesk::Client
