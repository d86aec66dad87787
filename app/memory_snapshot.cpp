// Process address-space totals from /proc.
#include "app/memory_snapshot.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>


namespace Vesk::Client {

namespace {

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return false;
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    text = contents.str();
    return !stream.bad();
}

bool ParseHex(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 16) {
        return false;
    }
    value = 0;
    for (char c : text) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = (value << 4) | digit;
    }
    return true;
}

// The parent process id from /proc/<pid>/stat (the field after the parenthesised name); 0 when
// unreadable.
uint32_t ParentOf(uint32_t processId) {
    std::string text;
    if (!ReadWholeFile("/proc/" + std::to_string(processId) + "/stat", text)) {
        return 0;
    }
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) {
        return 0;
    }
    // ") S 1234 ..."
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent <= 0) {
        return 0;
    }
    return static_cast<uint32_t>(parent);
}

}  // namespace

MemoryTotals ParseProcessMaps(std::string_view maps) {
    MemoryTotals totals;
    uint64_t mapped = 0;
    size_t lineStart = 0;
    while (lineStart < maps.size()) {
        size_t lineEnd = maps.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = maps.size();
        }
        const std::string_view line = maps.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        // "start-end perms offset dev inode path"
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space ||
            space + 5 > line.size()) {
            continue;
        }
        uint64_t start = 0;
        uint64_t end = 0;
        if (!ParseHex(line.substr(0, dash), start) || !ParseHex(line.substr(dash + 1, space - dash - 1), end) ||
            end <= start || start >= kUserAddressSpaceBytes) {
            continue;  // malformed, or the kernel's vsyscall page above user space
        }
        const uint64_t size = end - start;
        if (line.substr(space + 1, 4) == "---p") {
            totals.reserved += size;
        } else {
            totals.committed += size;
        }
        mapped += size;
    }
    totals.free = mapped < kUserAddressSpaceBytes ? kUserAddressSpaceBytes - mapped : 0;
    return totals;
}

bool IsSelfOrDescendant(uint32_t processId) {
    const uint32_t self = static_cast<uint32_t>(::getpid());
    uint32_t current = processId;
    // Parent chains are short; the bound guards against a cycle through reused ids.
    for (int depth = 0; depth < 64 && current > 1; ++depth) {
        if (current == self) {
            return true;
        }
        current = ParentOf(current);
    }
    return false;
}

MemoryTotals SnapshotProcessMemory(const std::vector<uint32_t>& processIds) {
    MemoryTotals totals;
    for (uint32_t processId : processIds) {
        if (processId == 0 || !IsSelfOrDescendant(processId)) {
            continue;
        }
        std::string maps;
        if (!ReadWholeFile("/proc/" + std::to_string(processId) + "/maps", maps)) {
            continue;
        }
        const MemoryTotals one = ParseProcessMaps(maps);
        totals.free += one.free;
        totals.committed += one.committed;
        totals.reserved += one.reserved;
    }
    return totals;
}

}  // namespace Vesk::Client
