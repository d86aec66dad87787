// The server's built-in enum types and functions ("Help", "Subscribe", "Unsubscribe", "Cancel",
// the asynchronous-operation functions and "Exit") and their handlers on the transport.
#include <string>
#include <vector>

#include "foundation/conversion/field_converters.h"
#include "foundation/logging/format.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/docs/remoting_help.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

using HelpFormat = RemotingHelpProvider::HelpFormat;
using SerializedFormat = RemotingSerializedFormat::Type;

RemotingResult EmptySuccess() {
    static const RemotingResult shared;
    return shared;
}

RemotingTransport* TransportOf(const RemotingRequest* request) {
    return request != nullptr ? request->transport : nullptr;
}

const std::string& CallerKeyOf(const RemotingRequest* request) {
    static const std::string none;
    return request != nullptr ? request->callerKey : none;
}

}  // namespace

// ---- Server

void RemotingServer::InitBuiltins() {
    // Initialize declares the foundation's built-ins; the server's own come once, after them.
    if (!HasBuiltins()) {
        DeclareBuiltins();
        RemoveEventListener(this);
        AddEventListener(this);
    }
    if (HasFunction("Help")) {
        return;
    }
    DeclareBuiltinTypes();
    RegisterBuiltinFunctions();
    IncrementRevision();
}

void RemotingServer::DeclareBuiltinTypes() {
    BindingStructBuilder help =
        DeclareType(sizeof(HelpFormat), "RemotingHelpFormat", StaticType::Id<HelpFormat>(), true);
    if (!help.alreadyDeclared) {
        help.SetDescription("Help format for remoting functions and types.").AddTag("$builtin").AddTag("help");
        help.AddEnumValue("Full", 1, "Native help format")
            .AddEnumValue("Epytext", 2, "Python epytext format")
            .AddEnumValue("Brief", 4, "Short description format")
            .AddEnumValue("Console", 5, "Console-friendly description format");
    }
    BindingStructBuilder format =
        DeclareType(sizeof(SerializedFormat), "RemotingSerializedFormat", StaticType::Id<SerializedFormat>(), true);
    if (!format.alreadyDeclared) {
        format.SetDescription("Serialization format for remoting requests and results.").AddTag("$builtin");
        format.AddEnumValue("JSON", 1).AddEnumValue("YAML", 2).AddEnumValue("MsgPack", 3);
    }
    BindingStructBuilder privilege =
        DeclareType(sizeof(RemotingPrivilege), "RemotingPrivilege", StaticType::Id<RemotingPrivilege>(), true);
    if (!privilege.alreadyDeclared) {
        privilege.SetDescription("Well-known privilege levels for bindable functions.").AddTag("$builtin");
        privilege.AddEnumValue("None", 0, "Minimum possible privilege level.")
            .AddEnumValue("User", 127, "Maximum privilege level for remote non-administrators.")
            .AddEnumValue("Admin", 254, "Maximum privilege level for remote administrators.")
            .AddEnumValue("Local", 255, "Maximum possible privilege level. Used for in-process function calls.");
    }
}

void RemotingServer::RegisterBuiltinFunctions() {
    BindingManager& manager = *this;
    RemotingFunctionInfoTable& infos = *this;

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string*, const HelpFormat*)>(
        manager, infos, "Help",
        [this](const RemotingRequest* request, const std::string* target, const HelpFormat* format) {
            const int32_t number = format != nullptr ? static_cast<int32_t>(*format) : 0;
            const int32_t* given = format != nullptr ? &number : nullptr;
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->Help(target, given);
            }
            return RemotingResult(AnswerHelp(RemotingHelpCatalog::FromServer(*this), target, given, true));
        })
        .AddArgument("target", "Name of the function or type to describe", kArgumentLocationAny)
        .AddArgument("format", "Format for returned information", kArgumentLocationAny)
        .SetHelp("Returns information on available functions and types")
        .SetRemarks("With no arguments, returns a list of all available functions and types along with a short "
                    "description. If a function or type is specified, returns detailed information about it.")
        .AddTag("$builtin")
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&, const SerializedFormat*)>(
        manager, infos, "Subscribe",
        [this](const RemotingRequest* request, const std::string& eventName, const SerializedFormat* format) {
            const int32_t number = format != nullptr ? static_cast<int32_t>(*format) : 0;
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->SubscribeToEvent(eventName, format != nullptr ? &number : nullptr);
            }
            if (FindEvent(eventName) == nullptr) {
                return RemotingResult(BindingResult::Failed(FormatStdString(kUnknownEventMessage, eventName)));
            }
            return RemotingResult();
        })
        .AddArgument("eventName", "Name of the event to subscribe to", kArgumentLocationAny)
        .AddArgument("format",
                     "Desired format to receive events in. If unspecified, events will be sent in the active result "
                     "format at the time.",
                     kArgumentLocationAny)
        .SetHelp("Subscribes to a given event")
        .AddTag("$builtin")
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&)>(
        manager, infos, "Unsubscribe",
        [this](const RemotingRequest* request, const std::string& eventName) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->UnsubscribeFromEvent(eventName);
            }
            if (FindEvent(eventName) == nullptr) {
                return RemotingResult(BindingResult::Failed(FormatStdString(kUnknownEventMessage, eventName)));
            }
            return RemotingResult();
        })
        .AddArgument("eventName", "Name of the event to unsubscribe from", kArgumentLocationAny)
        .SetHelp("Unsubscribes from a given event")
        .AddTag("$builtin")
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, uint32_t)>(
        manager, infos, "Cancel",
        [this](const RemotingRequest* request, uint32_t asyncToken) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->Cancel(request, asyncToken);
            }
            CancelOwnedAsyncOperation(*this, CallerKeyOf(request), asyncToken);
            return EmptySuccess();
        })
        .AddArgument("asyncToken", "Operation to cancel", kArgumentLocationAny)
        .SetHelp("Attempts to cancel an asynchronous operation")
        .AddTags("$builtin", "async", {}, {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, uint32_t)>(
        manager, infos, "AsyncStatus",
        [this](const RemotingRequest* request, uint32_t asyncToken) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->AsyncStatus(request, asyncToken);
            }
            return QueryAsyncStatus(*this, CallerKeyOf(request), asyncToken);
        })
        .AddArgument("asyncToken", "ID of the asynchronous operation to check", kArgumentLocationAny)
        .SetHelp("Retrieves details on the current state of an asynchronous operation.")
        .AddTags("$builtin", "async", {}, {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, uint32_t)>(
        manager, infos, "AsyncResult",
        [this](const RemotingRequest* request, uint32_t asyncToken) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->AsyncResult(request, asyncToken);
            }
            return FetchAsyncResult(*this, CallerKeyOf(request), asyncToken);
        })
        .AddArgument("asyncToken", "ID of the asynchronous operation to check", kArgumentLocationAny)
        .SetHelp("Retrieves the result of a completed asynchronous operation.")
        .AddTags("$builtin", "async", {}, {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, uint32_t)>(
        manager, infos, "AsyncDelete",
        [this](const RemotingRequest* request, uint32_t asyncToken) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->AsyncDelete(request, asyncToken);
            }
            return DeleteAsyncOperation(*this, CallerKeyOf(request), asyncToken);
        })
        .AddArgument("asyncToken", "ID of the asynchronous operation to remove", kArgumentLocationAny)
        .SetHelp("Cancels the asynchronous operation or removes its completion status.")
        .AddTags("$builtin", "async", {}, {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
        manager, infos, "Exit",
        [](const RemotingRequest* request) {
            if (RemotingTransport* transport = TransportOf(request)) {
                return transport->Exit();
            }
            return EmptySuccess();
        })
        .SetHelp("Closes the connection.")
        .AddTag("$builtin")
        .SetThreadSafe();
}

RemotingResult RemotingServer::CallBuiltinInProcess(const BindingFunction& function) const {
    RemotingResult result;
    if (function.name != "Help") {
        result.SetError(kUnsupportedBuiltinMessage);
        result.GetResponseInfo().statusCode = 400;
        return result;
    }
    RemotingHelpCatalog catalog = RemotingHelpCatalog::FromManager(*this);
    WriteHelpList(result.value, catalog, static_cast<int32_t>(HelpFormat::Full));
    return result;
}

// ---- Transport

RemotingResult RemotingTransport::Help(const std::string* target, const int32_t* format) {
    if (server == nullptr) {
        return RemotingResult(BindingResult::Failed(FormatStdString(kUnknownHelpTargetMessage,
                                                                    target != nullptr ? *target : std::string())));
    }
    return RemotingResult(AnswerHelp(RemotingHelpCatalog::FromServer(*server), target, format, UsesExactNames()));
}

BindingFunction* RemotingTransport::FindFunctionByName(std::string_view name) const {
    if (server == nullptr) {
        return nullptr;
    }
    if (UsesExactNames()) {
        return server->FindFunction(name);
    }
    const BindingFunction* found = RemotingHelpCatalog::FromManager(*server).FindFunction(name, false);
    return const_cast<BindingFunction*>(found);
}

BindingEvent* RemotingTransport::FindEventByName(std::string_view name) const {
    if (server == nullptr) {
        return nullptr;
    }
    if (UsesExactNames()) {
        return server->FindEvent(name);
    }
    for (const auto& [eventName, event] : server->SnapshotEvents()) {
        if (EqualsIgnoringAsciiCase(eventName, name)) {
            return event;
        }
    }
    return nullptr;
}

RemotingResult RemotingTransport::SubscribeToEvent(const std::string& eventName, const int32_t* format) {
    const BindingEvent* event = FindEventByName(eventName);
    if (event == nullptr) {
        RemotingResult failed;
        failed.SetError(FormatStdString(kUnknownEventMessage, eventName));
        return failed;
    }
    Subscribe(event, format != nullptr ? *format : 0);
    return RemotingResult();
}

RemotingResult RemotingTransport::UnsubscribeFromEvent(const std::string& eventName) {
    const BindingEvent* event = FindEventByName(eventName);
    if (event == nullptr) {
        RemotingResult failed;
        failed.SetError(FormatStdString(kUnknownEventMessage, eventName));
        return failed;
    }
    Unsubscribe(event);
    return RemotingResult();
}

RemotingResult RemotingTransport::Cancel(const RemotingRequest* request, uint32_t asyncToken) {
    if (server != nullptr) {
        CancelOwnedAsyncOperation(*server, CallerKeyOf(request), asyncToken);
    }
    return EmptySuccess();
}

RemotingResult RemotingTransport::Exit() {
    // Runs on a dispatcher: the connection is closed by the server's loop, which owns it.
    if (server != nullptr) {
        server->RequestClose(this);
    } else {
        OnClose();
    }
    return EmptySuccess();
}

BindingFunction* RemotingTransport::ResolveConsoleCommand(const std::string& commandName, RemotingFunctionCall& call,
                                                          const std::vector<BindingFunction*>& visibleFunctions) {
    const std::vector<const BindingFunction*> visible(visibleFunctions.begin(), visibleFunctions.end());
    BindingResult failure;
    const BindingFunction* found = ResolveConsoleCommandName(failure, commandName, visible);
    if (found == nullptr) {
        call.result = std::move(failure);
        return nullptr;
    }
    return const_cast<BindingFunction*>(found);
}

}  // namespace Vesk
