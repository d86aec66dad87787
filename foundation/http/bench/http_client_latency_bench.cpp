// The time of one request at a time: HttpClient (send, wait for the future) beside one reused
// libcurl easy handle on the calling thread, against the same local keep-alive server (plain
// HTTP/1.1, and TLS). Separate cases so that scripts/bench/gbench_ratio.py can alternate them one
// per process:
//
//   scripts/bench/gbench_ratio.py build/bench/foundation/http/foundation_http_bench
//       BM_ClientSequential/0=BM_BareEasySequential/0 BM_ClientSequential/1=BM_BareEasySequential/1
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <curl/curl.h>

#include "foundation/http/curl_library.h"
#include "foundation/http/http_client.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace {

using Vesk::Testing::Connection;
using Vesk::Testing::LoopbackServer;

void Serve(Connection& connection)
{
    while (Vesk::Testing::ReadHttpRequest(connection)) {
        if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok"))
            return;
    }
}

struct Server {
    std::unique_ptr<LoopbackServer> server;
    std::string url;
    std::string caPem;
};

Server StartServer(bool tls)
{
    Server result;
    if (tls) {
        const Vesk::Testing::ServerCertificate certificate =
            Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
        result.caPem = certificate.caCertificatePem;
        result.server = std::make_unique<LoopbackServer>(&Serve, Vesk::Testing::TlsServerOptions::From(certificate));
        result.url = "https://localhost:" + std::to_string(result.server->Port()) + "/value";
    } else {
        result.server = std::make_unique<LoopbackServer>(&Serve);
        result.url = "http://127.0.0.1:" + std::to_string(result.server->Port()) + "/value";
    }
    return result;
}

void BM_ClientSequential(benchmark::State& state)
{
    Server server = StartServer(state.range(0) != 0);
    Vesk::HttpClientOptions options;
    options.trustedCertificatesPem = server.caPem;
    if (state.range(0) != 0)
        options.resolveEntries = {"localhost:" + std::to_string(server.server->Port()) + ":127.0.0.1"};
    Vesk::HttpClient client(options);
    int64_t failures = 0;
    for (auto _ : state) {
        Vesk::HttpRequest request;
        request.method = "GET";
        request.url = server.url;
        failures += client.Send(std::move(request)).result.Get().status != 200;
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["connections"] = server.server->AcceptedCount();
}
BENCHMARK(BM_ClientSequential)->Arg(0)->Arg(1)->ArgName("tls")->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_BareEasySequential(benchmark::State& state)
{
    Server server = StartServer(state.range(0) != 0);
    Vesk::AcquireCurlGlobal();
    // libcurl is linked here too: the load finds this copy and runs its global set-up.
    Vesk::LoadCurl();
    CURL* easy = curl_easy_init();
    std::string received;
    curl_slist* resolve = nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, server.url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (state.range(0) != 0) {
        resolve = curl_slist_append(nullptr, ("localhost:" + std::to_string(server.server->Port()) + ":127.0.0.1").c_str());
        curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        curl_blob authority{server.caPem.data(), server.caPem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authority);
    }
    int64_t failures = 0;
    for (auto _ : state) {
        received.clear();
        long status = 0;
        failures += curl_easy_perform(easy) != CURLE_OK;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        failures += status != 200;
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(resolve);
    Vesk::ReleaseCurlGlobal();
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["connections"] = server.server->AcceptedCount();
}
BENCHMARK(BM_BareEasySequential)->Arg(0)->Arg(1)->ArgName("tls")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
