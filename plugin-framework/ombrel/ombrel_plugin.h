// OmbrelPlugin: the base of the product's own plug-ins. It owns the plug-in's edge client and
// edge configuration, the sources of its bearer tokens, the watchers of the login session, of the
// platform configuration's readiness and of the launcher's mailbox, the shop client, and the
// per-account reset (see README.md). Members start lazily, when a plug-in first uses them;
// un-initialisation (Finalize) drops every subscription and observer that was started. A derived
// plug-in hooks into the life of the plug-in by overriding the virtual hooks of PluginAppModule and
// calling the base's.
//
// Everything here runs on the plug-in's own queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin-framework/ombrel/edge_client.h"
#include "plugin-framework/ombrel/edge_config.h"
#include "plugin-framework/ombrel/edge_providers.h"
#include "plugin-manager/plugin_app_module.h"

namespace Vesk::Client {

class OmbrelPlugin;
// The shop client of the services-api plug-in's shop, built in plugin-framework/direct.
class SmogworxShoppeClient;
// The services library handle a plug-in's factory hands over
// (Ecosystem/ServicesAPI/services_api_handle.h).
struct ServicesApiHandle;

// One view of "/qzv-login/v1/session".
struct LoginSessionState {
    bool known = false;
    bool loggedIn = false;  // state "SUCCEEDED" with an account id, a summoner id and a puuid
    bool connected = false;
    std::optional<uint64_t> accountId;
    std::optional<uint64_t> summonerId;
    std::optional<std::string> puuid;
    std::string state;
    bool operator==(const LoginSessionState&) const = default;
};

// A plug-in's watcher of the login session: the current and the previous view, and callbacks run
// after every change.
class LoginSessionManager {
public:
    static constexpr const char* kUri = "/qzv-login/v1/session";
    using Callback = std::function<void(const LoginSessionState& previous, const LoginSessionState& current)>;

    explicit LoginSessionManager(AppModule& owner) : module(&owner) {}
    // Subscribes the session once.
    LoginSessionManager& Initialize();
    // Unsubscribes and drops the callbacks (when initialised).
    void Stop();
    bool IsInitialized() const { return initialized; }
    LoginSessionManager& AddCallback(Callback callback);
    // Runs when the session becomes logged in / stops being logged in.
    LoginSessionManager& AddOnLoginCallback(std::function<void()> callback);
    LoginSessionManager& AddOnLogoutCallback(std::function<void()> callback);
    const LoginSessionState& Current() const { return current; }
    const LoginSessionState& Previous() const { return previous; }
    // Reads a session value into a view.
    static LoginSessionState ReadState(const BindingProperty& session);
    // The change of a session event (a deletion gives an unknown view).
    void OnSessionChanged(const std::optional<BindingProperty>& session);

private:
    AppModule* module;
    bool initialized = false;
    LoginSessionState current;
    LoginSessionState previous;
    std::vector<std::shared_ptr<Callback>> callbacks;
    std::shared_ptr<LoginSessionManager*> alive = std::make_shared<LoginSessionManager*>(this);
};

// The handle of the launcher-hosted mailbox plug-in's routes.
struct MailboxClient {
    explicit MailboxClient(AppModule& owner) : module(&owner) {}
    // PUT of a mailbox route with a body.
    MaybeType<Failure, void> Put(const std::string& url, const BindingProperty& body);
    AppModule* module;
};

// The mailbox plug-in's "/mailbox/v1/check-new-mail", followed as a launcher-hosted resource.
struct MailboxSource {
    static constexpr const char* kUri = "/mailbox/v1/check-new-mail";
    MailboxSource(AppModule& owner, MailboxClient& client) : module(&owner), client(&client) {}
    void Start();
    void Stop();
    AppModule* module;
    MailboxClient* client;
    bool started = false;
    RemoteValue<BindingProperty> value;
};

// Builds a plug-in's shop client. The default builds a SmogworxShoppeClient (plugin-framework/direct)
// that reaches the shop of the services handle on the services-api plug-in's queue; a process or a
// test may install another one, or an empty one (the plug-ins then have no shop client).
using ShoppeClientFactory =
    std::function<std::shared_ptr<SmogworxShoppeClient>(OmbrelPlugin& plugin, ServicesApiHandle* servicesApi)>;
void SetShoppeClientFactory(ShoppeClientFactory factory);

class OmbrelPlugin : public PluginAppModule {
public:
    OmbrelPlugin();
    ~OmbrelPlugin() override;

    OmbrelEdgeClient& GetEdgeClient() { return *edgeClient; }
    OmbrelEdgeClientConfig& GetEdgeClientConfig() { return *edgeClientConfig; }
    LoginSessionManager& GetLoginSession() { return *loginSession; }
    PlatformConfigReadySource& GetPlatformConfig() { return *platformConfigReady; }
    AccessTokenSource& GetAccessTokenSource() { return *accessTokenSource; }
    SessionTokenSource& GetSessionTokenSource() { return *sessionTokenSource; }
    MailboxClient& GetMailboxClient() { return *mailboxClient; }
    MailboxSource& GetMailboxSource() { return *mailboxSource; }
    ServicesApiHandle* GetServicesApi() const { return servicesApi; }
    SmogworxShoppeClient* GetSmogworxShoppeClient() const { return shoppeClient.get(); }
    ServicesAPI::MetricsRegistry* GetMetrics() const { return metrics; }
    bool IsFinalized() const { return finalized; }

    // The per-account seam: `reset` runs on the plug-in's queue when the signed-in account's
    // session ends (logged out or gone) or another account signs in; the plug-in drops whatever it
    // keeps of the account there. Watches the login session from the first call on.
    void OnAccountReset(std::function<void()> reset);

    // ---- Hooks of the plug-in base; a derived override calls the base's.
    // Takes the services handle and metrics from the start-up record and builds the shop client.
    void OnBeforeRegisterApi() override;
    // Releases what was started.
    void Finalize() override;

private:
    void HandleAccountChange(const LoginSessionState& previous, const LoginSessionState& current);

    std::unique_ptr<AccessTokenSource> accessTokenSource;
    std::unique_ptr<LoginSessionManager> loginSession;
    std::unique_ptr<PlatformConfigReadySource> platformConfigReady;
    std::unique_ptr<MailboxClient> mailboxClient;
    std::unique_ptr<OmbrelEdgeClientConfig> edgeClientConfig;
    std::unique_ptr<OmbrelEdgeClient> edgeClient;
    std::unique_ptr<SessionTokenSource> sessionTokenSource;
    std::unique_ptr<MailboxSource> mailboxSource;
    ServicesApiHandle* servicesApi = nullptr;
    std::shared_ptr<SmogworxShoppeClient> shoppeClient;
    ServicesAPI::MetricsRegistry* metrics = nullptr;
    std::vector<std::function<void()>> accountResets;
    bool accountWatched = false;
    bool finalized = false;
};

// ---- Edge-client set-up (the token provider is made first, then the configuration provider).
std::shared_ptr<OmbrelEdgeClientTokenProvider> MakeSessionTokenProvider(OmbrelPlugin& plugin);
std::shared_ptr<OmbrelEdgeClientTokenProvider> MakeAccessTokenProvider(OmbrelPlugin& plugin);
std::shared_ptr<OmbrelEdgeClientConfigProvider> MakePlatformConfigProvider(OmbrelPlugin& plugin,
                                                                           const std::string& serviceName,
                                                                           bool enabledByDefault);
std::shared_ptr<OmbrelEdgeClientConfigProvider> MakePlayerPlatformEdgeConfigProvider(OmbrelPlugin& plugin);
OmbrelEdgeClient& InitOmbrelEdgeClient(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                       const std::string& serviceName);
OmbrelEdgeClient& InitOmbrelEdgeClientWithDefault(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                                  const std::string& serviceName, bool enabledByDefault);
OmbrelEdgeClient& InitPlayerPlatformEdgeClient(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                               const std::string& serviceName);

}  // namespace Vesk::Client
