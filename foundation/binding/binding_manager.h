// The registry of one binding scope: functions offered to the local API, events it can fire,
// native types it has declared, event subscriptions and listeners, and the asynchronous
// operations its asynchronous functions have started.
//
// Locking: three independent mutexes guard the registry maps, the asynchronous maps and the
// subscriptions. No operation holds two of them at once, and no callback, listener, cancel handler
// or event delivery runs while one is held.
//
// A few members are defined in the conversion library because they convert native values:
// RegisterFunction<Sig> ("foundation/conversion/function_registration.h"), FireEvent and
// DeclareBuiltins (foundation_conversion). Code that calls them links foundation_conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_event.h"
#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_hash.h"
#include "foundation/values/binding_result.h"
#include "foundation/values/static_type.h"

namespace Vesk {

class CBindingApiStorage;
struct CBindingApiDescription;

using BindingFunctionMap = std::unordered_map<std::string, BindingFunction*, BindingTextHash, std::equal_to<>>;
using BindingEventMap = std::unordered_map<std::string, BindingEvent*, BindingTextHash, std::equal_to<>>;
using BindingTypeMap = std::unordered_map<std::string, BindingType*, BindingTextHash, std::equal_to<>>;
using BindingEventCallback = std::function<void(const BindingProperty&)>;

// Asynchronous operations stay queryable this long after their last update.
inline constexpr int64_t kBindingAsyncRetentionNanoseconds = 300'000'000'000;

class BindingManager {
public:
    BindingManager();
    BindingManager(const BindingManager&) = delete;
    BindingManager& operator=(const BindingManager&) = delete;
    // Removes every event, type and function, then frees the asynchronous operations (those in
    // flight are abandoned without events). Listeners are not deleted.
    virtual ~BindingManager();

    // Adds 1 to the function table's revision.
    virtual void IncrementRevision();
    int32_t GetRevision() const;

    // ---- Functions. Lookups and creation may run on any thread.
    BindingFunction* FindFunction(std::string_view name) const;
    bool HasFunction(std::string_view name) const { return FindFunction(name) != nullptr; }
    // A function with `argumentCount` empty arguments. Unless anonymous it is registered under its
    // name (revision + 1); an anonymous one is owned by the caller (delete it when done).
    BindingFunction* CreateFunction(std::string_view name, size_t argumentCount, bool anonymous);
    void RemoveFunction(BindingFunction* function);
    void RemoveFunctionByName(std::string_view name);
    BindingFunctionMap SnapshotFunctions() const;
    // Replaces `target` with a copy of the function table when `knownRevision` is out of date;
    // returns the current revision either way.
    int32_t SnapshotFunctionsIfChanged(int32_t knownRevision, BindingFunctionMap& target) const;
    void SetArgumentType(BindingFunction* function, size_t index, const BindingTypeRef& type, bool optional);

    // Registers `handler` (a callable of signature Sig) under `name`; when the name exists the
    // function stays unchanged and the registrar comes back with `alreadyRegistered` set.
    // Defined in "foundation/conversion/function_registration.h".
    template <typename Sig, typename Handler>
    BindingFunctionRegistrar RegisterFunction(std::string_view name, Handler&& handler,
                                              std::string_view attachmentKey = {}, void* attachment = nullptr,
                                              bool anonymous = false);

    // Runs the function's caller with a prepared argument block into a fresh result.
    BindingResult CallFunction(BindingFunction& function, void* block, BindingCallContext context);

    // ---- Events.
    BindingEvent* FindEvent(std::string_view name) const;
    bool HasEvent(std::string_view name) const { return FindEvent(name) != nullptr; }
    BindingEventMap SnapshotEvents() const;
    // Set-up and tear-down only (no lock).
    void RemoveEvent(std::string_view name);
    // The first declaration of a name wins; a later one returns it with `alreadyDeclared`.
    BindingEventBuilder DeclareEvent(std::string_view name, const BindingType* payloadType);
    // Converts the native record at `payload` through the event's payload declaration and delivers
    // it; nothing happens when the conversion fails. Defined in foundation_conversion.
    void FireEvent(const BindingEvent& event, const void* payload, uint32_t subscriberFilter);
    // Tells every listener, then calls the subscribers of the event's name (all of them for filter
    // 0, else only that subscriber). Runs on the calling thread, outside every lock.
    void DeliverEvent(const BindingEvent& event, const BindingProperty& value, uint32_t subscriberFilter);

    // ---- Types.
    BindingType* FindTypeByName(std::string_view name) const;
    bool HasType(std::string_view name) const { return FindTypeByName(name) != nullptr; }
    BindingType* FindType(const StaticType* typeId) const;
    BindingTypeMap SnapshotTypes() const;
    // Set-up and tear-down only (no lock).
    void RemoveType(std::string_view name);
    // The first declaration of a name wins; a later one returns it with `alreadyDeclared`.
    BindingStructBuilder DeclareType(uint64_t size, std::string_view name, const StaticType* typeId, bool isEnum);
    BindingType* CreateTypeDeclaration(uint64_t size, std::string_view name, const StaticType* typeId, bool isEnum);

    // ---- Bulk removal and built-ins (set-up and tear-down only).
    void RemoveAllEvents();
    void RemoveAllTypes();
    void RemoveAllFunctions();
    void ClearBuiltins();
    bool HasBuiltins() const noexcept { return builtinsDeclared; }
    // Declares the built-in types and the event "OnCallback"; a second run first clears everything
    // through ClearBuiltins. Defined in foundation_conversion.
    void DeclareBuiltins();

    // ---- Listeners (set-up and tear-down only) and subscriptions (any thread).
    void AddEventListener(BindingEventListener* listener);
    void RemoveEventListener(BindingEventListener* listener);
    // Replaces a callback stored for the same event name and subscriber before.
    void Subscribe(std::string_view eventName, uint32_t subscriberId, BindingEventCallback callback);
    void Unsubscribe(std::string_view eventName, uint32_t subscriberId);

    // ---- Asynchronous operations (any thread).
    // Takes an operation into both tables; the handle table holds one reference. False (and the
    // operation is dropped) when its token is in use.
    bool AddAsyncOperation(std::unique_ptr<BindingAsyncOperation> operation);
    BindingAsyncOperationRef FindAsyncOperation(uint32_t token) const;
    void RemoveAsyncOperation(uint32_t token);
    // Moves a Running operation to Cancelling and calls its cancel handler once; else nothing.
    void RequestAsyncCancel(uint32_t token);
    // Drops handles older than the retention, frees operations nobody references; a freed one that
    // was still running ends Cancelled and its cancel event is delivered.
    void ExpireAsyncOperations();
    void ExpireAsyncOperationsAt(int64_t nowNanoseconds);

    // ---- C description ("foundation/binding/c_binding_api_description.h"; registering thread only).
    // Describes the registry in packed C records kept by this manager; the previous description
    // becomes invalid.
    CBindingApiDescription BuildCApiDescription();

private:
    void IncrementRevisionLocked() { ++revision; }

    std::vector<BindingEventListener*> listeners;
    int32_t revision = 0;
    std::unordered_map<std::string, std::unique_ptr<BindingFunction>, BindingTextHash, std::equal_to<>> functions;
    std::unordered_map<std::string, std::unique_ptr<BindingEvent>, BindingTextHash, std::equal_to<>> events;
    std::unordered_map<std::string, std::unique_ptr<BindingType>, BindingTextHash, std::equal_to<>> types;
    std::unordered_map<uint32_t, BindingType*, BindingIntegerHash> typesById;
    mutable std::mutex registryMutex;

    std::unordered_map<uint32_t, std::unique_ptr<BindingAsyncOperation>, BindingIntegerHash> asyncOperations;
    std::unordered_map<int32_t, BindingAsyncOperationRef, BindingIntegerHash> asyncHandles;
    mutable std::mutex asyncMutex;

    std::unordered_map<std::string, std::unordered_map<uint32_t, BindingEventCallback, BindingIntegerHash>,
                       BindingTextHash, std::equal_to<>>
        subscriptions;
    mutable std::mutex subscriptionMutex;

    bool builtinsDeclared = false;

    std::shared_ptr<CBindingApiStorage> cApiStorage;  // created by the first BuildCApiDescription
};

// The declaration registered for a native type id in the manager, or null (also for a null manager).
const BindingType* GetBindingType(const StaticType* typeId, const BindingManager* manager);
// The declared name of an enum value: the first value in name order with that number, or null when
// the type is not declared or no value has the number.
const char* GetEnumValueName(const StaticType* typeId, int32_t number, const BindingManager* manager);

}  // namespace Vesk
