// Web answers as values: the JSON body step of an outgoing request and the local-API result of a
// web result.
#include "plugin-framework/ombrel/web_results.h"

#include <utility>

#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {

namespace {

std::string QuotedBody(const std::string& body)
{
    if (body.size() <= kMaxQuotedBodyBytes)
        return body;
    size_t end = kMaxQuotedBodyBytes;
    while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80)
        --end;
    return body.substr(0, end) + "... (" + std::to_string(body.size()) + " bytes)";
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

RemotingResult ToRemotingResult(int32_t transportError, int32_t status, bool decoded, const std::string& error,
                                BindingProperty value)
{
    if (transportError != 0)
        return RemotingTypedResult<void>::InternalServerError("Could not connect to the server: " + error);
    if (status == 404)
        return RemotingTypedResult<void>::NotFound("Not found");
    if (status < 200 || status > 299) {
        return RemotingTypedResult<void>::InternalServerError(
            "Received an error status from the server: " + std::to_string(status) + " - " + error);
    }
    if (!decoded) {
        return RemotingTypedResult<void>::InternalServerError(
            "Could not decode body returned from the server: " + std::to_string(status) + " - " + error);
    }
    return RemotingResult(std::move(value));
}

// A conversion left a failure: a flag, or an error text alone (a header failure that the body
// step did not flag).
bool ConversionFailed(int32_t conversionError, int32_t resultKind, const std::string& error)
{
    return conversionError != 0 || resultKind == 1 || !error.empty();
}

}  // namespace

ExternalWebJsonResult DecodeJsonWebResult(ExternalWebResult&& result, const std::string& name)
{
    ExternalWebJsonResult decoded;
    decoded.transportError = result.transportError;
    decoded.status = result.status;
    decoded.conversionError = result.conversionError;
    decoded.resultKind = result.resultKind;
    decoded.error = std::move(result.error);
    decoded.headers = std::move(result.headers);
    decoded.transferCode = result.transferCode;
    if (decoded.transportError != 0 || decoded.conversionError == -1)
        return decoded;  // no answer
    if (ConversionFailed(decoded.conversionError, decoded.resultKind, decoded.error)) {
        decoded.conversionError = 1;
        return decoded;
    }
    const std::string& text = result.body;
    if (IsBlank(text)) {
        decoded.conversionError = 1;
        decoded.error = "Error converting response for " + name + ": body was empty";
        return decoded;
    }
    // JSON text holds no NUL byte; the reader would stop at one and take what came before.
    BindingResult parsed = text.find('\0') == std::string::npos
                               ? ParseJsonToBindingProperty(text)
                               : BindingResult::Failed("Error: NUL byte in the body.");
    if (!parsed.IsOk()) {
        decoded.conversionError = 1;
        decoded.error = "Error deserializing json response for " + name + ": " + parsed.GetErrorMessage() +
                        " given body " + QuotedBody(text);
        decoded.body.SetString(text);
        return decoded;
    }
    decoded.body = std::move(parsed.value);
    return decoded;
}

ExternalWebJsonResult SendExternalWebRequestJson(AppModule& module, const ExternalWebRequest& request)
{
    const std::string name = std::string(HttpMethodName(request.method)) + " " + request.url;
    return DecodeJsonWebResult(SendExternalWebRequest(module, request), name);
}

ExternalWebJsonResult SendExternalWebGetJson(AppModule& module, const std::string& url, int32_t timeoutSeconds,
                                             const std::unordered_map<std::string, std::string>& headers)
{
    return DecodeJsonWebResult(SendExternalWebGet(module, url, timeoutSeconds, headers), "GET " + url);
}

RemotingResult ExternalWebResultToRemotingResult(const ExternalWebJsonResult& result)
{
    return ToRemotingResult(result.transportError, result.status,
                            !ConversionFailed(result.conversionError, result.resultKind, result.error), result.error,
                            result.body);
}

RemotingResult ExternalWebResultToRemotingResult(const ExternalWebResult& result)
{
    BindingProperty text;
    text.SetString(result.body);
    return ToRemotingResult(result.transportError, result.status,
                            !ConversionFailed(result.conversionError, result.resultKind, result.error), result.error,
                            std::move(text));
}

}  // namespace Vesk::Client
