// ResourceSubscriber and AppModule: identity, initialisation, channel counting and clean-up.
#include "plugin-manager/app_module.h"

#include <cstring>

#include "foundation/log_message.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

namespace {

constexpr const char kJsonApiEventPrefix[] = "OnJsonApiEvent";

// '*' stands for a run of characters without '/' (at least one when it ends the pattern).
bool MatchesPattern(const std::string& pattern, const std::string& uri)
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

}  // namespace

std::string JsonApiEventName(const std::string& uri)
{
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= uri.size()) {
        size_t end = uri.find('/', start);
        if (end == std::string::npos)
            end = uri.size();
        if (end > start)
            segments.push_back(uri.substr(start, end - start));
        start = end + 1;
    }
    const size_t wanted = (!segments.empty() && segments[0] == "qzv-platform-config") ? 5 : 3;
    std::string result = "OnJsonApiEvent";
    for (size_t i = 0; i < segments.size() && i < wanted; ++i) {
        result += '_';
        result += segments[i];
    }
    return result;
}

// ---- ResourceSubscriber

void ResourceSubscriber::Subscribe(const std::string&) {}
void ResourceSubscriber::Unsubscribe(const std::string&) {}

void ResourceSubscriber::Initialize(ValueGetter getter, BindingManager* manager)
{
    valueGetter = std::move(getter);
    subscriberBindingManager = manager;
}

// ---- AppModule

AppModule::~AppModule() = default;

void AppModule::Subscribe(const std::string& uri)
{
    const std::string channel = JsonApiEventName(uri);
    if (++subscriptionCounts[channel] != 1)
        return;
    TraceSubscribe(uri, moduleId);
    SubscribeToEvent(channel, [this](const PluginResourceEvent& event) { DispatchResourceEvent(event); }, false);
}

void AppModule::Unsubscribe(const std::string& uri)
{
    const std::string channel = JsonApiEventName(uri);
    auto found = subscriptionCounts.find(channel);
    // An unpaired unsubscribe leaves the count at 0 and releases nothing a second time.
    if (found == subscriptionCounts.end() || found->second == 0)
        return;
    if (--found->second != 0)
        return;
    TraceUnsubscribe(uri, moduleId);
    UnsubscribeInternal(channel.c_str(), moduleId);
    eventHandlers.erase(channel);
}

void AppModule::OnExternalPluginsAvailabilityChanged(uint32_t state)
{
    std::lock_guard<std::mutex> hold(externalPluginsLock);
    externalPluginsState = state;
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

void AppModule::SendDirectRequest(CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*) {}

void AppModule::Initialize(uint32_t id, const std::string& moduleName, const std::string& agent)
{
    moduleId = id;
    requestCounter.store((static_cast<uint64_t>(id) << 32) + 1);
    name = moduleName;
    userAgent = agent;
    telemetryEventSender = std::make_unique<AppModuleTelemetryEventSender>(*this);
    ResourceSubscriber::Initialize([this](const std::string& uri) { return ReadLocalValue(uri); }, bindingManager);
}

void AppModule::SubscribeToEvent(const std::string& eventName, EventHandler handler, bool system)
{
    eventHandlers[eventName] = std::make_shared<EventHandler>(std::move(handler));
    SubscribeInternal(eventName.c_str(), moduleId, &AppModule::ResourceEventCallback, this, system);
}

void AppModule::YieldJob()
{
    BeginSchedulerTrace("Wait: yield", 0);
    Yield();
    EndSchedulerTrace();
}

void AppModule::ResourceEventCallback(const CBindingEvent* event)
{
    if (event == nullptr)
        return;
    auto* module = static_cast<AppModule*>(event->context.Get());
    const char* eventName = event->eventName.Get();
    if (module == nullptr || eventName == nullptr)
        return;
    auto found = module->eventHandlers.find(eventName);
    if (found == module->eventHandlers.end())
        return;
    std::shared_ptr<EventHandler> handler = found->second;
    BindingProperty value;
    if (!ConvertFromCBindingProperty(value, event->data) || !value.IsStructure())
        return;
    PluginResourceEvent record;
    if (!value.GetMember("uri").GetStringInto(record.uri))
        return;
    record.eventType = EventTypeFromValue(value.GetMember("eventType"));
    record.data = value.GetMember("data");
    (*handler)(record);
}

void AppModule::DispatchResourceEvent(const PluginResourceEvent& event)
{
    std::string uri = event.uri;
    if (uri.empty() || uri[0] != '/')
        uri.insert(uri.begin(), '/');
    auto exact = exactSubscriptions.find(uri);
    if (exact != exactSubscriptions.end() && exact->second)
        exact->second(event);
    for (const auto& [pattern, callback] : wildcardSubscriptions) {
        if (callback && MatchesPattern(pattern, uri))
            callback(event);
    }
}

MaybeType<Failure, BindingProperty> AppModule::ReadLocalValue(const std::string& uri)
{
    RemotingBindingRequest request{};
    request.httpMethod.Set(kHttpMethodGet);
    request.path.Set(uri.c_str());
    RemotingBindingResult result{};
    RequestInternal(&result, &request);
    MaybeType<Failure, BindingProperty> value;
    const char* error = result.status.errorText.Get();
    if (error != nullptr) {
        value = Failure(result.httpStatus.Get(), std::string(error));
    } else {
        BindingProperty read;
        if (ConvertFromCBindingProperty(read, result.status.value))
            value = std::move(read);
        else
            value = Failure(0, std::string("Error converting response for GET ") + uri);
    }
    if (auto release = result.release.Get())
        release(&result);
    return value;
}

void AppModule::Cleanup()
{
    for (const auto& entry : eventHandlers)
        UnsubscribeInternal(entry.first.c_str(), moduleId);
    eventHandlers.clear();
    jqzxEventHandlers.clear();
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        serviceProxyWaiters.clear();
        serviceProxyAsyncHandlers.clear();
        pendingServiceProxyResponses.clear();
    }
    {
        std::lock_guard<std::mutex> hold(timerLock);
        timers.clear();
    }
    exactSubscriptions.clear();
    wildcardSubscriptions.clear();
}

}  // namespace Vesk::Client
