// ExternalClient: the discipline every edge-service request of a plug-in shares. Requests go out
// through the owning module's web requests (web_requests.h); the client adds JSON bodies, one
// timeout, an optional health check, one log record per failed request (every request when
// verbose), the conversion of the answer into MaybeType<Failure, T> and, for asynchronous requests,
// the services' "resubmit after a delay" protocol with one timer per request.
//
// Safety: the token of a resubmit travels percent-encoded in "retryJwt"; logged URLs carry it
// redacted, and the verbose record redacts the Authorization header and token-like members of
// JSON bodies. A request is resubmitted at most kMaxResubmits times and never sooner than
// kMinimumResubmitSeconds.
//
// Threads: used on the owning plug-in's queue; asynchronous answers and resubmits come back as
// jobs of that queue. The templates are thin: each serialises or converts one type and hands the
// rest to the non-template core.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "plugin-framework/ombrel/web_requests.h"
#include "plugin-manager/module_templates.h"

namespace Vesk::Client {

class RunOnceTimer;

using EdgeHeaders = std::unordered_map<std::string, std::string>;

// What a health check is told about one synchronous request.
struct EdgeRequestOutcome {
    int32_t succeeded = 0;
    int32_t httpStatus = 0;
    double elapsedSeconds = 0.0;
    std::string error;
};

// An optional judge of a request's outcome; `report` receives the outcome and the sending module.
struct EdgeRequestHealthCheck {
    std::function<void(const EdgeRequestOutcome&, AppModule&)> report;
};

// The marker that stands in a log line for a secret.
inline constexpr const char kRedactedMarker[] = "<redacted>";

// The URL with the value of every "retryJwt" query parameter replaced by the marker.
std::string RedactUrlForLog(const std::string& url);
// A JSON text with token-like members ("token", "jwt", "password", "secret", "credential" or
// "authorization" in the name, any case) replaced by the marker; a text that is not a JSON
// object or array is kept as it is.
std::string RedactJsonTextForLog(const std::string& text);

// The body on success; otherwise a failure whose message is the error text, else the body, else
// "UNKNOWN_ERROR", with the HTTP status as its code.
MaybeType<Failure, std::string> ExternalWebResultToMaybe(const ExternalWebResult& result);
// ExternalWebResultToMaybe, then the body parsed as JSON ("CONTENT_RESPONSE_MISMATCH" for a 204
// without body, "DESERIALIZATION_FAILURE" when it does not parse; both code 500).
MaybeType<Failure, BindingProperty> ConvertEdgeResultToValue(const ExternalWebResult& result);
// "DESERIALIZATION_FAILURE" (500).
Failure EdgeDeserializationFailure();

// The answer converted into a native T through the module's declarations.

template <typename T>
MaybeType<Failure, T> ConvertEdgeResultToRecord(const ExternalWebResult& result, const BindingManager* manager)
{
    MaybeType<Failure, BindingProperty> value = ConvertEdgeResultToValue(result);
    if (value.IsFailed())
        return std::move(value.GetFailure());
    if constexpr (std::is_same_v<T, BindingProperty>) {
        return std::move(*value);
    } else {
        T out{};
        std::string error;
        if (!ConvertValueToNative(NativeTypeOf<T>(), *value, &out, "<value>", manager, error))
            return EdgeDeserializationFailure();
        return out;
    }
}

// "Failed to convert type {type} to BindingProperty for serialization".
Failure EdgeSerializationFailure(const char* typeName);

// The JSON text of a body: a BindingProperty as it is, a native value through its declaration in
// `manager`.
template <typename Body>
MaybeType<Failure, std::string> SerializeEdgeBody(const Body& body, const BindingManager* manager);
MaybeType<Failure, std::string> SerializeEdgeValue(const BindingProperty& value, const BindingManager* manager);

template <typename Body>
MaybeType<Failure, std::string> SerializeEdgeBody(const Body& body, const BindingManager* manager)
{
    if constexpr (std::is_same_v<Body, BindingProperty>) {
        return SerializeEdgeValue(body, manager);
    } else {
        BindingProperty value;
        std::string error;
        if (!ConvertNativeToValue(NativeTypeOf<Body>(), &body, manager, value, error))
            return EdgeSerializationFailure(StaticType::Id<Body>()->name);
        return SerializeEdgeValue(value, manager);
    }
}

class ExternalClient {
public:
    static constexpr int32_t kDefaultTimeoutSeconds = 5;
    // Resubmits of one request beyond its first attempt; a further resubmit answer is a failure.
    static constexpr int kMaxResubmits = 5;
    // A resubmit delay below this is raised to it.
    static constexpr double kMinimumResubmitSeconds = 0.1;

    using RawCallback = std::function<void(MaybeType<Failure, ExternalWebResult>)>;

    ExternalClient(AppModule& module, bool verbose, int32_t timeoutSeconds = kDefaultTimeoutSeconds);
    ~ExternalClient();
    ExternalClient(const ExternalClient&) = delete;
    ExternalClient& operator=(const ExternalClient&) = delete;

    // ---- Synchronous: the web result whenever a request was sent, whatever its status.
    template <typename Body>
    MaybeType<Failure, ExternalWebResult> RequestSync(const std::string& url, int32_t method, const Body& body,
                                                      EdgeHeaders headers, int32_t timeout,
                                                      const EdgeRequestHealthCheck* healthCheck = nullptr)
    {
        MaybeType<Failure, std::string> json = SerializeEdgeBody(body, module->GetModuleBindingManager());
        if (json.IsFailed())
            return std::move(json.GetFailure());
        return RequestSyncText(url, method, std::move(*json), std::move(headers), timeout, healthCheck);
    }
    MaybeType<Failure, ExternalWebResult> RequestSyncText(const std::string& url, int32_t method, std::string json,
                                                          EdgeHeaders headers, int32_t timeout,
                                                          const EdgeRequestHealthCheck* healthCheck);

    // ---- Conversions of a web result.
    template <typename T>
    MaybeType<Failure, T> ConvertResult(const ExternalWebResult& result) const
    {
        if constexpr (std::is_void_v<T>) {
            MaybeType<Failure, std::string> body = ExternalWebResultToMaybe(result);
            if (body.IsFailed())
                return std::move(body.GetFailure());
            return MaybeType<Failure, void>();
        } else {
            return ConvertEdgeResultToRecord<T>(result, module->GetModuleBindingManager());
        }
    }

    // ---- Asynchronous: the callback receives the converted answer of the final attempt, once.
    template <typename T, typename Body>
    void RequestAsync(const std::string& url, int32_t method, const Body& body,
                      std::function<void(MaybeType<Failure, T>)> callback, EdgeHeaders headers, int32_t timeout)
    {
        MaybeType<Failure, std::string> json = SerializeEdgeBody(body, module->GetModuleBindingManager());
        RequestAsyncText(url, method, std::move(json), std::move(headers), timeout,
                         [this, callback = std::move(callback)](MaybeType<Failure, ExternalWebResult> outcome) {
                             if (!callback)
                                 return;
                             if (outcome.IsFailed()) {
                                 callback(std::move(outcome.GetFailure()));
                                 return;
                             }
                             callback(ConvertResult<T>(*outcome));
                         });
    }
    // The core: refuses a request already in flight, else sends the first attempt.
    void RequestAsyncText(const std::string& url, int32_t method, MaybeType<Failure, std::string> json,
                          EdgeHeaders headers, int32_t timeout, RawCallback callback);

    // Reads a resubmit answer: status 400, errorCode "RESUBMIT_REQUEST_DELAY", a token in
    // "message" whose payload holds "resubmitMillis" (0 or more).
    static bool ParseResubmitDelay(const ExternalWebResult& result, std::string& token, double& seconds);

    // The two log records.
    void LogFailure(const ExternalWebRequest& request, const ExternalWebResult& result) const;
    void LogVerbose(const ExternalWebRequest& request, const ExternalWebResult& result) const;

    // The key of an asynchronous request: method, URL and body, so that different requests to one
    // URL do not refuse each other.
    static std::string RequestKey(const ExternalWebRequest& request);
    bool IsResubmitActive(const std::string& key) const;
    size_t ActiveRequestCount() const;

    // Stops taking answers: transfers still running are dropped when they end, waiting resubmits
    // are cancelled and their callbacks never run. The plug-in's un-initialisation calls it.
    void Close();

    bool IsVerbose() const { return verbose; }
    void SetVerbose(bool value) { verbose = value; }
    AppModule& GetModule() const { return *module; }

    EdgeHeaders defaultHeaders;
    int32_t timeoutSeconds;

private:
    struct Attempt;
    void SendAttempt(std::shared_ptr<Attempt> attempt, const std::string& retryToken);
    void HandleAsyncResponse(std::shared_ptr<Attempt> attempt, ExternalWebResult&& result);
    std::shared_ptr<RunOnceTimer> GetResubmitTimer(const std::string& key);
    void CancelResubmit(const std::string& key);
    void LogResult(const ExternalWebRequest& request, const ExternalWebResult& result) const;

    AppModule* module;
    bool verbose;
    std::shared_ptr<WebCompletionOwner> completionOwner;
    mutable std::mutex timersLock;
    std::unordered_map<std::string, std::shared_ptr<RunOnceTimer>> resubmitTimers;
};

}  // namespace Vesk::Client
