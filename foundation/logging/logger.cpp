// The process logger, the log lock, line template expansion and the flush registry.
#include "foundation/logging/logger.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "foundation/astring.h"
#include "foundation/clocks.h"
#include "foundation/log_message.h"

namespace Vesk {

namespace {

// Guarded by the log lock.
Logger* g_logger = nullptr;
uint32_t g_userCount = 0;

struct FlushRegistry {
    std::mutex mutex;
    std::vector<LogTarget*> targets;
};

FlushRegistry& GetFlushRegistry()
{
    // Never destroyed: file targets may unregister during static destruction.
    static FlushRegistry* registry = new FlushRegistry;
    return *registry;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

std::recursive_mutex& GetLogLock()
{
    // Never destroyed, so that logging during static destruction stays safe.
    static std::recursive_mutex* logLock = new std::recursive_mutex;
    return *logLock;
}

Logger::Logger()
{
    const ssize_t n = readlink("/proc/self/exe", modulePath, sizeof(modulePath) - 1);
    if (n > 0) {
        modulePath[n] = '\0';
        const char* slash = std::strrchr(modulePath, '/');
        moduleName = slash != nullptr ? slash + 1 : modulePath;
    }
}

Logger::~Logger() = default;

void Logger::Create()
{
    Guard logLock(GetLogLock());
    if (g_logger == nullptr && g_userCount == 0) {
        g_logger = new Logger();
        g_logger->stderrTarget.Attach();
        g_logger->debuggerTarget.Attach();
        SetLogWriter(&Logger::Write);
    }
    ++g_userCount;
}

void Logger::Release()
{
    Logger* doomed = nullptr;
    {
        Guard logLock(GetLogLock());
        if (g_userCount == 0 || --g_userCount != 0 || g_logger == nullptr)
            return;
        doomed = g_logger;
        SetLogWriter(nullptr);
        const std::vector<LogTargetHooks*> attachedTargets = doomed->targets;
        for (auto it = attachedTargets.rbegin(); it != attachedTargets.rend(); ++it)
            (*it)->detach(*it);
        doomed->targets.clear();
        g_logger = nullptr;
    }
    // The console targets are destroyed outside the log lock (debugger, stdout, stderr).
    delete doomed;
}

void Logger::AddTargetLocked(LogTargetHooks* hooks)
{
    if (g_logger == nullptr)
        return;
    auto& targets = g_logger->targets;
    if (std::find(targets.begin(), targets.end(), hooks) == targets.end())
        targets.push_back(hooks);
}

void Logger::RemoveTargetLocked(LogTargetHooks* hooks)
{
    if (g_logger == nullptr)
        return;
    auto& targets = g_logger->targets;
    targets.erase(std::remove(targets.begin(), targets.end(), hooks), targets.end());
}

void Logger::Write(uint32_t level, uint64_t categories, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    try {
        Guard logLock(GetLogLock());
        Logger* logger = g_logger;
        if (logger == nullptr || level < logger->minimumLevel ||
            (categories & logger->mutedCategories) != 0)
            return;

        AStackString<1024> text;
        text.FormatV(format, args);
        LocalDateTime now;
        GetLocalDateTime(now);
        LogEntry entry;
        entry.year = static_cast<uint32_t>(now.year);
        entry.month = static_cast<uint32_t>(now.month);
        entry.day = static_cast<uint32_t>(now.day);
        entry.hour = static_cast<uint32_t>(now.hour);
        entry.minute = static_cast<uint32_t>(now.minute);
        entry.second = static_cast<uint32_t>(now.second);
        entry.millisecond = static_cast<uint32_t>(now.millisecond);
        entry.level = level;
        entry.categories = categories;
        entry.message = text.Data();

        if (level == kLogLevelWarning)
            ++logger->warningCount;
        else if (level == kLogLevelError)
            ++logger->errorCount;

        // By index: a target's write may detach a target (recursive lock) and change the list.
        for (size_t i = 0; i < logger->targets.size(); ++i) {
            LogTargetHooks* target = logger->targets[i];
            if (LogTargetAccepts(target->getMinimumLevel(target),
                                 target->getAcceptedCategories(target),
                                 target->getMutedCategories(target), entry))
                target->write(target, entry);
        }
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

void Logger::SetMinimumLevel(uint32_t level)
{
    Guard logLock(GetLogLock());
    if (g_logger != nullptr)
        g_logger->minimumLevel = level;
}

void Logger::SetMutedCategories(uint64_t mask)
{
    Guard logLock(GetLogLock());
    if (g_logger != nullptr)
        g_logger->mutedCategories = mask;
}

LogTargetHooks* Logger::GetStdOutTarget()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? &g_logger->stdoutTarget : nullptr;
}

LogTargetHooks* Logger::GetStdErrTarget()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? &g_logger->stderrTarget : nullptr;
}

LogTargetHooks* Logger::GetDebuggerTarget()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? &g_logger->debuggerTarget : nullptr;
}

uint64_t Logger::GetWarningCount()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? g_logger->warningCount : 0;
}

uint64_t Logger::GetErrorCount()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? g_logger->errorCount : 0;
}

std::vector<LogTargetHooks*> Logger::CopyTargets(size_t maxCount)
{
    Guard logLock(GetLogLock());
    std::vector<LogTargetHooks*> copy;
    if (g_logger == nullptr)
        return copy;
    const size_t count = std::min(maxCount, g_logger->targets.size());
    copy.assign(g_logger->targets.begin(), g_logger->targets.begin() + static_cast<std::ptrdiff_t>(count));
    return copy;
}

const char* Logger::GetModuleName()
{
    Guard logLock(GetLogLock());
    return g_logger != nullptr ? g_logger->moduleName : "<unknown>";
}

void Logger::RegisterFlushTarget(LogTarget* target)
{
    FlushRegistry& registry = GetFlushRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (std::find(registry.targets.begin(), registry.targets.end(), target) ==
        registry.targets.end())
        registry.targets.push_back(target);
}

void Logger::UnregisterFlushTarget(LogTarget* target)
{
    FlushRegistry& registry = GetFlushRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = std::find(registry.targets.begin(), registry.targets.end(), target);
    if (it != registry.targets.end())
        registry.targets.erase(it);
    if (registry.targets.empty())
        registry.targets.shrink_to_fit();
}

void Logger::FlushAll()
{
    FlushRegistry& registry = GetFlushRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (LogTarget* target : registry.targets)
        target->Flush();
}

size_t Logger::FlushTargetCount()
{
    FlushRegistry& registry = GetFlushRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.targets.size();
}

void FormatLogLine(AString& out, const char* lineTemplate, const LogEntry& entry)
{
    out.Clear();
    const char* p = lineTemplate != nullptr ? lineTemplate : "";
    while (*p != '\0') {
        const char* run = p;
        while (*p != '\0' && *p != '#')
            ++p;
        if (p != run)
            out.Append(run, static_cast<uint32_t>(p - run));
        if (*p == '\0')
            break;
        const char token = p[1];
        if (token == '\0') {
            out.PushBack('#');  // a lone '#' at the end stays
            break;
        }
        p += 2;
        switch (token) {
        case 'D':
            out.AppendFormat("%04u-%02u-%02uT%02u:%02u:%02u.%03u", entry.year, entry.month,
                             entry.day, entry.hour, entry.minute, entry.second, entry.millisecond);
            break;
        case 'E':
            out.Append(Logger::GetModuleName());
            break;
        case 'G':
            GetLogCategoryTable().Format(out, entry.categories);
            break;
        case 'H': {
            // Single precision, as the line prefix has always been printed.
            const float seconds = static_cast<float>(GetSteadyTimeSeconds());
            const long long milliseconds = static_cast<long long>(seconds * 1000.0f);
            out.AppendFormat("%06d.%03d", static_cast<int>(seconds),
                             static_cast<int>(milliseconds % 1000));
            break;
        }
        case 'L': {
            char scratch[16];
            out.Append(LogLevelText(entry.level, scratch));
            break;
        }
        case 'M':
            out.Append(entry.message != nullptr ? entry.message : "");
            break;
        case 'T':
            out.AppendFormat("0x%016llX", static_cast<unsigned long long>(gettid()));
            break;
        default:
            out.PushBack(token);
            break;
        }
    }
    if (!out.EndsWith('\n'))
        out.PushBack('\n');
}

}  // namespace Vesk
