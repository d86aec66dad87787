// Named worker threads: starting a thread under a name, joining it with or without a time-out,
// closing (detaching) its handle, and naming the calling thread.
//
// Result codes of joins and closes are fixed (ThreadJoinResult) because callers across the
// system test them by value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

#include "foundation/system/sync_primitives.h"

namespace Vesk {

// A thread's name: a short field of at most 15 bytes and a terminator, and a longer name that
// takes precedence when it is not empty. The system shows at most 15 bytes of either.
struct ThreadName {
    static constexpr size_t kShortSize = 16;

    char shortName[kShortSize] = {};
    std::string longName;

    ThreadName() = default;
    // Copies the text into the short field only when it has 1 to 15 bytes; otherwise the short
    // field stays empty. Callers with longer names cut them first (CopyStringBounded).
    ThreadName(const char* text);  // NOLINT: implicit on purpose, names are written as literals

    // The long name when it is not empty, else the short field.
    const char* EffectiveName() const;
};

// Codes of ThreadHandle::Join, JoinFor and Close.
enum class ThreadJoinResult : uint32_t {
    Joined = 0,         // the thread ended and its handle is released
    TimedOut = 1,       // the thread still runs; the handle stays open
    InvalidHandle = 2,  // there is no handle (closed or joined before)
    SelfJoin = 3,       // called on the thread itself; nothing waited for
    Failed = 4,         // any other failure
};

namespace Detail {
struct ThreadLifetime;
}

// The starter's handle of a thread made by StartNamedThread. It may be joined, closed and
// destroyed from any thread other than its own; closing is serialised by its lock. Destroying
// it without a join leaves a running thread detached.
class ThreadHandle {
public:
    ~ThreadHandle();
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    // Waits without a time-out for the thread to end and releases it.
    ThreadJoinResult Join();
    // The same, waiting at most `milliseconds`; 0 only looks, kInfiniteWait waits without limit.
    ThreadJoinResult JoinFor(uint32_t milliseconds);
    // Releases the handle without waiting; a running thread goes on detached.
    ThreadJoinResult Close();

    // The thread's kernel id; 0 once the handle is closed or joined.
    uint32_t ThreadId() const;
    const ThreadName& Name() const { return name_; }

private:
    friend std::unique_ptr<ThreadHandle> StartNamedThread(void (*)(void*), void*, const ThreadName&);
    friend std::unique_ptr<ThreadHandle> StartNamedThread(void (*)(void*), void*, const ThreadName&, size_t);

    ThreadHandle(pthread_t thread, uint32_t threadId, std::shared_ptr<Detail::ThreadLifetime> lifetime,
                 const ThreadName& name);
    ThreadJoinResult JoinUntil(const struct timespec* deadline);
    ThreadJoinResult CloseLocked();

    mutable std::recursive_mutex lock_;
    pthread_t thread_;
    bool hasThread_ = true;
    mutable uint32_t threadId_;  // 0 until first asked for
    std::shared_ptr<Detail::ThreadLifetime> lifetime_;
    ThreadName name_;
};

using ThreadFunction = void (*)(void* argument);

// Starts a thread that names itself, then runs function(argument). Returns the owned handle, or
// null when the thread cannot be started (the argument then still belongs to the caller). An
// exception escaping the function is logged and ends the thread.
std::unique_ptr<ThreadHandle> StartNamedThread(ThreadFunction function, void* argument, const ThreadName& name);
// The same with the thread's stack size in bytes (0: the system default); a size below the
// system minimum is raised to it.
std::unique_ptr<ThreadHandle> StartNamedThread(ThreadFunction function, void* argument, const ThreadName& name,
                                               size_t stackSize);

// Names the calling thread (its first 15 bytes, cut at a UTF-8 character boundary).
void SetThreadName(const ThreadName& name);

}  // namespace Vesk
