// OmbrelEdgeClientConfig: the choice of source and the three computed values.
#include "plugin-framework/ombrel/edge_config.h"

#include "foundation/log_message.h"
#include "plugin-manager/module_templates.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {

void PlatformConfigReadySource::Start()
{
    if (started)
        return;
    value.Initialize(*module);
    value.Subscribe(kUri);
    started = true;
}

void PlatformConfigReadySource::Stop()
{
    if (!started)
        return;
    value.ClearOnReadyCallbacks();
    value.Unsubscribe();
}

MaybeType<Failure, std::string> ReadRegionEdgeUrl(AppModule& module)
{
    MaybeType<Failure, BindingProperty> regions =
        module.RequestLocal<BindingProperty>(kHttpMethodGet, "/data-store/v1/system-settings/region_data");
    if (regions.IsFailed())
        return Failure(500, "OMBREL_EDGE_SETTINGS_UNAVAILABLE");
    MaybeType<Failure, BindingProperty> globals =
        module.RequestLocal<BindingProperty>(kHttpMethodGet, "/data-store/v1/install-settings/globals");
    if (globals.IsFailed())
        return Failure(500, "OMBREL_EDGE_SETTINGS_UNAVAILABLE");
    static const std::string kEmpty;
    const std::string& region = globals->GetMember("region").GetStringOr(kEmpty);
    return regions->GetMember(region)
        .GetMember("servers")
        .GetMember("ombrel_edge")
        .GetMember("ombrel_edge_url")
        .GetStringOr(kEmpty);
}

OmbrelEdgeClientConfig::OmbrelEdgeClientConfig(AppModule& owner, PlatformConfigReadySource& readySource)
    : module(&owner), platformConfigReady(&readySource), alive(std::make_shared<OmbrelEdgeClientConfig*>(this))
{
}

bool OmbrelEdgeClientConfig::Verbose() const
{
    auto* plugin = dynamic_cast<PluginAppModule*>(module);
    return plugin != nullptr && plugin->IsVerboseLogging();
}

void OmbrelEdgeClientConfig::Initialize()
{
    if (initialized)
        return;
    platformEnabledServices.Initialize(*module);
    platformEnabledServices.Subscribe(kEnabledServicesUri);
    clientUseClientConfig.SetDefault(false);
    clientUseClientConfig.Initialize(*module, "qzv.client_settings.ombrel_edge.use_client_config");
    clientUrl.SetDefault(std::string());
    clientUrl.Initialize(*module, "qzv.client_settings.ombrel_edge.url");
    clientEnabledServices.SetDefault(BindingProperty());
    clientEnabledServices.Initialize(*module, "qzv.client_settings.ombrel_edge.enabled_services");

    useClientConfig.Initialize([this] { return ComputeUseClientConfig(); });
    url.Initialize([this] { return ComputeUrl(); });
    enabledServices.Initialize([this] { return ComputeEnabledServices(); });

    clientUrl.Value().AddObserver([this] { url.Update(); });
    platformEnabledServices.AddObserver([this] { enabledServices.Update(); });
    clientEnabledServices.Value().AddObserver([this] { enabledServices.Update(); });
    useClientConfig.AddObserver([this] {
        url.Update();
        enabledServices.Update();
    });
    clientUseClientConfig.Value().AddObserver([this] { useClientConfig.Update(); });

    platformConfigReady->Start();
    platformConfigReady->value.AddOnReadyCallback([this] {
        // A namespace that never arrives counts as empty once the platform configuration is complete.
        platformEnabledServices.ReceiveValue(BindingProperty());
        useClientConfig.Update();
    });
    initialized = true;
}

void OmbrelEdgeClientConfig::Finalize()
{
    if (!initialized)
        return;
    url.ClearObservers();
    enabledServices.ClearObservers();
    useClientConfig.ClearObservers();
    platformEnabledServices.Unsubscribe();
    clientUseClientConfig.Unsubscribe();
    clientUrl.Unsubscribe();
    clientEnabledServices.Unsubscribe();
    alive.reset();
}

std::optional<bool> OmbrelEdgeClientConfig::ComputeUseClientConfig()
{
    if (clientUseClientConfig.HasValue()) {
        const bool value = clientUseClientConfig.Get();
        if (Verbose())
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "OmbrelEdgeClientConfig: ClientConfig is available: %s",
                       value ? "Enabled" : "Disabled");
        return value;
    }
    if (platformConfigReady->value.IsBound() && platformConfigReady->value.IsReady()) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg,
                   "OmbrelEdgeClientConfig: ClientConfig is not available: using legacy configuration");
        return false;
    }
    return std::nullopt;
}

std::optional<std::string> OmbrelEdgeClientConfig::ComputeUrl()
{
    if (!useClientConfig.HasValue())
        return std::nullopt;
    if (useClientConfig.Get()) {
        if (!clientUrl.HasValue() || clientUrl.Get().empty())
            return std::nullopt;
        if (Verbose())
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "OmbrelEdgeClientConfig: URL configured from Client Config: %s",
                       clientUrl.Get().c_str());
        return clientUrl.Get();
    }
    if (regionUrl) {
        if (regionUrl->empty())
            return std::nullopt;
        if (Verbose())
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "OmbrelEdgeClientConfig: URL configured from System YAML: %s",
                       regionUrl->c_str());
        return *regionUrl;
    }
    if (!regionUrlPending && alive != nullptr) {
        // Two local requests: made by a job of the plug-in's queue, never inside this recompute.
        regionUrlPending = true;
        std::weak_ptr<OmbrelEdgeClientConfig*> weak = alive;
        AppModule* owner = module;
        owner->QueueJobAt(
            "OmbrelEdgeClientConfig: region URL",
            [weak, owner] {
                if (weak.expired())
                    return;
                MaybeType<Failure, std::string> read = ReadRegionEdgeUrl(*owner);
                std::shared_ptr<OmbrelEdgeClientConfig*> self = weak.lock();
                if (self == nullptr)
                    return;
                OmbrelEdgeClientConfig& config = **self;
                config.regionUrlPending = false;
                if (read.IsFailed())
                    return;  // stays unknown; a later change of the sources reads again
                config.regionUrl = std::move(*read);
                config.url.Update();
            },
            owner->Now());
    }
    return std::nullopt;
}

std::optional<BindingProperty> OmbrelEdgeClientConfig::ComputeEnabledServices()
{
    if (!useClientConfig.HasValue())
        return std::nullopt;
    if (useClientConfig.Get()) {
        if (!clientEnabledServices.HasValue())
            return std::nullopt;
        return clientEnabledServices.Get();
    }
    if (platformEnabledServices.IsBound() && platformEnabledServices.HasValue())
        return platformEnabledServices.Get();
    return std::nullopt;
}

}  // namespace Vesk::Client
