// The client configuration the services library needs, handed over by the services-api plug-in
// per namespace and scope ("public" 0, "player" 1). A store waits until every registered
// namespace has both scopes, then publishes every key at once; later updates are published per
// namespace, and a key that left its namespace is published without a value.
//
// Only registered namespaces decide completeness: an update of any other namespace is kept (and
// published once the store is complete) but cannot hold the configuration back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Session/services_component.h"
#include "Ecosystem/ServicesAPI/observable_value.h"
#include "Ecosystem/ServicesAPI/services_types.h"

namespace Vesk::ServicesAPI {

using ConfigValue = ObservableValue<std::optional<BindingProperty>>;
using ConfigValues = std::map<std::string, BindingProperty>;

inline constexpr char kClientSettingsNamespace[] = "qzv.client_settings";
inline constexpr char kExperimentsNamespace[] = "qzv.experiments";
inline constexpr char kOperationalNamespace[] = "operational";

enum ConfigScope : int { kConfigScopePublic = 0, kConfigScopePlayer = 1 };

class ClientConfigStore {
public:
    void RegisterNamespaces(const std::vector<std::string>& names);
    void SetNamespaceValues(const std::string& name, const ConfigValues& values, int scope);
    // Marks the namespace's player scope as received with no values (public-only namespaces).
    void MarkPlayerScopeEmpty(const std::string& name);
    void CompleteNamespace(const std::string& name);

    bool IsComplete() const;
    ConfigValue& Value(const std::string& key);
    ObservableValue<bool>& Ready() { return ready; }
    // Forgets namespaces and closes every value. References handed out stay valid (closed).
    void Clear();

private:
    struct NamespaceState {
        ConfigValues publicValues;
        ConfigValues playerValues;
        bool publicReceived = false;
        bool playerReceived = false;
        bool isRegistered = false;
        std::optional<ConfigValues> Merged() const;
    };
    void Publish(const std::string& key, const BindingProperty& value);
    void DeliverAll();
    void DeliverNamespace(const std::string& name);

    std::map<std::string, std::unique_ptr<ConfigValue>> values;
    std::vector<std::unique_ptr<ConfigValue>> closedValues;
    std::map<std::string, NamespaceState> namespaces;
    ObservableValue<bool> ready{false};
    bool registered = false;
};

class ClientConfigProvider final : public ServicesComponent {
public:
    ClientConfigProvider();

    bool Initialize() override { return true; }
    // Registers "qzv.client_settings", "qzv.experiments" and the environment's extra namespaces.
    bool ApplyEnvironment(const EnvironmentContext& environment) override;
    void Shutdown() override;
    void Update() override {}

    bool IsReady() const { return ready.Get(); }
    ObservableValue<bool>& Ready() { return ready; }
    bool HasValue(const std::string& key) { return GetValue(key).Get().has_value(); }
    // Keys beginning with "operational" live in the operational store.
    ConfigValue& GetValue(const std::string& key);
    void RegisterNamespaces(const std::vector<std::string>& names);

    ClientConfigStore& General() { return general; }
    ClientConfigStore& Operational() { return operational; }
    // The plug-in's entry: "operational" goes to the operational store, the rest to the general.
    void SetNamespaceValues(const std::string& name, const ConfigValues& values, int scope);

private:
    ClientConfigStore general;
    ClientConfigStore operational;
    // Recomputed, and published, whenever a store publishes its readiness; once true, it stays.
    ComputedObservableValue<bool> ready{
        false, [this](const bool& current) { return current || (general.Ready().Get() && operational.Ready().Get()); }};
};

// A text setting that follows one configuration key: an empty or missing value publishes none, a
// text publishes the text, any other kind is not published (the previous text stays).
class ClientConfigStringBinding final : public ObservableValue<Optional<AString>> {
public:
    ClientConfigStringBinding(const std::string& key, ClientConfigProvider& provider);
    ~ClientConfigStringBinding() override;

private:
    ConfigValue* source;
    std::weak_ptr<bool> sourceAlive;
    uint32_t observer = 0;
};

}  // namespace Vesk::ServicesAPI
