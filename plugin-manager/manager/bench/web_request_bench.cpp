// A plug-in's outgoing web request against a bare libcurl request to the same local server, in the
// same run. The server: plain HTTP/1.1 with keep-alive on 127.0.0.1, answering every GET with a
// 2-byte body. Ours: synchronous requests through the manager's web-request path from a job of a
// plug-in's queue (the "internet" job runs inline on that dispatcher when it may; the transfer runs
// on the HttpClient's thread, which wakes the waiting dispatcher when it completes); the main thread
// waits for the batch. The peer: one reused curl easy handle on the calling thread.
// Each iteration runs a batch of ours, then a batch of the peer; counters: ours_us and peer_us per
// request, ratio = ours / peer, and client_us: the HttpClient alone (send, wait for the future) from
// the calling thread, the part of ours that is the client's own thread hop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <curl/curl.h>

#include "app/app.h"
#include "foundation/http/curl_library.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/manager/plugin_web_requests.h"
#include "plugin-manager/web_request_records.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"

namespace Vesk::Client {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 200;

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_WebRequestOverBareCurl(benchmark::State& state)
{
    Testing::LoopbackServer server([](Testing::Connection& connection) {
        while (auto request = Testing::ReadHttpRequest(connection)) {
            if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"))
                return;
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/value";

    AppOptions options;
    options.applicationName = "BenchApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    App app(options, nullptr, nullptr, nullptr);
    HttpClientOptions clientOptions;
    clientOptions.loadSystemRoots = false;
    PluginWebRequests web(app, clientOptions);
    web.RegisterQueue();
    app.RegisterModule(QueueKind::kBackEndPlugin, "bench", ThreadingType::kSequential);
    const WebRequestCaller caller{"bench", "vqx-be-bench", 0};

    AcquireCurlGlobal();

    // libcurl is linked here too: the load finds this copy and runs its global set-up.

    LoadCurl();
    CURL* easy = curl_easy_init();
    std::string received;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

    double oursNs = 0;
    double peerNs = 0;
    double clientNs = 0;
    int64_t failures = 0;
    app.Steps().initRemotingServer = [&] {
        for (auto _ : state) {
            const auto start = Clock::now();
            std::atomic<bool> done{false};
            app.QueueJob("bench", "bench", "batch", [&] {
                for (int i = 0; i < kBatch; ++i) {
                    CoreApiExternalWebRequest request;
                    request.method = kHttpMethodGet;
                    request.url = url.c_str();
                    request.timeoutSeconds = 10;
                    CoreApiExternalWebResult result;
                    web.Request(caller, &result, &request);
                    failures += result.httpStatus != 200;
                    result.release(&result);
                }
                done = true;
            }, SteadyNowNanoseconds(), false, false, false);
            while (!done.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto middle = Clock::now();
            for (int i = 0; i < kBatch; ++i) {
                received.clear();
                long status = 0;
                failures += curl_easy_perform(easy) != CURLE_OK;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                failures += status != 200;
            }
            const auto end = Clock::now();
            // The HttpClient alone from the calling thread: the share of the client's own thread.
            for (int i = 0; i < kBatch; ++i) {
                HttpRequest request;
                request.method = "GET";
                request.url = url;
                failures += web.Client().Send(std::move(request)).result.Get().status != 200;
            }
            const auto last = Clock::now();
            oursNs += std::chrono::duration<double, std::nano>(middle - start).count();
            peerNs += std::chrono::duration<double, std::nano>(end - middle).count();
            clientNs += std::chrono::duration<double, std::nano>(last - end).count();
        }
        app.Quit();
        return true;
    };
    app.Run();
    curl_easy_cleanup(easy);
    ReleaseCurlGlobal();
    const double requests = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_us"] = oursNs / requests / 1000.0;
    state.counters["peer_us"] = peerNs / requests / 1000.0;
    state.counters["client_us"] = clientNs / requests / 1000.0;
    state.counters["ratio"] = oursNs / peerNs;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_WebRequestOverBareCurl)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

}  // namespace
}  // namespace Vesk::Client
