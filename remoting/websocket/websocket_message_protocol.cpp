// WAMP 1.0, JSON-RPC 2.0 and console command lines inside local-API messages: decoding and
// classifying a message, resolving the function it names, binding its arguments, and building
// the reply of a finished call.
#include "remoting/websocket/websocket_message_protocol.h"

#include <utility>

#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/argument_binding.h"
#include "remoting/bindings/command_syntax.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/route_table.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr const char* kNoServerText = "No handler for this request";

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A string, or a MessagePack binary read as text.
bool TextOf(const BindingProperty& value, std::string& text) {
    if (value.IsString()) {
        return value.GetStringInto(text);
    }
    if (value.GetKind() == BindingPropertyKind::Blob) {
        static const BindingProperty::Blob none;
        const BindingProperty::Blob& bytes = value.GetBlobOr(none);
        text.assign(bytes.begin(), bytes.end());
        return true;
    }
    return false;
}

// The value of an integer element, or -1 for anything else.
int64_t IntegerOf(const BindingProperty& value) {
    if (value.IsUnsigned()) {
        const uint64_t number = value.GetUnsignedOr(0);
        return number > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(number);
    }
    return value.GetKind() == BindingPropertyKind::Signed ? value.GetSignedOr(-1) : -1;
}

// Converts the bound values into the function's native argument record. On failure the record is
// freed, `status` holds the conversion message and null is returned.
void* MakeArguments(BindingResult& status, BindingFunction& function, RemotingFunctionInfo* info,
                    const BoundArgumentList& bound, uint32_t connectionId) {
    std::vector<const BindingProperty*> pointers;
    pointers.reserve(bound.size());
    for (const BindingProperty& value : bound) {
        pointers.push_back(&value);
    }
    const BindingArgumentValues values(pointers.data(), pointers.size());
    void* arguments = nullptr;
    const bool viaInfo = info != nullptr && info->caller != nullptr;
    if (viaInfo) {
        arguments = info->caller->CreateArguments(status, values, static_cast<int32_t>(connectionId));
    } else if (function.caller != nullptr) {
        arguments = function.caller->PrepareArguments(status, values);
    }
    if (!status.IsOk() && arguments != nullptr) {
        if (viaInfo) {
            info->caller->DestroyArguments(arguments);
        } else {
            function.caller->FreeArguments(arguments);
        }
        arguments = nullptr;
    }
    return arguments;
}

// The request fields a WAMP call fills from the function it reached.
void FillRequestRoute(RemotingRequest* request, const BindingFunction& function, const RemotingFunctionInfo* info) {
    if (request == nullptr) {
        return;
    }
    if (info != nullptr) {
        request->method = info->httpMethod;
        request->customVerb = info->customMethod;
        request->uri = info->path.empty() ? function.name : info->path;
    } else {
        request->method = kHttpMethodNone;
        request->customVerb.clear();
        request->uri = function.name;
    }
}

// A "WebSocketFormat" call that succeeded changes the connection's console format.
void ApplyWebSocketFormat(WebSocketTransport& transport, RemotingFunctionCall& call) {
    auto chosen = [](const BindingFunction* function, const BindingResult& result) {
        if (function == nullptr || !result.IsOk() || function->name != kWebSocketFormatFunction) {
            return static_cast<int32_t>(RemotingSerializedFormat::None);
        }
        std::string name;
        result.value.GetMember("format").GetStringInto(name);
        return static_cast<int32_t>(SerializedFormatFromName(name));
    };
    if (const int32_t format = chosen(call.function, call.result); format != RemotingSerializedFormat::None) {
        transport.SetOutputFormat(format);
        call.responseFormat = format;
    }
    for (const RemotingBatchItem& item : call.batchItems) {
        if (const int32_t format = chosen(item.function, item.result); format != RemotingSerializedFormat::None) {
            transport.SetOutputFormat(format);
        }
    }
}

BindingProperty JsonRpcErrorResponse(int64_t code, const char* message, const std::string& data,
                                     const BindingProperty& id) {
    BindingProperty response;
    BindingProperty& error = response["error"];
    error["code"].SetSigned(code);
    error["message"].SetString(message);
    if (!data.empty()) {
        error["data"].SetString(data);
    }
    response["jsonrpc"].SetString("2.0");
    response["id"] = id;
    return response;
}

}  // namespace

// ---- Message builders

void WriteWampCallError(BindingResult& result, const std::string& errorUri, const std::string& description,
                        const std::string& callId) {
    BindingProperty error;
    error.MakeCollection();
    error.AppendElement().SetSigned(kWampCallError);
    error.AppendElement().SetString(callId);
    error.AppendElement().SetString(errorUri);
    error.AppendElement().SetString(description);
    error.AppendElement().SetSigned(0);
    result.Fail(error);
}

void SetJsonRpcError(BindingResult& result, int64_t code, const char* message, const std::string& data,
                     const BindingProperty& id) {
    result.Fail(JsonRpcErrorResponse(code, message, data, id));
}

void SetJsonRpcInvalidRequest(BindingResult& result, const std::string& data) {
    SetJsonRpcError(result, kJsonRpcInvalidRequest, kJsonRpcInvalidRequestMessage, data, BindingProperty());
}

const BindingProperty* ProtocolErrorOf(const BindingResult& result) {
    if (result.IsOk()) {
        return nullptr;
    }
    const BindingProperty& error = result.value.GetMember("error");
    if (error.IsCollection() || error.IsStructure()) {
        return &error;
    }
    return result.value.IsCollection() ? &result.value : nullptr;
}

// Per sub-call, in order: ok with an id gives {"result", "jsonrpc", "id"}; ok without one nothing;
// a failure with an error text (the function failed) -32603 with the text as data; any other
// failure the error response built when the sub-call was refused. A single call (not from an
// array) answers its response alone or nothing; a batch an array of its responses, or nothing
// when it has none.
BindingProperty BuildJsonRpcResponses(const std::vector<RemotingBatchItem>& items) {
    const bool single = items.size() == 1 && !items.front().inBatch;
    BindingProperty responses;
    responses.MakeCollection();
    for (const RemotingBatchItem& item : items) {
        BindingProperty response;
        if (item.result.IsOk()) {
            if (item.jsonRpcId.IsEmpty()) {
                continue;
            }
            response["result"] = item.result.value;
            response["jsonrpc"].SetString("2.0");
            response["id"] = item.jsonRpcId;
        } else if (const std::string& text = item.result.GetErrorMessage(); !text.empty()) {
            response = JsonRpcErrorResponse(kJsonRpcInternalError, kJsonRpcInternalErrorMessage, text, item.jsonRpcId);
        } else if (const BindingProperty* error = ProtocolErrorOf(item.result); error != nullptr) {
            response = *error;
        } else {
            response = JsonRpcErrorResponse(kJsonRpcInternalError, kJsonRpcInternalErrorMessage, std::string(),
                                            item.jsonRpcId);
        }
        if (single) {
            return response;
        }
        responses.AppendElement() = std::move(response);
    }
    if (single || responses.GetSize() == 0) {
        return BindingProperty();
    }
    return responses;
}

void PrepareCallReply(RemotingFunctionCall& call) {
    RemotingResult& result = call.result;
    if (!call.batchItems.empty()) {
        result.value = BuildJsonRpcResponses(call.batchItems);
        result.ok = true;
        return;
    }
    // A CALLERROR built earlier (also one without a call id) is sent as it is.
    const BindingProperty* error = ProtocolErrorOf(result);
    if (error != nullptr && error->IsCollection()) {
        BindingProperty message = *error;
        result.value = std::move(message);
        result.ok = true;
        return;
    }
    if (call.callId.empty()) {
        return;
    }
    if (result.IsOk()) {
        BindingProperty message;
        message.MakeCollection();
        message.AppendElement().SetSigned(kWampCallResult);
        message.AppendElement().SetString(call.callId);
        message.AppendElement().MoveFrom(result.value);
        result.value = std::move(message);
        return;
    }
    const std::string text = result.GetErrorMessage();
    WriteWampCallError(result, kWampInternalError, text, call.callId);
    BindingProperty message = result.value.GetMember("error");
    result.value = std::move(message);
    result.ok = true;
}

// ---- Snapshots

struct WebSocketMessageProtocol::ServerSnapshot {
    bool functionsTaken = false;
    int32_t functionRevision = 0;
    BindingFunctionMap functions;
    std::vector<BindingFunction*> allFunctions;
    bool routesTaken = false;
    int32_t routeRevision = 0;
    RouteTable routes;
};

WebSocketMessageProtocol::WebSocketMessageProtocol() = default;
WebSocketMessageProtocol::~WebSocketMessageProtocol() = default;

WebSocketMessageProtocol::ServerSnapshot& WebSocketMessageProtocol::SnapshotOf(RemotingServer& server) {
    std::unique_ptr<ServerSnapshot>& slot = snapshots[&server];
    if (!slot) {
        slot = std::make_unique<ServerSnapshot>();
    }
    return *slot;
}

void WebSocketMessageProtocol::RefreshFunctions(RemotingServer& server, ServerSnapshot& snapshot) {
    const int32_t before = snapshot.functionRevision;
    if (!snapshot.functionsTaken) {
        snapshot.functionRevision = server.GetRevision();
        snapshot.functions = server.SnapshotFunctions();
    } else {
        snapshot.functionRevision = server.SnapshotFunctionsIfChanged(before, snapshot.functions);
        if (snapshot.functionRevision == before) {
            return;
        }
    }
    snapshot.functionsTaken = true;
    snapshot.allFunctions.clear();
    snapshot.allFunctions.reserve(snapshot.functions.size());
    for (const auto& [name, function] : snapshot.functions) {
        snapshot.allFunctions.push_back(function);
    }
}

void WebSocketMessageProtocol::RefreshRoutes(RemotingServer& server, ServerSnapshot& snapshot) {
    RefreshFunctions(server, snapshot);
    const int32_t revision = server.GetServerRevision();
    if (snapshot.routesTaken && revision == snapshot.routeRevision) {
        return;
    }
    std::vector<std::pair<BindingFunction*, RemotingFunctionInfo*>> entries;
    entries.reserve(snapshot.functions.size());
    for (const auto& [name, function] : snapshot.functions) {
        entries.emplace_back(function, server.FindFunctionInfo(function));
    }
    snapshot.routes.Clear();
    snapshot.routes.Reserve(entries.size());
    for (const auto& [function, info] : entries) {
        const std::string& key = info != nullptr && !info->path.empty() ? info->path : function->name;
        snapshot.routes.Insert(key, function, info, std::string());  // a key that is no template stays out
    }
    snapshot.routeRevision = revision;
    snapshot.routesTaken = true;
}

BindingFunction* WebSocketMessageProtocol::FindFunction(RemotingServer& server, const std::string& name) {
    std::lock_guard lock(snapshotMutex);
    ServerSnapshot& snapshot = SnapshotOf(server);
    RefreshFunctions(server, snapshot);
    auto found = snapshot.functions.find(name);
    return found != snapshot.functions.end() ? found->second : nullptr;
}

std::vector<BindingFunction*> WebSocketMessageProtocol::AllFunctions(RemotingServer& server) {
    std::lock_guard lock(snapshotMutex);
    ServerSnapshot& snapshot = SnapshotOf(server);
    RefreshFunctions(server, snapshot);
    return snapshot.allFunctions;
}

bool WebSocketMessageProtocol::ResolveRoute(RemotingServer& server, const std::string& text, BindingFunction*& function,
                                            RemotingFunctionInfo*& info, RemotingStringMap& pathParameters,
                                            int32_t& method, std::string& customVerb) {
    RouteLookup lookup;
    bool anyVerb = true;
    const size_t space = text.find(' ');
    if (space != std::string::npos) {
        const std::string_view verb = std::string_view(text).substr(0, space);
        lookup.method = HttpMethodFromName(verb);
        if (lookup.method == kHttpMethodNone) {
            lookup.method = kHttpMethodOther;
            lookup.customVerb = verb;
        }
        lookup.path = std::string_view(text).substr(space + 1);
        anyVerb = false;
    } else {
        lookup.path = text;
    }
    {
        std::lock_guard lock(snapshotMutex);
        ServerSnapshot& snapshot = SnapshotOf(server);
        RefreshRoutes(server, snapshot);
        if (!snapshot.routes.Match(lookup, anyVerb) || lookup.function == nullptr) {
            return false;
        }
    }
    function = lookup.function;
    info = lookup.functionInfo;
    pathParameters = std::move(lookup.variables);
    method = lookup.method;
    customVerb = lookup.customVerb;
    return true;
}

// ---- Receiving a message

bool WebSocketMessageProtocol::HandleMessage(WebSocketTransport& transport,
                                             std::unique_ptr<WebSocketTransportRequest> request, uint8_t privilege,
                                             const std::vector<std::string>& roles, int32_t outputFormat) {
    // The text lives in the request, which the call keeps until it has been answered.
    const std::string_view message(request->message);
    return HandleJsonRpcMessage(transport, message, privilege, roles, outputFormat, false, std::move(request),
                                StaticType::Id<WebSocketTransportRequest>(), transport.GetConnectionId());
}

bool WebSocketMessageProtocol::HandleMessage(HttpBaseTransport& transport,
                                             std::unique_ptr<HttpBaseTransportRequest>& request) {
    const std::string_view body(request->body);
    const int32_t format = request->responseFormat;
    std::unique_ptr<RemotingRequest> owned(request.release());
    HandleJsonRpcMessage(transport, body, transport.ChainPrivilege(), transport.ChainRoles(), format, false,
                         std::move(owned), StaticType::Id<HttpBaseTransportRequest>(), transport.GetConnectionId());
    return true;
}

bool WebSocketMessageProtocol::HandleJsonRpcMessage(RemotingTransport& transport, std::string_view message,
                                                    uint8_t privilege, const std::vector<std::string>& roles,
                                                    int32_t consoleFormat, bool colourFlag,
                                                    std::unique_ptr<RemotingRequest> request,
                                                    const StaticType* requestType, uint32_t connectionId) {
    // 1. Decode: MessagePack (a map or array header), JSON ('[' or '{'), YAML ("---") or text.
    BindingResult decoded;
    int32_t format = RemotingSerializedFormat::None;
    const auto first = message.empty() ? 0u : static_cast<uint8_t>(message.front());
    if (!message.empty() && ((first >= 0x80 && first <= 0x9F) || (first >= 0xDC && first <= 0xDF))) {
        uint64_t stop = 0;
        decoded = DecodeMessagePack(message.data(), message.size(), stop);
        format = RemotingSerializedFormat::MsgPack;
    } else {
        size_t start = 0;
        while (start < message.size() && IsAsciiSpace(message[start])) {
            ++start;
        }
        const std::string_view rest = message.substr(start);
        if (!rest.empty() && (rest.front() == '[' || rest.front() == '{')) {
            decoded = ParseJsonToBindingProperty(std::string(message));
            format = RemotingSerializedFormat::Json;
        } else if (rest.substr(0, 3) == "---") {
            decoded = ParseYamlToBindingProperty(std::string(message));
            format = RemotingSerializedFormat::Yaml;
        }
    }

    // 2. The call record.
    auto* call = new RemotingFunctionCall();
    call->connectionId = connectionId;
    call->privilege = privilege;
    call->roles = roles;
    call->responseFormat = consoleFormat;
    call->colourFlag = colourFlag;
    call->requestType = requestType;
    call->request = request.release();

    RemotingServer* server = transport.GetServer();
    if (!decoded.IsOk()) {
        // 3. Answered at once with the decoder's failure, in the console format.
        call->result = std::move(decoded);
    } else if (server == nullptr) {
        call->result.SetError(kNoServerText);
    } else {
        // 4. Classify.
        BindingProperty& value = decoded.value;
        const BindingProperty& head = value.GetElement(0);
        const int64_t wampType = value.IsCollection() ? IntegerOf(head) : -1;
        if (value.IsStructure() || (value.IsCollection() && head.IsStructure())) {
            call->responseFormat = format;
            HandleJsonRpcBatch(*server, *call, value);
        } else if (wampType >= 0 && wampType <= 8) {
            call->responseFormat = format;
            HandleWampMessage(transport, *call, value, format);
        } else {
            HandleConsoleLine(transport, *server, *call, message);
        }
    }
    transport.SubmitCall(call);
    return transport.IsAlive();
}

// ---- WAMP

void WebSocketMessageProtocol::HandleWampMessage(RemotingTransport& transport, RemotingFunctionCall& call,
                                                 BindingProperty& message, int32_t format) {
    auto* webSocket = dynamic_cast<WebSocketTransport*>(&transport);
    std::unordered_map<std::string, std::string> messagePrefixes;  // prefixes of a connectionless message
    std::unordered_map<std::string, std::string>& prefixes =
        webSocket != nullptr ? webSocket->WampPrefixes() : messagePrefixes;
    RemotingServer& server = *transport.GetServer();
    switch (IntegerOf(message.GetElement(0))) {
        case kWampPrefix: {
            std::string prefix;
            std::string uri;
            if (message.GetElement(1).GetStringInto(prefix) && message.GetElement(2).GetStringInto(uri)) {
                StoreWampPrefix(webSocket, prefixes, std::move(prefix), std::move(uri));
            }
            break;
        }
        case kWampCall:
            HandleWampCall(server, call, message, prefixes);
            break;
        case kWampSubscribe:
            if (const BindingEvent* event = ResolveWampTopic(server, message, prefixes);
                event != nullptr && webSocket != nullptr) {
                webSocket->Subscribe(event, WebSocketSubscriptionOptions{1, format});
            }
            break;
        case kWampUnsubscribe:
            if (const BindingEvent* event = ResolveWampTopic(server, message, prefixes);
                event != nullptr && webSocket != nullptr) {
                webSocket->Unsubscribe(event);
            }
            break;
        default:
            break;  // WELCOME, CALLRESULT, CALLERROR, 7 and EVENT from a client are ignored
    }
}

void WebSocketMessageProtocol::StoreWampPrefix(WebSocketTransport* webSocket,
                                               std::unordered_map<std::string, std::string>& prefixes,
                                               std::string prefix, std::string uri) {
    const bool fits = prefix.size() <= kMaxWampPrefixLength && uri.size() <= kMaxWampPrefixUriLength &&
                      (prefixes.size() < kMaxWampPrefixes || prefixes.count(prefix) != 0);
    if (fits) {
        prefixes[std::move(prefix)] = std::move(uri);
        return;
    }
    if (webSocket != nullptr && webSocket->IgnoredWampPrefixes()++ == 0) {
        LogMessage(kLogLevelWarning, kLogCategoryNet | kLogCategoryDbg,
                   "WebSocket: Ignoring WAMP PREFIX messages from %s: a connection keeps at most %zu prefixes "
                   "of up to %zu characters, with URIs of up to %zu.",
                   webSocket->GetPeerAddress().c_str(), kMaxWampPrefixes, kMaxWampPrefixLength,
                   kMaxWampPrefixUriLength);
    }
}

std::string WebSocketMessageProtocol::ResolveWampPrefix(const std::string& uri,
                                                        const std::unordered_map<std::string, std::string>& prefixes) {
    const size_t colon = uri.rfind(':');
    if (colon != std::string::npos && prefixes.count(uri.substr(0, colon)) != 0) {
        return uri.substr(colon + 1);
    }
    return uri;
}

const BindingEvent* WebSocketMessageProtocol::ResolveWampTopic(
    RemotingServer& server, const BindingProperty& message,
    const std::unordered_map<std::string, std::string>& prefixes) {
    std::string topic;
    if (!message.GetElement(1).GetStringInto(topic)) {
        return nullptr;
    }
    return server.FindEvent(ResolveWampPrefix(topic, prefixes));
}

void WebSocketMessageProtocol::HandleWampCall(RemotingServer& server, RemotingFunctionCall& call,
                                              BindingProperty& message,
                                              const std::unordered_map<std::string, std::string>& prefixes) {
    if (!message.GetElement(1).GetStringInto(call.callId)) {
        call.callId.clear();
        WriteWampCallError(call.result, kWampInvalidRequest, kWampInvalidCallIdText, std::string());
        return;
    }
    std::string uri;
    if (!message.GetElement(2).GetStringInto(uri)) {
        WriteWampCallError(call.result, kWampInvalidRequest, kWampInvalidProcedureText, call.callId);
        return;
    }
    BindingFunction* function = nullptr;
    RemotingFunctionInfo* info = nullptr;
    RemotingStringMap pathParameters;
    int32_t method = kHttpMethodNone;
    std::string customVerb;
    if (uri.find('/') != std::string::npos) {
        ResolveRoute(server, uri, function, info, pathParameters, method, customVerb);
    }
    if (function == nullptr) {
        function = FindFunction(server, ResolveWampPrefix(uri, prefixes));
        info = function != nullptr ? server.FindFunctionInfo(function) : nullptr;
    }
    if (function == nullptr) {
        WriteWampCallError(call.result, kWampMethodNotFound, FormatStdString(kUnknownFunctionText, uri), call.callId);
        return;
    }
    call.function = function;
    call.functionInfo = info;
    FillRequestRoute(call.request, *function, info);

    BindingResult status;
    BoundArgumentList bound;
    BindWampCallArguments(status, bound, *function, info, message, pathParameters.empty() ? nullptr : &pathParameters);
    if (!status.IsOk()) {
        WriteWampCallError(call.result, kWampInvalidParams, status.GetErrorMessage(), call.callId);
        return;
    }
    call.arguments = MakeArguments(status, *function, info, bound, call.connectionId);
    if (!status.IsOk()) {
        call.result.SetError(status.GetErrorMessage());  // answered as "InternalError"
    }
    if (call.request != nullptr) {
        call.request->arguments = std::move(bound);
    }
}

// ---- JSON-RPC

void WebSocketMessageProtocol::HandleJsonRpcBatch(RemotingServer& server, RemotingFunctionCall& call,
                                                  BindingProperty& message) {
    if (!message.IsCollection()) {
        call.batchItems.resize(1);
        HandleJsonRpcCall(server, call.batchItems.front(), message, call.connectionId);
        return;
    }
    const size_t count = message.GetSize();
    call.batchItems.resize(count);
    for (size_t index = 0; index < count; ++index) {
        call.batchItems[index].inBatch = true;
        HandleJsonRpcCall(server, call.batchItems[index], message.Element(index), call.connectionId);
    }
}

void WebSocketMessageProtocol::HandleJsonRpcCall(RemotingServer& server, RemotingBatchItem& item,
                                                 BindingProperty& request, uint32_t connectionId) {
    std::string version;
    if (!TextOf(request.GetMember("jsonrpc"), version)) {
        SetJsonRpcInvalidRequest(item.result, kJsonRpcPropertyText);
        return;
    }
    if (version != "2.0") {
        SetJsonRpcInvalidRequest(item.result, kJsonRpcVersionText);
        return;
    }
    std::string method;
    if (!TextOf(request.GetMember("method"), method)) {
        SetJsonRpcInvalidRequest(item.result, kJsonRpcMethodText);
        return;
    }
    const BindingProperty& id = request.GetMember("id");
    if (id.IsBool() || id.IsStructure() || id.IsCollection() || id.GetKind() == BindingPropertyKind::Enum) {
        SetJsonRpcInvalidRequest(item.result, kJsonRpcIdText);
        return;
    }
    item.jsonRpcId = id;

    BindingFunction* function = nullptr;
    RemotingFunctionInfo* info = nullptr;
    RemotingStringMap pathParameters;
    int32_t routeMethod = kHttpMethodNone;
    std::string customVerb;
    if (method.find('/') != std::string::npos) {
        ResolveRoute(server, method, function, info, pathParameters, routeMethod, customVerb);
    }
    if (BindingFunction* named = FindFunction(server, method)) {
        function = named;
        info = server.FindFunctionInfo(named);
        pathParameters.clear();
    }
    if (function == nullptr) {
        SetJsonRpcError(item.result, kJsonRpcMethodNotFound, kJsonRpcMethodNotFoundMessage,
                        FormatStdString(kUnknownFunctionText, method), item.jsonRpcId);
        return;
    }
    item.function = function;
    item.functionInfo = info;

    BindingProperty noParams;
    BindingProperty* params = &noParams;
    if (request.HasMember("params")) {
        params = &request["params"];
        if (!params->IsEmpty() && !params->IsCollection() && !params->IsStructure()) {
            SetJsonRpcInvalidRequest(item.result, kJsonRpcParamsText);
            return;
        }
    }
    BindingResult status;
    const RemotingStringMap* parameters = pathParameters.empty() ? nullptr : &pathParameters;
    if (params->IsStructure()) {
        BindJsonRpcNamedParams(status, item.argumentValues, *function, *params, parameters);
    } else {
        BindJsonRpcPositionalParams(status, item.argumentValues, *function, info, *params, parameters);
    }
    if (!status.IsOk()) {
        SetJsonRpcError(item.result, kJsonRpcInvalidParams, kJsonRpcInvalidParamsMessage, status.GetErrorMessage(),
                        item.jsonRpcId);
        return;
    }
    item.arguments = MakeArguments(status, *function, info, item.argumentValues, connectionId);
    if (!status.IsOk()) {
        item.result.Fail(status.GetErrorMessage());  // answered as "Internal error"
    }
}

// ---- Console command lines

void WebSocketMessageProtocol::HandleConsoleLine(RemotingTransport& transport, RemotingServer& server,
                                                 RemotingFunctionCall& call, std::string_view text) {
    const CommandLine line = ParseCommandLine(text);
    BindingResult status;
    CheckCommandSyntax(line, status);
    if (!status.IsOk()) {
        call.result = std::move(status);
        return;
    }
    BindingFunction* function = transport.ResolveConsoleCommand(std::string(line.Name()), call, AllFunctions(server));
    if (function == nullptr) {
        return;
    }
    RemotingFunctionInfo* info = server.FindFunctionInfo(function);
    call.function = function;
    call.functionInfo = info;
    BoundArgumentList bound;
    BindCommandArguments(status, bound, *function, line);
    if (!status.IsOk()) {
        call.result = std::move(status);
        return;
    }
    call.arguments = MakeArguments(status, *function, info, bound, call.connectionId);
    if (!status.IsOk()) {
        call.result = std::move(status);
    }
    if (call.request != nullptr) {
        call.request->arguments = std::move(bound);
    }
}

// ---- Completing a call

void WebSocketMessageProtocol::WriteCallResult(WebSocketTransport& transport, RemotingFunctionCall& call) {
    ApplyWebSocketFormat(transport, call);
    PrepareCallReply(call);
    // Nothing answers PREFIX, SUBSCRIBE and UNSUBSCRIBE on a "wamp" connection, whatever the format.
    if (call.result.value.IsEmpty() && call.result.GetBodyStream() == nullptr && transport.GetSubprotocol() == "wamp") {
        return;
    }
    transport.SendCallResult(call.result, call.responseFormat, dynamic_cast<WebSocketTransportRequest*>(call.request));
}

void WebSocketMessageProtocol::PrepareCallResult(RemotingFunctionCall& call) {
    PrepareCallReply(call);
}

}  // namespace Vesk
