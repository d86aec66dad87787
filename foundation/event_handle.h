// Waitable events shared between threads and the socket layer: a Linux eventfd with the
// manual-reset and auto-reset semantics of a classic event object.
#pragma once

#include <cstdint>
#include <memory>

namespace Vesk {

// Results of WaitForHandle.
enum : uint32_t {
    kWaitObject0 = 0,
    kWaitTimeout = 258,
    kWaitFailed = 0xFFFFFFFFu,
};

// One event. A manual-reset event stays signalled until Reset; an auto-reset event releases
// exactly one successful wait and then clears itself. Thread-safe.
class EventObject {
public:
    EventObject(int eventDescriptor, bool manualReset);
    ~EventObject();
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;

    bool Signal();
    bool Reset();
    // Waits up to the given milliseconds (0xFFFFFFFF: no limit); see WaitForHandle.
    uint32_t Wait(uint32_t milliseconds);
    // The descriptor becomes readable while the event is signalled (for poll loops).
    int Descriptor() const { return descriptor; }

private:
    int descriptor;
    bool manualReset;
};

// The last holder closes the event. An empty handle stands for a missing event.
using SharedEventHandle = std::shared_ptr<EventObject>;

// Creates an event; empty when the system refuses one.
SharedEventHandle CreateEventHandle(bool manualReset, bool initiallySignalled);

// Sets the event; false for an empty handle or a system failure.
bool SignalEvent(const SharedEventHandle& event);

// Waits for the event: kWaitObject0 when it is signalled, kWaitTimeout when the time ran out,
// kWaitFailed for an empty handle or a system failure. 0xFFFFFFFF milliseconds waits without limit.
uint32_t WaitForHandle(const SharedEventHandle& event, uint32_t milliseconds);

}  // namespace Vesk
