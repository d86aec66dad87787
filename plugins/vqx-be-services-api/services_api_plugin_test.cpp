// The services-api plug-in run by the real plug-in manager beside stand-ins of the plug-ins that
// feed it (sign-on, messaging and a banner plug-in on the product base), with the process's
// services library against its edge stand-in on 127.0.0.1. Library state is read on the
// plug-in's own queue, where the library lives.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/Client/services_client.h"
#include "Ecosystem/ServicesAPI/Metrics/metrics_registry.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Records/store_records.h"
#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "app/app.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/logging/logger.h"
#include "plugin-framework/direct/shoppe_client.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/module_templates.h"
#include "plugins/vqx-be-services-api/services_api_plugin.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

namespace SA = ServicesAPI;
using namespace std::chrono_literals;

// The plug-ins that feed the services-api plug-in, by index: sign-on, messaging, banner.
PluginAppModule* feeders[3] = {};

template <int Index, typename Base = PluginAppModule>
class Feeder : public Base {
public:
    bool Initialize() override
    {
        feeders[Index] = this;
        return true;
    }
    void Finalize() override
    {
        feeders[Index] = nullptr;
        Base::Finalize();
    }
};

void SignOnFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<Feeder<0>>(out, info, "test-sign-on");
}
void MessagingFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<Feeder<1>>(out, info, "vesk-messaging-service");
}
void BannerFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<Feeder<2, OmbrelPlugin>>(out, info, "test-banner");
}

constexpr PluginRegistryEntry kRows[] = {
    {"vqx-be-services-api", &CreateServicesApiPlugin},
    {"vqx-be-test-banner", &BannerFactory},
    {"vqx-be-test-sign-on", &SignOnFactory},
    {"vqx-be-vesk-messaging-service", &MessagingFactory},
};
constexpr PluginRegistry kRegistry{kRows};

constexpr char kManifest[] = R"({"id": "services", "preloaded_plugins": [], "plugins": [
    {"name": "vqx-be-services-api"}, {"name": "vqx-be-test-sign-on"}, {"name": "vqx-be-vesk-messaging-service"},
    {"name": "vqx-be-test-banner"}]})";

std::string Description(const std::string& name, const std::string& dependencies)
{
    return R"({"name": ")" + name + R"(", "veskMeta": {"type": "backend", "subtype": "logic"}, "pluginDependencies": [)" +
           dependencies + "]}";
}

struct LoggerHold {
    LoggerHold() { Logger::Create(); }
    ~LoggerHold() { Logger::Release(); }
};

AppOptions HeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

BindingProperty Members(std::initializer_list<std::pair<const char*, BindingProperty>> members)
{
    BindingProperty value = BindingProperty::NewStructure();
    for (const auto& [name, member] : members)
        value[name] = member;
    return value;
}

BindingProperty Text(const std::string& text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

BindingProperty Bool(bool on)
{
    BindingProperty value;
    value.SetBool(on);
    return value;
}

constexpr char kAccess[] = "/services-api/player-session/v1/access-token";
constexpr char kUserInfo[] = "/services-api/player-session/v1/user-info-token";
constexpr char kEntitlements[] = "/services-api/player-session/v1/entitlements-token";
constexpr char kGameSession[] = "/services-api/game-session/v1/game-session-token";
constexpr char kMessaging[] = "/services-api/vesk-message-service/v1/data";
constexpr char kAlias[] = "/services-api/identity/v1/player-alias";

std::string Config(const std::string& prefix, const std::string& scope)
{
    return "/services-api/config/v2/client-config/" + prefix + "/" + scope;
}

class ServicesApiPluginTest : public ::testing::Test {
protected:
    ServicesApiPluginTest()
    {
        SA::ServicesSetup setup;
        setup.metrics = &metrics;
        setup.trust = SA::Testing::RecordingService::Trust();
        setup.clocks = clock.Clocks();
        setup.launcherSettings.tempRoot = temp.Path();
        client = SA::StartServices(std::move(setup), "NA1");
        handle = MakeServicesApiHandle(*client);
        handle.update = [this] {
            ++updates;
            client->Update();
        };
    }
    ~ServicesApiPluginTest() override { client->Shutdown(); }

    void SetUp() override
    {
        folder.WriteFile("vqx-be-services-api/description.json", Description("vqx-be-services-api", ""));
        folder.WriteFile("vqx-be-test-sign-on/description.json",
                         Description("vqx-be-test-sign-on", R"("vqx-be-services-api")"));
        folder.WriteFile("vqx-be-vesk-messaging-service/description.json",
                         Description("vqx-be-vesk-messaging-service", R"("vqx-be-services-api")"));
        folder.WriteFile("vqx-be-test-banner/description.json",
                         Description("vqx-be-test-banner", R"("vqx-be-services-api")"));
        folder.WriteFile("plugin-manifest.json", kManifest);
    }

    // Starts the manager with the library's handle and metrics in the start-up record, runs the
    // body on the main thread while the plug-ins run, then stops the App.
    void RunWithPlugins(const std::function<void()>& body)
    {
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kRegistry;
        options.startupInfo.SetServicesApi(&handle);
        options.startupInfo.SetMetrics(&metrics);
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
        app.Steps().initRemotingServer = [&] {
            body();
            app.Quit();
            return true;
        };
        ASSERT_EQ(app.Run().code, 0);
    }

    // Runs the body as a job of the services-api plug-in's queue and waits for it.
    void OnServicesQueue(const std::function<void()>& body) { On("services-api", body); }
    void On(const std::string& queue, const std::function<void()>& body)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        ASSERT_NE(app.QueueJob(queue, "test", "test job",
                               [&body, done] {
                                   body();
                                   done->store(true);
                               },
                               SteadyNowNanoseconds(), false, false, false),
                  0u);
        ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return done->load(); }, 20s));
    }

    // A request of a plug-in through its CoreApi table: 0 on success, else the failure's code.
    static int32_t Send(PluginAppModule& plugin, int32_t method, const std::string& path,
                        const std::optional<BindingProperty>& body = std::nullopt)
    {
        const MaybeType<Failure, void> answer =
            body ? plugin.SendLocalRequestVoid(method, path, *body) : [&] {
                LocalReply reply;
                return plugin.SendLocalRequestRaw(*reply, method, path);
            }();
        return answer.IsFailed() ? answer.GetFailure().GetCode() : 0;
    }

    // Every namespace the library waits for, in both scopes and without values: from then on
    // each update is published at once.
    static void CompleteConfiguration(PluginAppModule& plugin)
    {
        for (const char* prefix : {"qzv.client_settings", "qzv.experiments", "operational"}) {
            for (const char* scope : {"public", "player"})
                EXPECT_EQ(Send(plugin, kHttpMethodPost, Config(prefix, scope), Members({})), 0);
        }
    }

    // A request of the local API's outside clients: the HTTP status (0 when none was set).
    int32_t SendFromOutside(int32_t method, const std::string& path, const BindingProperty& body)
    {
        CRemotingArgument argument;
        std::memset(static_cast<void*>(&argument), 0, sizeof(argument));
        EXPECT_TRUE(ConvertToCBindingProperty(argument.value, body, nullptr));
        RemotingBindingRequest request;
        std::memset(static_cast<void*>(&request), 0, sizeof(request));
        request.httpMethod.Set(method);
        request.path.Set(path.c_str());
        request.arguments.Set(&argument);
        request.argumentCount.Set(1);
        RemotingBindingResult result;
        std::memset(static_cast<void*>(&result), 0, sizeof(result));
        app.GetLocalRequestExecutor()(&result, &request);
        const int32_t status = result.httpStatus.Get();
        if (result.release.Get() != nullptr)
            result.release.Get()(&result);
        argument.value.Clear();
        return status;
    }

    std::optional<std::string> Token(SA::TextValue& (SA::TokenStore::*value)())
    {
        std::optional<std::string> token;
        OnServicesQueue([&] { token = (client->GetTokenStore().*value)().Get(); });
        return token;
    }
    std::optional<std::string> GameSessionToken()
    {
        std::optional<std::string> token;
        OnServicesQueue([&] { token = client->GetGameSessionTokenSource().GameSessionToken().Get(); });
        return token;
    }
    bool LogHas(const std::string& part)
    {
        for (const Testing::CapturedLogLine& line : log.Take()) {
            if (line.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    Vesk::Testing::TempDir temp;
    Vesk::Testing::TempDir folder;
    SA::Testing::ManualClock clock;
    SA::PromiseRegistry registry;
    SA::Testing::RecordingService edge;
    SA::MetricsRegistry metrics{false, false};
    std::unique_ptr<SA::ServicesClient> client;
    ServicesApiHandle handle;
    std::atomic<int> updates{0};
    LoggerHold loggerHold;
    Testing::StartupLogCapture log;
    App app{HeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;
};

TEST_F(ServicesApiPluginTest, TokenRoutesSetAndClearTheLibrarysTokensForPluginsOnly)
{
    RunWithPlugins([&] {
        ASSERT_NE(feeders[0], nullptr);
        PluginAppModule& signOn = *feeders[0];
        const std::string secret = "access-secret-1234";
        struct Row {
            const char* path;
            const char* argument;
            SA::TextValue& (SA::TokenStore::*value)();
        };
        const Row rows[] = {
            {kAccess, "accessToken", &SA::TokenStore::GetAccessTokenValue},
            {kUserInfo, "userInfoToken", &SA::TokenStore::GetUserInfoTokenValue},
            {kEntitlements, "entitlementsToken", &SA::TokenStore::GetEntitlementsTokenValue},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            // The local API's outside clients may not set a bearer token.
            EXPECT_EQ(SendFromOutside(kHttpMethodPut, row.path, Text("forged")), 403);
            EXPECT_FALSE(Token(row.value));
            EXPECT_EQ(Send(signOn, kHttpMethodPut, row.path, Text(secret)), 0);
            EXPECT_EQ(Token(row.value), secret);
            EXPECT_EQ(Send(signOn, kHttpMethodDelete, row.path), 0);
            EXPECT_FALSE(Token(row.value));
            EXPECT_EQ(Send(signOn, kHttpMethodPut, row.path, Text(secret + "2")), 0);
            EXPECT_EQ(Token(row.value), secret + "2");
        }
        EXPECT_EQ(SendFromOutside(kHttpMethodPut, kGameSession, Text("forged")), 403);
        EXPECT_EQ(Send(signOn, kHttpMethodPut, kGameSession, Text("gst-secret")), 0);
        EXPECT_EQ(GameSessionToken(), "gst-secret");
        // No route removes the game session token: signing out (the access token's removal) does.
        EXPECT_EQ(Send(signOn, kHttpMethodDelete, kGameSession), 404);
        EXPECT_EQ(Send(signOn, kHttpMethodDelete, kAccess), 0);
        EXPECT_FALSE(GameSessionToken());

        const std::vector<Testing::CapturedLogLine> lines = log.Take();
        bool logged = false;
        for (const auto& line : lines) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("gst-secret"), std::string::npos) << line.text;
            logged = logged || line.text.find("Updating access token: <redacted") != std::string::npos;
        }
        EXPECT_TRUE(logged);
    });
}

TEST_F(ServicesApiPluginTest, ConfigurationMessagingAndAliasReachTheLibrary)
{
    RunWithPlugins([&] {
        ASSERT_NE(feeders[0], nullptr);
        ASSERT_NE(feeders[1], nullptr);
        PluginAppModule& signOn = *feeders[0];
        PluginAppModule& messaging = *feeders[1];

        CompleteConfiguration(signOn);
        // Namespaces and scopes.
        struct Row {
            const char* name;
            std::string prefix;
            std::string scope;
            std::string key;
            const char* warning;  // null: accepted
        };
        const Row rows[] = {
            {"capital scope", "qzv.store", "Public", "qzv.store.a",
             "Recieved config update for unexpected scope: Public"},
            {"namespace without the dot", "qzv", "public", "qzv.a", "Recieved config update for unexpected namespace: qzv"},
            {"operational", "operational", "public", "operational.a", nullptr},
            {"qzv namespace", "qzv.store", "public", "qzv.store.a", nullptr},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            log.Take();
            const BindingProperty data = Members({{row.key.c_str(), Text("v")}});
            EXPECT_EQ(Send(signOn, kHttpMethodPost, Config(row.prefix, row.scope), data), 0);
            if (row.scope == "public") {
                EXPECT_EQ(Send(signOn, kHttpMethodPost, Config(row.prefix, "player"), Members({})), 0);
            }
            std::optional<BindingProperty> value;
            OnServicesQueue([&] {
                SA::ClientConfigProvider& config = client->GetClientConfigProvider();
                SA::ClientConfigStore& store = row.prefix == "operational" ? config.Operational() : config.General();
                value = store.Value(row.key).Get();
            });
            if (row.warning != nullptr) {
                EXPECT_TRUE(LogHas(row.warning));
                EXPECT_FALSE(value);
            } else {
                ASSERT_TRUE(value);
                EXPECT_EQ(value->ToString(), "v");
            }
        }
        EXPECT_EQ(SendFromOutside(kHttpMethodPost, Config("qzv.store", "public"), Members({})), 403);

        // Messaging: a number arrives as its text; only the messaging plug-in may send.
        std::vector<std::string> delivered;
        uint32_t observer = 0;
        OnServicesQueue([&] {
            observer = client->GetMessagingNotificationSource().Topic("/qzv/v1/news").AddObserver(
                [&](const BindingProperty& message, uint32_t) { delivered.push_back(message.ToString()); });
        });
        BindingProperty number;
        number.SetSigned(42);
        const BindingProperty message = Members({{"path", Text("/qzv/v1/news")}, {"data", number}});
        EXPECT_EQ(Send(signOn, kHttpMethodPost, kMessaging, message), 403);
        EXPECT_EQ(SendFromOutside(kHttpMethodPost, kMessaging, message), 403);
        EXPECT_EQ(Send(messaging, kHttpMethodPost, kMessaging, message), 0);
        OnServicesQueue([&] {
            EXPECT_EQ(delivered, std::vector<std::string>{"42"});
            client->GetMessagingNotificationSource().Topic("/qzv/v1/news").RemoveObserver(observer);
        });

        // Alias: both members or nothing.
        const auto alias = [&] {
            std::optional<SA::PlayerAlias> value;
            OnServicesQueue([&] { value = client->GetPlayerAliasSource().GetPlayerAliasValue().Get(); });
            return value;
        };
        log.Take();
        EXPECT_EQ(Send(signOn, kHttpMethodPut, kAlias, Members({{"gameName", Text("Ann")}})),
                  0);
        EXPECT_FALSE(alias());
        EXPECT_FALSE(LogHas("Updating player alias"));
        EXPECT_EQ(SendFromOutside(kHttpMethodPut, kAlias,
                                  Members({{"gameName", Text("X")}, {"tagLine", Text("Y")}})),
                  403);
        EXPECT_FALSE(alias());
        EXPECT_EQ(Send(signOn, kHttpMethodPut, kAlias,
                       Members({{"gameName", Text("Ann")}, {"tagLine", Text("EUW")}})),
                  0);
        const std::optional<SA::PlayerAlias> set = alias();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->gameName, "Ann");
        EXPECT_EQ(set->tagLine, "EUW");
    });
}

TEST_F(ServicesApiPluginTest, TheTimerUpdatesTheLibraryAndTheMetricsSettingSwitchesMetrics)
{
    RunWithPlugins([&] {
        ASSERT_NE(feeders[0], nullptr);
        PluginAppModule& signOn = *feeders[0];
        const int before = updates.load();
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return updates.load() >= before + 3; }, 10s));
        const auto deliver = [&](const BindingProperty& value) {
            EXPECT_EQ(Send(signOn, kHttpMethodPost, Config("qzv.client_settings", "public"),
                           Members({{SA::kMetricsEnabledSetting, value}})),
                      0);
        };
        const auto state = [&] {
            std::pair<bool, bool> enabledAndShutDown;
            OnServicesQueue([&] { enabledAndShutDown = {metrics.IsEnabled(), metrics.IsShutDown()}; });
            return enabledAndShutDown;
        };
        CompleteConfiguration(signOn);
        deliver(Bool(true));  // the first value: enabled
        EXPECT_EQ(state(), std::make_pair(true, false));
        deliver(Text("yes"));  // not a bool: false, final
        EXPECT_EQ(state().second, true);
        deliver(Bool(true));
        EXPECT_EQ(state().second, true);
    });
}

TEST_F(ServicesApiPluginTest, APartTheLibraryLacksHasNoRoute)
{
    handle.gameSessionTokenHolder = nullptr;
    RunWithPlugins([&] {
        ASSERT_NE(feeders[0], nullptr);
        EXPECT_EQ(Send(*feeders[0], kHttpMethodPut, kGameSession, Text("t")), 404);
        EXPECT_EQ(Send(*feeders[0], kHttpMethodPut, kAccess, Text("t")), 0);
    });
}

// The product base's default shop client: operations run on the services-api plug-in's queue
// against the library's shop of the services handle, and the answers reach the banner's mirrors.
TEST_F(ServicesApiPluginTest, TheProductBasesShopClientReachesTheLibrarysShop)
{
    RunWithPlugins([&] {
        ASSERT_NE(feeders[2], nullptr);
        auto& banner = static_cast<OmbrelPlugin&>(*feeders[2]);
        SmogworxShoppeClient* shop = banner.GetSmogworxShoppeClient();
        ASSERT_NE(shop, nullptr);
        bool subscribed = false;
        On("test-banner", [&] { subscribed = shop->SubscribeObservables(); });
        EXPECT_TRUE(subscribed);
        // The library (no product id configured) reaches the store stand-in once it has the edge URL and a session token.
        edge.Answer("/catalog/v1/products//stores", 200, "{\"data\":[{\"id\":\"S1\",\"name\":\"Main\"}]}");
        ASSERT_NE(feeders[0], nullptr);
        CompleteConfiguration(*feeders[0]);
        EXPECT_EQ(Send(*feeders[0], kHttpMethodPost, Config("qzv.client_settings", "public"),
                       Members({{SA::kEdgeUrlSetting, Text(edge.BaseUrl())}})),
                  0);
        EXPECT_EQ(Send(*feeders[0], kHttpMethodPut, kGameSession, Text("gst")), 0);

        // Every new value of the mirror, seen on the banner's queue.
        std::atomic<bool> loaded{false};
        std::string storeName;  // written and read on the banner's queue
        uint32_t observer = 0;
        On("test-banner", [&] {
            observer = shop->GetStores().AddObserver([&](const auto& value, uint32_t) {
                if (value.IsFailed() || value.GetValue().data.empty())
                    return;
                storeName = std::string(value.GetValue().data[0].name.View());
                loaded = true;
            });
        });
        On("test-banner", [&] { shop->LoadActiveStoresByIds(SA::Array<AString>{AString("S1")}); });
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return loaded.load(); }, 20s));
        On("test-banner", [&] {
            EXPECT_EQ(storeName, "Main");
            shop->GetStores().RemoveObserver(observer);
        });
        On("test-banner", [&] { shop->UnsubscribeObservables(); });
    });
}

}  // namespace
}  // namespace Vesk::Client
