// HTTP/2 answers: results (header fields, status defaults, the response hook, HEAD, compression),
// the answers the HTTP base writes itself, header blocks, and the draining of response body
// streams.
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "remoting/server/remoting_server.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/transports/http2_transport.h"

namespace Vesk {
namespace {

// Header fields that belong to one HTTP/1.1 connection; an HTTP/2 message with one is malformed.
// A name with upper-case letters is compared without case: it goes out lower-cased.
bool IsConnectionSpecificResponseField(std::string_view name, bool upperCase) {
    for (std::string_view field : {"connection", "proxy-connection", "keep-alive", "transfer-encoding", "upgrade"}) {
        if (upperCase ? EqualsNoCase(name, field) : name == field) {
            return true;
        }
    }
    return false;
}

}  // namespace

Http2Stream* Http2Transport::StreamOfRequest(const RemotingRequest& request) {
    const auto* http2Request = dynamic_cast<const Http2TransportRequest*>(&request);
    if (http2Request == nullptr) {
        return nullptr;
    }
    Http2Stream* stream = LookupStream(http2Request->streamId);
    if (stream == nullptr || (stream->request.get() != &request && stream->handlerRequest != &request)) {
        return nullptr;
    }
    return stream;
}

bool Http2Transport::CallFinished(RemotingFunctionCall* call) {
    EntryScope scope(*this);
    return HttpBaseTransport::CallFinished(call);
}

bool Http2Transport::SendResult(Request& request, RemotingResult& result, const uint8_t* body, size_t length,
                                std::unique_ptr<RemotingBodyStream> bodyStream) {
    Http2Stream* stream = StreamOfRequest(request);
    if (stream == nullptr || stream->phase >= Http2Stream::kPhaseResponseStarted) {
        return true;  // the stream was reset: the result is dropped
    }
    request.responseContentEncoding = result.GetResponseInfo().contentEncoding;
    stream->method = request.method;
    std::string compressed;
    if (request.method != kHttpMethodHead) {
        stream->compressor = ChooseCompression(request.headers, request.responseContentEncoding,
                                               bodyStream ? UINT64_MAX : length, settings.compressionLevel);
        if (stream->compressor && !bodyStream) {
            stream->compressor->Deflate(body, length, true, compressed);
            stream->compressor.reset();
            body = reinterpret_cast<const uint8_t*>(compressed.data());
            length = compressed.size();
        }
    }
    WriteResponse(result, *stream, request, body, length, std::move(bodyStream), result.IsOk());
    return true;
}

void Http2Transport::WriteResponse(RemotingResult& result, Http2Stream& stream, Request& request,
                                   const uint8_t* body, size_t length, std::unique_ptr<RemotingBodyStream> bodyStream,
                                   bool ok) {
    const RemotingFormatOverride& formatOverride = result.GetFormatOverride();
    const int32_t format = formatOverride.engaged ? formatOverride.format : request.responseFormat;
    ResponseHeaderList& headers = responseHeaders;
    headers.Clear();
    AddResultResponseHeaders(headers, result.GetResponseInfo(), format, request.responseContentEncoding);
    int32_t status = result.GetResponseInfo().statusCode;
    if (status == 0) {
        status = !ok ? 400
                     : DefaultSuccessStatus(request.function, request.method, bodyStream != nullptr || length > 0);
    }
    char lengthText[24];
    if (StatusHasNoContent(status)) {
        bodyStream.reset();
        length = 0;
    } else if (!bodyStream) {
        headers.AddIfAbsent("content-length", FormatDecimal(lengthText, static_cast<int64_t>(length)));
    }
    if (request.asyncOperationId != 0 && !headers.Contains("location")) {
        const std::string url = GetServer() != nullptr ? GetServer()->GetDescription().url : std::string();
        headers.AddIfAbsent("location",
                            headers.Keep(AsyncStatusLocation(url, settings.baseUri, request.asyncOperationId)));
    }
    if (!settings.cacheControl.empty()) {
        headers.AddIfAbsent("cache-control", settings.cacheControl);
    }
    AddCorsHeaders(headers, settings.allowedOrigins, request.headers);
    if (body == nullptr) {
        length = 0;
    }
    std::string hookedBody;
    RunResponseHook(settings.responseHook, request, status, headers, body, length, hookedBody, bodyStream);
    if (request.method != kHttpMethodHead) {
        stream.responseBody = std::move(bodyStream);
    } else {
        stream.compressor.reset();
    }
    WriteResponseFrames(stream, status, headers.Fields(), body, length);
}

bool Http2Transport::SendRawResponse(Request& request, int32_t status, const uint8_t* body, size_t length,
                                     const RemotingStringMap& extraHeaders, const std::string& errorCode,
                                     const std::string& message) {
    Http2Stream* stream = StreamOfRequest(request);
    if (stream == nullptr || stream->phase >= Http2Stream::kPhaseResponseStarted) {
        return true;
    }
    Response response =
        MakeRawResponse(request, status, body, length, settings.allowedOrigins, extraHeaders, errorCode, message);
    if (settings.responseHook) {
        settings.responseHook(response, request);
    }
    stream->method = request.method;
    ResponseHeaderList headers;
    for (const auto& [name, value] : response.headers) {
        headers.AddIfAbsent(name, value);
    }
    WriteResponseFrames(*stream, response.status, headers.Fields(),
                        reinterpret_cast<const uint8_t*>(response.body.data()), response.body.size());
    return true;
}

void Http2Transport::WriteHeaderBlock(uint32_t streamId, const std::vector<HpackHeaderField>& fields,
                                      bool endStream) {
    // The block's storage is kept for the next header block of the connection.
    std::vector<uint8_t>& block = headerBlockScratch;
    block.clear();
    HpackStartHeaderBlock(hpack, block);
    for (const HpackHeaderField& field : fields) {
        HpackEncodeField(hpack, block, field);
    }
    WriteHeadersFrames(outputBuffer, block.data(), block.size(), nullptr, 0, streamId, peerSettings.maxFrameSize,
                       endStream);
}

void Http2Transport::WriteResponseHeaderBlock(uint32_t streamId, int32_t status,
                                              const std::vector<HttpHeaderField>& fields, bool endStream) {
    std::vector<uint8_t>& block = headerBlockScratch;
    block.clear();
    HpackStartHeaderBlock(hpack, block);
    char statusText[24];
    HpackEncodeLowerCaseField(hpack, block, ":status", FormatDecimal(statusText, status));
    const bool noContent = StatusHasNoContent(status);
    for (const HttpHeaderField& field : fields) {
        if (noContent && EqualsNoCase(field.name, "content-length")) {
            continue;  // such a status has no content, whatever a result or hook set
        }
        // The check tells whether the name needs lower-casing, so that the encoder need not look.
        bool nameHasUpperCase = false;
        if (!IsSafeHeaderField(field.name, field.value, nameHasUpperCase) ||
            IsConnectionSpecificResponseField(field.name, nameHasUpperCase)) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                       "Http2Transport: Dropping response header '%s' that HTTP/2 cannot carry.",
                       std::string(field.name).c_str());
            continue;
        }
        if (nameHasUpperCase) {
            HpackEncodeField(hpack, block, field.name, field.value);
        } else {
            HpackEncodeLowerCaseField(hpack, block, field.name, field.value);
        }
    }
    WriteHeadersFrames(outputBuffer, block.data(), block.size(), nullptr, 0, streamId, peerSettings.maxFrameSize,
                       endStream);
}

void Http2Transport::WriteResponseFrames(Http2Stream& stream, int32_t status,
                                         const std::vector<HttpHeaderField>& fields, const uint8_t* body,
                                         size_t length) {
    stream.phase = Http2Stream::kPhaseResponseStarted;
    if (StatusHasNoContent(status)) {
        stream.responseBody.reset();
        length = 0;
    }
    const bool head = stream.method == kHttpMethodHead;
    WriteResponseHeaderBlock(stream.streamId, status, fields, head);
    if (head) {
        stream.responseBody.reset();
        MarkResponseComplete(stream);
        return;
    }
    if (length > 0) {
        const int64_t windows = std::min(std::max<int64_t>(stream.sendWindow, 0), connectionSendWindow);
        if (!stream.responseBody && stream.pendingOutput.empty() && windows >= static_cast<int64_t>(length)) {
            // The windows take the whole body: it is framed from the caller's bytes, as
            // SendPendingData would frame a copy of them.
            WriteDataFrames(outputBuffer, body, length, nullptr, 0, stream.streamId, peerSettings.maxFrameSize,
                            false);
            connectionSendWindow -= static_cast<int64_t>(length);
            stream.sendWindow -= static_cast<int64_t>(length);
        } else {
            stream.pendingOutput.insert(stream.pendingOutput.end(), body, body + length);
        }
    }
    RefillPendingOutput(stream);
    SendPendingData(stream);
    if (stream.phase == Http2Stream::kPhaseResponseStarted && streams.count(stream.streamId) != 0) {
        pendingOutputStreams.insert(stream.streamId);
    }
}

bool Http2Transport::RefillPendingOutput(Http2Stream& stream) {
    if (!stream.pendingOutput.empty()) {
        return true;
    }
    if (!stream.responseBody) {
        return false;
    }
    stream.pendingOutput.reserve(settings.responsePumpLimit);
    uint64_t budget = settings.responsePumpLimit;
    uint8_t piece[kResponseReadSize];
    bool ended = false;
    while (budget > 0) {
        const size_t asked = static_cast<size_t>(std::min<uint64_t>(budget, kResponseReadSize));
        size_t count = asked;
        bool more = false;
        if (!stream.responseBody->Read(piece, count, more, 0)) {
            stream.responseBodyFailed = true;
            ended = true;
            break;
        }
        if (stream.compressor) {
            std::string deflated;
            if (!stream.compressor->Deflate(piece, count, !more, deflated)) {
                stream.responseBodyFailed = true;
                ended = true;
                break;
            }
            stream.pendingOutput.insert(stream.pendingOutput.end(), deflated.begin(), deflated.end());
        } else {
            stream.pendingOutput.insert(stream.pendingOutput.end(), piece, piece + count);
        }
        if (!more) {
            ended = true;
            break;
        }
        budget -= count;
        if (count < asked) {
            break;
        }
    }
    if (ended) {
        stream.responseBody.reset();
        stream.compressor.reset();
    }
    return !stream.pendingOutput.empty();
}

}  // namespace Vesk
