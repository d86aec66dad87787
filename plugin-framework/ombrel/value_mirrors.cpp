// The observable values of the product plug-ins: observer lists, the subscription of remote
// values, client-config fallbacks, ready flags and the readiness gates.
#include "plugin-framework/ombrel/value_mirrors.h"

#include "foundation/log_message.h"
#include "plugin-manager/module_templates.h"

namespace Vesk::Client {

const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

uint32_t ObserverList::Add(std::function<void()> observer)
{
    const uint32_t id = nextId++;
    observers.push_back({id, std::make_shared<const std::function<void()>>(std::move(observer))});
    return id;
}

void ObserverList::Remove(uint32_t id)
{
    std::erase_if(observers, [id](const Entry& entry) { return entry.id == id; });
}

void ObserverList::Notify() const
{
    const auto snapshot = observers;
    for (const Entry& entry : snapshot) {
        if (*entry.observer)
            (*entry.observer)();
    }
}

uint32_t RemoteValueCore::AddObserver(std::function<void()> observer)
{
    const uint32_t id = observers.Add(observer);
    if (HasValue())
        observer();
    return id;
}

void RemoteValueCore::SubscribeCore(
    const std::string& resourceUri,
    std::function<void(RemoteValueCore&, int32_t eventType, const BindingProperty& data)> onChange)
{
    if (module == nullptr) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "RemoteValue: subscribing %s before binding", resourceUri.c_str());
        return;
    }
    uri = resourceUri;
    std::weak_ptr<RemoteValueCore*> weak = alive;
    module->SubscribeToResourceInternal<BindingProperty>(
        resourceUri, [weak, onChange = std::move(onChange)](const PluginResourceChangedArgs<BindingProperty>& change) {
            std::shared_ptr<RemoteValueCore*> self = weak.lock();
            if (self == nullptr)
                return;
            const int32_t eventType = static_cast<int32_t>(change.eventType);
            if (eventType != 0 && eventType != 1 && eventType != 2)
                return;
            onChange(**self, eventType, change.data ? *change.data : BindingProperty::EmptyValue());
        });
}

void RemoteValueCore::Unsubscribe()
{
    observers.Clear();
    if (uri.empty())
        return;
    if (module != nullptr)
        module->UnsubscribeFromResource(uri);
    uri.clear();
    // Callbacks of this subscription that the module still holds (another value may have been
    // unsubscribed in its place) do nothing from now on.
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

void ReadyValue::Initialize(AppModule& owner)
{
    RemoteValue<bool>::Initialize(owner);
    ReceiveValue(false);
    AddObserver([this] { Check(); });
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

void PreconditionValidator::Initialize(std::string validatorName, Check newCheck, bool reevaluateFlag)
{
    name = std::move(validatorName);
    check = std::move(newCheck);
    reevaluate = reevaluateFlag;
    ready.Initialize([this]() -> std::optional<bool> {
        if (!reevaluate && ready.IsKnown() && *ready.Get())
            return true;
        PreconditionReporter reporter;
        if (check)
            check(reporter);
        const std::vector<std::string>& missing = reporter.MissingSteps();
        if (missing.empty()) {
            if (!previousMissing || !previousMissing->empty())
                LogMessage(kLogLevelOkay, kLogCategoryDbg, "%s init-status: ready", name.c_str());
        } else if (!previousMissing || *previousMissing != missing) {
            std::string text;
            for (const std::string& step : missing)
                text += step + " ";
            LogMessage(kLogLevelOkay, kLogCategoryDbg, "%s init-status: in-progress ( %s)", name.c_str(), text.c_str());
        }
        previousMissing = missing;
        return missing.empty();
    });
}

bool PreconditionValidator::Recompute()
{
    ready.Update();
    return IsReadyKnownTrue();
}

void PreconditionValidator::AddOnReadyCallback(std::function<void()> callback)
{
    ready.AddObserver([this, callback = std::move(callback)] {
        if (IsReadyKnownTrue())
            callback();
    });
}

MaybeType<Failure, void> CheckServiceAvailable(PreconditionValidator& validator)
{
    if (validator.Recompute())
        return MaybeType<Failure, void>();
    return Failure(400, validator.Name() + "_NOT_AVAILABLE");
}

MaybeType<Failure, void> InitStatus::CheckReady() const
{
    if (missing.empty())
        return MaybeType<Failure, void>();
    std::string text;
    for (const std::string& step : missing)
        text += step + " ";
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s init-status: in-progress ( %s)", name.c_str(), text.c_str());
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return Failure(503, upper + "_NOT_AVAILABLE");
}

}  // namespace Vesk::Client
