// The log capture: a process-wide list behind the log writer, guarded by its own lock.
#include "plugin-framework/testing/log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "foundation/log_message.h"

namespace Vesk::Client::Testing {

namespace {

// Lines beyond this are dropped: a runaway loop must not eat the test's memory.
constexpr size_t kMaxLines = 200'000;

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<LogLine>& Kept()
{
    static std::vector<LogLine> lines;
    return lines;
}

void Write(uint32_t level, uint64_t categories, const char* format, va_list args)
{
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> hold(Lock());
    if (Kept().size() < kMaxLines)
        Kept().push_back({level, categories, buffer});
}

}  // namespace

LogCapture::LogCapture()
{
    Clear();
    SetLogWriter(&Write);
}

LogCapture::~LogCapture()
{
    SetLogWriter(nullptr);
    Clear();
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> hold(Lock());
    return Kept();
}

std::vector<LogLine> LogCapture::Take()
{
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<LogLine> lines;
    lines.swap(Kept());
    return lines;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> hold(Lock());
    Kept().clear();
}

bool LogCapture::Has(const std::string& part) const
{
    return Count(part) > 0;
}

size_t LogCapture::Count(const std::string& part) const
{
    std::lock_guard<std::mutex> hold(Lock());
    size_t count = 0;
    for (const LogLine& line : Kept())
        count += line.text.find(part) != std::string::npos ? 1 : 0;
    return count;
}

std::vector<std::string> LogCapture::Matching(const std::string& part) const
{
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<std::string> found;
    for (const LogLine& line : Kept()) {
        if (line.text.find(part) != std::string::npos)
            found.push_back(line.text);
    }
    return found;
}

}  // namespace Vesk::Client::Testing
