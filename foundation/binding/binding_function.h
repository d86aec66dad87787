// Functions of a binding scope: the description of a registered function and its arguments, the
// abstract call adapter that runs its handler, and the registrar returned by registration.
// The typed registration (BindingManager::RegisterFunction<Sig>) and the concrete call adapters
// live in "foundation/conversion/function_registration.h".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_type.h"

namespace Vesk {

class BindingManager;
class BindingResult;
struct BindingFunction;

struct BindingFunctionArgument {
    std::string name;
    uint32_t nameHash = 0;  // FNV-1a 32 of the name; 0 while unnamed
    std::string description;
    bool optional = false;
    BindingTypeRef type;
    BindingTypeRef altType;
    BindingFunction* function = nullptr;
    BindingAttributeMap attributes;
};

// The call's bound argument values, one per argument in argument order. A missing trailing
// argument is read as the empty value.
using BindingArgumentValues = std::span<const BindingProperty* const>;

// Opaque word handed through a call to the handler's layer.
using BindingCallContext = void*;

struct BindingFunction;

// The call adapter of a function: converts argument values to native values, calls the handler
// and converts its result. Owned by its function.
class BindingCaller {
public:
    BindingCaller(BindingFunction* function, BindingManager* manager) noexcept
        : function(function), manager(manager) {}
    BindingCaller(const BindingCaller&) = delete;
    BindingCaller& operator=(const BindingCaller&) = delete;
    virtual ~BindingCaller() = default;

    // Reads the arguments into a native argument block; failures go into `status` (each argument
    // is read only while it is ok). Release the block with FreeArguments, also after a failure.
    virtual void* PrepareArguments(BindingResult& status, BindingArgumentValues arguments) = 0;
    // Calls the handler with the block's values and converts what it returns into `result`.
    virtual void Invoke(BindingResult& result, void* block, BindingCallContext context) = 0;
    virtual void FreeArguments(void* block) = 0;
    // Address of the held handler object.
    virtual void* GetHandler() = 0;

    // The empty text when the caller has no function or no such argument.
    const char* GetArgumentName(size_t index) const noexcept;
    const BindingType* GetArgumentType(size_t index) const noexcept;
    const BindingType* GetResultType() const noexcept;
    BindingManager* GetManager() const noexcept { return manager; }
    BindingFunction* GetFunction() const noexcept { return function; }

protected:
    BindingFunction* function;
    BindingManager* manager;
};

struct BindingFunction {
    std::string name;
    std::vector<BindingFunctionArgument> arguments;
    BindingTypeRef result;
    BindingTypeRef altResult;
    std::vector<std::string> tags;
    BindingAttributeMap attributes;
    std::string nameSpace;
    std::string description;
    std::string help;
    bool threadSafe = false;
    bool async = false;
    std::unique_ptr<BindingCaller> caller;
    std::unordered_map<std::string, void*, BindingTextHash, std::equal_to<>> attachments;
    BindingManager* manager = nullptr;
};

// Returned by every registration. When `alreadyRegistered` is set the name existed before: the
// texts, tags and arguments given through it change nothing, but `nextArgumentIndex` still counts.
class BindingFunctionRegistrar {
public:
    BindingFunctionRegistrar() = default;
    BindingFunctionRegistrar(BindingFunction* function, bool alreadyRegistered) noexcept
        : function(function), alreadyRegistered(alreadyRegistered) {}
    BindingFunctionRegistrar(const BindingFunctionRegistrar&) = default;
    BindingFunctionRegistrar& operator=(const BindingFunctionRegistrar&) = default;
    BindingFunctionRegistrar(BindingFunctionRegistrar&& other) noexcept
        : function(other.function), nextArgumentIndex(other.nextArgumentIndex),
          alreadyRegistered(other.alreadyRegistered) {
        other.function = nullptr;
    }
    BindingFunctionRegistrar& operator=(BindingFunctionRegistrar&& other) noexcept {
        if (this != &other) {
            function = other.function;
            nextArgumentIndex = other.nextArgumentIndex;
            alreadyRegistered = other.alreadyRegistered;
            other.function = nullptr;
        }
        return *this;
    }

    // Names argument `nextArgumentIndex` (growing the list when needed), then moves to the next.
    BindingFunctionRegistrar& AddArgument(std::string_view name, std::string_view description = {},
                                          const BindingTypeRef* alternative = nullptr,
                                          const BindingAttributeMap* attributes = nullptr);
    BindingFunctionRegistrar& SetDescription(std::string_view text);
    BindingFunctionRegistrar& SetHelp(std::string_view text);
    BindingFunctionRegistrar& SetThreadSafe();
    BindingFunctionRegistrar& AddTag(std::string_view tag);  // skips the empty tag
    BindingFunctionRegistrar& AddTags(const std::vector<std::string>& tags);
    BindingFunctionRegistrar& AddTags4(std::string_view a, std::string_view b, std::string_view c, std::string_view d);
    BindingFunction* GetFunction() const noexcept { return function; }

    BindingFunction* function = nullptr;
    uint64_t nextArgumentIndex = 0;
    bool alreadyRegistered = false;
};

// The three event names of an asynchronous function: "On%sSuccess", "On%sFailure", "On%sCancel"
// with the name less a trailing "Async" (any case) and without its dots.
struct AsyncEventNameSet {
    std::string success;
    std::string failure;
    std::string cancel;
};
AsyncEventNameSet AsyncEventNames(std::string_view functionName);

}  // namespace Vesk
