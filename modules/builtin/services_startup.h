// Metrics and the services library as start-up makes them: the metrics registry with the platform
// facts, then the services graph initialised for the region's platform id, and the handle that every
// plug-in's start-up record carries. Nothing here waits for the network: the library asks nothing of
// the online services until the plug-ins hand it an edge URL and tokens, and metrics report nothing
// until the services-api plug-in enables them.
//
//   ServicesStartup services(ReadServicesStartupSettings(systemSettings, region));
//   startup.servicesApi = services.Handle();    // borrowed by the plug-ins
//   ... the plug-in manager runs and is destroyed ...
//   services.Stop();                             // the library, then metrics
#pragma once

#include <memory>
#include <string>

namespace Vesk {
class BindingProperty;
}

namespace Vesk::ServicesAPI {
class MetricsRegistry;
class ServicesClient;
}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {
struct ServicesApiHandle;
}

namespace Vesk {

struct ServicesStartupSettings {
    // "region_data" / <region> / "vxj_platform_id" (empty when the region has none).
    std::string platformId;
    // "metrics" / "collector_url": where metrics reports go (https); empty: nowhere.
    std::string metricsCollectorUrl;
};

ServicesStartupSettings ReadServicesStartupSettings(const BindingProperty& systemSettings, const std::string& region);

// Main thread: made after the built-in modules, stopped after the plug-in manager is gone.
class ServicesStartup {
public:
    // "Metrics setup...", the registry (standard reporters only) with the platform id and the
    // application id "ZJQ", "Metrics setup... complete"; then "ServicesAPI setup...", the graph,
    // the client initialised with the platform id, "ServicesAPI setup... complete".
    explicit ServicesStartup(const ServicesStartupSettings& settings);
    // Stops what Stop has not.
    ~ServicesStartup();
    ServicesStartup(const ServicesStartup&) = delete;
    ServicesStartup& operator=(const ServicesStartup&) = delete;

    // The client shut down and deleted, then the registry shut down and deleted. Once; later calls
    // do nothing. Nothing may use the handle or the registry any more.
    void Stop();

    // Null once stopped, or when the library could not be made.
    Client::ServicesApiHandle* Handle() { return handle.get(); }
    ServicesAPI::MetricsRegistry* Metrics() { return metrics.get(); }

private:
    std::unique_ptr<ServicesAPI::MetricsRegistry> metrics;
    std::unique_ptr<ServicesAPI::ServicesClient> client;
    std::unique_ptr<Client::ServicesApiHandle> handle;
};

}  // namespace Vesk
