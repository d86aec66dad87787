#include "legacy/login/korbe_login_queue.h"

#include "foundation/jwt/jwt_token.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk {
namespace {

constexpr uint64_t kLoginLog = kLogCategoryDbg | kLogCategoryNet;
constexpr const char* kCommunicationFailed = "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE";

LoginQueueFailure MakeFailure(const char* code, const char* messageId, std::string description,
                              LoginState state = kLoginFailed, bool final = false)
{
    return LoginQueueFailure{state, LoginError{code, messageId, std::move(description)}, final};
}

std::string TextMember(const BindingProperty& value, const char* name)
{
    return GetStringPropertyOrDefault(value, "", name);
}

bool SameNoCase(const std::string& a, const char* b)
{
    return CompareNoCase(a.c_str(), b) == 0;
}

// The answer with its body redacted, for texts that reach the log.
std::string DescribeRedacted(const LoginWebResult& result)
{
    LoginWebResult copy = result;
    copy.body = RedactSecret(result.body);
    return DescribeWebResult(copy);
}

}  // namespace

KorbeLoginQueue::KorbeLoginQueue(ClientLoginOwner& owner, std::string url, std::string accessToken,
                                 std::string userInfoToken)
    : owner(owner), url(std::move(url)), accessToken(std::move(accessToken)), userInfoToken(std::move(userInfoToken))
{
}

MaybeType<LoginQueueFailure, LoginQueueResponse> KorbeLoginQueue::Request(
    const std::string& entitlements, const std::optional<std::string>& bypassToken,
    const std::optional<std::string>& queueToken, const std::optional<std::string>& updatedAccessToken)
{
    if (updatedAccessToken && !updatedAccessToken->empty()) {
        const bool updated = *updatedAccessToken != accessToken;
        accessToken = *updatedAccessToken;
        LogMessage(kLogLevelAlways, kLoginLog, "VXJ Token: %s%s", RedactSecret(accessToken).c_str(),
                   updated ? " (updated)" : "");
    }
    LoginHeaderMap headers{{"Authorization", "Bearer " + accessToken}, {"Content-Type", "application/json"}};
    BindingProperty body = BindingProperty::NewStructure();
    if (bypassToken)
        body["bypassToken"].SetString(*bypassToken);
    body["clientName"].SetString("zjq");
    body["entitlements"].SetString(entitlements);
    if (queueToken)
        body["queueToken"].SetString(*queueToken);
    body["userinfo"].SetString(userInfoToken);

    LogMessage(kLogLevelAlways, kLoginLog, "Connecting to KORBE login queue to check new queue status: %s",
               url.c_str());
    const LoginWebResult result = owner.SendExternalWebPost(url, BindingPropertyToJson(body), kTimeoutSeconds, headers);

    const char* outcome = result.status >= 200 && result.status <= 299 ? "Success" : "Failure";
    LogMessage(kLogLevelAlways, kLoginLog, "KorbeLoginQueue: %s ResponseCode: %u", outcome,
               static_cast<unsigned>(result.status));
    if (!result.body.empty())
        LogMessage(kLogLevelAlways, kLoginLog, "KorbeLoginQueue: %s ResponseBody: %s", outcome,
                   RedactSecret(result.body).c_str());
    if (!result.errorText.empty()) {
        LogMessage(kLogLevelAlways, kLoginLog, "KorbeLoginQueue: Failure Message : %s", result.errorText.c_str());
        const std::string traceId = result.Header("x-vesk-edge-trace-id");
        if (!traceId.empty())
            LogMessage(kLogLevelAlways, kLoginLog, "KorbeLoginQueue: Failure TraceID: %s", traceId.c_str());
    }
    return Classify(result);
}

MaybeType<LoginQueueFailure, LoginQueueResponse> KorbeLoginQueue::Classify(const LoginWebResult& result)
{
    if (result.transportError != 0 || result.status == 0)
        return MakeFailure("VQE-3D599f7C", kCommunicationFailed, "Failed to connect to login queue");
    if (result.status >= 500)
        return MakeFailure("VQE-90b754ea", kCommunicationFailed, "Login queue server error");
    if (result.status == 429)
        return MakeFailure("VQE-C6DEA586", kCommunicationFailed, "Login queue service is busy");
    if (result.status == 451)
        return MakeFailure("VQE-6VOI234C", "IP_BLOCKED_FROM_LOGIN_QUEUE", "IP is blocked from aaccesing login queue");
    if (result.status == 401 || result.status == 403)
        return MakeFailure("VQE-51BFB1A6", "UNSPECIFIED_ERROR",
                           "Login queue refused the credentials with status " + std::to_string(result.status),
                           kLoginFailed, true);
    if (result.conversionError != 0)
        return MakeFailure("VQE-8176FC9F", kCommunicationFailed,
                           "Failed to deserialize login queue auth response. Deserializer error: '" + result.errorText +
                               "', " + DescribeRedacted(result));
    BindingResult parsed = ParseJsonToBindingProperty(result.body);
    if (!parsed.IsOk())
        return MakeFailure("VQE-5C102906", kCommunicationFailed,
                           "Failed to deserialize login queue auth response. Deserializer error: '" +
                               parsed.GetErrorMessage() + "', " + DescribeRedacted(result));
    const BindingProperty& answer = parsed.value;

    const BindingProperty& httpStatus = answer.GetMember("httpStatus");
    if (result.status == 400 || (httpStatus.IsNumber() && httpStatus.ToInt64Or(0) == 400)) {
        const std::string errorCode = TextMember(answer, "errorCode");
        const std::string message = TextMember(answer, "message");
        if (SameNoCase(errorCode, "Player Banned")) {
            BindingProperty detail = BindingProperty::NewStructure();
            detail["restrictions"].CopyFrom(answer.GetMember("restrictions"));
            detail["version"].SetString("2");
            return MakeFailure("VQE-14FA382C", "ACCOUNT_BANNED", BindingPropertyToJson(detail, nullptr, "\r\n"),
                               kInvalidCredentials, true);
        }
        if (SameNoCase(errorCode, "Account restricted"))
            return MakeFailure("VQE-63686174", "LOGIN-0026", "Account has been archived, deleted, or disabled.",
                               kAccountArchived, true);
        if (SameNoCase(errorCode, "Account locked"))
            return MakeFailure("VQE-6D616769", "LOGIN-0025", "Account has been locked.", kAccountLocked, true);
        if (SameNoCase(errorCode, "BAD_ENTITY_PARAMETER"))
            return MakeFailure("VQE-18F2C92E", "INVALID_CREDENTIALS", "Token parsing error: '" + message + "'",
                               kInvalidCredentials, true);
        return MakeFailure("VQE-51BFB1A6", "UNSPECIFIED_ERROR",
                           "Unknown error from login queue. errorCode: '" + errorCode + "', message: '" + message + "'",
                           kLoginFailed, true);
    }

    LoginQueueResponse response;
    response.token = TextMember(answer, "token");
    const BindingProperty claims = DecodeJwtPayload(response.token);
    response.subject = TextMember(claims, "sub");
    const std::string type = TextMember(answer, "type");
    if (type == "LOGIN") {
        response.isLogin = true;
        return response;
    }
    if (type == "QUEUE") {
        for (const char* claim : {"queuePos", "retryAfter", "waitTime", "ticketId"})
            if (!claims.HasMember(claim))
                return MakeFailure("VQE-884E7490", kCommunicationFailed, "Login queue QUEUE token is missing fields");
        response.queuePos = claims.GetMember("queuePos").ToUInt64Or(0);
        response.retryAfter = claims.GetMember("retryAfter").ToInt64Or(0);
        response.waitTime = claims.GetMember("waitTime").ToUInt64Or(0);
        response.ticketId = claims.GetMember("ticketId").ToInt64Or(0);
        return response;
    }
    return MakeFailure("VQE-653771B9", kCommunicationFailed, "Unexpected login queue response type " + type);
}

std::optional<std::string> KorbeBypassClient::GetBypassToken()
{
    owner.BeginTimeSeriesEvent("qzv-login-request-bypass-token");
    LoginHeaderMap headers{{"Authorization", "Bearer " + accessToken},
                           {"Accept", "text/html"},
                           {"Content-Type", "application/json"}};
    LogMessage(kLogLevelAlways, kLoginLog, "Connecting to KORBE Bypass Service to check for bypass token: %s",
               url.c_str());
    const LoginWebResult result = owner.SendExternalWebPost(url, std::string(), KorbeLoginQueue::kTimeoutSeconds, headers);
    LogMessage(kLogLevelAlways, kLoginLog, "Bypass response: %s", DescribeRedacted(result).c_str());
    if (result.transportError != 0)
        LogMessage(kLogLevelWarning, kLoginLog, "Failed to connect to Bypass Service.");
    // Only an answer the service gave as a success carries a token: an error page never does.
    const bool success = result.transportError == 0 && result.status >= 200 && result.status <= 299;
    if (success && ValidateJwt(result.body)) {
        owner.EndTimeSeriesEvent("qzv-login-request-bypass-token", "success");
        return result.body;
    }
    owner.EndTimeSeriesEvent("qzv-login-request-bypass-token", "fail");
    return std::nullopt;
}

}  // namespace Vesk
