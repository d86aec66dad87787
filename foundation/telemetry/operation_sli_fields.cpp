// Health checks of edge-service requests.
#include "foundation/telemetry/operation_sli_fields.h"

#include <cstring>

namespace Vesk {

UptimeNotifier::~UptimeNotifier() = default;

EdgeRequestOutcome::EdgeRequestOutcome(int32_t gotStatus, int32_t httpStatus, double elapsedSeconds,
                                       const AString& errorText)
    : gotStatus(gotStatus), httpStatus(httpStatus), elapsedSeconds(elapsedSeconds), errorText(errorText)
{
}

size_t HttpStatusHash::operator()(int32_t status) const noexcept
{
    unsigned char bytes[sizeof(status)];
    std::memcpy(bytes, &status, sizeof(status));
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

const char* HttpStatusReasonPhrase(uint32_t status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "Unknown";
    }
}

void OperationSLIFields::Report(const EdgeRequestOutcome& outcome, UptimeNotifier& notifier) const
{
    AString checkName(prefix);
    checkName.PushBack('.');
    checkName.Append(name);
    AString failures;
    auto note = [&failures](const AString& text) {
        if (text.IsEmpty())
            return;
        if (!failures.IsEmpty())
            failures.Append(", ");
        failures.Append(text);
    };
    auto check = [&](const char* suffix, bool passed, const AString& message) {
        AString stepName(checkName);
        stepName.Append(suffix);
        if (passed) {
            notifier.NotifySuccess(stepName);
        } else {
            notifier.NotifyFailure(stepName, message);
            note(message);
        }
    };
    bool allPassed = true;

    const bool hasStatus = outcome.gotStatus != 0;
    AString message;
    if (!hasStatus)
        message.Format("Did not receive http status: %s", outcome.errorText.Data());
    check(".got-http-status", hasStatus, message);
    allPassed = allPassed && hasStatus;

    if (hasStatus) {
        const bool acceptable = criteria.acceptableStatuses.count(outcome.httpStatus) != 0;
        message.Clear();
        if (!acceptable) {
            const uint32_t status = static_cast<uint32_t>(outcome.httpStatus);
            message.Format("%u: %s", status, HttpStatusReasonPhrase(status));
        }
        check(".acceptable-http-status", acceptable, message);
        allPassed = allPassed && acceptable;
    }

    const bool fastEnough = outcome.elapsedSeconds < criteria.acceptableLatencySeconds;
    message.Clear();
    if (!fastEnough)
        message.Format("Exceeded acceptable latency. Took %.3fs", outcome.elapsedSeconds);
    check(".acceptable-latency", fastEnough, message);
    allPassed = allPassed && fastEnough;

    if (allPassed)
        notifier.NotifySuccess(checkName);
    else
        notifier.NotifyFailure(checkName, failures);
}

}  // namespace Vesk
