#include "Ecosystem/ServicesAPI/services_http_client.h"

#include <cstring>

#include "Ecosystem/ServicesAPI/framework_helpers.h"
#include "foundation/json_text_builder.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {

namespace {

std::string CappedBody(const std::string& body)
{
    if (body.size() <= kFailureBodyLimit)
        return body;
    return body.substr(0, kFailureBodyLimit) + "...";
}

// The scheme and authority of a URL: logs name the service, never the ids in its path or query.
std::string UrlOrigin(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const size_t pathStart = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, pathStart);
}

HttpRequest BuildRequest(const std::string& url, const char* method, const std::optional<std::string>& body,
                         const HeaderList& headers)
{
    HttpRequest request;
    request.method = method != nullptr ? method : "GET";
    request.url = url;
    request.headers = headers;
    if (body && !body->empty())
        request.body = *body;
    return request;
}

HttpClientOptions ClientOptions(const ServicesHttpTrust& trust, const CertBundle& certificates)
{
    HttpClientOptions options;
    options.verifyPeer = true;
    options.trustedCertificates = certificates.Items();
    options.trustedCertificatesPem = trust.extraTrustedPem;
    return options;
}

// The bundle of a kind of trust, shared by every client that holds it; made again once none does.
std::shared_ptr<const CertBundle> SharedCertificates(const ServicesHttpTrust& trust)
{
    static std::mutex lock;
    static std::weak_ptr<const CertBundle> bundles[2][2];
    std::lock_guard<std::mutex> guard(lock);
    std::weak_ptr<const CertBundle>& slot = bundles[trust.loadSystemRoots ? 1 : 0][trust.loadBuiltin ? 1 : 0];
    if (std::shared_ptr<const CertBundle> held = slot.lock())
        return held;
    auto bundle = std::make_shared<CertBundle>();
    if (trust.loadSystemRoots)
        bundle->LoadSystemRoots();
    if (trust.loadBuiltin)
        bundle->LoadBuiltin();
    slot = bundle;
    return bundle;
}

void LogSuccess(const HttpRequest& request, const HttpResponse& response)
{
    JsonTextBuilder json;
    json.BeginObject();
    json.WriteMember("url", UrlOrigin(request.url).c_str());
    json.WriteMember("method", request.method.c_str());
    for (const auto& header : response.headers) {
        if (header.first == "x-vesk-edge-trace-id")
            json.WriteMember("traceId", header.second.c_str());
    }
    json.EndObject();
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "HttpClient: MakeRequest: HttpRequest: %s", json.GetText());
}

}  // namespace

Failure MakeServicesHttpFailure(const HttpResponse& response)
{
    if (response.cancelled)
        return Failure(kCancelledCode, kCancelledMessage);
    if (response.curlCode == 0 && response.status >= 200 && response.status <= 299)
        return Failure();
    if (response.status != 0) {
        const std::string body = CappedBody(response.body);
        Failure failure(response.status, kHttpCodeTemplate, response.status, body);
        if (!body.empty())
            AddDetail(failure, "body", body);
        return failure;
    }
    return Failure(response.curlCode, kErrorCodeTemplate, response.curlCode, response.error);
}

// --- transport ------------------------------------------------------------------------------

ServicesTransport::ServicesTransport(ServicesHttpTrust clientTrust) : trust(std::move(clientTrust)) {}

ServicesTransport::~ServicesTransport()
{
    Stop();
}

void ServicesTransport::Make()
{
    certificates = SharedCertificates(trust);
    http = std::make_unique<HttpClient>(ClientOptions(trust, *certificates));
}

HttpClient& ServicesTransport::Client()
{
    std::call_once(made, [this] { Make(); });
    return *http;
}

const CertBundle& ServicesTransport::Certificates()
{
    std::call_once(made, [this] { Make(); });
    return *certificates;
}

void ServicesTransport::Stop()
{
    // The HTTP client goes before the certificates it was given.
    http.reset();
}

// --- promise client -------------------------------------------------------------------------

ServicesHttpClientImpl::ServicesHttpClientImpl(const ServicesHttpTrust& trust) : transport(trust) {}

ServicesHttpClientImpl::~ServicesHttpClientImpl()
{
    defaultHeaders.Close();
    // The transport completes what is still running as cancelled; completions find the shared
    // state alive because they hold it.
    transport.Stop();
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->pending.clear();
}

Promise<std::string>& ServicesHttpClientImpl::MakeRequest(PromiseContext& context, const std::string& url,
                                                          const char* method, const std::optional<std::string>& body,
                                                          const HeaderList& headers)
{
    Promise<std::string>* promise = context.CreatePromise<std::string>();
    const int32_t id = ++lastRequestId;
    HttpRequest request = BuildRequest(url, method, body, headers);
    if (connectTimeoutMs > 0)
        request.connectTimeoutMs = connectTimeoutMs;
    std::weak_ptr<Shared> weakShared = shared;
    const std::string logMethod = request.method;
    const std::string logUrl = request.url;
    request.onComplete = [weakShared, id, logMethod, logUrl](HttpResponse&& response) {
        std::shared_ptr<Shared> state = weakShared.lock();
        if (!state)
            return;
        std::lock_guard<std::mutex> guard(state->lock);
        auto found = state->pending.find(id);
        if (found == state->pending.end())
            return;  // cancelled: dropped without a trace
        if (response.curlCode == 0 && response.status >= 200 && response.status <= 299) {
            HttpRequest logged;
            logged.method = logMethod;
            logged.url = logUrl;
            LogSuccess(logged, response);
        }
        found->second.completed = true;
        found->second.response = std::move(response);
    };
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->pending.emplace(id, Entry{PromiseId(*promise), false, HttpResponse{}});
    }
    transport.Client().Send(std::move(request));
    promise->SetCancel([weakShared, id] {
        if (std::shared_ptr<Shared> state = weakShared.lock()) {
            std::lock_guard<std::mutex> guard(state->lock);
            state->pending.erase(id);
        }
    });
    return *promise;
}

Promise<std::string>& ServicesHttpClientImpl::MakeRequestDefaultHeaders(PromiseContext& context,
                                                                        const std::string& url, const char* method,
                                                                        const std::optional<std::string>& body)
{
    return MakeRequest(context, url, method, body, GetDefaultHeaders());
}

HeaderList ServicesHttpClientImpl::GetDefaultHeaders() const
{
    const auto& value = defaultHeaders.Get();
    return value ? *value : HeaderList{};
}

void ServicesHttpClientImpl::SetDefaultHeaders(const HeaderList& headers)
{
    defaultHeaders.Set(std::optional<HeaderList>(headers));
}

void ServicesHttpClientImpl::ProcessCompletions()
{
    std::lock_guard<std::mutex> guard(shared->lock);
    for (auto entry = shared->pending.begin(); entry != shared->pending.end();) {
        if (!entry->second.completed) {
            ++entry;
            continue;
        }
        // The promise may be gone with its context; then the answer is dropped.
        auto* promise = static_cast<Promise<std::string>*>(PromiseContext::FindPromise(entry->second.promise));
        if (promise != nullptr) {
            HttpResponse& response = entry->second.response;
            if (!response.cancelled && response.curlCode == 0 && response.status >= 200 && response.status <= 299)
                promise->Resolve(std::move(response.body));
            else
                promise->Reject(MakeServicesHttpFailure(response));
        }
        entry = shared->pending.erase(entry);
    }
}

size_t ServicesHttpClientImpl::PendingCount() const
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->pending.size();
}

// --- futures client -------------------------------------------------------------------------

ServicesHttpClientFuturesImpl::ServicesHttpClientFuturesImpl(const ServicesHttpTrust& trust) : transport(trust) {}

ServicesHttpClientFuturesImpl::~ServicesHttpClientFuturesImpl()
{
    defaultHeadersValue.Close();
    transport.Stop();
}

Future<MaybeType<Failure, std::string>> ServicesHttpClientFuturesImpl::MakeRequest(
    const std::string& url, const char* method, const std::optional<std::string>& body, const HeaderList& headers)
{
    auto state = std::make_shared<FutureState<MaybeType<Failure, std::string>>>();
    HttpRequest request = BuildRequest(url, method, body, headers);
    // The result is stored by the completion itself, so a caller on any thread (the services
    // thread included) gets it, and a transfer given up at shutdown yields "Cancelled".
    request.onComplete = [state](HttpResponse&& response) {
        if (!response.cancelled && response.curlCode == 0 && response.status >= 200 && response.status <= 299)
            state->SetValue(MaybeType<Failure, std::string>(std::move(response.body)));
        else
            state->SetValue(MaybeType<Failure, std::string>(MakeServicesHttpFailure(response)));
    };
    HttpRequestHandle handle = transport.Client().Send(std::move(request));
    handle.result.Wait();
    return Future<MaybeType<Failure, std::string>>(state);
}

Future<MaybeType<Failure, std::string>> ServicesHttpClientFuturesImpl::MakeRequestDefaultHeaders(
    const std::string& url, const char* method, const std::optional<std::string>& body)
{
    return MakeRequest(url, method, body, defaultHeaderList);
}

void ServicesHttpClientFuturesImpl::SetDefaultHeaders(const HeaderList& headers)
{
    defaultHeaderList = headers;
    defaultHeadersValue.Set(std::optional<HeaderList>(headers));
}

void ApplyBearerHeaders(ServicesHttpClient& client, const std::optional<std::string>& token)
{
    if (!token) {
        client.SetDefaultHeaders(HeaderList{});
        return;
    }
    client.SetDefaultHeaders(HeaderList{{"Accept", "application/json"},
                                        {"Content-Type", "application/json"},
                                        {"Authorization", "Bearer " + *token}});
}

}  // namespace Vesk::ServicesAPI
