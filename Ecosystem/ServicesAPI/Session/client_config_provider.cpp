#include "Ecosystem/ServicesAPI/Session/client_config_provider.h"

namespace Vesk::ServicesAPI {

std::optional<ConfigValues> ClientConfigStore::NamespaceState::Merged() const
{
    if (!publicReceived || !playerReceived)
        return std::nullopt;
    ConfigValues merged = publicValues;
    for (const auto& entry : playerValues)
        if (!entry.second.IsEmpty())
            merged[entry.first] = entry.second;
    return merged;
}

void ClientConfigStore::RegisterNamespaces(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        namespaces[name].isRegistered = true;
    registered = true;
}

void ClientConfigStore::SetNamespaceValues(const std::string& name, const ConfigValues& newValues, int scope)
{
    NamespaceState& state = namespaces[name];
    if (scope == kConfigScopePublic) {
        state.publicValues = newValues;
        state.publicReceived = true;
    } else if (scope == kConfigScopePlayer) {
        state.playerValues = newValues;
        state.playerReceived = true;
    } else {
        return;
    }
    CompleteNamespace(name);
}

void ClientConfigStore::MarkPlayerScopeEmpty(const std::string& name)
{
    NamespaceState& state = namespaces[name];
    state.playerValues.clear();
    state.playerReceived = true;
}

void ClientConfigStore::CompleteNamespace(const std::string& name)
{
    if (!IsComplete())
        return;
    if (!ready.Get()) {
        DeliverAll();
        ready.Set(true);
    } else {
        DeliverNamespace(name);
    }
}

bool ClientConfigStore::IsComplete() const
{
    if (!registered)
        return false;
    for (const auto& entry : namespaces)
        if (entry.second.isRegistered && !(entry.second.publicReceived && entry.second.playerReceived))
            return false;
    return true;
}

ConfigValue& ClientConfigStore::Value(const std::string& key)
{
    auto& slot = values[key];
    if (!slot)
        slot = std::make_unique<ConfigValue>();
    return *slot;
}

void ClientConfigStore::Publish(const std::string& key, const BindingProperty& value)
{
    if (value.IsEmpty())
        Value(key).Set(std::nullopt);
    else
        Value(key).Set(value);
}

void ClientConfigStore::DeliverAll()
{
    for (const auto& state : namespaces)
        if (std::optional<ConfigValues> merged = state.second.Merged())
            for (const auto& entry : *merged)
                Publish(entry.first, entry.second);
}

void ClientConfigStore::DeliverNamespace(const std::string& name)
{
    std::optional<ConfigValues> merged = namespaces[name].Merged();
    if (!merged)
        return;
    const std::string prefix = name + ".";
    std::vector<std::string> vanished;
    for (const auto& entry : values)
        if (entry.first.compare(0, prefix.size(), prefix) == 0 && merged->count(entry.first) == 0)
            vanished.push_back(entry.first);
    for (const auto& entry : *merged)
        Publish(entry.first, entry.second);
    for (const std::string& key : vanished)
        Value(key).Set(std::nullopt);
}

void ClientConfigStore::Clear()
{
    namespaces.clear();
    for (auto& entry : values) {
        entry.second->Close();
        closedValues.push_back(std::move(entry.second));
    }
    values.clear();
}

ClientConfigProvider::ClientConfigProvider()
{
    general.Ready().AddObserver([this](const bool&, uint32_t) { ready.Recompute(); });
    operational.Ready().AddObserver([this](const bool&, uint32_t) { ready.Recompute(); });
}

bool ClientConfigProvider::ApplyEnvironment(const EnvironmentContext& environment)
{
    std::vector<std::string> names{kClientSettingsNamespace, kExperimentsNamespace};
    names.insert(names.end(), environment.extraConfigNamespaces.begin(), environment.extraConfigNamespaces.end());
    RegisterNamespaces(names);
    return true;
}

void ClientConfigProvider::RegisterNamespaces(const std::vector<std::string>& names)
{
    general.RegisterNamespaces(names);
    operational.RegisterNamespaces({kOperationalNamespace});
    operational.MarkPlayerScopeEmpty(kOperationalNamespace);
    operational.CompleteNamespace(kOperationalNamespace);
}

void ClientConfigProvider::Shutdown()
{
    general.Clear();
    operational.Clear();
}

ConfigValue& ClientConfigProvider::GetValue(const std::string& key)
{
    if (key.compare(0, sizeof(kOperationalNamespace) - 1, kOperationalNamespace) == 0)
        return operational.Value(key);
    return general.Value(key);
}

void ClientConfigProvider::SetNamespaceValues(const std::string& name, const ConfigValues& newValues, int scope)
{
    (name == kOperationalNamespace ? operational : general).SetNamespaceValues(name, newValues, scope);
}

ClientConfigStringBinding::ClientConfigStringBinding(const std::string& key, ClientConfigProvider& provider)
    : source(&provider.GetValue(key)), sourceAlive(source->AliveToken())
{
    observer = source->AddObserver([this](const std::optional<BindingProperty>& value, uint32_t) {
        if (!value || value->IsEmpty()) {
            Set(Optional<AString>());
            return;
        }
        if (!value->IsString())
            return;
        static const std::string kNone;
        Set(Optional<AString>(AString(value->GetStringOr(kNone).c_str())));
    });
}

ClientConfigStringBinding::~ClientConfigStringBinding()
{
    std::shared_ptr<bool> alive = sourceAlive.lock();
    if (alive && *alive && !source->IsClosed())
        source->RemoveObserver(observer);
}

}  // namespace Vesk::ServicesAPI
