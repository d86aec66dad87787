// Requests per second of HttpClient against a local keep-alive server, beside a bare libcurl
// multi loop that makes the same requests over the same number of connections in the same run.
// The "ratio" counter is HttpClient's rate divided by the bare loop's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "foundation/http/curl_library.h"
#include "foundation/http/http_client.h"
#include "test-support/loopback_server.h"

namespace {

using Vesk::Testing::Connection;
using Vesk::Testing::LoopbackServer;

constexpr int kRequests = 2000;
constexpr int kInFlight = 8;
constexpr long kConnections = 4;

const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n{\"status\":\"ok\",\"value\":42}\n";

void ServeKeepAlive(Connection& connection)
{
    while (connection.ReadUntil("\r\n\r\n")) {
        if (!connection.Write(kResponse))
            return;
    }
}

// With useFutures the caller waits on each request's future in turn; otherwise every request
// reports through onComplete and the caller waits once for the last one.
double RunHttpClient(const std::string& url, bool useFutures)
{
    Vesk::HttpClientOptions options;
    options.maxConcurrentTransfers = kInFlight;
    options.maxHostConnections = static_cast<int32_t>(kConnections);
    Vesk::HttpClient client(options);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Vesk::HttpRequestHandle> handles;
    handles.reserve(kRequests);
    auto allDone = std::make_shared<Vesk::FutureState<int>>();
    std::atomic<int> completed{0};
    std::atomic<int> ok{0};
    for (int index = 0; index < kRequests; ++index) {
        Vesk::HttpRequest request;
        request.method = "GET";
        request.url = url;
        if (!useFutures) {
            request.onComplete = [&, allDone](Vesk::HttpResponse&& response) {
                ok += response.ok ? 1 : 0;
                if (++completed == kRequests)
                    allDone->SetValue(1);
            };
        }
        handles.push_back(client.Send(std::move(request)));
    }
    if (useFutures) {
        for (auto& handle : handles)
            ok += handle.result.Get().ok ? 1 : 0;
    } else {
        allDone->Wait();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok != kRequests)
        std::fprintf(stderr, "HttpClient: %d of %d requests failed\n", kRequests - ok.load(), kRequests);
    return kRequests / seconds;
}

size_t CollectBody(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

struct BareTransfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
};

void StartBare(CURLM* multi, BareTransfer& transfer, const std::string& url)
{
    transfer.easy = curl_easy_init();
    transfer.body.clear();
    transfer.headers = curl_slist_append(nullptr, "Accept: application/json");
    transfer.headers = curl_slist_append(transfer.headers, "User-Agent: VeskNetwork/1.0.0");
    curl_easy_setopt(transfer.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(transfer.easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(transfer.easy, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(transfer.easy, CURLOPT_WRITEDATA, &transfer.body);
    curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, transfer.headers);
    curl_easy_setopt(transfer.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(transfer.easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(transfer.easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_multi_add_handle(multi, transfer.easy);
}

double RunBareCurl(const std::string& url)
{
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnections);
    std::vector<BareTransfer> transfers(kInFlight);
    const auto start = std::chrono::steady_clock::now();
    int started = 0;
    int finished = 0;
    for (auto& transfer : transfers) {
        StartBare(multi, transfer, url);
        ++started;
    }
    while (finished < kRequests) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int remaining = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            BareTransfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            curl_multi_remove_handle(multi, transfer->easy);
            curl_easy_cleanup(transfer->easy);
            curl_slist_free_all(transfer->headers);
            ++finished;
            if (started < kRequests) {
                StartBare(multi, *transfer, url);
                ++started;
            }
        }
        if (finished < kRequests)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_multi_cleanup(multi);
    return kRequests / seconds;
}

void BM_HttpClientBesideBareCurl(benchmark::State& state)
{
    LoopbackServer server(&ServeKeepAlive);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/status";
    Vesk::AcquireCurlGlobal();
    // libcurl is linked here too: the load finds this copy and runs its global set-up.
    Vesk::LoadCurl();
    const bool useFutures = state.range(0) != 0;
    double clientTotal = 0;
    double bareTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warm server.
        if (rounds % 2 == 0) {
            clientTotal += RunHttpClient(url, useFutures);
            bareTotal += RunBareCurl(url);
        } else {
            bareTotal += RunBareCurl(url);
            clientTotal += RunHttpClient(url, useFutures);
        }
        ++rounds;
    }
    Vesk::ReleaseCurlGlobal();
    state.counters["client_rps"] = clientTotal / rounds;
    state.counters["bare_rps"] = bareTotal / rounds;
    state.counters["ratio"] = clientTotal / bareTotal;
    std::printf("%s: HttpClient %.0f req/s, bare libcurl multi %.0f req/s, ratio %.3f\n", useFutures ? "futures" : "onComplete", clientTotal / rounds,
                bareTotal / rounds, clientTotal / bareTotal);
}
BENCHMARK(BM_HttpClientBesideBareCurl)->Arg(1)->Arg(0)->ArgName("futures")->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
