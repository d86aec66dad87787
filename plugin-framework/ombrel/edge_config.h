// OmbrelEdgeClientConfig: where a plug-in's edge services live and which are switched on. Two
// settings, the base URL and a structure of service names with enabled flags, come either from
// the client configuration ("qzv.client_settings.ombrel_edge.*") or, in the older arrangement,
// from the install's region entry and the platform-configuration namespace
// "OmbrelEdgeClientEnabledServices"; "qzv.client_settings.ombrel_edge.use_client_config" chooses.
//
// The region URL is read by a job of the plug-in's queue and kept, never from inside a recompute.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/failures/maybe_type.h"
#include "plugin-framework/ombrel/value_mirrors.h"

namespace Vesk::Client {

// The platform configuration's "initial configuration complete" flag, started on first use.
struct PlatformConfigReadySource {
    static constexpr const char* kUri = "/qzv-platform-config/v1/initial-configuration-complete";
    explicit PlatformConfigReadySource(AppModule& owner) : module(&owner) {}
    // Binds and subscribes once.
    void Start();
    // Drops the callbacks and the subscription when started.
    void Stop();
    AppModule* module;
    bool started = false;
    ReadyValue value;
};

// The legacy edge URL: region_data[region].servers.ombrel_edge.ombrel_edge_url, region from the
// install's globals. "OMBREL_EDGE_SETTINGS_UNAVAILABLE" (500) when either read fails.
MaybeType<Failure, std::string> ReadRegionEdgeUrl(AppModule& module);

class OmbrelEdgeClientConfig {
public:
    static constexpr const char* kEnabledServicesUri =
        "/qzv-platform-config/v1/namespaces/OmbrelEdgeClientEnabledServices";

    OmbrelEdgeClientConfig(AppModule& module, PlatformConfigReadySource& platformConfigReady);
    OmbrelEdgeClientConfig(const OmbrelEdgeClientConfig&) = delete;
    OmbrelEdgeClientConfig& operator=(const OmbrelEdgeClientConfig&) = delete;

    // Binds and subscribes everything; only the first call has an effect.
    void Initialize();
    // Drops every observer and subscription this object made (when initialised).
    void Finalize();
    bool IsInitialized() const { return initialized; }

    ComputedValue<std::string> url;
    ComputedValue<BindingProperty> enabledServices;

    ComputedValue<bool>& UseClientConfig() { return useClientConfig; }
    RemoteValue<BindingProperty>& PlatformEnabledServices() { return platformEnabledServices; }

private:
    std::optional<bool> ComputeUseClientConfig();
    std::optional<std::string> ComputeUrl();
    std::optional<BindingProperty> ComputeEnabledServices();
    bool Verbose() const;

    AppModule* module;
    PlatformConfigReadySource* platformConfigReady;
    bool initialized = false;
    ComputedValue<bool> useClientConfig;
    ClientConfigValue<bool> clientUseClientConfig;
    ClientConfigValue<std::string> clientUrl;
    ClientConfigValue<BindingProperty> clientEnabledServices;
    RemoteValue<BindingProperty> platformEnabledServices;
    // The legacy URL as last read; a read is queued when none is kept.
    std::optional<std::string> regionUrl;
    bool regionUrlPending = false;
    std::shared_ptr<OmbrelEdgeClientConfig*> alive;
};

}  // namespace Vesk::Client
