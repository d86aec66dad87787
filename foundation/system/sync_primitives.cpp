// Semaphore, thread-local slots, stop conditions and the spin-guarded slot over POSIX.
#include "foundation/system/sync_primitives.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

namespace Vesk {

// ---- Semaphore ---------------------------------------------------------------------------------

Semaphore::Semaphore(uint32_t initialCount)
{
    // An initial count above the maximum fails, as the platform's semaphores do: Wait and
    // Release then report failure.
    if (initialCount <= static_cast<uint32_t>(SEM_VALUE_MAX))
        valid_ = sem_init(&semaphore_, 0, initialCount) == 0;
}

Semaphore::~Semaphore()
{
    if (valid_)
        sem_destroy(&semaphore_);
}

uint32_t Semaphore::Release()
{
    if (!valid_)
        return 1;
    return sem_post(&semaphore_) == 0 ? 0 : 1;
}

uint32_t Semaphore::Wait(uint32_t milliseconds)
{
    if (!valid_)
        return 2;
    if (milliseconds == kInfiniteWait) {
        while (sem_wait(&semaphore_) != 0) {
            if (errno != EINTR)
                return 2;
        }
        return 0;
    }
    if (milliseconds == 0) {
        while (sem_trywait(&semaphore_) != 0) {
            if (errno == EAGAIN)
                return 1;
            if (errno != EINTR)
                return 2;
        }
        return 0;
    }
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
#if defined(VESK_THREAD_SANITIZER)
    // The thread sanitizer's runtime does not see sem_clockwait, so its builds poll sem_trywait
    // (which it sees) until the deadline.
    for (;;) {
        if (sem_trywait(&semaphore_) == 0)
            return 0;
        if (errno != EAGAIN && errno != EINTR)
            return 2;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return 1;
        const struct timespec pause {0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
#else
    while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return 1;
        if (errno != EINTR)
            return 2;
    }
    return 0;
#endif
}

// ---- Thread-local slots ------------------------------------------------------------------------

uint32_t AllocateTlsSlot()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return kInvalidTlsSlot;
    static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));
    return static_cast<uint32_t>(key);
}

bool FreeTlsSlot(uint32_t slot)
{
    if (slot == kInvalidTlsSlot)
        return false;
    return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0;
}

bool GetTlsValue(uint32_t slot, void*& value)
{
    // pthread_getspecific reports no errors; only the invalid marker is refused.
    if (slot == kInvalidTlsSlot) {
        value = nullptr;
        return false;
    }
    value = pthread_getspecific(static_cast<pthread_key_t>(slot));
    return true;
}

bool SetTlsValue(uint32_t slot, void* value)
{
    if (slot == kInvalidTlsSlot)
        return false;
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

// ---- StopCondition -----------------------------------------------------------------------------

int64_t StopCondition::SteadyTicksNow()
{
    return static_cast<int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int64_t StopCondition::DeadlineAfter(uint32_t milliseconds)
{
    const auto ticks = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(milliseconds));
    return SteadyTicksNow() + static_cast<int64_t>(ticks.count());
}

bool StopCondition::IsStopped() const
{
    if (stopRequested.load(std::memory_order_acquire))
        return true;
    return deadline != 0 && SteadyTicksNow() >= deadline;
}

// ---- SpinGuardedPointerSlot --------------------------------------------------------------------

void SpinGuardedPointerSlot::Initialise()
{
    lock.store(0, std::memory_order_relaxed);
    pointer = nullptr;
    lock.exchange(0, std::memory_order_acq_rel);
}

void SpinGuardedPointerSlot::Lock()
{
    while (lock.exchange(1, std::memory_order_acquire) != 0) {
        while (lock.load(std::memory_order_relaxed) != 0)
            std::this_thread::yield();
    }
}

void SpinGuardedPointerSlot::Unlock()
{
    lock.store(0, std::memory_order_release);
}

}  // namespace Vesk
