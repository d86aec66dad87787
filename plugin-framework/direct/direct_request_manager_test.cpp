// Direct requests through the real plug-in manager (the plug-in test harness, with stand-in plug-ins
// as caller and targets): the manager's refusal texts and log lines, values and failures passed
// through unchanged, the result of an asynchronous request delivered once, and the deadline of a
// synchronous request that gets no reply.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "plugin-framework/direct/direct_request.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-framework/testing/scoped_direct_deadline.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/testing/direct_test_dispatcher.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Count = MaybeType<Failure, unsigned int>;

constexpr char kCaller[] = "vqx-be-test-caller";

class DirectRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseline = DirectRequestCore::LiveCount();
        ASSERT_TRUE(harness.Start());
        caller = harness.Find(kCaller);
    }
    void TearDown() override
    {
        harness.Stop();
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return DirectRequestCore::LiveCount() == baseline; }, 10s));
    }

    // Runs the body as a job of the caller's queue and waits for it.
    void OnCaller(const std::function<void()>& body) { ASSERT_TRUE(harness.RunOn(kCaller, body, 30s)); }
    Count CallerSync(const std::string& pluginName, DirectRequestFunction<unsigned int> function)
    {
        Count result{Failure()};
        OnCaller([&] { result = RequestDirectSync<unsigned int>(*caller, pluginName, std::move(function)); });
        return result;
    }
    static std::string MessageOf(const Failure& failure) { return failure.HasMessage() ? failure.GetMessage() : ""; }

    Testing::PluginTestHarness harness{{
        Testing::StandIn("vqx-be-test-target"),
        Testing::StandIn("vqx-be-test-other"),
        Testing::StandIn(kCaller, {"vqx-be-test-target"}),
    }};
    PluginAppModule* caller = nullptr;
    size_t baseline = 0;
};

TEST_F(DirectRequestManagerTest, RefusalsCarryTheManagersTextsAndNeverRunTheFunction)
{
    struct Row {
        const char* pluginName;
        const char* message;
        const char* logged;
    };
    const Row rows[] = {
        {"vqx-be-test-caller", kDirectRequestSelfReferential,
         "VQE-73578DC4 Plugin is attempting self-referential direct request: test-caller"},
        {"vqx-be-test-other", kDirectRequestNonDependent,
         "VQE-DD9F6110 Plugin (test-caller) has not declared a dependency they are calling (test-other)"},
        {"vqx", kDirectRequestNonDependent, "VQE-DD9F6110"},
    };
    // The texts the framework's tests expect are the manager's.
    EXPECT_STREQ(kDirectRequestSelfReferential, Testing::kSelfReferentialRequest);
    EXPECT_STREQ(kDirectRequestNonDependent, Testing::kNonDependentRequest);
    EXPECT_STREQ(kDirectRequestNoScheduler, Testing::kSchedulerNotAvailable);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pluginName);
        harness.Log().Clear();
        std::atomic<int> ran{0};
        const Count counted = CallerSync(row.pluginName, [&](const DirectReply<unsigned int>& reply) {
            ++ran;
            reply(Count(1u));
        });
        ASSERT_TRUE(counted.IsFailed());
        EXPECT_EQ(MessageOf(counted.GetFailure()), row.message);
        EXPECT_EQ(counted.GetFailure().GetCode(), 0);
        EXPECT_TRUE(harness.Log().Has(row.logged));
        std::atomic<int> handled{0};
        OnCaller([&] {
            RequestDirectAsync<unsigned int>(
                *caller, row.pluginName,
                [&](const DirectReply<unsigned int>& reply) {
                    ++ran;
                    reply(Count(1u));
                },
                [&](const Count& value) {
                    EXPECT_TRUE(value.IsFailed());
                    ++handled;
                });
        });
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return handled.load() == 1; }, 10s));
        EXPECT_EQ(ran.load(), 0);
    }
}

TEST_F(DirectRequestManagerTest, ValuesAndFailuresCrossUnchangedBothWays)
{
    const Count value = CallerSync("vqx-be-test-target", [&](const DirectReply<unsigned int>& reply) {
        reply(Count(42u));
    });
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(value.GetValue(), 42u);

    const Count failed = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>& reply) {
        reply(Count(Failure(404, std::string("no such shelf"))));
    });
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().GetCode(), 404);
    EXPECT_EQ(MessageOf(failed.GetFailure()), "no such shelf");

    // Asynchronous: the result handler runs once, after the sending job.
    std::atomic<int> handled{0};
    std::atomic<unsigned int> received{0};
    OnCaller([&] {
        RequestDirectAsync<unsigned int>(
            *caller, "vqx-be-test-target", [](const DirectReply<unsigned int>& reply) { reply(Count(7u)); },
            [&](const Count& answer) {
                received = answer.IsFailed() ? 0u : answer.GetValue();
                ++handled;
            });
    });
    EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return handled.load() == 1; }, 10s));
    EXPECT_EQ(received.load(), 7u);
}

TEST_F(DirectRequestManagerTest, ASynchronousRequestWithoutAReplyEndsAtItsDeadline)
{
    Testing::ScopedDirectDeadline deadline(300ms);
    const auto start = std::chrono::steady_clock::now();
    const Count silent = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>&) {});
    ASSERT_TRUE(silent.IsFailed());
    EXPECT_EQ(MessageOf(silent.GetFailure()), kDirectRequestTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace Vesk::Client
