// LogTarget with its hook table, and the console targets.
#include "foundation/logging/log_target.h"

#include <cstdio>

#include "foundation/astring.h"
#include "foundation/logging/logger.h"

namespace Vesk {

namespace {

const LogTarget* Self(const LogTargetHooks* hooks) { return static_cast<const LogTarget*>(hooks); }
LogTarget* Self(LogTargetHooks* hooks) { return static_cast<LogTarget*>(hooks); }

uint32_t HookVersion(const LogTargetHooks*) { return 1; }
void HookSetMinimumLevel(LogTargetHooks* hooks, uint32_t level)
{
    Self(hooks)->SetMinimumLevel(level);
}
uint32_t HookGetMinimumLevel(const LogTargetHooks* hooks) { return Self(hooks)->GetMinimumLevel(); }
void HookSetCategoryMasks(LogTargetHooks* hooks, uint64_t accepted, uint64_t muted)
{
    Self(hooks)->SetCategoryMasks(accepted, muted);
}
uint64_t HookGetAccepted(const LogTargetHooks* hooks)
{
    return Self(hooks)->GetAcceptedCategories();
}
uint64_t HookGetMuted(const LogTargetHooks* hooks) { return Self(hooks)->GetMutedCategories(); }
const char* HookName(const LogTargetHooks* hooks) { return Self(hooks)->GetName(); }
const char* HookLineTemplate(const LogTargetHooks* hooks, const LogEntry& entry)
{
    return Self(hooks)->GetLineTemplate(entry);
}
void HookAttach(LogTargetHooks* hooks) { Self(hooks)->Attach(); }
void HookDetach(LogTargetHooks* hooks) { Self(hooks)->Detach(); }
bool HookIsAttached(const LogTargetHooks* hooks) { return Self(hooks)->IsAttached(); }
bool HookWriteNothing(LogTargetHooks*, const LogEntry&) { return false; }
bool HookWrite(LogTargetHooks* hooks, const LogEntry& entry) { return Self(hooks)->Write(entry); }

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

bool LogTargetAccepts(uint32_t minimumLevel, uint64_t accepted, uint64_t muted,
                      const LogEntry& entry)
{
    if (entry.level < minimumLevel)
        return false;
    if (entry.categories == 0)
        return true;
    return (entry.categories & muted) == 0 && (accepted == 0 || (entry.categories & accepted) != 0);
}

LogTarget::LogTarget()
    : LogTargetHooks{&HookVersion,     &HookSetMinimumLevel, &HookGetMinimumLevel,
                     &HookSetCategoryMasks, &HookGetAccepted, &HookGetMuted,
                     &HookName,        &HookLineTemplate,    &HookAttach,
                     &HookDetach,      &HookIsAttached,      &HookWriteNothing}
{
}

LogTarget::~LogTarget()
{
    // Derived targets detach in their own destructors; this only covers one that did not.
    if (IsAttached())
        Detach();
}

void LogTarget::EnableWriteHook()
{
    write = &HookWrite;
}

void LogTarget::DetachLocked()
{
    Guard logLock(GetLogLock());
    Guard targetLock(lock);
    Detach();
}

const char* LogTarget::GetName() const
{
    return "LogTarget";
}

const char* LogTarget::GetLineTemplate(const LogEntry& entry) const
{
    Guard targetLock(lock);
    if (settings.templateProvider) {
        if (const char* provided = settings.templateProvider(entry))
            return provided;
    }
    return settings.lineTemplate.c_str();
}

void LogTarget::Flush()
{
}

void LogTarget::Attach()
{
    Guard logLock(GetLogLock());
    if (attached.load(std::memory_order_relaxed))
        return;
    attached.store(true, std::memory_order_release);
    Logger::AddTargetLocked(this);
}

void LogTarget::Detach()
{
    Guard logLock(GetLogLock());
    if (!attached.load(std::memory_order_relaxed))
        return;
    attached.store(false, std::memory_order_release);
    Logger::RemoveTargetLocked(this);
}

void LogTarget::SetCategoryMasks(uint64_t accepted, uint64_t muted)
{
    Guard targetLock(lock);
    settings.acceptedCategories = accepted & ~muted;
    settings.mutedCategories = muted;
}

void LogTarget::SetMinimumLevel(uint32_t level)
{
    Guard targetLock(lock);
    settings.minimumLevel = level;
}

void LogTarget::ApplySettings(const LogTargetSettings& newSettings)
{
    const LogTargetSettings copy = newSettings;  // the source may be this target's own settings
    Guard logLock(GetLogLock());
    Guard targetLock(lock);
    Detach();
    settings.minimumLevel = copy.minimumLevel;
    settings.acceptedCategories = copy.acceptedCategories;
    settings.mutedCategories = copy.mutedCategories;
    settings.lineTemplate = copy.lineTemplate;
    settings.templateProvider = copy.templateProvider;
    Attach();
    settings.minimumLevel = copy.minimumLevel;
    SetCategoryMasks(copy.acceptedCategories, copy.mutedCategories);
}

uint32_t LogTarget::GetMinimumLevel() const
{
    Guard targetLock(lock);
    return settings.minimumLevel;
}

uint64_t LogTarget::GetAcceptedCategories() const
{
    Guard targetLock(lock);
    return settings.acceptedCategories;
}

uint64_t LogTarget::GetMutedCategories() const
{
    Guard targetLock(lock);
    return settings.mutedCategories;
}

BaseConsoleLogTarget::~BaseConsoleLogTarget()
{
    DetachLocked();
}

const char* BaseConsoleLogTarget::GetName() const
{
    return "BaseConsoleLogTarget";
}

namespace {

void ConfigureConsole(LogTargetSettings& settings, const char* lineTemplate, uint64_t accepted,
                      uint64_t muted)
{
    settings.minimumLevel = 1;
    settings.lineTemplate = lineTemplate;
    settings.acceptedCategories = accepted & ~muted;
    settings.mutedCategories = muted;
}

}  // namespace

StdErrLogTarget::StdErrLogTarget()
{
    ConfigureConsole(settings, "#E(#T): #L| #M", kLogCategoryDbg, kLogCategoryGen);
    EnableWriteHook();
}

const char* StdErrLogTarget::GetName() const
{
    return "StdErrLogTarget";
}

bool StdErrLogTarget::Write(const LogEntry& entry)
{
    Guard targetLock(lock);
    AStackString<1024> line;
    FormatLogLine(line, GetLineTemplate(entry), entry);
    std::fwrite(line.Data(), 1, line.Length(), stderr);
    return true;
}

void StdErrLogTarget::Flush()
{
    Guard targetLock(lock);
    std::fflush(stderr);
}

StdOutLogTarget::StdOutLogTarget()
{
    ConfigureConsole(settings, "#M", kLogCategoryGen, kLogCategoryDbg);
    EnableWriteHook();
}

const char* StdOutLogTarget::GetName() const
{
    return "StdOutLogTarget";
}

bool StdOutLogTarget::Write(const LogEntry& entry)
{
    Guard targetLock(lock);
    AStackString<1024> line;
    FormatLogLine(line, GetLineTemplate(entry), entry);
    std::fwrite(line.Data(), 1, line.Length(), stdout);
    if (flushEachLine)
        std::fflush(stdout);
    return true;
}

void StdOutLogTarget::Flush()
{
    Guard targetLock(lock);
    std::fflush(stdout);
}

void StdOutLogTarget::SetFlushEachLine(bool flush)
{
    Guard targetLock(lock);
    flushEachLine = flush;
}

DebuggerConsoleLogTarget::DebuggerConsoleLogTarget()
{
    ConfigureConsole(settings, "#E(#T): #L| #M", kLogCategoryDbg, 0);
    EnableWriteHook();
}

const char* DebuggerConsoleLogTarget::GetName() const
{
    return "DebuggerConsoleLogTarget";
}

bool DebuggerConsoleLogTarget::Write(const LogEntry&)
{
    return true;
}

}  // namespace Vesk
