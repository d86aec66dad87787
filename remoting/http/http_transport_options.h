// The settings of the local API's HTTP transports: one record per server, copied into every
// HTTP transport when it is created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "remoting/bindings/remoting_request.h"

namespace Vesk {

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
};

}  // namespace Vesk
