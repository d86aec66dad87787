// Test support: the log lines written while a test runs, kept in memory and searchable. A capture
// replaces the process's log writer while it exists (one capture at a time). Only tests include
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk::Client::Testing {

struct LogLine {
    uint32_t level = 0;
    uint64_t categories = 0;
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines kept so far, oldest first.
    std::vector<LogLine> Lines() const;
    // The lines kept so far, forgetting them.
    std::vector<LogLine> Take();
    void Clear();
    // Whether a kept line contains `part`; how many do.
    bool Has(const std::string& part) const;
    size_t Count(const std::string& part) const;
    // The kept lines that contain `part`.
    std::vector<std::string> Matching(const std::string& part) const;
};

}  // namespace Vesk::Client::Testing
