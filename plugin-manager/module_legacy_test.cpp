// Legacy pushes, service-proxy replies and messages, and the registration of a plug-in.
#include <algorithm>

#include <gtest/gtest.h>

#include "foundation/binding/binding_event.h"
#include "foundation/binding/binding_type.h"
#include "plugin-manager/testing/module_test_plugin.h"

namespace Vesk::Client {
namespace {

using Testing::ModuleFixture;
using Testing::TestItem;

class ServiceProxyTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        Connect();
    }
    static BindingProperty Reply(const std::string& uuid, const std::string& payload)
    {
        BindingProperty value = BindingProperty::NewStructure();
        value["uuid"].SetString(uuid);
        value["serviceName"].SetString("svc");
        value["methodName"].SetString("get");
        value["payload"].SetString(payload);
        value["status"].SetString("OK");
        value["error"].SetString("");
        return value;
    }
    bool DeliverReply(const std::string& uuid, const std::string& payload, uint32_t requester = 7)
    {
        return core.Deliver("OnServiceProxyUuidEvent", Reply(uuid, payload), requester);
    }
    std::vector<std::string> delivered;
};

TEST_F(ServiceProxyTest, TheSubscriptionsAreSystemOnes)
{
    int system = 0;
    for (const auto& subscription : core.subscribed) {
        if (subscription.eventName == "OnServiceProxyUuidEvent" || subscription.eventName == "OnServiceProxyAsyncEvent")
            system += subscription.system ? 1 : 0;
    }
    EXPECT_EQ(system, 2);
}

TEST_F(ServiceProxyTest, AReplyMeetsItsWaiterWhicheverComesFirst)
{
    struct Row {
        const char* label;
        bool replyFirst;
    } rows[] = {{"reply before waiter", true}, {"waiter before reply", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        delivered.clear();
        const size_t keptBefore = plugin->PendingServiceProxyResponseCount();
        const std::string uuid = row.replyFirst ? "u-1" : "u-2";
        if (row.replyFirst) {
            ASSERT_TRUE(DeliverReply(uuid, "early"));
            EXPECT_EQ(plugin->PendingServiceProxyResponseCount(), keptBefore + 1);
        }
        plugin->AddServiceProxyWaiter(uuid, [this](const PluginServiceProxyResponse& reply) {
            delivered.push_back(reply.uuid + " " + reply.payload + " " + reply.status);
        });
        if (!row.replyFirst) {
            ASSERT_TRUE(DeliverReply(uuid, "late"));
        }
        EXPECT_EQ(delivered, std::vector<std::string>{uuid + (row.replyFirst ? " early OK" : " late OK")});
        EXPECT_EQ(plugin->PendingServiceProxyResponseCount(), keptBefore);
        ASSERT_TRUE(DeliverReply(uuid, "again"));  // the waiter was used up
        EXPECT_EQ(delivered.size(), 1u);
    }
}

TEST_F(ServiceProxyTest, RepliesForOtherModulesAreNotKeptAndKeptRepliesAreBounded)
{
    ASSERT_TRUE(DeliverReply("theirs", "secret", 8));
    ASSERT_TRUE(DeliverReply("nobody", "secret", 0));
    EXPECT_EQ(plugin->PendingServiceProxyResponseCount(), 0u);
    plugin->AddServiceProxyWaiter("theirs", [this](const PluginServiceProxyResponse&) { delivered.push_back("leak"); });
    EXPECT_TRUE(delivered.empty());

    TakeLog();
    for (size_t i = 0; i < AppModule::kMaxPendingServiceProxyResponses + 6; ++i)
        ASSERT_TRUE(DeliverReply("r-" + std::to_string(i), "x"));
    EXPECT_EQ(plugin->PendingServiceProxyResponseCount(), AppModule::kMaxPendingServiceProxyResponses);
    EXPECT_TRUE(LogHas(TakeLog(), "service proxy reply r-0 dropped"));
    // The newest replies stay.
    plugin->AddServiceProxyWaiter("r-69", [this](const PluginServiceProxyResponse& reply) { delivered.push_back(reply.uuid); });
    EXPECT_EQ(delivered, std::vector<std::string>{"r-69"});
}

TEST_F(ServiceProxyTest, AWaiterMayStartAnotherCallAndAsyncMessagesFindTheirHandler)
{
    plugin->AddServiceProxyWaiter("outer", [this](const PluginServiceProxyResponse&) {
        delivered.push_back("outer");
        // Runs with no lock held: storing the next waiter from here does not deadlock.
        plugin->AddServiceProxyWaiter("inner", [this](const PluginServiceProxyResponse&) { delivered.push_back("inner"); });
    });
    ASSERT_TRUE(DeliverReply("inner", "x"));
    ASSERT_TRUE(DeliverReply("outer", "x"));
    EXPECT_EQ(delivered, (std::vector<std::string>{"outer", "inner"}));

    plugin->AddServiceProxyAsyncHandler("svc", "get", [this](const PluginServiceProxyResponse& message) {
        delivered.push_back("async " + message.payload);
    });
    ASSERT_TRUE(core.Deliver("OnServiceProxyAsyncEvent", Reply("", "pushed")));
    EXPECT_EQ(delivered.back(), "async pushed");
    TakeLog();
    BindingProperty unknown = Reply("", "x");
    unknown["serviceName"].SetString("other");
    ASSERT_TRUE(core.Deliver("OnServiceProxyAsyncEvent", unknown));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Could not find registered handler for async service proxy event other.get"});
}

class LegacyPushTest : public ModuleFixture {};

TEST_F(LegacyPushTest, PushesRunAsJobsOfTheModuleInOrder)
{
    Connect();
    std::vector<std::string> handled;
    plugin->RegisterJqzxHandler<TestItem>("a.b.Notice", [&handled](const TestItem& item) { handled.push_back(item.name); });
    auto subscription = std::find_if(core.subscribed.begin(), core.subscribed.end(),
                                     [](const auto& entry) { return entry.eventName == "OnJqzxEvent_a_b_Notice"; });
    ASSERT_NE(subscription, core.subscribed.end());
    EXPECT_TRUE(subscription->system);

    auto push = [](const std::string& itemName) {
        BindingProperty value = BindingProperty::NewStructure();
        value["clientId"].SetString("c");
        value["subtopic"].SetString("s");
        value["typeName"].SetString("a.b.Notice");
        value["body"] = ItemValue(itemName, 1);
        return value;
    };
    core.jobs.clear();
    ASSERT_TRUE(core.Deliver("OnJqzxEvent_a_b_Notice", push("one")));
    ASSERT_TRUE(core.Deliver("OnJqzxEvent_a_b_Notice", push("two")));
    ASSERT_EQ(core.jobs.size(), 2u);
    EXPECT_EQ(core.jobs[0].name, "Event: OnJqzxEvent (a.b.Notice)");
    EXPECT_TRUE(handled.empty());
    core.RunNextJob();
    core.RunNextJob();
    EXPECT_EQ(handled, (std::vector<std::string>{"one", "two"}));

    // A one-shot waiter is served first, without a job.
    std::vector<std::string> waited;
    plugin->AddJqzxWaiter("a.b.Notice", [&waited](const PluginJqzxEvent& event) { waited.push_back(event.clientId); });
    ASSERT_TRUE(core.Deliver("OnJqzxEvent_a_b_Notice", push("three")));
    EXPECT_EQ(waited, std::vector<std::string>{"c"});
    EXPECT_TRUE(core.jobs.empty());

    // A handler removed between the push and its job is not called.
    ASSERT_TRUE(core.Deliver("OnJqzxEvent_a_b_Notice", push("four")));
    plugin->RemoveJqzxHandler("a.b.Notice");
    core.RunNextJob();
    EXPECT_EQ(handled.size(), 2u);
}

struct Inner {
    std::string text;
};
struct Outer {
    std::string label;
    Inner inner;
    std::vector<Inner> list;
};

TEST_F(LegacyPushTest, ClassNamesAreStampedIntoNestedRecords)
{
    BindingManager& manager = *plugin->GetBindingManager();
    manager.DeclareType(sizeof(Inner), "TestInner", StaticType::Id<Inner>(), false).AddField("text", &Inner::text);
    manager.DeclareType(sizeof(Outer), "TestOuter", StaticType::Id<Outer>(), false)
        .AddField("label", &Outer::label)
        .AddField("inner", &Outer::inner)
        .AddField("list", &Outer::list);
    plugin->AddJqzxClassName("TestOuter", StaticType::Id<Outer>(), "com.example.Outer");
    plugin->AddJqzxClassName("TestInner", StaticType::Id<Inner>(), "com.example.Inner");

    BindingProperty inner = BindingProperty::NewStructure();
    inner["text"].SetString("t");
    inner["__class"].SetString("stale");
    BindingProperty outer = BindingProperty::NewStructure();
    outer["label"].SetString("l");
    outer["inner"] = inner;
    outer["list"] = BindingProperty::NewCollection();
    outer["list"][size_t{0}] = inner;
    BindingProperty collection = BindingProperty::NewCollection();
    collection[size_t{0}] = outer;

    BindingTypeRef listType = MakeBindingTypeRef(StaticType::Id<Outer>(), manager);
    listType.elementKind = listType.kind;
    listType.kind = BindingTypeKind::Vector;
    plugin->SetJqzxClassNames(collection, listType);
    const BindingProperty& stamped = collection.GetElement(0);
    EXPECT_EQ(stamped.GetMember("__class").ToString(), "com.example.Outer");
    EXPECT_EQ(stamped.GetMember("inner").GetMember("__class").ToString(), "com.example.Inner");  // overwritten
    EXPECT_EQ(stamped.GetMember("list").GetElement(0).GetMember("__class").ToString(), "com.example.Inner");
    EXPECT_FALSE(stamped.GetMember("label").IsStructure());

    BindingProperty unnamed = ItemValue("x", 1);
    plugin->SetJqzxClassNames(unnamed, MakeBindingTypeRef(StaticType::Id<TestItem>(), manager));
    EXPECT_FALSE(unnamed.HasMember("__class"));
}

class RegistrationTest : public ModuleFixture {};

class HookPlugin : public PluginAppModule {
public:
    explicit HookPlugin(std::vector<std::string>& order, bool succeed) : order(order), succeed(succeed) {}
    void OnBeforeRegisterApi() override { order.push_back("before register"); }
    void RegisterApi() override { order.push_back("register"); }
    void OnAfterRegisterApi() override { order.push_back("after register"); }
    void OnBeforeInitialize() override { order.push_back("before initialize"); }
    bool Initialize() override
    {
        order.push_back("initialize");
        return succeed;
    }
    void OnAfterInitialize() override { order.push_back("after initialize"); }
    void OnBeginUninit() override { order.push_back("begin uninit " + std::to_string(IsStopping())); }
    void Finalize() override { order.push_back("finalize"); }
    void OnEndUninit() override { order.push_back("end uninit"); }
    std::vector<std::string>& order;
    bool succeed;
};

TEST_F(RegistrationTest, NamesTagsUserAgentAndHookOrder)
{
    for (bool succeed : {true, false}) {
        SCOPED_TRACE(succeed);
        std::vector<std::string> order;
        auto* hooks = new HookPlugin(order, succeed);
        PluginFactoryResult out;
        PluginAppModule::RegisterPlugin(hooks, &out, "services-api");
        EXPECT_EQ(out.plugin, hooks);
        EXPECT_STREQ(out.shortName, "services-api");
        EXPECT_EQ(out.entryPoints, &hooks->GetEntryPoints());
        EXPECT_EQ(hooks->GetNames().fullName, "vqx-be-services-api");
        EXPECT_EQ(hooks->GetTags(), (std::vector<std::string>{"Plugins", "Plugin services-api"}));
        EXPECT_EQ(hooks->GetTypeNamePrefix(), "ServicesApi");
        Testing::RecordingCore hookCore;
        hookCore.api = CoreApi{&hookCore.table, 9};
        EXPECT_EQ(out.entryPoints->init(hooks, &hookCore.api), succeed);
        EXPECT_EQ(hooks->GetUserAgent(), "OmbrelOfKyndelsClient/15.4.654.9935 (vqx-be-services-api)");
        out.entryPoints->uninit(hooks);
        EXPECT_EQ(order, (std::vector<std::string>{"before register", "register", "after register", "before initialize",
                                                   "initialize", "after initialize", "begin uninit 1", "finalize",
                                                   "end uninit"}));
        // Every event handler was released with the module's own id.
        EXPECT_EQ(std::count(hookCore.calls.begin(), hookCore.calls.end(), "unsubscribe OnServiceProxyUuidEvent 9"), 1);
        EXPECT_EQ(std::count(hookCore.calls.begin(), hookCore.calls.end(), "unsubscribe OnServiceProxyAsyncEvent 9"), 1);
    }
}

struct DeclaredCrate {
    std::string label;
    int64_t count = 0;
};

TEST_F(RegistrationTest, DeclareRecordTakesSizeAndIdFromTheTypeAndTagsIt)
{
    plugin->DeclareRecord<DeclaredCrate>("TestUnitCrate")
        .AddField("label", &DeclaredCrate::label)
        .AddField("count", &DeclaredCrate::count);
    const BindingType* type = plugin->GetBindingManager()->FindTypeByName("TestUnitCrate");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->size, sizeof(DeclaredCrate));
    EXPECT_EQ(type->typeId, StaticType::Id<DeclaredCrate>());
    EXPECT_FALSE(type->isEnum);
    EXPECT_EQ(type->tags, (std::vector<std::string>{"Plugins", "Plugin test-unit"}));
    // A second declaration of the name changes nothing.
    BindingStructBuilder again = plugin->DeclareRecord<DeclaredCrate>("TestUnitCrate");
    EXPECT_TRUE(again.alreadyDeclared);
    again.AddField("label", &DeclaredCrate::label);
    EXPECT_EQ(type->fields.size(), 2u);
    EXPECT_EQ(type->tags.size(), 2u);
    // The declaration converts the native record.
    const DeclaredCrate crate{"apples", 12};
    BindingProperty value;
    std::string error;
    ASSERT_TRUE(ConvertNativeToValue(NativeTypeOf<DeclaredCrate>(), &crate, plugin->GetBindingManager(), value, error))
        << error;
    EXPECT_EQ(value.GetMember("label").ToString(), "apples");
    EXPECT_EQ(value.GetMember("count").GetIntegerOr(0), 12);
}

TEST_F(RegistrationTest, CoreDeclarationsAreMadeOnce)
{
    BindingManager* manager = plugin->GetBindingManager();
    for (const char* typeName : {"PluginManagerState", "PluginManagerResource", "ExternalPluginsAvailability",
                                 "ExternalPluginsResource", "PluginResourceEventType", "PluginResourceEvent",
                                 "PluginJqzxEvent", "PluginJqzxResponse", "PluginServiceProxyResponse", "QjwMessage"}) {
        SCOPED_TRACE(typeName);
        EXPECT_TRUE(manager->HasType(typeName));
    }
    for (const char* eventName : {"OnJsonApiEvent", "OnJqzxEvent", "OnServiceProxyUuidEvent", "OnServiceProxyAsyncEvent"})
        EXPECT_TRUE(manager->HasEvent(eventName)) << eventName;
    const BindingType* before = manager->FindTypeByName("PluginResourceEvent");
    const size_t fields = before->fields.size();
    plugin->DeclareCoreTypes(*manager);
    EXPECT_EQ(manager->FindTypeByName("PluginResourceEvent"), before);
    EXPECT_EQ(before->fields.size(), fields);
    EXPECT_EQ(manager->FindTypeByName("PluginResourceEventType")->values.size(), 3u);
    EXPECT_EQ(manager->FindTypeByName("PluginResourceEvent")->tags, std::vector<std::string>{"veclient"});
    EXPECT_TRUE(manager->FindTypeByName("ExternalPluginsAvailability")->tags.empty());
    EXPECT_TRUE(manager->FindTypeByName("QjwMessage")->tags.empty());
    EXPECT_EQ(manager->FindEvent("OnJsonApiEvent")->description, "Fired when a resource is changed.");

    plugin->DeclareJsonApiEvent("/test-unit/v1/items/7");
    EXPECT_TRUE(manager->HasEvent("OnJsonApiEvent_test-unit_v1_items"));
}

}  // namespace
}  // namespace Vesk::Client
