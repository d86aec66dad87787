// The services library as one object graph: two HTTP clients, the services promise context, the
// components, the services environment (edge URL and bearer header), the seven contracts and the
// store. CreateServicesComponents builds it into a ServicesSetup; ServicesClient owns it and runs
// its lifecycle; StartServices does what the start-up does.
//
// Every component's initialisation and environment result is checked: a failing component is
// logged by name and makes Initialize return false.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Contracts/game_session_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/inventory_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/loadouts_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/parties_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/team_builder_contract.h"
#include "Ecosystem/ServicesAPI/Launcher/kzv_client.h"
#include "Ecosystem/ServicesAPI/Session/client_config_provider.h"
#include "Ecosystem/ServicesAPI/Session/token_handler.h"
#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "Ecosystem/ServicesAPI/services_api_handle.h"

namespace Vesk::ServicesAPI {

inline constexpr char kEdgeUrlSetting[] = "qzv.client_settings.ombrel_edge.url";
inline constexpr char kMetricsEnabledSetting[] = "qzv.client_settings.metrics.enabled";

// The edge base URL (from the client configuration) and the bearer header (from the game session
// token) of every contract call.
class ServicesEnvironment {
public:
    ServicesEnvironment(ServicesHttpClient& httpClient, GameSessionTokenSource& gameSession,
                        ClientConfigProvider& clientConfig, MetricsRegistry& metrics);
    ~ServicesEnvironment();
    bool Initialize();
    EdgeUrlValue& EdgeUrl() { return edgeUrl; }

private:
    ServicesHttpClient& httpClient;
    GameSessionTokenSource& gameSession;
    MetricsRegistry& metrics;
    EdgeUrlValue edgeUrl;
    ClientConfigStringBinding edgeUrlBinding;
    uint32_t bindingObserver = 0;
    uint32_t tokenObserver = 0;
    std::weak_ptr<bool> tokenAlive;
};

struct ServicesSetup {
    // Set by the caller before CreateServicesComponents.
    MetricsRegistry* metrics = nullptr;
    ServicesHttpTrust trust;                     // the product's trust by default
    ServicesClocks clocks = ServicesClocks::System();
    ContractSettings contractSettings;           // tests only; empty in the product
    LauncherEnvironmentSettings launcherSettings;

    std::unique_ptr<ServicesHttpClientImpl> httpClient;
    std::unique_ptr<ServicesHttpClientFuturesImpl> futuresHttpClient;
    std::unique_ptr<PromiseContext> promiseContext;
    std::unique_ptr<KZVClient> launcherApiClient;  // none in this system
    std::unique_ptr<TokenStore> tokenStore;
    std::unique_ptr<GameSessionTokenSource> gameSession;
    std::unique_ptr<ClientConfigProvider> clientConfig;
    std::unique_ptr<MessagingNotificationSource> messaging;
    std::unique_ptr<PlayerAliasSource> playerAlias;
    std::unique_ptr<SummonerTokenSource> summonerToken;
    std::unique_ptr<TokenProviderFacade> tokenFacade;
    std::unique_ptr<SmogworxShoppe> store;
    std::unique_ptr<ServicesEnvironment> environment;
    std::unique_ptr<SummonerContractImpl> summoner;
    std::unique_ptr<SmogworxShoppeContractImpl> shoppe;
    std::unique_ptr<InventoryEdgeContractImpl> inventory;
    std::unique_ptr<PartiesEdgeContractImpl> parties;
    std::unique_ptr<GsmEdgeContractImpl> gameServer;
    std::unique_ptr<LoadoutsContractImpl> loadouts;
    std::unique_ptr<TeambuilderEdge::TeambuilderEdgeContractImpl> teamBuilder;
};

// Fills the setup (its metrics set by the caller); false when no registry was given.
bool CreateServicesComponents(ServicesSetup& setup);

class ServicesClient {
public:
    explicit ServicesClient(ServicesSetup&& setup);
    ~ServicesClient();
    ServicesClient(const ServicesClient&) = delete;
    ServicesClient& operator=(const ServicesClient&) = delete;

    bool Initialize(const EnvironmentContext& environment);
    bool ApplyEnvironment(const EnvironmentContext& environment);
    // HTTP completions, a promise pass, then every component (the store last).
    void Update();
    void Shutdown();

    ClientConfigProvider& GetClientConfigProvider() { return *setup.clientConfig; }
    GameSessionTokenSource& GetGameSessionTokenSource() { return *setup.gameSession; }
    SummonerTokenSource& GetSummonerTokenSource() { return *setup.summonerToken; }
    MessagingNotificationSource& GetMessagingNotificationSource() { return *setup.messaging; }
    PlayerAliasSource& GetPlayerAliasSource() { return *setup.playerAlias; }
    TokenStore& GetTokenStore() { return *setup.tokenStore; }
    SmogworxShoppe& GetStore() { return *setup.store; }
    TokenProviderFacade& GetTokenFacade() { return *setup.tokenFacade; }
    PromiseContext& Context() { return *setup.promiseContext; }
    ServicesHttpClientImpl& HttpClient() { return *setup.httpClient; }
    SummonerContractImpl& Summoner() { return *setup.summoner; }
    EdgeUrlValue& EdgeUrl() { return setup.environment->EdgeUrl(); }
    const std::string& PlatformId() const { return platformId; }

private:
    ServicesSetup setup;
    std::string platformId;
    bool initialized = false;
    ClientConfigStringBinding edgeUrlBinding;
};

std::unique_ptr<ServicesClient> CreateServicesClient(ServicesSetup&& setup);

// What the start-up does: "ServicesAPI setup...", the graph, the client, its initialisation
// with the region's platform id (a failure is logged), "ServicesAPI setup... complete".
std::unique_ptr<ServicesClient> StartServices(ServicesSetup&& setup, const std::string& platformId);

// The services-api plug-in's entries into the library. Parts the library lacks are null; their
// entries then do nothing.
class ServicesApiRoutes {
public:
    // messagingSource: the full name of the messaging plug-in, the only accepted sender of
    // messaging data.
    ServicesApiRoutes(ServicesClient& client, std::string messagingSource);
    ServicesApiRoutes(ClientConfigProvider* config, MessagingNotificationSource* messaging, std::string messagingSource);
    ~ServicesApiRoutes();
    ServicesApiRoutes(const ServicesApiRoutes&) = delete;
    ServicesApiRoutes& operator=(const ServicesApiRoutes&) = delete;

    // "/services-api/vesk-message-service/v1/data": body {"path", "data"}, each read as a scalar's
    // text; false (and nothing delivered) for any other sender.
    bool OnMessagingData(const std::string& sender, const BindingProperty& body);
    // A namespace update ("qzv." namespaces and "operational") in scope "public" or "player";
    // other scopes and namespaces are refused with a warning.
    bool OnConfigUpdate(const std::string& name, const std::string& scope, const ConfigValues& values);
    // The metrics switch: false shuts metrics down, the first true enables them; a non-bool value
    // counts as false. The observer is removed with this object.
    void InstallMetricsSwitch(MetricsRegistry& metrics);

private:
    ClientConfigProvider* config = nullptr;
    MessagingNotificationSource* messaging = nullptr;
    std::string messagingSource;
    bool metricsValueReceived = false;
    uint32_t metricsObserver = 0;
};

}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

// The handle of a running services client: every part, and its Update.
ServicesApiHandle MakeServicesApiHandle(ServicesAPI::ServicesClient& client);

}  // namespace Vesk::Client
