// The plug-in test harness against the real plug-in manager: stand-in plug-ins (values, answers,
// recorded callers, published changes), dependency checks, calls from outside over HTTPS, the
// stand-ins added for built-in plug-ins' dependencies, start failures, the launcher client's and
// the legacy data service's stand-ins, and the log capture.
#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "foundation/log_message.h"
#include "legacy/flex/flex_client.h"
#include "legacy/flex/testing/flex_stand_in_service.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::Json;
using Testing::Members;
using Testing::Number;
using Testing::PluginTestHarness;
using Testing::StandIn;
using Testing::StandInAnswer;
using Testing::StandInRequest;
using Testing::TestPlugin;
using Testing::Text;
using Testing::ToJson;

constexpr char kItem[] = "/test-store/v1/item";

// Follows the store's item and the launcher-hosted "OnTestChat" event; says when it starts.
class ShopPlugin : public PluginAppModule {
public:
    bool Initialize() override
    {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "test shop starting");
        SubscribeToResourceInternal<BindingProperty>(kItem, [this](const PluginResourceChangedArgs<BindingProperty>& change) {
            Note(std::string(PluginResourceEventTypeName(static_cast<int64_t>(change.eventType))) + " " +
                 (change.data ? ToJson(*change.data) : "-"));
        });
        SubscribeToRawEvent(
            "OnTestChat", [this](BindingProperty& value, uint32_t) { Note("chat " + ToJson(value)); }, false, true);
        return true;
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }

private:
    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(line);
    }
    std::mutex lock;
    std::vector<std::string> seen;
};

class RefusingPlugin : public PluginAppModule {
public:
    bool Initialize() override { return false; }
};

std::vector<std::string> CallersOf(const std::vector<StandInRequest>& requests)
{
    std::vector<std::string> callers;
    for (const StandInRequest& request : requests)
        callers.push_back(std::to_string(request.method) + " " + request.path + " <" + request.caller + ">");
    return callers;
}

class PluginTestHarnessTest : public ::testing::Test {
protected:
    PluginTestHarness harness{{
        StandIn("vqx-be-test-store"),
        StandIn("vqx-be-test-other"),
        TestPlugin<ShopPlugin>("vqx-be-test-shop", {"vqx-be-test-store"}),
    }};
};

TEST_F(PluginTestHarnessTest, StandInsAnswerWhatTheTestSetsAndRecordWhoCalled)
{
    harness.Preset(kItem, Members({{"n", Number(1)}}));
    harness.Answer(kHttpMethodPost, "/test-store/v1/buy", StandInAnswer::Value(Text("bought"), 202));
    harness.Answer(kHttpMethodDelete, "/test-store/v1/cart", StandInAnswer::Error(409, "busy"));
    harness.Handle(kHttpMethodPut, "/test-store/v1/echo", [](const StandInRequest& request) {
        return StandInAnswer::Value(request.body ? *request.body : Text("no body"));
    });
    ASSERT_TRUE(harness.Start());

    struct Row {
        int32_t method;
        const char* path;
        std::optional<BindingProperty> body;
        int32_t status;
        const char* value;  // JSON
        const char* error;
    };
    const Row rows[] = {
        {kHttpMethodGet, kItem, std::nullopt, 200, R"({"n":1})", ""},
        {kHttpMethodPost, "/test-store/v1/buy", std::nullopt, 202, R"("bought")", ""},
        {kHttpMethodPut, "/test-store/v1/echo", Members({{"a", Text("b")}}), 200, R"({"a":"b"})", ""},
        {kHttpMethodDelete, "/test-store/v1/cart", std::nullopt, 409, "", "busy"},
        {kHttpMethodGet, "/test-store/v1/missing", std::nullopt, 404, "", "no value at /test-store/v1/missing"},
        // Not a declared dependency: the manager refuses before the stand-in sees anything.
        {kHttpMethodGet, "/test-other/v1/item", std::nullopt, 412, "",
         "Plugin \"vqx-be-test-shop\" has not declared a dependency upon \"/test-other/v1/item\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const Testing::Reply reply = harness.Call("vqx-be-test-shop", row.method, row.path, row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.error, row.error);
        if (*row.value != '\0') {
            EXPECT_EQ(ToJson(reply.value), row.value);
        }
    }
    // From outside: HTTPS with the local API's token; no plug-in is the caller.
    const Testing::Reply outside = harness.CallFromOutside(kHttpMethodGet, kItem);
    EXPECT_EQ(outside.status, 200);
    EXPECT_EQ(ToJson(outside.value), R"({"n":1})");
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodDelete, "/test-store/v1/cart").status, 409);

    const std::vector<std::string> expected = {
        // The shop's own subscription read the item first.
        std::to_string(kHttpMethodGet) + " /test-store/v1/item <vqx-be-test-shop>",
        std::to_string(kHttpMethodGet) + " /test-store/v1/item <vqx-be-test-shop>",
        std::to_string(kHttpMethodPost) + " /test-store/v1/buy <vqx-be-test-shop>",
        std::to_string(kHttpMethodPut) + " /test-store/v1/echo <vqx-be-test-shop>",
        std::to_string(kHttpMethodDelete) + " /test-store/v1/cart <vqx-be-test-shop>",
        std::to_string(kHttpMethodGet) + " /test-store/v1/missing <vqx-be-test-shop>",
        std::to_string(kHttpMethodGet) + " /test-store/v1/item <>",
        std::to_string(kHttpMethodDelete) + " /test-store/v1/cart <>",
    };
    EXPECT_EQ(CallersOf(harness.Requests("vqx-be-test-store")), expected);
    EXPECT_TRUE(harness.Requests("vqx-be-test-other").empty());
    EXPECT_EQ(harness.Log().Count("test shop starting"), 1u);
}

TEST_F(PluginTestHarnessTest, PublishedChangesReachDependantsAndTheLocalApi)
{
    ASSERT_TRUE(harness.Start());
    harness.Publish(kItem, Json(R"({"n": 2})"));
    const auto updated = harness.WaitForEvent(kItem);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->eventType, "Create");
    EXPECT_EQ(ToJson(updated->data), R"({"n":2})");
    harness.Publish(kItem, Json(R"({"n": 3})"));
    harness.Remove(kItem);
    EXPECT_TRUE(harness.WaitForEvent(kItem, [](const Testing::ResourceEvent& event) { return event.eventType == "Delete"; }));
    ASSERT_EQ(harness.Events(kItem).size(), 3u);
    EXPECT_EQ(harness.Events(kItem)[1].eventType, "Update");

    auto& shop = harness.Get<ShopPlugin>("vqx-be-test-shop");
    // The subscription's first read found no value: its first delivery is the creation.
    EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return shop.Seen().size() == 3; }, 10s));
    EXPECT_EQ(shop.Seen(), (std::vector<std::string>{R"(Create {"n":2})", R"(Update {"n":3})", "Delete -"}));
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodGet, kItem).status, 404);
}

TEST(PluginTestHarnessTables, BuiltInPluginsBringStandInsForTheirDependencies)
{
    PluginTestHarness harness({StandIn("vqx-be-qzv-login"), TestPlugin<PluginAppModule>("vqx-be-test-user", {"vqx-be-qzv-login"})});
    ASSERT_TRUE(harness.Start());
    // vqx-be-qzv-login's compiled-in description names these; they run as bare stand-ins.
    for (const char* id : {"vqx-be-qzv-vxj-auth", "vqx-be-client-config", "vqx-be-patcher"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(harness.RunState(id), "Running");
    }
    EXPECT_EQ(harness.Call("vqx-be-test-user", kHttpMethodGet, "/qzv-login/v1/session").status, 404);
}

// "vqx-be-kzv-vxj-auth" implements "vqx-be-qzv-vxj-auth": a dependency on the latter needs no
// stand-in of its own, and the implementer serves its paths.
TEST(PluginTestHarnessTables, AStandInServesTheContractItImplements)
{
    PluginTestHarness harness(
        {TestPlugin<PluginAppModule>("vqx-be-test-user", {"vqx-be-qzv-vxj-auth"}), StandIn("vqx-be-kzv-vxj-auth")});
    harness.Preset("/qzv-vxj-auth/v1/authorization", Json(R"({"subject": "p1"})"));
    ASSERT_TRUE(harness.Start());
    EXPECT_EQ(harness.RunState("vqx-be-qzv-vxj-auth"), "");
    const Testing::Reply reply = harness.Call("vqx-be-test-user", kHttpMethodGet, "/qzv-vxj-auth/v1/authorization");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(ToJson(reply.value), R"({"subject":"p1"})");
    harness.Publish("/qzv-vxj-auth/v1/authorization", Json(R"({"subject": "p2"})"));
    EXPECT_TRUE(harness.WaitForEvent("/qzv-vxj-auth/v1/authorization"));
    EXPECT_EQ(CallersOf(harness.Requests("vqx-be-kzv-vxj-auth")),
              std::vector<std::string>{std::to_string(kHttpMethodGet) + " /qzv-vxj-auth/v1/authorization <vqx-be-test-user>"});
}

TEST(PluginTestHarnessTables, MistakesInTheTableAreReported)
{
    EXPECT_NONFATAL_FAILURE(PluginTestHarness({StandIn("vqx-be-qzv-login", {"vqx-be-test-extra"})}),
                            "vqx-be-qzv-login has a compiled-in description, which the manager takes: it does not "
                            "depend on vqx-be-test-extra");
    EXPECT_NONFATAL_FAILURE(PluginTestHarness({StandIn("test-bad")}), "\"test-bad\" is not a back-end plug-in id");
    EXPECT_NONFATAL_FAILURE(
        {
            PluginTestHarness harness({TestPlugin<RefusingPlugin>("vqx-be-test-refusing")});
            EXPECT_FALSE(harness.Start());
            EXPECT_EQ(harness.RunState("vqx-be-test-refusing"), "Failed");
        },
        "vqx-be-test-refusing is not running: Failed");
}

TEST(PluginTestHarnessWorld, LauncherHostedPluginsConnectToTheLauncherStandIn)
{
    PluginTestHarness harness({TestPlugin<ShopPlugin>("vqx-be-test-shop")});
    Testing::LauncherStandIn& launcher = harness.Launcher();
    launcher.SetDescriptions(R"([{"name": "vqx-fe-test-chat"}])");
    ASSERT_TRUE(harness.Start());
    EXPECT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            const Testing::Reply availability =
                harness.CallFromOutside(kHttpMethodGet, "/plugin-manager/v1/external-plugins/availability");
            return availability.value.GetMember("state").ToString() == "Connected";
        },
        20s));
    EXPECT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            const std::vector<std::string> wamp = launcher.Wamp();
            return std::find(wamp.begin(), wamp.end(), "subscribe OnTestChat") != wamp.end();
        },
        20s));
    launcher.PushEvent("OnTestChat", Members({{"n", Number(5)}}));
    auto& shop = harness.Get<ShopPlugin>("vqx-be-test-shop");
    EXPECT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            const std::vector<std::string> seen = shop.Seen();
            return std::find(seen.begin(), seen.end(), R"(chat {"n":5})") != seen.end();
        },
        20s));
    const std::vector<std::string> requests = launcher.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET /plugin-manager/v2/descriptions Basic ", 0), 0u) << requests[0];
}

TEST(PluginTestHarnessWorld, TheLegacyServiceStandInTakesASessionOverTls)
{
    PluginTestHarness harness({StandIn("vqx-be-test-login")});
    Testing::LegacyServiceStandIn& legacy = harness.Legacy();
    auto connected = RTMP::FlexClient::Connect("localhost", legacy.Port(), true,
                                               legacy.Service().Server().TrustedCertificates());
    ASSERT_FALSE(connected.IsFailed()) << connected.GetFailure().GetMessage();
    std::unique_ptr<RTMP::FlexClient> client = connected.TakeValue();
    auto answer = client->SendConnectCommandAsync("app:/", "app:/main.swf", "rtmps://localhost");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get().success);
    EXPECT_EQ(Testing::LegacyServiceStandIn::SessionToken(), RTMP::Testing::FlexStandInService::kSessionToken);
}

}  // namespace
}  // namespace Vesk::Client
