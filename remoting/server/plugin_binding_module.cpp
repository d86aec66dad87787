// Copying a plug-in's exported declarations into the server, calling its functions through their
// C entries, and retiring the module.
#include "remoting/server/plugin_binding_module.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "foundation/conversion/function_registration.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_transport.h"

namespace Vesk {
namespace {

// Walks a linked C list of at most `count` nodes; stops early at a null link.
template <typename Node, typename Visit>
void ForEachNode(const Node* first, uint32_t count, Visit&& visit) {
    uint32_t index = 0;
    for (const Node* node = first; node != nullptr && index < count; node = node->next.Get(), ++index) {
        visit(*node, index);
    }
}

std::string_view TextOrEmpty(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

bool IsPresent(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// 1 to 5 are argument locations; anything else crosses as "any".
int32_t ArgumentLocationFromInt(int32_t value) {
    return value >= kArgumentLocationQuery && value <= kArgumentLocationBody ? value : kArgumentLocationAny;
}

// The transport adapter of a copied function: keeps copies of the bound values as its argument
// record and hands them to the module's caller with whatever request the transport made.
class ModuleTransportCaller final : public RemotingTransportCaller {
public:
    ModuleTransportCaller(RemotingFunctionInfo* info, BindingManager* manager, RemotingBindingModule::Caller caller)
        : RemotingTransportCaller(info, manager), caller(std::move(caller)) {}

    void* CreateArguments(BindingResult&, BindingArgumentValues arguments, int32_t) override {
        auto* values = new BoundArgumentList();
        values->reserve(arguments.size());
        for (const BindingProperty* value : arguments) {
            values->push_back(value != nullptr ? *value : BindingProperty());
        }
        return values;
    }

    void Call(RemotingResult& out, const RemotingRequest* request, void* arguments, int32_t) override {
        if (arguments == nullptr) {
            out = caller(request);
            return;
        }
        const auto& values = *static_cast<const BoundArgumentList*>(arguments);
        std::vector<const BindingProperty*> pointers;
        pointers.reserve(values.size());
        for (const BindingProperty& value : values) {
            pointers.push_back(&value);
        }
        out = caller(request, pointers);
    }

    void DestroyArguments(void* arguments) override { delete static_cast<BoundArgumentList*>(arguments); }
    void* GetFunction() override { return &caller; }
    const StaticType* GetRequestType() const override { return StaticType::Id<RemotingRequest>(); }

private:
    RemotingBindingModule::Caller caller;
};

// Releases the C argument values of one call, whatever happens to the call.
struct CArgumentArray {
    std::vector<CRemotingArgument> entries;
    ~CArgumentArray() {
        for (CRemotingArgument& entry : entries) {
            entry.value.Clear();
        }
    }
};

}  // namespace

// ---- Caller

RemotingBindingModule::Caller::Caller(const BindingManager* server, RemotingBindingEntry entry, void* userData,
                                      std::vector<std::string> argumentNames,
                                      std::shared_ptr<RemotingBindingModuleState> state)
    : server(server), entry(entry), userData(userData), argumentNames(std::move(argumentNames)),
      state(std::move(state)) {}

RemotingResult RemotingBindingModule::Caller::operator()(const RemotingRequest* request) const {
    std::vector<const BindingProperty*> pointers;
    if (request != nullptr) {
        pointers.reserve(request->arguments.size());
        for (const BindingProperty& value : request->arguments) {
            pointers.push_back(&value);
        }
    }
    return (*this)(request, pointers);
}

RemotingResult RemotingBindingModule::Caller::operator()(const RemotingRequest* request,
                                                         BindingArgumentValues arguments) const {
    if (state == nullptr || !state->Enter()) {
        RemotingResult gone;
        gone.SetError(kFunctionNoLongerAvailable);
        gone.GetResponseInfo().statusCode = 404;
        return gone;
    }
    struct LeaveOnExit {
        RemotingBindingModuleState& state;
        ~LeaveOnExit() { state.Leave(); }
    } leave{*state};
    return CallFunction(request, arguments);
}

RemotingResult RemotingBindingModule::Caller::CallFunction(const RemotingRequest* request,
                                                           BindingArgumentValues arguments) const {
    RemotingResult result;
    CArgumentArray cArguments;
    cArguments.entries.resize(arguments.size());
    if (!cArguments.entries.empty()) {
        std::memset(static_cast<void*>(cArguments.entries.data()), 0,
                    cArguments.entries.size() * sizeof(CRemotingArgument));
    }
    for (size_t i = 0; i < arguments.size() && result.IsOk(); ++i) {
        CRemotingArgument& target = cArguments.entries[i];
        target.name.Set(i < argumentNames.size() ? argumentNames[i].c_str() : nullptr);
        if (arguments[i] != nullptr && !ConvertToCBindingProperty(target.value, *arguments[i], server)) {
            result.SetError("Couldn't convert the value of argument '" +
                            (i < argumentNames.size() ? argumentNames[i] : std::to_string(i)) +
                            "' for the plug-in call.");
        }
    }
    if (!result.IsOk()) {
        return result;
    }

    RemotingBindingRequest call;
    std::memset(static_cast<void*>(&call), 0, sizeof(call));
    std::vector<CRemotingHeaderPair> headers;
    if (request != nullptr) {
        call.httpMethod.Set(HttpMethodFromInt(request->method));
        call.path.Set(request->uri.c_str());
        call.requestId.Set(static_cast<uint32_t>(request->connectionId));
        call.customVerb.Set(request->customVerb.c_str());
        if (request->transport != nullptr && request->transport->GetProtocolName().rfind("HTTP", 0) == 0) {
            headers.resize(request->headers.size());
            size_t index = 0;
            for (const auto& [name, value] : request->headers) {
                headers[index].name.Set(name.c_str());
                headers[index].value.Set(value.c_str());
                ++index;
            }
        }
    } else {
        call.path.Set(kRemotingBindingEmptyText);
        call.customVerb.Set(kRemotingBindingEmptyText);
    }
    call.arguments.Set(cArguments.entries.empty() ? nullptr : cArguments.entries.data());
    call.argumentCount.Set(static_cast<int32_t>(cArguments.entries.size()));
    call.userData.Set(userData);
    call.headers.Set(headers.empty() ? nullptr : headers.data());
    call.headerCount.Set(static_cast<int32_t>(headers.size()));

    RemotingBindingResult record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    entry(&record, &call);
    RemotingResultFromC(result, record, state);
    if (RemotingBindingResultRelease release = record.release.Get()) {
        release(&record);
    }
    return result;
}

// ---- Module

RemotingBindingModule::RemotingBindingModule() : state(std::make_shared<RemotingBindingModuleState>()) {}

RemotingBindingModule::~RemotingBindingModule() {
    Retire();
}

void RemotingBindingModule::AddTypes(RemotingServer& server, const CRemotingExportRoot& root) {
    std::vector<std::pair<BindingType*, const CBindingTypeInfo*>> added;
    ForEachNode(root.types.Get(), root.typeCount.Get(), [&](const CBindingTypeInfo& type, uint32_t) {
        const char* name = type.name.Get();
        if (!IsPresent(name) || server.HasType(name)) {
            return;
        }
        const bool isEnum = type.values.Get() != nullptr;
        BindingStructBuilder builder = server.DeclareType(type.size.Get(), name, StaticType::Id<void>(), isEnum);
        if (builder.alreadyDeclared || builder.declaration == nullptr) {
            return;
        }
        if (IsPresent(type.nameSpace.Get())) {
            builder.declaration->nameSpace = type.nameSpace.Get();
        }
        if (type.description.Get() != nullptr) {
            builder.SetDescription(type.description.Get());
        }
        if (const char* const* tags = type.tags.Get()) {
            for (uint32_t i = 0; i < type.tagCount.Get(); ++i) {
                builder.AddTag(TextOrEmpty(tags[i]));
            }
        }
        if (isEnum) {
            ForEachNode(type.values.Get(), type.memberCount.Get(), [&](const CBindingEnumeratorInfo& value, uint32_t) {
                if (IsPresent(value.name.Get())) {
                    builder.AddEnumValue(value.name.Get(), value.number.Get(), TextOrEmpty(value.description.Get()));
                }
            });
        } else {
            ForEachNode(type.fields.Get(), type.memberCount.Get(), [&](const CBindingFieldInfo& field, uint32_t) {
                builder.AddFieldDescriptor(TextOrEmpty(field.name.Get()), TextOrEmpty(field.description.Get()),
                                           field.offset.Get(), nullptr, BindingTypeRef{}, BindingTypeRef{}, 0,
                                           nullptr, field.optional != 0);
            });
        }
        added.emplace_back(builder.declaration, &type);
    });

    // Field types are resolved once every type is known, so types may name each other in any order.
    const BindingTypeMap types = server.SnapshotTypes();
    for (const auto& entry : added) {
        BindingType* declaration = entry.first;
        const CBindingTypeInfo* type = entry.second;
        ForEachNode(type->fields.Get(), type->memberCount.Get(), [&](const CBindingFieldInfo& field, uint32_t index) {
            if (index < declaration->fields.size()) {
                declaration->fields[index].type = BindingTypeRefFromC(field.type, types);
            }
        });
    }
}

void RemotingBindingModule::AddEvents(RemotingServer& server, const CRemotingExportRoot& root) {
    ForEachNode(root.events.Get(), root.eventCount.Get(), [&](const CBindingEventInfo& event, uint32_t) {
        const char* name = event.name.Get();
        if (!IsPresent(name) || server.HasEvent(name)) {
            return;
        }
        const char* payloadName = event.payloadType.Get();
        const BindingType* payload = IsPresent(payloadName) ? server.FindTypeByName(payloadName) : nullptr;
        BindingEventBuilder builder = server.DeclareEvent(name, payload);
        if (builder.alreadyDeclared || builder.event == nullptr) {
            return;
        }
        if (IsPresent(event.nameSpace.Get())) {
            builder.event->nameSpace = event.nameSpace.Get();
        }
        if (event.description.Get() != nullptr) {
            builder.SetDescription(event.description.Get());
        }
        if (const char* const* tags = event.tags.Get()) {
            for (uint32_t i = 0; i < event.tagCount.Get(); ++i) {
                builder.AddTag(TextOrEmpty(tags[i]));
            }
        }
    });
}

void RemotingBindingModule::AddFunctions(RemotingServer& server, const CRemotingExportRoot& root) {
    if (state == nullptr) {
        return;
    }
    const BindingTypeMap types = server.SnapshotTypes();
    uint32_t index = 0;
    for (const CRemotingFunctionDeclaration* declaration = FirstFunctionDeclaration(root);
         declaration != nullptr && index < root.functionCount.Get(); declaration = declaration->Next(), ++index) {
        const char* name = declaration->binding.name.Get();
        if (!IsPresent(name)) {
            continue;
        }
        if (server.HasFunction(name)) {
            // The first module to publish a name keeps it; say so, since the later one's is lost.
            LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryGen,
                       "RemotingServer: Plug-in function %s is already declared; this declaration is not offered.", name);
            continue;
        }
        if (declaration->entry.Get() == nullptr) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryGen,
                       "RemotingServer: Plug-in function %s has no entry point and is not offered.", name);
            continue;
        }
        std::vector<std::string> argumentNames;
        ForEachNode(declaration->binding.arguments.Get(), declaration->binding.argumentCount.Get(),
                    [&](const CBindingArgumentInfo& argument, uint32_t) {
                        argumentNames.emplace_back(TextOrEmpty(argument.name.Get()));
                    });
        Caller caller(&server, declaration->entry.Get(), declaration->GetUserData(), std::move(argumentNames), state);

        BindingFunctionRegistrar base =
            RemotingTransportFunctionCaller<RemotingRequest, RemotingResult>::RegisterFunction(&server, name, caller);
        BindingFunction* function = base.function;
        RemotingFunctionInfo* info = function != nullptr ? server.FindFunctionInfo(function) : nullptr;
        const bool inert = info != nullptr || base.alreadyRegistered || function == nullptr;
        if (!inert) {
            info = server.CreateFunctionInfo(function);
            if (info->caller == nullptr) {
                info->caller = std::make_unique<ModuleTransportCaller>(info, &server, std::move(caller));
            }
        }
        RemotingFunctionRegistrar builder(std::move(base), inert, info);
        AddFunction(server, builder, *declaration, types);
    }
}

void RemotingBindingModule::AddFunction(RemotingServer& server, RemotingFunctionRegistrar& builder,
                                        const CRemotingFunctionDeclaration& declaration, const BindingTypeMap& types) {
    BindingFunction* function = builder.GetFunction();
    RemotingFunctionInfo* info = builder.GetInfo();
    if (builder.IsInert() || function == nullptr || info == nullptr) {
        return;
    }
    const int32_t method = HttpMethodFromInt(declaration.httpMethod.Get());
    builder.SetHttpMethod(method);
    if (method == kHttpMethodOther && declaration.customVerb.Get() != nullptr) {
        info->customMethod = declaration.customVerb.Get();
    }
    info->path = TextOrEmpty(declaration.path.Get());
    info->requiredPrivilege = declaration.requiredPrivilege;

    const CBindingFunctionInfo& binding = declaration.binding;
    function->threadSafe = binding.threadSafe != 0;
    if (binding.nameSpace.Get() != nullptr) {
        function->nameSpace = binding.nameSpace.Get();
    }
    if (binding.description.Get() != nullptr) {
        builder.SetHelp(binding.description.Get());
    }
    if (binding.help.Get() != nullptr) {
        builder.SetRemarks(binding.help.Get());
    }

    const CRemotingArgumentLocation* location = declaration.locations.Get();
    ForEachNode(binding.arguments.Get(), binding.argumentCount.Get(), [&](const CBindingArgumentInfo& argument,
                                                                          uint32_t index) {
        const int32_t where = location != nullptr ? ArgumentLocationFromInt(location->location.Get()) : 0;
        builder.AddArgument(TextOrEmpty(argument.name.Get()), TextOrEmpty(argument.description.Get()), where);
        server.SetArgumentType(function, index, BindingTypeRefFromC(argument.type, types), argument.optional != 0);
        if (location != nullptr) {
            location = location->next.Get();
        }
    });
    function->result = BindingTypeRefFromC(binding.result, types);

    builder.AddTag(kRemotingBindingModuleTag);
    if (const char* const* tags = binding.tags.Get()) {
        for (uint32_t i = 0; i < binding.tagCount.Get(); ++i) {
            builder.AddTag(TextOrEmpty(tags[i]));
        }
    }

    ForEachNode(declaration.authorisation.Get(), declaration.authorisationCount.Get(),
                [&](const CRemotingAuthorisationEntry& entry, uint32_t) {
                    std::vector<std::string> scopes;
                    if (const char* const* texts = entry.texts.Get()) {
                        for (uint32_t i = 0; i < entry.textCount.Get(); ++i) {
                            scopes.emplace_back(TextOrEmpty(texts[i]));
                        }
                    }
                    info->authorisation.push_back(std::move(scopes));
                });
}

void RemotingBindingModule::Retire() {
    if (state == nullptr) {
        return;
    }
    state->RetireAndDrain();
    state.reset();
}

int64_t RemotingBindingModule::CallsInFlight() const {
    if (state == nullptr) {
        return 0;
    }
    std::lock_guard guard(state->lock);
    return state->callsInFlight;
}

std::unique_ptr<RemotingBindingModule> AddPluginDeclarations(RemotingServer& server, const CRemotingExportRoot& root) {
    auto module = std::make_unique<RemotingBindingModule>();
    module->AddTypes(server, root);
    module->AddEvents(server, root);
    module->AddFunctions(server, root);
    server.IncrementRevision();
    return module;
}

}  // namespace Vesk
