#include "foundation/binding/binding_manager.h"

#include <gtest/gtest.h>

#include "foundation/log_message.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Vesk {
namespace {

enum class Colour : int32_t { Red = 1, Green = 2 };
struct Point {
    int32_t x;
};

TEST(BindingManagerTest, LookupsOfUnknownKeysAreNull) {
    BindingManager manager;
    EXPECT_EQ(manager.FindFunction("f"), nullptr);
    EXPECT_EQ(manager.FindEvent("e"), nullptr);
    EXPECT_EQ(manager.FindTypeByName("T"), nullptr);
    EXPECT_EQ(manager.FindType(StaticType::Id<Point>()), nullptr);
    EXPECT_EQ(GetEnumValueName(StaticType::Id<Colour>(), 1, &manager), nullptr);
    EXPECT_EQ(GetBindingType(StaticType::Id<Point>(), nullptr), nullptr);
}

TEST(BindingManagerTest, EnumValueNamesAreFoundInNameOrder) {
    BindingManager manager;
    BindingStructBuilder builder = manager.DeclareType(4, "Colour", StaticType::Id<Colour>(), true);
    builder.AddEnumValue("Red", 1).AddEnumValue("Crimson", 1).AddEnumValue("Green", 2);
    EXPECT_STREQ(GetEnumValueName(StaticType::Id<Colour>(), 1, &manager), "Crimson");  // sorts first
    EXPECT_STREQ(GetEnumValueName(StaticType::Id<Colour>(), 2, &manager), "Green");
    EXPECT_EQ(GetEnumValueName(StaticType::Id<Colour>(), 3, &manager), nullptr);
}

TEST(BindingManagerTest, DeclaringANameTwiceKeepsTheFirstDeclaration) {
    BindingManager manager;
    BindingStructBuilder first = manager.DeclareType(sizeof(Point), "Point", StaticType::Id<Point>(), false);
    ASSERT_FALSE(first.alreadyDeclared);
    first.SetDescription("first").AddTag("a");
    BindingStructBuilder second = manager.DeclareType(99, "Point", StaticType::Id<Colour>(), true);
    EXPECT_TRUE(second.alreadyDeclared);
    EXPECT_EQ(second.declaration, first.declaration);
    second.SetDescription("second").AddTag("b").AddTags({"c"});
    EXPECT_EQ(first.declaration->description, "first");
    EXPECT_EQ(first.declaration->tags, std::vector<std::string>{"a"});
    EXPECT_EQ(first.declaration->size, sizeof(Point));
    EXPECT_FALSE(first.declaration->isEnum);
    EXPECT_EQ(manager.FindType(StaticType::Id<Point>()), first.declaration);
    EXPECT_EQ(manager.FindType(StaticType::Id<Colour>()), nullptr);
}

std::vector<std::string> loggedLines;
void CaptureLine(uint32_t, uint64_t, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof(line), format, arguments);
    loggedLines.emplace_back(line);
}

// Two types that share an id: lookups by id find the later one, and the clash is logged.
TEST(BindingManagerTest, TwoTypesWithOneIdAreLogged) {
    static constexpr StaticType kShared(0x5eed1234u);
    BindingManager manager;
    loggedLines.clear();
    SetLogWriter(&CaptureLine);
    manager.DeclareType(4, "First", &kShared, false);
    const BindingType* second = manager.DeclareType(8, "Second", &kShared, false).declaration;
    manager.DeclareType(4, "Other", StaticType::Id<Point>(), false);
    SetLogWriter(nullptr);
    EXPECT_EQ(manager.FindType(&kShared), second);
    ASSERT_EQ(loggedLines.size(), 1u);
    EXPECT_NE(loggedLines[0].find("'Second' has the same type id"), std::string::npos) << loggedLines[0];
    EXPECT_NE(loggedLines[0].find("'First'"), std::string::npos) << loggedLines[0];
}

TEST(BindingManagerTest, VoidTypeIdIsFoundByNameOnly) {
    BindingManager manager;
    manager.DeclareType(0, "Nothing", StaticType::Id<void>(), false);
    EXPECT_NE(manager.FindTypeByName("Nothing"), nullptr);
    EXPECT_EQ(manager.FindType(StaticType::Id<void>()), nullptr);
}

TEST(BindingManagerTest, EnumValuesUpdateAndTagsFollowTheirRules) {
    BindingManager manager;
    BindingStructBuilder builder = manager.DeclareType(4, "State", StaticType::Id<Colour>(), true);
    builder.AddEnumValue("Running", 1, "one").AddEnumValue("Running", 7, "seven");
    ASSERT_EQ(builder.declaration->values.size(), 1u);
    EXPECT_EQ(builder.declaration->values.at("Running").number, 7);
    EXPECT_EQ(builder.declaration->values.at("Running").description, "seven");
    builder.AddTag("").AddTags({"", "x"}).AddTags4("y", "", "z", "");
    EXPECT_EQ(builder.declaration->tags, (std::vector<std::string>{"", "x", "y", "z"}));
}

TEST(BindingManagerTest, KindNamesAndHashes) {
    EXPECT_STREQ(BindingTypeKindName(0), "");
    EXPECT_STREQ(BindingTypeKindName(20), "");
    EXPECT_STREQ(BindingTypeKindName(14), "blob");
    EXPECT_STREQ(BindingTypeKindName(1), "bool");
    EXPECT_STREQ(BindingTypeKindName(19), "map");
    EXPECT_EQ(ToBindingTypeKind(19), BindingTypeKind::Map);
    EXPECT_EQ(ToBindingTypeKind(20), BindingTypeKind::None);
    EXPECT_EQ(BindingNameHash("error"), 0x21918751u);
    EXPECT_EQ(BindingNameHash("buffered"), 0x33A50CFAu);
}

TEST(BindingManagerTest, RevisionCountsNamedFunctionsOnly) {
    BindingManager manager;
    BindingFunctionMap mirror;
    int32_t known = manager.SnapshotFunctionsIfChanged(-1, mirror);
    EXPECT_EQ(known, 0);
    manager.DeclareType(4, "T", StaticType::Id<Point>(), false);
    manager.DeclareEvent("OnThing", nullptr);
    BindingFunction* anonymous = manager.CreateFunction("hidden", 1, true);
    EXPECT_EQ(manager.GetRevision(), 0);
    EXPECT_EQ(manager.FindFunction("hidden"), nullptr);
    delete anonymous;

    mirror["stale"] = nullptr;
    EXPECT_EQ(manager.SnapshotFunctionsIfChanged(known, mirror), known);
    EXPECT_EQ(mirror.size(), 1u);  // unchanged: the revision was current

    BindingFunction* f = manager.CreateFunction("f", 2, false);
    EXPECT_EQ(f->arguments.size(), 2u);
    EXPECT_EQ(f->arguments[0].function, f);
    EXPECT_EQ(manager.SnapshotFunctionsIfChanged(known, mirror), known + 1);
    ASSERT_EQ(mirror.size(), 1u);
    EXPECT_EQ(mirror.at("f"), f);

    manager.RemoveFunctionByName("f");
    EXPECT_EQ(manager.FindFunction("f"), nullptr);
    EXPECT_EQ(manager.GetRevision(), 2);
    manager.RemoveFunctionByName("f");  // nothing left: no change
    EXPECT_EQ(manager.GetRevision(), 2);
}

TEST(BindingManagerTest, EventDeclarationIsIdempotent) {
    BindingManager manager;
    BindingType* payload = manager.DeclareType(4, "P", StaticType::Id<Point>(), false).declaration;
    BindingEventBuilder first = manager.DeclareEvent("OnX", payload);
    first.SetDescription("d").AddTag("t");
    BindingEventBuilder second = manager.DeclareEvent("OnX", nullptr);
    EXPECT_TRUE(second.alreadyDeclared);
    second.SetDescription("other").AddTag("u");
    EXPECT_EQ(first.event, second.event);
    EXPECT_EQ(first.event->payloadType, payload);
    EXPECT_EQ(first.event->description, "d");
    EXPECT_EQ(first.event->tags, std::vector<std::string>{"t"});
}

class RecordingListener : public BindingEventListener {
public:
    void OnEvent(const BindingEvent& event, const BindingProperty&, uint32_t subscriber) override {
        std::string entry = event.name;
        entry.append(":").append(std::to_string(subscriber));
        seen.push_back(entry);
    }
    std::vector<std::string> seen;
};

TEST(BindingManagerTest, DeliveryHonoursTheSubscriberFilter) {
    BindingManager manager;
    BindingEvent* event = manager.DeclareEvent("OnX", nullptr).event;
    RecordingListener listener;
    manager.AddEventListener(&listener);
    std::vector<uint32_t> calls;
    for (uint32_t id : {3u, 7u}) {
        manager.Subscribe("OnX", id, [&calls, id](const BindingProperty&) { calls.push_back(id); });
    }
    BindingProperty value;
    manager.DeliverEvent(*event, value, 0);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<uint32_t>{3, 7}));
    calls.clear();
    manager.DeliverEvent(*event, value, 7);
    EXPECT_EQ(calls, std::vector<uint32_t>{7});
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"OnX:0", "OnX:7"}));

    // A subscriber may unsubscribe itself from inside its callback: no lock is held.
    manager.Subscribe("OnX", 9, [&manager](const BindingProperty&) { manager.Unsubscribe("OnX", 9); });
    manager.DeliverEvent(*event, value, 9);
    calls.clear();
    manager.DeliverEvent(*event, value, 9);
    EXPECT_TRUE(calls.empty());
    manager.RemoveEventListener(&listener);
}

TEST(BindingManagerTest, UnsubscribeLeavesNoEmptyEntry) {
    BindingManager manager;
    BindingEvent* event = manager.DeclareEvent("OnX", nullptr).event;
    int calls = 0;
    manager.Subscribe("OnX", 1, [&calls](const BindingProperty&) { ++calls; });
    manager.Subscribe("OnX", 1, [&calls](const BindingProperty&) { calls += 10; });  // replaces
    manager.Unsubscribe("OnX", 2);  // not subscribed: subscriber 1 stays
    manager.DeliverEvent(*event, BindingProperty(), 0);
    EXPECT_EQ(calls, 10);
    manager.Unsubscribe("OnX", 1);
    manager.Unsubscribe("OnY", 1);
    manager.DeliverEvent(*event, BindingProperty(), 0);
    EXPECT_EQ(calls, 10);
}

std::unique_ptr<BindingAsyncOperation> MakeOperation(uint32_t token, int64_t lastUpdate, const BindingEvent* cancel) {
    auto operation = std::make_unique<BindingAsyncOperation>();
    operation->token = token;
    operation->subscriber = 4;
    operation->lastUpdate = lastUpdate;
    operation->cancelEvent = cancel;
    return operation;
}

TEST(BindingManagerTest, SweepCancelsAbandonedRunningOperationsOnce) {
    BindingManager manager;
    BindingType* payload = manager.DeclareType(4, "BindingAsyncCancelEvent", StaticType::Id<Point>(), false).declaration;
    BindingEvent* cancel = manager.DeclareEvent("OnWorkCancel", payload).event;
    std::vector<std::string> delivered;
    manager.Subscribe("OnWorkCancel", 4, [&delivered](const BindingProperty& value) {
        delivered.push_back(std::to_string(value.GetMember("asyncToken").GetUnsignedOr(0)));
    });

    const int64_t start = 1'000'000'000'000;
    ASSERT_TRUE(manager.AddAsyncOperation(MakeOperation(11, start, cancel)));  // stays running
    auto finished = MakeOperation(12, start, cancel);
    finished->state = static_cast<int32_t>(BindingAsyncState::Succeeded);
    ASSERT_TRUE(manager.AddAsyncOperation(std::move(finished)));
    EXPECT_FALSE(manager.AddAsyncOperation(MakeOperation(11, start, cancel)));

    BindingAsyncOperationRef held = manager.FindAsyncOperation(11);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->references.load(), 2);

    // Within the retention nothing happens.
    manager.ExpireAsyncOperationsAt(start + kBindingAsyncRetentionNanoseconds);
    EXPECT_TRUE(manager.FindAsyncOperation(12));
    // After it, the handles go; operation 12 is freed silently, 11 is still referenced.
    manager.ExpireAsyncOperationsAt(start + kBindingAsyncRetentionNanoseconds + 1);
    EXPECT_FALSE(manager.FindAsyncOperation(12));
    EXPECT_FALSE(manager.FindAsyncOperation(11));
    EXPECT_TRUE(delivered.empty());
    held.Reset();
    manager.ExpireAsyncOperationsAt(start + 2 * kBindingAsyncRetentionNanoseconds);
    EXPECT_EQ(delivered, std::vector<std::string>{"11"});
    manager.ExpireAsyncOperationsAt(start + 3 * kBindingAsyncRetentionNanoseconds);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST(BindingManagerTest, CancelRequestCallsTheHandlerOnce) {
    BindingManager manager;
    auto operation = MakeOperation(5, 0, nullptr);
    std::atomic<int> cancels{0};
    operation->cancelHandler = [&cancels](uint32_t token) {
        EXPECT_EQ(token, 5u);
        ++cancels;
    };
    BindingAsyncOperation* raw = operation.get();
    manager.AddAsyncOperation(std::move(operation));
    manager.RequestAsyncCancel(5);
    manager.RequestAsyncCancel(5);
    manager.RequestAsyncCancel(6);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_EQ(raw->state.load(), static_cast<int32_t>(BindingAsyncState::Cancelling));
    manager.RemoveAsyncOperation(5);
    EXPECT_FALSE(manager.FindAsyncOperation(5));
}

TEST(BindingManagerTest, ConcurrentLookupsAndRegistrations) {
    BindingManager manager;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        BindingFunctionMap mirror;
        int32_t known = -1;
        while (!stop.load()) {
            known = manager.SnapshotFunctionsIfChanged(known, mirror);
            (void)manager.FindFunction("f10");
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'f');
        manager.CreateFunction(name, 0, false);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(manager.GetRevision(), 200);
    EXPECT_EQ(manager.SnapshotFunctions().size(), 200u);
}

TEST(AsyncEventNamesTest, TrimsAsyncAndDots) {
    struct Row {
        const char* name;
        const char* success;
        const char* failure;
        const char* cancel;
    };
    const Row rows[] = {
        {"Match.StartAsync", "OnMatchStartSuccess", "OnMatchStartFailure", "OnMatchStartCancel"},
        {"GetDataAsync", "OnGetDataSuccess", "OnGetDataFailure", "OnGetDataCancel"},
        {"GetDataASYNC", "OnGetDataSuccess", "OnGetDataFailure", "OnGetDataCancel"},
        {"Poll", "OnPollSuccess", "OnPollFailure", "OnPollCancel"},
        {"Async", "OnSuccess", "OnFailure", "OnCancel"},
        {"a.b", "OnabSuccess", "OnabFailure", "OnabCancel"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AsyncEventNameSet names = AsyncEventNames(row.name);
        EXPECT_EQ(names.success, row.success);
        EXPECT_EQ(names.failure, row.failure);
        EXPECT_EQ(names.cancel, row.cancel);
    }
}

TEST(BindingFunctionRegistrarTest, RepeatedRegistrationChangesNothing) {
    BindingManager manager;
    BindingFunction* function = manager.CreateFunction("f", 1, false);
    BindingFunctionRegistrar first(function, false);
    first.AddArgument("buffered", "the flag").SetDescription("d").SetThreadSafe().AddTag("core");
    EXPECT_EQ(function->arguments[0].nameHash, 0x33A50CFAu);
    first.AddArgument("");  // grows the list; unnamed keeps hash 0
    ASSERT_EQ(function->arguments.size(), 2u);
    EXPECT_EQ(function->arguments[1].nameHash, BindingNameHash(""));

    BindingFunctionRegistrar again(function, true);
    again.AddArgument("x", "y").AddArgument("z").SetDescription("other").SetHelp("h").AddTag("t").AddTags4("a", "b", "", "");
    EXPECT_EQ(again.nextArgumentIndex, 2u);
    EXPECT_EQ(function->arguments[0].name, "buffered");
    EXPECT_EQ(function->description, "d");
    EXPECT_TRUE(function->help.empty());
    EXPECT_EQ(function->tags, std::vector<std::string>{"core"});
    EXPECT_TRUE(function->threadSafe);
}

}  // namespace
}  // namespace Vesk
