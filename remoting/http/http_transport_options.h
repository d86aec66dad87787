// The settings of the local API's HTTP transports: one record per server, copied into every
// HTTP transport when it is created.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "remoting/bindings/remoting_request.h"

namespace Vesk {

class HttpBaseTransport;
struct RemotingFunctionCall;

// Serves a body posted to the base URI itself (a JSON-RPC 2.0 message). "Remoting" thread.
class HttpMessageHandling {
public:
    virtual ~HttpMessageHandling() = default;
    // Takes the request and turns its body into a call (transport.SubmitCall) or an answer.
    // Returns what HttpBaseTransport::HandleRequest returns.
    virtual bool HandleMessage(HttpBaseTransport& transport, std::unique_ptr<HttpBaseTransportRequest>& request) = 0;
    // Turns a finished call made by HandleMessage into the value to send, in call.result.
    virtual void PrepareCallResult(RemotingFunctionCall& call) = 0;
};

struct HttpTransportOptions {
    using PreRequestHook = std::function<void(HttpBaseTransportResponse&, HttpBaseTransportRequest&)>;
    using ResponseHook = std::function<void(HttpBaseTransportResponse&, const HttpBaseTransportRequest&)>;
    using FallbackHandler = std::function<bool(HttpBaseTransportResponse&, HttpBaseTransportRequest&)>;

    // Capacity of each connection's input buffer; also the largest body and the largest chunk.
    uint64_t inputBufferSize = 65536;
    // Most bytes of a streamed response body pumped per input event.
    uint64_t responsePumpLimit = 65535;
    // Every request path must lie under this prefix (normalised to begin and end with '/').
    std::string baseUri = "/";
    // Prefix of the API documents; empty for none.
    std::string apiDocsPath = "/swagger/";
    // Deflate level of negotiated response compression; 0 turns negotiation off.
    int32_t compressionLevel = 0;
    // Error bodies (and results) are written indented with "\r\n" line ends.
    bool prettyErrorBodies = true;
    // Redirect routes: route template to target template ("{name}" replaced by the variable).
    std::unordered_map<std::string, std::string> redirects;
    // Protocol ids advertised in "alt-svc".
    std::vector<std::string> altSvcProtocols;
    // Web origins allowed by CORS; "*" allows every origin. Empty (the default) trusts no web
    // origin: no "access-control-allow-origin" is written.
    std::vector<std::string> allowedOrigins;
    // Value of "cache-control" on results; empty writes none.
    std::string cacheControl;
    // Runs before every dispatch; a non-zero status in the response answers the request.
    PreRequestHook preRequestHook;
    // Sees (and may change) every response before its head is written.
    ResponseHook responseHook;
    // Receives the requests no route serves; true when it answered.
    FallbackHandler fallbackHandler;
    // Serves bodies posted to the base URI; without it they are answered 404 "Invalid function".
    std::shared_ptr<HttpMessageHandling> messageHandling;
};

}  // namespace Vesk
