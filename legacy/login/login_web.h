// What the client login needs of its owner: outgoing web requests, the cooperative sleep and clock
// of its job, and its request tracing, milestones and error reports. `ClientLoginOwner` is that
// seam; `HttpClientLoginOwner` sends the requests through the foundation's HttpClient and blocks
// the calling thread until the answer.
//
// Also here: the helpers that read a web answer (`DescribeWebResult`, `ConvertWebResultToText`)
// and the one redacted form of secrets in log lines (`RedactSecret`).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {

class BindingProperty;
class HttpClient;

using LoginHeaderMap = std::multimap<std::string, std::string>;

struct LoginWebRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    LoginHeaderMap headers;
    std::string body;
    int32_t timeoutSeconds = 10;
};

// The answer of one request as the login reads it.
struct LoginWebResult {
    int32_t transportError = 0;   // 0 when an HTTP answer came
    int32_t status = 0;           // 0 when no answer came
    int32_t conversionError = 0;  // 0: headers and body taken over; 1: they could not be; -1: transport failure
    std::string errorText;        // the transport's error text
    LoginHeaderMap headers;       // names in lower case
    std::string body;

    // No transport error, no error text, a status from 200 to 299, headers and body taken over.
    bool IsSuccess() const;
    // The value of a header (by lower-case name), empty when absent.
    std::string Header(const std::string& name) const;
};

class ClientLoginOwner {
public:
    virtual ~ClientLoginOwner() = default;

    // Sends one request and blocks until its answer or its timeout.
    virtual LoginWebResult SendWebRequest(const LoginWebRequest& request) = 0;
    // The owner job's sleep; other work of the owner may run meanwhile.
    virtual void Sleep(std::chrono::milliseconds time);
    // The monotonic clock the queue flow measures its windows and waits with.
    virtual std::chrono::steady_clock::time_point Now();

    virtual void BeginTimeSeriesEvent(const std::string& /*name*/) {}
    virtual void EndTimeSeriesEvent(const std::string& /*name*/, const char* /*suffix*/) {}
    virtual void TraceCriticalFlowEvent(const std::string& /*eventId*/, bool /*succeeded*/,
                                        const std::string& /*text*/)
    {
    }
    virtual void ReportError(const std::string& /*milestone*/, const std::string& /*errorCode*/,
                             const std::string& /*text*/)
    {
    }

    LoginWebResult SendExternalWebPost(const std::string& url, const std::string& body, int32_t timeoutSeconds,
                                       const LoginHeaderMap& headers);
    LoginWebResult SendExternalWebGet(const std::string& url, int32_t timeoutSeconds, const LoginHeaderMap& headers);
};

// Sends the owner's web requests through an HttpClient (which outlives this object).
class HttpClientLoginOwner : public ClientLoginOwner {
public:
    explicit HttpClientLoginOwner(HttpClient& client) : http(client) {}
    LoginWebResult SendWebRequest(const LoginWebRequest& request) override;

private:
    HttpClient& http;
};

// "response code was %1, headers were '%2', body was '%3'": the status, the headers as compact JSON
// (a repeated name keeps its last value) and the body as given (callers pass a redacted copy
// where the body may carry a secret).
std::string DescribeWebResult(const LoginWebResult& result);

// The decoded JSON text value of a successful answer. Failures: the answer is no success (code
// the status); a 204 answer without body ("CONTENT_RESPONSE_MISMATCH"); a body that is no JSON
// text ("DESERIALIZATION_FAILURE").
MaybeType<Failure, std::string> ConvertWebResultToText(const LoginWebResult& result);

// The named member as text when it is a string, else the fallback.
std::string GetStringPropertyOrDefault(const BindingProperty& value, const std::string& fallback,
                                       const std::string& key);

// The form in which a token, credential or body appears in a log line: its length and, for long
// texts, its last four characters; never the text itself.
std::string RedactSecret(const std::string& secret);

}  // namespace Vesk
