// HTTP/1.1 request framing: the input buffer, header sections, Content-Length and chunked bodies,
// "100-continue", one call in flight at a time; and the transport factory.
#include "remoting/http/http_transport.h"

#include "remoting/docs/api_document_routes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/clocks.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "remoting/http/http_chunking.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

bool RequestHasBody(const HttpBaseTransportRequest& request) {
    if (request.headers.count("transfer-encoding") != 0) {
        return true;
    }
    auto length = request.headers.find("content-length");
    return length != request.headers.end() && !length->second.empty() && length->second != "0";
}

// Whether the bytes begin with a method: one or more token characters, then a space (which may
// be still to come unless `spaceRequired`).
bool BeginsWithMethod(const uint8_t* data, size_t length, bool spaceRequired) {
    size_t index = 0;
    while (index < length && IsHttpTokenChar(static_cast<char>(data[index]))) {
        ++index;
    }
    if (index == length) {
        return !spaceRequired;
    }
    return index > 0 && data[index] == ' ';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// ---- Chunk framing shared by whole and streamed chunked bodies.

namespace HttpChunking {

Step ReadSizeLine(std::string_view data, size_t position, uint64_t limit, uint64_t& size, size_t& dataStart) {
    size_t p = position;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\t')) {
        ++p;
    }
    size = 0;
    size_t digits = 0;
    while (p < data.size() && HexValue(data[p]) >= 0) {
        size = std::min<uint64_t>(size * 16 + static_cast<uint64_t>(HexValue(data[p])), UINT32_MAX);
        ++p;
        ++digits;
    }
    if (p >= data.size()) {
        return Step::Incomplete;
    }
    if (data[p] == ';') {
        p = data.find('\r', p);
        if (p == std::string_view::npos) {
            return Step::Incomplete;
        }
    }
    if (data[p] != '\r' || digits == 0 || size > limit) {
        return Step::Invalid;
    }
    const uint64_t needed = size == 0 ? 2 : size + 4;
    if (data.size() - p < needed) {
        return Step::Incomplete;
    }
    if (data[p + 1] != '\n') {
        return Step::Invalid;
    }
    dataStart = p + 2;
    if (size != 0 && (data[dataStart + size] != '\r' || data[dataStart + size + 1] != '\n')) {
        return Step::Invalid;
    }
    return Step::Ok;
}

Step ReadTrailers(std::string_view data, size_t position, RemotingStringMap* trailers, size_t& end) {
    std::vector<std::string> lines;
    size_t p = position;
    for (;;) {
        if (data.size() - std::min(p, data.size()) < 2) {
            return Step::Incomplete;
        }
        if (data[p] == '\r') {
            if (data[p + 1] != '\n') {
                return Step::Invalid;
            }
            end = p + 2;
            break;
        }
        const size_t lineEnd = data.find('\r', p);
        if (lineEnd == std::string_view::npos || lineEnd + 1 >= data.size()) {
            return Step::Incomplete;
        }
        if (data[lineEnd + 1] != '\n') {
            return Step::Invalid;
        }
        lines.emplace_back(data.substr(p, lineEnd - p));
        p = lineEnd + 2;
    }
    RemotingStringMap fields;
    if (!ParseHeaderLines(fields, lines, 0)) {
        return Step::Invalid;
    }
    if (trailers != nullptr) {
        for (auto& [name, value] : fields) {
            auto [position2, inserted] = trailers->try_emplace(name, value);
            if (!inserted) {
                position2->second.append(", ").append(value);
            }
        }
    }
    return Step::Ok;
}

BufferedWindow::BufferedWindow(const ByteRingBuffer& source, std::string& scratchText, uint64_t offset)
    : ring(source), scratch(scratchText), start(offset) {
    scratch.clear();
}

bool BufferedWindow::Grow() {
    const uint64_t offset = Offset();
    const uint64_t held = scratch.size() - position;
    const uint64_t stored = ring.Available();
    if (offset + held >= stored) {
        return false;
    }
    const uint64_t length = std::min<uint64_t>(stored - offset, std::max<uint64_t>(2 * held, kMinimumSize));
    scratch.resize(static_cast<size_t>(length));
    ring.PeekAt(offset, scratch.data(), length);
    start = offset;
    position = 0;
    return true;
}

}  // namespace HttpChunking

HttpTransport::HttpTransport(const HttpTransportOptions& transportOptions)
    : HttpBaseTransport(transportOptions), input(transportOptions.inputBufferSize) {}

HttpTransport::~HttpTransport() {
    ResetStreamState();
}

void HttpTransport::ConsumeInput(uint64_t count) {
    input.Skip(count);
    headerSearched = 0;
    foundHeaderLength = 0;
    headerHasNul = false;
    chunkWalk = ChunkWalk();
}

uint64_t HttpTransport::ReadInput(void* destination, uint64_t count) {
    const uint64_t read = input.Read(destination, count);
    ConsumeInput(0);
    return read;
}

void HttpTransport::AppendOutput(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    outputBuffer.insert(outputBuffer.end(), bytes, bytes + length);
}

void HttpTransport::OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output,
                           uint64_t& inputLimit, bool& wantsWrite, const uint8_t* data, size_t length) {
    wantsWrite = false;
    if (data != nullptr && length > 0) {
        input.Write(data, length);
    }
    if (streamState.requestStream) {
        const bool streaming = streamState.chunked ? FeedChunkedBodyStream() : FeedBodyStream();
        wantsWrite = wantsWrite || streaming;
    }
    while (!callInFlight && !streamState.responseStream) {
        if (!IsAlive() || output.size() + outputBuffer.size() >= kOutputBacklogLimit) {
            break;
        }
        if (!FindEndOfHeaders() || !IsAlive()) {
            break;
        }
        if (!readyCalls.empty()) {
            calls.push_back(readyCalls.front());
            readyCalls.pop_front();
            callInFlight = true;
        }
    }
    if (PumpResponseStream()) {
        wantsWrite = true;
    }
    if (streamState.requestStream) {
        wantsWrite = true;
    }
    if (!outputBuffer.empty()) {
        output.insert(output.end(), outputBuffer.begin(), outputBuffer.end());
        outputBuffer.clear();
    }
    inputLimit = input.FreeSpace();
}

void HttpTransport::DeliverEvent(const RemotingQueuedEvent&) {}

bool HttpTransport::CallFinished(RemotingFunctionCall* call) {
    if (call != nullptr && (call->function != nullptr || !call->batchItems.empty())) {
        callInFlight = false;
    }
    return HttpBaseTransport::CallFinished(call);
}

void HttpTransport::OnClose() {
    ResetStreamState();
    RemotingTransport::OnClose();
}

void HttpTransport::Reset() {
    ConsumeInput(input.Available());
    ResetStreamState();
    outputBuffer.clear();
    continueSent = false;
    callInFlight = false;
    closeAfterResponse = false;
    RemotingTransport::Reset();
}

bool HttpTransport::FindEndOfHeaders() {
    if (input.IsEmpty()) {
        return false;
    }
    // A member buffer, kept between requests: no allocation per request.
    if (headerCopy.size() < kMaxHeaderSection) {
        headerCopy.resize(kMaxHeaderSection);
    }
    char* copy = headerCopy.data();
    const uint64_t limit = std::min<uint64_t>(input.Available(), kMaxHeaderSection);
    // The header section ends at the first empty line, searched only up to a NUL byte (which no
    // valid header section holds). Only bytes not searched before are copied and searched, in
    // windows that grow with what has been searched: a request costs about its own length, not
    // that of the requests buffered behind it.
    // A section found before (its request waits for the rest of its body) is still in the copy.
    const char* end = foundHeaderLength != 0 ? copy + foundHeaderLength - 4 : nullptr;
    while (end == nullptr && !headerHasNul && headerSearched < limit) {
        const uint64_t window = std::min<uint64_t>(limit, std::max<uint64_t>(2 * headerSearched, kHeaderWindow));
        input.PeekAt(headerSearched, copy + headerSearched, window - headerSearched);
        const void* nul = std::memchr(copy + headerSearched, '\0', window - headerSearched);
        const uint64_t searchable = nul != nullptr ? static_cast<uint64_t>(static_cast<const char*>(nul) - copy) : window;
        const uint64_t from = headerSearched >= 3 ? headerSearched - 3 : 0;
        if (searchable > from) {
            end = static_cast<const char*>(memmem(copy + from, searchable - from, "\r\n\r\n", 4));
        }
        if (end == nullptr) {
            headerHasNul = nul != nullptr;
            headerSearched = window;
        }
    }
    if (end == nullptr) {
        if (input.Available() >= kMaxHeaderSection) {
            Request request;
            FillRequestOrigin(request);
            WriteErrorResponse(request, 400, "BAD_REQUEST_HEADERS", "Couldn't find end of request headers");
            OnClose();
        }
        return false;
    }
    auto request = std::make_unique<Request>();
    FillRequestOrigin(*request);
    request->startTime = static_cast<int64_t>(GetSteadyTimeSeconds() * 1e9);
    foundHeaderLength = static_cast<uint64_t>(end - copy) + 4;
    request->headerLength = static_cast<uint32_t>(foundHeaderLength);
    // The lines of the section, into strings that keep their storage from request to request.
    const std::string_view section(copy, static_cast<size_t>(end - copy));
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t lineEnd = section.find("\r\n", start);
        const std::string_view line = section.substr(start, lineEnd == std::string_view::npos ? section.npos
                                                                                                : lineEnd - start);
        if (count == headerLines.size()) {
            headerLines.emplace_back();
        }
        headerLines[count++].assign(line.data(), line.size());
        if (lineEnd == std::string_view::npos) {
            break;
        }
        start = lineEnd + 2;
    }
    headerLines.resize(count);
    return ParseRequest(request, headerLines);
}

bool HttpTransport::ParseRequest(std::unique_ptr<Request>& request, const std::vector<std::string>& lines) {
    bool bodyMeasured = false;
    auto failed = [&](bool closeUnreadBody) {
        if (closeUnreadBody && !bodyMeasured && RequestHasBody(*request)) {
            // The body's bytes would be taken for the next request: close instead.
            OnClose();
        }
        ConsumeInput(request->headerLength + (bodyMeasured ? request->contentLength : 0));
        continueSent = false;
        return true;
    };
    if (!ParseHeaderLines(request->headers, lines, 1)) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST_HEADERS", "Invalid headers");
        OnClose();
        return failed(false);
    }
    // Exactly three parts separated by single spaces: method, target, version.
    const std::string_view requestLine = lines[0];
    const size_t firstSpace = requestLine.find(' ');
    const size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    const bool threeParts =
        secondSpace != std::string_view::npos && requestLine.find(' ', secondSpace + 1) == std::string_view::npos;
    if (!threeParts || requestLine.substr(secondSpace + 1).compare(0, 7, "HTTP/1.") != 0) {
        WriteErrorResponse(*request, 400, "BAD_REQUEST_HEADERS", "Invalid request line");
        OnClose();
        return failed(false);
    }
    const std::string_view method = requestLine.substr(0, firstSpace);
    request->method = HttpMethodFromName(method);
    if (request->method == kHttpMethodNone) {
        request->method = kHttpMethodOther;
        request->customVerb.assign(method);
    }
    request->uri.assign(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    const bool hasLength = request->headers.count("content-length") != 0;
    const bool hasCoding = request->headers.count("transfer-encoding") != 0;
    if (hasLength && hasCoding) {
        // Two framings disagree about where the body ends.
        WriteErrorResponse(*request, 400, "BAD_REQUEST_HEADERS", "Invalid headers");
        OnClose();
        return failed(false);
    }
    if (!CheckExpectAndTransferEncoding(*request)) {
        return failed(true);
    }
    if (!CheckBaseUri(*request)) {
        return failed(true);
    }
    const bool streamed = request->functionInfo != nullptr && request->functionInfo->streamedBody;
    if (!hasLength && !hasCoding) {
        ConsumeInput(request->headerLength);
        if (streamed) {
            auto stream = std::make_shared<RequestBodyStream>(0);
            stream->Finish(true);
            request->bodyStream = stream;
        }
        HandleRequest(request);
        return true;
    }
    if (!continueSent && request->headers.count("expect") != 0) {
        AppendOutput("HTTP/1.1 100 Continue\r\n\r\n", 25);
        continueSent = true;
    }
    bool complete = false;
    if (!ReadBody(*request, complete)) {
        bodyMeasured = true;
        return failed(false);
    }
    if (complete && TakeBody(*request)) {
        continueSent = false;
        HandleRequest(request);
        return true;
    }
    return false;
}

bool HttpTransport::CheckExpectAndTransferEncoding(Request& request) {
    auto expect = request.headers.find("expect");
    if (expect != request.headers.end() && !EqualsNoCase(expect->second, "100-continue")) {
        WriteErrorResponse(request, 417, "BAD_REQUEST_HEADERS", "Unsupported Expect header value");
        return false;
    }
    auto coding = request.headers.find("transfer-encoding");
    if (coding != request.headers.end()) {
        const std::string& value = coding->second;
        if (!value.empty() && !EqualsNoCase(value, "identity") && !EqualsNoCase(value, "chunked")) {
            WriteErrorResponse(request, 501, "BAD_REQUEST_HEADERS", "Unsupported transfer encoding");
            return false;
        }
        request.chunked = EqualsNoCase(value, "chunked");
    }
    auto connection = request.headers.find("connection");
    if (connection != request.headers.end() && connection->second == "close") {
        request.connectionClose = true;
    }
    return true;
}

bool HttpTransport::ReadBody(Request& request, bool& complete) {
    const bool streamed = request.functionInfo != nullptr && request.functionInfo->streamedBody;
    complete = false;
    if (request.chunked && streamed) {
        auto length = request.headers.find("content-length");
        if (length != request.headers.end()) {
            request.contentLength = std::strtoull(length->second.c_str(), nullptr, 10);
        }
        complete = true;
        return true;
    }
    if (request.chunked) {
        uint64_t length = 0;
        uint64_t consumed = 0;
        RemotingStringMap trailers;
        const ChunkedBodyStatus status = ParseChunkedBody(nullptr, length, consumed, request.headerLength, trailers);
        if (status == ChunkedBodyStatus::Invalid) {
            WriteErrorResponse(request, 400, "BAD_REQUEST_BODY", "Invalid chunked body");
            OnClose();
            return false;
        }
        request.contentLength = length;
        complete = status == ChunkedBodyStatus::Complete;
    } else {
        auto field = request.headers.find("content-length");
        const std::string text = field == request.headers.end() ? std::string() : field->second;
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (end != text.c_str() + text.size()) {
            WriteErrorResponse(request, 400, "BAD_REQUEST_HEADERS", "Content length not found");
            OnClose();
            return false;
        }
        if (errno == ERANGE || value > UINT32_MAX) {
            value = UINT32_MAX;
        }
        request.contentLength = value;
        complete = true;
    }
    if (!streamed && complete) {
        // A body that cannot be buffered whole together with its header section would never
        // complete: refuse it instead of waiting for input that cannot be read.
        const bool tooLarge = request.contentLength > options.inputBufferSize ||
                              (!request.chunked && request.headerLength + request.contentLength > options.inputBufferSize);
        if (tooLarge) {
            WriteErrorResponse(request, 413, "BAD_REQUEST_HEADERS", "Content length is too large");
            OnClose();
            return false;
        }
    }
    return true;
}

HttpTransport::ChunkedBodyStatus HttpTransport::ParseChunkedBody(std::string* destination, uint64_t& length,
                                                                 uint64_t& consumed, uint64_t startOffset,
                                                                 RemotingStringMap& trailers) {
    const uint64_t room = length;
    length = 0;
    consumed = 0;
    auto incomplete = [&]() {
        return input.Available() >= options.inputBufferSize ? ChunkedBodyStatus::Invalid : ChunkedBodyStatus::Incomplete;
    };
    // A walk that only measures goes on where the last one for this body stopped, so that a body
    // arriving in many pieces is not walked again from its start for each.
    uint64_t position = startOffset;
    if (destination == nullptr && chunkWalk.valid && chunkWalk.startOffset == startOffset) {
        position = chunkWalk.position;
        length = chunkWalk.length;
    }
    HttpChunking::BufferedWindow window(input, chunkScratch, position);
    uint64_t copied = 0;
    for (;;) {
        const std::string_view data = window.View();
        uint64_t size = 0;
        size_t dataStart = 0;
        HttpChunking::Step step = data.empty() ? HttpChunking::Step::Incomplete
                                               : HttpChunking::ReadSizeLine(data, 0, options.inputBufferSize, size,
                                                                            dataStart);
        size_t end = 0;
        if (step == HttpChunking::Step::Ok && size == 0) {
            step = HttpChunking::ReadTrailers(data, dataStart, &trailers, end);
        }
        if (step == HttpChunking::Step::Incomplete) {
            if (window.Grow()) {
                continue;
            }
            if (destination == nullptr) {
                chunkWalk = {true, startOffset, window.Offset(), length};
            }
            return incomplete();
        }
        if (step == HttpChunking::Step::Invalid) {
            return ChunkedBodyStatus::Invalid;
        }
        if (size == 0) {
            consumed = window.Offset() + end - startOffset;
            return ChunkedBodyStatus::Complete;
        }
        if (destination != nullptr && copied < room) {
            const uint64_t take = std::min(size, room - copied);
            std::memcpy(destination->data() + copied, data.data() + dataStart, take);
            copied += take;
        }
        length += size;
        window.Advance(dataStart + size + 2);
    }
}

bool HttpTransport::TakeBody(Request& request) {
    if (input.Available() < request.headerLength) {
        return false;
    }
    const bool streamed = request.functionInfo != nullptr && request.functionInfo->streamedBody;
    if (streamed) {
        ConsumeInput(request.headerLength);
        StartRequestBodyStream(request);
        return true;
    }
    if (!request.chunked) {
        if (input.Available() < request.headerLength + request.contentLength) {
            return false;
        }
        ConsumeInput(request.headerLength);
        request.body.resize(request.contentLength);
        ReadInput(request.body.data(), request.contentLength);
        return true;
    }
    ConsumeInput(request.headerLength);
    request.body.resize(request.contentLength);
    uint64_t length = request.contentLength;
    uint64_t consumed = 0;
    ParseChunkedBody(&request.body, length, consumed, 0, request.headers);
    ConsumeInput(consumed);
    return true;
}

HttpTransportFactory::HttpTransportFactory(HttpTransportOptions transportOptions, bool secure, bool allowLocal)
    : options(std::move(transportOptions)), secureOnly(secure), allowLocalPlainHttp(allowLocal) {
    auto normalise = [](std::string& path) {
        if (path.empty() || path.front() != '/') {
            path.insert(path.begin(), '/');
        }
        if (path.back() != '/') {
            path.push_back('/');
        }
    };
    normalise(options.baseUri);
    if (!options.apiDocsPath.empty()) {
        normalise(options.apiDocsPath);
    }
}

void HttpTransportFactory::Attach(RemotingServer& server) {
    RegisterApiDocumentRoutes(server, options.apiDocsPath, "Http");
    HttpBaseTransport::RegisterAsyncRoutes(server, "Http");
}

bool HttpTransportFactory::Identify(const uint8_t* data, size_t length) {
    const size_t scanned = std::min<size_t>(length, kIdentifyScan);
    if (scanned >= 5 && memmem(data, scanned, "HTTP/", 5) != nullptr) {
        return true;
    }
    // A request line longer than any header section the transport takes: it answers it 400.
    return length >= kIdentifyScan && BeginsWithMethod(data, length, true);
}

bool HttpTransportFactory::MayIdentifyLater(const uint8_t* data, size_t length) {
    return length < kIdentifyScan && BeginsWithMethod(data, length, false);
}

RemotingTransport* HttpTransportFactory::Create(uint32_t transportId, uint32_t connectionId,
                                                const std::string& peerAddress, RemotingTransport* outerTransport,
                                                RemotingServer& server) {
    if (secureOnly && outerTransport == nullptr && !(allowLocalPlainHttp && server.IsLocalConnection(connectionId))) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg | kLogCategoryNet,
                   "RemotingServer: Refusing HTTP connection because only secured HTTP connections are allowed.");
        return nullptr;
    }
    auto* transport = new HttpTransport(options);
    transport->Init(false, options.prettyErrorBodies, "HTTP", transportId, connectionId, peerAddress, outerTransport,
                    &server);
    return transport;
}

}  // namespace Vesk
