// Events over eventfd: the counter is non-zero while the event is signalled.
#include "foundation/event_handle.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Vesk {

EventObject::EventObject(int eventDescriptor, bool isManualReset)
    : descriptor(eventDescriptor), manualReset(isManualReset)
{
}

EventObject::~EventObject()
{
    if (descriptor >= 0)
        close(descriptor);
}

bool EventObject::Signal()
{
    const uint64_t one = 1;
    for (;;) {
        if (write(descriptor, &one, sizeof(one)) == static_cast<ssize_t>(sizeof(one)))
            return true;
        if (errno == EINTR)
            continue;
        // EAGAIN only when the counter is near overflow: it is signalled already.
        return errno == EAGAIN;
    }
}

bool EventObject::Reset()
{
    uint64_t value = 0;
    while (read(descriptor, &value, sizeof(value)) < 0) {
        if (errno == EINTR)
            continue;
        return errno == EAGAIN;  // already clear
    }
    return true;
}

uint32_t EventObject::Wait(uint32_t milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const bool unlimited = milliseconds == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (!unlimited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        }
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (ready == 0) {
            if (unlimited || Clock::now() >= deadline)
                return kWaitTimeout;
            continue;
        }
        if (manualReset)
            return kWaitObject0;
        // Auto-reset: only the waiter whose read clears the counter is released.
        uint64_t value = 0;
        if (read(descriptor, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value)))
            return kWaitObject0;
        if (errno != EAGAIN && errno != EINTR)
            return kWaitFailed;
        if (!unlimited && Clock::now() >= deadline)
            return kWaitTimeout;
    }
}

SharedEventHandle CreateEventHandle(bool manualReset, bool initiallySignalled)
{
    const int descriptor = eventfd(initiallySignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0)
        return {};
    return std::make_shared<EventObject>(descriptor, manualReset);
}

bool SignalEvent(const SharedEventHandle& event)
{
    return event && event->Signal();
}

uint32_t WaitForHandle(const SharedEventHandle& event, uint32_t milliseconds)
{
    return event ? event->Wait(milliseconds) : kWaitFailed;
}

}  // namespace Vesk
