// Legacy data-service calls, pushes and service-proxy messages. Calls run on the calling module's
// job. Pushes and service-proxy messages arrive as system jobs on the system dispatcher while the
// module's own jobs change the same tables, so every table here has a lock; handlers, waiters and
// async handlers run after their lock is released.
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/binding_type.h"
#include "foundation/log_message.h"
#include "foundation/values/static_type.h"
#include "plugin-manager/app_module.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/formats/json_conversion.h"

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

// How much of an answer's JSON a conversion failure quotes.
constexpr size_t kQuotedJsonLimit = 1024;

std::string QuotedJson(const BindingProperty& value)
{
    std::string json = BindingPropertyToJson(value);
    if (json.size() > kQuotedJsonLimit) {
        const size_t size = json.size();
        json.resize(kQuotedJsonLimit);
        json += "... (" + std::to_string(size) + " bytes)";
    }
    return json;
}

BindingProperty TextValue(const char* text)
{
    BindingProperty value;
    value.SetString(text != nullptr ? text : "");
    return value;
}

}  // namespace

// ---- Legacy calls

MaybeType<Failure, void> AppModule::InvokeJqzxCore(const std::string& destination, const std::string& method,
                                                   const JqzxArgument* arguments, size_t argumentCount,
                                                   const JqzxResult* result)
{
    const uint64_t requestId = NextRequestId();
    // The arguments in order, each record stamped with its legacy class names; the first that does
    // not convert ends the list.
    BindingProperty list = BindingProperty::NewCollection();
    list.ReserveCollection(argumentCount);
    std::string conversionError;
    for (size_t i = 0; i < argumentCount && conversionError.empty(); ++i) {
        const JqzxArgument& argument = arguments[i];
        BindingProperty value;
        if (argument.type == nullptr) {
            value.SetString(static_cast<const char*>(argument.value) != nullptr ? static_cast<const char*>(argument.value)
                                                                               : "");
        } else if (!ConvertNativeToValue(*argument.type, argument.value, bindingManager, value, conversionError)) {
            if (conversionError.empty())
                conversionError = "argument " + std::to_string(i) + " did not convert";
            break;
        } else if (bindingManager != nullptr) {
            BindingTypeRef type;
            type.kind = ToBindingTypeKind(argument.kind);
            type.declaration = bindingManager->FindType(argument.type->typeId);
            SetJqzxClassNames(value, type);
        }
        list.AppendElement() = std::move(value);
    }
    TraceJqzxRequest(requestId, moduleId, destination, method, static_cast<int32_t>(argumentCount), list);
    // Every outcome is traced: the answer's type name, whether it came without a body, success, and
    // the body or the failure's message.
    const auto finish = [&](MaybeType<Failure, void> outcome, const std::string& typeName, bool noBody,
                            const BindingProperty* body) {
        if (outcome.IsFailed())
            TraceJqzxResponse(requestId, destination, method, typeName, noBody, false,
                              TextValue(outcome.GetFailure().GetMessage()));
        else
            TraceJqzxResponse(requestId, destination, method, typeName, noBody, true,
                              body != nullptr ? *body : TextValue(""));
        return outcome;
    };
    if (!conversionError.empty())
        return finish(Failure("Couldn't convert JQZX call parameters: {error}", conversionError), "", true, nullptr);

    BindingProperty request = BindingProperty::NewStructure();
    request["destination"].SetString(destination);
    request["method"].SetString(method);
    request["args"] = std::move(list);
    if (result == nullptr) {
        LocalReply reply;
        return finish(SendLocalRequestCore(*reply, kHttpMethodPost, kJqzxInvokeUri, &request, nullptr, false, nullptr),
                      "", true, nullptr);
    }

    BindingProperty answer;
    MaybeType<Failure, void> sent = RequestLocalValue(kHttpMethodPost, kJqzxInvokeUri, &request, answer);
    if (sent.IsFailed())
        return finish(std::move(sent), "", true, nullptr);
    // The answer is a PluginJqzxResponse {typeName, body}; no answer at all has no body either.
    const BindingProperty& typeNameValue = answer.GetMember("typeName");
    if ((!answer.IsEmpty() && !answer.IsStructure()) || (!typeNameValue.IsEmpty() && !typeNameValue.IsString())) {
        return finish(ResponseConversionFailure(kHttpMethodPost, kJqzxInvokeUri, "the answer is not a PluginJqzxResponse"),
                      "", true, nullptr);
    }
    std::string typeName;
    typeNameValue.GetStringInto(typeName);
    const BindingProperty& body = answer.GetMember("body");
    if (body.IsEmpty()) {
        // Only a call without a result value may succeed without one.
        return finish(Failure("Empty JQZX response for {destination}.{method}", destination, method), typeName, true,
                      nullptr);
    }
    if (auto registered = jqzxClassNamesByType.find(result->resultType->hash);
        registered != jqzxClassNamesByType.end() && registered->second != typeName) {
        return finish(Failure("Expected '{expected}' as JQZX response for {destination}.{method}, but got '{actual}'",
                              registered->second, destination, method, typeName),
                      typeName, false, nullptr);
    }
    std::string error;
    if (!ConvertValueToNative(*result->type, body, result->value, "<value>", bindingManager, error)) {
        return finish(Failure("Couldn't convert JQZX DTO {name} to C++ from {json}", ResultTypeName(*result),
                              QuotedJson(body)),
                      typeName, false, nullptr);
    }
    return finish({}, typeName, false, &body);
}

std::string AppModule::ResultTypeName(const JqzxResult& result) const
{
    // The declared name of a record or enum ("vector<Name>" for containers of one); else the kind.
    const BindingType* declaration = bindingManager != nullptr ? bindingManager->FindType(result.type->typeId) : nullptr;
    const BindingTypeKind kind = ToBindingTypeKind(result.kind);
    if (declaration == nullptr)
        return kind != BindingTypeKind::None ? BindingTypeKindName(kind) : result.resultType->name;
    if (kind == BindingTypeKind::Vector || kind == BindingTypeKind::Map)
        return std::string(BindingTypeKindName(kind)) + "<" + declaration->name + ">";
    return declaration->name;
}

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
