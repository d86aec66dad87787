// The remote value's notify rules as one table of operations (presets, events, the owner's own
// values, unsubscribing), NaN, ready flags, and the subscriptions themselves in the real plug-in
// manager: the first read, updates, deletions, data that does not convert, a launcher-hosted
// resource and unsubscribing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/ombrel/value_mirrors.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/testing/module_test_plugin.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

enum class MirrorOp { Initialize, Preset, Observe, Create, Update, Delete, OtherEvent, Set, Clear, Unsubscribe };

// One operation on a RemoteValue<int>, the observer calls it causes and what Get answers after it.
struct MirrorStep {
    MirrorOp op;
    int value;
    int calls;
    int get;
};

PluginResourceChangedArgs<int> Change(PluginResourceEventType type, std::optional<int> data)
{
    return PluginResourceChangedArgs<int>{"/test-source/v1/value", type, data};
}

class RemoteValueTest : public Testing::ModuleFixture {};

TEST_F(RemoteValueTest, ObserversHearEveryChangeOfTheEffectiveValueAndNothingElse)
{
    using enum MirrorOp;
    struct Row {
        const char* name;
        std::vector<MirrorStep> steps;
        bool hasValue;  // after the last step
    } rows[] = {
        {"a preset alone is a value, told at once to a new observer",
         {{Initialize, 0, 0, 0}, {Preset, 5, 0, 5}, {Observe, 0, 1, 5}}, true},
        {"a first Create equal to the preset tells nobody",
         {{Initialize, 0, 0, 0}, {Preset, 5, 0, 5}, {Observe, 0, 1, 5}, {Create, 5, 0, 5}}, true},
        {"a first Create without a preset tells",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Create, 5, 1, 5}}, true},
        {"an equal Update tells nobody, a different one once",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Create, 5, 1, 5}, {Update, 5, 0, 5}, {Update, 6, 1, 6}}, true},
        {"a new preset under a remote value tells nobody; the Delete shows it",
         {{Initialize, 0, 0, 0},
          {Preset, 1, 0, 1},
          {Observe, 0, 1, 1},
          {Create, 5, 1, 5},
          {Preset, 9, 0, 5},
          {Delete, 0, 1, 9}},
         true},
        {"a different preset without a remote value tells; an equal one does not",
         {{Initialize, 0, 0, 0}, {Preset, 1, 0, 1}, {Observe, 0, 1, 1}, {Preset, 2, 1, 2}, {Preset, 2, 0, 2}}, true},
        {"a Delete of a value holding only a preset tells though Get is unchanged",
         {{Initialize, 0, 0, 0}, {Preset, 3, 0, 3}, {Observe, 0, 1, 3}, {Delete, 0, 1, 3}, {Delete, 0, 1, 3}}, true},
        {"a Delete without a remote value or a preset tells nobody",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Delete, 0, 0, 0}}, false},
        {"a Delete after a Create without a preset tells and leaves no value",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Create, 7, 1, 7}, {Delete, 0, 1, 0}}, false},
        {"a preset before Initialize tells nobody; bound, it is told to a new observer",
         {{Observe, 0, 0, 0}, {Preset, 4, 0, 4}, {Initialize, 0, 0, 4}, {Observe, 0, 1, 4}}, true},
        {"without a module every Create tells",
         {{Observe, 0, 0, 0}, {Create, 5, 1, 5}, {Create, 5, 1, 5}}, false},
        {"other event types do nothing",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Create, 5, 1, 5}, {OtherEvent, 6, 0, 5}}, true},
        {"the owner's own values follow the rules of Create and Delete",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Set, 2, 1, 2}, {Set, 2, 0, 2}, {Clear, 0, 1, 0}, {Clear, 0, 0, 0}},
         false},
        {"after Unsubscribe Get keeps the last value and nobody is told",
         {{Initialize, 0, 0, 0}, {Observe, 0, 0, 0}, {Create, 5, 1, 5}, {Unsubscribe, 0, 0, 5}, {Update, 6, 0, 6}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoteValue<int> value;
        int calls = 0;
        for (size_t index = 0; index < row.steps.size(); ++index) {
            const MirrorStep& step = row.steps[index];
            SCOPED_TRACE("step " + std::to_string(index));
            calls = 0;
            switch (step.op) {
            case Initialize:
                value.Initialize(*plugin);
                break;
            case Preset:
                value.ReceiveValue(step.value);
                break;
            case Observe:
                value.AddObserver([&] { ++calls; });
                break;
            case Create:
                value.OnResourceChanged(Change(PluginResourceEventType::Create, step.value));
                break;
            case Update:
                value.OnResourceChanged(Change(PluginResourceEventType::Update, step.value));
                break;
            case Delete:
                value.OnResourceChanged(Change(PluginResourceEventType::Delete, std::nullopt));
                break;
            case OtherEvent:
                value.OnResourceChanged(Change(static_cast<PluginResourceEventType>(7), step.value));
                break;
            case Set:
                value.SetRemoteValue(step.value);
                break;
            case Clear:
                value.SetRemoteValue(std::nullopt);
                break;
            case Unsubscribe:
                value.Unsubscribe();
                break;
            }
            EXPECT_EQ(calls, step.calls);
            EXPECT_EQ(value.Get(), step.get);
        }
        EXPECT_EQ(value.HasValue(), row.hasValue);
    }
}

TEST_F(RemoteValueTest, NotANumberDiffersFromEveryNumberButItself)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RemoteValue<double> value;
    int calls = 0;
    value.Initialize(*plugin).SetRemoteValue(1.5);
    value.AddObserver([&] { ++calls; });
    calls = 0;
    value.SetRemoteValue(nan);
    EXPECT_EQ(calls, 1);
    value.SetRemoteValue(nan);
    EXPECT_EQ(calls, 1);
    value.SetRemoteValue(1.5);
    EXPECT_EQ(calls, 2);
}

struct ObserverOwner {
    void Changed() { ++calls; }
    int calls = 0;
};

TEST_F(RemoteValueTest, MemberFunctionsObserveAndScopedObserversEnd)
{
    RemoteValue<std::string> value;
    ObserverOwner owner;
    value.Initialize(*plugin).ReceiveValue("a");
    const uint32_t id = value.AddObserver(owner, &ObserverOwner::Changed);
    EXPECT_EQ(owner.calls, 1);
    value.SetRemoteValue(std::string("b"));
    EXPECT_EQ(owner.calls, 2);
    value.RemoveObserver(id);
    value.SetRemoteValue(std::string("c"));
    EXPECT_EQ(owner.calls, 2);

    int scoped = 0;
    {
        ScopedObserver handle = plugin->Observe(value, [&] { ++scoped; });
        EXPECT_EQ(scoped, 1);
        EXPECT_EQ(value.ObserverCount(), 1u);
    }
    EXPECT_EQ(value.ObserverCount(), 0u);
}

TEST_F(RemoteValueTest, SubscribingBeforeBindingIsRefusedAndLogged)
{
    RemoteValue<bool> value;
    value.Subscribe("/test-source/v1/flag");
    EXPECT_FALSE(value.IsSubscribed());
    EXPECT_TRUE(LogHas(TakeLog(), "RemoteValue: subscribing /test-source/v1/flag before binding"));
}

TEST_F(RemoteValueTest, ReadyFunctionsRunOnceWhenTheValueFirstTurnsTrue)
{
    ReadyValue ready;
    std::vector<std::string> ran;
    ready.AddOnReadyCallback([&] { ran.push_back("early"); });
    ready.Initialize(*plugin);
    EXPECT_TRUE(ready.HasValue());
    EXPECT_FALSE(ready.Get());
    ready.AddOnReadyCallback([&] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());
    ready.SetRemoteValue(true);
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "second"}));
    ready.SetRemoteValue(false);
    ready.SetRemoteValue(true);
    ready.SetRemoteValue(std::nullopt);
    ready.SetRemoteValue(true);
    EXPECT_EQ(ran.size(), 2u);
    ready.AddOnReadyCallback([&] { ran.push_back("late"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"early", "second", "late"}));
}

// ---- Subscriptions in the real plug-in manager.

constexpr char kMirrorPlugin[] = "vqx-be-test-mirrors";
constexpr char kCountUri[] = "/test-source/v1/count";
constexpr char kFlagUri[] = "/test-source/v1/flag";
constexpr char kItemUri[] = "/test-source/v1/item";
constexpr char kLauncherUri[] = "/test-launcher-source/v1/state";

struct MirroredItem {
    std::string name;
    int32_t count = 0;
    bool operator==(const MirroredItem&) const = default;
};

class MirrorPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        DeclareRecord<MirroredItem>(GetTypeNamePrefix() + "Item")
            .AddField("name", &MirroredItem::name)
            .AddField("count", &MirroredItem::count);
    }
    bool Initialize() override
    {
        WatchExternalPluginsAvailability();
        count.Initialize(*this);
        count.AddObserver([this] { seen.push_back("count " + (count.HasValue() ? std::to_string(count.Get()) : "-")); });
        count.Subscribe(kCountUri);
        seen.push_back("subscribed");
        flag.Initialize(*this).ReceiveValue(true);
        flag.AddObserver([this] { seen.push_back(std::string("flag ") + (flag.Get() ? "true" : "false")); });
        flag.Subscribe(kFlagUri);
        item.Initialize(*this);
        item.AddObserver([this] { seen.push_back("item " + item.Get().name + " " + std::to_string(item.Get().count)); });
        item.Subscribe(kItemUri);
        launcherState.Initialize(*this);
        launcherState.AddObserver([this] { seen.push_back("launcher " + launcherState.Get()); });
        launcherState.SubscribeExternal(kLauncherUri);
        return true;
    }
    void Finalize() override
    {
        count.Unsubscribe();
        flag.Unsubscribe();
        item.Unsubscribe();
        launcherState.Unsubscribe();
    }

    RemoteValue<int64_t> count;
    RemoteValue<bool> flag;
    RemoteValue<MirroredItem> item;
    RemoteValue<std::string> launcherState;
    std::vector<std::string> seen;  // on the plug-in's queue
};

class RemoteValueSubscriptionTest : public ::testing::Test {
protected:
    std::vector<std::string> Seen()
    {
        std::vector<std::string> seen;
        EXPECT_TRUE(harness.RunOn(kMirrorPlugin, [&] { seen = harness.Get<MirrorPlugin>(kMirrorPlugin).seen; }));
        return seen;
    }
    // Waits until the plug-in has seen `line`, then answers everything it saw.
    std::vector<std::string> SeenUntil(const std::string& line)
    {
        std::vector<std::string> seen;
        EXPECT_TRUE(harness.WaitOn(kMirrorPlugin, [&] {
            seen = harness.Get<MirrorPlugin>(kMirrorPlugin).seen;
            return !seen.empty() && seen.back() == line;
        })) << line;
        return seen;
    }

    Testing::PluginTestHarness harness{{
        Testing::StandIn("vqx-be-test-source"),
        Testing::TestPlugin<MirrorPlugin>(kMirrorPlugin, {"vqx-be-test-source", "vqx-be-test-launcher-source"}),
    }};
};

TEST_F(RemoteValueSubscriptionTest, MirrorsFollowTheirResourcesUntilUnsubscribed)
{
    harness.Preset(kCountUri, Testing::Number(3));
    harness.Launcher().SetResource(kLauncherUri, Testing::Text("Connected"));
    ASSERT_TRUE(harness.Start());
    // The first read arrives before Subscribe returns; the flag's resource does not exist yet, so
    // its preset stands.
    const std::vector<std::string> first = Seen();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"count 3", "subscribed", "flag true"}));

    // The launcher's resource is read once its plug-ins are connected (at once, or again when they
    // connect: told once either way), then follows its events.
    ASSERT_TRUE(harness.WaitOn(kMirrorPlugin, [&] {
        const std::vector<std::string>& seen = harness.Get<MirrorPlugin>(kMirrorPlugin).seen;
        return std::count(seen.begin(), seen.end(), "launcher Connected") == 1;
    }));
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            const std::vector<std::string> wamp = harness.Launcher().Wamp();
            return std::find(wamp.begin(), wamp.end(), "subscribe OnJsonApiEvent_test-launcher-source_v1_state") !=
                   wamp.end();
        },
        20s));
    harness.Launcher().PublishResource(kLauncherUri, "Update", Testing::Text("Recovering"));
    SeenUntil("launcher Recovering");

    harness.Publish(kCountUri, Testing::Number(3));     // the same value again: nobody is told
    harness.Publish(kFlagUri, Testing::Bool(true));     // a first value equal to the preset
    harness.Publish(kCountUri, Testing::Text("four"));  // does not convert: the value stays
    harness.Publish(kCountUri, Testing::Number(4));
    std::vector<std::string> seen = SeenUntil("count 4");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "count 3"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "flag true"), 1);
    EXPECT_TRUE(harness.Log().Has("Resource event Update /test-source/v1/count not delivered"));

    harness.Publish(kItemUri, Testing::Json(R"({"name": "a", "count": 2, "other": 1})"));
    SeenUntil("item a 2");
    harness.Publish(kFlagUri, Testing::Bool(false));
    SeenUntil("flag false");
    harness.Remove(kFlagUri);  // back to the preset
    SeenUntil("flag true");
    harness.Remove(kCountUri);  // no preset: no value left
    SeenUntil("count -");

    ASSERT_TRUE(harness.RunOn(kMirrorPlugin, [&] {
        MirrorPlugin& plugin = harness.Get<MirrorPlugin>(kMirrorPlugin);
        plugin.item.Unsubscribe();
        plugin.launcherState.Unsubscribe();
        EXPECT_EQ(plugin.CallbackCount(kItemUri), 0u);
        EXPECT_EQ(plugin.CallbackCount(kLauncherUri), 0u);
        EXPECT_FALSE(plugin.item.IsSubscribed());
        EXPECT_EQ(plugin.item.ObserverCount(), 0u);
    }));
    harness.Publish(kItemUri, Testing::Json(R"({"name": "b", "count": 3})"));
    harness.Publish(kCountUri, Testing::Number(5));
    seen = SeenUntil("count 5");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "item b 3"), 0);
    ASSERT_TRUE(harness.RunOn(kMirrorPlugin, [&] {
        EXPECT_EQ(harness.Get<MirrorPlugin>(kMirrorPlugin).item.Get().name, "a");
    }));
}

}  // namespace
}  // namespace Vesk::Client
