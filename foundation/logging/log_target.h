// Log targets: the base class of every log output, the plain-function hook table through which the
// logger (and other modules) reach a target without knowing its class, and the three console
// targets owned by the logger.
//
// Locks: the process-wide log lock (GetLogLock) is always taken before a target's own lock.
// Operations that change the logger's target list while they need the target's lock (DetachLocked,
// ApplySettings, destructors) take the log lock first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/logging/log_categories.h"

namespace Vesk {

// What a target receives for one accepted log call; valid only during the write.
struct LogEntry {
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
    LogLevel level = 0;
    LogCategory categories = 0;
    const char* message = "";
};

// A target's filter and format.
struct LogTargetSettings {
    uint32_t minimumLevel = 1;
    uint64_t acceptedCategories = 0;  // when non-zero a categorised entry must share a bit
    uint64_t mutedCategories = 0;     // a categorised entry sharing a bit is not written
    std::string lineTemplate = "#D| #L| #G| #M";
    // When set, its result replaces lineTemplate for each entry.
    std::function<const char*(const LogEntry&)> templateProvider;
};

// Twelve plain functions, each taking the hook table itself. The logger's list holds pointers to
// these tables; every target carries one.
struct LogTargetHooks {
    uint32_t (*version)(const LogTargetHooks* self);                                  // 0
    void (*setMinimumLevel)(LogTargetHooks* self, uint32_t level);                    // 1
    uint32_t (*getMinimumLevel)(const LogTargetHooks* self);                          // 2
    void (*setCategoryMasks)(LogTargetHooks* self, uint64_t accepted, uint64_t muted);  // 3
    uint64_t (*getAcceptedCategories)(const LogTargetHooks* self);                    // 4
    uint64_t (*getMutedCategories)(const LogTargetHooks* self);                       // 5
    const char* (*name)(const LogTargetHooks* self);                                  // 6
    const char* (*lineTemplate)(const LogTargetHooks* self, const LogEntry& entry);   // 7
    void (*attach)(LogTargetHooks* self);                                             // 8
    void (*detach)(LogTargetHooks* self);                                             // 9
    bool (*isAttached)(const LogTargetHooks* self);                                   // 10
    bool (*write)(LogTargetHooks* self, const LogEntry& entry);                       // 11
};

// Whether a target with these filters writes the entry: level at least its minimum and either no
// categories, or none of its muted ones and (no accepted mask or one of its accepted ones).
bool LogTargetAccepts(uint32_t minimumLevel, uint64_t accepted, uint64_t muted,
                      const LogEntry& entry);

// The base of all log outputs. Created detached with the default settings.
class LogTarget : public LogTargetHooks {
public:
    LogTarget();
    virtual ~LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

    // The target whose hook table this is.
    static LogTarget* FromHooks(LogTargetHooks* hooks) { return static_cast<LogTarget*>(hooks); }

    // Detaches while holding the target's lock (the log lock taken first).
    virtual void DetachLocked();
    virtual const char* GetName() const;
    // The provider's template when one is set, else the settings' line template.
    virtual const char* GetLineTemplate(const LogEntry& entry) const;
    // Writes one entry; called under the log lock.
    virtual bool Write(const LogEntry& entry) = 0;
    // Pushes buffered output to its destination; nothing in the base.
    virtual void Flush();

    // Adds the target to the logger's list when not attached (only marks it when no logger
    // exists). A target is in the list at most once.
    void Attach();
    // Removes the target from the logger's list when attached, keeping the others' order.
    void Detach();
    bool IsAttached() const { return attached.load(std::memory_order_acquire); }

    // Stores accepted AND NOT muted, and muted, under the target's lock.
    void SetCategoryMasks(uint64_t accepted, uint64_t muted);
    void SetMinimumLevel(uint32_t level);
    // Detaches, copies the settings, attaches again and stores level and masks: the target is
    // attached afterwards.
    void ApplySettings(const LogTargetSettings& newSettings);

    uint32_t GetMinimumLevel() const;
    uint64_t GetAcceptedCategories() const;
    uint64_t GetMutedCategories() const;

protected:
    // Concrete targets route hook 11 to their Write (in the base it writes nothing).
    void EnableWriteHook();

    mutable std::recursive_mutex lock;
    LogTargetSettings settings;

private:
    std::atomic<bool> attached{false};
};

// A console output; its destructor detaches the target before anything else is destroyed.
class BaseConsoleLogTarget : public LogTarget {
public:
    ~BaseConsoleLogTarget() override;
    const char* GetName() const override;
};

// Writes "#E(#T): #L| #M" lines to standard error; accepts DBG, mutes GEN, minimum level 1.
class StdErrLogTarget : public BaseConsoleLogTarget {
public:
    StdErrLogTarget();
    const char* GetName() const override;
    bool Write(const LogEntry& entry) override;
    void Flush() override;
};

// Writes "#M" lines to standard output; accepts GEN, mutes DBG, minimum level 1.
class StdOutLogTarget : public BaseConsoleLogTarget {
public:
    StdOutLogTarget();
    const char* GetName() const override;
    bool Write(const LogEntry& entry) override;
    void Flush() override;
    // Flush standard output after every line (off when created).
    void SetFlushEachLine(bool flush);

private:
    bool flushEachLine = false;
};

// The debugger console. Linux has no debugger output channel, so it accepts entries and writes
// nothing; accepts DBG, minimum level 1.
class DebuggerConsoleLogTarget : public BaseConsoleLogTarget {
public:
    DebuggerConsoleLogTarget();
    const char* GetName() const override;
    bool Write(const LogEntry& entry) override;
};

}  // namespace Vesk
