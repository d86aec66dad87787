// OmbrelPlugin: members created with the plug-in, started lazily, released by Finalize.
#include "plugin-framework/ombrel/ombrel_plugin.h"

#include <mutex>

#include "Ecosystem/ServicesAPI/services_api_handle.h"
#include "foundation/log_message.h"
#include "plugin-framework/direct/shoppe_client.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {

namespace {

std::mutex shoppeFactoryLock;

// The default: a client whose operations find the shop through the plug-in's services handle,
// looked up anew on the services-api plug-in's queue at every use.
std::shared_ptr<SmogworxShoppeClient> MakeDefaultShoppeClient(OmbrelPlugin& plugin, ServicesApiHandle* servicesApi)
{
    return std::make_shared<SmogworxShoppeClient>(
        plugin, [servicesApi]() -> ServicesAPI::SmogworxShoppe* { return servicesApi != nullptr ? servicesApi->shoppe : nullptr; });
}

ShoppeClientFactory& ShoppeFactory()
{
    static ShoppeClientFactory factory = &MakeDefaultShoppeClient;
    return factory;
}

std::optional<uint64_t> ReadId(const BindingProperty& value)
{
    if (value.IsUnsigned())
        return value.GetUnsignedOr(0);
    if (value.IsInteger() && value.GetSignedOr(-1) >= 0)
        return static_cast<uint64_t>(value.GetSignedOr(0));
    return std::nullopt;
}

// Who the session belongs to: the puuid, else the account id; empty when nobody is signed in.
std::string AccountIdentity(const LoginSessionState& state)
{
    if (!state.known)
        return std::string();
    if (state.puuid && !state.puuid->empty())
        return *state.puuid;
    if (state.accountId && *state.accountId != 0) {
        std::string identity = std::to_string(*state.accountId);
        identity.insert(identity.begin(), '#');
        return identity;
    }
    return std::string();
}

}  // namespace

void SetShoppeClientFactory(ShoppeClientFactory factory)
{
    std::lock_guard<std::mutex> hold(shoppeFactoryLock);
    ShoppeFactory() = std::move(factory);
}

// ---- LoginSessionManager

LoginSessionState LoginSessionManager::ReadState(const BindingProperty& session)
{
    LoginSessionState state;
    state.known = true;
    static const std::string kEmpty;
    state.state = session.GetMember("state").GetStringOr(kEmpty);
    state.connected = session.GetMember("connected").GetBoolOr(false);
    state.accountId = ReadId(session.GetMember("accountId"));
    state.summonerId = ReadId(session.GetMember("summonerId"));
    if (session.GetMember("puuid").IsString())
        state.puuid = session.GetMember("puuid").GetStringOr(kEmpty);
    state.loggedIn = state.state == "SUCCEEDED" && state.accountId.value_or(0) != 0 &&
                     state.summonerId.value_or(0) != 0 && state.puuid && !state.puuid->empty();
    return state;
}

LoginSessionManager& LoginSessionManager::Initialize()
{
    if (initialized)
        return *this;
    initialized = true;
    std::weak_ptr<LoginSessionManager*> weak = alive;
    module->SubscribeToResourceInternal<BindingProperty>(
        kUri, [weak](const PluginResourceChangedArgs<BindingProperty>& change) {
            std::shared_ptr<LoginSessionManager*> self = weak.lock();
            if (self == nullptr)
                return;
            if (change.eventType == PluginResourceEventType::Delete)
                (*self)->OnSessionChanged(std::nullopt);
            else if (change.data)
                (*self)->OnSessionChanged(*change.data);
        });
    return *this;
}

void LoginSessionManager::Stop()
{
    if (!initialized)
        return;
    module->UnsubscribeFromResource(kUri);
    callbacks.clear();
    alive = std::make_shared<LoginSessionManager*>(this);
    initialized = false;
}

LoginSessionManager& LoginSessionManager::AddCallback(Callback callback)
{
    callbacks.push_back(std::make_shared<Callback>(std::move(callback)));
    return *this;
}

LoginSessionManager& LoginSessionManager::AddOnLoginCallback(std::function<void()> callback)
{
    return AddCallback([callback = std::move(callback)](const LoginSessionState& before, const LoginSessionState& now) {
        if (before.known && !before.loggedIn && now.loggedIn)
            callback();
    });
}

LoginSessionManager& LoginSessionManager::AddOnLogoutCallback(std::function<void()> callback)
{
    return AddCallback([callback = std::move(callback)](const LoginSessionState& before, const LoginSessionState& now) {
        if (before.known && before.loggedIn && !now.loggedIn)
            callback();
    });
}

void LoginSessionManager::OnSessionChanged(const std::optional<BindingProperty>& session)
{
    LoginSessionState next = session ? ReadState(*session) : LoginSessionState{};
    if (current.known && next == current)
        return;
    previous = current;
    current = std::move(next);
    const auto snapshot = callbacks;
    for (const auto& callback : snapshot)
        (*callback)(previous, current);
}

// ---- Mailbox

MaybeType<Failure, void> MailboxClient::Put(const std::string& url, const BindingProperty& body)
{
    LocalReply reply;
    return module->SendLocalRequestCore(*reply, kHttpMethodPut, url, &body, nullptr, true, nullptr);
}

void MailboxSource::Start()
{
    if (started)
        return;
    value.Initialize(*module);
    started = true;
    value.SubscribeExternal(kUri);
}

void MailboxSource::Stop()
{
    if (!started)
        return;
    value.Unsubscribe();
    started = false;
}

// ---- OmbrelPlugin

OmbrelPlugin::OmbrelPlugin()
{
    accessTokenSource = std::make_unique<AccessTokenSource>(*this);
    loginSession = std::make_unique<LoginSessionManager>(*this);
    platformConfigReady = std::make_unique<PlatformConfigReadySource>(*this);
    mailboxClient = std::make_unique<MailboxClient>(*this);
    edgeClientConfig = std::make_unique<OmbrelEdgeClientConfig>(*this, *platformConfigReady);
    edgeClient = std::make_unique<OmbrelEdgeClient>(*this, IsVerboseLogging());
    sessionTokenSource = std::make_unique<SessionTokenSource>(*this);
    mailboxSource = std::make_unique<MailboxSource>(*this, *mailboxClient);
}

OmbrelPlugin::~OmbrelPlugin()
{
    accessTokenSource.reset();
    loginSession.reset();
    platformConfigReady.reset();
    mailboxClient.reset();
    edgeClientConfig.reset();
    edgeClient.reset();
    sessionTokenSource.reset();
    mailboxSource.reset();
    shoppeClient.reset();
    if (!finalized)
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "OmbrelPlugin was not finalized");
}

void OmbrelPlugin::OnBeforeRegisterApi()
{
    // The factory reads the verbose switch after construction.
    edgeClient->GetExternalClient().SetVerbose(IsVerboseLogging());
    if (const auto& info = GetStartupInfo()) {
        servicesApi = info->ServicesApi();
        metrics = info->Metrics();
    }
    ShoppeClientFactory factory;
    {
        std::lock_guard<std::mutex> hold(shoppeFactoryLock);
        factory = ShoppeFactory();
    }
    if (factory)
        shoppeClient = factory(*this, servicesApi);
}

void OmbrelPlugin::Finalize()
{
    mailboxSource->Stop();
    sessionTokenSource->Stop();
    edgeClient->ClearObservers();
    // Answers of requests still in flight no longer reach the plug-in.
    edgeClient->GetExternalClient().Close();
    edgeClientConfig->Finalize();
    platformConfigReady->Stop();
    loginSession->Stop();
    accessTokenSource->Stop();
    accountResets.clear();
    accountWatched = false;
    finalized = true;
}

void OmbrelPlugin::OnAccountReset(std::function<void()> reset)
{
    accountResets.push_back(std::move(reset));
    if (accountWatched)
        return;
    accountWatched = true;
    loginSession->Initialize();
    loginSession->AddCallback([this](const LoginSessionState& previous, const LoginSessionState& current) {
        HandleAccountChange(previous, current);
    });
}

void OmbrelPlugin::HandleAccountChange(const LoginSessionState& previous, const LoginSessionState& current)
{
    const std::string before = AccountIdentity(previous);
    if (before.empty() || before == AccountIdentity(current))
        return;
    const auto resets = accountResets;
    for (const auto& reset : resets)
        reset();
}

// ---- Edge-client set-up

std::shared_ptr<OmbrelEdgeClientTokenProvider> MakeSessionTokenProvider(OmbrelPlugin& plugin)
{
    plugin.GetSessionTokenSource().Start();
    return std::make_shared<SessionTokenProvider>(plugin.GetSessionTokenSource());
}

std::shared_ptr<OmbrelEdgeClientTokenProvider> MakeAccessTokenProvider(OmbrelPlugin& plugin)
{
    plugin.GetAccessTokenSource().Start();
    return std::make_shared<AccessTokenProvider>(plugin.GetAccessTokenSource());
}

std::shared_ptr<OmbrelEdgeClientConfigProvider> MakePlatformConfigProvider(OmbrelPlugin& plugin,
                                                                           const std::string& serviceName,
                                                                           bool enabledByDefault)
{
    return std::make_shared<PlatformConfigProvider>(plugin.GetEdgeClientConfig(), serviceName, enabledByDefault,
                                                    plugin.IsVerboseLogging());
}

std::shared_ptr<OmbrelEdgeClientConfigProvider> MakePlayerPlatformEdgeConfigProvider(OmbrelPlugin& plugin)
{
    return std::make_shared<UrlOnlyEdgeConfigProvider>("PlayerPlatformEdgeConfigProvider", plugin,
                                                       "player_platform_edge");
}

OmbrelEdgeClient& InitOmbrelEdgeClient(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                       const std::string& serviceName)
{
    return InitOmbrelEdgeClientWithDefault(edgeClient, plugin, serviceName, true);
}

OmbrelEdgeClient& InitOmbrelEdgeClientWithDefault(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                                  const std::string& serviceName, bool enabledByDefault)
{
    auto token = MakeSessionTokenProvider(plugin);
    auto config = MakePlatformConfigProvider(plugin, serviceName, enabledByDefault);
    return edgeClient.Initialize(serviceName, std::move(config), std::move(token));
}

OmbrelEdgeClient& InitPlayerPlatformEdgeClient(OmbrelEdgeClient& edgeClient, OmbrelPlugin& plugin,
                                               const std::string& serviceName)
{
    auto token = MakeAccessTokenProvider(plugin);
    auto config = MakePlayerPlatformEdgeConfigProvider(plugin);
    return edgeClient.Initialize(serviceName, std::move(config), std::move(token));
}

}  // namespace Vesk::Client
