#include "foundation/failures/promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test-support/wait.h"

namespace Vesk {
namespace {

class PromiseTest : public ::testing::Test {
protected:
    void SetUp() override { registry = std::make_unique<PromiseRegistry>(); }
    void TearDown() override { registry.reset(); }

    std::unique_ptr<PromiseRegistry> registry;
};

TEST_F(PromiseTest, IdsStartAtOneAndLookupsFailAfterDeletion)
{
    PromiseContext context;
    Promise<void>* first = context.CreatePromise<void>();
    Promise<int>* second = context.CreatePromise<int>();
    EXPECT_EQ(first->GetId(), 1u);
    EXPECT_EQ(second->GetId(), 2u);
    EXPECT_EQ(PromiseContext::FindPromise(PromiseId(*second)), second);
    EXPECT_EQ(first->GetContext(), &context);

    const uint32_t id = first->GetId();
    context.CancelAll();
    EXPECT_EQ(PromiseContext::FindPromise(id), nullptr);
    EXPECT_EQ(PromiseContext::FindPromise(0u), nullptr);
    EXPECT_EQ(context.CreatePromise<void>()->GetId(), 3u);
}

TEST_F(PromiseTest, ResolvedPromiseRunsContinuationThenFinally)
{
    PromiseContext context;
    std::vector<std::string> calls;
    Promise<void>* promise = context.CreateResolvedPromise();
    promise->SetContinuation([&](void* value) {
        EXPECT_EQ(value, nullptr);
        calls.push_back("continuation");
    });
    promise->SetFinally([&](const Failure& failure, bool cancelled) {
        EXPECT_FALSE(failure.HasMessage());
        EXPECT_EQ(failure.GetCode(), 0);
        EXPECT_FALSE(cancelled);
        calls.push_back("finally");
    });
    const uint32_t id = promise->GetId();
    EXPECT_TRUE(calls.empty());  // nothing runs before the update

    context.Update(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"continuation", "finally"}));
    EXPECT_EQ(PromiseContext::FindPromise(id), nullptr);
    EXPECT_EQ(context.GetPromiseCount(), 0u);

    context.Update(true);
    EXPECT_EQ(calls.size(), 2u);  // callbacks run once
}

TEST_F(PromiseTest, ThenChainRunsInOneUpdate)
{
    PromiseContext context;
    Promise<int>* start = context.CreatePromise<int>();
    std::string seen;
    bool finished = false;
    start->Then([](const int& value) { return std::to_string(value * 2); })
        ->Then([&](const std::string& text) { seen = text; })
        ->Then([&] { finished = true; });

    context.Update(true);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(context.GetPromiseCount(), 4u);

    start->Resolve(21);
    start->Resolve(99);  // settles once
    context.Update(true);
    EXPECT_EQ(seen, "42");
    EXPECT_TRUE(finished);
    EXPECT_EQ(context.GetPromiseCount(), 0u);
    EXPECT_EQ(context.GetRetiredCount(), 0u);
}

TEST_F(PromiseTest, RejectionRunsDownTheWholeChain)
{
    PromiseContext context;
    Promise<int>* parent = context.CreatePromise<int>();
    Promise<void>* child = parent->Then([](const int&) { ADD_FAILURE() << "continuation ran"; });
    Promise<void>* grandchild = child->Then([] { ADD_FAILURE() << "continuation ran"; });

    std::vector<std::string> calls;
    auto record = [&](const char* name) {
        return [&calls, name](const Failure& failure) {
            calls.push_back(std::string(name) + ":" + failure.ToString());
        };
    };
    for (auto [promise, name] : {std::pair<PromiseBase*, const char*>{parent, "parent"},
                                 {child, "child"},
                                 {grandchild, "grandchild"}}) {
        promise->AddFailureHandler(record(name));
        promise->SetFinally([&calls, name = name](const Failure& failure, bool cancelled) {
            EXPECT_FALSE(cancelled);
            calls.push_back(std::string(name) + " finally:" + failure.GetMessage());
        });
    }

    Failure failure(3, "Bad");
    parent->Reject(std::move(failure));
    context.Update(false);

    const std::string json = R"({"message":"Bad","failureCode_int":3})";
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "parent:" + json, "parent finally:Bad", "child:" + json,
                         "child finally:Bad", "grandchild:" + json, "grandchild finally:Bad"}));
    EXPECT_EQ(context.GetPromiseCount(), 0u);
    EXPECT_EQ(context.GetRetiredCount(), 3u);
    EXPECT_EQ(grandchild->GetState(), kPromiseRejected);  // retired, still alive
    EXPECT_EQ(grandchild->GetFailure().GetCode(), 3);
}

TEST_F(PromiseTest, EmptyFailureHandlerIsSkipped)
{
    PromiseContext context;
    Promise<void>* promise = context.CreatePromise<void>();
    int handled = 0;
    promise->AddFailureHandler(nullptr);
    promise->Catch([&](const Failure&) { ++handled; });
    promise->Catch(PromiseBase::FailureHandler());
    promise->Reject(Failure("x"));
    EXPECT_NO_THROW(context.Update(true));
    EXPECT_EQ(handled, 1);
}

TEST_F(PromiseTest, ChildResolvedLaterRunsInALaterUpdate)
{
    PromiseContext context;
    Promise<void>* parent = context.CreatePromise<void>();
    Promise<void>* child = context.CreatePromise<void>();
    int parentRuns = 0;
    int childRuns = 0;
    parent->SetContinuation([&](void*) { ++parentRuns; });  // does not settle the child
    child->SetContinuation([&](void*) { ++childRuns; });
    uint32_t slot = 0;
    PromiseBase::GetChildId(slot, *child);
    parent->SetChildId(slot);

    parent->Resolve();
    context.Update(true);
    EXPECT_EQ(parentRuns, 1);
    EXPECT_EQ(childRuns, 0);
    EXPECT_TRUE(child->IsPending());

    child->Resolve();
    context.Update(true);
    EXPECT_EQ(childRuns, 1);
}

TEST_F(PromiseTest, PromisesCreatedByCallbacksWaitForTheNextUpdate)
{
    PromiseContext context;
    int innerRuns = 0;
    context.CreateResolvedPromise()->SetContinuation([&](void*) {
        context.CreateResolvedPromise()->SetContinuation([&](void*) { ++innerRuns; });
    });
    context.Update(true);
    EXPECT_EQ(innerRuns, 0);
    context.Update(true);
    EXPECT_EQ(innerRuns, 1);
}

TEST_F(PromiseTest, PollSettlesAPromise)
{
    PromiseContext context;
    Promise<int>* promise = context.CreatePromise<int>();
    int polls = 0;
    int value = 0;
    promise->SetPoll([&](PromiseBase& self) {
        if (++polls == 3)
            static_cast<Promise<int>&>(self).Resolve(7);
    });
    promise->Then([&](const int& v) { value = v; });
    context.Update(true);
    context.Update(true);
    EXPECT_EQ(value, 0);
    context.Update(true);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(polls, 3);
}

TEST_F(PromiseTest, CancelAllCancelsPendingPromises)
{
    PromiseContext context;
    Promise<int>* pending = context.CreatePromise<int>();
    std::vector<std::string> calls;
    pending->SetCancel([&] { calls.push_back("cancel"); });
    pending->SetFinally([&](const Failure& failure, bool cancelled) {
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(failure.HasMessage());
        EXPECT_FALSE(failure.HasDetailMap());
        calls.push_back("finally");
    });
    pending->Then([&](const int&) { calls.push_back("continuation"); })
        ->Catch([&](const Failure&) { calls.push_back("failure"); });
    const uint32_t id = pending->GetId();

    context.CancelAll();
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "finally"}));
    EXPECT_EQ(PromiseContext::FindPromise(id), nullptr);
    EXPECT_EQ(context.GetPromiseCount(), 0u);

    // The context stays usable.
    bool ran = false;
    context.CreateResolvedPromise()->Then([&] { ran = true; });
    context.Update(true);
    EXPECT_TRUE(ran);
}

TEST_F(PromiseTest, RetiredPromisesLiveUntilAskedToDelete)
{
    PromiseContext context;
    Promise<void>* first = context.CreateResolvedPromise();
    const uint32_t firstId = first->GetId();
    context.Update(false);
    EXPECT_EQ(context.GetRetiredCount(), 1u);
    EXPECT_EQ(PromiseContext::FindPromise(firstId), first);
    context.Update(true);
    EXPECT_EQ(context.GetRetiredCount(), 0u);
    EXPECT_EQ(PromiseContext::FindPromise(firstId), nullptr);

    Promise<void>* second = context.CreateResolvedPromise();
    const uint32_t secondId = second->GetId();
    context.Update(false);
    context.CancelAll();
    EXPECT_EQ(context.GetRetiredCount(), 0u);
    EXPECT_EQ(PromiseContext::FindPromise(secondId), nullptr);
}

TEST_F(PromiseTest, DestroyingTheContextCancels)
{
    bool cancelled = false;
    uint32_t id = 0;
    {
        PromiseContext context;
        Promise<void>* promise = context.CreatePromise<void>();
        promise->SetFinally([&](const Failure&, bool wasCancelled) { cancelled = wasCancelled; });
        id = promise->GetId();
    }
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(PromiseContext::FindPromise(id), nullptr);
}

// Settles the promise of the id with the value, when it still exists.
InlineTask ResolveTask(uint32_t id, int value)
{
    return [id, value] {
        if (auto* promise = static_cast<Promise<int>*>(PromiseContext::FindPromise(id)))
            promise->Resolve(value);
    };
}

TEST_F(PromiseTest, TasksPostedFromOtherThreadsSettleOnTheOwningThread)
{
    PromiseContext context;
    constexpr int kPromises = 64;
    std::vector<uint32_t> ids;
    std::atomic<int> resolved{0};
    std::vector<int> values(kPromises, -1);
    const std::thread::id owner = std::this_thread::get_id();
    for (int i = 0; i < kPromises; ++i) {
        Promise<int>* promise = context.CreatePromise<int>();
        promise->Then([&, i](const int& value) {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            values[static_cast<size_t>(i)] = value;
            ++resolved;
        });
        ids.push_back(promise->GetId());
    }

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = w; i < kPromises; i += 4)
                PromiseRegistry::GetInstance()->PostTask(PromiseId(ids[static_cast<size_t>(i)]),
                                                         ResolveTask(ids[static_cast<size_t>(i)], i * 10));
        });
    }
    EXPECT_TRUE(Testing::WaitFor([&] {
        context.Update(true);
        return resolved.load() == kPromises;
    }));
    for (std::thread& worker : workers)
        worker.join();
    for (int i = 0; i < kPromises; ++i)
        EXPECT_EQ(values[static_cast<size_t>(i)], i * 10);
}

TEST_F(PromiseTest, TargetedTasksRunOnlyInTheOwningContext)
{
    PromiseContext owner;
    PromiseContext other;
    Promise<int>* promise = owner.CreatePromise<int>();
    int ran = 0;
    registry->PostTask(PromiseId(*promise), [&] { ++ran; });
    registry->PostTask([&] { ran += 10; });  // any context

    other.Update(true);
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(registry->GetPendingTaskCount(), 1u);
    owner.Update(true);
    EXPECT_EQ(ran, 11);
    EXPECT_EQ(registry->GetPendingTaskCount(), 0u);
}

TEST_F(PromiseTest, TasksForGonePromisesAndContextsAreDropped)
{
    auto context = std::make_unique<PromiseContext>();
    Promise<int>* promise = context->CreatePromise<int>();
    const PromiseId id(*promise);
    registry->PostTask(id, [] { ADD_FAILURE() << "task for a destroyed context ran"; });
    EXPECT_EQ(registry->GetPendingTaskCount(), 1u);
    context.reset();
    EXPECT_EQ(registry->GetPendingTaskCount(), 0u);

    registry->PostTask(id, [] { ADD_FAILURE() << "task for a gone promise ran"; });
    EXPECT_EQ(registry->GetPendingTaskCount(), 0u);
}

TEST_F(PromiseTest, IdsAreUniqueAcrossThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PromiseContext context;  // one context per thread, as plug-ins have
            for (int i = 0; i < kPerThread; ++i) {
                Promise<void>* promise = context.CreateResolvedPromise();
                seen[static_cast<size_t>(t)].push_back(promise->GetId());
                if (i % 100 == 99)
                    context.Update(true);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<uint32_t> unique;
    for (const auto& ids : seen)
        unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(*unique.begin(), 1u);
    EXPECT_EQ(*unique.rbegin(), static_cast<uint32_t>(kThreads * kPerThread));
}

TEST_F(PromiseTest, RegistryLifetime)
{
    EXPECT_EQ(PromiseRegistry::GetInstance(), registry.get());
    registry.reset();
    EXPECT_EQ(PromiseRegistry::GetInstance(), nullptr);
    EXPECT_EQ(PromiseContext::FindPromise(1u), nullptr);
}

TEST(InlineTaskTest, SmallTasksLiveInlineAndLargeOnesOnTheHeap)
{
    auto token = std::make_shared<int>(0);
    InlineTask small([token] { ++*token; });
    EXPECT_TRUE(small.IsInline());
    struct Large {
        char bytes[64] = {};
    } large;
    InlineTask big([token, large] { *token += 10 + large.bytes[0]; });
    EXPECT_TRUE(static_cast<bool>(big));
    EXPECT_FALSE(big.IsInline());
    EXPECT_EQ(token.use_count(), 3);

    InlineTask movedSmall(std::move(small));
    InlineTask movedBig;
    movedBig = std::move(big);
    EXPECT_FALSE(static_cast<bool>(small));  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(static_cast<bool>(big));     // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(token.use_count(), 3);
    movedSmall();
    movedBig();
    EXPECT_EQ(*token, 11);

    movedSmall.Reset();
    movedBig = InlineTask();
    EXPECT_EQ(token.use_count(), 1);

    std::vector<InlineTask> queue;
    for (int i = 0; i < 20; ++i)
        queue.emplace_back([token] { ++*token; });
    for (InlineTask& task : queue)
        task();
    EXPECT_EQ(*token, 31);
    queue.clear();
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace Vesk
