// A set of client stream identifiers (odd numbers) kept as ranges of consecutive ones. Streams
// mostly end in the order they were opened, so a connection's whole history stays a handful of
// ranges, and adding the next identifier extends the last range without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vesk {

class Http2StreamIdSet {
public:
    // Even identifiers are not client streams: they are ignored.
    void Insert(uint32_t streamId);
    bool Contains(uint32_t streamId) const;
    void Clear() noexcept { ranges.clear(); }
    size_t RangeCount() const noexcept { return ranges.size(); }

private:
    // first..last, both odd and included. Sorted, disjoint and never adjacent (a gap of at least
    // one odd identifier between two ranges).
    struct Range {
        uint32_t first = 0;
        uint32_t last = 0;
    };
    std::vector<Range> ranges;
};

}  // namespace Vesk
