// The App's registration with service discovery: the instance record of the local API and the
// two discovery clients (the region's servers and the command line's server).
#include <string>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "discovery/discovery_client.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"

namespace Vesk::Client {
namespace {

constexpr const char* kDiscoveryUrlOption = "register-with-service-discovery-url";

std::string DiscoveryApplicationName(const std::string& applicationName)
{
    return "VESKCLIENT." + applicationName;
}

std::string DiscoveryInstanceName(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// The version text up to its last "." (the whole text when it has none).
std::string VersionWithoutBuild(const std::string& version)
{
    const size_t dot = version.rfind('.');
    return dot == std::string::npos ? version : version.substr(0, dot);
}

}  // namespace

Discovery::InstanceInfo App::BuildDiscoveryInstance() const
{
    std::string vipAddress = kDefaultDiscoveryVipAddress;
    if (installSettings != nullptr) {
        const BindingProperty& setting = installSettings->GetMember("app").GetMember("service_discovery_vip_address");
        if (setting.IsString() && !setting.ToString().empty())
            vipAddress = setting.ToString();
    }
    Discovery::InstanceInfo info;
    info.hostName = DiscoveryInstanceName(appPort);
    info.app = DiscoveryApplicationName(options.applicationName);
    info.ipAddr = listenAddress;
    info.status = Discovery::InstanceStatus::Up;
    info.vipAddresses = {vipAddress};
    info.port = options.insecure || options.useHttp ? appPort : 0;
    info.securePort = appPort;
    info.metadata["app-version"] = VersionWithoutBuild(options.version);
    info.metadata["service-location"] = vipAddress;
    info.metadata["branch"] = buildInfo.branch;
    info.metadata["patchline"] = buildInfo.patchline;
    info.metadata["patchline-visible-name"] = buildInfo.patchlineVisibleName;
    if (options.developerFeatures) {
        info.metadata["contracturi-vesk.swagger:1.2.0"] =
            std::string(options.useHttp ? "http" : "https") + "://" + DiscoveryInstanceName(appPort) + "/swagger";
    }
    return info;
}

void App::RegisterWithServiceDiscovery()
{
    const Discovery::InstanceInfo info = BuildDiscoveryInstance();
    // The App's settings are the client's defaults: worker on, heartbeats 30 s, 5 s between
    // writes, refreshes 60 s, DNS 1800 s, no texts, no flags.
    Discovery::DiscoveryClientConfig config;
    if (steps.adjustDiscoveryConfig)
        steps.adjustDiscoveryConfig(config);

    if (installSettings != nullptr && steps.installRegion) {
        const BindingProperty& urls = installSettings->GetMember("region_data")
                                          .GetMember(steps.installRegion())
                                          .GetMember("servers")
                                          .GetMember("service_discovery_urls");
        if (urls.IsCollection()) {
            std::vector<std::string> servers;
            for (size_t i = 0; i < urls.GetSize(); ++i)
                servers.push_back(urls.GetElement(i).ToString());
            configDiscoveryClient = Discovery::CreateDiscoveryClient(servers, config);
            if (configDiscoveryClient)
                configDiscoveryClient->RegisterInstance(info);
            else
                LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to create the config discovery client.");
        }
    }

    const std::optional<std::string> url = GetOptionValue(kDiscoveryUrlOption, options.arguments);
    if (url && !url->empty()) {
        commandLineDiscoveryClient = Discovery::CreateDiscoveryClient({*url}, config);
        if (commandLineDiscoveryClient)
            commandLineDiscoveryClient->RegisterInstance(info);
        else
            LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to create the command line discovery client.");
    }
}

void App::UnregisterFromServiceDiscovery()
{
    const std::string application = DiscoveryApplicationName(options.applicationName);
    const std::string instance = DiscoveryInstanceName(appPort);
    if (commandLineDiscoveryClient)
        commandLineDiscoveryClient->UnregisterInstance(application, instance);
    if (configDiscoveryClient)
        configDiscoveryClient->UnregisterInstance(application, instance);
}

}  // namespace Vesk::Client
