// The remoting record kept beside each function descriptor of a binding scope: RemotingFunctionInfo
// (route, method, argument locations, privilege, authorisation, transport adapter), the abstract
// transport adapter RemotingTransportCaller, the table of infos an owner keeps
// (RemotingFunctionInfoTable) and the builder returned by every registration
// (RemotingFunctionRegistrar).
//
// The typed registration templates are in "remoting/bindings/remoting_registration.h".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_function.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk {

class BindingManager;
class BindingResult;
class RemotingResult;
struct RemotingRequest;
struct RemotingFunctionInfo;
struct StaticType;

// Runs a handler with a transport's request record. Owned by its RemotingFunctionInfo.
//
// A call uses one adapter for all three steps: CreateArguments, Call, DestroyArguments (the block
// layout is the adapter's own, so it always matches the handler it calls).
class RemotingTransportCaller {
public:
    RemotingTransportCaller(RemotingFunctionInfo* info, BindingManager* manager) noexcept
        : info(info), manager(manager) {}
    RemotingTransportCaller(const RemotingTransportCaller&) = delete;
    RemotingTransportCaller& operator=(const RemotingTransportCaller&) = delete;
    virtual ~RemotingTransportCaller() = default;

    // Converts the bound values (one per declared argument, in order) into a native argument
    // record; failures go into `status`. Free the record with DestroyArguments, also on failure.
    virtual void* CreateArguments(BindingResult& status, BindingArgumentValues arguments, int32_t connectionId) = 0;
    // Runs the handler with `request` (cast to the handler's request type; null is allowed) and the
    // record, and moves its answer into `out` (a stream already in `out` is deleted first).
    virtual void Call(RemotingResult& out, const RemotingRequest* request, void* arguments, int32_t connectionId) = 0;
    virtual void DestroyArguments(void* arguments) = 0;
    // Address of the held handler object.
    virtual void* GetFunction() = 0;
    // The static type of the request record the handler takes: StaticType::Id<RemotingRequest>(),
    // StaticType::Id<HttpBaseTransportRequest>(), ..., or StaticType::Id<void>() for none.
    virtual const StaticType* GetRequestType() const = 0;

    // The declaration of the descriptor's result type (null for scalar results).
    const BindingType* GetResultDeclaration() const noexcept;
    // The name of argument i; null when the adapter has no info or no such argument.
    const char* GetArgumentName(size_t index) const noexcept;
    // The type reference of argument i; null when there is none.
    const BindingTypeRef* GetArgumentTypeRef(size_t index) const noexcept;

    RemotingFunctionInfo* GetInfo() const noexcept { return info; }
    BindingManager* GetManager() const noexcept { return manager; }

protected:
    RemotingFunctionInfo* info;
    BindingManager* manager;
};

struct RemotingFunctionInfo {
    BindingFunction* function = nullptr;  // the descriptor; the key of the info
    std::unique_ptr<RemotingTransportCaller> caller;
    std::string path;  // URI template; empty for functions reached only by name
    int32_t httpMethod = kHttpMethodNone;
    std::string customMethod;  // verb text when httpMethod is kHttpMethodOther
    uint8_t requiredPrivilege = 0;
    std::vector<std::vector<std::string>> authorisation;
    std::vector<int32_t> argumentLocations;  // indexed like the descriptor's arguments
    bool streamedBody = false;
    // Who may call, asked on the calling thread before the arguments are bound: false answers 403
    // "Forbidden" and the handler does not run. Null: every caller the server admits.
    bool (*admitsCaller)(const RemotingFunctionInfo& info) = nullptr;

    // The location of argument i; kArgumentLocationAny beyond the list.
    int32_t ArgumentLocation(size_t index) const noexcept {
        return index < argumentLocations.size() ? argumentLocations[index] : kArgumentLocationAny;
    }
};

// Answers `out` with 403 "Forbidden" and returns true when the info's caller check refuses this call.
bool RefuseCaller(const RemotingFunctionInfo* info, RemotingResult& out);

// The infos of one owner (the server, or a plug-in's binding manager), keyed by descriptor, with the
// mutex that guards the map. Find and Create may run on any thread.
class RemotingFunctionInfoTable {
public:
    RemotingFunctionInfoTable() = default;
    RemotingFunctionInfoTable(const RemotingFunctionInfoTable&) = delete;
    RemotingFunctionInfoTable& operator=(const RemotingFunctionInfoTable&) = delete;
    virtual ~RemotingFunctionInfoTable();

    RemotingFunctionInfo* FindFunctionInfo(const BindingFunction* function) const;
    // A new info: empty path, method 0, privilege 0, one location 0 per argument the descriptor
    // has now. OnFunctionInfoCreated runs before it is inserted, under the map's mutex. When the
    // descriptor already has an info, that one is returned unchanged.
    RemotingFunctionInfo* CreateFunctionInfo(BindingFunction* function);
    // Deletes the info of the descriptor and its adapter; false when there was none.
    bool RemoveFunctionInfo(const BindingFunction* function);
    void RemoveAllFunctionInfos();
    size_t FunctionInfoCount() const;

protected:
    // The owner's additions to a new info (the server copies its registration context and raises
    // its revision). Runs under the map's mutex: do not call back into the table.
    virtual void OnFunctionInfoCreated(RemotingFunctionInfo& info);

private:
    std::unordered_map<const BindingFunction*, std::unique_ptr<RemotingFunctionInfo>> infos;
    mutable std::mutex infoMutex;
};

// Returned by every remoting registration; calls chain. An inert builder (the function existed
// before) changes nothing but still counts arguments. Passed and returned by value.
class RemotingFunctionRegistrar {
public:
    RemotingFunctionRegistrar() = default;
    // Takes the descriptor and the argument index of `base`; `inert` comes from the caller.
    RemotingFunctionRegistrar(BindingFunctionRegistrar&& base, bool inert, RemotingFunctionInfo* info) noexcept;

    // Declares the next argument (name, help text, location; optionally an overriding type
    // reference and additional document properties) and advances the index.
    RemotingFunctionRegistrar& AddArgument(std::string_view name, std::string_view help, int32_t location,
                                           const BindingTypeRef* overridingType = nullptr,
                                           const BindingAttributeMap* properties = nullptr);
    RemotingFunctionRegistrar& AddPathArgument(std::string_view name, std::string_view help = {},
                                               const BindingTypeRef* overridingType = nullptr);
    RemotingFunctionRegistrar& AddQueryArgument(std::string_view name, std::string_view help = {},
                                                const BindingTypeRef* overridingType = nullptr);
    RemotingFunctionRegistrar& AddHeaderArgument(std::string_view name, std::string_view help = {},
                                                 const BindingTypeRef* overridingType = nullptr);
    RemotingFunctionRegistrar& AddBodyArgument(std::string_view name, std::string_view help = {},
                                               const BindingTypeRef* overridingType = nullptr);
    // The descriptor's help text (shown as "description").
    RemotingFunctionRegistrar& SetHelp(std::string_view text);
    // The descriptor's remarks (shown as "help").
    RemotingFunctionRegistrar& SetRemarks(std::string_view text);
    RemotingFunctionRegistrar& AddTag(std::string_view tag);  // skips the empty tag
    RemotingFunctionRegistrar& AddTags(const std::vector<std::string>& tags);  // every entry, empty ones too
    RemotingFunctionRegistrar& AddTags(std::string_view a, std::string_view b, std::string_view c,
                                       std::string_view d);  // AddTag for each
    // Drops one trailing "/" from a path longer than one character, then stores it.
    RemotingFunctionRegistrar& SetPath(std::string_view path);
    // Stores the method and empties the custom verb.
    RemotingFunctionRegistrar& SetHttpMethod(int32_t method);
    RemotingFunctionRegistrar& SetThreadSafe();

    bool IsInert() const noexcept { return inert; }
    BindingFunction* GetFunction() const noexcept { return base.function; }
    RemotingFunctionInfo* GetInfo() const noexcept { return info; }
    uint64_t NextArgumentIndex() const noexcept { return base.nextArgumentIndex; }

private:
    BindingFunctionRegistrar base;
    RemotingFunctionInfo* info = nullptr;
    bool inert = false;
};

}  // namespace Vesk
