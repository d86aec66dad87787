// Two plug-ins from a test registry, served by the real scheduler and a real local API server:
// a route of one publishes a resource change, the other's typed subscription receives it, and a
// WAMP client of the running server sees the same event on "OnJsonApiEvent". Local requests are
// checked against the caller's declared dependencies.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/conversion/field_converters.h"
#include "plugin-manager/testing/module_test_core.h"
#include "plugin-manager/plugin_routes.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/transports/testing/websocket_test_fixture.h"
#include "remoting/websocket/websocket_message_protocol.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

struct Gear {
    std::string name;
    int32_t level = 0;
};

void DeclareGear(BindingManager& manager)
{
    manager.DeclareType(sizeof(Gear), "TestGear", StaticType::Id<Gear>(), false)
        .AddField("name", &Gear::name)
        .AddField("level", &Gear::level);
}

// Serves its current gear and publishes every change of it.
class AlphaPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        DeclareGear(*GetBindingManager());
        DeclareJsonApiEvent("/test-alpha/v1/gear/current");
        RegisterRest<RemotingResult(const RemotingRequest*, const BindingProperty&)>(
            *this, kHttpMethodPost, "/test-alpha/v1/gear/",
            [this](const RemotingRequest*, const BindingProperty& body) {
                Gear gear;
                std::string error;
                if (!ConvertValueToNative(NativeTypeOf<Gear>(), body, &gear, "gear", GetBindingManager(), error))
                    return RemotingResult(BindingResult::Failed(error));
                current = gear;
                NotifyResourceChanged(PluginResourceEventType::Update, "/test-alpha/v1/gear/current", gear);
                BindingProperty answer;
                answer.SetString("stored");
                return RemotingResult(std::move(answer));
            })
            .AddBodyArgument("gear");
        RegisterRest<RemotingResult(const RemotingRequest*)>(
            *this, kHttpMethodGet, "/test-alpha/v1/gear/current", [this](const RemotingRequest*) {
                BindingProperty value;
                std::string error;
                ConvertNativeToValue(NativeTypeOf<Gear>(), &current, GetBindingManager(), value, error);
                return RemotingResult(std::move(value));
            });
        RegisterRest<RemotingResult(const RemotingRequest*)>(
            *this, kHttpMethodPost, "/test-alpha/v1/gear/reset",
            [this](const RemotingRequest*) {
                ++resets;
                return RemotingResult();
            },
            RouteCallers::PluginsOnly);
    }
    Gear current{"stick", 1};
    std::atomic<int> resets{0};
};

// Follows the alpha plug-in's gear.
class BetaPlugin : public PluginAppModule {
public:
    void RegisterApi() override { DeclareGear(*GetBindingManager()); }
    bool Initialize() override
    {
        SubscribeToResourceInternal<Gear>("/test-alpha/v1/gear/current", [this](const PluginResourceChangedArgs<Gear>& args) {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(std::string(PluginResourceEventTypeName(static_cast<int>(args.eventType))) + " " +
                           (args.data ? args.data->name + " " + std::to_string(args.data->level) : "-"));
        });
        return true;
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    std::mutex lock;
    std::vector<std::string> seen;
};

class GammaPlugin : public PluginAppModule {};

// The test registry: full ids and factories, as the manager's registry holds them.
template <typename T>
PluginAppModule* Create(const char* shortName)
{
    auto* plugin = new T;
    const AppModuleStartupInfo info;
    plugin->SetStartupInfo(info);
    plugin->ReadVerboseLoggingOption();
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin, &out, shortName);
    return out.plugin;
}
struct RegistryRow {
    const char* fullName;
    PluginAppModule* (*factory)(const char* shortName);
};
constexpr RegistryRow kTestRegistry[] = {
    {"vqx-be-test-alpha", &Create<AlphaPlugin>},
    {"vqx-be-test-beta", &Create<BetaPlugin>},
    {"vqx-be-test-gamma", &Create<GammaPlugin>},
};

PluginAppModule* CreateFromRegistry(const std::string& fullName)
{
    for (const RegistryRow& row : kTestRegistry) {
        if (fullName == row.fullName)
            return row.factory(GetShortNameFromFullName(fullName).c_str());
    }
    return nullptr;
}

class ModuleServicesTest : public Vesk::Testing::WebSocketServerTest {
protected:
    void SetUp() override
    {
        WebSocketServerTest::SetUp();
        server->InitBuiltins();
        alpha = static_cast<AlphaPlugin*>(CreateFromRegistry("vqx-be-test-alpha"));
        beta = static_cast<BetaPlugin*>(CreateFromRegistry("vqx-be-test-beta"));
        gamma = CreateFromRegistry("vqx-be-test-gamma");
        core = std::make_unique<Testing::ModuleTestCore>(*server);
        core->Add(alpha, {});
        betaContext = &core->Add(beta, {"vqx-be-test-alpha"});
        core->Add(gamma, {});
        ASSERT_TRUE(core->Start());
    }
    void TearDown() override
    {
        core->Stop();  // un-initialises and deletes the plug-ins
        core.reset();
        WebSocketServerTest::TearDown();
    }

    bool StartWampServer()
    {
        settings.messageHandling.reset();
        server->SetSubscriptionObserver([this](RemotingServer&, const std::string&, uint32_t, bool subscribed) {
            if (subscribed)
                ++subscriptions;
        });
        server->AddTransportFactory(std::make_unique<WebSocketMessageTransportFactory>(settings));
        server->SetRequestCallback(dispatcher.Callback());
        if (!server->Start())
            return false;
        port = ntohs(server->GetBoundAddress().sin_port);
        return port != 0;
    }

    // A local request of the beta plug-in, made from a job of its own queue.
    MaybeType<Failure, void> BetaRequest(int32_t method, const std::string& url, const BindingProperty* body)
    {
        MaybeType<Failure, void> result;
        EXPECT_TRUE(core->RunOn(*betaContext, [&] {
            LocalReply reply;
            result = body != nullptr ? beta->SendLocalRequestWithArguments(*reply, method, url, *body)
                                     : beta->SendLocalRequestRaw(*reply, method, url);
        }));
        return result;
    }

    std::unique_ptr<Testing::ModuleTestCore> core;
    AlphaPlugin* alpha = nullptr;
    BetaPlugin* beta = nullptr;
    PluginAppModule* gamma = nullptr;
    Testing::TestPluginContext* betaContext = nullptr;
    std::atomic<int> subscriptions{0};
};

TEST_F(ModuleServicesTest, ARouteChangeReachesTheSubscriberAndTheWampClient)
{
    ASSERT_TRUE(StartWampServer());
    Vesk::Testing::WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/", "Sec-WebSocket-Protocol: wamp\r\n"));
    ASSERT_EQ(client.Receive().payload.rfind("[0,", 0), 0u);  // the welcome
    ASSERT_TRUE(client.Send(1, R"([5,"OnJsonApiEvent"])"));
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return subscriptions.load() == 1; }, 10s));

    // The subscription read the current value when it was made.
    EXPECT_EQ(beta->Seen(), std::vector<std::string>{"Create stick 1"});

    BindingProperty gear = BindingProperty::NewStructure();
    gear["name"].SetString("sword");
    gear["level"].SetSigned(3);
    const auto posted = BetaRequest(kHttpMethodPost, "/test-alpha/v1/gear", &gear);
    ASSERT_FALSE(posted.IsFailed()) << posted.GetFailure().GetMessage();

    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return beta->Seen().size() == 2; }, 10s));
    EXPECT_EQ(beta->Seen()[1], "Update sword 3");

    const Vesk::Testing::WebSocketTestFrame frame = client.Receive();
    const BindingResult parsed = ParseJsonToBindingProperty(frame.payload);
    ASSERT_TRUE(parsed.IsOk()) << frame.payload;
    EXPECT_EQ(parsed.value.GetElement(0).GetIntegerOr(0), 8) << frame.payload;
    EXPECT_EQ(parsed.value.GetElement(1).ToString(), "OnJsonApiEvent");
    const BindingProperty& event = parsed.value.GetElement(2);
    EXPECT_EQ(event.GetMember("uri").ToString(), "/test-alpha/v1/gear/current");
    EXPECT_EQ(event.GetMember("eventType").ToString(), "Update");
    EXPECT_EQ(event.GetMember("data").GetMember("name").ToString(), "sword");
    EXPECT_EQ(event.GetMember("data").GetMember("level").GetIntegerOr(0), 3);
}

// The local API's outside clients reach a plug-in's routes through the server, never through the
// plug-in manager: a plug-ins-only route refuses them before its handler runs.
TEST_F(ModuleServicesTest, AWampClientGetsForbiddenFromAPluginsOnlyRoute)
{
    ASSERT_TRUE(StartWampServer());
    Vesk::Testing::WebSocketTestClient client;
    ASSERT_TRUE(Open(client, "/", "Sec-WebSocket-Protocol: wamp\r\n"));
    ASSERT_EQ(client.Receive().payload.rfind("[0,", 0), 0u);  // the welcome

    ASSERT_TRUE(client.Send(1, R"([2,"c1","POST /test-alpha/v1/gear/reset"])"));
    const std::string refused = client.Receive().payload;
    EXPECT_EQ(refused.rfind(R"([4,"c1",)", 0), 0u) << refused;
    EXPECT_NE(refused.find("Forbidden"), std::string::npos) << refused;
    EXPECT_EQ(alpha->resets.load(), 0);

    ASSERT_TRUE(client.Send(1, R"([2,"c2","GET /test-alpha/v1/gear/current"])"));
    const std::string answered = client.Receive().payload;
    EXPECT_EQ(answered.rfind(R"([3,"c2",{)", 0), 0u) << answered;
}

TEST_F(ModuleServicesTest, RequestsAreCheckedAgainstTheCallersDependencies)
{
    struct Row {
        int32_t method;
        const char* url;
        int32_t status;  // 0: success
    } rows[] = {
        {kHttpMethodGet, "/test-alpha/v1/gear/current", 0},
        {kHttpMethodGet, "/test-gamma/v1/anything", 412},
        {kHttpMethodNone, "test-gamma", 412},  // no verb and no '/': still checked
        {kHttpMethodNone, "/test-alpha/v1/gear/current", 412},
        {kHttpMethodGet, "/", 412},
        {kHttpMethodGet, "/test-gamma", 412},
        {kHttpMethodGet, "/test-alpha/v1/none", 404},  // a dependency without such a route
        // Itself passes the check, but its own one-job queue cannot serve a caller that waits.
        {kHttpMethodGet, "/test-beta/v1/none", 503},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const auto result = BetaRequest(row.method, row.url, nullptr);
        if (row.status == 0) {
            EXPECT_FALSE(result.IsFailed()) << result.GetFailure().GetMessage();
            continue;
        }
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().GetCode(), row.status) << result.GetFailure().GetMessage();
        if (row.status == 412) {
            EXPECT_NE(std::string(result.GetFailure().GetMessage())
                          .find(std::string("Plugin \"vqx-be-test-beta\" has not declared a dependency upon \"") + row.url +
                                "\"."),
                      std::string::npos)
                << result.GetFailure().GetMessage();
        }
    }
    EXPECT_EQ(core->refusedRequests.load(), 5);
}

TEST_F(ModuleServicesTest, TimersAndJobsRunOnThePluginsQueue)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> onDispatcher{true};
    AppScheduler& scheduler = core->Scheduler();
    ASSERT_TRUE(core->RunOn(*betaContext, [&] {
        beta->CreateTimer("tick", 0.02, [&] {
            onDispatcher = onDispatcher && scheduler.IsDispatcherThread();
            if (++ticks == 3)
                beta->DestroyTimer("tick");
        });
    }));
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return ticks.load() == 3; }, 10s));
    EXPECT_TRUE(onDispatcher.load());
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return beta->PendingJobCount() == 0; }, 10s));
    EXPECT_FALSE(beta->HasTimer("tick"));
    EXPECT_EQ(ticks.load(), 3);
}

}  // namespace
}  // namespace Vesk::Client
