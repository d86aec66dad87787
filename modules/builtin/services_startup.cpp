#include "modules/builtin/services_startup.h"

#include <utility>

#include "Ecosystem/ServicesAPI/services_api_handle.h"
#include "Ecosystem/ServicesAPI/Client/services_client.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
namespace {

// The application id of every metrics report of this client.
constexpr char kMetricsApplicationId[] = "ZJQ";

}  // namespace

ServicesStartupSettings ReadServicesStartupSettings(const BindingProperty& systemSettings, const std::string& region)
{
    ServicesStartupSettings settings;
    settings.platformId = systemSettings.GetMember("region_data").GetMember(region).GetMember("vxj_platform_id").ToString();
    settings.metricsCollectorUrl = systemSettings.GetMember("metrics").GetMember("collector_url").ToString();
    return settings;
}

ServicesStartup::ServicesStartup(const ServicesStartupSettings& settings)
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Metrics setup...");
    ServicesAPI::MetricsSettings metricsSettings;
    metricsSettings.collectorUrl = settings.metricsCollectorUrl;
    metrics = ServicesAPI::CreateMetricsRegistry(true, false, std::move(metricsSettings));
    ServicesAPI::MetricsPlatformInfo platform;
    platform.Set(settings.platformId, kMetricsApplicationId);
    metrics->SetCommonAttributes(platform);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Metrics setup... complete");

    ServicesAPI::ServicesSetup setup;
    setup.metrics = metrics.get();
    client = ServicesAPI::StartServices(std::move(setup), settings.platformId);
    if (client)
        handle = std::make_unique<Client::ServicesApiHandle>(Client::MakeServicesApiHandle(*client));
}

ServicesStartup::~ServicesStartup()
{
    Stop();
}

void ServicesStartup::Stop()
{
    handle.reset();
    if (client) {
        client->Shutdown();
        client.reset();
    }
    if (metrics) {
        metrics->Shutdown();
        metrics.reset();
    }
}

}  // namespace Vesk
