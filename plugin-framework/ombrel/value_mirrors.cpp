// The value mirrors: the subscription of remote values, client-config fallbacks and ready flags.
#include "plugin-framework/ombrel/value_mirrors.h"

#include "foundation/log_message.h"
#include "plugin-manager/module_templates.h"

namespace Vesk::Client {

const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

uint32_t RemoteValueCore::AddObserver(std::function<void()> observer)
{
    const uint32_t id = observers.Add(observer);
    if (HasValue())
        observer();
    return id;
}

bool RemoteValueCore::BeginSubscription(const std::string& resourceUri, bool externalResource)
{
    if (module == nullptr) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "RemoteValue: subscribing %s before binding", resourceUri.c_str());
        return false;
    }
    // Subscribed already: the earlier subscription goes, the observers stay.
    DropSubscription();
    uri = resourceUri;
    external = externalResource;
    return true;
}

void RemoteValueCore::UnsubscribeCore()
{
    observers.Clear();
    DropSubscription();
}

void RemoteValueCore::DropSubscription()
{
    if (uri.empty())
        return;
    if (external)
        module->UnsubscribeFromExternalPluginResource(uri);
    else
        module->UnsubscribeFromResource(uri);
    uri.clear();
    // Callbacks of this subscription that the module still holds (another value of the same URI
    // may have been unsubscribed in its place) do nothing from now on.
    alive = std::make_shared<RemoteValueCore*>(this);
}

bool ConvertRemoteValue(const BindingProperty& data, bool& out)
{
    if (data.IsBool()) {
        out = data.GetBoolOr(false);
        return true;
    }
    if (data.IsString()) {
        const std::string& text = data.GetStringOr(EmptyText());
        if (text == "true" || text == "false") {
            out = text == "true";
            return true;
        }
    }
    return false;
}

bool ConvertRemoteValue(const BindingProperty& data, std::string& out)
{
    if (!data.IsString())
        return false;
    out = data.GetStringOr(EmptyText());
    return true;
}

bool ConvertRemoteValue(const BindingProperty& data, BindingProperty& out)
{
    out = data;
    return true;
}

void LogClientConfigFallback(const std::string& key, bool hasDefault)
{
    if (hasDefault)
        LogMessage(kLogLevelOkay, kLogCategoryDbg, "Client config value is null, so falling back to default: %s",
                   key.c_str());
    else
        LogMessage(kLogLevelOkay, kLogCategoryDbg, "Client config value is missing and has no default specified: %s",
                   key.c_str());
}

void LogClientConfigInvalid(const std::string& key)
{
    LogMessage(kLogLevelError, kLogCategoryDbg, "Client config value is invalid: %s", key.c_str());
}

ReadyValue& ReadyValue::Initialize(AppModule& owner)
{
    RemoteValue<bool>::Initialize(owner);
    ReceiveValue(false);
    AddObserver([this] { Check(); });
    return *this;
}

void ReadyValue::AddOnReadyCallback(std::function<void()> callback)
{
    if (IsReady() && fired) {
        callback();
        return;
    }
    onReady.push_back(std::move(callback));
    Check();
}

void ReadyValue::Check()
{
    if (!IsReady() || fired)
        return;
    fired = true;
    const auto callbacks = onReady;
    for (const auto& callback : callbacks)
        callback();
}

}  // namespace Vesk::Client
