// ExternalClient: sending, logging, converting and resubmitting edge requests.
#include "plugin-framework/ombrel/external_client.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "Ecosystem/ServicesAPI/framework_helpers.h"
#include "foundation/jwt/jwt_token.h"
#include "foundation/log_message.h"
#include "plugin-framework/ombrel/value_mirrors.h"
#include "plugin-manager/app_module.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

namespace {

bool ContainsSecretWord(const std::string& memberName)
{
    std::string lower;
    lower.reserve(memberName.size());
    for (char c : memberName)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const char* word : {"token", "jwt", "password", "secret", "credential", "authorization"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

void RedactValue(BindingProperty& value)
{
    if (value.IsStructure()) {
        const bool resubmitAnswer = value.GetMember("errorCode").GetStringOr(EmptyText()) == "RESUBMIT_REQUEST_DELAY";
        std::vector<std::string> names;
        for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it)
            names.push_back(it.Name());
        for (const std::string& memberName : names) {
            BindingProperty& member = value[memberName];
            if (ContainsSecretWord(memberName) || (resubmitAnswer && memberName == "message"))
                member.SetString(kRedactedMarker);
            else
                RedactValue(member);
        }
    } else if (value.IsCollection()) {
        for (size_t i = 0; i < value.GetSize(); ++i)
            RedactValue(value[i]);
    }
}

BindingProperty HeadersValue(const EdgeHeaders& headers)
{
    BindingProperty out = BindingProperty::NewStructure();
    for (const auto& [headerName, value] : headers)
        out[headerName].SetString(ContainsSecretWord(headerName) ? std::string(kRedactedMarker) : value);
    return out;
}

BindingProperty HeadersValue(const std::multimap<std::string, std::string>& headers)
{
    BindingProperty out = BindingProperty::NewStructure();
    for (const auto& [headerName, value] : headers)
        out[headerName].SetString(ContainsSecretWord(headerName) ? std::string(kRedactedMarker) : value);
    return out;
}

int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string RedactUrlForLog(const std::string& url)
{
    std::string out = url;
    size_t from = 0;
    static const std::string kKey = "retryJwt=";
    while (true) {
        const size_t at = out.find(kKey, from);
        if (at == std::string::npos)
            break;
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') {
            from = at + kKey.size();
            continue;
        }
        const size_t valueStart = at + kKey.size();
        size_t valueEnd = out.find_first_of("&#", valueStart);
        if (valueEnd == std::string::npos)
            valueEnd = out.size();
        out.replace(valueStart, valueEnd - valueStart, kRedactedMarker);
        from = valueStart + sizeof(kRedactedMarker) - 1;
    }
    return out;
}

std::string RedactJsonTextForLog(const std::string& text)
{
    if (text.empty())
        return text;
    BindingResult parsed = ParseJsonToBindingProperty(text);
    if (!parsed.IsOk() || !(parsed.value.IsStructure() || parsed.value.IsCollection()))
        return text;
    RedactValue(parsed.value);
    return BindingPropertyToJson(parsed.value);
}

MaybeType<Failure, std::string> ExternalWebResultToMaybe(const ExternalWebResult& result)
{
    if (result.error.empty() && result.transportError == 0 && result.status >= 200 && result.status <= 299 &&
        result.conversionError == 0 && result.resultKind != 1)
        return result.body;
    std::string message = !result.error.empty() ? result.error : !result.body.empty() ? result.body : "UNKNOWN_ERROR";
    return Failure(result.status, std::move(message));
}

Failure EdgeDeserializationFailure()
{
    return Failure(500, "DESERIALIZATION_FAILURE");
}

MaybeType<Failure, BindingProperty> ConvertEdgeResultToValue(const ExternalWebResult& result)
{
    MaybeType<Failure, std::string> body = ExternalWebResultToMaybe(result);
    if (body.IsFailed())
        return std::move(body.GetFailure());
    if (result.status == 204 && body->empty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "ExternalWebResult expected response body, but found NO_CONTENT response");
        return Failure(500, "CONTENT_RESPONSE_MISMATCH");
    }
    BindingResult parsed = ParseJsonToBindingProperty(*body);
    if (!parsed.IsOk())
        return EdgeDeserializationFailure();
    return std::move(parsed.value);
}

Failure EdgeSerializationFailure(const char* typeName)
{
    return Failure("Failed to convert type {type} to BindingProperty for serialization",
                   std::string(typeName != nullptr ? typeName : ""));
}

MaybeType<Failure, std::string> SerializeEdgeValue(const BindingProperty& value, const BindingManager* manager)
{
    return BindingPropertyToJson(value, manager);
}

// One asynchronous request across its attempts.
struct ExternalClient::Attempt {
    std::string key;
    ExternalWebRequest request;  // URL without the retry token
    RawCallback callback;
    int resubmits = 0;
};

ExternalClient::ExternalClient(AppModule& owner, bool verboseLogging, int32_t timeout)
    : timeoutSeconds(timeout), module(&owner), verbose(verboseLogging),
      completionOwner(std::make_shared<WebCompletionOwner>())
{
    completionOwner->module = &owner;
}

ExternalClient::~ExternalClient()
{
    Close();
}

void ExternalClient::Close()
{
    // From here on no finished transfer reaches this client or its module through us.
    completionOwner->Close();
    std::unordered_map<std::string, std::shared_ptr<RunOnceTimer>> timers;
    {
        std::lock_guard<std::mutex> hold(timersLock);
        timers.swap(resubmitTimers);
    }
    for (auto& entry : timers)
        entry.second->Cancel();
}

MaybeType<Failure, ExternalWebResult> ExternalClient::RequestSyncText(const std::string& url, int32_t method,
                                                                      std::string json, EdgeHeaders headers,
                                                                      int32_t timeout,
                                                                      const EdgeRequestHealthCheck* healthCheck)
{
    ExternalWebRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    request.body = std::move(json);
    request.timeoutSeconds = timeout;
    request.flag = true;
    const int64_t started = SteadyNanoseconds();
    ExternalWebResult result = SendExternalWebRequest(*module, request);
    const int64_t ended = SteadyNanoseconds();
    if (healthCheck != nullptr && healthCheck->report) {
        EdgeRequestOutcome outcome;
        outcome.succeeded = (result.transportError == 0 && result.status > 0) ? 1 : 0;
        outcome.httpStatus = result.status;
        outcome.elapsedSeconds = static_cast<double>(ended - started) * 1e-9;
        outcome.error = result.error;
        healthCheck->report(outcome, *module);
    }
    LogResult(request, result);
    return result;
}

void ExternalClient::LogResult(const ExternalWebRequest& request, const ExternalWebResult& result) const
{
    if (verbose)
        LogVerbose(request, result);
    else if (result.status < 200 || result.status > 299)
        LogFailure(request, result);
}

void ExternalClient::LogFailure(const ExternalWebRequest& request, const ExternalWebResult& result) const
{
    BindingProperty record = BindingProperty::NewStructure();
    record["url"].SetString(RedactUrlForLog(request.url));
    record["method"].SetString(HttpMethodName(request.method));
    record["responseCode"].SetSigned(result.status);
    auto trace = result.headers.find("x-vesk-edge-trace-id");
    if (trace != result.headers.end())
        record["traceId"].SetString(trace->second);
    const std::string json = BindingPropertyToJson(record);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "ExternalWebRequest %s", json.c_str());
}

void ExternalClient::LogVerbose(const ExternalWebRequest& request, const ExternalWebResult& result) const
{
    BindingProperty record = BindingProperty::NewStructure();
    record["url"].SetString(RedactUrlForLog(request.url));
    record["method"].SetString(HttpMethodName(request.method));
    record["requestHeaders"] = HeadersValue(request.headers);
    record["requestBody"].SetString(RedactJsonTextForLog(request.body));
    record["responseCode"].SetSigned(result.status);
    record["responseHeaders"] = HeadersValue(result.headers);
    record["responseBody"].SetString(RedactJsonTextForLog(result.body));
    const std::string json = BindingPropertyToJson(record);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "ExternalWebRequest %s", json.c_str());
}

std::string ExternalClient::RequestKey(const ExternalWebRequest& request)
{
    std::string key = request.url;
    if (request.method != kHttpMethodGet || !request.body.empty()) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), "#%s-%016zx", HttpMethodName(request.method),
                      std::hash<std::string>{}(request.body));
        key += suffix;
    }
    return key;
}

bool ExternalClient::IsResubmitActive(const std::string& key) const
{
    std::lock_guard<std::mutex> hold(timersLock);
    return resubmitTimers.count(key) != 0;
}

size_t ExternalClient::ActiveRequestCount() const
{
    std::lock_guard<std::mutex> hold(timersLock);
    return resubmitTimers.size();
}

void ExternalClient::RequestAsyncText(const std::string& url, int32_t method, MaybeType<Failure, std::string> json,
                                      EdgeHeaders headers, int32_t timeout, RawCallback callback)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->request.method = method;
    attempt->request.url = url;
    attempt->request.headers = std::move(headers);
    attempt->request.timeoutSeconds = timeout;
    attempt->request.flag = true;
    if (!json.IsFailed())
        attempt->request.body = *json;
    attempt->key = RequestKey(attempt->request);
    if (IsResubmitActive(attempt->key)) {
        if (callback)
            callback(Failure(400, "RESUBMIT_ALREADY_ACTIVE"));
        return;
    }
    if (json.IsFailed()) {
        if (callback)
            callback(std::move(json.GetFailure()));
        return;
    }
    attempt->callback = std::move(callback);
    SendAttempt(std::move(attempt), std::string());
}

void ExternalClient::SendAttempt(std::shared_ptr<Attempt> attempt, const std::string& retryToken)
{
    ExternalWebRequest copy = attempt->request;
    if (!retryToken.empty())
        ServicesAPI::AppendQueryParameter(copy.url, "retryJwt", retryToken);
    GetResubmitTimer(attempt->key);
    // The completion runs on the module's queue and only while this client exists (the owner
    // handle is closed by the destructor), so `this` is valid there.
    const bool taken = SendExternalWebRequestAsync(completionOwner, copy,
                                                   [this, attempt, copy](ExternalWebResult&& result) {
                                                       LogResult(copy, result);
                                                       HandleAsyncResponse(attempt, std::move(result));
                                                   });
    if (!taken) {
        ExternalWebResult refused;
        refused.transportError = -1;
        refused.error = kWebRequestNotSent;
        LogResult(copy, refused);
        CancelResubmit(attempt->key);
        RawCallback callback = std::move(attempt->callback);
        if (callback)
            callback(std::move(refused));
    }
}

void ExternalClient::HandleAsyncResponse(std::shared_ptr<Attempt> attempt, ExternalWebResult&& result)
{
    std::string token;
    double seconds = 0.0;
    if (ParseResubmitDelay(result, token, seconds)) {
        if (attempt->resubmits < kMaxResubmits) {
            if (seconds < kMinimumResubmitSeconds)
                seconds = kMinimumResubmitSeconds;
            ++attempt->resubmits;
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Resubmit: scheduling request in %.1f seconds: %s", seconds,
                       attempt->request.url.c_str());
            std::shared_ptr<RunOnceTimer> timer = GetResubmitTimer(attempt->key);
            timer->Schedule(seconds, [this, attempt, token] { SendAttempt(attempt, token); });
            return;
        }
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Resubmit: giving up after %d resubmits: %s", kMaxResubmits,
                   attempt->request.url.c_str());
    }
    CancelResubmit(attempt->key);
    // A resubmit answer that ends here carries its token in the body, which would become the
    // failure's message: the caller gets it redacted.
    if (result.status == 400 && result.body.find("RESUBMIT_REQUEST_DELAY") != std::string::npos)
        result.body = RedactJsonTextForLog(result.body);
    RawCallback callback = std::move(attempt->callback);
    if (callback)
        callback(std::move(result));
}

bool ExternalClient::ParseResubmitDelay(const ExternalWebResult& result, std::string& token, double& seconds)
{
    if (result.status != 400 || result.body.empty())
        return false;
    BindingResult parsed = ParseJsonToBindingProperty(result.body);
    if (!parsed.IsOk())
        return false;
    static const std::string kMissing = "MISSING";
    static const std::string kEmpty;
    if (parsed.value.GetMember("errorCode").GetStringOr(kMissing) != "RESUBMIT_REQUEST_DELAY")
        return false;
    const std::string& message = parsed.value.GetMember("message").GetStringOr(kEmpty);
    if (message.empty())
        return false;
    const BindingProperty payload = DecodeJwtPayload(message);
    const BindingProperty& millis = payload.GetMember("resubmitMillis");
    int64_t value = -1;
    if (millis.IsNumber()) {
        value = millis.GetIntegerOr(-1);
    } else if (!millis.IsEmpty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "GetPropertyValueOrDefault: failed due to type constraints: key %s type is not correct: %s",
                   "resubmitMillis", BindingProperty::KindName(millis.GetKind()));
    }
    if (value < 0)
        return false;
    token = message;
    seconds = static_cast<double>(value) * 0.001;
    return true;
}

std::shared_ptr<RunOnceTimer> ExternalClient::GetResubmitTimer(const std::string& key)
{
    std::lock_guard<std::mutex> hold(timersLock);
    auto found = resubmitTimers.find(key);
    if (found != resubmitTimers.end())
        return found->second;
    auto timer = std::make_shared<RunOnceTimer>(*module, module->GetModuleNameData() + ".external-client.resubmit-" + key);
    resubmitTimers.emplace(key, timer);
    return timer;
}

void ExternalClient::CancelResubmit(const std::string& key)
{
    std::shared_ptr<RunOnceTimer> timer;
    {
        std::lock_guard<std::mutex> hold(timersLock);
        auto found = resubmitTimers.find(key);
        if (found == resubmitTimers.end())
            return;
        timer = std::move(found->second);
        resubmitTimers.erase(found);
    }
    timer->Cancel();
}

}  // namespace Vesk::Client
