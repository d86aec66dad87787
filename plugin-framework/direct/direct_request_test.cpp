// Direct requests between plug-ins on the real scheduler, through the test dispatcher: refusals,
// values and failures passed through, late replies, the deadline (also for two queues waiting for
// each other), fire and forget, delivery on the caller's queue, and the records' own rules with a
// scripted manager.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "plugin-framework/direct/direct_request.h"
#include "plugin-framework/testing/direct_plugins_test.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::DirectTestDispatcher;
using Testing::MakeTestPlugin;
using Testing::ScopedDirectDeadline;
using Testing::TestPluginContext;

using Count = MaybeType<Failure, unsigned int>;

class DirectRequestTest : public Testing::DirectPluginsTest {
protected:
    void SetUp() override
    {
        DirectPluginsTest::SetUp();
        target = MakeTestPlugin("test-target");
        caller = MakeTestPlugin("test-caller");
        other = MakeTestPlugin("test-other");
        targetContext = &Add(target, {"vqx-be-test-caller"});
        callerContext = &Add(caller, {"vqx-be-test-target", "vqx-be-test-gone"});
        otherContext = &Add(other, {});
        dispatcher->AddUnservedTarget("test-gone");
        Start();
    }

    // A synchronous request of the caller, made from a job of its queue.
    Count CallerSync(const std::string& pluginName, DirectRequestFunction<unsigned int> function)
    {
        Count result{Failure()};
        On(*callerContext, [&] { result = RequestDirectSync<unsigned int>(*caller, pluginName, std::move(function)); });
        return result;
    }

    PluginAppModule* target = nullptr;
    PluginAppModule* caller = nullptr;
    PluginAppModule* other = nullptr;
    TestPluginContext* targetContext = nullptr;
    TestPluginContext* callerContext = nullptr;
    TestPluginContext* otherContext = nullptr;
};

TEST_F(DirectRequestTest, RefusedRequestsNeverRunTheFunctionAndFreeTheirContext)
{
    struct Row {
        const char* pluginName;
        const char* message;
        const char* logged;
    };
    const Row rows[] = {
        {"vqx-be-test-caller", Testing::kSelfReferentialRequest,
         "VQE-73578DC4 Plugin is attempting self-referential direct request: test-caller"},
        {"vqx-be-test-other", Testing::kNonDependentRequest,
         "VQE-DD9F6110 Plugin (test-caller) has not declared a dependency they are calling (test-other)"},
        {"vqx", Testing::kNonDependentRequest, "VQE-DD9F6110"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pluginName);
        std::atomic<int> ran{0};
        const Count counted = CallerSync(row.pluginName, [&](const DirectReply<unsigned int>& reply) {
            ++ran;
            reply(Count(1u));
        });
        ASSERT_TRUE(counted.IsFailed());
        EXPECT_EQ(MessageOf(counted.GetFailure()), row.message);
        EXPECT_EQ(counted.GetFailure().GetCode(), 0);
        EXPECT_TRUE(LogHas(row.logged));

        MaybeType<Failure, void> done;
        On(*callerContext, [&] {
            done = RequestDirectSync<void>(*caller, row.pluginName, [&](const DirectReply<void>& reply) {
                ++ran;
                reply(MaybeType<Failure, void>());
            });
            // Fire and forget to the same target: nothing runs, nothing is reported.
            RequestDirectAsync<void>(*caller, row.pluginName, [&](const DirectReply<void>& reply) {
                ++ran;
                reply(MaybeType<Failure, void>());
            });
        });
        ASSERT_TRUE(done.IsFailed());
        EXPECT_EQ(MessageOf(done.GetFailure()), row.message);
        EXPECT_EQ(ran.load(), 0);
        EXPECT_EQ(DirectRequestCore::LiveCount(), baseline);
    }
}

TEST_F(DirectRequestTest, RepliesReachASynchronousCallerUnchanged)
{
    const Count value = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>& reply) { reply(Count(42u)); });
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(value.GetValue(), 42u);
    EXPECT_EQ(dispatcher->CountJobs("DirectRequestSync-test-caller-to-test-target"), 1u);

    const Count failed = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>& reply) {
        reply(Count(Failure(404, std::string("no such shelf"))));
    });
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().GetCode(), 404);
    EXPECT_EQ(MessageOf(failed.GetFailure()), "no such shelf");
    EXPECT_EQ(DirectRequestCore::LiveCount(), baseline);
}

TEST_F(DirectRequestTest, AReplyFromALaterJobOfTheTargetCompletesTheWait)
{
    const Count value = CallerSync("vqx-be-test-target", [this](const DirectReply<unsigned int>& reply) {
        target->QueueJobAt("answer later", [reply] { reply(Count(7u)); }, target->Now() + 50'000'000);
    });
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(value.GetValue(), 7u);
    EXPECT_TRUE(WaitForNoContexts());
}

TEST_F(DirectRequestTest, AnUnansweredRequestTimesOutAndItsLateReplyIsIgnored)
{
    ScopedDirectDeadline deadline(300ms);
    auto kept = std::make_shared<DirectReply<unsigned int>>();
    const auto started = std::chrono::steady_clock::now();
    const Count value =
        CallerSync("vqx-be-test-target", [kept](const DirectReply<unsigned int>& reply) { *kept = reply; });
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    ASSERT_TRUE(value.IsFailed());
    EXPECT_EQ(MessageOf(value.GetFailure()), kDirectRequestTimedOut);
    EXPECT_TRUE(LogHas("VQE-4D2A61C9 Direct request to vqx-be-test-target timed out after 300 ms"));

    // The kept reply still holds its context; answering it now changes nothing, then frees it.
    EXPECT_EQ(DirectRequestCore::LiveCount(), baseline + 1);
    On(*targetContext, [kept] {
        (*kept)(Count(1u));
        (*kept)(Count(2u));
        *kept = nullptr;
    });
    EXPECT_TRUE(LogHas("VQE-4D2A61C8 Direct request to vqx-be-test-target answered after it ended"));
    EXPECT_EQ(DirectRequestCore::LiveCount(), baseline);
}

TEST_F(DirectRequestTest, TwoQueuesWaitingForEachOtherAreFreedByTheDeadline)
{
    ScopedDirectDeadline deadline(400ms);
    std::atomic<bool> innerDone{false};
    std::string innerOutcome;
    // The caller waits for the target, whose function waits for the caller's queue: each queue's
    // only slot is held by a waiting job.
    const Count outer = CallerSync("vqx-be-test-target", [&](const DirectReply<unsigned int>& reply) {
        const Count inner = RequestDirectSync<unsigned int>(*target, "vqx-be-test-caller",
                                                            [](const DirectReply<unsigned int>& back) { back(Count(5u)); });
        innerOutcome = inner.IsFailed() ? MessageOf(inner.GetFailure()) : std::to_string(inner.GetValue());
        innerDone = true;
        reply(inner);
    });
    ASSERT_TRUE(outer.IsFailed());
    EXPECT_EQ(MessageOf(outer.GetFailure()), kDirectRequestTimedOut);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return innerDone.load(); }, 10s));
    // The inner request ends either way: answered once the caller's queue is free, or timed out.
    EXPECT_TRUE(innerOutcome == "5" || innerOutcome == kDirectRequestTimedOut) << innerOutcome;
    EXPECT_TRUE(WaitForNoContexts());
}

TEST_F(DirectRequestTest, FireAndForgetReturnsAtOnceThenRunsOnceOnTheTarget)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> ran{0};
    int ranBeforeReturn = -1;
    On(*callerContext, [&] {
        RequestDirectAsync<void>(*caller, "vqx-be-test-target", [&ran, opened](const DirectReply<void>& reply) {
            opened.wait_for(10s);
            ++ran;
            reply(MaybeType<Failure, void>());
        });
        ranBeforeReturn = ran.load();
    });
    EXPECT_EQ(ranBeforeReturn, 0);
    gate.set_value();
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return ran.load() == 1; }, 10s));
    EXPECT_TRUE(WaitForNoContexts());  // freed after its reply
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(dispatcher->CountJobs("DirectRequestAsync-test-caller-to-test-target-direct-to-test-target"), 1u);
    EXPECT_EQ(dispatcher->CountJobs("DirectRequestAsync-test-caller-to-test-target-direct-to-test-caller"), 0u);
}

TEST_F(DirectRequestTest, AnAsynchronousResultArrivesOnceInAJobOfTheCaller)
{
    std::atomic<int> handled{0};
    std::atomic<unsigned int> seen{0};
    On(*callerContext, [&] {
        RequestDirectAsync<unsigned int>(
            *caller, "vqx-be-test-target", [](const DirectReply<unsigned int>& reply) { reply(Count(9u)); },
            [&](const Count& value) {
                seen = value.IsFailed() ? 0u : value.GetValue();
                ++handled;
            });
    });
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return handled.load() == 1; }, 10s));
    EXPECT_EQ(seen.load(), 9u);
    EXPECT_EQ(dispatcher->CountJobs("DirectRequestAsync-test-caller-to-test-target-direct-to-test-caller"), 1u);
    EXPECT_TRUE(WaitForNoContexts());
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(DirectRequestTest, ARequestThatCannotBeQueuedFailsOnceHoweverTheManagerReportsIt)
{
    for (auto mode : {DirectTestDispatcher::NotQueued::FailThenComplete, DirectTestDispatcher::NotQueued::FailOnly}) {
        SCOPED_TRACE(static_cast<int>(mode));
        dispatcher->notQueued = mode;
        std::atomic<int> ran{0};
        const Count value = CallerSync("vqx-be-test-gone", [&](const DirectReply<unsigned int>& reply) {
            ++ran;
            reply(Count(1u));
        });
        ASSERT_TRUE(value.IsFailed());
        EXPECT_EQ(MessageOf(value.GetFailure()), Testing::kSchedulerNotAvailable);
        EXPECT_EQ(ran.load(), 0);
        EXPECT_EQ(DirectRequestCore::LiveCount(), baseline);
    }

    dispatcher->unavailable = true;
    std::atomic<int> handled{0};
    std::string message;
    On(*callerContext, [&] {
        RequestDirectAsync<void>(
            *caller, "vqx-be-test-target", [](const DirectReply<void>& reply) { reply(MaybeType<Failure, void>()); },
            [&](const MaybeType<Failure, void>& outcome) {
                message = outcome.IsFailed() ? MessageOf(outcome.GetFailure()) : "ok";
                ++handled;
            });
    });
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(message, Testing::kSchedulerNotAvailable);
    EXPECT_EQ(DirectRequestCore::LiveCount(), baseline);
}

// ---- The records with a scripted manager.

class ScriptedModule : public PluginAppModule {
public:
    void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) override
    {
        if (script)
            script(result, request);
    }
    std::function<void(CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*)> script;
};

TEST(DirectRequestRecordsTest, TheRecordsNameTheTargetAndTheirContext)
{
    ScriptedModule module;
    bool checked = false;
    module.script = [&](CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) {
        EXPECT_EQ(request->targetPlugin, "vqx-be-services-api");
        EXPECT_FALSE(request->async);
        EXPECT_TRUE(request->notify);
        EXPECT_NE(request->context, nullptr);
        EXPECT_EQ(request->context, result->context);
        EXPECT_NE(request->execute, nullptr);
        EXPECT_NE(result->complete, nullptr);
        EXPECT_NE(result->fail, nullptr);
        checked = true;
        request->execute(request);
        result->complete(result);
    };
    const Count value = RequestDirectSync<unsigned int>(module, "vqx-be-services-api",
                                                        [](const DirectReply<unsigned int>& reply) { reply(Count(3u)); });
    EXPECT_TRUE(checked);
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(value.GetValue(), 3u);

    const size_t before = DirectRequestCore::LiveCount();
    const Failure refused("REFUSED");
    module.script = [&](CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) {
        EXPECT_TRUE(request->async);
        EXPECT_FALSE(request->notify);
        EXPECT_EQ(DirectRequestCore::LiveCount(), before + 1);
        result->fail(result, &refused);
    };
    RequestDirectAsync<void>(module, "vqx-be-services-api", [](const DirectReply<void>&) {});
    EXPECT_EQ(DirectRequestCore::LiveCount(), before);  // a refused fire-and-forget request is freed
}

TEST(DirectRequestRecordsTest, EachRequestDeliversItsFirstOutcomeOnce)
{
    struct Row {
        const char* name;
        std::function<void(CoreApiDirectFunctionResult*, CoreApiDirectFunctionRequest*)> script;
        std::string expected;  // the value as text, or the failure's message
    };
    const Failure refused("REFUSED");
    const Row rows[] = {
        {"reply twice",
         [](CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) {
             request->execute(request);
             result->complete(result);
             result->complete(result);
         },
         "1"},
        {"fail then complete",
         [&](CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest*) {
             result->fail(result, &refused);
             result->complete(result);
         },
         "REFUSED"},
        {"complete without a reply", [](CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest*) { result->complete(result); },
         ""},
        {"no manager at all", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = DirectRequestCore::LiveCount();
        ScriptedModule module;
        module.script = row.script;
        int handled = 0;
        auto context = std::make_shared<DirectRequestContext<unsigned int>>(
            "vqx-be-test-target",
            [](const DirectReply<unsigned int>& reply) {
                reply(Count(1u));
                reply(Count(2u));  // ignored
            },
            [&handled](const Count&) { ++handled; }, false, true);
        DirectRequestCore::Send(module, context);
        const Count& value = context->GetResultValue();
        const std::string text =
            value.IsFailed() ? (value.GetFailure().HasMessage() ? value.GetFailure().GetMessage() : "")
                             : std::to_string(value.GetValue());
        EXPECT_EQ(text, row.expected);
        EXPECT_EQ(handled, row.script ? 1 : 0);
        context.reset();
        EXPECT_EQ(DirectRequestCore::LiveCount(), before);
    }
}

}  // namespace
}  // namespace Vesk::Client
