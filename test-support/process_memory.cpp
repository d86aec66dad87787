#include "test-support/process_memory.h"

#include <fstream>
#include <string>

namespace Vesk::Testing {

uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;  // "VmRSS:    1234 kB"
    }
    return 0;
}

}  // namespace Vesk::Testing
