// Child processes and questions about processes: starting a detached child from a path, a
// working directory, an argument list and optional extra environment variables; the handle that
// owns a started child; waits, exit codes and "still running" tests; image paths and start
// times; the walk over all processes with verified parent links; the working directory; the
// process and memory report blocks written to the log at shutdown.
//
// Linux forms of the platform contracts:
// - A process handle is a pidfd (pidfd_open, Linux 5.3 and later), which names one process for
//   its whole life, so a reused process id is never mistaken for it. Where pidfds are missing the
//   handle keeps the process id with the process's start time, and every use re-checks that
//   start time in /proc.
// - Children are started with posix_spawn and an argument vector: nothing is quoted and no shell
//   runs (see command_line.h). A child gets its own session (no controlling terminal), stdin from
//   /dev/null, the caller's stdout and stderr, no other inherited descriptors, default signal
//   dispositions and an empty signal mask.
// - Exit codes: a child that called exit(n) has code n (0 to 255); a child ended by signal s has
//   code 128 + s, as shells report it (SIGKILL gives 137, SIGTERM 143).
// - Windows have no meaning here: IsProcessWindowInForeground answers false ("no window").
//
// Every function may be called from any thread and takes no lock of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/system/sync_primitives.h"

namespace Vesk {

namespace Detail {
struct ProcessState;
}

// Owns one started child process. Closing it (or destroying it) releases the handle; a child that
// still runs goes on running and is reaped later by the process layer, so no zombie stays behind.
// Movable, not copyable; moving into a holder closes what that holder owned.
class ScopedHandle {
public:
    ScopedHandle();
    ~ScopedHandle();
    ScopedHandle(ScopedHandle&& other) noexcept;
    ScopedHandle& operator=(ScopedHandle&& other) noexcept;
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    bool IsEmpty() const { return state_ == nullptr; }
    explicit operator bool() const { return state_ != nullptr; }

    // Releases the handle when there is one; the holder is empty afterwards.
    void Close();

    // The held process's id; 0 when empty.
    uint32_t ProcessId() const;

    Detail::ProcessState* State() const { return state_.get(); }

private:
    friend struct Detail::ProcessState;
    explicit ScopedHandle(std::unique_ptr<Detail::ProcessState> state);

    std::unique_ptr<Detail::ProcessState> state_;
};

// Extra settings of a spawn.
struct SpawnOptions {
    // Variables set in the child's environment on top of the caller's (a variable of the same
    // name is replaced). Secrets meant for the child (auth tokens) belong here and not in the
    // arguments: every local user can read /proc/<pid>/cmdline, only the owner /proc/<pid>/environ.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts a detached child: application is the executable's path (not searched in PATH),
// workingDirectory may be null (the child inherits the caller's), the arguments follow the
// application as argv[1..] (see ChildArgument in command_line.h: one pair of enclosing quotes
// that a caller wrote is removed). processHandle may be null: the child is then released at once.
// A holder that owned another process releases it first. Returns false when the child cannot be
// started, with errno telling why (ENOENT, EACCES, ENOEXEC, ...) and processHandle untouched.
// quoteOnlyWhenNeeded only affects the command-line text of BuildProcessCommandLine; what the
// child receives is the same either way.
bool processSpawnA(const char* application, const char* workingDirectory, int argumentCount,
                   const char* const* arguments, ScopedHandle* processHandle, const SpawnOptions* options = nullptr);
bool processSpawnA(const char* application, const char* workingDirectory, const std::vector<std::string>& arguments,
                   ScopedHandle* processHandle, const SpawnOptions* options = nullptr);
bool processSpawnW(const char16_t* application, const char16_t* workingDirectory, int argumentCount,
                   const char16_t* const* arguments, ScopedHandle* processHandle, bool quoteOnlyWhenNeeded,
                   const SpawnOptions* options = nullptr);

// Codes of the wait functions.
enum class ProcessWaitResult : uint32_t {
    Abandoned = 0,  // the wait ended otherwise
    NoProcess = 1,  // no handle, or no such process
    TimedOut = 2,
    Failed = 3,
    Ended = 4,
};

// Codes of GetProcessExitCode.
enum class ProcessExitStatus : uint32_t {
    Exited = 0,        // the process has ended; its exit code was stored
    QueryFailed = 1,   // no handle, or the query failed
    StillRunning = 2,
};

// The id of the held process; 0 for an empty holder.
uint32_t GetHeldProcessId(const ScopedHandle& handle);

// The exit status of a held child; exitCode (may be null) is set to the code when it has ended
// (see the exit-code rule above) and to -1 otherwise. The first call that sees the child ended
// reaps it; later calls give the same answer.
ProcessExitStatus GetProcessExitCode(const ScopedHandle& handle, int* exitCode);

// True while the process with that id exists and has not ended (a process that ended but was not
// yet reaped by its parent counts as ended). False for an id that names no process.
bool IsProcessRunning(uint32_t processId);
// False for an empty holder; else whether the held process has not ended.
bool IsProcessHandleRunning(const ScopedHandle& handle);

// Waits at most `milliseconds` (kInfiniteWait: no limit) for the process to end.
ProcessWaitResult WaitForProcessExit(uint32_t processId, uint32_t milliseconds);
ProcessWaitResult WaitForProcessHandle(const ScopedHandle& handle, uint32_t milliseconds);

// The executable path of a process as UTF-8 into buffer (bufferSize bytes with the terminator).
// False when bufferSize is 0, buffer is null, the process does not exist or may not be inspected
// (another user's process), or the path does not fit the buffer (never a cut path).
bool GetProcessImagePath(uint32_t processId, size_t bufferSize, char* buffer);
bool GetCurrentProcessImagePath(size_t bufferSize, char* buffer);
// The own executable's file name without its directory.
bool GetCurrentProcessFileName(size_t bufferSize, char* buffer);

// Always false: there are no process windows here.
bool IsProcessWindowInForeground(uint32_t processId);

// The start time of a process in milliseconds since 1970-01-01 UTC (10-ms resolution: the system
// keeps start times in clock ticks); 0 when the process does not exist.
uint64_t GetProcessCreationTimeMs(uint32_t processId);
// The start time of a process in clock ticks since boot, exact and independent of the wall clock;
// what identity checks compare. 0 when the process does not exist.
uint64_t GetProcessStartTicks(uint32_t processId);

// One row of the process walk.
struct ProcessEntry {
    uint32_t processId = 0;
    // 0 when the parent link is not verified (the parent's start is unknown or later than this
    // process's start).
    uint32_t parentProcessId = 0;
    // UTF-8; empty when the path cannot be read.
    char imagePath[260] = {};
    // The process's start in clock ticks since boot (GetProcessStartTicks); 0 when unknown.
    uint64_t startTicks = 0;
};

class ProcessVisitor {
public:
    virtual ~ProcessVisitor() = default;
    // Returns true to go on with the walk.
    virtual bool Visit(const ProcessEntry& entry) = 0;
};

// Visits every process of /proc, in ascending id order. A parent link is reported only when the
// parent started no later than the child (start times compared in clock ticks, so a parent and a
// child started within the same tick are linked; the system re-parents orphans, so a live
// parent id never names a stranger except in the instant a parent dies). Returns false when the
// process list cannot be read; true otherwise, also when the visitor stopped the walk.
bool EnumerateProcesses(ProcessVisitor& visitor);

// Working directory.
// The working directory, or "" when it does not fit 259 bytes.
std::string GetWorkingDirectory();
// The whole working directory; "" when it cannot be read.
std::string GetWorkingDirectoryUtf8();
// True only when the directory and its terminator fit bufferLength bytes.
bool GetWorkingDirectoryInto(uint32_t bufferLength, char* buffer);
bool SetWorkingDirectory(const char* path);

// Appends "Process Info:\n" and the handle and thread counts (descriptors stand for handles:
// the own process's open descriptors, the own thread count, the descriptors of every process
// that may be inspected).
void AppendProcessInfoReport(std::string& text);
// Appends "Process Memory:\n" and the memory counters of the own process, in MiB: peak and
// current resident size (VmHWM, VmRSS), swapped-out size for the page-file figures (VmSwap;
// the peak is not kept, so both show the current value), private memory (RssAnon + VmSwap);
// page faults are minor plus major faults; the pool quotas do not exist and show 0.
void AppendProcessMemoryReport(std::string& text);

namespace Detail {
// Sends SIGKILL to the process only when its start time still equals startTicks, through a pidfd
// taken before the check, so that a process that reused the id is never hit (without pidfds the
// check and the signal are two steps). False when the process is gone, was replaced, or cannot be
// signalled.
bool KillProcessIfStartMatches(uint32_t processId, uint64_t startTicks);

// Tests switch pidfds off to run the fallback that keeps process ids with start times.
void SetPidfdsEnabledForTesting(bool enabled);
bool PidfdsEnabled();
}  // namespace Detail

}  // namespace Vesk
