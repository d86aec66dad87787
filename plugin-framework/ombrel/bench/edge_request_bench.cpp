// Edge request overhead: sequential POSTs through ExternalClient (JSON body, the module's web
// request over the foundation HttpClient, logging decision, conversion of the answer into a value)
// beside a bare libcurl easy loop making the same POSTs to the same local keep-alive server, in
// alternating rounds of one run. "ratio" is our time per request divided by the bare loop's;
// "spread_lo"/"spread_hi" are the smallest and largest ratio of the rounds. "ratio_to_http_client"
// compares with the same POSTs sent through the HttpClient directly, which isolates what the edge
// client adds from the process's web-request path (a hop to the HttpClient's worker thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "foundation/http/http_client.h"
#include "plugin-framework/ombrel/external_client.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/web_request_records.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"

namespace {

using Vesk::Testing::Connection;
using Vesk::Testing::LoopbackServer;

constexpr int kRequestsPerRound = 500;
constexpr int kRounds = 5;
const std::string kBody = "{\"item\":\"chest\",\"count\":3,\"tags\":[\"a\",\"b\"]}";
const std::string kAnswer = "{\"status\":\"ok\",\"value\":42,\"items\":[1,2,3]}";

void Serve(Connection& connection)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer;
    while (Vesk::Testing::ReadHttpRequest(connection)) {
        if (!connection.Write(reply))
            return;
    }
}

Vesk::HttpClient* webClient = nullptr;

void Release(Vesk::Client::CoreApiExternalWebResult* result)
{
    for (uint64_t i = 0; i < 2 * result->headerPairCount; ++i)
        std::free(const_cast<char*>(result->headerPairs[i]));
    std::free(const_cast<char**>(result->headerPairs));
    std::free(const_cast<char*>(result->text));
    *result = Vesk::Client::CoreApiExternalWebResult{};
}

// The process side of a synchronous web request, as the plug-in manager runs it.
void WebRequest(Vesk::Client::CoreApiFunctionTable::Table, Vesk::Client::CoreApiExternalWebResult* result,
                const Vesk::Client::CoreApiExternalWebRequest* request)
{
    *result = Vesk::Client::CoreApiExternalWebResult{};
    result->release = &Release;
    Vesk::HttpRequest http;
    http.method = Vesk::HttpMethodName(request->method);
    http.url = request->url;
    for (uint64_t i = 0; i < request->headerPairCount; ++i)
        http.headers.emplace_back(request->headerPairs[2 * i], request->headerPairs[2 * i + 1]);
    http.body.assign(request->body, static_cast<size_t>(request->bodyLength));
    http.timeoutSeconds = request->timeoutSeconds;
    Vesk::HttpResponse response = webClient->Send(std::move(http)).result.Get();
    result->transferResult = response.status > 0 ? 0 : 1;
    result->httpStatus = response.status;
    const std::string& text = response.status > 0 ? response.body : response.error;
    result->text = strndup(text.data(), text.size());
    result->textLength = static_cast<uint32_t>(text.size());
    if (!response.headers.empty()) {
        auto** pairs = static_cast<char**>(std::calloc(2 * response.headers.size(), sizeof(char*)));
        size_t i = 0;
        for (const auto& [name, value] : response.headers) {
            pairs[i++] = strdup(name.c_str());
            pairs[i++] = strdup(value.c_str());
        }
        result->headerPairs = pairs;
        result->headerPairCount = response.headers.size();
    }
}

double OursSeconds(Vesk::Client::ExternalClient& client, const std::string& url, const Vesk::BindingProperty& body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequestsPerRound; ++i) {
        auto sent = client.RequestSync(url, Vesk::kHttpMethodPost, body, client.defaultHeaders, 5);
        auto value = client.ConvertResult<Vesk::BindingProperty>(*sent);
        if (value.IsFailed())
            std::fprintf(stderr, "edge request failed: %s\n", value.GetFailure().GetMessage());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRequestsPerRound;
}

// The same POSTs through the HttpClient alone: the share of the process's web-request path.
double HttpClientSeconds(const std::string& url)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequestsPerRound; ++i) {
        Vesk::HttpRequest http;
        http.method = "POST";
        http.url = url;
        http.headers = {{"Content-type", "application/json"}, {"Accept", "application/json"}};
        http.body = kBody;
        Vesk::HttpResponse response = webClient->Send(std::move(http)).result.Get();
        Vesk::BindingResult parsed = Vesk::ParseJsonToBindingProperty(response.body);
        benchmark::DoNotOptimize(parsed);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRequestsPerRound;
}

size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

double BareSeconds(const std::string& url)
{
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequestsPerRound; ++i) {
        answer.clear();
        if (curl_easy_perform(easy) != CURLE_OK)
            std::fprintf(stderr, "bare request failed\n");
        Vesk::BindingResult parsed = Vesk::ParseJsonToBindingProperty(answer);  // the same reading of the answer
        benchmark::DoNotOptimize(parsed);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return seconds / kRequestsPerRound;
}

void BM_EdgeRequestOverhead(benchmark::State& state)
{
    LoopbackServer server(&Serve);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/store/v1/purchase";
    Vesk::HttpClient http(Vesk::HttpClientOptions{});
    webClient = &http;
    Vesk::Client::CoreApiFunctionTable table;
    table.webRequest = &WebRequest;
    Vesk::Client::CoreApi api{&table, 1};
    auto* plugin = new Vesk::Client::PluginAppModule;
    Vesk::Client::PluginFactoryResult out;
    Vesk::Client::PluginAppModule::RegisterPlugin(plugin, &out, "bench-edge");
    Vesk::Client::PluginAppModule::InitPluginEntry(plugin, &api);
    const Vesk::BindingProperty body = Vesk::ParseJsonToBindingProperty(kBody).value;
    std::vector<double> ratios;
    double ours = 0;
    double bare = 0;
    double direct = 0;
    {
        Vesk::Client::ExternalClient client(*plugin, false);
        client.defaultHeaders = {{"Content-type", "application/json"}, {"Accept", "application/json"}};
        OursSeconds(client, url, body);  // warm both connections
        BareSeconds(url);
        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round) {
                const double o = OursSeconds(client, url, body);
                const double b = BareSeconds(url);
                direct += HttpClientSeconds(url);
                ours += o;
                bare += b;
                ratios.push_back(o / b);
            }
        }
    }
    Vesk::Client::PluginAppModule::UninitPluginEntry(plugin);
    webClient = nullptr;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ours_us"] = 1e6 * ours / static_cast<double>(ratios.size());
    state.counters["curl_us"] = 1e6 * bare / static_cast<double>(ratios.size());
    state.counters["http_client_us"] = 1e6 * direct / static_cast<double>(ratios.size());
    state.counters["ratio"] = ours / bare;
    state.counters["ratio_to_http_client"] = ours / direct;
    state.counters["spread_lo"] = ratios.front();
    state.counters["spread_hi"] = ratios.back();
}
BENCHMARK(BM_EdgeRequestOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
