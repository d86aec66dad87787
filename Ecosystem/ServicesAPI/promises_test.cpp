#include "Ecosystem/ServicesAPI/promises.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

class ServicesPromiseTest : public ::testing::Test {
protected:
    std::unique_ptr<PromiseRegistry> registry = std::make_unique<PromiseRegistry>();
};

enum class Settle { Resolve, Reject, PostedResolve, PostedReject };
enum class Attach { BeforeSettle, AfterSettle, AfterPass };

struct ChainCase {
    const char* name;
    Settle settle;
    int length;  // Then steps chained on the head
    Attach attach;
    // Expected: the pass (1-based) in which every step of the chain ran, and whether the steps saw
    // values (continuations) or failures (handlers).
    int pass;
    bool rejected;
};

// Builds head -> step 1 -> ... -> step n, settles the head as the case says and counts which pass
// runs the steps. Each continuation adds one to the value it passes on; each promise of the chain
// records the failure its handler saw.
TEST_F(ServicesPromiseTest, ChainsRunInTheExpectedPassWithValuesOrFailures)
{
    const ChainCase cases[] = {
        {"resolve, attached first, one step", Settle::Resolve, 1, Attach::BeforeSettle, 1, false},
        {"resolve, attached first, three steps", Settle::Resolve, 3, Attach::BeforeSettle, 1, false},
        {"resolve, attached after settling", Settle::Resolve, 3, Attach::AfterSettle, 1, false},
        {"resolve, attached after the head's pass", Settle::Resolve, 3, Attach::AfterPass, 2, false},
        {"reject, attached first, one step", Settle::Reject, 1, Attach::BeforeSettle, 1, true},
        {"reject, attached first, three steps", Settle::Reject, 3, Attach::BeforeSettle, 1, true},
        {"reject, attached after settling", Settle::Reject, 3, Attach::AfterSettle, 1, true},
        {"reject, attached after the head's pass", Settle::Reject, 3, Attach::AfterPass, 2, true},
        {"posted resolve from a thread", Settle::PostedResolve, 3, Attach::BeforeSettle, 1, false},
        {"posted reject from a thread", Settle::PostedReject, 3, Attach::BeforeSettle, 1, true},
        {"posted resolve, attached after the pass", Settle::PostedResolve, 2, Attach::AfterPass, 2, false},
    };
    for (const ChainCase& row : cases) {
        SCOPED_TRACE(row.name);
        PromiseContext context;
        Promise<int>* head = context.CreatePromise<int>();
        int pass = 0;
        std::vector<int> valuePasses;
        std::vector<int> values;
        std::vector<int> failurePasses;
        std::vector<std::string> failures;

        auto attach = [&] {
            Promise<int>* current = head;
            for (int step = 0; step < row.length; ++step) {
                current->Catch([&](Failure& failure) {
                    failurePasses.push_back(pass);
                    failures.push_back(failure.GetMessage());
                });
                current = current->Then([&](int& value) {
                    valuePasses.push_back(pass);
                    values.push_back(value);
                    return value + 1;
                });
            }
            current->Catch([&](Failure& failure) {
                failurePasses.push_back(pass);
                failures.push_back(failure.GetMessage());
            });
        };
        auto settle = [&] {
            const PromiseId id(*head);
            switch (row.settle) {
                case Settle::Resolve: head->Resolve(10); break;
                case Settle::Reject: head->Reject(Failure(7, "head failed")); break;
                case Settle::PostedResolve: std::thread([id] { id.Resolve(10); }).join(); break;
                case Settle::PostedReject:
                    std::thread([id] { id.Reject(Failure(7, "head failed")); }).join();
                    break;
            }
        };

        if (row.attach == Attach::BeforeSettle)
            attach();
        settle();
        if (row.attach == Attach::AfterSettle)
            attach();
        EXPECT_TRUE(values.empty() && failures.empty()) << "settling ran a step at once";
        pass = 1;
        context.Process(false);  // keep the head alive for a late Then
        if (row.attach == Attach::AfterPass)
            attach();
        for (pass = 2; pass <= 4; ++pass)
            context.Process(true);

        if (row.rejected) {
            EXPECT_TRUE(values.empty());
            ASSERT_EQ(failures.size(), static_cast<size_t>(row.length + 1));
            for (size_t i = 0; i < failures.size(); ++i) {
                EXPECT_EQ(failures[i], "head failed");
                EXPECT_EQ(failurePasses[i], row.pass);
            }
        } else {
            EXPECT_TRUE(failures.empty());
            ASSERT_EQ(values.size(), static_cast<size_t>(row.length));
            for (int i = 0; i < row.length; ++i) {
                EXPECT_EQ(values[i], 10 + i);
                EXPECT_EQ(valuePasses[i], row.pass);
            }
        }
        EXPECT_EQ(context.GetPromiseCount(), 0u);
    }
}

TEST_F(ServicesPromiseTest, HandlerChangesTravelDownAndNoHandlerStopsThePropagation)
{
    PromiseContext context;
    Promise<int>* head = context.CreatePromise<int>();
    std::vector<std::string> seen;
    head->Catch([&](Failure& failure) {
        seen.push_back(failure.GetMessage());
        failure.AddContext("Loading");
    });
    Promise<void>* tail = head->Then([](int&) {});
    tail->Catch([&](Failure& failure) { seen.push_back(std::string(failure.GetMessage()) + " #" + std::to_string(failure.GetCode())); });
    head->Reject(Failure(404, "not here"));
    context.Process(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"not here", "Loading: not here #404"}));
}

TEST_F(ServicesPromiseTest, ThenGivingAPromiseSettlesTheDependentWithItsOutcome)
{
    struct Row {
        const char* name;
        bool innerSettledFirst;
        bool innerRejects;
    };
    const Row rows[] = {
        {"inner already resolved", true, false},
        {"inner resolved later", false, false},
        {"inner already rejected", true, true},
        {"inner rejected later", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PromiseContext context;
        Promise<std::string>* head = context.CreatePromise<std::string>();
        Promise<int>* inner = nullptr;
        Promise<int>* dependent = head->Then([&](std::string& text) -> Promise<int>& {
            inner = context.CreatePromise<int>();
            if (row.innerSettledFirst) {
                if (row.innerRejects)
                    inner->Reject(Failure(500, "bad type"));
                else
                    inner->Resolve(static_cast<int>(text.size()));
            }
            return *inner;
        });
        int got = -1;
        std::string failure;
        int passOfResult = 0;
        int pass = 0;
        dependent->Then([&](int& value) {
            got = value;
            passOfResult = pass;
        })->Catch([&](Failure& f) {
            failure = f.GetMessage();
            passOfResult = pass;
        });
        dependent->Catch([&](Failure& f) { failure = f.GetMessage(); });

        head->Resolve("four");
        pass = 1;
        context.Process(true);
        ASSERT_NE(inner, nullptr);
        if (!row.innerSettledFirst) {
            if (row.innerRejects)
                inner->Reject(Failure(500, "bad type"));
            else
                inner->Resolve(4);
        }
        for (pass = 2; pass <= 4; ++pass)
            context.Process(true);
        if (row.innerRejects) {
            EXPECT_EQ(failure, "bad type");
            EXPECT_EQ(got, -1);
        } else {
            EXPECT_EQ(got, 4);
            EXPECT_TRUE(failure.empty());
        }
        // The dependent settles during the pass after the inner promise's; its steps run in the
        // pass after that.
        EXPECT_EQ(passOfResult, 3);
    }
}

TEST_F(ServicesPromiseTest, APromiseReachedThroughItsParentsChainIsProcessedOnce)
{
    PromiseContext context;
    Promise<int>* head = context.CreatePromise<int>();
    int headSteps = 0;
    int childSteps = 0;
    Promise<void>* child = head->Then([&](int&) { ++headSteps; });
    child->Then([&] { ++childSteps; });
    // Both settle before the pass: the chain of the head reaches the child, whose own note must
    // not run it a second time.
    child->Resolve();
    head->Resolve(1);
    context.Process(false);
    context.Process(false);
    EXPECT_EQ(headSteps, 1);
    EXPECT_EQ(childSteps, 1);
    EXPECT_EQ(context.GetPromiseCount(), 0u);
}

TEST_F(ServicesPromiseTest, CancelAllRunsCancelHooksOnlyAndTheContextStaysUsable)
{
    PromiseContext context;
    int hooks = 0;
    int steps = 0;
    Promise<int>* pending = context.CreatePromise<int>();
    pending->SetCancel([&] { ++hooks; });
    pending->Then([&](int&) { ++steps; })->Catch([&](Failure&) { ++steps; });
    Promise<int>* settled = context.CreatePromise<int>();
    settled->Resolve(1);
    settled->Then([&](int&) { ++steps; });
    const PromiseId pendingId(*pending);
    context.CancelAll();
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(context.GetPromiseCount(), 0u);
    pendingId.Reject(Failure("late"));  // finds nothing
    context.Process(true);
    EXPECT_EQ(steps, 0);

    Promise<void>* again = context.CreateResolvedPromise();
    again->Then([&] { ++steps; });
    context.Process(true);
    EXPECT_EQ(steps, 1);
}

TEST_F(ServicesPromiseTest, NotImplementedAndSecondThenReplacesTheFirst)
{
    PromiseContext context;
    std::string message;
    context.CreateNotImplementedPromise()->Catch([&](Failure& f) { message = f.GetMessage(); });
    Promise<int>* head = context.CreateResolvedPromise<int>(5);
    int first = 0;
    int second = 0;
    Promise<void>* orphan = head->Then([&](int&) { ++first; });
    head->Then([&](int& v) { second = v; });
    context.Process(false);
    EXPECT_EQ(message, "NOT_IMPLEMENTED");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 5);
    EXPECT_TRUE(orphan->IsPending());
    context.CancelAll();
}

// Settling from several threads at once: every job runs on the owner's pass only, never on the
// posting threads or in another context's pass. Clean under ThreadSanitizer.
TEST_F(ServicesPromiseTest, SettlingFromManyThreadsRunsOnlyInTheOwnersPass)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    PromiseContext owner;
    PromiseContext other;
    std::vector<PromiseId> ids;
    std::atomic<int> done{0};
    const std::thread::id ownerThread = std::this_thread::get_id();
    std::atomic<bool> wrongThread{false};
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        Promise<int>* promise = owner.CreatePromise<int>();
        promise->Then([&, i](int& value) {
            if (std::this_thread::get_id() != ownerThread)
                wrongThread = true;
            EXPECT_EQ(value, i % 2 == 0 ? i : 0);
            done.fetch_add(1);
        })->Catch([&](Failure&) { done.fetch_add(1); });
        ids.emplace_back(*promise);
    }
    std::atomic<bool> stop{false};
    // Another context driven on its own thread, as a second plug-in would: it must never run the
    // owner's jobs.
    std::thread otherDriver([&] {
        while (!stop.load()) {
            other.Process(true);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> settlers;
    for (int t = 0; t < kThreads; ++t) {
        settlers.emplace_back([&, t] {
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
                if (i % 3 == 0)
                    ids[i].Reject(Failure("no"));
                else if (i % 2 == 0)
                    ids[i].Resolve(i);
                else
                    ids[i].Resolve();  // only the state: the value part stays default
            }
        });
    }
    const bool finished = Testing::WaitFor([&] {
        owner.Process(true);
        return done.load() == kThreads * kPerThread;
    });
    for (std::thread& settler : settlers)
        settler.join();
    stop = true;
    otherDriver.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(wrongThread.load());
}

TEST_F(ServicesPromiseTest, WaitsOnTheOwnerAndOnOtherThreadsEndWithoutDeadlock)
{
    PromiseContext context;
    // Owner thread: the settling is posted from another thread and the wait runs it.
    Promise<std::string>* first = context.CreatePromise<std::string>();
    const PromiseId firstId(*first);
    std::thread settler([firstId] { firstId.Resolve(std::string("body")); });
    auto value = WaitForPromise(*first, 10000);
    settler.join();
    ASSERT_TRUE(value.HasValue());
    EXPECT_EQ(*value, "body");

    // Timed out on the owner: the promise stays pending in its context.
    Promise<int>* never = context.CreatePromise<int>();
    auto timedOut = WaitForPromise(*never, 20);
    ASSERT_TRUE(timedOut.IsFailed());
    EXPECT_STREQ(timedOut.GetFailure().GetMessage(), "Timed out while waiting on promise");
    EXPECT_EQ(timedOut.GetFailure().GetCode(), 0);
    EXPECT_TRUE(never->IsPending());

    // Another thread waits while the owner keeps running its passes.
    Promise<int>* second = context.CreatePromise<int>();
    const PromiseId secondId(*second);
    std::atomic<bool> waiting{false};
    MaybeType<Failure, int> fromOther(Failure("unset"));
    std::thread waiter([&] {
        waiting = true;
        fromOther = WaitForPromise(*second, 10000);
    });
    ASSERT_TRUE(Testing::WaitFor([&] { return waiting.load(); }));
    // Let the waiter's request reach the owner's pass before the promise settles.
    ASSERT_TRUE(Testing::WaitFor([&] { return registry->GetPendingTaskCount() > 0; }));
    context.Process(true);
    secondId.Reject(Failure(503, "Cancelled"));
    ASSERT_TRUE(Testing::WaitFor([&] {
        context.Process(true);
        return context.GetPromiseCount() <= 1;  // only `never` is left
    }));
    waiter.join();
    ASSERT_TRUE(fromOther.IsFailed());
    EXPECT_STREQ(fromOther.GetFailure().GetMessage(), "Cancelled");
    context.CancelAll();
}

}  // namespace
}  // namespace Vesk::ServicesAPI
