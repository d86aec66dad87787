// The binding manager each plug-in owns: the plug-in declares its functions (with their remoting
// infos), types and events on it, and ExportDeclarations describes them in the packed C records of
// the plug-in boundary (remoting/server/remoting_binding_records.h), which the server copies
// through a RemotingBindingModule. Every exported function's C entry is InProcessCallSingle, with
// the function named by the declaration's user data.
//
//   Client::PluginBindingManager manager;           // the plug-in's
//   DeclareRoute<...>(manager, manager, kHttpMethodGet, "/my-plugin/v1/things", handler);
//   const CRemotingExportRoot root = manager.ExportDeclarations();
//   auto module = AddPluginDeclarations(server, root);  // the application's side
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/binding/c_binding_api_description.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/http/in_process_requests.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

class PluginBindingManager : public BindingManager, public RemotingFunctionInfoTable {
public:
    // Declares the binding layer's built-in declarations.
    PluginBindingManager();
    // Unregisters every function that has an info, then frees the export.
    ~PluginBindingManager() override;

    // Describes every function that has an info (binding part and remoting part), every type and
    // every event. The records live in this manager until the next ExportDeclarations or its
    // destruction. The registering thread only (while no declaration changes).
    CRemotingExportRoot ExportDeclarations();

    // Deletes the function's info and adapter, then the descriptor. A declaration exported before
    // keeps its user data record, which then names no function: its calls answer 404
    // "Invalid function".
    void UnregisterFunction(BindingFunction* function);

private:
    CBindingApiStorage bindingStorage;
    std::vector<CRemotingFunctionDeclaration> declarations;
    std::vector<std::vector<CRemotingArgumentLocation>> locations;          // per declaration
    std::vector<std::vector<CRemotingAuthorisationEntry>> authorisation;    // per declaration
    std::vector<std::vector<std::vector<const char*>>> authorisationTexts;  // per declaration, per entry
    // By function name; node addresses stay put, so a record outlives re-exports.
    std::unordered_map<std::string, InProcessFunctionRecord> exportedFunctions;
};

}  // namespace Vesk::Client
