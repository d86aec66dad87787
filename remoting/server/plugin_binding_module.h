// The server side of a plug-in's local API: a RemotingBindingModule copies the types, events and
// functions a plug-in exports as packed C records (remoting_binding_records.h) into the server,
// and registers for each function a caller that converts a call's arguments to C values, calls the
// function's C entry and converts the C result back.
//
// The module counts the calls running in the plug-in so that the plug-in can be retired safely:
// Retire first turns new calls away and then waits for those already inside. The server keeps the
// copied declarations; after Retire their calls answer 404 "Function no longer available".
//
//   auto module = AddPluginDeclarations(server, exportRoot);  // when the plug-in is initialised
//   ...
//   module->Retire();                                         // first thing when it is torn down
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_manager.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_result.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk {

class RemotingServer;
struct RemotingRequest;

// The answer to a call of a retired plug-in (status 404).
inline constexpr const char* kFunctionNoLongerAvailable = "Function no longer available";
// The tag every function copied from a plug-in carries first.
inline constexpr const char* kRemotingBindingModuleTag = "$remoting-binding-module";

class RemotingBindingModule {
public:
    // The handler stored for each copied function. Copies share the module state.
    class Caller {
    public:
        Caller(const BindingManager* server, RemotingBindingEntry entry, void* userData,
               std::vector<std::string> argumentNames, std::shared_ptr<RemotingBindingModuleState> state);

        // One call: the bound values (one per declared argument, in order) and the request that
        // caused it (null for calls without a transport). Any thread; several at once.
        RemotingResult operator()(const RemotingRequest* request, BindingArgumentValues arguments) const;
        // The same with the request's own bound values.
        RemotingResult operator()(const RemotingRequest* request) const;

    private:
        RemotingResult CallFunction(const RemotingRequest* request, BindingArgumentValues arguments) const;

        const BindingManager* server;  // names enum values; outlives every module
        RemotingBindingEntry entry;
        void* userData;
        std::vector<std::string> argumentNames;
        std::shared_ptr<RemotingBindingModuleState> state;
    };

    RemotingBindingModule();
    RemotingBindingModule(const RemotingBindingModule&) = delete;
    RemotingBindingModule& operator=(const RemotingBindingModule&) = delete;
    // Retires the module when that has not happened yet.
    ~RemotingBindingModule();

    // Copy one kind of declaration into the server (main thread, while the plug-in is set up). A
    // declaration whose name the server already has is skipped without a message.
    void AddTypes(RemotingServer& server, const CRemotingExportRoot& root);
    void AddEvents(RemotingServer& server, const CRemotingExportRoot& root);
    void AddFunctions(RemotingServer& server, const CRemotingExportRoot& root);
    // Fills the server's copy of one function from its declaration; an inert builder changes nothing.
    static void AddFunction(RemotingServer& server, RemotingFunctionRegistrar& builder,
                            const CRemotingFunctionDeclaration& declaration, const BindingTypeMap& types);

    // Turns away new calls, waits for the calls and body reads in flight, then drops the module's
    // share of the state. Must not run inside a call of this module. A second call does nothing.
    void Retire();
    bool IsRetired() const noexcept { return state == nullptr; }
    // Calls and body reads now running in the plug-in (0 once retired).
    int64_t CallsInFlight() const;

private:
    std::shared_ptr<RemotingBindingModuleState> state;
};

// What the plug-in manager does with a plug-in's export: a new module, its types, events and
// functions copied into the server, and the server's revision raised so that route tables are
// rebuilt. The caller keeps the module until it retires it.
std::unique_ptr<RemotingBindingModule> AddPluginDeclarations(RemotingServer& server, const CRemotingExportRoot& root);

}  // namespace Vesk
