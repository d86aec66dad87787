#include "legacy/login/login_web.h"

#include <thread>

#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk {

bool LoginWebResult::IsSuccess() const
{
    return transportError == 0 && errorText.empty() && status >= 200 && status <= 299 && conversionError == 0;
}

std::string LoginWebResult::Header(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

void ClientLoginOwner::Sleep(std::chrono::milliseconds time)
{
    std::this_thread::sleep_for(time);
}

std::chrono::steady_clock::time_point ClientLoginOwner::Now()
{
    return std::chrono::steady_clock::now();
}

LoginWebResult ClientLoginOwner::SendExternalWebPost(const std::string& url, const std::string& body,
                                                     int32_t timeoutSeconds, const LoginHeaderMap& headers)
{
    return SendWebRequest(LoginWebRequest{"POST", url, headers, body, timeoutSeconds});
}

LoginWebResult ClientLoginOwner::SendExternalWebGet(const std::string& url, int32_t timeoutSeconds,
                                                    const LoginHeaderMap& headers)
{
    return SendWebRequest(LoginWebRequest{"GET", url, headers, std::string(), timeoutSeconds});
}

LoginWebResult HttpClientLoginOwner::SendWebRequest(const LoginWebRequest& request)
{
    HttpRequest outgoing;
    outgoing.method = request.method;
    outgoing.url = request.url;
    for (const auto& [name, value] : request.headers)
        outgoing.headers.emplace_back(name, value);
    outgoing.body = request.body;
    outgoing.timeoutSeconds = request.timeoutSeconds;
    outgoing.connectTimeoutSeconds = request.timeoutSeconds;
    HttpResponse response = http.Send(std::move(outgoing)).result.Get();

    LoginWebResult result;
    result.status = response.status;
    if (response.curlCode != 0 || response.cancelled) {
        result.transportError = response.curlCode != 0 ? response.curlCode : -1;
        result.conversionError = -1;
        result.errorText = response.error.empty() ? std::string("Transport failure") : response.error;
        if (response.status == 0)
            return result;
    }
    for (auto& [name, value] : response.headers)
        result.headers.emplace(std::move(name), std::move(value));
    result.body = std::move(response.body);
    return result;
}

std::string DescribeWebResult(const LoginWebResult& result)
{
    BindingProperty headers = BindingProperty::NewStructure();
    for (const auto& [name, value] : result.headers)
        headers[name].SetString(value);
    return "response code was " + std::to_string(result.status) + ", headers were '" +
           BindingPropertyToJson(headers) + "', body was '" + result.body + "'";
}

MaybeType<Failure, std::string> ConvertWebResultToText(const LoginWebResult& result)
{
    if (!result.IsSuccess()) {
        std::string message = !result.errorText.empty() ? result.errorText
                                                        : "Request failed with status " + std::to_string(result.status);
        return Failure(result.status, message);
    }
    if (result.status == 204 && result.body.empty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryNet,
                   "ExternalWebResult expected response body, but found NO_CONTENT response");
        return Failure(500, "CONTENT_RESPONSE_MISMATCH");
    }
    BindingResult parsed = ParseJsonToBindingProperty(result.body);
    if (!parsed.IsOk() || !parsed.value.IsString())
        return Failure(500, "DESERIALIZATION_FAILURE");
    std::string text;
    parsed.value.GetStringInto(text);
    return text;
}

std::string GetStringPropertyOrDefault(const BindingProperty& value, const std::string& fallback, const std::string& key)
{
    const BindingProperty& member = value.GetMember(key);
    std::string text;
    return member.IsString() && member.GetStringInto(text) ? text : fallback;
}

std::string RedactSecret(const std::string& secret)
{
    if (secret.empty())
        return "(empty)";
    std::string text = "(redacted, " + std::to_string(secret.size()) + " chars";
    // The tail of a long text identifies it among others without revealing it.
    if (secret.size() >= 24)
        text += ", ends '" + secret.substr(secret.size() - 4) + "'";
    return text + ")";
}

}  // namespace Vesk
