// The one log call of the whole system. It forwards to the process logger once the logging
// library has installed it; before that (and in code that never creates a logger) lines are dropped.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Vesk {

enum : uint32_t {
    kLogLevelOkay = 0,
    kLogLevelWarning = 1,
    kLogLevelError = 2,
    kLogLevelAlways = 3,
};

// Category masks used by callers that do not include the logger itself.
enum : uint64_t {
    kLogCategoryDbg = 1ull << 0,
    kLogCategoryGen = 1ull << 1,
    kLogCategoryDsk = 1ull << 5,
    kLogCategoryNet = 1ull << 6,
};

// Receives every LogMessage call: level, category mask, printf-style format and its arguments.
using LogWriterFunction = void (*)(uint32_t level, uint64_t categories, const char* format, va_list args);

// Installs (or, with nullptr, removes) the function that LogMessage forwards to. Thread-safe.
void SetLogWriter(LogWriterFunction writer);

// Logs a printf-style message; never fails towards the caller.
void LogMessage(uint32_t level, uint64_t categories, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogMessageV(uint32_t level, uint64_t categories, const char* format, va_list args);

}  // namespace Vesk
