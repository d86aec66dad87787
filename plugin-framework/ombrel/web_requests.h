// A module's outgoing web requests: the request and result records a plug-in works with, and the
// synchronous and asynchronous sends through the module's web-request operation (the plug-in
// manager runs the transfer on its "internet" queue).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {

class AppModule;
struct CoreApiExternalWebResult;

struct ExternalWebRequest {
    int32_t method = kHttpMethodGet;  // the local API's method values (remoting_names.h)
    std::string url;
    std::unordered_map<std::string, std::string> headers;
    std::string secondText;  // unused by the sends; kept empty
    std::string body;
    int32_t timeoutSeconds = 0;
    bool flag = true;  // follow redirects
};

struct ExternalWebResult {
    int32_t transportError = 0;   // 0 a response arrived, 1 failed, 2 timed out, -1 refused or cancelled
    int32_t status = 0;           // 0 when no response came
    int32_t conversionError = -1;  // 0 headers and body taken over, 1 they could not be, -1 no response
    int32_t resultKind = -1;
    std::string error;
    std::multimap<std::string, std::string> headers;
    std::string body;
    uint64_t transferCode = 0;
};

// The error text of a request the process never took.
inline constexpr const char kWebRequestNotSent[] = "Web request not sent: the plugin is not initialized";

// Converts the process's answer (not released here); `name` ("GET https://...") names the request in
// the conversion errors.
ExternalWebResult ConvertCoreApiWebResult(const CoreApiExternalWebResult& answer, const std::string& name);
// The header step of the conversion, shared by every form of result: false, with conversionError 1
// and "Error converting response for {name}: headers was null", when pairs are announced but
// missing; otherwise the result's headers become the pairs, in their order (a name may repeat).
bool CopyExternalWebResultHeaders(ExternalWebResult& result, char* const* pairs, uint64_t pairCount,
                                  const std::string& name);

// The body step of a result whose type carries no body: marks the body converted (conversionError
// 0) without looking at the bytes; always true. The module is the converting plug-in's, as for
// every body step.
bool ConvertEmptyWebResultBody(const AppModule& module, ExternalWebResult& result, const char* body,
                               uint32_t bodyLength);

// Sends and blocks the calling job until the answer is there. A "user-agent" header with the
// module's user agent is added unless the request has one.
ExternalWebResult SendExternalWebRequest(AppModule& module, const ExternalWebRequest& request);

// GET of the URL with the headers and the time-out in seconds (0: none), following redirects; the
// body comes back as text.
ExternalWebResult SendExternalWebGet(AppModule& module, const std::string& url, int32_t timeoutSeconds,
                                     const std::unordered_map<std::string, std::string>& headers);
// POST of the body (no content type is added: the caller names one in `headers`), likewise.
ExternalWebResult SendExternalWebPost(AppModule& module, const std::string& url, const std::string& body,
                                      int32_t timeoutSeconds,
                                      const std::unordered_map<std::string, std::string>& headers);

using ExternalWebCompletion = std::function<void(ExternalWebResult&&)>;

// Who waits for asynchronous answers: the module whose queue runs the completions. Its owner clears
// `module` (under `lock`) before the module goes away; answers that arrive later are dropped.
struct WebCompletionOwner {
    std::mutex lock;
    AppModule* module = nullptr;
    // Clears `module` under the lock; from then on no finished transfer touches the module.
    void Close();
};

// Sends without waiting. The completion runs at most once, as a job of the owner module's queue;
// it is dropped when the owner has been closed by then or the module's queue refuses the job.
// False when the process did not take the request (the plug-in has no process table or the owner
// is closed): then the completion never runs.
bool SendExternalWebRequestAsync(const std::shared_ptr<WebCompletionOwner>& owner, const ExternalWebRequest& request,
                                 ExternalWebCompletion completion);

}  // namespace Vesk::Client
