// Forwarding of LogMessage to the installed writer (the process logger).
#include "foundation/log_message.h"

#include <atomic>

namespace Vesk {

namespace {
std::atomic<LogWriterFunction> g_logWriter{nullptr};
}

void SetLogWriter(LogWriterFunction writer)
{
    g_logWriter.store(writer, std::memory_order_release);
}

void LogMessageV(uint32_t level, uint64_t categories, const char* format, va_list args)
{
    LogWriterFunction writer = g_logWriter.load(std::memory_order_acquire);
    if (writer != nullptr && format != nullptr)
        writer(level, categories, format, args);
}

void LogMessage(uint32_t level, uint64_t categories, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogMessageV(level, categories, format, args);
    va_end(args);
}

}  // namespace Vesk
