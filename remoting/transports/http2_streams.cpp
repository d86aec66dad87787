// HTTP/2 streams: the stream table, HEADERS and CONTINUATION (header blocks and their decoding),
// the mapping of a header list onto the request, dispatch, request bodies (collected or streamed
// through a pipe), RST_STREAM, WINDOW_UPDATE, and sending under flow control.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/clocks.h"
#include "foundation/system/string_utils.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/transports/http2_transport.h"

namespace Vesk {
using namespace std::string_view_literals;

namespace {

bool IsOdd(uint32_t streamId) {
    return (streamId & 1u) != 0;
}

// RFC 9113 section 8.2.1: names are lower-case visible characters (':' only first); values hold no
// NUL, CR or LF and neither start nor end with blanks. The byte classes of both, as tables:
struct FieldTextClasses {
    std::array<bool, 256> name{};
    std::array<bool, 256> value{};
};

constexpr FieldTextClasses kFieldTextClasses = [] {
    FieldTextClasses classes;
    for (int c = 0; c < 256; ++c) {
        classes.name[static_cast<size_t>(c)] = c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z') && c != ':';
        classes.value[static_cast<size_t>(c)] = c != '\0' && c != '\r' && c != '\n';
    }
    return classes;
}();

bool IsValidFieldText(const HpackHeaderField& field) {
    const std::string_view name = field.name;
    if (name.empty()) {
        return false;
    }
    // Whole-text checks without early exits: header texts are short and almost always valid.
    bool valid = true;
#pragma GCC unroll 4
    for (size_t index = name.front() == ':' ? 1 : 0; index < name.size(); ++index) {
        valid &= kFieldTextClasses.name[static_cast<unsigned char>(name[index])];
    }
    const std::string_view value = field.value;
#pragma GCC unroll 4
    for (char c : value) {
        valid &= kFieldTextClasses.value[static_cast<unsigned char>(c)];
    }
    if (!value.empty()) {
        const char first = value.front();
        const char last = value.back();
        valid &= first != ' ' && first != '\t' && last != ' ' && last != '\t';
    }
    return valid;
}

// The pseudo-header fields a request may carry, one bit each.
constexpr uint32_t kPseudoMethod = 1;
constexpr uint32_t kPseudoScheme = 2;
constexpr uint32_t kPseudoPath = 4;
constexpr uint32_t kPseudoAuthority = 8;

// Names are compared as views: lengths first, and no strlen.
uint32_t PseudoHeaderBit(std::string_view name) {
    if (name == ":method"sv) {
        return kPseudoMethod;
    }
    if (name == ":scheme"sv) {
        return kPseudoScheme;
    }
    if (name == ":path"sv) {
        return kPseudoPath;
    }
    if (name == ":authority"sv) {
        return kPseudoAuthority;
    }
    return 0;
}

bool IsConnectionSpecificField(std::string_view name) {
    return name == "connection"sv || name == "proxy-connection"sv || name == "keep-alive"sv ||
           name == "transfer-encoding"sv || name == "upgrade"sv;
}

}  // namespace

Http2Stream* Http2Transport::LookupStream(uint32_t streamId) {
    auto found = streams.find(streamId);
    return found == streams.end() ? nullptr : found->second.get();
}

const Http2Stream* Http2Transport::FindStream(uint32_t streamId) const {
    auto found = streams.find(streamId);
    return found == streams.end() ? nullptr : found->second.get();
}

bool Http2Transport::IsIdleStreamId(uint32_t streamId) const {
    return IsOdd(streamId) ? streamId > lastClientStreamId : streamId > lastServerStreamId;
}

// ---- Header blocks.

bool Http2Transport::AppendHeaderFragment(std::span<const uint8_t> fragment) {
    if (headerBlock.size() + fragment.size() > settings.inputBufferSize) {
        SendGoAway(Http2ErrorCode::EnhanceYourCalm, "Header block too large");
        return false;
    }
    headerBlock.insert(headerBlock.end(), fragment.begin(), fragment.end());
    return true;
}

bool Http2Transport::DecodeHeaderBlock() {
    auto decoded = HpackDecodeInto(hpack, headerBlock.data(), headerBlock.size(),
                                   static_cast<uint64_t>(std::max<int32_t>(settings.headerTableSize, 0)),
                                   settings.inputBufferSize, decodedFields);
    continuationStreamId = 0;
    headerBlock.clear();
    if (decoded.IsFailed()) {
        const std::string message = decoded.GetFailure().GetMessage();
        // More than the announced SETTINGS_MAX_HEADER_LIST_SIZE is a limit, not a coding error.
        SendGoAway(message == "Header list too large" ? Http2ErrorCode::EnhanceYourCalm
                                                      : Http2ErrorCode::CompressionError,
                   message);
        return false;
    }
    return true;
}

void Http2Transport::HandleHeaders(const Http2HeadersFrame& frame) {
    const uint32_t id = frame.header.streamId;
    if (!IsOdd(id)) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream identifier");
        return;
    }
    if (continuationStreamId != 0 && continuationStreamId != id) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid frame interleaving");
        return;
    }
    continuationStreamId = id;
    if (!AppendHeaderFragment(frame.fragment)) {
        return;
    }
    const bool endHeaders = (frame.header.flags & kHttp2FlagEndHeaders) != 0;
    const bool endStream = (frame.header.flags & kHttp2FlagEndStream) != 0;
    // Decoded before any state check, so that the decoder table stays in step with the client.
    if (endHeaders && !DecodeHeaderBlock()) {
        return;
    }
    Http2Stream* stream = LookupStream(id);
    if (stream == nullptr && endHeaders && endStream && DrainAnsweredStream(id, 0, true)) {
        return;  // trailers of a body that was answered early
    }
    if (stream == nullptr) {
        if (id <= lastClientStreamId) {
            SendGoAway(Http2ErrorCode::ProtocolError, "Closed stream");
            return;
        }
        // Calls whose stream the client reset still run: they count too.
        if (openStreamCount + orphanedCalls >= static_cast<uint64_t>(std::max<int32_t>(settings.maxConcurrentStreams, 0))) {
            // The identifier is used up; the rest of an open block is still decoded, then dropped.
            lastClientStreamId = id;
            WriteRstStreamFrame(outputBuffer, id, static_cast<uint32_t>(Http2ErrorCode::RefusedStream));
            CountUnansweredReset();
            return;
        }
        std::unique_ptr<Http2Stream> created = spareStream ? std::move(spareStream) : std::make_unique<Http2Stream>();
        created->streamId = id;
        created->sendWindow = peerSettings.initialWindowSize;
        auto request = std::make_unique<Http2TransportRequest>();
        FillRequestOrigin(*request);
        request->startTime = static_cast<int64_t>(GetSteadyTimeSeconds() * 1e9);
        request->streamId = id;
        created->request = std::move(request);
        stream = created.get();
        if (spareStreamNode.empty()) {
            streams.emplace(id, std::move(created));
        } else {
            spareStreamNode.key() = id;
            spareStreamNode.mapped() = std::move(created);
            streams.insert(std::move(spareStreamNode));
        }
        ++openStreamCount;
    }
    if (stream->phase < Http2Stream::kPhaseResponseStarted && !stream->request && !stream->InHandler() &&
        !stream->dispatched) {
        SendRstStream(id, Http2ErrorCode::InternalError);
        return;
    }
    lastClientStreamId = std::max(lastClientStreamId, id);
    bool trailersAfterResponse = false;
    if (stream->state == Http2Stream::kIdle) {
        stream->state = Http2Stream::kOpen;
        stream->phase = Http2Stream::kPhaseHeaders;
    } else if (stream->state == Http2Stream::kOpen && endStream && stream->phase < Http2Stream::kPhaseTrailers) {
        stream->phase = Http2Stream::kPhaseTrailers;
    } else if (stream->state == Http2Stream::kOpen && endStream && stream->phase >= Http2Stream::kPhaseResponseStarted) {
        // Trailers of a streamed body whose handler has already answered.
        trailersAfterResponse = true;
    } else if (stream->state == Http2Stream::kOpen) {
        SendRstStream(id, Http2ErrorCode::ProtocolError);
        return;
    } else {
        SendRstStream(id, Http2ErrorCode::StreamClosed);
        return;
    }
    if (endStream) {
        // Before the header list is applied: an answer written meanwhile (a routing error) then
        // knows that the client has sent the whole request.
        stream->state = Http2Stream::kHalfClosedRemote;
    }
    if (endHeaders && !ApplyHeaderList(*stream, decodedFields)) {
        return;
    }
    if (endStream) {
        remoteEndedStreams.Insert(id);
    }
    if (trailersAfterResponse) {
        if (stream->bodyPipe) {
            stream->bodyPipe->Finish(true);
            stream->bodyPipe.reset();
        }
        return;
    }
    if (endHeaders) {
        RunBlockCompleteRule(*stream);
    }
}

void Http2Transport::HandleContinuation(const Http2ContinuationFrame& frame) {
    const uint32_t id = frame.header.streamId;
    if (!IsOdd(id)) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream identifier");
        return;
    }
    if (continuationStreamId == 0 || continuationStreamId != id) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid frame interleaving");
        return;
    }
    if (!AppendHeaderFragment(frame.fragment)) {
        return;
    }
    if ((frame.header.flags & kHttp2FlagEndHeaders) == 0) {
        return;
    }
    if (!DecodeHeaderBlock()) {
        return;
    }
    // A block of a stream that was refused or reset meanwhile has kept the decoder in step and is
    // dropped.
    Http2Stream* stream = LookupStream(id);
    if (stream == nullptr) {
        return;
    }
    if (!ApplyHeaderList(*stream, decodedFields)) {
        return;
    }
    if (stream->phase >= Http2Stream::kPhaseResponseStarted) {
        if (stream->state == Http2Stream::kHalfClosedRemote && stream->bodyPipe) {
            stream->bodyPipe->Finish(true);
            stream->bodyPipe.reset();
        }
        return;
    }
    RunBlockCompleteRule(*stream);
}

bool Http2Transport::ApplyHeaderList(Http2Stream& stream, std::vector<HpackHeaderField>& fields) {
    const uint32_t id = stream.streamId;
    // A trailer block of a request a handler already has is only checked.
    Request* request = stream.request.get();
    const bool trailers = stream.phase != Http2Stream::kPhaseHeaders;
    auto malformed = [&]() {
        SendRstStream(id, Http2ErrorCode::ProtocolError);
        return false;
    };
    if (request != nullptr && !trailers) {
        request->headers.reserve(request->headers.size() + fields.size());
    }
    // The "cookie" fields are joined into one (RFC 9113 section 8.2.3), after a value the request
    // may already have.
    std::string cookie;
    bool cookieSeen = false;
    bool regularSeen = false;
    uint32_t pseudoSeen = 0;
    for (HpackHeaderField& field : fields) {
        if (!IsValidFieldText(field)) {
            return malformed();
        }
        if (field.name.front() == ':') {
            if (trailers || regularSeen) {
                return malformed();
            }
            const uint32_t bit = PseudoHeaderBit(field.name);
            if (bit == 0 || (pseudoSeen & bit) != 0) {
                return malformed();
            }
            pseudoSeen |= bit;
            if (bit == kPseudoScheme) {
                stream.hasScheme = true;
            }
            if (request == nullptr) {
                continue;
            }
            if (bit == kPseudoMethod) {
                request->method = HttpMethodFromName(field.value);
                if (request->method == kHttpMethodNone) {
                    request->method = kHttpMethodOther;
                    request->customVerb = field.value;
                }
            } else if (bit == kPseudoPath) {
                request->uri = field.value;
            }
            request->headers.insert_or_assign(std::move(field.name), std::move(field.value));
            continue;
        }
        regularSeen = true;
        const std::string_view name = field.name;
        if (IsConnectionSpecificField(name) || (name == "te"sv && field.value != "trailers"sv)) {
            return malformed();
        }
        if (name == "cookie"sv) {
            if (!cookieSeen && request != nullptr) {
                auto present = request->headers.find(field.name);
                if (present != request->headers.end()) {
                    cookie = std::move(present->second);
                }
            }
            cookieSeen = true;
            if (!cookie.empty()) {
                cookie += "; ";
            }
            cookie += field.value;
            continue;
        }
        if (request != nullptr) {
            request->headers.insert_or_assign(std::move(field.name), std::move(field.value));
        }
    }
    if (request == nullptr) {
        return true;
    }
    if (cookieSeen && !cookie.empty()) {
        request->headers.insert_or_assign("cookie", std::move(cookie));
    }
    if (trailers) {
        return true;
    }
    auto length = request->headers.find("content-length");
    if (length != request->headers.end()) {
        stream.hasContentLength = true;
        stream.contentLength = std::strtoull(length->second.c_str(), nullptr, 10);
    }
    if (request->method != kHttpMethodNone && !request->uri.empty()) {
        if (!CheckBaseUri(*request)) {
            return false;
        }
        stream.streamedBody = request->functionInfo != nullptr && request->functionInfo->streamedBody;
    }
    return true;
}

void Http2Transport::RunBlockCompleteRule(Http2Stream& stream) {
    if (stream.phase == Http2Stream::kPhaseHeaders) {
        if (stream.state == Http2Stream::kHalfClosedRemote || stream.streamedBody) {
            DispatchRequest(stream.streamId);
        } else if (stream.hasContentLength && stream.contentLength > settings.inputBufferSize) {
            RefuseLargeBody(stream);
        }
        return;
    }
    if (stream.phase == Http2Stream::kPhaseTrailers) {
        if (stream.dispatched) {
            EndStreamedBody(stream);
        } else {
            DispatchRequest(stream.streamId);
        }
    }
}

// ---- Dispatch.

void Http2Transport::DispatchRequest(uint32_t streamId) {
    Http2Stream* stream = LookupStream(streamId);
    if (stream == nullptr || !stream->request || stream->dispatched) {
        return;
    }
    Request& request = *stream->request;
    if (request.method == kHttpMethodNone || !stream->hasScheme || request.uri.empty()) {
        SendRstStream(streamId, Http2ErrorCode::ProtocolError);
        return;
    }
    stream->dispatched = true;
    stream->method = request.method;
    if (stream->streamedBody) {
        auto pipe = std::make_shared<RequestBodyStream>(kBodyPipeSize);
        request.bodyStream = pipe;
        stream->bodyPipe = pipe;
        if (stream->state == Http2Stream::kHalfClosedRemote) {
            pipe->Finish(true);
            stream->bodyPipe.reset();
        }
    }
    if (stream->hasContentLength) {
        request.contentLength = stream->contentLength;
        // Without "content-length" any body length is fine (RFC 9113 section 8.1.1).
        if (!stream->streamedBody && request.body.size() != stream->contentLength) {
            SendRstStream(streamId, Http2ErrorCode::ProtocolError);
            return;
        }
    }
    auto expect = request.headers.find("expect");
    if (expect != request.headers.end()) {
        if (!EqualsNoCase(expect->second, "100-continue")) {
            WriteErrorResponse(request, 417, "BAD_REQUEST_HEADERS", "Unsupported Expect header value");
            return;
        }
        if (!stream->interim100Sent) {
            WriteHeaderBlock(streamId, {{":status", "100"}}, false);
            stream->interim100Sent = true;
        }
    }
    stream->handlerRequest = stream->request.get();
    const bool taken = HandleRequest(stream->request);
    // The stream object outlives this call even if it was closed meanwhile (retired streams).
    if (!taken) {
        stream->handlerRequest = nullptr;
    }
}

void Http2Transport::EndStreamedBody(Http2Stream& stream) {
    if (stream.bodyPipe) {
        stream.bodyPipe->Finish(true);
        stream.bodyPipe.reset();
    }
    if (stream.hasContentLength && stream.contentLength != 0 && stream.contentLength != stream.bodyReceived) {
        SendRstStream(stream.streamId, Http2ErrorCode::ProtocolError);
    }
}

void Http2Transport::RefuseLargeBody(Http2Stream& stream) {
    stream.bodyRefused = true;
    if (stream.request) {
        stream.request->body.clear();
        WriteErrorResponse(*stream.request, 413, "BAD_REQUEST_HEADERS", "Content length is too large");
    }
}

// ---- DATA, RST_STREAM, WINDOW_UPDATE.

void Http2Transport::HandleData(const Http2DataFrame& frame) {
    const uint32_t id = frame.header.streamId;
    if (!IsOdd(id)) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream identifier");
        return;
    }
    if (!CheckInterleaving(frame.header)) {
        return;
    }
    // The client is never throttled: every DATA octet is credited back at once.
    if (frame.header.length != 0) {
        WriteWindowUpdateFrame(outputBuffer, 0, frame.header.length);
        WriteWindowUpdateFrame(outputBuffer, id, frame.header.length);
    }
    const bool endStream = (frame.header.flags & kHttp2FlagEndStream) != 0;
    Http2Stream* stream = LookupStream(id);
    if (stream == nullptr && DrainAnsweredStream(id, frame.data.size(), endStream)) {
        return;
    }
    if (stream == nullptr) {
        if (remoteEndedStreams.Contains(id)) {
            SendGoAway(Http2ErrorCode::ProtocolError, "Closed stream");
        } else if (id <= lastClientStreamId) {
            SendRstStream(id, Http2ErrorCode::StreamClosed);
        } else {
            SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream state");
        }
        return;
    }
    if (stream->state != Http2Stream::kOpen) {
        SendRstStream(id, Http2ErrorCode::StreamClosed);
        return;
    }
    if (stream->bodyRefused) {
        // The 413 is on its way; the rest of the body is read and dropped.
        stream->bodyReceived += frame.data.size();
        if (BreaksDeclaredLength(stream->hasContentLength, stream->contentLength, stream->bodyReceived, endStream)) {
            SendRstStream(id, Http2ErrorCode::ProtocolError);
            return;
        }
        if (endStream) {
            stream->state = Http2Stream::kHalfClosedRemote;
            remoteEndedStreams.Insert(id);
        }
        return;
    }
    if (stream->phase == Http2Stream::kPhaseHeaders) {
        stream->phase = Http2Stream::kPhaseData;
    } else if (stream->phase != Http2Stream::kPhaseData) {
        SendRstStream(id, Http2ErrorCode::ProtocolError);
        return;
    }
    if (stream->bodyPipe) {
        stream->bodyPipe->Write(frame.data.data(), frame.data.size());
    } else if (stream->request && !stream->dispatched) {
        if (stream->request->body.size() + frame.data.size() > settings.inputBufferSize) {
            RefuseLargeBody(*stream);
            if (endStream) {
                stream->state = Http2Stream::kHalfClosedRemote;
                remoteEndedStreams.Insert(id);
            }
            return;
        }
        stream->request->body.append(reinterpret_cast<const char*>(frame.data.data()), frame.data.size());
    } else {
        SendRstStream(id, Http2ErrorCode::InternalError);
        return;
    }
    stream->bodyReceived += frame.data.size();
    if (!endStream) {
        return;
    }
    stream->state = Http2Stream::kHalfClosedRemote;
    if (stream->dispatched) {
        const bool lengthMismatch = stream->hasContentLength && stream->contentLength != 0 &&
                                    stream->contentLength != stream->bodyReceived;
        EndStreamedBody(*stream);
        if (lengthMismatch) {
            return;
        }
    } else {
        DispatchRequest(id);
    }
    remoteEndedStreams.Insert(id);
}

bool Http2Transport::DrainAnsweredStream(uint32_t streamId, uint64_t length, bool endStream) {
    auto found = drainingStreams.find(streamId);
    if (found == drainingStreams.end()) {
        return false;
    }
    DrainingStream& draining = found->second;
    draining.received += length;
    if (!draining.malformed &&
        BreaksDeclaredLength(draining.hasContentLength, draining.contentLength, draining.received, endStream)) {
        // A malformed request, answered or not (RFC 9113 section 8.1.1).
        draining.malformed = true;
        WriteRstStreamFrame(outputBuffer, streamId, static_cast<uint32_t>(Http2ErrorCode::ProtocolError));
    }
    if (endStream) {
        drainingStreams.erase(found);
        remoteEndedStreams.Insert(streamId);
    }
    return true;
}

bool Http2Transport::BreaksDeclaredLength(bool hasContentLength, uint64_t contentLength, uint64_t received,
                                          bool ended) {
    return hasContentLength && (received > contentLength || (ended && received != contentLength));
}

void Http2Transport::HandleRstStream(const Http2RstStreamFrame& frame) {
    if (!CheckInterleaving(frame.header)) {
        return;
    }
    const uint32_t id = frame.header.streamId;
    if (IsIdleStreamId(id)) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream");
        return;
    }
    Http2Stream* stream = LookupStream(id);
    if (stream == nullptr || !IsOdd(id)) {
        drainingStreams.erase(id);
        return;
    }
    const bool unanswered = stream->phase < Http2Stream::kPhaseResponseComplete;
    CloseStream(id);
    if (unanswered) {
        CountUnansweredReset();
    }
}

void Http2Transport::HandleWindowUpdate(const Http2WindowUpdateFrame& frame) {
    if (!CheckInterleaving(frame.header)) {
        return;
    }
    const uint32_t id = frame.header.streamId;
    if (IsIdleStreamId(id)) {
        SendGoAway(Http2ErrorCode::ProtocolError, "Invalid stream");
        return;
    }
    if (id == 0) {
        if (frame.increment > kMaxWindow - connectionSendWindow) {
            SendGoAway(Http2ErrorCode::FlowControlError, "Invalid flow control window");
            return;
        }
        connectionSendWindow += frame.increment;
        FlushPendingStreams();
        return;
    }
    Http2Stream* stream = LookupStream(id);
    if (stream == nullptr) {
        return;
    }
    if (stream->sendWindow > 0 && frame.increment > kMaxWindow - stream->sendWindow) {
        SendRstStream(id, Http2ErrorCode::FlowControlError);
        return;
    }
    stream->sendWindow += frame.increment;
    if (stream->sendWindow > 0 && connectionSendWindow > 0 && stream->phase == Http2Stream::kPhaseResponseStarted) {
        RefillPendingOutput(*stream);
        SendPendingData(*stream);
    }
}

// ---- Closing and releasing.

void Http2Transport::SendRstStream(uint32_t streamId, Http2ErrorCode code) {
    WriteRstStreamFrame(outputBuffer, streamId, static_cast<uint32_t>(code));
    CloseStream(streamId);
}

void Http2Transport::CloseStream(uint32_t streamId) {
    auto found = streams.find(streamId);
    if (found == streams.end()) {
        return;
    }
    // A header block still open for this stream stays open: its remaining fragments are decoded
    // (and dropped) so that the decoder table stays in step.
    Http2Stream& stream = *found->second;
    if (IsOdd(streamId) && openStreamCount > 0) {
        --openStreamCount;
    }
    if (stream.bodyPipe) {
        stream.bodyPipe->Finish(false);
        stream.bodyPipe.reset();
    }
    if (stream.InHandler()) {
        // The request stays with its call; it is released when the call comes back.
        stream.handlerRequest = nullptr;
        ++orphanedCalls;
    }
    pendingOutputStreams.erase(streamId);
    retiredStreams.push_back(std::move(found->second));
    auto node = streams.extract(found);
    if (spareStreamNode.empty()) {
        spareStreamNode = std::move(node);
    }
    if (entryDepth == 0) {
        ClearRetiredStreams();
    }
}

void Http2Transport::DeleteRequest(RemotingRequest* request) {
    if (request == nullptr) {
        return;
    }
    if (auto* http2Request = dynamic_cast<Http2TransportRequest*>(request)) {
        Http2Stream* stream = LookupStream(http2Request->streamId);
        if (stream != nullptr && stream->handlerRequest == request) {
            stream->handlerRequest = nullptr;
            stream->requestReleased = true;
            if (stream->bodyPipe) {
                stream->bodyPipe->Finish(false);
                stream->bodyPipe.reset();
            }
        } else if (orphanedCalls > 0) {
            --orphanedCalls;
        }
    }
    delete request;
}

void Http2Transport::MarkResponseComplete(Http2Stream& stream) {
    if (stream.phase == Http2Stream::kPhaseResponseComplete) {
        return;
    }
    stream.phase = Http2Stream::kPhaseResponseComplete;
    pendingOutputStreams.erase(stream.streamId);
    if (stream.state == Http2Stream::kOpen) {
        // Answered before the client ended the request: the rest of its body is drained and checked.
        if (drainingStreams.size() < kMaxDrainingStreams) {
            drainingStreams[stream.streamId] =
                DrainingStream{stream.hasContentLength, stream.contentLength, stream.bodyReceived, false};
        } else {
            // The answer is complete: the client may stop sending the body (RFC 9113 section 8.1).
            WriteRstStreamFrame(outputBuffer, stream.streamId, static_cast<uint32_t>(Http2ErrorCode::NoError));
        }
    }
    if (unansweredResets > 0) {
        --unansweredResets;
    }
    completedStreams.push_back(stream.streamId);
}

void Http2Transport::CloseCompletedStreams() {
    // The two lists trade their storage; a nested call finds the spare one taken and uses its own.
    std::vector<uint32_t> ids;
    ids.swap(closingStreams);
    while (!completedStreams.empty()) {
        ids.clear();
        ids.swap(completedStreams);
        for (uint32_t id : ids) {
            const Http2Stream* stream = LookupStream(id);
            if (stream != nullptr && stream->phase == Http2Stream::kPhaseResponseComplete) {
                CloseStream(id);
            }
        }
    }
    ids.clear();
    closingStreams.swap(ids);
}

// ---- Sending under flow control.

void Http2Transport::SendPendingData(Http2Stream& stream) {
    if (stream.phase != Http2Stream::kPhaseResponseStarted) {
        return;
    }
    for (;;) {
        const size_t available = stream.pendingOutput.size() - stream.sentOffset;
        const int64_t windows = std::min(std::max<int64_t>(stream.sendWindow, 0), connectionSendWindow);
        const size_t n = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(windows, 0),
                                                               static_cast<int64_t>(available)));
        if (n == 0) {
            if (stream.pendingOutput.empty() && !stream.responseBody) {
                if (stream.responseBodyFailed) {
                    // A body that failed part-way must not look complete to the client.
                    SendRstStream(stream.streamId, Http2ErrorCode::InternalError);
                    return;
                }
                WriteDataFrames(outputBuffer, nullptr, 0, nullptr, 0, stream.streamId, peerSettings.maxFrameSize,
                                true);
                MarkResponseComplete(stream);
            }
            return;
        }
        WriteDataFrames(outputBuffer, stream.pendingOutput.data() + stream.sentOffset, n, nullptr, 0, stream.streamId,
                        peerSettings.maxFrameSize, false);
        connectionSendWindow -= static_cast<int64_t>(n);
        stream.sendWindow -= static_cast<int64_t>(n);
        stream.sentOffset += n;
        if (stream.sentOffset == stream.pendingOutput.size()) {
            stream.pendingOutput.clear();
            stream.pendingOutput.shrink_to_fit();
            stream.sentOffset = 0;
            RefillPendingOutput(stream);
        }
    }
}

void Http2Transport::FlushPendingStreams() {
    const std::vector<uint32_t> ids(pendingOutputStreams.begin(), pendingOutputStreams.end());
    for (uint32_t id : ids) {
        Http2Stream* stream = LookupStream(id);
        if (stream == nullptr) {
            pendingOutputStreams.erase(id);
            continue;
        }
        RefillPendingOutput(*stream);
        SendPendingData(*stream);
    }
}

}  // namespace Vesk
