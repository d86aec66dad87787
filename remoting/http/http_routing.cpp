// Routing and dispatch of parsed HTTP requests: base URI, route table, routing by name, format
// negotiation, hook and fallback, redirects, OPTIONS and the call.
#include <algorithm>

#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/static_type.h"
#include "remoting/bindings/route_template.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    return EqualsNoCase(a, b);
}

}  // namespace

HttpBaseTransport::HttpBaseTransport(const HttpTransportOptions& transportOptions) : options(transportOptions) {
    for (std::string& origin : options.allowedOrigins) {
        ToLowerInPlace(origin);
    }
}

HttpBaseTransport::~HttpBaseTransport() = default;

const BindingManager* HttpBaseTransport::Scope() const {
    return GetServer();
}

void HttpBaseTransport::FillRequestOrigin(Request& request) const {
    request.connectionId = static_cast<int32_t>(GetConnectionId());
    request.peerAddress = GetPeerAddress();
    request.transport = const_cast<HttpBaseTransport*>(this);
    request.manager = GetServer();
}

void HttpBaseTransport::RebuildRouteTableIfNeeded() {
    RemotingServer* server = GetServer();
    if (server == nullptr) {
        return;
    }
    const int32_t revision = server->GetServerRevision();
    if (routeTableBuilt && revision == routeRevision) {
        return;
    }
    visibleFunctions = server->SnapshotFunctions();
    routeTable.Clear();
    routeTable.Reserve(visibleFunctions.size() + options.redirects.size());
    for (const auto& [routeTemplate, target] : options.redirects) {
        routeTable.Insert(routeTemplate, nullptr, nullptr, target);
    }
    for (const auto& [name, function] : visibleFunctions) {
        RemotingFunctionInfo* info = server->FindFunctionInfo(function);
        std::string path = info != nullptr && !info->path.empty() ? info->path : function->name;
        if (!path.empty() && path.front() == '/') {
            path.erase(0, 1);
        }
        if (!routeTable.Insert(options.baseUri + path, function, info, std::string())) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                       "RemotingServer: Ignoring malformed route template '%s' of '%s'.", path.c_str(),
                       function->name.c_str());
        }
    }
    routeRevision = revision;
    routeTableBuilt = true;
}

bool HttpBaseTransport::CheckBaseUri(Request& request) {
    std::string target;
    target.swap(request.uri);
    // Absolute form: keep the path and query after "scheme://host:port".
    if (target.size() >= 2 && target.compare(0, 1, "/") != 0) {
        const size_t authority = target.find("//");
        if (authority != std::string::npos) {
            const size_t slash = target.find('/', authority + 2);
            if (slash != std::string::npos) {
                target.erase(0, slash);
            }
        }
    }
    std::string queryText;
    const size_t question = target.find('?');
    if (question != std::string::npos) {
        queryText = target.substr(question + 1);
        target.erase(question);
    }
    if (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    request.uri = std::move(target);
    const bool fallback = static_cast<bool>(options.fallbackHandler);

    if (request.uri.compare(0, options.baseUri.size(), options.baseUri) != 0) {
        if (fallback) {
            request.fallback = true;
            return true;
        }
        WriteErrorResponse(request, 404, "SERVER_ENDPOINT_NOT_FOUND", "Request URI is not within base URI");
        return false;
    }
    if (!CheckMethod(request)) {
        if (fallback) {
            request.fallback = true;
            return true;
        }
        return false;
    }
    if (request.function == nullptr && request.staticRouteValue.empty() && !FindFunction(request)) {
        if (fallback) {
            request.fallback = true;
            return true;
        }
        return false;
    }
    if (request.function != nullptr) {
        if (!queryText.empty()) {
            for (const std::string& piece : SplitString(queryText, "&")) {
                const size_t equals = piece.find('=');
                std::string name = UrlDecode(std::string_view(piece).substr(0, equals));
                std::string value =
                    equals == std::string::npos ? std::string() : UrlDecode(std::string_view(piece).substr(equals + 1));
                request.query[std::move(name)] = std::move(value);
            }
        }
        CollectHeaderArguments(request.headerArguments, request.headers, *request.function, request.functionInfo);
    }
    return true;
}

bool HttpBaseTransport::CheckMethod(Request& request) {
    RebuildRouteTableIfNeeded();
    RouteLookup lookup;
    lookup.method = request.method;
    lookup.customVerb = request.customVerb;
    lookup.path = request.uri;  // request.uri stays as it is until the lookups are done
    if (routeTable.Match(lookup, false)) {
        request.function = lookup.function;
        request.functionInfo = lookup.functionInfo;
        request.pathParameters = std::move(lookup.variables);
        request.staticRouteValue = std::move(lookup.redirectTarget);
        return true;
    }
    RouteLookup anyMethod;
    anyMethod.method = request.method;
    anyMethod.customVerb = request.customVerb;
    anyMethod.path = request.uri;
    if (routeTable.Match(anyMethod, true)) {
        request.allowedMethods = routeTable.AllowedMethods(request.uri);
        if (request.method == kHttpMethodOptions) {
            request.function = anyMethod.function;
            request.functionInfo = anyMethod.functionInfo;
            return true;
        }
        if (!options.fallbackHandler) {
            WriteErrorResponse(request, 405, "WRONG_METHOD", "Wrong HTTP method for this URI",
                               {{"allow", JoinStrings(request.allowedMethods, ", ")}});
        }
        return false;
    }
    return true;
}

BindingFunction* HttpBaseTransport::FindFunctionByName(const std::string& name) {
    RemotingServer* server = GetServer();
    if (server == nullptr) {
        return nullptr;
    }
    if (BindingFunction* exact = server->FindFunction(name)) {
        return exact;
    }
    RebuildRouteTableIfNeeded();
    for (const auto& [functionName, function] : visibleFunctions) {
        if (EqualsIgnoringAsciiCase(functionName, name)) {
            return function;
        }
    }
    return nullptr;
}

bool HttpBaseTransport::FindFunction(Request& request) {
    const std::string rest = request.uri.substr(std::min(request.uri.size(), options.baseUri.size()));
    if (rest.find('/') != std::string::npos) {
        if (!options.fallbackHandler) {
            WriteErrorResponse(request, 404, "RESOURCE_NOT_FOUND", "Invalid URI format");
        }
        return false;
    }
    if (rest.empty()) {
        return true;
    }
    BindingFunction* function = FindFunctionByName(rest);
    if (function == nullptr) {
        if (!options.fallbackHandler) {
            WriteErrorResponse(request, 404, "RESOURCE_NOT_FOUND", "Invalid function");
        }
        return false;
    }
    request.function = function;
    request.functionInfo = GetServer()->FindFunctionInfo(function);
    return true;
}

bool HttpBaseTransport::NegotiateResponseFormat(Request& request) {
    auto accept = request.headers.find("accept");
    if (accept == request.headers.end()) {
        request.responseFormat = RemotingSerializedFormat::Json;
        return true;
    }
    const std::vector<HttpMediaType> list = ParseAcceptHeader(accept->second);
    double json = 0;
    double yaml = 0;
    double msgpack = 0;
    for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
        const std::string& type = entry->type;
        const double q = entry->quality;
        if (StartsWithNoCase(type, "application/x-msgpack")) {
            msgpack = q;
        } else if (StartsWithNoCase(type, "application/json") || StartsWithNoCase(type, "application/vnd.api+json")) {
            json = q;
        } else if (StartsWithNoCase(type, "application/x-yaml")) {
            yaml = q;
        } else if (type == "application/*" || type == "application/octet-stream") {
            json = q;
            msgpack = q;
        } else if (type == "text/*") {
            yaml = q;
        } else if (type == "*/*") {
            json = q;
            yaml = q;
            msgpack = q;
        }
    }
    if (msgpack > 0 && msgpack > json && msgpack > yaml) {
        request.responseFormat = RemotingSerializedFormat::MsgPack;
    } else if (yaml > 0 && yaml > json) {
        request.responseFormat = RemotingSerializedFormat::Yaml;
    } else if (json > 0) {
        request.responseFormat = RemotingSerializedFormat::Json;
    } else {
        request.responseFormat = RemotingSerializedFormat::Json;
        WriteErrorResponse(request, 406, "BAD_RESPONSE_FORMAT", "Unsupported response format");
        return false;
    }
    return true;
}

void HttpBaseTransport::Redirect(Request& request) {
    std::string location = request.staticRouteValue;
    if (!location.empty()) {
        for (const auto& [name, value] : request.pathParameters) {
            // Re-encoded, so that a decoded variable cannot end the header or add one.
            location = ReplaceAllSubstrings(location, "{" + name + "}", UrlEncode(value, false));
        }
    }
    WriteRawResponse(request, 302, {{"location", location}});
}

bool HttpBaseTransport::HandleRequest(std::unique_ptr<Request>& request) {
    if (options.preRequestHook) {
        Response response;
        options.preRequestHook(response, *request);
        if (response.status != 0) {
            SendRawResponse(*request, response.status, reinterpret_cast<const uint8_t*>(response.body.data()),
                            response.body.size(), response.headers, response.errorCode, response.message);
            return false;
        }
    }
    if (request->fallback) {
        Response response;
        if (options.fallbackHandler && options.fallbackHandler(response, *request)) {
            SendRawResponse(*request, response.status, reinterpret_cast<const uint8_t*>(response.body.data()),
                            response.body.size(), response.headers, response.errorCode, response.message);
        } else {
            WriteErrorResponse(*request, 404, "RESOURCE_NOT_FOUND", "Endpoint not registered.");
        }
        return false;
    }
    if (!NegotiateResponseFormat(*request)) {
        return false;
    }
    if (!Authorize(*request)) {
        return false;
    }
    // Handlers get the credentials only through an argument that declares the header.
    request->headers.erase("authorization");
    if (!request->staticRouteValue.empty()) {
        Redirect(*request);
        return false;
    }
    if (request->method == kHttpMethodOptions &&
        (request->functionInfo == nullptr || request->functionInfo->httpMethod != kHttpMethodOptions)) {
        AnswerOptions(*request);
        return false;
    }
    if (request->body.empty()) {
        return CallWithoutBody(request);
    }
    if (request->function != nullptr) {
        return CallWithBody(request);
    }
    // A body posted to the base URI is a JSON-RPC message, served by the message handling.
    if (options.messageHandling) {
        return options.messageHandling->HandleMessage(*this, request);
    }
    WriteErrorResponse(*request, 404, "RESOURCE_NOT_FOUND", "Invalid function");
    return false;
}

bool HttpBaseTransport::CreateCall(std::unique_ptr<Request>& request, void* arguments) {
    auto* call = new RemotingFunctionCall();
    call->function = request->function;
    call->functionInfo = request->functionInfo;
    call->arguments = arguments;
    call->connectionId = GetConnectionId();
    call->privilege = ChainPrivilege();
    call->roles = ChainRoles();
    call->responseFormat = request->responseFormat;
    call->colourFlag = false;
    call->requestType = StaticType::Id<HttpBaseTransportRequest>();
    call->request = request.release();
    SubmitCall(call);
    return true;
}

bool HttpBaseTransport::CallFinished(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return true;
    }
    bool goOn = true;
    auto* request = dynamic_cast<Request*>(call->request);
    if (request != nullptr && IsAlive()) {
        // Calls of the message handling carry no routed function; their answer is built there.
        if (request->function == nullptr && options.messageHandling) {
            options.messageHandling->PrepareCallResult(*call);
        }
        goOn = SendRemotingResult(call->result, false, call->responseFormat, call->colourFlag, *request);
    }
    DeleteRequest(call->request);
    call->request = nullptr;
    RemotingServer::DestroyCall(call);
    return goOn;
}

void HttpBaseTransport::DeleteRequest(RemotingRequest* request) {
    delete request;
}

}  // namespace Vesk
