// The synchronous POST with a JSON answer.
#include "plugin-framework/ombrel/web_post.h"

#include "foundation/log_message.h"
#include "plugin-framework/ombrel/edge_client.h"

namespace Vesk::Client {

namespace {

std::string LowerAscii(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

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
            refused.transportError = -1;
            refused.error = "Web request not sent: credentials go only to https URLs";
            return refused;
        }
    }
    return DecodeJsonWebResult(SendExternalWebRequest(module, request), name);
}

}  // namespace Vesk::Client
