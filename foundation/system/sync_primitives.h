// Synchronisation primitives beside the threads: a counting semaphore, thread-local slots, the
// stop-or-deadline test of long-running jobs and a spin-guarded pointer slot.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace Vesk {

// Wait time meaning "no time-out".
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

// An unnamed counting semaphore with the maximum count 2147483647. Thread-safe.
class Semaphore {
public:
    explicit Semaphore(uint32_t initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds one to the count: 0 on success, 1 on failure (the count is at its maximum).
    uint32_t Release();
    // Takes one from the count, waiting at most `milliseconds` (kInfiniteWait: no limit):
    // 0 acquired, 1 timed out, 2 any other failure.
    uint32_t Wait(uint32_t milliseconds);

private:
    sem_t semaphore_;
    bool valid_ = false;
};

// Thread-local slots. A slot holds one pointer per thread, null until the thread sets it.
inline constexpr uint32_t kInvalidTlsSlot = 0xFFFFFFFFu;

// A new slot, or kInvalidTlsSlot when none is left.
uint32_t AllocateTlsSlot();
// Frees the slot; true on success.
bool FreeTlsSlot(uint32_t slot);
// The calling thread's value of the slot (a stored null is a valid value); false for an invalid slot.
bool GetTlsValue(uint32_t slot, void*& value);
// Sets the calling thread's value of the slot; true on success.
bool SetTlsValue(uint32_t slot, void* value);

// Whether a long-running job should stop: on request, or once the steady clock reaches the
// deadline. The request may be set from another thread.
struct StopCondition {
    std::atomic<bool> stopRequested{false};
    int64_t deadline = 0;  // steady-clock ticks (SteadyTicksNow), 0 = none

    bool IsStopped() const;

    // The steady clock in the ticks of `deadline`.
    static int64_t SteadyTicksNow();
    // The ticks `milliseconds` from now.
    static int64_t DeadlineAfter(uint32_t milliseconds);
};

// A pointer guarded by a one-byte spin lock.
struct SpinGuardedPointerSlot {
    std::atomic<uint8_t> lock{0};
    void* pointer = nullptr;

    // Clears the lock byte, nulls the pointer, then publishes the unlocked byte.
    void Initialise();
    void Lock();
    void Unlock();
};

}  // namespace Vesk
