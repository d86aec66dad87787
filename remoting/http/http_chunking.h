// Chunked transfer coding of HTTP/1.1 request bodies: the size line and the trailer section, read
// from a copy of the buffered input. Shared by whole and streamed chunked bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "remoting/bindings/remoting_request.h"

namespace Vesk::HttpChunking {

enum class Step { Ok, Incomplete, Invalid };

// The size line at `position` (leading blanks, hexadecimal size saturating at 2^32-1, an optional
// extension after ';', CR LF) and, for a data chunk, the CR LF after the data. `size` and the
// data offset are set on Ok. A size above `limit` is invalid.
Step ReadSizeLine(const std::string& data, size_t position, uint64_t limit, uint64_t& size, size_t& dataStart);
// The trailer lines at `position` through the empty line; `end` is the offset after it. The fields
// are added to `trailers` (may be null), a repeated name getting ", " and the value appended.
Step ReadTrailers(const std::string& data, size_t position, RemotingStringMap* trailers, size_t& end);

}  // namespace Vesk::HttpChunking
