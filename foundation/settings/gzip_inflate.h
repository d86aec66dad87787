// Inflating one gzip member (RFC 1952) held in memory, through zlib with the gzip wrapper only
// (window bits 31: a zlib-wrapped or raw DEFLATE stream is a data error). The inflated size is
// bounded, so that a small answer from outside cannot make the process take gigabytes.
// Reentrant; nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk {

// The largest inflated size GzipInflate accepts unless the caller gives another bound.
inline constexpr size_t kGzipInflateDefaultLimit = size_t{32} << 20;

// The codes of GzipInflate's failures: zlib's status numbers, and one of its own for the bound.
inline constexpr int32_t kGzipInflateDataError = -3;    // corrupt, not gzip, cut short, or empty input
inline constexpr int32_t kGzipInflateMemoryError = -4;  // zlib or the output could not get memory
inline constexpr int32_t kGzipInflateTooLarge = -5;     // the inflated bytes would exceed the bound

// Inflates the first gzip member of `compressed`; bytes after the member's end are ignored. The
// input is fed in pieces of 16 KiB and the output collected through a 16 KiB window into a buffer
// that starts with `initialCapacity` (at most `limit`) and grows by doubling. Succeeds only when
// the member ends properly. A failure's code is one of the three above, or the status of zlib's
// initialisation when that fails; its message says what went wrong.
MaybeType<Failure, std::string> GzipInflate(std::string_view compressed, size_t initialCapacity = 0,
                                            size_t limit = kGzipInflateDefaultLimit);

}  // namespace Vesk
