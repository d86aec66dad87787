// The registry of one binding scope. Every lock below is taken alone and released before any
// callback, listener, cancel handler or event delivery runs.
#include "foundation/binding/binding_manager.h"

#include "foundation/log_message.h"

#include <algorithm>
#include <chrono>

namespace Vesk {

namespace {

// The type id under which no declaration is registered by id.
const StaticType* VoidTypeId() {
    return StaticType::Id<void>();
}

int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

BindingManager::BindingManager() = default;

BindingManager::~BindingManager() {
    RemoveAllEvents();
    RemoveAllTypes();
    RemoveAllFunctions();
    // Handles first: their references point into the operations.
    asyncHandles.clear();
    asyncOperations.clear();
}

void BindingManager::IncrementRevision() {
    std::lock_guard lock(registryMutex);
    IncrementRevisionLocked();
}

int32_t BindingManager::GetRevision() const {
    std::lock_guard lock(registryMutex);
    return revision;
}

// ---- Functions

BindingFunction* BindingManager::FindFunction(std::string_view name) const {
    std::lock_guard lock(registryMutex);
    auto position = functions.find(name);
    return position != functions.end() ? position->second.get() : nullptr;
}

BindingFunction* BindingManager::CreateFunction(std::string_view name, size_t argumentCount, bool anonymous) {
    auto function = std::make_unique<BindingFunction>();
    function->name = name;
    function->arguments.resize(argumentCount);
    for (BindingFunctionArgument& argument : function->arguments) {
        argument.function = function.get();
    }
    function->manager = this;
    if (anonymous) {
        return function.release();
    }
    BindingFunction* created = function.get();
    std::unique_ptr<BindingFunction> replaced;
    {
        std::lock_guard lock(registryMutex);
        auto [position, inserted] = functions.try_emplace(created->name);
        // Callers create only names that FindFunction did not find; should two threads race on
        // one name, the later record replaces the earlier one, which is freed outside the lock.
        replaced = std::move(position->second);
        position->second = std::move(function);
        IncrementRevisionLocked();
        (void)inserted;
    }
    return created;
}

void BindingManager::RemoveFunction(BindingFunction* function) {
    if (function == nullptr) {
        return;
    }
    std::unique_ptr<BindingFunction> removed;
    {
        std::lock_guard lock(registryMutex);
        auto position = functions.find(function->name);
        if (position != functions.end() && position->second.get() == function) {
            removed = std::move(position->second);
            functions.erase(position);
        }
        IncrementRevisionLocked();
    }
    if (removed == nullptr) {
        // Not registered here (an anonymous function): its creator owns the record.
        return;
    }
    removed->caller.reset();
}

void BindingManager::RemoveFunctionByName(std::string_view name) {
    BindingFunction* function = FindFunction(name);
    if (function != nullptr) {
        RemoveFunction(function);
    }
}

BindingFunctionMap BindingManager::SnapshotFunctions() const {
    std::lock_guard lock(registryMutex);
    BindingFunctionMap copy(functions.bucket_count());
    for (const auto& [name, function] : functions) {
        copy.emplace(name, function.get());
    }
    return copy;
}

int32_t BindingManager::SnapshotFunctionsIfChanged(int32_t knownRevision, BindingFunctionMap& target) const {
    std::lock_guard lock(registryMutex);
    if (knownRevision != revision) {
        target.clear();
        target.reserve(functions.size());
        for (const auto& [name, function] : functions) {
            target.emplace(name, function.get());
        }
    }
    return revision;
}

void BindingManager::SetArgumentType(BindingFunction* function, size_t index, const BindingTypeRef& type,
                                     bool optional) {
    if (function == nullptr) {
        return;
    }
    if (function->arguments.size() <= index) {
        function->arguments.resize(index + 1);
    }
    BindingFunctionArgument& argument = function->arguments[index];
    argument.type = type;
    argument.optional = optional;
    argument.function = function;
}

BindingResult BindingManager::CallFunction(BindingFunction& function, void* block, BindingCallContext context) {
    BindingResult result;
    if (function.caller != nullptr) {
        function.caller->Invoke(result, block, context);
    }
    return result;
}

// ---- Events

BindingEvent* BindingManager::FindEvent(std::string_view name) const {
    std::lock_guard lock(registryMutex);
    auto position = events.find(name);
    return position != events.end() ? position->second.get() : nullptr;
}

BindingEventMap BindingManager::SnapshotEvents() const {
    std::lock_guard lock(registryMutex);
    BindingEventMap copy(events.bucket_count());
    for (const auto& [name, event] : events) {
        copy.emplace(name, event.get());
    }
    return copy;
}

void BindingManager::RemoveEvent(std::string_view name) {
    auto position = events.find(name);
    if (position != events.end()) {
        events.erase(position);
    }
}

BindingEventBuilder BindingManager::DeclareEvent(std::string_view name, const BindingType* payloadType) {
    if (BindingEvent* existing = FindEvent(name)) {
        return BindingEventBuilder(existing, true);
    }
    auto event = std::make_unique<BindingEvent>();
    event->name = name;
    event->payloadType = payloadType;
    BindingEvent* created = event.get();
    std::lock_guard lock(registryMutex);
    auto [position, inserted] = events.try_emplace(created->name, std::move(event));
    if (!inserted) {
        // Declared by another thread in between: the first declaration wins.
        return BindingEventBuilder(position->second.get(), true);
    }
    return BindingEventBuilder(created, false);
}

void BindingManager::DeliverEvent(const BindingEvent& event, const BindingProperty& value,
                                  uint32_t subscriberFilter) {
    for (BindingEventListener* listener : listeners) {
        listener->OnEvent(event, value, subscriberFilter);
    }
    std::vector<std::pair<uint32_t, BindingEventCallback>> subscribers;
    {
        std::lock_guard lock(subscriptionMutex);
        auto position = subscriptions.find(event.name);
        if (position != subscriptions.end()) {
            subscribers.assign(position->second.begin(), position->second.end());
        }
    }
    for (const auto& [subscriberId, callback] : subscribers) {
        if ((subscriberFilter == 0 || subscriberFilter == subscriberId) && callback) {
            callback(value);
        }
    }
}

// ---- Types

BindingType* BindingManager::FindTypeByName(std::string_view name) const {
    std::lock_guard lock(registryMutex);
    auto position = types.find(name);
    return position != types.end() ? position->second.get() : nullptr;
}

BindingType* BindingManager::FindType(const StaticType* typeId) const {
    if (typeId == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(registryMutex);
    auto position = typesById.find(typeId->hash);
    return position != typesById.end() ? position->second : nullptr;
}

BindingTypeMap BindingManager::SnapshotTypes() const {
    std::lock_guard lock(registryMutex);
    BindingTypeMap copy(types.bucket_count());
    for (const auto& [name, type] : types) {
        copy.emplace(name, type.get());
    }
    return copy;
}

void BindingManager::RemoveType(std::string_view name) {
    auto position = types.find(name);
    if (position == types.end()) {
        return;
    }
    BindingType* type = position->second.get();
    auto byId = typesById.find(type->typeHash);
    if (byId != typesById.end() && byId->second == type) {
        typesById.erase(byId);
    }
    // The field descriptors delete their converters with the declaration.
    types.erase(position);
}

BindingStructBuilder BindingManager::DeclareType(uint64_t size, std::string_view name, const StaticType* typeId,
                                                 bool isEnum) {
    if (BindingType* existing = FindTypeByName(name)) {
        return BindingStructBuilder(this, existing, true);
    }
    return BindingStructBuilder(this, CreateTypeDeclaration(size, name, typeId, isEnum), false);
}

BindingType* BindingManager::CreateTypeDeclaration(uint64_t size, std::string_view name, const StaticType* typeId,
                                                   bool isEnum) {
    auto type = std::make_unique<BindingType>();
    type->size = size;
    type->isEnum = isEnum;
    type->name = name;
    type->typeId = typeId;
    type->typeHash = typeId != nullptr ? typeId->hash : 0;
    type->manager = this;
    BindingType* created = type.get();
    std::unique_ptr<BindingType> replaced;
    std::lock_guard lock(registryMutex);
    auto [position, inserted] = types.try_emplace(created->name);
    if (!inserted) {
        // A record of that name is being replaced; keep its by-id entry consistent.
        auto byId = typesById.find(position->second->typeHash);
        if (byId != typesById.end() && byId->second == position->second.get()) {
            typesById.erase(byId);
        }
        replaced = std::move(position->second);
    }
    position->second = std::move(type);
    if (typeId != nullptr && typeId->hash != VoidTypeId()->hash) {
        BindingType*& byId = typesById[typeId->hash];
        if (byId != nullptr && byId->name != created->name) {
            // Two types share an id: lookups by id now find the newer one.
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "BindingManager: type '%s' has the same type id %u as '%s', which it replaces in lookups by id.",
                       created->name.c_str(), static_cast<unsigned>(typeId->hash), byId->name.c_str());
        }
        byId = created;
    }
    return created;
}

// ---- Bulk removal and built-ins

void BindingManager::RemoveAllEvents() {
    {
        std::lock_guard lock(subscriptionMutex);
        subscriptions.clear();
    }
    std::vector<std::string> names;
    names.reserve(events.size());
    for (const auto& entry : events) {
        names.push_back(entry.first);
    }
    for (const std::string& name : names) {
        RemoveEvent(name);
    }
}

void BindingManager::RemoveAllTypes() {
    std::vector<std::string> names;
    names.reserve(types.size());
    for (const auto& entry : types) {
        names.push_back(entry.first);
    }
    for (const std::string& name : names) {
        RemoveType(name);
    }
}

void BindingManager::RemoveAllFunctions() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(registryMutex);
        names.reserve(functions.size());
        for (const auto& entry : functions) {
            names.push_back(entry.first);
        }
    }
    for (const std::string& name : names) {
        RemoveFunctionByName(name);
    }
}

void BindingManager::ClearBuiltins() {
    if (!builtinsDeclared) {
        return;
    }
    RemoveAllEvents();
    RemoveAllTypes();
    RemoveAllFunctions();
    builtinsDeclared = false;
}

// ---- Listeners and subscriptions

void BindingManager::AddEventListener(BindingEventListener* listener) {
    listeners.push_back(listener);
}

void BindingManager::RemoveEventListener(BindingEventListener* listener) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void BindingManager::Subscribe(std::string_view eventName, uint32_t subscriberId, BindingEventCallback callback) {
    BindingEventCallback replaced;  // destroyed after the lock is released
    std::lock_guard lock(subscriptionMutex);
    auto position = subscriptions.find(eventName);
    if (position == subscriptions.end()) {
        position = subscriptions.try_emplace(std::string(eventName)).first;
    }
    BindingEventCallback& slot = position->second[subscriberId];
    replaced = std::move(slot);
    slot = std::move(callback);
}

void BindingManager::Unsubscribe(std::string_view eventName, uint32_t subscriberId) {
    BindingEventCallback removed;  // destroyed after the lock is released
    std::lock_guard lock(subscriptionMutex);
    auto position = subscriptions.find(eventName);
    if (position == subscriptions.end()) {
        return;
    }
    auto entry = position->second.find(subscriberId);
    if (entry != position->second.end()) {
        removed = std::move(entry->second);
        position->second.erase(entry);
    }
    if (position->second.empty()) {
        subscriptions.erase(position);
    }
}

// ---- Asynchronous operations

bool BindingManager::AddAsyncOperation(std::unique_ptr<BindingAsyncOperation> operation) {
    if (operation == nullptr) {
        return false;
    }
    std::lock_guard lock(asyncMutex);
    const uint32_t token = operation->token;
    if (asyncOperations.contains(token) || asyncHandles.contains(static_cast<int32_t>(token))) {
        return false;
    }
    asyncHandles[static_cast<int32_t>(token)] = BindingAsyncOperationRef(operation.get());
    asyncOperations[token] = std::move(operation);
    return true;
}

BindingAsyncOperationRef BindingManager::FindAsyncOperation(uint32_t token) const {
    std::lock_guard lock(asyncMutex);
    auto position = asyncHandles.find(static_cast<int32_t>(token));
    if (position == asyncHandles.end()) {
        return {};
    }
    return position->second;  // raises the count before the lock is released
}

void BindingManager::RemoveAsyncOperation(uint32_t token) {
    BindingAsyncOperationRef released;
    std::lock_guard lock(asyncMutex);
    auto position = asyncHandles.find(static_cast<int32_t>(token));
    if (position != asyncHandles.end()) {
        released = std::move(position->second);
        asyncHandles.erase(position);
    }
}

void BindingManager::RequestAsyncCancel(uint32_t token) {
    BindingAsyncOperation* operation = nullptr;
    BindingAsyncOperationRef hold;
    {
        std::lock_guard lock(asyncMutex);
        auto position = asyncOperations.find(token);
        if (position == asyncOperations.end()) {
            return;
        }
        operation = position->second.get();
        // Keeps the operation alive against a concurrent sweep while its handler runs.
        hold = BindingAsyncOperationRef(operation);
    }
    int32_t expected = static_cast<int32_t>(BindingAsyncState::Running);
    if (!operation->state.compare_exchange_strong(expected, static_cast<int32_t>(BindingAsyncState::Cancelling))) {
        return;
    }
    std::function<void(uint32_t)> handler;
    {
        std::lock_guard operationLock(operation->mutex);
        handler = operation->cancelHandler;
    }
    if (handler) {
        handler(token);
    }
}

void BindingManager::ExpireAsyncOperations() {
    ExpireAsyncOperationsAt(MonotonicNanoseconds());
}

void BindingManager::ExpireAsyncOperationsAt(int64_t nowNanoseconds) {
    std::vector<std::unique_ptr<BindingAsyncOperation>> setAside;
    {
        std::lock_guard lock(asyncMutex);
        for (auto position = asyncHandles.begin(); position != asyncHandles.end();) {
            BindingAsyncOperation* operation = position->second.Get();
            if (operation == nullptr || operation->lastUpdate < nowNanoseconds - kBindingAsyncRetentionNanoseconds) {
                // Released below, still under the lock, so that step 3 sees the count drop.
                position->second.Reset();
                position = asyncHandles.erase(position);
            } else {
                ++position;
            }
        }
        for (auto position = asyncOperations.begin(); position != asyncOperations.end();) {
            if (position->second->references.load(std::memory_order_acquire) == 0) {
                setAside.push_back(std::move(position->second));
                position = asyncOperations.erase(position);
            } else {
                ++position;
            }
        }
    }
    for (std::unique_ptr<BindingAsyncOperation>& operation : setAside) {
        int32_t state = operation->state.load();
        if (state == static_cast<int32_t>(BindingAsyncState::Running) ||
            state == static_cast<int32_t>(BindingAsyncState::Cancelling)) {
            operation->state.store(static_cast<int32_t>(BindingAsyncState::Cancelled));
            // The payload of "BindingAsyncCancelEvent"; like FireEvent, nothing is delivered when
            // the event's payload type is not declared.
            const BindingEvent* event = operation->cancelEvent;
            if (event != nullptr && event->payloadType != nullptr) {
                BindingProperty payload;
                payload["asyncToken"].SetUnsigned(operation->token);
                DeliverEvent(*event, payload, static_cast<uint32_t>(operation->subscriber));
            }
        }
        operation.reset();
    }
}

// ---- Free lookups

const BindingType* GetBindingType(const StaticType* typeId, const BindingManager* manager) {
    return manager != nullptr ? manager->FindType(typeId) : nullptr;
}

const char* GetEnumValueName(const StaticType* typeId, int32_t number, const BindingManager* manager) {
    const BindingType* type = GetBindingType(typeId, manager);
    if (type == nullptr) {
        return nullptr;
    }
    for (const auto& [name, value] : type->values) {
        if (value.number == number) {
            return value.name.c_str();
        }
    }
    return nullptr;
}

}  // namespace Vesk
