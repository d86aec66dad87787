// Named worker threads over POSIX threads.
//
// The started thread and its handle share a small lifetime record: the thread publishes its kernel
// id there before it runs its function and marks itself finished when its start routine ends.
// Joins wait on that record (any number of threads may wait at once) and only the final
// pthread join or detach runs under the handle's lock, so a thread is never joined twice.
#include "foundation/system/thread.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>

#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"

namespace Vesk {

namespace Detail {

struct ThreadLifetime {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool finished = false;
    uint32_t threadId = 0;
};

}  // namespace Detail

namespace {

using Detail::ThreadLifetime;
using SteadyTime = std::chrono::steady_clock::time_point;

struct StartBlock {
    ThreadFunction function;
    void* argument;
    ThreadName name;
    std::shared_ptr<ThreadLifetime> lifetime;
};

// Marks the thread finished when the start routine leaves, however it leaves.
class FinishedSignal {
public:
    explicit FinishedSignal(ThreadLifetime& lifetime) : lifetime_(lifetime) {}
    ~FinishedSignal()
    {
        {
            std::lock_guard<std::mutex> guard(lifetime_.mutex);
            lifetime_.finished = true;
        }
        lifetime_.changed.notify_all();
    }
    FinishedSignal(const FinishedSignal&) = delete;
    FinishedSignal& operator=(const FinishedSignal&) = delete;

private:
    ThreadLifetime& lifetime_;
};

void* ThreadStart(void* raw)
{
    // Declared in this order so that the block is destroyed first and the thread marked finished
    // after it; the lifetime record outlives both.
    const std::shared_ptr<ThreadLifetime> lifetime = static_cast<StartBlock*>(raw)->lifetime;
    FinishedSignal finished(*lifetime);
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));

    {
        std::lock_guard<std::mutex> guard(lifetime->mutex);
        lifetime->threadId = static_cast<uint32_t>(gettid());
        lifetime->started = true;
    }
    lifetime->changed.notify_all();

    SetThreadName(block->name);
    try {
        block->function(block->argument);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind through
    } catch (const std::exception& e) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Thread \"%s\" ended by an exception: %s",
                   block->name.EffectiveName(), e.what());
    } catch (...) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Thread \"%s\" ended by an unknown exception",
                   block->name.EffectiveName());
    }
    return nullptr;
}

struct timespec ToMonotonicTimespec(SteadyTime time)
{
    // libstdc++'s steady clock is CLOCK_MONOTONIC, the clock pthread_clockjoin_np is given.
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec result {};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return result;
}

// Joins with a CLOCK_MONOTONIC deadline. The thread sanitizer's runtime does not see
// pthread_clockjoin_np, so its builds poll pthread_tryjoin_np instead (the thread is known to be
// ending: its start routine has returned).
int TimedJoin(pthread_t thread, const struct timespec& deadline)
{
#if defined(VESK_THREAD_SANITIZER)
    for (;;) {
        const int rc = pthread_tryjoin_np(thread, nullptr);
        if (rc != EBUSY)
            return rc;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return ETIMEDOUT;
        const struct timespec pause {0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
#else
    return pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &deadline);
#endif
}

}  // namespace

// ---- ThreadName --------------------------------------------------------------------------------

ThreadName::ThreadName(const char* text)
{
    if (text == nullptr)
        return;
    const size_t length = ::strnlen(text, kShortSize);
    if (length >= 1 && length <= kShortSize - 1)
        std::memcpy(shortName, text, length + 1);
}

const char* ThreadName::EffectiveName() const
{
    return longName.empty() ? shortName : longName.c_str();
}

// ---- ThreadHandle ------------------------------------------------------------------------------

ThreadHandle::ThreadHandle(pthread_t thread, uint32_t threadId, std::shared_ptr<Detail::ThreadLifetime> lifetime,
                           const ThreadName& name)
    : thread_(thread), threadId_(threadId), lifetime_(std::move(lifetime)), name_(name)
{
}

ThreadHandle::~ThreadHandle()
{
    Close();
}

uint32_t ThreadHandle::ThreadId() const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (hasThread_ && threadId_ == 0) {
        // Published by the thread before it runs its function: the first ask may wait for that.
        std::unique_lock<std::mutex> wait(lifetime_->mutex);
        lifetime_->changed.wait(wait, [this] { return lifetime_->started; });
        threadId_ = lifetime_->threadId;
    }
    return threadId_;
}

ThreadJoinResult ThreadHandle::Join()
{
    return JoinUntil(nullptr);
}

ThreadJoinResult ThreadHandle::JoinFor(uint32_t milliseconds)
{
    if (milliseconds == kInfiniteWait)
        return JoinUntil(nullptr);
    const struct timespec deadline =
        ToMonotonicTimespec(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
    return JoinUntil(&deadline);
}

ThreadJoinResult ThreadHandle::JoinUntil(const struct timespec* deadline)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (hasThread_ && pthread_equal(thread_, pthread_self()))
            return ThreadJoinResult::SelfJoin;
        if (!hasThread_)
            return ThreadJoinResult::InvalidHandle;
    }

    // Wait for the start routine to end without holding the handle's lock.
    {
        std::unique_lock<std::mutex> wait(lifetime_->mutex);
        if (deadline == nullptr) {
            lifetime_->changed.wait(wait, [this] { return lifetime_->finished; });
        } else {
            const SteadyTime until{std::chrono::seconds(deadline->tv_sec) + std::chrono::nanoseconds(deadline->tv_nsec)};
            if (!lifetime_->changed.wait_until(wait, until, [this] { return lifetime_->finished; }))
                return ThreadJoinResult::TimedOut;
        }
    }

    // The routine has returned; release the thread itself (exits within moments).
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!hasThread_)
        return ThreadJoinResult::InvalidHandle;  // another joiner or Close came first
    const int rc = deadline == nullptr ? pthread_join(thread_, nullptr) : TimedJoin(thread_, *deadline);
    switch (rc) {
    case 0:
        hasThread_ = false;
        threadId_ = 0;
        return ThreadJoinResult::Joined;
    case ETIMEDOUT:
        return ThreadJoinResult::TimedOut;
    case ESRCH:
    case EINVAL:
        return ThreadJoinResult::InvalidHandle;
    case EDEADLK:
        return ThreadJoinResult::SelfJoin;
    default:
        return ThreadJoinResult::Failed;
    }
}

ThreadJoinResult ThreadHandle::Close()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return CloseLocked();
}

ThreadJoinResult ThreadHandle::CloseLocked()
{
    if (!hasThread_)
        return ThreadJoinResult::InvalidHandle;
    const int rc = pthread_detach(thread_);
    if (rc == 0) {
        hasThread_ = false;
        threadId_ = 0;
        return ThreadJoinResult::Joined;
    }
    return (rc == ESRCH || rc == EINVAL) ? ThreadJoinResult::InvalidHandle : ThreadJoinResult::Failed;
}

// ---- Starting and naming -----------------------------------------------------------------------

std::unique_ptr<ThreadHandle> StartNamedThread(ThreadFunction function, void* argument, const ThreadName& name)
{
    return StartNamedThread(function, argument, name, 0);
}

std::unique_ptr<ThreadHandle> StartNamedThread(ThreadFunction function, void* argument, const ThreadName& name,
                                               size_t stackSize)
{
    if (function == nullptr)
        return nullptr;
    auto lifetime = std::make_shared<ThreadLifetime>();
    auto block = std::make_unique<StartBlock>(StartBlock{function, argument, name, lifetime});

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    if (stackSize != 0) {
        const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
    }
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, ThreadStart, block.get());
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return nullptr;
    block.release();  // the new thread owns it now

    // No wait for the thread to run: on a busy machine each such wait costs a scheduling delay.
    // Its kernel id is read when first asked for.
    return std::unique_ptr<ThreadHandle>(new ThreadHandle(thread, 0, std::move(lifetime), name));
}

void SetThreadName(const ThreadName& name)
{
    // The kernel keeps 15 bytes and a terminator.
    char systemName[ThreadName::kShortSize];
    CopyUtf8Bounded(systemName, sizeof(systemName), name.EffectiveName(), kTruncate);
    pthread_setname_np(pthread_self(), systemName);
}

}  // namespace Vesk
