// Stream identifier ranges: the common case (the next identifier after the last range) first.
#include "remoting/transports/http2_stream_ids.h"

#include <algorithm>
#include <iterator>

namespace Vesk {
namespace {

// Compared in 64 bits, so that no identifier wraps around.
bool IsNextAfter(uint32_t last, uint32_t streamId) {
    return uint64_t{last} + 2 == streamId;
}

}  // namespace

void Http2StreamIdSet::Insert(uint32_t streamId) {
    if ((streamId & 1u) == 0) {
        return;
    }
    if (ranges.empty() || uint64_t{ranges.back().last} + 2 < streamId) {
        ranges.push_back({streamId, streamId});
        return;
    }
    if (IsNextAfter(ranges.back().last, streamId)) {
        ranges.back().last = streamId;
        return;
    }
    // Somewhere inside: the first range that starts after the identifier, and the one before it.
    auto next = std::upper_bound(ranges.begin(), ranges.end(), streamId,
                                 [](uint32_t id, const Range& range) { return id < range.first; });
    if (next != ranges.begin()) {
        auto previous = std::prev(next);
        if (previous->last >= streamId) {
            return;  // already in
        }
        if (IsNextAfter(previous->last, streamId)) {
            previous->last = streamId;
            if (next != ranges.end() && IsNextAfter(streamId, next->first)) {
                previous->last = next->last;
                ranges.erase(next);
            }
            return;
        }
    }
    if (next != ranges.end() && IsNextAfter(streamId, next->first)) {
        next->first = streamId;
        return;
    }
    ranges.insert(next, {streamId, streamId});
}

bool Http2StreamIdSet::Contains(uint32_t streamId) const {
    if ((streamId & 1u) == 0) {
        return false;
    }
    auto next = std::upper_bound(ranges.begin(), ranges.end(), streamId,
                                 [](uint32_t id, const Range& range) { return id < range.first; });
    return next != ranges.begin() && std::prev(next)->last >= streamId;
}

}  // namespace Vesk
