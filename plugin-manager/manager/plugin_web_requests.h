// PluginWebRequests: every outgoing HTTP(S) request of the plug-ins. A request arrives through a
// plug-in's CoreApi table, runs as a job on the parallel "internet" queue and is carried out by
// the manager's own HttpClient, whose trust is the public roots only (never the local API's own
// authority). A synchronous request makes the calling job wait (yielding its slot); an
// asynchronous one returns at once and its completion runs later on the caller's own queue.
//
// Once stopping begins, new GET and HEAD requests are refused and those in flight are cancelled;
// other methods run until the "internet" queue stops taking jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/http/http_client.h"

namespace Vesk::Client {

class App;
struct CoreApiExternalWebRequest;
struct CoreApiExternalWebResult;

inline constexpr char kInternetQueueName[] = "internet";

// Who asks: the calling plug-in's names and module id.
struct WebRequestCaller {
    std::string shortName;
    std::string fullName;
    uint32_t moduleId = 0;
};

// Logs a TLS failure of a transfer (curl codes 35, 60, 83 and 91 only) with the peer's
// certificates as the client recorded them; nothing for other failures.
void LogSslFailure(const HttpRequest& request, const HttpResponse& response);
void LogSslFailure(const std::string& url, const HttpResponse& response);

class PluginWebRequests {
public:
    // `clientOptions`: the trust and limits of the manager's internet client.
    PluginWebRequests(App& app, const HttpClientOptions& clientOptions);
    ~PluginWebRequests();
    PluginWebRequests(const PluginWebRequests&) = delete;
    PluginWebRequests& operator=(const PluginWebRequests&) = delete;

    // Registers the parallel "internet" queue (once; the manager's initialisation).
    void RegisterQueue();

    // The CoreApi entry: zeroes the result, sets its release and runs the request synchronously,
    // or asynchronously when the request has a completion.
    void Request(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                 const CoreApiExternalWebRequest* request);

    // From now on GET and HEAD are refused, and those in flight are cancelled.
    void BeginStopping();
    bool IsStopping() const { return stopping.load(); }

    HttpClient& Client() { return *client; }
    // The number the next request will take (first 1).
    uint32_t PeekRequestNumber() const { return counter.load(); }

    // Runs one request on the calling thread (yielding while the client works) into the result.
    void Perform(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                 const CoreApiExternalWebRequest& request);

private:
    void SendSync(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                  const CoreApiExternalWebRequest& request);
    void SendAsync(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                   const CoreApiExternalWebRequest& request);
    bool Track(uint64_t requestId);
    void Untrack(uint64_t requestId);

    App& app;
    std::unique_ptr<HttpClient> client;
    std::atomic<uint32_t> counter{1};
    std::atomic<bool> stopping{false};
    std::mutex inFlightLock;
    std::set<uint64_t> inFlight;  // cancellable requests the client is running
};

// Fills a result as a refusal: transfer result -1 and the text.
void SetWebResultRefused(CoreApiExternalWebResult* result, const std::string& text);

}  // namespace Vesk::Client
