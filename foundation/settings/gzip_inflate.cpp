// gzip inflation through zlib's inflate with the gzip wrapper (window bits 31), bounded output.
#include "foundation/settings/gzip_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Vesk {

namespace {

constexpr size_t kPieceSize = 16384;

// Ends the stream whatever way the function is left.
struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream()
    {
        if (open)
            (void)inflateEnd(&stream);
    }
};

Failure DataError(const char* reason)
{
    return Failure(kGzipInflateDataError, "Gzip data could not be inflated: {reason}", reason);
}

}  // namespace

MaybeType<Failure, std::string> GzipInflate(std::string_view compressed, size_t initialCapacity, size_t limit)
{
    InflateStream inflater;
    const int init = inflateInit2(&inflater.stream, 31);
    if (init != Z_OK)
        return Failure(init, "Gzip inflation could not start: zlib status {status}", init);
    inflater.open = true;

    std::string out;
    int status = Z_OK;
    try {
        out.reserve(std::min(initialCapacity, limit));
        unsigned char window[kPieceSize];
        size_t offset = 0;
        while (offset < compressed.size() && status != Z_STREAM_END) {
            const size_t piece = std::min(kPieceSize, compressed.size() - offset);
            inflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
            inflater.stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
            // Inflate again while the last call filled the whole window: more may be waiting.
            do {
                inflater.stream.next_out = window;
                inflater.stream.avail_out = static_cast<uInt>(sizeof(window));
                status = inflate(&inflater.stream, Z_NO_FLUSH);
                if (status == Z_NEED_DICT)
                    return DataError("a preset dictionary is needed");
                if (status == Z_DATA_ERROR || status == Z_STREAM_ERROR)
                    return DataError(inflater.stream.msg != nullptr ? inflater.stream.msg : "corrupt data");
                if (status == Z_MEM_ERROR)
                    return Failure(kGzipInflateMemoryError, "Gzip data could not be inflated: out of memory");
                const size_t produced = sizeof(window) - inflater.stream.avail_out;
                if (produced > limit - out.size()) {
                    return Failure(kGzipInflateTooLarge,
                                   "Gzip data could not be inflated: it inflates to more than {limit} bytes",
                                   static_cast<uint64_t>(limit));
                }
                out.append(reinterpret_cast<const char*>(window), produced);
            } while (inflater.stream.avail_out == 0 && status != Z_STREAM_END);
        }
    } catch (const std::bad_alloc&) {
        return Failure(kGzipInflateMemoryError, "Gzip data could not be inflated: out of memory");
    } catch (const std::length_error&) {
        return Failure(kGzipInflateMemoryError, "Gzip data could not be inflated: out of memory");
    }
    if (status != Z_STREAM_END)
        return DataError(compressed.empty() ? "no data" : "the data ends before the gzip member does");
    return out;
}

}  // namespace Vesk
