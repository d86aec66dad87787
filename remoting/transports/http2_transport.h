// The local API's HTTP/2 transport (RFC 9113) and its factory. Http2Transport takes the connection
// preface and settings, cuts the received octets into frames, keeps the stream table, assembles
// each request from its header block (HPACK, hpack.h) and body, hands it to the routing of the
// HTTP base (HttpBaseTransport) and frames the answers as HEADERS and DATA under flow control.
// The frame layouts are in http2_frames.h.
//
// Files: http2_connection.cpp (factory, preface, frame loop, settings, error policy, closing),
// http2_streams.cpp (streams, request assembly, request bodies, flow control) and
// http2_responses.cpp (responses and response bodies).
//
// Everything runs on the server's "Remoting" thread; only the pipe of a request body that a
// handler reads as a stream is shared with the handler's thread (it has its own lock).
//
// Memory a client can make the transport hold is bounded before any request is authorised: the
// header block (at most the receive buffer size, across CONTINUATION frames), the decoded header
// list (the announced SETTINGS_MAX_HEADER_LIST_SIZE), a body collected in memory (the receive
// buffer size, else 413), the streams (SETTINGS_MAX_CONCURRENT_STREAMS, calls whose stream was
// reset included), streams reset without an answer, and the output waiting to be sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/system/ring_buffer.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_body_streams.h"
#include "remoting/http/http_response_support.h"
#include "remoting/http/http_transport_options.h"
#include "remoting/transports/hpack.h"
#include "remoting/transports/http2_frames.h"
#include "remoting/transports/http2_stream_ids.h"

namespace Vesk {

class RemotingServer;

// The HTTP transport settings followed by the fields of HTTP/2.
struct Http2TransportSettings : HttpTransportOptions {
    // Open client streams allowed; announced as SETTINGS_MAX_CONCURRENT_STREAMS.
    int32_t maxConcurrentStreams = 1024;
    // The HPACK decoder table size; announced as SETTINGS_HEADER_TABLE_SIZE.
    int32_t headerTableSize = 4096;
    // Refuse connections that are neither inside TLS nor allowed below.
    bool secureOnly = false;
    // With secureOnly, still accept plain connections from a local peer.
    bool allowInsecureLocal = false;
};

// What the client announced in its SETTINGS.
struct Http2PeerSettings {
    uint32_t headerTableSize = 4096;
    bool enablePush = true;
    int32_t maxConcurrentStreams = -1;  // no limit
    int32_t initialWindowSize = 65535;
    uint32_t maxFrameSize = 16384;
    uint32_t maxHeaderListSize = 0xFFFFFFFF;
};

// The request record of one stream: the HTTP request and its stream identifier.
struct Http2TransportRequest : HttpBaseTransportRequest {
    uint32_t streamId = 0;
};

// One client stream. The request belongs to the stream until a handler takes it (then `request`
// is null and `handlerRequest` points at it until its result has been written); the response
// state stays with the stream.
struct Http2Stream {
    enum State : int32_t { kIdle = 0, kOpen = 3, kHalfClosedRemote = 5 };
    enum Phase : int32_t {
        kPhaseNone = 0,
        kPhaseHeaders = 1,
        kPhaseData = 2,
        kPhaseTrailers = 3,
        kPhaseResponseStarted = 4,
        kPhaseResponseComplete = 5,
    };

    uint32_t streamId = 0;
    int32_t state = kIdle;
    int32_t phase = kPhaseNone;
    int64_t sendWindow = 0;  // may become negative after a SETTINGS change
    std::unique_ptr<HttpBaseTransportRequest> request;
    HttpBaseTransportRequest* handlerRequest = nullptr;  // set while a handler has the request
    bool requestReleased = false;

    // Request side.
    bool hasScheme = false;
    bool streamedBody = false;  // the route reads its body as a stream
    bool dispatched = false;
    bool interim100Sent = false;
    bool bodyRefused = false;  // answered 413: the rest of the body is dropped
    uint64_t contentLength = 0;
    bool hasContentLength = false;
    uint64_t bodyReceived = 0;
    std::shared_ptr<RequestBodyStream> bodyPipe;  // the transport's share of the body pipe

    // Response side.
    int32_t method = kHttpMethodNone;
    std::vector<uint8_t> pendingOutput;
    size_t sentOffset = 0;
    std::unique_ptr<RemotingBodyStream> responseBody;
    std::unique_ptr<DeflateStream> compressor;
    bool responseBodyFailed = false;  // the body stream failed: the stream ends with RST_STREAM

    bool InHandler() const noexcept { return handlerRequest != nullptr; }
};

class Http2Transport final : public HttpBaseTransport {
public:
    using Settings = Http2TransportSettings;
    using Request = HttpBaseTransportRequest;

    static constexpr const char kConnectionPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    static constexpr size_t kConnectionPrefaceSize = 24;
    // The largest frame the server accepts (its SETTINGS_MAX_FRAME_SIZE) and one frame with header.
    static constexpr uint32_t kMaxFrameSize = 16384;
    static constexpr size_t kMaxFrameWithHeader = kMaxFrameSize + kHttp2FrameHeaderSize;
    // Streams answered before the client ended them that are drained at a time; beyond this such
    // a stream is ended with RST_STREAM NO_ERROR and its rest no longer checked.
    static constexpr size_t kMaxDrainingStreams = 256;
    static constexpr int64_t kMaxWindow = 0x7FFFFFFF;
    // The connection's receive window is raised by this at once (65 535 to 2^31 - 1).
    static constexpr uint32_t kConnectionWindowIncrement = 0x7FFF0000;
    // Capacity of the pipe of a streamed request body.
    static constexpr uint64_t kBodyPipeSize = 65536;
    // Octets read from a response body stream at a time.
    static constexpr size_t kResponseReadSize = 16384;
    // While this much output waits to be sent, no further frame is read and no response data is
    // produced (PING, SETTINGS and DATA each make the server write).
    static constexpr size_t kOutputBacklogLimit = 1 << 20;
    // Streams the client may reset (or have refused) before their answer was written, beyond the
    // answers written since: more is a rapid-reset flood, answered with GOAWAY ENHANCE_YOUR_CALM.
    static constexpr int64_t kMaxUnansweredResets = 200;

    explicit Http2Transport(const Settings& settings);
    ~Http2Transport() override;

    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output, uint64_t& inputLimit,
                bool& wantsWrite, const uint8_t* data, size_t length) override;
    // HTTP/2 carries no events.
    void DeliverEvent(const RemotingQueuedEvent& event) override;
    bool CallFinished(RemotingFunctionCall* call) override;
    // Releases a request: ends its body pipe as aborted and detaches it from its stream.
    void DeleteRequest(RemotingRequest* request) override;
    // Aborts every request body pipe, then marks the transport closed.
    void OnClose() override;
    // Closes every stream (each request the transport holds is released once), frees the receive
    // buffer and resets the base.
    void Reset() override;

    bool SendResult(Request& request, RemotingResult& result, const uint8_t* body, size_t length,
                    std::unique_ptr<RemotingBodyStream> stream) override;
    // The answers the HTTP base writes itself (errors, hooks, OPTIONS, redirects, 417).
    bool SendRawResponse(Request& request, int32_t status, const uint8_t* body, size_t length,
                         const RemotingStringMap& extraHeaders, const std::string& errorCode,
                         const std::string& message) override;

    // ---- Connection (http2_connection.cpp).
    // GOAWAY with the last client stream, the code and the text, then closes.
    void SendGoAway(Http2ErrorCode code, const std::string& message);
    // A parse failure: connection errors close with GOAWAY, stream errors reset odd streams.
    void HandleFrameFailure(const Failure& failure, const Http2FrameHeader& header);

    // ---- Streams (http2_streams.cpp).
    void SendRstStream(uint32_t streamId, Http2ErrorCode code);
    void CloseStream(uint32_t streamId);
    void SendPendingData(Http2Stream& stream);
    void FlushPendingStreams();

    // ---- Responses (http2_responses.cpp).
    // True while the stream has response octets waiting in pendingOutput.
    bool RefillPendingOutput(Http2Stream& stream);

    // For tests and diagnostics.
    const Http2PeerSettings& GetPeerSettings() const noexcept { return peerSettings; }
    const Http2Stream* FindStream(uint32_t streamId) const;
    size_t GetOpenStreamCount() const noexcept { return static_cast<size_t>(openStreamCount); }
    int64_t GetConnectionSendWindow() const noexcept { return connectionSendWindow; }
    bool IsPrefaceDone() const noexcept { return prefaceDone; }

private:
    // Held while a frame, an input or a call is handled: streams closed meanwhile are freed, and
    // completed responses closed, when the outermost scope ends.
    class EntryScope {
    public:
        explicit EntryScope(Http2Transport& owner) : transport(owner) { ++transport.entryDepth; }
        ~EntryScope() { transport.LeaveEntry(); }
        EntryScope(const EntryScope&) = delete;
        EntryScope& operator=(const EntryScope&) = delete;

    private:
        Http2Transport& transport;
    };
    void LeaveEntry();
    // Frees the retired streams, keeping one (emptied) as spareStream.
    void ClearRetiredStreams();

    // Connection.
    bool HandleInitialFrame();
    void WriteServerPreface();
    void DispatchFrame(const Http2FrameHeader& header, const uint8_t* frame, size_t size);
    // False (after GOAWAY) when a header block is open and the frame is not its continuation.
    bool CheckInterleaving(const Http2FrameHeader& header);
    void ApplySettings(const Http2SettingsFrame& frame);
    bool OutputBacklogged(const std::vector<uint8_t>& output) const;
    void CountUnansweredReset();

    // Streams.
    Http2Stream* LookupStream(uint32_t streamId);
    bool IsIdleStreamId(uint32_t streamId) const;
    void HandleHeaders(const Http2HeadersFrame& frame);
    void HandleContinuation(const Http2ContinuationFrame& frame);
    void HandleData(const Http2DataFrame& frame);
    void HandleRstStream(const Http2RstStreamFrame& frame);
    void HandleWindowUpdate(const Http2WindowUpdateFrame& frame);
    // Appends a fragment to the open header block; false (after GOAWAY) when it grows too large.
    bool AppendHeaderFragment(std::span<const uint8_t> fragment);
    // Decodes the complete header block into decodedFields; false (after GOAWAY) on failure.
    bool DecodeHeaderBlock();
    // Moves the names and values out of the fields into the request.
    bool ApplyHeaderList(Http2Stream& stream, std::vector<HpackHeaderField>& fields);
    void RunBlockCompleteRule(Http2Stream& stream);
    void DispatchRequest(uint32_t streamId);
    void EndStreamedBody(Http2Stream& stream);
    // A body collected in memory that outgrows the receive buffer: 413, the rest drained.
    void RefuseLargeBody(Http2Stream& stream);
    // True when the stream was answered before the client ended it and its rest is being drained:
    // `length` more body octets came, and the stream ends with `endStream`. A body that breaks its
    // declared "content-length" resets the stream with PROTOCOL_ERROR.
    bool DrainAnsweredStream(uint32_t streamId, uint64_t length, bool endStream);
    // Whether a body of `received` octets (complete when `ended`) breaks the stream's declared
    // "content-length".
    static bool BreaksDeclaredLength(bool hasContentLength, uint64_t contentLength, uint64_t received, bool ended);
    // Phase 5: END_STREAM has been sent. The stream is closed at the end of the frame or call
    // being handled.
    void MarkResponseComplete(Http2Stream& stream);
    void CloseCompletedStreams();

    // Responses.
    void WriteResponse(RemotingResult& result, Http2Stream& stream, Request& request, const uint8_t* body,
                       size_t length, std::unique_ptr<RemotingBodyStream> bodyStream, bool ok);
    // The response's HEADERS, then its body as DATA as far as the windows allow.
    void WriteResponseFrames(Http2Stream& stream, int32_t status, const std::vector<HttpHeaderField>& fields,
                             const uint8_t* body, size_t length);
    void WriteHeaderBlock(uint32_t streamId, const std::vector<HpackHeaderField>& fields, bool endStream);
    // ":status" first, then the fields; fields that HTTP/2 forbids or that hold control characters
    // are dropped.
    void WriteResponseHeaderBlock(uint32_t streamId, int32_t status, const std::vector<HttpHeaderField>& fields,
                                  bool endStream);
    Http2Stream* StreamOfRequest(const RemotingRequest& request);

    Settings settings;
    std::unique_ptr<ByteRingBuffer> receiveBuffer;
    std::vector<uint8_t> outputBuffer;
    std::vector<uint8_t> headerBlockScratch;  // WriteHeaderBlock's encoding space
    // WriteResponse's fields; their views hold only while one response is written, the storage
    // stays for the next.
    ResponseHeaderList responseHeaders;
    HpackContext hpack;
    Http2PeerSettings peerSettings;
    std::vector<uint8_t> headerBlock;
    std::vector<HpackHeaderField> decodedFields;  // the last decoded header block, kept for its storage
    static constexpr size_t kKeptDecodedFieldCount = 64;
    uint32_t continuationStreamId = 0;
    using StreamMap = std::map<uint32_t, std::unique_ptr<Http2Stream>>;
    StreamMap streams;
    StreamMap::node_type spareStreamNode;  // the map node of a closed stream, for the next stream
    std::set<uint32_t> pendingOutputStreams;
    uint64_t openStreamCount = 0;
    uint32_t lastClientStreamId = 0;
    // Every stream the client has ended (END_STREAM received), also after it was closed.
    Http2StreamIdSet remoteEndedStreams;
    // Streams answered while the client still sends the request body (a routing error, a 413):
    // their remaining DATA (and trailers) are dropped quietly until the client ends the stream, and
    // still counted against the declared "content-length". No RST_STREAM NO_ERROR asks the client
    // to stop (RFC 9113 section 8.1 allows one): clients still uploading then discard the answer.
    struct DrainingStream {
        bool hasContentLength = false;
        uint64_t contentLength = 0;
        uint64_t received = 0;
        bool malformed = false;  // reset with PROTOCOL_ERROR: the rest is dropped unchecked
    };
    std::unordered_map<uint32_t, DrainingStream> drainingStreams;
    uint32_t lastServerStreamId = 0;
    int64_t connectionSendWindow = 65535;
    bool prefaceDone = false;

    // Calls whose stream was closed while their handler still runs: they count against the
    // concurrent-stream limit until they come back.
    uint64_t orphanedCalls = 0;
    int64_t unansweredResets = 0;
    std::vector<uint32_t> completedStreams;
    std::vector<uint32_t> closingStreams;  // CloseCompletedStreams' second list, kept for its storage
    // Streams closed while a frame or call is being handled; freed when that handling ends.
    std::vector<std::unique_ptr<Http2Stream>> retiredStreams;
    std::unique_ptr<Http2Stream> spareStream;  // a retired stream, emptied, for the next stream
    int32_t entryDepth = 0;
    std::array<uint8_t, kMaxFrameWithHeader> frameBuffer{};
};

class Http2TransportFactory final : public RemotingTransportFactory {
public:
    // baseUri (and apiDocsPath when not empty) get a leading and a trailing '/'.
    explicit Http2TransportFactory(Http2TransportSettings settings);

    // "h2" over TLS, "h2c" in name; the server also files the factory under the empty name.
    std::vector<std::string> ProtocolNames() const override { return {"h2", "h2c"}; }
    uint8_t Priority() const override { return 90; }
    // The API-document and asynchronous-operation routes are registered by their own modules.
    void Attach(RemotingServer& server) override;
    // At least 24 octets, the first 24 being the connection preface.
    bool Identify(const uint8_t* data, size_t length) override;
    // Fewer than 24 octets that begin the preface.
    bool MayIdentifyLater(const uint8_t* data, size_t length) override;
    // Null (logged) for a plain connection when only secured ones are allowed.
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override;

    const Http2TransportSettings& GetSettings() const noexcept { return settings; }

private:
    Http2TransportSettings settings;
};

}  // namespace Vesk
