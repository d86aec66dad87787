// The HTTP/1.1 transport of the local API and its factory. The transport frames requests from the
// connection's input (request line, header fields, Content-Length or chunked bodies,
// "100-continue"), hands each one to routing, keeps one call in flight while later pipelined
// requests wait in the input buffer, and writes responses, streamed request bodies and chunked
// response streams.
//
// Everything runs on the server's "Remoting" thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/system/ring_buffer.h"
#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_body_streams.h"
#include "remoting/http/http_response_support.h"
#include "remoting/http/http_transport_options.h"
#include "remoting/server/remoting_transport.h"

namespace Vesk {

class HttpTransport final : public HttpBaseTransport {
public:
    // A header section (request line and final empty line included) must end within this many
    // bytes of the start of a request.
    static constexpr size_t kMaxHeaderSection = 16383;
    // Bytes of a request searched for the end of its header section at first.
    static constexpr size_t kHeaderWindow = 1024;
    // While this much output waits to be sent, no further pipelined request is taken (and, its
    // input buffer full, the connection is not read): a client that does not read its answers
    // cannot make the server hold an unbounded pile of them.
    static constexpr size_t kOutputBacklogLimit = 1 << 20;

    explicit HttpTransport(const HttpTransportOptions& options);
    ~HttpTransport() override;

    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output, uint64_t& inputLimit,
                bool& wantsWrite, const uint8_t* data, size_t length) override;
    void DeliverEvent(const RemotingQueuedEvent& event) override;
    bool CallFinished(RemotingFunctionCall* call) override;
    void OnClose() override;
    void Reset() override;

    bool SendResult(Request& request, RemotingResult& result, const uint8_t* body, size_t length,
                    std::unique_ptr<RemotingBodyStream> stream) override;
    bool SendRawResponse(Request& request, int32_t status, const uint8_t* body, size_t length,
                         const RemotingStringMap& extraHeaders, const std::string& errorCode,
                         const std::string& message) override;

    // ---- Request framing.
    // Looks for the end of the next request's header section and parses the request; false when
    // parsing must wait for more input or the connection closes.
    bool FindEndOfHeaders();
    bool ParseRequest(std::unique_ptr<Request>& request, const std::vector<std::string>& lines);
    bool CheckExpectAndTransferEncoding(Request& request);
    bool ReadBody(Request& request, bool& complete);
    bool TakeBody(Request& request);

    enum class ChunkedBodyStatus { Complete, Incomplete, Invalid };
    // Walks a chunked body in the input buffer from `startOffset`: copies the data into
    // `destination` (up to its size; may be null), sums the chunk sizes into `length`, and on
    // completion sets `consumed` to the bytes from `startOffset` through the final empty line.
    ChunkedBodyStatus ParseChunkedBody(std::string* destination, uint64_t& length, uint64_t& consumed,
                                       uint64_t startOffset, RemotingStringMap& trailers);

    // ---- Body streams.
    bool FeedBodyStream();
    bool FeedChunkedBodyStream();
    bool PumpResponseStream();
    void FinishResponseStream();
    void ResetStreamState();
    // "%x\r\n", the bytes, "\r\n"; an empty piece that is not the last writes nothing.
    void WriteChunk(const void* data, size_t length, bool last);

    // ---- Answers.
    void WriteResponse(RemotingResult& result, Request& request, const uint8_t* body, size_t length,
                       std::unique_ptr<RemotingBodyStream> stream, bool ok);

    uint64_t BufferedInput() const { return input.Available(); }

private:
    // Consume buffered input. Whatever the scans of the next header section and of a chunked body
    // had found starts again from the new front.
    void ConsumeInput(uint64_t count);
    uint64_t ReadInput(void* destination, uint64_t count);

    void AppendOutput(const void* data, size_t length);
    void AppendOutput(const std::string& text) { AppendOutput(text.data(), text.size()); }
    void WriteHead(int32_t status, const std::vector<HttpHeaderField>& headers);
    void WriteHead(int32_t status, const RemotingStringMap& headers);
    void StartRequestBodyStream(Request& request);

    ByteRingBuffer input;
    std::vector<uint8_t> outputBuffer;
    // WriteResponse's fields; their views hold only while one response is written, the storage
    // stays for the next.
    ResponseHeaderList responseHeaders;
    // The start of the next request copied out of the ring, as far as it has been searched for the
    // end of its header section without finding it (headerSearched bytes; a NUL byte among them
    // means it will not be found): more input is searched from there on, not from the start.
    std::vector<char> headerCopy;
    uint64_t headerSearched = 0;
    uint64_t foundHeaderLength = 0;  // the section's length, once found
    bool headerHasNul = false;
    std::vector<std::string> headerLines;  // its lines
    // Where the last measuring walk over a chunked body stopped (offsets from the input's front).
    struct ChunkWalk {
        bool valid = false;
        uint64_t startOffset = 0;
        uint64_t position = 0;
        uint64_t length = 0;
    };
    ChunkWalk chunkWalk;
    std::string chunkScratch;  // the window of the chunk walks
    BodyStreamState streamState;
    bool continueSent = false;
    bool callInFlight = false;
    bool closeAfterResponse = false;
};

class RemotingServer;

class HttpTransportFactory final : public RemotingTransportFactory {
public:
    // `secureOnly` refuses plain connections unless `allowLocalPlainHttp` is set and the peer is
    // local. The base URI and API-document path are normalised to begin and end with '/'.
    HttpTransportFactory(HttpTransportOptions options, bool secureOnly, bool allowLocalPlainHttp);

    std::vector<std::string> ProtocolNames() const override { return {"http/1.1"}; }
    uint8_t Priority() const override { return 80; }
    void Attach(RemotingServer& server) override;
    // Bytes scanned for "HTTP/": a header section (kMaxHeaderSection) and one more.
    static constexpr size_t kIdentifyScan = HttpTransport::kMaxHeaderSection + 1;

    // "HTTP/" within the first 16384 bytes; or 16384 bytes that begin with a method and a space
    // (a request line too long to take, which the transport answers 400).
    bool Identify(const uint8_t* data, size_t length) override;
    // Fewer than 16384 bytes that may begin with a method and a space.
    bool MayIdentifyLater(const uint8_t* data, size_t length) override;
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override;

    const HttpTransportOptions& GetOptions() const noexcept { return options; }

private:
    HttpTransportOptions options;
    bool secureOnly;
    bool allowLocalPlainHttp;
};

}  // namespace Vesk
