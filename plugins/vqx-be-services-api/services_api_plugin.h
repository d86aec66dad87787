// The services-api plug-in: the local-API front of the process's services library. Other
// plug-ins push into it what the library needs (bearer tokens, client-config namespaces,
// messaging-service messages, the player's alias); it drives the library's update every 0.05 s on
// its own queue, where other plug-ins also run their calls of the library by direct requests.
//
// Every route takes calls from plug-ins only (the caller the plug-in manager stamps); a call from
// the local API's outside clients is answered 403 "Forbidden". Messaging data is taken from the
// messaging plug-in only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Ecosystem/ServicesAPI/services_api_handle.h"
#include "plugin-framework/ombrel/ombrel_plugin.h"

namespace Vesk::ServicesAPI {
class MetricsRegistry;
class ServicesApiRoutes;
}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

inline constexpr char kServicesApiShortName[] = "services-api";
inline constexpr char kServicesApiUpdateTimer[] = "services-api.update";
// The only plug-in whose messaging data the library takes.
inline constexpr char kMessagingPluginName[] = "vqx-be-vesk-messaging-service";

class ServicesAPIPlugin final : public OmbrelPlugin {
public:
    ServicesAPIPlugin();
    ~ServicesAPIPlugin() override;

    void RegisterApi() override;
    bool Initialize() override;

private:
    void RegisterTokenRoutes();
    void RegisterConfigRoute();
    void RegisterMessagingRoute();
    void RegisterAliasRoute();
    void StopLibraryUse();

    ServicesApiHandle* library = nullptr;
    ServicesAPI::MetricsRegistry* metrics = nullptr;
    ServicesAPI::ClientConfigProvider* configStore = nullptr;
    ServicesAPI::PlayerAliasSource* identityHolder = nullptr;
    ServicesAPI::TokenStore* playerSessionTokenHolder = nullptr;
    ServicesAPI::GameSessionTokenSource* gameSessionTokenHolder = nullptr;
    ServicesAPI::MessagingNotificationSource* messagingTable = nullptr;
    std::unique_ptr<ServicesAPI::ServicesApiRoutes> routes;  // configuration, messaging, metrics switch
    uint32_t summonerTokenObserver = 0;
    bool timerStarted = false;
};

// The plug-in's factory: creates it, copies the start-up record, reads the verbose switch and
// registers it under "services-api".
void CreateServicesApiPlugin(PluginFactoryResult* out, const AppModuleStartupInfo* info);

// The text written to logs in place of a token: its length only.
std::string RedactedTokenForLog(const std::string& token);

}  // namespace Vesk::Client
