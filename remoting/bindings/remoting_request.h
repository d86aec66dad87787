// Request records handed to local-API handlers: RemotingRequest, which every transport fills, the
// HTTP transport's extension HttpBaseTransportRequest (the HTTP transport class names it
// HttpBaseTransport::Request) and the raw response record of the HTTP transport's low-level hooks
// (HttpBaseTransport::Response).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {

class BindingManager;
class RemotingTransport;
struct BindingFunction;
struct RemotingFunctionInfo;

using RemotingStringMap = std::unordered_map<std::string, std::string>;

// One BindingProperty per declared argument, in declaration order; an empty value is "not given".
using BoundArgumentList = std::vector<BindingProperty>;

struct RemotingRequest {
    RemotingRequest() = default;
    RemotingRequest(const RemotingRequest&) = delete;
    RemotingRequest& operator=(const RemotingRequest&) = delete;
    virtual ~RemotingRequest();

    int32_t connectionId = 0;
    std::string peerAddress;
    RemotingTransport* transport = nullptr;  // null when no transport received the request
    BindingManager* manager = nullptr;       // whose declarations apply to the call
    int64_t startTime = 0;                   // steady clock, when the request was read
    int32_t method = kHttpMethodNone;
    std::string customVerb;  // the verb when method is kHttpMethodOther
    std::string uri;
    BoundArgumentList arguments;
    std::shared_ptr<RemotingBodyStream> bodyStream;  // a body read while it arrives, else null
    RemotingStringMap headers;                       // names in lower case
    RemotingStringMap query;                         // decoded
    std::string body;                                // the whole body when not streamed
    RemotingSerializedFormat::Type responseFormat = RemotingSerializedFormat::Json;
    // Who is calling, as far as ownership of asynchronous operations goes: set by the server when
    // a transport submits the call (the authenticated credentials, else the connection). Empty for
    // requests that no transport submitted; an empty key owns and may query no operation.
    std::string callerKey;
};

struct HttpBaseTransportRequest : RemotingRequest {
    RemotingStringMap pathParameters;    // captured by the route template
    RemotingStringMap headerArguments;   // header values bound to header arguments
    std::vector<std::string> allowedMethods;
    BindingFunction* function = nullptr;
    RemotingFunctionInfo* functionInfo = nullptr;
    std::string staticRouteValue;
    std::string responseContentEncoding;
    uint32_t asyncOperationId = 0;  // token of the operation a successful async answer started
    bool fallback = false;
    uint32_t headerLength = 0;  // header section including the blank line
    uint64_t contentLength = 0;
    bool chunked = false;
    bool connectionClose = false;
};

struct HttpBaseTransportResponse {
    int32_t status = 0;
    std::string errorCode;
    std::string message;
    RemotingStringMap headers;  // names in lower case
    std::string body;
    std::unique_ptr<RemotingBodyStream> bodyStream;
};

}  // namespace Vesk
