// Test helper: collects the lines of LogMessage while it exists (it replaces the process's log
// writer). One capture at a time; tests of any target above the foundation link foundation_testing.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_message.h"

namespace Vesk::Client::Testing {

struct CapturedLogLine {
    uint32_t level;
    uint64_t categories;
    std::string text;
};

class StartupLogCapture {
public:
    StartupLogCapture() { SetLogWriter(&Write); }
    ~StartupLogCapture()
    {
        SetLogWriter(nullptr);
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().clear();
    }

    std::vector<CapturedLogLine> Take()
    {
        std::lock_guard<std::mutex> guard(Mutex());
        std::vector<CapturedLogLine> lines;
        lines.swap(Lines());
        return lines;
    }
    // How many captured lines have exactly this text (the captured lines are kept).
    size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(Mutex());
        size_t count = 0;
        for (const auto& line : Lines())
            count += line.text == text ? 1 : 0;
        return count;
    }

private:
    static std::mutex& Mutex() { static std::mutex mutex; return mutex; }
    static std::vector<CapturedLogLine>& Lines() { static std::vector<CapturedLogLine> lines; return lines; }
    static void Write(uint32_t level, uint64_t categories, const char* format, va_list args)
    {
        char buffer[4096];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().push_back({level, categories, buffer});
    }
};

}  // namespace Vesk::Client::Testing
