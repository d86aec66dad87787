#include "Ecosystem/ServicesAPI/Client/services_client.h"

#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {

// ---- Environment ------------------------------------------------------------------------------

ServicesEnvironment::ServicesEnvironment(ServicesHttpClient& httpClient, GameSessionTokenSource& gameSession,
                                         ClientConfigProvider& clientConfig, MetricsRegistry& metrics)
    : httpClient(httpClient), gameSession(gameSession), metrics(metrics), edgeUrlBinding(kEdgeUrlSetting, clientConfig)
{
}

ServicesEnvironment::~ServicesEnvironment()
{
    // The game session source may already be gone (the client deletes it first).
    std::shared_ptr<bool> live = tokenAlive.lock();
    if (tokenObserver != 0 && live && *live && !gameSession.GameSessionToken().IsClosed())
        gameSession.GameSessionToken().RemoveObserver(tokenObserver);
}

bool ServicesEnvironment::Initialize()
{
    if (bindingObserver == 0) {
        // A value without a URL keeps the last URL.
        bindingObserver = edgeUrlBinding.AddObserver([this](const Optional<AString>& url, uint32_t) {
            if (url.HasValue())
                edgeUrl.Set(url);
        });
    }
    if (tokenObserver == 0) {
        tokenAlive = gameSession.GameSessionToken().AliveToken();
        tokenObserver = gameSession.GameSessionToken().AddObserver(
            [this](const OptionalText& token, uint32_t) { ApplyBearerHeaders(httpClient, token); });
    }
    return true;
}

// ---- Set-up -----------------------------------------------------------------------------------

bool CreateServicesComponents(ServicesSetup& setup)
{
    if (setup.metrics == nullptr)
        return false;
    setup.httpClient = std::make_unique<ServicesHttpClientImpl>(setup.trust);
    setup.futuresHttpClient = std::make_unique<ServicesHttpClientFuturesImpl>(setup.trust);
    setup.promiseContext = std::make_unique<PromiseContext>();
    PromiseContext& context = *setup.promiseContext;
    setup.tokenStore = std::make_unique<TokenStore>(context);
    setup.gameSession = std::make_unique<GameSessionTokenSource>(context);
    setup.clientConfig = std::make_unique<ClientConfigProvider>();
    setup.messaging = std::make_unique<MessagingNotificationSource>();
    setup.playerAlias = std::make_unique<PlayerAliasSource>();
    setup.environment =
        std::make_unique<ServicesEnvironment>(*setup.httpClient, *setup.gameSession, *setup.clientConfig, *setup.metrics);
    ServicesHttpClient* client = setup.httpClient.get();
    EdgeUrlValue* edgeUrl = &setup.environment->EdgeUrl();
    MetricsRegistry* metrics = setup.metrics;
    setup.summoner = std::make_unique<SummonerContractImpl>(client, edgeUrl, metrics);
    setup.shoppe = std::make_unique<SmogworxShoppeContractImpl>(client, edgeUrl, metrics);
    setup.inventory = std::make_unique<InventoryEdgeContractImpl>(client, edgeUrl, metrics);
    setup.parties = std::make_unique<PartiesEdgeContractImpl>(client, edgeUrl, metrics);
    setup.gameServer = std::make_unique<GsmEdgeContractImpl>(client, edgeUrl, metrics);
    setup.loadouts = std::make_unique<LoadoutsContractImpl>(client, edgeUrl, metrics);
    setup.teamBuilder = std::make_unique<TeambuilderEdge::TeambuilderEdgeContractImpl>(client, edgeUrl, metrics);
    for (ServiceContractBase* contract :
         std::initializer_list<ServiceContractBase*>{setup.summoner.get(), setup.shoppe.get(), setup.inventory.get(),
                                                     setup.parties.get(), setup.gameServer.get(), setup.loadouts.get(),
                                                     setup.teamBuilder.get()})
        contract->SetSettings(setup.contractSettings);
    setup.summonerToken = std::make_unique<SummonerTokenSource>(std::make_unique<SummonerTokenHandler>(
        context, setup.clocks, *setup.summoner, *setup.tokenStore, *setup.messaging, *setup.clientConfig));
    setup.tokenFacade = std::make_unique<TokenProviderFacade>(*setup.tokenStore, *setup.gameSession, *setup.summonerToken);
    setup.store = std::make_unique<SmogworxShoppe>(*setup.shoppe, *setup.messaging, *setup.tokenFacade, *setup.metrics,
                                                   context, setup.clocks);
    return true;
}

// ---- Client -----------------------------------------------------------------------------------

ServicesClient::ServicesClient(ServicesSetup&& ownedSetup)
    : setup(std::move(ownedSetup)), edgeUrlBinding(kEdgeUrlSetting, *setup.clientConfig)
{
}

ServicesClient::~ServicesClient()
{
    setup.promiseContext->CancelAll();
    setup.gameSession.reset();
    setup.summonerToken.reset();
    setup.clientConfig.reset();
    setup.messaging.reset();
    setup.tokenFacade.reset();
    setup.playerAlias.reset();
    setup.tokenStore.reset();
    setup.store.reset();
    // The contracts observe the environment's edge URL: they go first.
    setup.teamBuilder.reset();
    setup.loadouts.reset();
    setup.gameServer.reset();
    setup.parties.reset();
    setup.inventory.reset();
    setup.shoppe.reset();
    setup.summoner.reset();
    setup.environment.reset();
    setup.futuresHttpClient.reset();
    setup.httpClient.reset();
    setup.launcherApiClient.reset();
    setup.promiseContext.reset();
}

namespace {

struct Named {
    const char* name;
    ServicesComponent* component;
};

}  // namespace

bool ServicesClient::Initialize(const EnvironmentContext& environment)
{
    if (initialized)
        return false;
    bool ok = true;
    auto run = [&ok](const char* name, bool result) {
        if (!result) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "ServicesAPI: %s failed to initialise", name);
            ok = false;
        }
    };
    run("game session", setup.gameSession->Initialize());
    run("player alias", setup.playerAlias->Initialize());
    run("token store", setup.tokenStore->Initialize());
    run("environment", setup.environment->Initialize());
    run("token facade", setup.tokenFacade->Initialize());
    run("summoner token", setup.summonerToken->Initialize());
    run("store", setup.store->Initialize());
    run("messaging", setup.messaging->Initialize());
    run("client configuration", setup.clientConfig->Initialize());
    if (!ok)
        return false;
    platformId = environment.platformId;
    if (!ApplyEnvironment(environment))
        return false;
    initialized = true;
    return true;
}

bool ServicesClient::ApplyEnvironment(const EnvironmentContext& environment)
{
    if (setup.launcherApiClient) {
        MaybeType<Failure, void> selected = setup.launcherApiClient->SelectEnvironment(
            environment.platformId, environment.clientId, environment.productId, std::nullopt, setup.launcherSettings);
        if (selected.IsFailed())
            return false;
    }
    const Named components[] = {
        {"game session", setup.gameSession.get()},   {"player alias", setup.playerAlias.get()},
        {"token store", setup.tokenStore.get()},     {"token facade", setup.tokenFacade.get()},
        {"summoner token", setup.summonerToken.get()}, {"store", setup.store.get()},
        {"messaging", setup.messaging.get()},        {"client configuration", setup.clientConfig.get()},
    };
    bool ok = true;
    for (const Named& entry : components) {
        if (!entry.component->ApplyEnvironment(environment)) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "ServicesAPI: %s refused the environment", entry.name);
            ok = false;
        }
    }
    return ok;
}

void ServicesClient::Update()
{
    setup.futuresHttpClient->ProcessCompletions();
    setup.httpClient->ProcessCompletions();
    setup.promiseContext->Process(true);
    setup.gameSession->Update();
    setup.playerAlias->Update();
    setup.tokenStore->Update();
    setup.tokenFacade->Update();
    setup.clientConfig->Update();
    setup.messaging->Update();
    setup.summonerToken->Update();
    setup.store->Update();
}

void ServicesClient::Shutdown()
{
    setup.gameSession->Shutdown();
    setup.playerAlias->Shutdown();
    setup.tokenStore->Shutdown();
    setup.tokenFacade->Shutdown();
    setup.summonerToken->Shutdown();
    setup.store->Shutdown();  // before the messaging topics close, so it can leave its topic
    setup.messaging->Shutdown();
    setup.clientConfig->Shutdown();
    setup.promiseContext->CancelAll();
}

std::unique_ptr<ServicesClient> CreateServicesClient(ServicesSetup&& setup)
{
    return std::make_unique<ServicesClient>(std::move(setup));
}

std::unique_ptr<ServicesClient> StartServices(ServicesSetup&& setup, const std::string& platformId)
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "ServicesAPI setup...");
    if (!CreateServicesComponents(setup)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "ServicesAPI setup failed: no metrics registry");
        return nullptr;
    }
    std::unique_ptr<ServicesClient> client = CreateServicesClient(std::move(setup));
    EnvironmentContext environment;
    environment.SetPlatformId(platformId);
    if (!client->Initialize(environment))
        LogMessage(kLogLevelError, kLogCategoryDbg, "ServicesAPI initialisation failed");
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "ServicesAPI setup... complete");
    return client;
}

// ---- Routes -----------------------------------------------------------------------------------

ServicesApiRoutes::ServicesApiRoutes(ServicesClient& client, std::string messagingSource)
    : ServicesApiRoutes(&client.GetClientConfigProvider(), &client.GetMessagingNotificationSource(),
                        std::move(messagingSource))
{
}

ServicesApiRoutes::ServicesApiRoutes(ClientConfigProvider* config, MessagingNotificationSource* messaging,
                                     std::string messagingSource)
    : config(config), messaging(messaging), messagingSource(std::move(messagingSource))
{
}

ServicesApiRoutes::~ServicesApiRoutes()
{
    if (metricsObserver != 0 && config != nullptr)
        config->GetValue(kMetricsEnabledSetting).RemoveObserver(metricsObserver);
}

bool ServicesApiRoutes::OnMessagingData(const std::string& sender, const BindingProperty& body)
{
    if (messaging == nullptr)
        return false;
    if (messagingSource.empty() || sender != messagingSource) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Messaging data refused from another sender");
        return false;
    }
    // Scalars give their text form (a number its digits); other values the empty text.
    const std::string path = body.GetMember("path").ToString();
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Notifying: %s", path.c_str());
    messaging->Notify(path, body.GetMember("data").ToString());
    return true;
}

bool ServicesApiRoutes::OnConfigUpdate(const std::string& name, const std::string& scope, const ConfigValues& values)
{
    int scopeId;
    if (scope == "public") {
        scopeId = kConfigScopePublic;
    } else if (scope == "player") {
        scopeId = kConfigScopePlayer;
    } else {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Recieved config update for unexpected scope: %s", scope.c_str());
        return false;
    }
    if (name.rfind("qzv.", 0) != 0 && name != kOperationalNamespace) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "Recieved config update for unexpected namespace: %s",
                   name.c_str());
        return false;
    }
    if (config == nullptr)
        return false;
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Updating config: %s (%s)", name.c_str(), scope.c_str());
    config->SetNamespaceValues(name, values, scopeId);
    return true;
}

void ServicesApiRoutes::InstallMetricsSwitch(MetricsRegistry& metrics)
{
    if (config == nullptr || metricsObserver != 0)
        return;
    metricsObserver = config->GetValue(kMetricsEnabledSetting).AddObserver(
        [this, &metrics](const std::optional<BindingProperty>& value, uint32_t) {
            static const std::string kNone;
            if (!value || value->IsEmpty() || (value->IsString() && value->GetStringOr(kNone).empty()))
                return;  // no content
            if (!value->GetBoolOr(false))
                metrics.Shutdown();  // final: a later true does not enable again
            else if (!metricsValueReceived)
                metrics.SetEnabled(true);
            metricsValueReceived = true;
        });
}

}  // namespace Vesk::ServicesAPI

namespace Vesk::Client {

ServicesApiHandle MakeServicesApiHandle(ServicesAPI::ServicesClient& client)
{
    ServicesApiHandle handle;
    handle.configStore = &client.GetClientConfigProvider();
    handle.identityHolder = &client.GetPlayerAliasSource();
    handle.playerSessionTokenHolder = &client.GetTokenStore();
    handle.gameSessionTokenHolder = &client.GetGameSessionTokenSource();
    handle.messagingTable = &client.GetMessagingNotificationSource();
    handle.summonerTokens = &client.GetSummonerTokenSource();
    handle.shoppe = &client.GetStore();
    handle.update = [&client] { client.Update(); };
    return handle;
}

}  // namespace Vesk::Client
