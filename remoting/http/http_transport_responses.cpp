// HTTP/1.1 answers: results with compression and streamed bodies, raw answers (errors, OPTIONS,
// redirects), response heads.
#include <arpa/inet.h>

#include <cstdio>

#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/http/http_response_support.h"
#include "remoting/http/http_transport.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

uint16_t ListeningPort(RemotingServer* server) {
    return server == nullptr ? 0 : ntohs(server->GetBoundAddress().sin_port);
}

}  // namespace

void HttpTransport::WriteHead(int32_t status, const std::vector<HttpHeaderField>& headers) {
    char statusLine[96];
    const int lineLength =
        std::snprintf(statusLine, sizeof(statusLine), "HTTP/1.1 %d %s\r\n", static_cast<int>(status),
                      HttpStatusReasonPhrase(status));
    if (lineLength > 0 && static_cast<size_t>(lineLength) < sizeof(statusLine)) {
        AppendOutput(statusLine, static_cast<size_t>(lineLength));
    } else {
        AppendOutput(FormatStdString("HTTP/1.1 %1 %2\r\n", std::to_string(status),
                                     std::string(HttpStatusReasonPhrase(status))));
    }
    const bool noContent = StatusHasNoContent(status);
    for (const HttpHeaderField& field : headers) {
        if (noContent && (EqualsNoCase(field.name, "content-length") || EqualsNoCase(field.name, "transfer-encoding"))) {
            continue;  // such a status has no content, whatever a result or hook set
        }
        if (!IsSafeHeaderField(field.name, field.value)) {
            // A control character could end the head early or add fields of its own.
            LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                       "RemotingServer: Dropping response header '%s' with invalid characters.",
                       std::string(field.name).c_str());
            continue;
        }
        AppendOutput(field.name.data(), field.name.size());
        AppendOutput(": ", 2);
        AppendOutput(field.value.data(), field.value.size());
        AppendOutput("\r\n", 2);
    }
    AppendOutput("\r\n", 2);
}

void HttpTransport::WriteHead(int32_t status, const RemotingStringMap& headers) {
    ResponseHeaderList fields;
    for (const auto& [name, value] : headers) {
        fields.AddIfAbsent(name, value);
    }
    WriteHead(status, fields.Fields());
}

bool HttpTransport::SendResult(Request& request, RemotingResult& result, const uint8_t* body, size_t length,
                               std::unique_ptr<RemotingBodyStream> stream) {
    ResetStreamState();
    request.responseContentEncoding = result.GetResponseInfo().contentEncoding;
    std::string compressed;
    if (request.method != kHttpMethodHead) {
        streamState.deflate = ChooseCompression(request.headers, request.responseContentEncoding,
                                                stream ? UINT64_MAX : length, options.compressionLevel);
        if (streamState.deflate && !stream) {
            streamState.deflate->Deflate(body, length, true, compressed);
            streamState.deflate.reset();
            body = reinterpret_cast<const uint8_t*>(compressed.data());
            length = compressed.size();
        }
    }
    WriteResponse(result, request, body, length, std::move(stream), result.IsOk());
    if (!streamState.responseStream && closeAfterResponse) {
        OnClose();
    }
    return true;
}

void HttpTransport::WriteResponse(RemotingResult& result, Request& request, const uint8_t* body, size_t length,
                                  std::unique_ptr<RemotingBodyStream> stream, bool ok) {
    const RemotingFormatOverride& formatOverride = result.GetFormatOverride();
    const int32_t format = formatOverride.engaged ? formatOverride.format : request.responseFormat;
    ResponseHeaderList& headers = responseHeaders;
    headers.Clear();
    AddResultResponseHeaders(headers, result.GetResponseInfo(), format, request.responseContentEncoding);
    int32_t status = result.GetResponseInfo().statusCode;
    if (status == 0) {
        status = !ok ? 400 : DefaultSuccessStatus(request.function, request.method, stream != nullptr || length > 0);
    }
    char lengthText[24];
    if (StatusHasNoContent(status)) {
        stream.reset();
        length = 0;
    } else if (stream) {
        headers.AddIfAbsent("transfer-encoding", "chunked");
    } else {
        headers.AddIfAbsent("content-length", FormatDecimal(lengthText, static_cast<int64_t>(length)));
    }
    if (request.asyncOperationId != 0 && !headers.Contains("location")) {
        const std::string url = GetServer() != nullptr ? GetServer()->GetDescription().url : std::string();
        headers.AddIfAbsent("location",
                            headers.Keep(AsyncStatusLocation(url, options.baseUri, request.asyncOperationId)));
    }
    if (!options.altSvcProtocols.empty() && !headers.Contains("alt-svc")) {
        const std::string altSvc = FormatAltSvc(options.altSvcProtocols, nullptr, ListeningPort(GetServer()), true);
        headers.AddIfAbsent("alt-svc", headers.Keep(altSvc));
    }
    if (!options.cacheControl.empty()) {
        headers.AddIfAbsent("cache-control", options.cacheControl);
    }
    AddCorsHeaders(headers, options.allowedOrigins, request.headers);
    if (body == nullptr) {
        length = 0;
    }
    std::string hookedBody;
    RunResponseHook(options.responseHook, request, status, headers, body, length, hookedBody, stream);
    if (StatusHasNoContent(status)) {
        stream.reset();
        length = 0;
    }
    WriteHead(status, headers.Fields());
    if (request.method != kHttpMethodHead) {
        if (stream) {
            WriteChunk(body, length, false);
            streamState.responseStream = std::move(stream);
            streamState.closeAfterStream = request.connectionClose;
        } else {
            AppendOutput(body, length);
        }
    }
    closeAfterResponse = request.connectionClose;
}

bool HttpTransport::SendRawResponse(Request& request, int32_t status, const uint8_t* body, size_t length,
                                    const RemotingStringMap& extraHeaders, const std::string& errorCode,
                                    const std::string& message) {
    Response response =
        MakeRawResponse(request, status, body, length, options.allowedOrigins, extraHeaders, errorCode, message);
    if (!options.altSvcProtocols.empty()) {
        // Extra headers of the same name win, as they are applied after it.
        response.headers.try_emplace("alt-svc",
                                     FormatAltSvc(options.altSvcProtocols, nullptr, ListeningPort(GetServer()), true));
    }
    if (options.responseHook) {
        options.responseHook(response, request);
    }
    WriteHead(response.status, response.headers);
    if (!StatusHasNoContent(response.status)) {
        AppendOutput(response.body);
    }
    if (request.connectionClose) {
        OnClose();
    }
    return true;
}

}  // namespace Vesk
