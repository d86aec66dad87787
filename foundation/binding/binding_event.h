// Events of a binding scope, the listeners told of every fired event, and the records of
// asynchronous operations kept by a BindingManager until they are collected or expire.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

struct BindingEvent {
    std::string name;
    const BindingType* payloadType = nullptr;
    std::string nameSpace;
    std::string description;
    std::vector<std::string> tags;
};

// Returned by BindingManager::DeclareEvent; when `alreadyDeclared` is set the texts and tags given
// through it change nothing.
class BindingEventBuilder {
public:
    BindingEventBuilder() = default;
    BindingEventBuilder(BindingEvent* event, bool alreadyDeclared) noexcept
        : event(event), alreadyDeclared(alreadyDeclared) {}

    BindingEventBuilder& SetDescription(std::string_view text);
    BindingEventBuilder& AddTag(std::string_view tag);  // skips the empty tag
    BindingEventBuilder& AddTags(const std::vector<std::string>& tags);

    BindingEvent* event = nullptr;
    bool alreadyDeclared = false;
};

// An object told of every event its manager delivers. `subscriber` is the delivery's filter
// (0 for everyone); listeners apply it themselves. Called on the firing thread, outside every lock.
class BindingEventListener {
public:
    virtual void OnEvent(const BindingEvent& event, const BindingProperty& payload, uint32_t subscriber) = 0;
    virtual ~BindingEventListener() = default;
};

// Values of the built-in enum "BindingAsyncState".
enum class BindingAsyncState : int32_t {
    None = 0,
    Running = 1,
    Cancelling = 2,
    Cancelled = 3,
    Succeeded = 4,
    Failed = 5,
};

// One asynchronous call, created by the local API's asynchronous-call support and kept by the
// manager. `references` counts the handles held by the manager's handle table and by callers of
// FindAsyncOperation; an operation without references is freed by the next sweep.
struct BindingAsyncOperation {
    uint32_t token = 0;
    int32_t subscriber = 0;
    std::atomic<int32_t> state{static_cast<int32_t>(BindingAsyncState::Running)};
    std::atomic<int32_t> references{0};
    const BindingEvent* cancelEvent = nullptr;
    int64_t lastUpdate = 0;  // monotonic nanoseconds; the 300 s retention counts from here
    std::condition_variable done;
    std::mutex mutex;  // guards cancelHandler and result
    std::function<void(uint32_t)> cancelHandler;
    BindingResult result;
    // Opaque key of the caller that started the operation; only a caller with the same key may
    // query, fetch, cancel or delete it. Set before the operation is added, never changed.
    std::string owner;
};

// A counted reference to an asynchronous operation. It only counts: the manager's sweep frees the
// operation once no reference is left.
class BindingAsyncOperationRef {
public:
    BindingAsyncOperationRef() noexcept = default;
    explicit BindingAsyncOperationRef(BindingAsyncOperation* operation) noexcept : operation(operation) {
        if (operation != nullptr) {
            operation->references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    BindingAsyncOperationRef(const BindingAsyncOperationRef& other) noexcept
        : BindingAsyncOperationRef(other.operation) {}
    BindingAsyncOperationRef(BindingAsyncOperationRef&& other) noexcept : operation(other.operation) {
        other.operation = nullptr;
    }
    BindingAsyncOperationRef& operator=(BindingAsyncOperationRef other) noexcept {
        std::swap(operation, other.operation);
        return *this;
    }
    ~BindingAsyncOperationRef() { Reset(); }

    void Reset() noexcept {
        if (operation != nullptr) {
            operation->references.fetch_sub(1, std::memory_order_acq_rel);
            operation = nullptr;
        }
    }
    BindingAsyncOperation* Get() const noexcept { return operation; }
    BindingAsyncOperation* operator->() const noexcept { return operation; }
    explicit operator bool() const noexcept { return operation != nullptr; }

private:
    BindingAsyncOperation* operation = nullptr;
};

}  // namespace Vesk
