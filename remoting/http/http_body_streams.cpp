// Streamed HTTP/1.1 bodies: request bodies fed from the input buffer into a RequestBodyStream with
// back-pressure, and result body streams pumped out as chunks, deflated when compressing.
#include <chrono>
#include <cstring>
#include <string>

#include "remoting/http/http_chunking.h"
#include "remoting/http/http_transport.h"

namespace Vesk {


namespace {
constexpr size_t kStreamPiece = 16384;
}  // namespace

RequestBodyStream::RequestBodyStream(uint64_t capacity) : buffer(capacity == 0 ? 1 : capacity) {}

uint64_t RequestBodyStream::Write(const void* data, uint64_t length) {
    uint64_t written = 0;
    {
        std::lock_guard lock(mutex);
        written = buffer.Write(data, length);
    }
    changed.notify_all();
    return written;
}

void RequestBodyStream::Finish(bool complete) {
    {
        std::lock_guard lock(mutex);
        if (state == State::Open) {
            state = complete ? State::Complete : State::Aborted;
        }
    }
    changed.notify_all();
}

uint64_t RequestBodyStream::FreeSpace() const {
    std::lock_guard lock(mutex);
    return buffer.FreeSpace();
}

RequestBodyStream::State RequestBodyStream::GetState() const {
    std::lock_guard lock(mutex);
    return state;
}

bool RequestBodyStream::Read(void* destination, size_t& count, bool& more, uint32_t timeoutMilliseconds) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                     [this] { return state != State::Open || buffer.Available() > 0; });
    if (state == State::Aborted) {
        count = 0;
        more = false;
        return false;
    }
    count = static_cast<size_t>(buffer.Read(destination, count));
    more = buffer.Available() > 0 || state == State::Open;
    return true;
}

void HttpTransport::StartRequestBodyStream(Request& request) {
    streamState.chunked = request.chunked;
    streamState.expectedLength = request.contentLength;
    streamState.receivedLength = 0;
    streamState.requestStream = std::make_shared<RequestBodyStream>(options.inputBufferSize);
    request.bodyStream = streamState.requestStream;
    if (streamState.chunked) {
        FeedChunkedBodyStream();
    } else {
        FeedBodyStream();
    }
}

bool HttpTransport::FeedBodyStream() {
    RequestBodyStream* stream = streamState.requestStream.get();
    if (stream == nullptr) {
        return false;
    }
    uint8_t scratch[kStreamPiece];
    for (;;) {
        const uint64_t wanted = std::min<uint64_t>(
            {stream->FreeSpace(), kStreamPiece, streamState.expectedLength - streamState.receivedLength});
        const uint64_t moved = ReadInput(scratch, wanted);
        stream->Write(scratch, moved);
        streamState.receivedLength += moved;
        if (streamState.receivedLength >= streamState.expectedLength) {
            stream->Finish(true);
            streamState.requestStream.reset();
            return false;
        }
        if (moved < kStreamPiece) {
            return true;
        }
    }
}

bool HttpTransport::FeedChunkedBodyStream() {
    RequestBodyStream* stream = streamState.requestStream.get();
    if (stream == nullptr) {
        return false;
    }
    // The chunks are walked through one window and consumed together when the walk stops.
    HttpChunking::BufferedWindow window(input, chunkScratch, 0);
    for (;;) {
        const std::string_view data = window.View();
        uint64_t size = 0;
        size_t dataStart = 0;
        HttpChunking::Step step = data.empty() ? HttpChunking::Step::Incomplete
                                               : HttpChunking::ReadSizeLine(data, 0, options.inputBufferSize, size,
                                                                            dataStart);
        size_t end = 0;
        if (step == HttpChunking::Step::Ok && size == 0) {
            step = HttpChunking::ReadTrailers(data, dataStart, nullptr, end);
        }
        if (step == HttpChunking::Step::Incomplete) {
            if (window.Grow()) {
                continue;
            }
            ConsumeInput(window.Offset());
            return true;
        }
        if (step == HttpChunking::Step::Invalid) {
            ConsumeInput(window.Offset());
            stream->Finish(false);
            streamState.requestStream.reset();
            return false;
        }
        if (size == 0) {
            ConsumeInput(window.Offset() + end);
            stream->Finish(true);
            streamState.requestStream.reset();
            return false;
        }
        if (size > stream->FreeSpace()) {
            ConsumeInput(window.Offset());
            return true;
        }
        stream->Write(data.data() + dataStart, size);
        window.Advance(dataStart + size + 2);
    }
}

void HttpTransport::WriteChunk(const void* data, size_t length, bool last) {
    if (length == 0 && !last) {
        return;
    }
    char sizeLine[32];
    const int written = std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", length);
    AppendOutput(sizeLine, static_cast<size_t>(written));
    AppendOutput(data, length);
    AppendOutput("\r\n", 2);
}

bool HttpTransport::PumpResponseStream() {
    uint64_t budget = options.responsePumpLimit;
    uint8_t piece[kStreamPiece];
    while (streamState.responseStream && budget > 0) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(budget, kStreamPiece));
        const size_t asked = count;
        bool more = false;
        if (!streamState.responseStream->Read(piece, count, more, 0)) {
            ResetStreamState();
            streamState.closeAfterStream = true;
            break;
        }
        if (count > 0) {
            if (streamState.deflate) {
                std::string deflated;
                streamState.deflate->Deflate(piece, count, false, deflated);
                WriteChunk(deflated.data(), deflated.size(), false);
            } else {
                WriteChunk(piece, count, false);
            }
        }
        if (!more) {
            FinishResponseStream();
            break;
        }
        budget -= count;
        if (count < asked) {
            break;
        }
    }
    if (!streamState.responseStream && streamState.closeAfterStream) {
        streamState.closeAfterStream = false;
        OnClose();
    }
    return streamState.responseStream != nullptr;
}

void HttpTransport::FinishResponseStream() {
    if (streamState.deflate) {
        std::string rest;
        streamState.deflate->Deflate(nullptr, 0, true, rest);
        WriteChunk(rest.data(), rest.size(), false);
    }
    WriteChunk(nullptr, 0, true);
    const bool close = streamState.closeAfterStream;
    ResetStreamState();
    streamState.closeAfterStream = close;
}

void HttpTransport::ResetStreamState() {
    if (streamState.requestStream) {
        streamState.requestStream->Finish(false);
        streamState.requestStream.reset();
    }
    streamState.chunked = false;
    streamState.closeAfterStream = false;
    streamState.expectedLength = 0;
    streamState.receivedLength = 0;
    streamState.responseStream.reset();
    streamState.deflate.reset();
}

}  // namespace Vesk
