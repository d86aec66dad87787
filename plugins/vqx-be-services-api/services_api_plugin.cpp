// The services-api plug-in: routes, update timer, summoner-token log and metrics switch.
#include "plugins/vqx-be-services-api/services_api_plugin.h"

#include <optional>
#include <utility>

#include "Ecosystem/ServicesAPI/Client/services_client.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "Ecosystem/ServicesAPI/Session/client_config_provider.h"
#include "Ecosystem/ServicesAPI/Session/token_handler.h"
#include "Ecosystem/ServicesAPI/Session/token_store.h"
#include "foundation/log_message.h"
#include "plugin-manager/local_caller.h"
#include "plugin-manager/plugin_routes.h"

namespace Vesk::Client {

namespace {

using Result = RemotingTypedResult<void>;
using ServicesAPI::OptionalText;

// Every route changes what later services requests carry or receive: only plug-ins (through the
// plug-in manager) may call them, never the local API's outside clients.
constexpr RouteCallers kCallers = RouteCallers::PluginsOnly;

constexpr char kAccessTokenPath[] = "/services-api/player-session/v1/access-token";
constexpr char kUserInfoTokenPath[] = "/services-api/player-session/v1/user-info-token";
constexpr char kEntitlementsTokenPath[] = "/services-api/player-session/v1/entitlements-token";
constexpr char kGameSessionTokenPath[] = "/services-api/game-session/v1/game-session-token";
constexpr char kConfigPath[] = "/services-api/config/v2/client-config/{prefix}/{scope}";
constexpr char kMessagingPath[] = "/services-api/vesk-message-service/v1/data";
constexpr char kAliasPath[] = "/services-api/identity/v1/player-alias";

}  // namespace

std::string RedactedTokenForLog(const std::string& token)
{
    return "<redacted, " + std::to_string(token.size()) + " characters>";
}

// The update timer and the summoner-token observer end with un-initialisation; the routes object
// removes the metrics switch's observer when it goes with the plug-in.
ServicesAPIPlugin::ServicesAPIPlugin() = default;
ServicesAPIPlugin::~ServicesAPIPlugin() = default;

void ServicesAPIPlugin::RegisterApi()
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Registering API");
    metrics = GetMetrics();
    library = GetServicesApi();
    if (library != nullptr) {
        identityHolder = library->identityHolder;
        playerSessionTokenHolder = library->playerSessionTokenHolder;
        gameSessionTokenHolder = library->gameSessionTokenHolder;
        messagingTable = library->messagingTable;
        configStore = library->configStore;
    }
    routes = std::make_unique<ServicesAPI::ServicesApiRoutes>(configStore, messagingTable, kMessagingPluginName);
    if (playerSessionTokenHolder != nullptr || gameSessionTokenHolder != nullptr)
        RegisterTokenRoutes();
    if (configStore != nullptr)
        RegisterConfigRoute();
    if (messagingTable != nullptr)
        RegisterMessagingRoute();
    if (identityHolder != nullptr)
        RegisterAliasRoute();
}

void ServicesAPIPlugin::RegisterTokenRoutes()
{
    using Setter = void (ServicesAPI::TokenStore::*)(const OptionalText&);
    struct TokenRoute {
        const char* path;
        const char* argument;
        const char* logLine;
        Setter set;
    };
    static const TokenRoute kRoutes[] = {
        {kAccessTokenPath, "accessToken", "Updating access token: %s", &ServicesAPI::TokenStore::SetAccessToken},
        {kUserInfoTokenPath, "userInfoToken", "Updating user info token: %s",
         &ServicesAPI::TokenStore::SetUserInfoToken},
        {kEntitlementsTokenPath, "entitlementsToken", "Updating entitlements token: %s",
         &ServicesAPI::TokenStore::SetEntitlementsToken},
    };
    if (playerSessionTokenHolder != nullptr) {
        for (const TokenRoute& route : kRoutes) {
            RegisterRest<Result(const RemotingRequest*, const std::string&)>(
                *this, kHttpMethodPut, route.path,
                [this, &route](const RemotingRequest*, const std::string& token) {
                    LogMessage(kLogLevelAlways, kLogCategoryDbg, route.logLine, RedactedTokenForLog(token).c_str());
                    (playerSessionTokenHolder->*route.set)(token);
                    return Result();
                },
                kCallers)
                .AddArgument(route.argument, "", kArgumentLocationAny);
            RegisterRest<Result(const RemotingRequest*)>(
                *this, kHttpMethodDelete, route.path,
                [this, &route](const RemotingRequest*) {
                    (playerSessionTokenHolder->*route.set)(std::nullopt);
                    // The game session token has no removal of its own: it ends with the player's
                    // access token, so that it does not outlive a sign-out.
                    if (route.set == &ServicesAPI::TokenStore::SetAccessToken && gameSessionTokenHolder != nullptr)
                        gameSessionTokenHolder->SetGameSessionToken(std::nullopt);
                    return Result();
                },
                kCallers);
        }
    }
    if (gameSessionTokenHolder != nullptr) {
        RegisterRest<Result(const RemotingRequest*, const std::string&)>(
            *this, kHttpMethodPut, kGameSessionTokenPath,
            [this](const RemotingRequest*, const std::string& token) {
                LogMessage(kLogLevelAlways, kLogCategoryDbg, "Updating gst: %s", RedactedTokenForLog(token).c_str());
                gameSessionTokenHolder->SetGameSessionToken(token);
                return Result();
            },
            kCallers)
            .AddArgument("gameSessionToken", "", kArgumentLocationAny);
    }
}

void ServicesAPIPlugin::RegisterConfigRoute()
{
    RegisterRest<Result(const RemotingRequest*, const std::string&, const std::string&, const BindingProperty&)>(
        *this, kHttpMethodPost, kConfigPath,
        [this](const RemotingRequest*, const std::string& prefix, const std::string& scope, const BindingProperty& data) {
            ServicesAPI::ConfigValues values;
            if (data.IsStructure()) {
                for (auto it = data.MembersBegin(); it != data.MembersEnd(); ++it)
                    values.emplace(std::string(it.Name()), it.Value());
            }
            routes->OnConfigUpdate(prefix, scope, values);  // refusals are logged there
            return Result();
        },
        kCallers)
        .AddPathArgument("prefix")
        .AddPathArgument("scope")
        .AddArgument("data", "", kArgumentLocationAny);
}

void ServicesAPIPlugin::RegisterMessagingRoute()
{
    RegisterRest<Result(const RemotingRequest*, const BindingProperty&)>(
        *this, kHttpMethodPost, kMessagingPath,
        [this](const RemotingRequest*, const BindingProperty& message) {
            // Messaging data is taken from the messaging plug-in only (the check names the sender).
            const std::string* caller = CurrentLocalCaller();
            if (caller == nullptr || !routes->OnMessagingData(*caller, message))
                return Result(403, "Forbidden");
            return Result();
        },
        kCallers)
        .AddArgument("message", "", kArgumentLocationAny);
}

void ServicesAPIPlugin::RegisterAliasRoute()
{
    RegisterRest<Result(const RemotingRequest*, const BindingProperty&)>(
        *this, kHttpMethodPut, kAliasPath,
        [this](const RemotingRequest*, const BindingProperty& alias) {
            if (!alias.HasMember("gameName") || !alias.HasMember("tagLine"))
                return Result();
            ServicesAPI::PlayerAlias value{alias.GetMember("gameName").ToString(), alias.GetMember("tagLine").ToString()};
            // The alias is personal data: the log line names it only at the debugging level.
            LogMessage(kLogLevelOkay, kLogCategoryDbg, "Updating player alias: %s %s", value.gameName.c_str(),
                       value.tagLine.c_str());
            identityHolder->SetPlayerAlias(value);
            return Result();
        },
        kCallers)
        .AddArgument("playerAliasProp", "", kArgumentLocationAny);
}

bool ServicesAPIPlugin::Initialize()
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Initializing");
    if (library == nullptr)
        return true;
    updateTimer = StartTimer(kServicesApiUpdateTimer, 0.05, [this] {
        if (library->update)
            library->update();
        if (metrics != nullptr)
            metrics->Tick();
    });
    if (library->summonerTokens != nullptr) {
        summonerTokenLog = Observe(library->summonerTokens->GetSummonerTokenValue(), [](const OptionalText& token, uint32_t) {
            if (token)
                LogMessage(kLogLevelAlways, kLogCategoryDbg, "SummonerToken: %s", RedactedTokenForLog(*token).c_str());
        });
    }
    if (metrics != nullptr)
        routes->InstallMetricsSwitch(*metrics);
    return true;
}

}  // namespace Vesk::Client
