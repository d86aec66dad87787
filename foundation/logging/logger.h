// The process logger: one instance shared by the whole process, created by the first
// Logger::Create and destroyed by the last Logger::Release. Every LogMessage call reaches
// Logger::Write, which filters the entry, stamps it with the local time and hands it to every
// attached target, all under the process-wide log lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/logging/log_categories.h"
#include "foundation/logging/log_target.h"

namespace Vesk {

// The process-wide recursive log lock. It guards the logger and its target list, and is taken
// before any target's own lock.
std::recursive_mutex& GetLogLock();

// Expands a line template into out: "#D" local date and time, "#E" module name, "#G" category
// codes, "#H" seconds since the process clock started, "#L" level, "#M" message, "#T" thread id;
// "#" before any other character gives that character (a trailing lone "#" gives "#"). The line
// always ends with a line feed.
void FormatLogLine(AString& out, const char* lineTemplate, const LogEntry& entry);

class Logger {
public:
    // Creates the logger when none exists (console targets built, stderr and debugger targets
    // attached, LogMessage routed to Write) and counts one more user.
    static void Create();
    // Counts one user less; the last one destroys the logger and detaches every target.
    static void Release();

    // The log call (the writer installed for LogMessage). Never fails towards the caller.
    static void Write(uint32_t level, uint64_t categories, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));

    // Logger-wide filters; ignored when no logger exists.
    static void SetMinimumLevel(uint32_t level);
    static void SetMutedCategories(uint64_t mask);

    // The console targets' hook tables; null when no logger exists.
    static LogTargetHooks* GetStdOutTarget();
    static LogTargetHooks* GetStdErrTarget();
    static LogTargetHooks* GetDebuggerTarget();

    // Accepted entries of level 1 and 2 since the logger was created (0 without a logger).
    static uint64_t GetWarningCount();
    static uint64_t GetErrorCount();

    // The flush registry (file targets): registering a registered target changes nothing.
    static void RegisterFlushTarget(LogTarget* target);
    static void UnregisterFlushTarget(LogTarget* target);
    // Flushes every registered target, in registration order.
    static void FlushAll();
    // How many targets the flush registry holds.
    static size_t FlushTargetCount();

    // A copy of at most maxCount entries of the target list, in list order, taken under the log
    // lock (empty without a logger). For callers that call targets outside the lock.
    static std::vector<LogTargetHooks*> CopyTargets(size_t maxCount);

    // The executable's file name ("<unknown>" when it cannot be read or no logger exists).
    static const char* GetModuleName();

private:
    friend class LogTarget;

    Logger();
    ~Logger();
    // List changes made by LogTarget::Attach / Detach; the caller holds the log lock.
    static void AddTargetLocked(LogTargetHooks* hooks);
    static void RemoveTargetLocked(LogTargetHooks* hooks);

    std::vector<LogTargetHooks*> targets;  // in the order attached
    uint32_t minimumLevel = 1;
    uint64_t mutedCategories = kLogCategoryXtr;
    char modulePath[1024] = {};
    const char* moduleName = "<unknown>";
    // Destroyed in reverse order: debugger, stdout, stderr.
    StdErrLogTarget stderrTarget;
    StdOutLogTarget stdoutTarget;
    DebuggerConsoleLogTarget debuggerTarget;
    uint64_t warningCount = 0;
    uint64_t errorCount = 0;
};

}  // namespace Vesk
