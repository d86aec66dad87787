// ExternalPostSync: one synchronous POST through the plug-in's outgoing web requests (the plug-in
// manager runs the transfer on its "internet" queue while the calling job yields), with the
// answer's body decoded as JSON.
//
//   ExternalWebJsonResult answer = ExternalPostSync(*this, url, body, 10,
//       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
//   if (answer.transportError != 0 || answer.status != 200 || answer.conversionError != 0) ... answer.error
//   ... answer.body.GetMember("policies")
//
// Safety: a request carrying credentials (an Authorization or Cookie header, or a header whose name
// holds "token" or "jwt") goes only to an https URL (or, when tests allowed it, http on a loopback
// host: AllowLoopbackHttpEdgeUrlsForTesting); any other is refused before anything is sent
// (transportError -1). The answer is decoded as web_results.h's DecodeJsonWebResult does.
//
// Threads: from a job of the plug-in's queue (it waits there).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/values/binding_property.h"
#include "plugin-framework/ombrel/web_results.h"

namespace Vesk::Client {

// Whether a header carries credentials (case does not matter).
bool IsCredentialHeader(const std::string& headerName);

// Sends a POST of `body` to `url` with the headers (a copy) and the timeout in seconds (0 or less:
// the web requests' default) and waits for the answer.
ExternalWebJsonResult ExternalPostSync(AppModule& module, const std::string& url, std::string body,
                                       int32_t timeoutSeconds,
                                       const std::unordered_map<std::string, std::string>& headers);

}  // namespace Vesk::Client
