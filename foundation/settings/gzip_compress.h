// One-call gzip compression (one RFC 1952 member) into a buffer the caller supplies, by zlib's
// deflate. Reentrant; nothing is logged.
#pragma once

#include <cstdint>

namespace Vesk {

enum class CompressionStatus : int32_t {
    OK = 0,
    InitFailure = 1,     // deflate could not be initialised
    Corrupt = 2,         // deflate did not finish, or could not be ended cleanly
    NeedMoreBuffer = 3,  // the destination filled up before the member was complete
};

// Compresses source into destination; destinationLength holds the capacity in and, on OK only,
// the bytes written out. level is zlib's (-1 default, 0 to 9). A destination that fills up before
// the member is complete gives NeedMoreBuffer; GzipCompressBound gives a size that always fits.
CompressionStatus GzipCompress(uint8_t* destination, uint32_t& destinationLength,
                               const uint8_t* source, uint32_t sourceLength, int level);
// The largest member GzipCompress can produce for a source of that length at that level.
uint32_t GzipCompressBound(uint32_t sourceLength, int level);
// "OK", "InitFailure", "Corrupt", "NeedMoreBuffer", or "Unknown".
const char* CompressionStatusName(CompressionStatus status);

}  // namespace Vesk
