// HTTP/2 answers: results (header fields, status defaults, the response hook, HEAD, compression),
// the answers the HTTP base writes itself, header blocks, and the draining of response body
// streams.
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "remoting/server/remoting_server.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/transports/http2_transport.h"

namespace Vesk {
namespace {

// Header fields that belong to one HTTP/1.1 connection; an HTTP/2 message with one is malformed.
bool IsConnectionSpecificResponseField(const std::string& name) {
    return name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
           name == "transfer-encoding" || name == "upgrade";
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
    RemotingStringMap headers = ResultResponseHeaders(result.GetResponseInfo(), format, request.responseContentEncoding);
    if (!bodyStream) {
        headers.try_emplace("content-length", std::to_string(length));
    }
    if (request.asyncOperationId != 0) {
        const std::string url = GetServer() != nullptr ? GetServer()->GetDescription().url : std::string();
        headers.try_emplace("location", AsyncStatusLocation(url, settings.baseUri, request.asyncOperationId));
    }
    if (!settings.cacheControl.empty()) {
        headers.try_emplace("cache-control", settings.cacheControl);
    }
    for (auto& [name, value] : BuildCorsHeaders(settings.allowedOrigins, request.headers, headers)) {
        headers.try_emplace(name, std::move(value));
    }
    int32_t status = result.GetResponseInfo().statusCode;
    if (status == 0) {
        status = !ok ? 400
                     : DefaultSuccessStatus(request.function, request.method, bodyStream != nullptr || length > 0);
    }
    std::string bodyBytes(reinterpret_cast<const char*>(body), body != nullptr ? length : 0);
    RunResponseHook(settings.responseHook, request, status, headers, bodyBytes, bodyStream);
    if (request.method != kHttpMethodHead) {
        stream.responseBody = std::move(bodyStream);
    } else {
        stream.compressor.reset();
    }
    WriteResponseFrames(stream, MakeFieldList(status, std::move(headers)),
                        reinterpret_cast<const uint8_t*>(bodyBytes.data()), bodyBytes.size());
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
    WriteResponseFrames(*stream, MakeFieldList(response.status, std::move(response.headers)),
                        reinterpret_cast<const uint8_t*>(response.body.data()), response.body.size());
    return true;
}

std::vector<HpackHeaderField> Http2Transport::MakeFieldList(int32_t status, RemotingStringMap&& headers) const {
    std::vector<HpackHeaderField> fields;
    fields.reserve(headers.size() + 1);
    fields.push_back({":status", std::to_string(status)});
    // The entries are taken out in the map's order and moved, not copied.
    for (auto position = headers.begin(); position != headers.end();) {
        auto entry = headers.extract(position++);
        if (!IsSafeHeaderField(entry.key(), entry.mapped()) || IsConnectionSpecificResponseField(entry.key())) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                       "Http2Transport: Dropping response header '%s' that HTTP/2 cannot carry.", entry.key().c_str());
            continue;
        }
        fields.push_back({std::move(entry.key()), std::move(entry.mapped())});
    }
    return fields;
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

void Http2Transport::WriteResponseFrames(Http2Stream& stream, const std::vector<HpackHeaderField>& fields,
                                         const uint8_t* body, size_t length) {
    stream.phase = Http2Stream::kPhaseResponseStarted;
    const bool head = stream.method == kHttpMethodHead;
    WriteHeaderBlock(stream.streamId, fields, head);
    if (head) {
        stream.responseBody.reset();
        MarkResponseComplete(stream);
        return;
    }
    if (length > 0) {
        stream.pendingOutput.insert(stream.pendingOutput.end(), body, body + length);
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
