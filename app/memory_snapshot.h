// Address-space totals of processes for POST "/memory/v1/snapshot", read from /proc/<pid>/maps:
// inaccessible private mappings ("---p") count as reserved, every other mapping as committed, and
// the rest of a 47-bit user address space as free. Only this process and its own descendants are
// inspected; any other process id adds nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Vesk::Client {

struct MemoryTotals {
    uint64_t free = 0;
    uint64_t committed = 0;
    uint64_t reserved = 0;
};

inline constexpr uint64_t kUserAddressSpaceBytes = uint64_t{1} << 47;

// The totals of one maps text (the format of /proc/<pid>/maps); malformed lines are skipped.
MemoryTotals ParseProcessMaps(std::string_view maps);

// True for this process and for processes whose parent chain leads to it.
bool IsSelfOrDescendant(uint32_t processId);

// Adds the totals of each inspectable process in the list; the others add nothing.
MemoryTotals SnapshotProcessMemory(const std::vector<uint32_t>& processIds);

}  // namespace Vesk::Client
