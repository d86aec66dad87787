#include "foundation/system/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "foundation/system/sync_primitives.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::WaitFor;

std::string CurrentThreadName()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// A worker that records its name and then waits until the test lets it go.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::string seenName;

    static void Run(void* argument)
    {
        auto* gate = static_cast<Gate*>(argument);
        gate->seenName = CurrentThreadName();
        gate->running = true;
        while (!gate->open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->done = true;
    }
};

TEST(ThreadNameTest, ShortFieldRules)
{
    struct Row {
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        {"AsyncFileLogger", "AsyncFileLogger"},    // exactly 15 bytes stay whole
        {"AsyncFileLogger1", ""},                  // 16 bytes built directly: empty short name
        {"", ""},
        {nullptr, ""},
        {"SysInfo", "SysInfo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        const ThreadName name(row.text);
        EXPECT_STREQ(name.shortName, row.expected);
        EXPECT_STREQ(name.EffectiveName(), row.expected);
        EXPECT_TRUE(name.longName.empty());
    }

    // Callers cut longer names into the 16-byte field first.
    ThreadName cut;
    CopyStringBounded(cut.shortName, sizeof(cut.shortName), "AsyncFileLoggerWorker", kTruncate);
    EXPECT_STREQ(cut.EffectiveName(), "AsyncFileLogger");

    ThreadName withLong("Short");
    withLong.longName = "A much longer descriptive name";
    EXPECT_STREQ(withLong.EffectiveName(), "A much longer descriptive name");
}

TEST(ThreadTest, StartsNamedThreadAndJoins)
{
    Gate gate;
    auto handle = StartNamedThread(&Gate::Run, &gate, "HttpClient");
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->ThreadId(), 0u);
    EXPECT_STREQ(handle->Name().EffectiveName(), "HttpClient");
    ASSERT_TRUE(WaitFor([&] { return gate.running.load(); }));
    EXPECT_EQ(gate.seenName, "HttpClient");

    gate.open = true;
    EXPECT_EQ(handle->Join(), ThreadJoinResult::Joined);
    EXPECT_TRUE(gate.done);
    EXPECT_EQ(handle->ThreadId(), 0u);
    // Once joined, the handle is gone.
    EXPECT_EQ(handle->Join(), ThreadJoinResult::InvalidHandle);
    EXPECT_EQ(handle->Close(), ThreadJoinResult::InvalidHandle);
}

TEST(ThreadTest, SystemNameIsCutAtACharacterBoundary)
{
    Gate gate;
    ThreadName name;
    name.longName = "Worker: \xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 and more";  // byte 15 is inside an "ä"
    auto handle = StartNamedThread(&Gate::Run, &gate, name);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(WaitFor([&] { return gate.running.load(); }));
    EXPECT_EQ(gate.seenName, "Worker: \xC3\xA4\xC3\xA4\xC3\xA4");
    gate.open = true;
    EXPECT_EQ(handle->Join(), ThreadJoinResult::Joined);
}

TEST(ThreadTest, JoinForZeroOnARunningThreadTimesOut)
{
    Gate gate;
    auto handle = StartNamedThread(&Gate::Run, &gate, "Waiter");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->JoinFor(0), ThreadJoinResult::TimedOut);
    EXPECT_EQ(handle->JoinFor(20), ThreadJoinResult::TimedOut);
    EXPECT_NE(handle->ThreadId(), 0u);  // still open

    gate.open = true;
    EXPECT_EQ(handle->Join(), ThreadJoinResult::Joined);
}

TEST(ThreadTest, JoinForReturnsWhenTheThreadEnds)
{
    Gate gate;
    gate.open = true;
    auto handle = StartNamedThread(&Gate::Run, &gate, "Quick");
    ASSERT_NE(handle, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle->JoinFor(10000), ThreadJoinResult::Joined);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(gate.done);

    Gate second;
    second.open = true;
    auto unlimited = StartNamedThread(&Gate::Run, &second, "Unlimited");
    ASSERT_NE(unlimited, nullptr);
    EXPECT_EQ(unlimited->JoinFor(kInfiniteWait), ThreadJoinResult::Joined);
}

struct SelfJoin {
    std::atomic<ThreadHandle*> handle{nullptr};
    std::atomic<int> result{-1};
    std::atomic<int> resultAfterClose{-1};

    static void Run(void* argument)
    {
        auto* self = static_cast<SelfJoin*>(argument);
        while (self->handle.load() == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        self->result = static_cast<int>(self->handle.load()->Join());
        self->resultAfterClose = static_cast<int>(self->handle.load()->JoinFor(0));
    }
};

TEST(ThreadTest, JoinFromTheThreadItselfReturnsThreeAndLeavesTheHandleOpen)
{
    SelfJoin self;
    auto handle = StartNamedThread(&SelfJoin::Run, &self, "SelfJoin");
    ASSERT_NE(handle, nullptr);
    self.handle = handle.get();
    EXPECT_EQ(handle->Join(), ThreadJoinResult::Joined);
    EXPECT_EQ(self.result, static_cast<int>(ThreadJoinResult::SelfJoin));
    EXPECT_EQ(self.resultAfterClose, static_cast<int>(ThreadJoinResult::SelfJoin));
}

TEST(ThreadTest, JoinAfterCloseIsInvalid)
{
    auto gate = std::make_shared<Gate>();
    auto handle = StartNamedThread(&Gate::Run, gate.get(), "Detached");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->Close(), ThreadJoinResult::Joined);
    EXPECT_EQ(handle->ThreadId(), 0u);
    EXPECT_EQ(handle->Join(), ThreadJoinResult::InvalidHandle);
    EXPECT_EQ(handle->JoinFor(0), ThreadJoinResult::InvalidHandle);
    EXPECT_EQ(handle->Close(), ThreadJoinResult::InvalidHandle);

    // The closed thread still runs and finishes on its own.
    EXPECT_FALSE(gate->done);
    gate->open = true;
    EXPECT_TRUE(WaitFor([&] { return gate->done.load(); }));
}

TEST(ThreadTest, DestroyingTheHandleDetachesWithoutWaiting)
{
    Gate gate;
    {
        auto handle = StartNamedThread(&Gate::Run, &gate, "Orphan");
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(WaitFor([&] { return gate.running.load(); }));
    }  // the handle goes while the thread still waits at the gate
    EXPECT_FALSE(gate.done);
    gate.open = true;
    EXPECT_TRUE(WaitFor([&] { return gate.done.load(); }));
}

TEST(ThreadTest, ConcurrentJoinsReleaseTheThreadOnce)
{
    Gate gate;
    auto handle = StartNamedThread(&Gate::Run, &gate, "Joined twice");
    ASSERT_NE(handle, nullptr);
    std::atomic<int> otherResult{-1};
    std::pair<ThreadHandle*, std::atomic<int>*> target(handle.get(), &otherResult);
    auto other = StartNamedThread(
        +[](void* argument) {
            auto* pair = static_cast<std::pair<ThreadHandle*, std::atomic<int>*>*>(argument);
            pair->second->store(static_cast<int>(pair->first->Join()));
        },
        &target, "Joiner");
    ASSERT_NE(other, nullptr);
    gate.open = true;
    const ThreadJoinResult mine = handle->Join();
    ASSERT_EQ(other->Join(), ThreadJoinResult::Joined);
    // Exactly one of the two joins releases the thread; the other finds no handle left.
    const int results[] = {static_cast<int>(mine), otherResult.load()};
    EXPECT_TRUE((results[0] == 0 && results[1] == 2) || (results[0] == 2 && results[1] == 0))
        << results[0] << " " << results[1];
}

std::string g_loggedLine;
void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    g_loggedLine = line;
}

TEST(ThreadTest, AnExceptionEndsTheThreadAndIsLogged)
{
    SetLogWriter(&CaptureLog);
    auto handle = StartNamedThread(+[](void*) { throw std::runtime_error("broken body"); }, nullptr, "Thrower");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->Join(), ThreadJoinResult::Joined);
    SetLogWriter(nullptr);
    EXPECT_NE(g_loggedLine.find("Thrower"), std::string::npos) << g_loggedLine;
    EXPECT_NE(g_loggedLine.find("broken body"), std::string::npos) << g_loggedLine;
}

TEST(ThreadTest, SetThreadNameNamesTheCallingThread)
{
    const std::string before = CurrentThreadName();
    SetThreadName("Renamed");
    EXPECT_EQ(CurrentThreadName(), "Renamed");
    SetThreadName(ThreadName(before.c_str()));
}

TEST(ThreadTest, NullFunctionStartsNothing)
{
    EXPECT_EQ(StartNamedThread(nullptr, nullptr, "Nothing"), nullptr);
}

// ---- Synchronisation primitives ----------------------------------------------------------------

TEST(SemaphoreTest, CountsReleasesAndTimesOut)
{
    Semaphore semaphore(0);
    EXPECT_EQ(semaphore.Wait(0), 1u);
    EXPECT_EQ(semaphore.Release(), 0u);
    EXPECT_EQ(semaphore.Wait(0), 0u);
    EXPECT_EQ(semaphore.Wait(0), 1u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(semaphore.Wait(30), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    Semaphore two(2);
    EXPECT_EQ(two.Wait(0), 0u);
    EXPECT_EQ(two.Wait(0), 0u);
    EXPECT_EQ(two.Wait(0), 1u);
}

TEST(SemaphoreTest, ReleaseFromAnotherThreadWakesAWaiter)
{
    Semaphore semaphore(0);
    auto releaser = StartNamedThread(+[](void* argument) { static_cast<Semaphore*>(argument)->Release(); },
                                     &semaphore, "Releaser");
    ASSERT_NE(releaser, nullptr);
    EXPECT_EQ(semaphore.Wait(10000), 0u);
    EXPECT_EQ(releaser->Join(), ThreadJoinResult::Joined);
}

TEST(SemaphoreTest, InitialCountAboveTheMaximumFails)
{
    Semaphore semaphore(0x80000000u);
    EXPECT_EQ(semaphore.Wait(0), 2u);
    EXPECT_EQ(semaphore.Release(), 1u);
}

TEST(TlsSlotTest, ValuesArePerThread)
{
    const uint32_t slot = AllocateTlsSlot();
    ASSERT_NE(slot, kInvalidTlsSlot);
    void* value = &value;
    EXPECT_TRUE(GetTlsValue(slot, value));
    EXPECT_EQ(value, nullptr);  // a stored null is a valid answer

    int mine = 1;
    EXPECT_TRUE(SetTlsValue(slot, &mine));
    EXPECT_TRUE(GetTlsValue(slot, value));
    EXPECT_EQ(value, &mine);

    struct Probe {
        uint32_t slot;
        void* seen = reinterpret_cast<void*>(1);
    } probe{slot};
    auto other = StartNamedThread(
        +[](void* argument) {
            auto* p = static_cast<Probe*>(argument);
            GetTlsValue(p->slot, p->seen);
        },
        &probe, "TlsProbe");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->Join(), ThreadJoinResult::Joined);
    EXPECT_EQ(probe.seen, nullptr);

    EXPECT_TRUE(FreeTlsSlot(slot));
    EXPECT_FALSE(GetTlsValue(kInvalidTlsSlot, value));
    EXPECT_FALSE(SetTlsValue(kInvalidTlsSlot, nullptr));
}

TEST(StopConditionTest, RequestAndDeadline)
{
    StopCondition never;
    EXPECT_FALSE(never.IsStopped());

    StopCondition requested;
    requested.stopRequested = true;
    EXPECT_TRUE(requested.IsStopped());

    StopCondition past;
    past.deadline = StopCondition::SteadyTicksNow() - 1;
    EXPECT_TRUE(past.IsStopped());

    StopCondition future;
    future.deadline = StopCondition::DeadlineAfter(60000);
    EXPECT_FALSE(future.IsStopped());

    StopCondition soon;
    soon.deadline = StopCondition::DeadlineAfter(5);
    EXPECT_TRUE(WaitFor([&] { return soon.IsStopped(); }));
}

TEST(SpinGuardedPointerSlotTest, InitialiseLeavesItUnlockedAndNull)
{
    SpinGuardedPointerSlot slot;
    slot.lock = 1;
    int value = 0;
    slot.pointer = &value;
    slot.Initialise();
    EXPECT_EQ(slot.lock.load(), 0);
    EXPECT_EQ(slot.pointer, nullptr);
    slot.Lock();
    EXPECT_EQ(slot.lock.load(), 1);
    slot.Unlock();
    EXPECT_EQ(slot.lock.load(), 0);
}

}  // namespace
}  // namespace Vesk
