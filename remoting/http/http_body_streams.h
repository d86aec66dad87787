// Streamed HTTP/1.1 bodies: RequestBodyStream, through which a handler reads a request body while
// it arrives, and the per-connection BodyStreamState with the streams being fed and pumped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/system/ring_buffer.h"
#include "remoting/bindings/remoting_result.h"
#include "remoting/http/http_response_support.h"

namespace Vesk {

// Written by the "Remoting" thread, read by the handler's thread.
class RequestBodyStream final : public RemotingBodyStream {
public:
    enum class State { Open, Complete, Aborted };

    explicit RequestBodyStream(uint64_t capacity);

    // Stores at most the free space; returns the bytes stored. Wakes readers.
    uint64_t Write(const void* data, uint64_t length);
    // Ends the stream as complete or aborted. Wakes readers.
    void Finish(bool complete);
    uint64_t FreeSpace() const;
    State GetState() const;

    bool Read(void* buffer, size_t& count, bool& more, uint32_t timeoutMilliseconds) override;
    // Always 0: the end is known only from `more`.
    uint64_t GetExpectedSize() const override { return 0; }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    ByteRingBuffer buffer;
    State state = State::Open;
};

struct BodyStreamState {
    bool chunked = false;
    bool closeAfterStream = false;
    uint64_t expectedLength = 0;
    uint64_t receivedLength = 0;
    std::shared_ptr<RequestBodyStream> requestStream;
    std::unique_ptr<RemotingBodyStream> responseStream;
    std::unique_ptr<DeflateStream> deflate;
};

}  // namespace Vesk
