// What the plug-in manager carries beyond its own plug-ins: the plug-ins' outgoing web requests,
// the launcher-hosted plug-ins and the plug-ins' assets, with the options that set them up. The
// manager owns one and calls it from its hooks and CoreApi entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plugin-manager/manager/external_plugins.h"
#include "plugin-manager/manager/plugin_assets.h"
#include "plugin-manager/manager/plugin_web_requests.h"

namespace Vesk {
class RemotingServer;
}

namespace Vesk::Client {

class PluginFileSystem;

struct PluginManagerTrafficOptions {
    // The launcher client's local API ("--veskclient-app-port", "--veskclient-auth-token").
    std::optional<uint16_t> launcherPort;
    std::optional<std::string> launcherToken;
    ReconnectInfo reconnectInfo;
    // Certificates (PEM) trusted for the launcher on 127.0.0.1 besides the local authority.
    std::string launcherTrustedPem;
    // Certificates (PEM) the internet client trusts besides the public roots; code only (tests).
    std::string webTrustedPem;
    bool loadSystemRoots = true;
    PluginAssets::RegionLocaleSource regionLocale;
    ExternalPluginClient::Config externalTimings;  // only the timing fields are used
};

class PluginManagerTraffic {
public:
    PluginManagerTraffic(App& app, const PluginFileSystem& files, PluginManagerTrafficOptions options);
    ~PluginManagerTraffic();

    // The manager's initialisation: the "internet" and "externalplugin" queues.
    void RegisterQueues();
    // The manager's routes: the asset routes; keeps the server for the availability events.
    void AddRoutes(RemotingServer& server);
    // The manager's start: the launcher connection when configured.
    void Start();
    // The manager's stop: first refuse and cancel GET/HEAD, at the end close the connection.
    void BeginStopping();
    void Stop();

    PluginWebRequests& Web() { return *web; }
    ExternalPlugins& External() { return *external; }
    PluginAssets& Assets() { return *assets; }

private:
    App& app;
    RemotingServer* server = nullptr;
    std::unique_ptr<PluginWebRequests> web;
    std::unique_ptr<ExternalPlugins> external;
    std::unique_ptr<PluginAssets> assets;
};

}  // namespace Vesk::Client
