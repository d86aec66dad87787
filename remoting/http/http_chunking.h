// Chunked transfer coding of HTTP/1.1 request bodies: the size line and the trailer section, read
// from a window copied out of the buffered input. Shared by whole and streamed chunked bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/system/ring_buffer.h"
#include "remoting/bindings/remoting_request.h"

namespace Vesk::HttpChunking {

enum class Step { Ok, Incomplete, Invalid };

// The size line at `position` (leading blanks, hexadecimal size saturating at 2^32-1, an optional
// extension after ';', CR LF) and, for a data chunk, the CR LF after the data. `size` and the
// data offset are set on Ok. A size above `limit` is invalid.
Step ReadSizeLine(std::string_view data, size_t position, uint64_t limit, uint64_t& size, size_t& dataStart);
// The trailer lines at `position` through the empty line; `end` is the offset after it. The fields
// are added to `trailers` (may be null), a repeated name getting ", " and the value appended.
Step ReadTrailers(std::string_view data, size_t position, RemotingStringMap* trailers, size_t& end);

// The stored bytes of a ring buffer from an offset on, seen through a window copied into
// `scratch`. The window moves on without copying (Advance) and is copied again, at least twice as
// large, only when a step needs bytes beyond it (Grow): a walk over many chunks copies each byte
// about once, instead of the whole buffer for every chunk.
class BufferedWindow {
public:
    static constexpr size_t kMinimumSize = 4096;

    BufferedWindow(const ByteRingBuffer& ring, std::string& scratch, uint64_t offset);
    // The copied bytes from Offset() on.
    std::string_view View() const { return std::string_view(scratch).substr(position); }
    // Where View() starts, counted from the oldest stored byte.
    uint64_t Offset() const { return start + position; }
    // Moves the start on by `count` bytes of View().
    void Advance(size_t count) { position += count; }
    // Copies from Offset() at least twice as many bytes as View() holds, as far as they are stored;
    // false when no more are stored than View() already holds.
    bool Grow();

private:
    const ByteRingBuffer& ring;
    std::string& scratch;
    uint64_t start;
    size_t position = 0;
};

}  // namespace Vesk::HttpChunking
