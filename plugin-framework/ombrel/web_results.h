// Web answers as values: the outgoing web request whose body is decoded as JSON, and the local-API
// result a route answers with for a web result (its value on success, a fixed message and status
// otherwise). The JSON reader stays in the .cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "foundation/values/binding_property.h"
#include "plugin-framework/ombrel/web_requests.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk::Client {

class AppModule;

// An outgoing web request's result with the body decoded as JSON. The fields mean what those of
// ExternalWebResult mean, except:
// - conversionError is 1 also when the answer's body is empty or not JSON, or when its header
//   list could not be read (the text result may leave that failure in `error` alone);
// - `body` is the decoded value; the body's text as a string value when it is not JSON; empty
//   when the body was empty or no answer came.
struct ExternalWebJsonResult {
    int32_t transportError = 0;
    int32_t status = 0;
    int32_t conversionError = -1;
    int32_t resultKind = -1;
    std::string error;
    std::multimap<std::string, std::string> headers;
    BindingProperty body;
    uint64_t transferCode = 0;
};

// How much of an answer's body an error text quotes (cut before a partial UTF-8 sequence).
inline constexpr size_t kMaxQuotedBodyBytes = 1024;

// Decodes the text result's body; `name` ("GET https://...") names the request in the errors
// "Error converting response for {name}: body was empty" and
// "Error deserializing json response for {name}: {reason} given body {body}" (the body cut to
// 1 KiB).
ExternalWebJsonResult DecodeJsonWebResult(ExternalWebResult&& result, const std::string& name);

// Sends (blocking the calling job, as SendExternalWebRequest) and decodes the body as JSON.
ExternalWebJsonResult SendExternalWebRequestJson(AppModule& module, const ExternalWebRequest& request);
// GET of the URL with the headers and the time-out (0: none), following redirects, the body
// decoded as JSON.
ExternalWebJsonResult SendExternalWebGetJson(AppModule& module, const std::string& url, int32_t timeoutSeconds,
                                             const std::unordered_map<std::string, std::string>& headers);

// The local-API result of a web result, the first rule that applies deciding:
//   no answer (transportError not 0): 500 "Could not connect to the server: {error}";
//   404: 404 "Not found";
//   another status outside 200-299: 500 "Received an error status from the server: {status} - {error}";
//   a body or header list that could not be converted (conversionError not 0, resultKind 1, or an
//   error text left by the conversion): 500 "Could not decode body returned from the server:
//   {status} - {error}";
//   else success: the decoded body (the text form: the body text as a string value).
RemotingResult ExternalWebResultToRemotingResult(const ExternalWebJsonResult& result);
RemotingResult ExternalWebResultToRemotingResult(const ExternalWebResult& result);

}  // namespace Vesk::Client
