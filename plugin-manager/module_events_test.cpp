// Resource events of a module: channel names and patterns, publishing, typed subscriptions and
// their delivery, and the watch of launcher-hosted resources.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-manager/testing/module_test_plugin.h"

namespace Vesk::Client {
namespace {

using Testing::ModuleFixture;
using Testing::TestItem;
using Testing::UndeclaredItem;

TEST(ResourceEventNamesTest, ChannelNames)
{
    struct Row {
        const char* uri;
        const char* channel;
    } rows[] = {
        {"/qzv-lobby/v2/lobby", "OnJsonApiEvent_qzv-lobby_v2_lobby"},
        {"/qzv-lobby/v2/lobby/members/7", "OnJsonApiEvent_qzv-lobby_v2_lobby"},
        {"/qzv-lobby/v1/lobby", "OnJsonApiEvent_qzv-lobby_v1_lobby"},
        {"/qzv-platform-config/v1/namespaces/A/B/C", "OnJsonApiEvent_qzv-platform-config_v1_namespaces_A_B"},
        {"/other-config/v1/namespaces/A/B/C", "OnJsonApiEvent_other-config_v1_namespaces"},
        {"/qzv-platform-config", "OnJsonApiEvent_qzv-platform-config"},
        {"//qzv-lobby//v2/", "OnJsonApiEvent_qzv-lobby_v2"},
        {"single", "OnJsonApiEvent_single"},
        {"", "OnJsonApiEvent"},
        {"/", "OnJsonApiEvent"},
        {"/a/b/c?x=1", "OnJsonApiEvent_a_b_c?x=1"},
        {"/a/*/c/d", "OnJsonApiEvent_a_*_c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(JsonApiEventName(row.uri), row.channel);
    }
    EXPECT_TRUE(IsJsonApiEventName("OnJsonApiEvent"));
    EXPECT_FALSE(IsJsonApiChannelEventName("OnJsonApiEvent"));
    EXPECT_TRUE(IsJsonApiChannelEventName("OnJsonApiEvent_a"));
    EXPECT_FALSE(IsJsonApiEventName("OnJsonApi"));
    EXPECT_STREQ(PluginResourceEventTypeName(2), "Delete");
    EXPECT_STREQ(PluginResourceEventTypeName(7), "Unknown");
    EXPECT_STREQ(PluginResourceEventTypeName(-1), "Unknown");
    EXPECT_EQ(MakeEventName("a.b.Notice"), "OnJqzxEvent_a_b_Notice");
    EXPECT_EQ(MakeEventName("Notice"), "OnJqzxEvent_Notice");
    EXPECT_TRUE(IsJqzxEventName("OnJqzxEvent_Notice"));
    EXPECT_FALSE(IsJqzxEventName("OnJqzxEvent"));
}

TEST(ResourceEventNamesTest, WildcardPatterns)
{
    struct Row {
        const char* pattern;
        const char* uri;
        bool matches;
    } rows[] = {
        {"/a/*", "/a/b", true},      {"/a/*", "/a/bc", true},    {"/a/*", "/a/", false},
        {"/a/*", "/a/b/c", false},   {"/a/*/c", "/a/bb/c", true}, {"/a/*/c", "/a//c", true},
        {"/a/*/c", "/a/b/d", false}, {"/a/b*c", "/a/bxc", false}, {"/a/b*c", "/a/bc", false},
        {"/a/b", "/a/b", true},      {"/a/b", "/a/bb", false},   {"*", "x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.uri);
        EXPECT_EQ(MatchesResourcePattern(row.pattern, row.uri), row.matches);
    }
}

class PublishTest : public ModuleFixture {};

TEST_F(PublishTest, ChangesAreTracedAndFiredOnTheChannelThenTheGeneralName)
{
    Connect();
    core.calls.clear();
    plugin->NotifyResourceChanged(PluginResourceEventType::Update, "/test-unit/v1/items/1", TestItem{"one", 3});
    plugin->PublishResourceDeleted("/test-unit/v1/items/1");
    EXPECT_EQ(core.calls, (std::vector<std::string>{"fired Update /test-unit/v1/items/1 7",
                                                    "fired Delete /test-unit/v1/items/1 7"}));
    ASSERT_EQ(core.fired.size(), 4u);
    EXPECT_EQ(core.fired[0].eventName, "OnJsonApiEvent_test-unit_v1_items");
    EXPECT_EQ(core.fired[1].eventName, "OnJsonApiEvent");
    const BindingProperty& update = core.fired[1].value;
    EXPECT_EQ(update.GetMember("uri").ToString(), "/test-unit/v1/items/1");
    EXPECT_EQ(update.GetMember("eventType").ToString(), "Update");
    EXPECT_EQ(update.GetMember("data").GetMember("name").ToString(), "one");
    EXPECT_EQ(update.GetMember("data").GetMember("count").GetIntegerOr(0), 3);
    EXPECT_EQ(core.fired[0].wakeWord, 0u);
    EXPECT_EQ(core.fired[3].value.GetMember("eventType").ToString(), "Delete");
    EXPECT_TRUE(core.fired[3].value.GetMember("data").IsEmpty());
}

TEST_F(PublishTest, AnEmptyUriFiresOnceAndAnUnconvertibleValueIsLoggedNotFired)
{
    Connect();
    core.calls.clear();
    plugin->NotifyResourceChanged(PluginResourceEventType::Create, "", Text("x"));
    ASSERT_EQ(core.fired.size(), 1u);
    EXPECT_EQ(core.fired[0].eventName, "OnJsonApiEvent");

    core.fired.clear();
    core.calls.clear();
    TakeLog();
    plugin->NotifyResourceChanged(PluginResourceEventType::Update, "/test-unit/v1/odd", UndeclaredItem{1});
    EXPECT_TRUE(core.fired.empty());
    EXPECT_TRUE(core.calls.empty());  // no trace either
    const std::vector<std::string> lines = TakeLog();
    EXPECT_TRUE(LogHas(lines, "resource /test-unit/v1/odd not published")) << ::testing::PrintToString(lines);
}

class SubscriptionTest : public ModuleFixture {
protected:
    void Deliver(const std::string& uri, const char* type, const BindingProperty& data)
    {
        ASSERT_TRUE(core.Deliver(JsonApiEventName(uri), EventValue(uri, type, data)));
    }
    std::vector<std::string> seen;
};

TEST_F(SubscriptionTest, BeforeInitialisationNothingIsStored)
{
    TakeLog();
    plugin->SubscribeToResourceInternal<TestItem>(
        "/other/v1/items", [this](const PluginResourceChangedArgs<TestItem>&) { seen.push_back("called"); });
    EXPECT_FALSE(plugin->IsSubscribed("/other/v1/items"));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"ResourceSubscriber not initialized. Susbscription to /other/v1/items not added"});
    Connect();
    EXPECT_FALSE(core.Deliver("OnJsonApiEvent_other_v1_items", EventValue("/other/v1/items", "Update", ItemValue("a", 1))));
    EXPECT_TRUE(seen.empty());
}

TEST_F(SubscriptionTest, ExactSubscriptionsGetTheCurrentValueAndPatternsDoNot)
{
    Connect();
    core.onRequest = [](RemotingBindingResult* result, const RemotingBindingRequest* request) {
        if (std::string(request->path.Get()) == "/other/v1/items/1")
            Testing::RecordingCore::AnswerValue(result, ItemValue("current", 5));
        else
            Testing::RecordingCore::AnswerError(result, 404, "Not found");
    };
    plugin->SubscribeToResourceInternal<TestItem>("/other/v1/items/1", [this](const PluginResourceChangedArgs<TestItem>& args) {
        seen.push_back(std::string(PluginResourceEventTypeName(static_cast<int>(args.eventType))) + " " + args.uri + " " +
                       (args.data ? args.data->name : "-"));
    });
    plugin->SubscribeToResourceInternal<TestItem>("/other/v1/items/*", [this](const PluginResourceChangedArgs<TestItem>& args) {
        seen.push_back("pattern " + args.uri);
    });
    plugin->SubscribeToResourceInternal<TestItem>("/other/v1/items/2", [this](const PluginResourceChangedArgs<TestItem>&) {
        seen.push_back("missing");
    });
    EXPECT_EQ(seen, std::vector<std::string>{"Create /other/v1/items/1 current"});
    EXPECT_EQ(core.requests, (std::vector<std::string>{"2 /other/v1/items/1", "2 /other/v1/items/2"}));
    // One manager subscription serves the whole channel.
    EXPECT_EQ(plugin->GetSubscriptionCount("OnJsonApiEvent_other_v1_items"), 3u);

    seen.clear();
    Deliver("other/v1/items/1", "Update", ItemValue("next", 6));  // no leading '/'
    EXPECT_EQ(seen, (std::vector<std::string>{"Update other/v1/items/1 next", "pattern other/v1/items/1"}));
}

TEST_F(SubscriptionTest, TwoSubscriptionsToOneUriKeepTwoCallbacks)
{
    Connect();
    const std::string uri = "/other/v1/lobby";
    for (const char* label : {"first", "second"}) {
        plugin->SubscribeToResourceInternal<TestItem>(
            uri, [this, label](const PluginResourceChangedArgs<TestItem>&) { seen.push_back(label); });
    }
    const std::string channel = JsonApiEventName(uri);
    EXPECT_EQ(plugin->GetSubscriptionCount(channel), 2u);
    Deliver(uri, "Update", ItemValue("a", 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));

    core.calls.clear();
    plugin->UnsubscribeFromResource(uri);
    EXPECT_TRUE(plugin->IsSubscribed(uri));
    EXPECT_TRUE(plugin->HasEventHandler(channel));
    seen.clear();
    Deliver(uri, "Update", ItemValue("a", 2));
    EXPECT_EQ(seen, std::vector<std::string>{"first"});

    plugin->UnsubscribeFromResource(uri);
    plugin->UnsubscribeFromResource(uri);  // unpaired: the count does not wrap
    plugin->UnsubscribeFromResource("/other/v1/lobby/never");
    EXPECT_EQ(plugin->GetSubscriptionCount(channel), 0u);
    EXPECT_FALSE(plugin->HasEventHandler(channel));
    EXPECT_EQ(core.calls, std::vector<std::string>{"unsubscribe " + channel + " 7"});

    // Subscribing again starts from 1, not from a wrapped count.
    plugin->SubscribeToResourceInternal<TestItem>(uri, [](const PluginResourceChangedArgs<TestItem>&) {});
    EXPECT_EQ(plugin->GetSubscriptionCount(channel), 1u);
}

TEST_F(SubscriptionTest, DeletionsAndValuesThatDoNotConvert)
{
    Connect();
    const std::string uri = "/other/v1/thing";
    plugin->SubscribeToResourceInternal<TestItem>(uri, [this](const PluginResourceChangedArgs<TestItem>& args) {
        seen.push_back(std::string(PluginResourceEventTypeName(static_cast<int>(args.eventType))) + " " +
                       (args.data ? args.data->name : "absent"));
    });
    Deliver(uri, "Delete", BindingProperty());
    Deliver(uri, "Delete", ItemValue("gone", 1));
    TakeLog();
    Deliver(uri, "Update", Text("not a record"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Delete absent", "Delete gone"}));
    EXPECT_TRUE(LogHas(TakeLog(), "Resource event Update /other/v1/thing not delivered"));

    // A value subscription takes any value.
    std::vector<std::string> values;
    plugin->SubscribeToResourceInternal<BindingProperty>(
        "/other/v1/raw", [&values](const PluginResourceChangedArgs<BindingProperty>& args) {
            values.push_back(args.data ? args.data->ToString() : "absent");
        });
    Deliver("/other/v1/raw", "Update", Text("text"));
    EXPECT_EQ(values, std::vector<std::string>{"text"});
}

// The yes-or-no conversions through the module's declarations: records, value maps, values.
using TypedConversionTest = ModuleFixture;

TEST_F(TypedConversionTest, RecordsMapsAndValuesConvertOrSayNo)
{
    const BindingManager* manager = plugin->GetModuleBindingManager();
    struct FromRow {
        const char* name;
        BindingProperty input;
        bool converted;
        const char* itemName;  // null: not checked (a failed read may have touched it)
    };
    BindingProperty wrongKind = BindingProperty::NewStructure();
    wrongKind["name"].SetSigned(5);
    const FromRow fromRows[] = {
        {"a record", ItemValue("a", 2), true, "a"},
        {"an empty value", BindingProperty(), false, "kept"},
        {"a text", Text("a"), false, "kept"},
        {"a member of the wrong kind", wrongKind, false, nullptr},
        {"members it does not declare", [] {
             BindingProperty value = BindingProperty::NewStructure();
             value["other"].SetString("x");
             return value;
         }(), true, "kept"},
    };
    for (const FromRow& row : fromRows) {
        SCOPED_TRACE(row.name);
        TestItem item{"kept", 0};
        EXPECT_EQ(TryFromBindingProperty(manager, item, row.input), row.converted);
        if (row.itemName != nullptr) {
            EXPECT_EQ(item.name, row.itemName);
        }
    }
    for (const BindingProperty& any : {BindingProperty(), Text("t"), ItemValue("b", 1)}) {
        BindingProperty copy = Text("old");
        EXPECT_TRUE(TryFromBindingProperty(manager, copy, any));
        EXPECT_EQ(copy.GetKind(), any.GetKind());
        EXPECT_EQ(copy.ToString(), any.ToString());
    }

    BindingProperty out = Text("untouched");
    EXPECT_FALSE(TryToBindingProperty(manager, out, Testing::UndeclaredItem{3}));
    EXPECT_EQ(out.ToString(), "untouched");
    EXPECT_TRUE(TryToBindingProperty(manager, out, TestItem{"c", 4}));
    EXPECT_EQ(out.GetMember("name").ToString(), "c");
    EXPECT_EQ(out.GetMember("count").GetIntegerOr(0), 4);

    std::unordered_map<std::string, BindingProperty> namespaceMap;
    EXPECT_TRUE(TryToBindingProperty(manager, out, namespaceMap));
    EXPECT_TRUE(out.IsStructure());
    EXPECT_EQ(out.GetSize(), 0u);
    namespaceMap.emplace("game.a", Text("1"));
    namespaceMap.emplace("game.b", ItemValue("d", 5));
    EXPECT_TRUE(TryToBindingProperty(manager, out, namespaceMap));
    EXPECT_EQ(out.GetSize(), 2u);
    EXPECT_EQ(out.GetMember("game.a").ToString(), "1");
    EXPECT_EQ(out.GetMember("game.b").GetMember("name").ToString(), "d");
}

class ExternalWatchTest : public ModuleFixture {
protected:
    void SetAvailability(const char* type, const char* state)
    {
        BindingProperty data = BindingProperty::NewStructure();
        data["state"].SetString(state);
        data["errorString"].SetString("");
        ASSERT_TRUE(core.Deliver(JsonApiEventName(kExternalPluginsAvailabilityUri),
                                 EventValue(kExternalPluginsAvailabilityUri, type, data)));
    }
    size_t Count(const std::string& call) const { return std::count(core.calls.begin(), core.calls.end(), call); }
    bool launcherUp = false;
    std::vector<std::string> seen;
};

TEST_F(ExternalWatchTest, ConnectedRenewsTheWatchedChannelsOnce)
{
    Connect();
    core.onRequest = [this](RemotingBindingResult* result, const RemotingBindingRequest* request) {
        const std::string path = request->path.Get();
        if (path == kExternalPluginsAvailabilityUri) {
            BindingProperty data = BindingProperty::NewStructure();
            data["state"].SetString("NotAvailable");
            Testing::RecordingCore::AnswerValue(result, data);
        } else if (launcherUp && path == "/ext-chat/v1/me") {
            Testing::RecordingCore::AnswerValue(result, ItemValue("me", 1));
        } else {
            Testing::RecordingCore::AnswerError(result, 503, "launcher down");
        }
    };
    plugin->WatchExternalPluginsAvailability();
    plugin->WatchExternalPluginsAvailability();  // once
    EXPECT_EQ(plugin->CallbackCount(kExternalPluginsAvailabilityUri), 1u);

    plugin->SubscribeToExternalPluginResourceInternal<TestItem>("/ext-chat/v1/me", [this](const PluginResourceChangedArgs<TestItem>& args) {
        seen.push_back(std::string(PluginResourceEventTypeName(static_cast<int>(args.eventType))) + " " + args.data->name);
    });
    plugin->SubscribeToExternalPluginResourceInternal<TestItem>("/ext-chat/v1/*", [](const PluginResourceChangedArgs<TestItem>&) {});
    EXPECT_TRUE(seen.empty());  // launcher down: no initial value
    const std::string subscribe = "external subscribe OnJsonApiEvent_ext-chat_v1_me 7";
    const std::string patternSubscribe = "external subscribe OnJsonApiEvent_ext-chat_v1_* 7";
    EXPECT_EQ(Count(subscribe), 1u);

    launcherUp = true;
    SetAvailability("Update", "Connected");
    EXPECT_EQ(Count(subscribe), 2u);
    EXPECT_EQ(Count(patternSubscribe), 2u);
    EXPECT_EQ(seen, std::vector<std::string>{"Create me"});
    EXPECT_EQ(plugin->GetExternalPluginsState(), 2u);

    SetAvailability("Update", "Connected");  // no change: nothing
    SetAvailability("Delete", "NotAvailable");  // deletions change nothing
    EXPECT_EQ(Count(subscribe), 2u);
    SetAvailability("Update", "Recovering");
    SetAvailability("Update", "Connected");
    EXPECT_EQ(Count(subscribe), 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Create me", "Create me"}));

    plugin->UnsubscribeFromExternalPluginResource("/ext-chat/v1/me");
    plugin->UnsubscribeFromExternalPluginResource("/ext-chat/v1/me");  // unpaired
    EXPECT_EQ(Count("external unsubscribe OnJsonApiEvent_ext-chat_v1_me 7"), 1u);
}

// One callback per launcher-hosted URI: a second subscription replaces the first (and reads the
// URI again) without counting its channel twice; several URIs of one channel are each read again
// when the launcher's plug-ins come back.
TEST_F(ExternalWatchTest, ASecondSubscriptionReplacesTheCallbackAndEveryUriIsReadAgain)
{
    Connect();
    std::vector<std::string> reads;
    core.onRequest = [this, &reads](RemotingBindingResult* result, const RemotingBindingRequest* request) {
        const std::string path = request->path.Get();
        if (path == kExternalPluginsAvailabilityUri) {
            BindingProperty data = BindingProperty::NewStructure();
            data["state"].SetString("NotAvailable");
            Testing::RecordingCore::AnswerValue(result, data);
        } else if (launcherUp) {
            reads.push_back(path);
            Testing::RecordingCore::AnswerValue(result, ItemValue(path.substr(path.rfind('/') + 1), 1));
        } else {
            Testing::RecordingCore::AnswerError(result, 503, "launcher down");
        }
    };
    plugin->WatchExternalPluginsAvailability();
    const std::string first = "/ext-qjw/v1/message/a/b";
    const std::string second = "/ext-qjw/v1/message/c";
    const std::string channel = "OnJsonApiEvent_ext-qjw_v1_message";
    const auto callback = [this](const char* tag) {
        return [this, tag](const PluginResourceChangedArgs<TestItem>& args) {
            seen.push_back(std::string(tag) + " " + PluginResourceEventTypeName(static_cast<int>(args.eventType)) + " " +
                           (args.data ? args.data->name : "absent"));
        };
    };
    plugin->SubscribeToExternalPluginResourceInternal<TestItem>(first, callback("old"));
    launcherUp = true;
    plugin->SubscribeToExternalPluginResourceInternal<TestItem>(first, callback("new"));  // read again: found
    launcherUp = false;
    plugin->SubscribeToExternalPluginResourceInternal<TestItem>(second, callback("second"));
    EXPECT_EQ(seen, std::vector<std::string>{"new Create b"});
    EXPECT_EQ(plugin->CallbackCount(first), 1u);
    EXPECT_EQ(plugin->GetSubscriptionCount(channel), 2u);  // the two URIs, each once
    EXPECT_EQ(Count("external subscribe " + channel + " 7"), 1u);

    seen.clear();
    ASSERT_TRUE(core.Deliver(channel, EventValue(first, "Create", ItemValue("m1", 1))));
    ASSERT_TRUE(core.Deliver(channel, EventValue(second, "Delete", BindingProperty())));
    EXPECT_EQ(seen, (std::vector<std::string>{"new Create m1", "second Delete absent"}));

    seen.clear();
    reads.clear();
    launcherUp = true;
    SetAvailability("Update", "Connected");
    EXPECT_EQ(Count("external subscribe " + channel + " 7"), 2u);  // the channel once more
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, (std::vector<std::string>{first, second}));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"new Create b", "second Create c"}));

    plugin->UnsubscribeFromExternalPluginResource(first);
    EXPECT_EQ(Count("external unsubscribe " + channel + " 7"), 0u);  // the second still watches it
    plugin->UnsubscribeFromExternalPluginResource(second);
    EXPECT_EQ(Count("external unsubscribe " + channel + " 7"), 1u);
}

}  // namespace
}  // namespace Vesk::Client
