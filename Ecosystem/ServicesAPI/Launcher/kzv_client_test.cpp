// Launcher API calls and subscriptions through the in-process stand-in of the library, which
// answers on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "Ecosystem/ServicesAPI/Launcher/kzv_client.h"
#include "Ecosystem/ServicesAPI/Launcher/testing/launcher_stand_in.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {

struct LauncherItem {
    std::string idempotencyId;
    std::string id;
    int64_t count = 0;
    std::vector<std::string> tags;
    std::map<std::string, int64_t> extra;
};

template <>
struct KZVReader<LauncherItem> {
    static const KZVReaderOps& Ops()
    {
        using R = KZVRecordReader<LauncherItem>;
        // The longer name first: a wire "id" must still land in "id".
        return R::Ops({{"idempotencyId", &R::EnterField<std::string, &LauncherItem::idempotencyId>},
                       {"id", &R::EnterField<std::string, &LauncherItem::id>},
                       {"count", &R::EnterField<int64_t, &LauncherItem::count>},
                       {"tags", &R::EnterField<std::vector<std::string>, &LauncherItem::tags>},
                       {"extra", &R::EnterField<std::map<std::string, int64_t>, &LauncherItem::extra>}});
    }
};

namespace {

using Testing::LauncherStandIn;

void Text(KZVValueVisitor* v, const char* text)
{
    v->Text(v, text, static_cast<uint32_t>(std::strlen(text)));
}
void Field(KZVValueVisitor* v, const char* name)
{
    v->FieldName(v, name, static_cast<uint32_t>(std::strlen(name)));
}

// An item with every kind of member.
void StreamItem(KZVValueVisitor* v, const char* id, uint32_t tagCount)
{
    v->StructBegin(v);
    Field(v, "id");
    Text(v, id);
    Field(v, "count");
    v->Unsigned(v, 3);
    Field(v, "tags");
    v->ArrayBegin(v, tagCount);
    static const char* const kTags[] = {"t0", "t1", "t2", "t3"};
    for (uint32_t i = 0; i < tagCount && i < 4; ++i)
        Text(v, kTags[i]);
    v->ArrayEnd(v);
    Field(v, "extra");
    v->MapBegin(v, 2);
    v->MapKey(v, "a", 1);
    v->Signed(v, -1);
    v->MapKey(v, "b", 1);
    v->Null(v);
    v->MapEnd(v);
    v->StructEnd(v);
}

class KZVClientTest : public ::testing::Test {
protected:
    // Runs passes until the promise has settled and its steps have run.
    template <typename T>
    void Settle(Promise<T>& promise, const bool& done)
    {
        (void)promise;
        ASSERT_TRUE(launcher.Drain());
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                context.Process(true);
                return done;
            },
            std::chrono::seconds(30)));
    }

    PromiseRegistry registry;
    PromiseContext context;
    LauncherStandIn launcher;
    KZVClient client{launcher.Api()};
};

TEST_F(KZVClientTest, VoidCallsSendTheirArgumentsAndSettleFromTheLibraryThread)
{
    struct Case {
        const char* name;
        const char* method;
        std::optional<LauncherStandIn::Script> script;
        int32_t code;  // 0: resolved
        const char* message;
    };
    const Case cases[] = {
        {"completes", "m.ok", LauncherStandIn::Script{}, 0, ""},
        {"library error", "m.err", LauncherStandIn::Script{nullptr, true, 404, "no such thing", "detail text"}, 404,
         "no such thing"},
        {"unknown method", "m.unknown", std::nullopt, 503, "Cancelled"},
        {"value for a void call", "m.value",
         LauncherStandIn::Script{[](KZVValueVisitor* v) { Text(v, "x"); }, false, 0, "", ""}, 500,
         kMalformedLauncherPayload},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.script)
            launcher.Answer(row.method, *row.script);
        bool done = false;
        bool resolved = false;
        Failure failure;
        Promise<void>& call = client.Call(context, row.method, {"client-id", nullptr},
                                          {std::string("C1"), std::string("skipped")});
        call.Then([&] { resolved = done = true; })->Catch([&](Failure& f) {
            failure = f;
            done = true;
        });
        Settle(call, done);
        EXPECT_EQ(resolved, row.code == 0);
        if (row.code != 0) {
            EXPECT_EQ(failure.GetCode(), row.code);
            EXPECT_STREQ(failure.GetMessage(), row.message);
        }
    }
    const auto sent = launcher.Requests();
    ASSERT_EQ(sent.size(), 3u);  // the unknown method was never created
    ASSERT_EQ(sent[0].arguments.size(), 1u);
    EXPECT_EQ(sent[0].arguments[0], std::make_pair(std::string("client-id"), std::string("C1")));

    launcher.Answer("m.empty", LauncherStandIn::Script{});
    client.Call(context, "m.empty", {"a", "b", nullptr}, {std::nullopt, std::string("v")});
    ASSERT_TRUE(launcher.Drain());
    const auto all = launcher.Requests();
    ASSERT_EQ(all.back().arguments.size(), 2u);
    EXPECT_EQ(all.back().arguments[0].second, "");  // an absent value is sent as empty text
}

TEST_F(KZVClientTest, TypedCallsReadRecordsArraysAndMapsWithExactFieldNames)
{
    struct Case {
        const char* name;
        uint32_t tags;
    };
    for (const Case& row : {Case{"three tags", 3}, Case{"no tags", 0}}) {
        SCOPED_TRACE(row.name);
        const uint32_t tags = row.tags;
        launcher.Answer("item.get", LauncherStandIn::Script{[tags](KZVValueVisitor* v) { StreamItem(v, "I1", tags); },
                                                           false, 0, "", ""});
        bool done = false;
        LauncherItem item;
        Promise<LauncherItem>& call = client.CallTyped<LauncherItem>(context, "item.get", {nullptr}, {});
        call.Then([&](LauncherItem& value) {
            item = value;
            done = true;
        });
        Settle(call, done);
        EXPECT_EQ(item.id, "I1");
        EXPECT_EQ(item.idempotencyId, "");
        EXPECT_EQ(item.count, 3);
        ASSERT_EQ(item.tags.size(), tags);
        if (tags == 3) {
            EXPECT_EQ(item.tags[2], "t2");
        }
        EXPECT_EQ(item.extra.at("a"), -1);
        EXPECT_EQ(item.extra.at("b"), 0);  // null keeps the value
    }
}

TEST_F(KZVClientTest, ARefusedEventFailsTheWholePayload)
{
    const std::vector<std::pair<const char*, LauncherStandIn::Stream>> streams = {
        {"unknown field", [](KZVValueVisitor* v) {
             v->StructBegin(v);
             EXPECT_FALSE(v->FieldName(v, "i", 1));  // a prefix of "id" and "idempotencyId"
             Text(v, "lands nowhere");
             v->StructEnd(v);
         }},
        {"wrong kind", [](KZVValueVisitor* v) {
             v->StructBegin(v);
             Field(v, "count");
             EXPECT_FALSE(v->Bool(v, 1));
             Field(v, "id");
             Text(v, "after the refusal");
             v->StructEnd(v);
         }},
        {"unbalanced end", [](KZVValueVisitor* v) {
             v->StructBegin(v);
             v->ArrayEnd(v);
         }},
    };
    for (const auto& [name, stream] : streams) {
        SCOPED_TRACE(name);
        launcher.Answer("item.bad", LauncherStandIn::Script{stream, false, 0, "", ""});
        bool done = false;
        Failure failure;
        bool resolved = false;
        Promise<LauncherItem>& call = client.CallTyped<LauncherItem>(context, "item.bad", {nullptr}, {});
        call.Then([&](LauncherItem&) { resolved = done = true; })->Catch([&](Failure& f) {
            failure = f;
            done = true;
        });
        Settle(call, done);
        EXPECT_FALSE(resolved);
        EXPECT_STREQ(failure.GetMessage(), kMalformedLauncherPayload);
    }
}

TEST_F(KZVClientTest, SubscriptionsDeliverEachEventsOwnPayloadAndRefusalsKeepNothing)
{
    const size_t before = AsyncRegistry::Instance().Count();
    std::mutex lock;
    std::vector<std::optional<LauncherItem>> payloads;
    std::vector<std::string> names;
    KZVSubscribeResult result = client.Subscribe<LauncherItem>(
        "item.changed",
        [&](void*, const std::string& name, KZVEventType, std::optional<LauncherItem> payload) {
            std::lock_guard<std::mutex> guard(lock);
            payloads.push_back(std::move(payload));
            names.push_back(name);
        },
        {"scope", nullptr}, {std::string("all")});
    ASSERT_TRUE(result.key.has_value());
    EXPECT_EQ(AsyncRegistry::Instance().Count(), before + 1);

    launcher.Emit("item.changed", 1, [](KZVValueVisitor* v) { StreamItem(v, "first", 1); });
    launcher.Emit("item.changed", 1, [](KZVValueVisitor* v) {
        v->StructBegin(v);
        v->StructEnd(v);
    });
    launcher.Emit("item.changed", 1, [](KZVValueVisitor* v) {  // refused: not delivered half read
        v->StructBegin(v);
        Field(v, "nope");
    });
    ASSERT_TRUE(launcher.Drain());
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(payloads.size(), 3u);
        EXPECT_EQ(payloads[0]->id, "first");
        ASSERT_TRUE(payloads[1].has_value());
        EXPECT_EQ(payloads[1]->id, "");  // nothing of the first event carried over
        EXPECT_FALSE(payloads[2].has_value());
        EXPECT_EQ(names[0], "item.changed");
    }

    client.Unsubscribe(*result.key);
    EXPECT_EQ(AsyncRegistry::Instance().Count(), before);
    EXPECT_EQ(launcher.LiveSubscriptions(), 0u);

    launcher.RefuseEvent("refused");
    KZVSubscribeResult refused = client.Subscribe<LauncherItem>("refused", nullptr, {nullptr}, {});
    EXPECT_FALSE(refused.key.has_value());
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->code, 503);
    EXPECT_EQ(refused.error->message, "Cancelled");
    EXPECT_EQ(refused.error->details, "");

    launcher.FailStart("broken", 401, "denied", "why");
    KZVSubscribeResult broken = client.Subscribe<LauncherItem>("broken", nullptr, {nullptr}, {});
    EXPECT_FALSE(broken.key.has_value());
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_EQ(broken.error->code, 401);
    EXPECT_EQ(broken.error->details, "why");
    EXPECT_EQ(AsyncRegistry::Instance().Count(), before);  // nothing left registered
}

TEST_F(KZVClientTest, UnsubscribingWhileAnEventStreamsFreesNothingInUse)
{
    std::atomic<int> delivered{0};
    std::string seenId;
    KZVSubscribeResult result = client.Subscribe<LauncherItem>(
        "item.changed",
        [&](void*, const std::string&, KZVEventType, std::optional<LauncherItem> payload) {
            seenId = payload ? payload->id : "none";
            ++delivered;
        },
        {nullptr}, {});
    ASSERT_TRUE(result.key.has_value());
    std::mutex gate;
    std::condition_variable changed;
    bool started = false;
    bool proceed = false;
    launcher.Emit("item.changed", 2, [&](KZVValueVisitor* v) {
        v->StructBegin(v);
        {
            std::unique_lock<std::mutex> guard(gate);
            started = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return proceed; });
        }
        Field(v, "id");
        Text(v, "mid-stream");
        v->StructEnd(v);
    });
    {
        std::unique_lock<std::mutex> guard(gate);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return started; }));
    }
    client.Unsubscribe(*result.key);  // the state goes from the registry while the event holds it
    {
        std::lock_guard<std::mutex> guard(gate);
        proceed = true;
    }
    changed.notify_all();
    ASSERT_TRUE(launcher.Drain());
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(seenId, "mid-stream");
}

}  // namespace
}  // namespace Vesk::ServicesAPI
