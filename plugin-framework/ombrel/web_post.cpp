// The synchronous POST with a JSON answer, and the decoding of an answer's body.
#include "plugin-framework/ombrel/web_post.h"

#include "foundation/log_message.h"
#include "plugin-framework/ombrel/edge_client.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

namespace {

// Texts the conversion of the process's answer ends its errors with (web_requests.cpp).
constexpr char kHeadersMissing[] = ": headers was null";
constexpr char kBodyMissing[] = ": body was null";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LowerAscii(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// At most kMaxQuotedBodyBytes of the body, cut before a partial UTF-8 sequence, "..." when cut.
std::string QuotedBody(const std::string& body)
{
    if (body.size() <= kMaxQuotedBodyBytes)
        return body;
    size_t end = kMaxQuotedBodyBytes;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return body.substr(0, end) + "...";
}

}  // namespace

ExternalWebJsonResult DecodeJsonWebResult(ExternalWebResult result, const std::string& name)
{
    ExternalWebJsonResult out;
    out.transportError = result.transportError;
    out.status = result.status;
    out.error = std::move(result.error);
    out.headers = std::move(result.headers);
    if (result.transportError != 0)
        return out;
    if (result.conversionError == 1 && EndsWith(out.error, kHeadersMissing))
        out.headerError = 1;
    if (result.conversionError == 1 && EndsWith(out.error, kBodyMissing)) {
        out.bodyError = 1;
        return out;
    }
    if (result.body.empty()) {
        out.bodyError = 1;
        if (out.error.empty())
            out.error = "Error converting response for " + name + ": body was empty";
        return out;
    }
    BindingResult parsed = ParseJsonToBindingProperty(result.body);
    if (parsed.IsOk()) {
        out.body = std::move(parsed.value);
        return out;
    }
    out.bodyError = 1;
    if (out.error.empty())
        out.error = "Error deserializing json response for " + name + ": " + parsed.GetErrorMessage() +
                    " given body " + QuotedBody(result.body);
    out.body.SetString(std::move(result.body));
    return out;
}

bool IsCredentialHeader(const std::string& headerName)
{
    const std::string lower = LowerAscii(headerName);
    return lower == "authorization" || lower == "cookie" || lower.find("token") != std::string::npos ||
           lower.find("jwt") != std::string::npos;
}

ExternalWebJsonResult ExternalPostSync(AppModule& module, const std::string& url, std::string body,
                                       int32_t timeoutSeconds,
                                       const std::unordered_map<std::string, std::string>& headers)
{
    ExternalWebRequest request;
    request.method = kHttpMethodPost;
    request.url = url;
    request.headers = headers;
    request.body = std::move(body);
    request.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 0;
    const std::string name = "POST " + url;
    for (const auto& [headerName, value] : headers) {
        if (IsCredentialHeader(headerName) && !IsAllowedEdgeBaseUrl(url)) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "ExternalPostSync: refusing credentials for a URL that is not https");
            ExternalWebJsonResult refused;
            refused.error = "Web request not sent: credentials go only to https URLs";
            return refused;
        }
    }
    return DecodeJsonWebResult(SendExternalWebRequest(module, request), name);
}

}  // namespace Vesk::Client
