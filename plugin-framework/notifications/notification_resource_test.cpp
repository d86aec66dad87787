// The notice list in the real plug-in manager (the plug-in test harness): keys, the GET and DELETE
// routes from outside and from a plug-in, the Update events (and their absence when nothing
// changed), typed notices and two lists of one plug-in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/notifications/notification_resource.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/plugin_app_module.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

constexpr char kNoticePlugin[] = "vqx-be-test-notices";
constexpr char kEndOfGame[] = "/test-notices/v1/early-exit-notifications/eog";
constexpr char kMissions[] = "/test-notices/v1/early-exit-notifications/missions";

struct EarlyExitNotice {
    uint64_t gameId = 0;
    std::string gameMode;
};
struct UndeclaredNotice {
    int32_t value = 0;
};

class NoticePlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        DeclareRecord<EarlyExitNotice>(GetTypeNamePrefix() + "EarlyExitNotice")
            .AddField("gameId", &EarlyExitNotice::gameId)
            .AddField("gameMode", &EarlyExitNotice::gameMode);
        endOfGame.Initialize(*this, kEndOfGame);
        missions.Initialize(*this, kMissions);
    }
    bool Initialize() override { return true; }

    NotificationResource endOfGame;
    NotificationResource missions;
};

class NotificationResourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.Start()); }
    NoticePlugin& Plugin() { return harness.Get<NoticePlugin>(kNoticePlugin); }
    void OnPlugin(const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(kNoticePlugin, body)); }
    // The lists of every Update of the URI so far, as JSON.
    std::vector<std::string> Published(const std::string& uri) const
    {
        std::vector<std::string> lists;
        for (const Testing::ResourceEvent& event : harness.Events(uri)) {
            EXPECT_EQ(event.eventType, "Update");
            lists.push_back(Testing::ToJson(event.data));
        }
        return lists;
    }
    // Waits for the `count`th event of the URI.
    bool WaitForEvents(const std::string& uri, size_t count)
    {
        return Vesk::Testing::WaitFor([&] { return harness.Events(uri).size() >= count; }, std::chrono::seconds(10));
    }

    mutable Testing::PluginTestHarness harness{{
        Testing::TestPlugin<NoticePlugin>(kNoticePlugin),
        Testing::StandIn("vqx-be-test-ui", {kNoticePlugin}),
    }};
};

TEST_F(NotificationResourceTest, KeysRoutesAndEvents)
{
    Testing::Reply empty = harness.CallFromOutside(kHttpMethodGet, kEndOfGame);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(Testing::ToJson(empty.value), "[]");

    std::vector<uint32_t> keys;
    OnPlugin([&] {
        keys.push_back(Plugin().endOfGame.Add(Testing::Json(R"({"gameId": 11, "gameMode": "CLASSIC"})")));
        keys.push_back(Plugin().endOfGame.Add(Testing::Text("second")));
    });
    EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2}));
    const std::string both = R"([{"key":1,"payload":{"gameId":11,"gameMode":"CLASSIC"}},{"key":2,"payload":"second"}])";
    ASSERT_TRUE(WaitForEvents(kEndOfGame, 2));
    EXPECT_EQ(Published(kEndOfGame),
              (std::vector<std::string>{R"([{"key":1,"payload":{"gameId":11,"gameMode":"CLASSIC"}}])", both}));
    EXPECT_EQ(Testing::ToJson(harness.CallFromOutside(kHttpMethodGet, kEndOfGame).value), both);
    EXPECT_EQ(Testing::ToJson(harness.Call("vqx-be-test-ui", kHttpMethodGet, kEndOfGame).value), both);

    // Each request, and the list it publishes (none: nothing changed).
    struct Step {
        const char* name;
        int32_t method;
        std::string path;
        int32_t status;
        const char* published;
    } steps[] = {
        {"absent key", kHttpMethodDelete, std::string(kEndOfGame) + "/7", 204, nullptr},
        {"negative key", kHttpMethodDelete, std::string(kEndOfGame) + "/-1", 204, nullptr},
        {"not a number", kHttpMethodDelete, std::string(kEndOfGame) + "/one", 400, nullptr},
        {"key 1", kHttpMethodDelete, std::string(kEndOfGame) + "/1", 204, R"([{"key":2,"payload":"second"}])"},
        {"key 1 again", kHttpMethodDelete, std::string(kEndOfGame) + "/1", 204, nullptr},
        {"the whole list", kHttpMethodDelete, kEndOfGame, 204, "[]"},
        {"the empty list", kHttpMethodDelete, kEndOfGame, 204, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = harness.Events(kEndOfGame).size();
        EXPECT_EQ(harness.CallFromOutside(step.method, step.path).status, step.status);
        // A marker on the other list: its event comes after any the request caused.
        const size_t markers = harness.Events(kMissions).size();
        OnPlugin([&] { Plugin().missions.Add(Testing::Text("marker")); });
        ASSERT_TRUE(WaitForEvents(kMissions, markers + 1));
        const std::vector<std::string> published = Published(kEndOfGame);
        if (step.published == nullptr) {
            EXPECT_EQ(published.size(), before);
        } else {
            ASSERT_EQ(published.size(), before + 1);
            EXPECT_EQ(published.back(), step.published);
        }
    }
    // Keys are never reused; the other list kept its own keys.
    OnPlugin([&] {
        EXPECT_EQ(Plugin().endOfGame.Add(Testing::Text("third")), 3u);
        EXPECT_EQ(Plugin().missions.Entries().size(), 7u);
        EXPECT_EQ(Plugin().missions.GetNextKey(), 8u);
    });
    EXPECT_EQ(Testing::ToJson(harness.Call("vqx-be-test-ui", kHttpMethodGet, kEndOfGame).value),
              R"([{"key":3,"payload":"third"}])");
    EXPECT_TRUE(harness.Call("vqx-be-test-ui", kHttpMethodDelete, std::string(kEndOfGame) + "/3").Ok());
    OnPlugin([&] { EXPECT_TRUE(Plugin().endOfGame.Entries().empty()); });
}

TEST_F(NotificationResourceTest, TypedNoticesConvertThroughTheDeclarations)
{
    bool added = false;
    bool refused = true;
    OnPlugin([&] {
        added = Plugin().endOfGame.Add(EarlyExitNotice{18446744073709551615ull, "ARENA"});
        refused = Plugin().endOfGame.Add(UndeclaredNotice{3});
    });
    EXPECT_TRUE(added);
    EXPECT_FALSE(refused);
    ASSERT_TRUE(WaitForEvents(kEndOfGame, 1));
    EXPECT_EQ(Published(kEndOfGame),
              std::vector<std::string>{R"([{"key":1,"payload":{"gameId":18446744073709551615,"gameMode":"ARENA"}}])"});
    EXPECT_EQ(harness.Log().Count("NotificationResource " + std::string(kEndOfGame) + ": the notice does not convert"),
              1u);
    OnPlugin([&] { EXPECT_EQ(Plugin().endOfGame.GetNextKey(), 2u); });
}

}  // namespace
}  // namespace Vesk::Client
