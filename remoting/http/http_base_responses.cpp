// Answers of the HTTP transports that do not depend on the wire protocol: results by format, the
// "RPC_ERROR" body of failed calls, error bodies, raw answers and OPTIONS.
#include "foundation/binding/binding_function.h"
#include "foundation/system/string_utils.h"
#include "remoting/bindings/remoting_result.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_response_support.h"

namespace Vesk {

bool HttpBaseTransport::SendRemotingResult(RemotingResult& result, bool sendAsIs, int32_t format, bool colour,
                                           Request& request) {
    RemotingResult errorResult;
    RemotingResult* sending = &result;
    if (result.IsOk() || sendAsIs) {
        if (request.function != nullptr && request.function->async && result.value.IsUnsigned()) {
            request.asyncOperationId = static_cast<uint32_t>(result.value.GetUnsignedOr(0));
        }
    } else {
        const int32_t status = result.GetResponseInfo().statusCode != 0 ? result.GetResponseInfo().statusCode : 400;
        BindingProperty details = result.value;
        details.RemoveMember("error");
        if (details.IsEmpty()) {
            details = BindingProperty::NewStructure();
        }
        BindingProperty body = MakeErrorBody(status, "RPC_ERROR", result.GetErrorMessage());
        body["implementationDetails"] = std::move(details);
        errorResult.value = std::move(body);
        errorResult.ok = false;
        errorResult.formatOverride = result.formatOverride;
        errorResult.responseInfo = result.responseInfo;
        sending = &errorResult;
    }
    if (sending->GetBodyStream() != nullptr) {
        return SendResult(request, *sending, nullptr, 0, sending->TakeBodyStream());
    }
    const int32_t bodyFormat = sending->GetFormatOverride().engaged ? sending->GetFormatOverride().format : format;
    std::string body;
    if (!SerializeResultBody(body, *sending, bodyFormat, UsesPrettyOutput(), colour, Scope())) {
        return true;  // an unknown format sends nothing
    }
    return SendResult(request, *sending, reinterpret_cast<const uint8_t*>(body.data()), body.size(), nullptr);
}

void HttpBaseTransport::WriteErrorResponse(Request& request, int32_t status, const char* errorCode,
                                           const std::string& message, const RemotingStringMap& extraHeaders) {
    const BindingProperty value = MakeErrorBody(status, errorCode, message);
    std::string body;
    const BindingResult wrapped(value);
    switch (request.responseFormat) {
        case RemotingSerializedFormat::Json:
        case RemotingSerializedFormat::Yaml:
        case RemotingSerializedFormat::MsgPack:
            SerializeResultBody(body, wrapped, request.responseFormat, options.prettyErrorBodies, false, Scope());
            break;
        default:
            break;
    }
    SendRawResponse(request, status, reinterpret_cast<const uint8_t*>(body.data()), body.size(), extraHeaders,
                    errorCode, message);
}

void HttpBaseTransport::WriteRawResponse(Request& request, int32_t status, const RemotingStringMap& extraHeaders) {
    SendRawResponse(request, status, nullptr, 0, extraHeaders, std::string(), std::string());
}

void HttpBaseTransport::AnswerOptions(Request& request) {
    const std::string methods = JoinStrings(request.allowedMethods, ", ");
    RemotingStringMap headers = {
        {"allow", methods},
        {"access-control-allow-methods", methods},
        {"accept-charset", "utf-8"},
        {"accept-encoding", "gzip, deflate"},
    };
    auto requested = request.headers.find("access-control-request-headers");
    if (requested != request.headers.end()) {
        headers["access-control-allow-headers"] = requested->second;
    }
    WriteRawResponse(request, 204, headers);
}

}  // namespace Vesk
