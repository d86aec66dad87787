// ExternalPostSync: one synchronous POST through the plug-in's outgoing web requests (the plug-in
// manager runs the transfer on its "internet" queue while the calling job yields), with the
// answer's body decoded as JSON.
//
//   ExternalWebJsonResult answer = ExternalPostSync(*this, url, body, 10,
//       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
//   if (answer.transportError != 0 || answer.status != 200 || answer.bodyError != 0) ... answer.error
//   ... answer.body.GetMember("policies")
//
// Safety: a request carrying credentials (an Authorization or Cookie header, or a header whose name
// holds "token" or "jwt") goes only to an https URL (or, when tests allowed it, http on a loopback
// host: AllowLoopbackHttpEdgeUrlsForTesting); any other is refused before anything is sent. The
// answer's body is quoted in an error text at most kMaxQuotedBodyBytes long.
//
// Threads: from a job of the plug-in's queue (it waits there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "foundation/values/binding_property.h"
#include "plugin-framework/ombrel/web_requests.h"

namespace Vesk::Client {

// The answer of an outgoing request whose body was decoded as JSON.
struct ExternalWebJsonResult {
    int32_t transportError = -1;  // 0 the exchange completed, 1 it failed, 2 it timed out, -1 not sent
    int32_t status = 0;           // the HTTP status; 0 without an answer
    int32_t bodyError = 0;        // 1 when an answer came with an empty body or one that is not JSON
    int32_t headerError = 0;      // 1 when the answer's headers could not be taken over
    // The transport's error, "Error converting response for <name>: body was empty", or "Error
    // deserializing json response for <name>: <reason> given body <body>"; empty when all went well.
    std::string error;
    std::multimap<std::string, std::string> headers;
    BindingProperty body;  // the parsed JSON, or the text itself when it is not JSON
};

// How much of an answer's body an error text quotes.
inline constexpr size_t kMaxQuotedBodyBytes = 1024;

// The result with its body decoded; `name` ("POST https://...") names the request in error texts.
ExternalWebJsonResult DecodeJsonWebResult(ExternalWebResult result, const std::string& name);

// Whether a header carries credentials (case does not matter).
bool IsCredentialHeader(const std::string& headerName);

// Sends a POST of `body` to `url` with the headers (a copy) and the timeout in seconds (0 or less:
// the web requests' default) and waits for the answer.
ExternalWebJsonResult ExternalPostSync(AppModule& module, const std::string& url, std::string body,
                                       int32_t timeoutSeconds,
                                       const std::unordered_map<std::string, std::string>& headers);

}  // namespace Vesk::Client
