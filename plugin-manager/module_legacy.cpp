// Legacy data-service pushes and service-proxy messages. Both arrive as system jobs on the system
// dispatcher while the module's own jobs change the same tables, so every table here has a lock;
// handlers, waiters and async handlers run after their lock is released.
#include "foundation/binding/binding_type.h"
#include "foundation/log_message.h"
#include "foundation/values/static_type.h"
#include "plugin-manager/app_module.h"

namespace Vesk::Client {

namespace {

std::string MemberText(const BindingProperty& value, const char* member)
{
    std::string text;
    value.GetMember(member).GetStringInto(text);
    return text;
}

PluginServiceProxyResponse ServiceProxyFromValue(const BindingProperty& value)
{
    return {MemberText(value, "uuid"),    MemberText(value, "serviceName"), MemberText(value, "methodName"),
            MemberText(value, "payload"), MemberText(value, "status"),      MemberText(value, "error")};
}

}  // namespace

// ---- Legacy pushes

void AppModule::RegisterJqzxHandlerCore(const std::string& typeName, JqzxHandler handler)
{
    {
        std::lock_guard<std::mutex> hold(jqzxLock);
        jqzxEventHandlers[typeName] = std::move(handler);
    }
    SubscribeToRawEvent(
        MakeEventName(typeName),
        [this](BindingProperty& value, uint32_t) {
            if (!value.IsStructure()) {
                LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-3F6A09D2 %s: legacy push dropped: not a record",
                           name.c_str());
                return;
            }
            HandleJqzxEvent(PluginJqzxEvent{MemberText(value, "clientId"), MemberText(value, "subtopic"),
                                            MemberText(value, "typeName"), value.GetMember("body")});
        },
        true, false);
}

void AppModule::AddJqzxWaiter(const std::string& typeName, JqzxHandler waiter)
{
    std::lock_guard<std::mutex> hold(jqzxLock);
    jqzxHandlerTable[typeName] = std::move(waiter);
}

void AppModule::RemoveJqzxHandler(const std::string& typeName)
{
    std::lock_guard<std::mutex> hold(jqzxLock);
    jqzxEventHandlers.erase(typeName);
}

void AppModule::HandleJqzxEvent(const PluginJqzxEvent& event)
{
    JqzxHandler waiter;
    {
        std::lock_guard<std::mutex> hold(jqzxLock);
        auto found = jqzxHandlerTable.find(event.typeName);
        if (found != jqzxHandlerTable.end()) {
            waiter = std::move(found->second);
            jqzxHandlerTable.erase(found);
        } else if (jqzxEventHandlers.count(event.typeName) == 0) {
            return;  // nobody handles this type
        }
    }
    if (waiter) {
        waiter(event);
        return;
    }
    // The handler runs on the module's own queue; it is looked up again there, so a handler
    // removed in between is not called.
    QueueJobAt(
        "Event: OnJqzxEvent (" + event.typeName + ")",
        [this, copy = event]() {
            JqzxHandler handler;
            {
                std::lock_guard<std::mutex> hold(jqzxLock);
                auto found = jqzxEventHandlers.find(copy.typeName);
                if (found == jqzxEventHandlers.end())
                    return;
                handler = found->second;
            }
            handler(copy);
        },
        Now());
}

// ---- Legacy class names

void AppModule::AddJqzxClassName(const std::string& typeName, const StaticType* typeId, const std::string& className)
{
    jqzxClassNames[typeName] = className;
    if (typeId != nullptr)
        jqzxClassNamesByType[typeId->hash] = className;
}

void AppModule::SetJqzxClassNames(BindingProperty& value, const BindingTypeRef& type) const
{
    const BindingType* declaration = type.declaration;
    if (declaration == nullptr || declaration->isEnum)
        return;
    auto found = jqzxClassNames.find(declaration->name);
    if (found == jqzxClassNames.end())
        return;
    const std::string& className = found->second;
    const auto stamp = [&](BindingProperty& record) {
        if (!record.IsStructure())
            return;
        record["__class"].SetString(className);
        for (const BindingFieldDescriptor& field : declaration->fields) {
            if (record.HasMember(field.name))
                SetJqzxClassNames(record[field.name], field.type);
        }
    };
    if (type.kind == BindingTypeKind::Vector) {
        for (size_t i = 0; i < value.GetSize(); ++i)
            stamp(value.Element(i));
    } else if (type.kind == BindingTypeKind::Map) {
        std::vector<std::string> keys;
        for (auto member = value.MembersBegin(); member != value.MembersEnd(); ++member)
            keys.emplace_back((*member).name);
        for (const std::string& key : keys)
            stamp(value[key]);
    } else {
        stamp(value);
    }
}

// ---- Service proxy

void AppModule::SubscribeToServiceProxyEvent(const std::string& eventName, ServiceProxyHandler handler, bool system)
{
    SubscribeToRawEvent(
        eventName,
        [handler = std::move(handler)](BindingProperty& value, uint32_t) {
            if (!value.IsStructure()) {
                LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-6A0D33E8 Service proxy message dropped: not a record");
                return;
            }
            handler(ServiceProxyFromValue(value));
        },
        system, false);
}

void AppModule::AddServiceProxyWaiter(const std::string& uuid, ServiceProxyHandler waiter)
{
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        serviceProxyWaiters[uuid] = std::move(waiter);
    }
    FulfillServiceProxyResponses();
}

void AppModule::AddServiceProxyAsyncHandler(const std::string& service, const std::string& method,
                                            ServiceProxyHandler handler)
{
    std::lock_guard<std::mutex> hold(serviceProxyLock);
    serviceProxyAsyncHandlers[service + "." + method] = std::move(handler);
}

void AppModule::OnServiceProxyUuidEvent(const PluginServiceProxyResponse& reply, uint32_t requester)
{
    // Every module receives the event; only the module that asked keeps the reply.
    if (requester != moduleId)
        return;
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        auto [entry, added] = pendingServiceProxyResponses.insert_or_assign(reply.uuid, reply);
        (void)entry;
        if (added)
            pendingServiceProxyOrder.push_back(reply.uuid);
        // Replies whose waiter never comes must not pile up: the oldest go first.
        while (pendingServiceProxyResponses.size() > kMaxPendingServiceProxyResponses &&
               !pendingServiceProxyOrder.empty()) {
            const std::string oldest = pendingServiceProxyOrder.front();
            pendingServiceProxyOrder.pop_front();
            if (pendingServiceProxyResponses.erase(oldest) != 0) {
                LogMessage(kLogLevelWarning, kLogCategoryDbg,
                           "VQE-6A0D33E9 %s: service proxy reply %s dropped: no waiter", name.c_str(), oldest.c_str());
            }
        }
    }
    FulfillServiceProxyResponses();
}

void AppModule::FulfillServiceProxyResponses()
{
    std::vector<std::pair<ServiceProxyHandler, PluginServiceProxyResponse>> ready;
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        for (auto reply = pendingServiceProxyResponses.begin(); reply != pendingServiceProxyResponses.end();) {
            auto waiter = serviceProxyWaiters.find(reply->first);
            if (waiter == serviceProxyWaiters.end()) {
                ++reply;
                continue;
            }
            ready.emplace_back(std::move(waiter->second), std::move(reply->second));
            serviceProxyWaiters.erase(waiter);
            std::erase(pendingServiceProxyOrder, reply->first);
            reply = pendingServiceProxyResponses.erase(reply);
        }
    }
    for (auto& [waiter, reply] : ready) {
        waiter(reply);
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Fulfilled service proxy request: %s", reply.uuid.c_str());
    }
}

size_t AppModule::PendingServiceProxyResponseCount()
{
    std::lock_guard<std::mutex> hold(serviceProxyLock);
    return pendingServiceProxyResponses.size();
}

void AppModule::OnServiceProxyAsyncEvent(const PluginServiceProxyResponse& message)
{
    const std::string key = message.serviceName + "." + message.methodName;
    ServiceProxyHandler handler;
    {
        std::lock_guard<std::mutex> hold(serviceProxyLock);
        auto found = serviceProxyAsyncHandlers.find(key);
        if (found != serviceProxyAsyncHandlers.end())
            handler = found->second;
    }
    if (!handler) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Could not find registered handler for async service proxy event %s",
                   key.c_str());
        return;
    }
    handler(message);
}

}  // namespace Vesk::Client
