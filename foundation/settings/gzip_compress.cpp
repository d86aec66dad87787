// gzip compression through zlib's deflate with the gzip wrapper (window bits 31).
#include "foundation/settings/gzip_compress.h"

#include <zlib.h>

namespace Vesk {

CompressionStatus GzipCompress(uint8_t* destination, uint32_t& destinationLength,
                               const uint8_t* source, uint32_t sourceLength, int level)
{
    z_stream stream {};
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = destination;
    stream.avail_out = destinationLength;
    if (deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return CompressionStatus::InitFailure;

    const int result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        const uLong written = stream.total_out;
        if (deflateEnd(&stream) != Z_OK)
            return CompressionStatus::Corrupt;
        destinationLength = static_cast<uint32_t>(written);
        return CompressionStatus::OK;
    }
    const bool outputFull = stream.avail_out == 0;
    (void)deflateEnd(&stream);
    // A finishing call that fills the output reports progress (Z_OK) rather than Z_BUF_ERROR;
    // either way more room would have let it finish.
    if (outputFull && (result == Z_OK || result == Z_BUF_ERROR))
        return CompressionStatus::NeedMoreBuffer;
    return CompressionStatus::Corrupt;
}

uint32_t GzipCompressBound(uint32_t sourceLength, int level)
{
    // deflateBound of a stream set up as GzipCompress sets it up (gzip header and trailer
    // included).
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return sourceLength + sourceLength / 1000 + 64;
    const uLong bound = deflateBound(&stream, sourceLength);
    (void)deflateEnd(&stream);
    return static_cast<uint32_t>(bound);
}

const char* CompressionStatusName(CompressionStatus status)
{
    switch (status) {
    case CompressionStatus::OK:
        return "OK";
    case CompressionStatus::InitFailure:
        return "InitFailure";
    case CompressionStatus::Corrupt:
        return "Corrupt";
    case CompressionStatus::NeedMoreBuffer:
        return "NeedMoreBuffer";
    }
    return "Unknown";
}

}  // namespace Vesk
