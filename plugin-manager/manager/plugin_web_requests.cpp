// Outgoing web requests of the plug-ins: the CoreApi entry, the synchronous and asynchronous paths
// over the "internet" queue, the transfer itself and the TLS failure log.
#include "plugin-manager/manager/plugin_web_requests.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "app/app.h"
#include "app/app_scheduler.h"
#include "app/app_tracing.h"
#include "app/log_context.h"
#include "app/main_thread_jobs.h"
#include "foundation/log_message.h"
#include "plugin-manager/core_api.h"
#include "plugin-manager/manager/manager_waits.h"
#include "plugin-manager/web_request_records.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {
namespace {

constexpr char kNotQueuedText[] = "Web request not queued because client shutting down";
constexpr char kCanceledText[] = "Web request canceled because client shutting down";
constexpr uint64_t kDbgNet = kLogCategoryDbg | kLogCategoryNet;

char* CopyText(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

void SetText(CoreApiExternalWebResult* result, const std::string& text)
{
    std::free(result->text);
    result->text = CopyText(text);
    result->textLength = result->text != nullptr ? static_cast<uint32_t>(text.size()) : 0;
}

std::string MethodName(int32_t method)
{
    const char* name = HttpMethodName(method);
    return name != nullptr ? name : "";
}

bool IsCancellable(int32_t method) { return method == kHttpMethodGet || method == kHttpMethodHead; }

// A deep copy of an asynchronous request on the C heap, freed by FreeRequestCopy.
CoreApiExternalWebRequest* CopyRequest(const CoreApiExternalWebRequest& request)
{
    auto* copy = static_cast<CoreApiExternalWebRequest*>(std::calloc(1, sizeof(CoreApiExternalWebRequest)));
    if (copy == nullptr)
        return nullptr;
    copy->method = request.method;
    copy->url = CopyText(request.url != nullptr ? request.url : "");
    if (request.headerPairs != nullptr && request.headerPairCount > 0) {
        auto** pairs = static_cast<char**>(std::calloc(request.headerPairCount * 2, sizeof(char*)));
        if (pairs != nullptr) {
            for (uint64_t i = 0; i < request.headerPairCount * 2; ++i)
                pairs[i] = CopyText(request.headerPairs[i] != nullptr ? request.headerPairs[i] : "");
            copy->headerPairs = pairs;
            copy->headerPairCount = request.headerPairCount;
        }
    }
    if (request.body != nullptr && request.bodyLength > 0) {
        char* body = static_cast<char*>(std::malloc(static_cast<size_t>(request.bodyLength) + 1));
        if (body != nullptr) {
            std::memcpy(body, request.body, static_cast<size_t>(request.bodyLength));
            body[request.bodyLength] = '\0';
            copy->body = body;
            copy->bodyLength = request.bodyLength;
        }
    }
    copy->timeoutSeconds = request.timeoutSeconds;
    copy->finalFlag = request.finalFlag;
    copy->completion = request.completion;
    copy->userData = request.userData;
    return copy;
}

void FreeRequestCopy(CoreApiExternalWebRequest* copy)
{
    if (copy == nullptr)
        return;
    std::free(const_cast<char*>(copy->url));
    if (copy->headerPairs != nullptr) {
        for (uint64_t i = 0; i < copy->headerPairCount * 2; ++i)
            std::free(const_cast<char*>(copy->headerPairs[i]));
        std::free(const_cast<const char**>(copy->headerPairs));
    }
    std::free(const_cast<char*>(copy->body));
    std::free(copy);
}

std::string NameText(X509_NAME* name)
{
    if (name == nullptr)
        return {};
    char buffer[512];
    X509_NAME_oneline(name, buffer, sizeof(buffer));
    return buffer;
}

std::string TimeText(const ASN1_TIME* time)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    std::string text;
    if (time != nullptr && ASN1_TIME_print(bio, time) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        text.assign(data, static_cast<size_t>(length > 0 ? length : 0));
    }
    BIO_free(bio);
    return text;
}

std::string SerialText(X509* certificate)
{
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    if (number == nullptr)
        return {};
    char* hex = BN_bn2hex(number);
    std::string text = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

std::string PemText(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    std::string text;
    if (PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        text.assign(data, static_cast<size_t>(length > 0 ? length : 0));
    }
    BIO_free(bio);
    return text.substr(0, 16383);
}

uint64_t SteadyNowMicros() { return static_cast<uint64_t>(SteadyNowNanoseconds() / 1000); }

// ---- Redirects, followed here rather than by the HTTP client: a request's headers may carry
// credentials (bearer tokens, signed tokens of the player), which must not reach another origin.

// How many redirects a request follows at most; the answer of the last one is the result.
constexpr int kMaxRedirects = 10;

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "scheme://authority" of an absolute URL, lower-cased.
std::string UrlOrigin(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return Lowered(url.substr(0, end));
}

// The absolute URL a Location header names, seen from the URL that answered it; empty when it
// names none.
std::string ResolveLocation(const std::string& base, std::string location)
{
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t'))
        location.pop_back();
    location.erase(0, location.find_first_not_of(" \t"));
    location = location.substr(0, location.find('#'));
    if (location.empty())
        return {};
    const size_t colon = location.find(':');
    if (colon != std::string::npos && colon > 0 && location.find_first_of("/?") > colon &&
        std::isalpha(static_cast<unsigned char>(location[0]))) {
        return location;  // absolute
    }
    const std::string origin = UrlOrigin(base);
    if (origin.empty())
        return {};
    if (location.starts_with("//"))
        return origin.substr(0, origin.find(':')) + ":" + location;
    if (location[0] == '/')
        return origin + location;
    std::string path = base.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return origin + (path.empty() ? "/" : path) + location;
}

// Headers that say nothing about who asks: the only ones kept when a redirect leaves the origin.
bool IsPlainHeader(const std::string& name)
{
    static const char* const kPlain[] = {"user-agent", "accept", "accept-language", "accept-encoding", "content-type"};
    for (const char* plain : kPlain) {
        if (strcasecmp(name.c_str(), plain) == 0)
            return true;
    }
    return false;
}

bool IsRedirectStatus(int32_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the trace shows of a request's body: a marker in place of an encoded body, else the body.
std::string TraceBodyText(const CoreApiExternalWebRequest& request)
{
    if (request.headerPairs != nullptr) {
        for (uint64_t i = 0; i < request.headerPairCount; ++i) {
            const char* name = request.headerPairs[2 * i];
            const char* value = request.headerPairs[2 * i + 1];
            if (name != nullptr && strcasecmp(name, "Content-encoding") == 0)
                return std::string("<") + (value != nullptr ? value : "") + "-encoded>";
        }
    }
    if (request.body == nullptr || request.bodyLength <= 0)
        return {};
    return std::string(request.body, static_cast<size_t>(request.bodyLength));
}

void TraceRequest(App& app, const WebRequestCaller& caller, uint32_t number, const CoreApiExternalWebRequest& request,
                  bool async)
{
    AppTracing* tracing = app.GetTracing();
    if (tracing == nullptr)
        return;
    TracingWebRequestV1 record;
    record.when = SteadyNowMicros();
    record.requestId = number;
    record.moduleId = caller.moduleId;
    record.method = request.method;
    record.url = request.url != nullptr ? request.url : "";
    record.headerCount = static_cast<uint32_t>(request.headerPairCount);
    record.bodyLength = request.bodyLength > 0 ? static_cast<uint32_t>(request.bodyLength) : 0;
    record.timeoutMillis = static_cast<uint64_t>(request.timeoutSeconds > 0 ? request.timeoutSeconds : 0) * 1000;
    record.async = async;
    record.body = TraceBodyText(request);
    tracing->TraceWebRequest(record);
}

void TraceResponse(App& app, uint32_t number, const CoreApiExternalWebRequest& request,
                   const CoreApiExternalWebResult& result)
{
    AppTracing* tracing = app.GetTracing();
    if (tracing == nullptr)
        return;
    TracingWebResponseV1 record;
    record.when = SteadyNowMicros();
    record.requestId = number;
    record.method = request.method;
    record.url = request.url != nullptr ? request.url : "";
    record.transferResult = result.transferResult;
    record.status = result.httpStatus;
    record.headerCount = static_cast<uint32_t>(result.headerPairCount);
    record.bodyLength = result.textLength;
    if (result.text != nullptr)
        record.body.assign(result.text, result.textLength);
    tracing->TraceWebResponse(record);
}

}  // namespace

void SetWebResultRefused(CoreApiExternalWebResult* result, const std::string& text)
{
    result->transferResult = kWebTransferRefused;
    SetText(result, text);
}

void LogSslFailure(const std::string& url, const HttpResponse& response)
{
    const int32_t code = response.curlCode;
    if (code != 35 && code != 60 && code != 83 && code != 91)
        return;
    if (response.certificates.empty()) {
        LogMessage(kLogLevelError, kDbgNet,
                   "VQE-B0DEC3F6 SSL failure in HTTP request with error code [%i] to %s: Zero certificates recorded",
                   code, url.c_str());
        return;
    }
    LogMessage(kLogLevelError, kDbgNet, "VQE-754D5951 SSL failure in HTTP request with error code [%i] to %s: %i certificates received",
               code, url.c_str(), static_cast<int>(response.certificates.size()));
    for (const auto& shared : response.certificates) {
        X509* certificate = shared.get();
        if (certificate == nullptr)
            continue;
        LogMessage(kLogLevelError, kDbgNet, "  Subject: %s", NameText(X509_get_subject_name(certificate)).c_str());
        LogMessage(kLogLevelError, kDbgNet, "  Issuer: %s", NameText(X509_get_issuer_name(certificate)).c_str());
        LogMessage(kLogLevelError, kDbgNet, "  Serial number: %s", SerialText(certificate).c_str());
        LogMessage(kLogLevelError, kDbgNet, "  Valid since: %s", TimeText(X509_get0_notBefore(certificate)).c_str());
        LogMessage(kLogLevelError, kDbgNet, "  Valid until: %s", TimeText(X509_get0_notAfter(certificate)).c_str());
        LogMessage(kLogLevelError, kDbgNet, "%s", PemText(certificate).c_str());
    }
}

void LogSslFailure(const HttpRequest& request, const HttpResponse& response) { LogSslFailure(request.url, response); }

PluginWebRequests::PluginWebRequests(App& owner, const HttpClientOptions& clientOptions)
    : app(owner), client(std::make_unique<HttpClient>(clientOptions))
{
}

PluginWebRequests::~PluginWebRequests()
{
    BeginStopping();
    client.reset();
}

void PluginWebRequests::RegisterQueue()
{
    if (!app.FindQueue(kInternetQueueName))
        app.RegisterModule(QueueKind::kBackendOther, kInternetQueueName, ThreadingType::kParallel);
}

void PluginWebRequests::BeginStopping()
{
    stopping.store(true);
    std::set<uint64_t> toCancel;
    {
        std::lock_guard<std::mutex> hold(inFlightLock);
        toCancel = inFlight;
    }
    for (uint64_t id : toCancel)
        client->Cancel(id);
}

bool PluginWebRequests::Track(uint64_t requestId)
{
    std::lock_guard<std::mutex> hold(inFlightLock);
    inFlight.insert(requestId);
    return !stopping.load();
}

void PluginWebRequests::Untrack(uint64_t requestId)
{
    std::lock_guard<std::mutex> hold(inFlightLock);
    inFlight.erase(requestId);
}

void PluginWebRequests::Request(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                                const CoreApiExternalWebRequest* request)
{
    LogContextScope context("");
    if (result == nullptr)
        return;
    *result = CoreApiExternalWebResult{};
    result->release = &ReleaseExternalWebResult;
    if (request == nullptr) {
        SetWebResultRefused(result, "No web request");
        return;
    }
    if (request->completion != nullptr)
        SendAsync(caller, result, *request);
    else
        SendSync(caller, result, *request);
}

void PluginWebRequests::SendSync(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                                 const CoreApiExternalWebRequest& request)
{
    const uint32_t number = counter.fetch_add(1);
    const std::string jobName = MethodName(request.method) + " " + (request.url != nullptr ? request.url : "");
    const CoreApiExternalWebRequest* requestPointer = &request;
    TraceRequest(app, caller, number, request, false);
    App* owner = &app;
    const bool queued = QueueAndAwait(
        app, kInternetQueueName, caller.shortName, jobName,
        [this, owner, caller, result, requestPointer, number]() {
            Perform(caller, result, *requestPointer);
            TraceResponse(*owner, number, *requestPointer, *result);
        },
        [owner, result, requestPointer, number]() {
            SetWebResultRefused(result, kNotQueuedText);
            TraceResponse(*owner, number, *requestPointer, *result);
        });
    if (!queued) {
        SetWebResultRefused(result, kNotQueuedText);
        TraceResponse(app, number, request, *result);
    }
}

void PluginWebRequests::SendAsync(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                                  const CoreApiExternalWebRequest& request)
{
    const uint32_t number = counter.fetch_add(1);
    const std::string url = request.url != nullptr ? request.url : "";
    const std::string jobName = "Async for " + caller.shortName + ": " + MethodName(request.method) + " " + url;
    TraceRequest(app, caller, number, request, true);
    CoreApiExternalWebRequest* copy = CopyRequest(request);
    if (copy == nullptr) {
        SetWebResultRefused(result, kNotQueuedText);
        TraceResponse(app, number, request, *result);
        request.completion(request.userData, result);
        return;
    }
    // Owns the copy; completes the caller as cancelled when nothing else did (a job dropped unrun).
    // The response record is written once: after the transfer, or when the request never ran.
    struct AsyncState {
        App* app = nullptr;
        uint32_t number = 0;
        CoreApiExternalWebResult* result;
        CoreApiExternalWebRequest* copy;
        std::atomic<bool> completed{false};
        std::atomic<bool> traced{false};
        void Trace()
        {
            if (!traced.exchange(true))
                TraceResponse(*app, number, *copy, *result);
        }
        void CompleteCancelled(const char* text)
        {
            if (completed.exchange(true))
                return;
            ReleaseExternalWebResult(result);
            result->release = &ReleaseExternalWebResult;
            SetWebResultRefused(result, text);
            Trace();
            copy->completion(copy->userData, result);
        }
        ~AsyncState()
        {
            CompleteCancelled(kCanceledText);
            FreeRequestCopy(copy);
        }
    };
    auto state = std::make_shared<AsyncState>();
    state->app = &app;
    state->number = number;
    state->result = result;
    state->copy = copy;
    App* owner = &app;
    const uint32_t queued = app.QueueJob(
        kInternetQueueName, caller.shortName, jobName,
        [this, owner, caller, state]() mutable {
            if (state->completed.load())
                return;
            Perform(caller, state->result, *state->copy);
            state->Trace();
            // Back to the caller's own queue; the state (and with it the copy) goes with the job.
            auto deliver = state;
            const uint32_t back = owner->QueueJob(
                caller.shortName, kInternetQueueName, "Web async completion: " + caller.shortName,
                [deliver]() {
                    if (deliver->completed.exchange(true))
                        return;
                    deliver->copy->completion(deliver->copy->userData, deliver->result);
                },
                SteadyNowNanoseconds(), false, true, false);
            if (back == 0)
                state->CompleteCancelled(kCanceledText);
        },
        SteadyNowNanoseconds(), false, false, false);
    if (queued == 0) {
        // Not queued: the caller hears at once, on its own thread, before this call returns.
        state->CompleteCancelled(kNotQueuedText);
    }
}

void PluginWebRequests::Perform(const WebRequestCaller& caller, CoreApiExternalWebResult* result,
                                const CoreApiExternalWebRequest& request)
{
    const std::string url = request.url != nullptr ? request.url : "";
    const bool cancellable = IsCancellable(request.method);
    if (cancellable && stopping.load()) {
        SetWebResultRefused(result, kCanceledText);
        return;
    }
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        SetWebResultRefused(result, "Plugin \"" + caller.shortName +
                                        "\" is trying to talk to a Uri with a non-HTTP(s) scheme: \"" + url + "\".");
        return;
    }
    HttpRequest http;
    http.method = request.method == kHttpMethodOther ? "GET" : MethodName(request.method);
    http.url = url;
    if (request.body != nullptr && request.bodyLength > 0)
        http.body.assign(request.body, static_cast<size_t>(request.bodyLength));
    if (request.headerPairs != nullptr) {
        for (uint64_t i = 0; i < request.headerPairCount; ++i) {
            const char* name = request.headerPairs[2 * i];
            const char* value = request.headerPairs[2 * i + 1];
            if (name != nullptr)
                http.headers.emplace_back(name, value != nullptr ? value : "");
        }
    }
    http.timeoutSeconds = request.timeoutSeconds;
    http.followRedirects = false;  // followed below
    const bool followRedirects = request.finalFlag;
    // The time limit holds for the whole chain of redirects.
    const int64_t deadline =
        request.timeoutSeconds > 0 ? SteadyNowNanoseconds() + int64_t{request.timeoutSeconds} * 1'000'000'000 : 0;

    HttpResponse response;
    std::string current = url;
    const std::string origin = UrlOrigin(url);
    for (int redirects = 0;; ++redirects) {
        if (redirects > 0 && cancellable && stopping.load()) {
            SetWebResultRefused(result, kCanceledText);
            return;
        }
        HttpRequest attempt = http;
        if (deadline != 0)
            attempt.timeoutMs = static_cast<int32_t>(std::max<int64_t>(1, (deadline - SteadyNowNanoseconds()) / 1'000'000));
        uint64_t sentId = 0;
        try {
            response = SendAndAwait(app, *client, std::move(attempt), [&](uint64_t id) {
                sentId = id;
                if (cancellable && !Track(id))
                    client->Cancel(id);  // stopping began while the request was being sent
            });
        } catch (const AppScheduler::TaskStopException&) {
            Untrack(sentId);
            SetWebResultRefused(result, kCanceledText);
            throw;
        }
        if (cancellable)
            Untrack(sentId);
        if (!followRedirects || redirects == kMaxRedirects || !IsRedirectStatus(response.status))
            break;
        std::string location;
        for (const auto& [headerName, value] : response.headers) {
            if (headerName == "location")
                location = value;
        }
        const std::string next = ResolveLocation(current, location);
        // Web schemes only, and a start on https stays on https; otherwise this answer stands.
        const bool web = next.starts_with("https://") || (next.starts_with("http://") && !url.starts_with("https://"));
        if (next.empty() || !web)
            break;
        if ((response.status == 303 && http.method != "HEAD") ||
            ((response.status == 301 || response.status == 302) && http.method == "POST")) {
            http.method = "GET";
            http.body.clear();
        }
        if (UrlOrigin(next) != origin)
            std::erase_if(http.headers, [](const auto& header) { return !IsPlainHeader(header.first); });
        http.url = next;
        current = next;
    }
    if (response.ok || response.status != 0) {
        result->transferResult = kWebTransferResponse;
        result->httpStatus = response.status;
        result->transportError = static_cast<uint32_t>(response.curlCode);
        SetText(result, response.body);
        if (!response.headers.empty()) {
            auto** pairs = static_cast<char**>(std::calloc(response.headers.size() * 2, sizeof(char*)));
            if (pairs != nullptr) {
                for (size_t i = 0; i < response.headers.size(); ++i) {
                    pairs[2 * i] = CopyText(response.headers[i].first);
                    pairs[2 * i + 1] = CopyText(response.headers[i].second);
                }
                result->headerPairs = pairs;
                result->headerPairCount = response.headers.size();
            }
        }
        return;
    }
    LogSslFailure(url, response);
    result->transferResult = response.cancelled          ? kWebTransferRefused
                             : response.curlCode == 28 ? kWebTransferTimedOut
                                                       : kWebTransferFailed;
    SetText(result, "Plugin \"" + caller.fullName + "\" couldn't talk to \"" + url +
                        "\" because: " + std::to_string(response.curlCode) + " - \"" + response.error + "\".");
}

}  // namespace Vesk::Client
