// How much memory a process holds, for tests that bound what a request may cost.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Vesk::Testing {

// The resident set of the process (VmRSS of /proc/<pid>/status) in bytes; `pid` 0 is this process.
// 0 when it cannot be read.
uint64_t ResidentBytes(pid_t pid = 0);

}  // namespace Vesk::Testing
