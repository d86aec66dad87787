// The HTTP routes of asynchronous operations: the status of an operation (GET), its deletion or
// cancellation (DELETE) and its result (GET), each answered for the caller that started it.
#include <string>

#include "remoting/bindings/async_operations.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

using Request = HttpBaseTransport::Request;

const std::string& CallerKeyOf(const RemotingRequest* request) {
    static const std::string none;
    return request != nullptr ? request->callerKey : none;
}

// The transport that carried the request, when it is an HTTP transport.
HttpBaseTransport* HttpTransportOf(const Request* request) {
    return request != nullptr ? dynamic_cast<HttpBaseTransport*>(request->transport) : nullptr;
}

std::string ServerUrl(const RemotingServer* server) {
    return server != nullptr ? server->GetDescription().url : std::string();
}

RemotingResult UnknownOperation() {
    RemotingResult result(BindingResult::Failed(kAsyncUnknownOperationMessage));
    result.GetResponseInfo().statusCode = 404;
    return result;
}

}  // namespace

void HttpBaseTransport::RegisterAsyncRoutes(RemotingServer& server, const std::string& namePrefix) {
    // Paths are relative to the transport's base URI, which the route table puts in front.
    constexpr const char* kStatusPath = "/async/v1/status/{asyncToken}";
    constexpr const char* kResultPath = "/async/v1/result/{asyncToken}";
    RemotingServer* owner = &server;

    // Without an HTTP transport (a call that arrives some other way) the answers use the default
    // base URI "/".
    RegisterRemotingFunction<RemotingResult(const Request*, uint32_t)>(
        server, server, namePrefix + "AsyncStatus",
        [owner](const Request* request, uint32_t asyncToken) {
            if (HttpBaseTransport* transport = HttpTransportOf(request)) {
                return transport->AsyncStatus(request, asyncToken);
            }
            return HttpQueryAsyncStatus(*owner, CallerKeyOf(request), asyncToken, ServerUrl(owner), "/");
        })
        .SetPath(kStatusPath)
        .SetHttpMethod(kHttpMethodGet)
        .AddArgument("asyncToken", "ID of the asynchronous operation to check", kArgumentLocationPath)
        .SetHelp("Retrieves details on the current state of an asynchronous operation.")
        .AddTags("$builtin", "http", "async", {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const Request*, uint32_t)>(
        server, server, namePrefix + "AsyncDelete",
        [owner](const Request* request, uint32_t asyncToken) {
            if (HttpBaseTransport* transport = HttpTransportOf(request)) {
                return transport->AsyncDelete(request, asyncToken);
            }
            return HttpDeleteAsyncOperation(*owner, CallerKeyOf(request), asyncToken);
        })
        .SetPath(kStatusPath)
        .SetHttpMethod(kHttpMethodDelete)
        .AddArgument("asyncToken", "ID of the asynchronous operation to remove", kArgumentLocationPath)
        .SetHelp("Cancels the asynchronous operation or removes its completion status.")
        .AddTags("$builtin", "http", "async", {})
        .SetThreadSafe();

    RegisterRemotingFunction<RemotingResult(const Request*, uint32_t)>(
        server, server, namePrefix + "AsyncResult",
        [owner](const Request* request, uint32_t asyncToken) {
            if (HttpBaseTransport* transport = HttpTransportOf(request)) {
                return transport->AsyncResult(request, asyncToken);
            }
            return HttpFetchAsyncResult(*owner, CallerKeyOf(request), asyncToken, ServerUrl(owner), "/");
        })
        .SetPath(kResultPath)
        .SetHttpMethod(kHttpMethodGet)
        .AddArgument("asyncToken", "ID of the asynchronous operation to check", kArgumentLocationPath)
        .SetHelp("Retrieves the result of a completed asynchronous operation.")
        .AddTags("$builtin", "http", "async", {})
        .SetThreadSafe();
}

// A transport always belongs to a server while it carries calls; without one no operation is known.
RemotingResult HttpBaseTransport::AsyncStatus(const Request* request, uint32_t asyncToken) {
    RemotingServer* server = GetServer();
    if (server == nullptr) {
        return UnknownOperation();
    }
    return HttpQueryAsyncStatus(*server, CallerKeyOf(request), asyncToken, ServerUrl(server), options.baseUri);
}

RemotingResult HttpBaseTransport::AsyncResult(const Request* request, uint32_t asyncToken) {
    RemotingServer* server = GetServer();
    if (server == nullptr) {
        return UnknownOperation();
    }
    return HttpFetchAsyncResult(*server, CallerKeyOf(request), asyncToken, ServerUrl(server), options.baseUri);
}

RemotingResult HttpBaseTransport::AsyncDelete(const Request* request, uint32_t asyncToken) {
    RemotingServer* server = GetServer();
    if (server == nullptr) {
        return UnknownOperation();
    }
    return HttpDeleteAsyncOperation(*server, CallerKeyOf(request), asyncToken);
}

}  // namespace Vesk
