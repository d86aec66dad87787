#include "plugin-manager/manager/plugin_manager_traffic.h"

#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {
namespace {

const char* AvailabilityName(ExternalPluginsAvailability state)
{
    switch (state) {
    case ExternalPluginsAvailability::NotAvailable: return "NotAvailable";
    case ExternalPluginsAvailability::Preparing: return "Preparing";
    case ExternalPluginsAvailability::Connected: return "Connected";
    case ExternalPluginsAvailability::Recovering: return "Recovering";
    case ExternalPluginsAvailability::Error: return "Error";
    }
    return "NotAvailable";
}

}  // namespace

PluginManagerTraffic::PluginManagerTraffic(App& owner, const PluginFileSystem& files,
                                           PluginManagerTrafficOptions options)
    : app(owner)
{
    // The internet client trusts the public roots only: never the local API's own authority. Its
    // worker decodes them before its first transfer, not here on the start's path.
    HttpClientOptions web_options;
    web_options.loadBuiltinRoots = true;
    web_options.trustedCertificatesPem = options.webTrustedPem;
    web_options.loadSystemRoots = options.loadSystemRoots;
    web_options.collectCertificateChain = true;
    web_options.maxHostConnections = 2;
    web_options.defaultAccept = "application/json";
    web = std::make_unique<PluginWebRequests>(app, web_options);

    ExternalPlugins::Settings settings;
    settings.port = options.launcherPort;
    settings.token = options.launcherToken;
    settings.reconnectInfo = std::move(options.reconnectInfo);
    settings.trustedPem = std::move(options.launcherTrustedPem);
    settings.timings = options.externalTimings;
    settings.publish = [this](const ExternalPluginsResource& value) {
        if (server == nullptr)
            return;
        BindingProperty data = BindingProperty::NewStructure();
        data["state"].SetString(AvailabilityName(value.state));
        data["errorString"].SetString(value.errorString);
        PublishResourceEvent(*server, kExternalPluginsAvailabilityUri, PluginResourceEventType::Update, data,
                             kResourceEventOnBoth);
    };
    external = std::make_unique<ExternalPlugins>(app, std::move(settings));
    assets = std::make_unique<PluginAssets>(files, std::move(options.regionLocale));
}

PluginManagerTraffic::~PluginManagerTraffic()
{
    Stop();
}

void PluginManagerTraffic::RegisterQueues()
{
    web->RegisterQueue();
    external->RegisterQueue();
}

void PluginManagerTraffic::AddRoutes(RemotingServer& routes)
{
    server = &routes;
    DeclareResourceEvent(routes, kExternalPluginsAvailabilityUri);
    RegisterAssetRoutes(routes, *assets);
}

void PluginManagerTraffic::Start()
{
    external->Start(server);
}

void PluginManagerTraffic::BeginStopping()
{
    web->BeginStopping();
}

void PluginManagerTraffic::Stop()
{
    web->BeginStopping();
    external->Stop();
}

}  // namespace Vesk::Client
