// The plug-in side of the plug-in boundary: declarations exported as packed C records.
#include "remoting/http/plugin_binding_manager.h"

#include <cstring>
#include <utility>

namespace Vesk::Client {
namespace {

int32_t ExportedLocation(int32_t location) {
    return location >= kArgumentLocationQuery && location <= kArgumentLocationBody ? location : kArgumentLocationAny;
}

template <typename Node>
void LinkNodes(std::vector<Node>& nodes) {
    for (size_t index = 0; index < nodes.size(); ++index) {
        nodes[index].next.Set(index + 1 < nodes.size() ? &nodes[index + 1] : nullptr);
    }
}

}  // namespace

PluginBindingManager::PluginBindingManager() {
    DeclareBuiltins();
}

PluginBindingManager::~PluginBindingManager() {
    for (const auto& [name, function] : SnapshotFunctions()) {
        if (FindFunctionInfo(function) != nullptr) {
            UnregisterFunction(function);
        }
    }
}

void PluginBindingManager::UnregisterFunction(BindingFunction* function) {
    if (function == nullptr) {
        return;
    }
    auto exported = exportedFunctions.find(function->name);
    if (exported != exportedFunctions.end()) {
        exported->second.info = nullptr;
    }
    RemoveFunctionInfo(function);
    RemoveFunction(function);
}

CRemotingExportRoot PluginBindingManager::ExportDeclarations() {
    // The exported functions: those with an info.
    BindingFunctionMap exported;
    for (const auto& [name, function] : SnapshotFunctions()) {
        if (FindFunctionInfo(function) != nullptr) {
            exported.emplace(name, function);
        }
    }
    CBindingApiDescription description = bindingStorage.Build(exported, SnapshotTypes(), SnapshotEvents());

    const size_t count = description.functionCount.Get();
    declarations.assign(count, CRemotingFunctionDeclaration{});
    locations.assign(count, {});
    authorisation.assign(count, {});
    authorisationTexts.assign(count, {});
    const CBindingFunctionInfo* binding = description.functions.Get();
    for (size_t index = 0; index < count && binding != nullptr; ++index, binding = binding->next.Get()) {
        CRemotingFunctionDeclaration& declaration = declarations[index];
        std::memcpy(static_cast<void*>(&declaration.binding), binding, sizeof(CBindingFunctionInfo));
        declaration.binding.next.Set(index + 1 < count ? &declarations[index + 1].binding : nullptr);

        const char* name = binding->name.Get();
        BindingFunction* function = exported.at(name);
        RemotingFunctionInfo* info = FindFunctionInfo(function);

        std::vector<CRemotingArgumentLocation>& nodes = locations[index];
        nodes.resize(info->argumentLocations.size());
        for (size_t argument = 0; argument < nodes.size(); ++argument) {
            nodes[argument].location.Set(ExportedLocation(info->argumentLocations[argument]));
        }
        LinkNodes(nodes);
        declaration.locations.Set(nodes.empty() ? nullptr : nodes.data());

        declaration.path.Set(info->path.c_str());
        const int32_t method = HttpMethodFromInt(info->httpMethod);
        declaration.httpMethod.Set(method);
        declaration.requiredPrivilege = info->requiredPrivilege;
        declaration.customVerb.Set(info->customMethod.c_str());

        std::vector<std::vector<const char*>>& texts = authorisationTexts[index];
        std::vector<CRemotingAuthorisationEntry>& entries = authorisation[index];
        texts.resize(info->authorisation.size());
        entries.resize(info->authorisation.size());
        for (size_t entry = 0; entry < entries.size(); ++entry) {
            for (const std::string& scope : info->authorisation[entry]) {
                texts[entry].push_back(scope.c_str());
            }
            entries[entry].texts.Set(texts[entry].data());
            entries[entry].textCount.Set(static_cast<uint32_t>(texts[entry].size()));
        }
        LinkNodes(entries);
        declaration.authorisation.Set(entries.empty() ? nullptr : entries.data());
        declaration.authorisationCount.Set(static_cast<uint32_t>(entries.size()));

        InProcessFunctionRecord& record = exportedFunctions[name];
        record.manager = this;
        record.info = info;
        declaration.entry.Set(&InProcessCallSingle);
        declaration.SetUserData(&record);
    }

    CRemotingExportRoot root = description;
    root.functions.Set(declarations.empty() ? nullptr : &declarations.front().binding);
    root.functionCount.Set(static_cast<uint32_t>(declarations.size()));
    return root;
}

}  // namespace Vesk::Client
