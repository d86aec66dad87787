// The Linux layer of the process functions: posix_spawn, pidfds, waitid and /proc.
#include "foundation/process/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "foundation/process/command_line.h"
#include "foundation/text_conversion.h"

extern char** environ;

namespace Vesk {
namespace {

std::atomic<bool> gPidfdsEnabled{true};

// How often the fallback without pidfds looks at a process while waiting.
constexpr auto kFallbackPollInterval = std::chrono::milliseconds(5);

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A pidfd for the process, or -1 (errno set). ENOSYS when pidfds are switched off.
int OpenPidfd(pid_t pid)
{
    if (!gPidfdsEnabled.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int SendSignalThroughPidfd(int pidfd, int signalNumber)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0));
}

bool ValidPid(uint32_t processId)
{
    return processId != 0 && processId <= static_cast<uint32_t>(INT_MAX);
}

bool ReadSmallFile(const char* path, std::string& content)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FdGuard guard(fd);
    content.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true;
        content.append(buffer, static_cast<size_t>(count));
    }
}

// The fields of /proc/<pid>/stat used here.
struct ProcStat {
    char state = 0;
    uint32_t parentId = 0;
    uint64_t minorFaults = 0;
    uint64_t majorFaults = 0;
    uint64_t userTicks = 0;
    uint64_t systemTicks = 0;
    uint64_t threadCount = 0;
    uint64_t startTicks = 0;
};

// Parses the text after the command name (which may hold blanks and parentheses, so the text is
// cut at the last ')'). Fields are numbered as in proc(5).
bool ParseProcStat(const std::string& text, ProcStat& stat)
{
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    const char* cursor = text.c_str() + close + 1;
    uint64_t fields[23] = {};
    char state = 0;
    // Field 3 is the state letter; fields 4 to 22 are numbers (some may be negative: read as text).
    while (*cursor == ' ')
        ++cursor;
    state = *cursor;
    if (state == 0)
        return false;
    ++cursor;
    for (int field = 4; field <= 22; ++field) {
        while (*cursor == ' ')
            ++cursor;
        if (*cursor == 0)
            return false;
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(cursor, &end, 10);
        if (end == cursor)
            return false;
        fields[field] = static_cast<uint64_t>(value);
        cursor = end;
    }
    stat.state = state;
    stat.parentId = static_cast<uint32_t>(fields[4]);
    stat.minorFaults = fields[10];
    stat.majorFaults = fields[12];
    stat.userTicks = fields[14];
    stat.systemTicks = fields[15];
    stat.threadCount = fields[20];
    stat.startTicks = fields[22];
    return true;
}

bool ReadProcStat(uint32_t processId, ProcStat& stat)
{
    if (!ValidPid(processId))
        return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/stat", processId);
    std::string text;
    return ReadSmallFile(path, text) && ParseProcStat(text, stat);
}

bool ReadStartTicks(uint32_t processId, uint64_t& startTicks)
{
    ProcStat stat;
    if (!ReadProcStat(processId, stat))
        return false;
    startTicks = stat.startTicks;
    return true;
}

// Whether the process with that id and start time still exists and has not ended (zombies and
// dead entries count as ended).
bool IsAliveWithStart(uint32_t processId, uint64_t startTicks)
{
    ProcStat stat;
    if (!ReadProcStat(processId, stat) || stat.startTicks != startTicks)
        return false;
    return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x';
}

int ExitCodeFromSignalInfo(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;  // CLD_KILLED, CLD_DUMPED
}

int PollReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs);
}

// Waits for a pidfd to become readable (the process ended) within the time; handles EINTR and
// time-outs above INT_MAX.
ProcessWaitResult WaitForPidfd(int pidfd, uint32_t milliseconds)
{
    const bool infinite = milliseconds == kInfiniteWait;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (!infinite) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        const int ready = PollReadable(pidfd, timeout);
        if (ready > 0)
            return ProcessWaitResult::Ended;
        if (ready < 0 && errno != EINTR)
            return ProcessWaitResult::Failed;
        if (ready == 0 && !infinite && std::chrono::steady_clock::now() >= deadline)
            return ProcessWaitResult::TimedOut;
    }
}

template <typename EndedTest>
ProcessWaitResult WaitByPolling(uint32_t milliseconds, EndedTest ended)
{
    const bool infinite = milliseconds == kInfiniteWait;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const int state = ended();
        if (state > 0)
            return ProcessWaitResult::Ended;
        if (state < 0)
            return ProcessWaitResult::Failed;
        const auto now = std::chrono::steady_clock::now();
        if (!infinite && now >= deadline)
            return ProcessWaitResult::TimedOut;
        auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFallbackPollInterval);
        if (!infinite)
            pause = std::min(pause, deadline - now);
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

namespace Detail {

// One started child: its pidfd (or -1 without pidfds), id and start time, and its exit code once
// it has been reaped. The lock serialises reaping between threads that share a handle.
struct ProcessState {
    std::mutex lock;
    pid_t pid = 0;
    int pidfd = -1;
    uint64_t startTicks = 0;
    bool reaped = false;
    int exitCode = -1;

    ~ProcessState()
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }

    static ScopedHandle Wrap(std::unique_ptr<ProcessState> state) { return ScopedHandle(std::move(state)); }

    // Reaps the child when it has ended, without blocking. 1 ended, 0 running, -1 failure.
    int PollEnded()
    {
        std::lock_guard<std::mutex> guard(lock);
        return PollEndedLocked();
    }

    int PollEndedLocked()
    {
        if (reaped)
            return 1;
        siginfo_t info{};
        int result;
        do {
            result = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG)
                                : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            if (errno != ECHILD)
                return -1;
            // Reaped by someone else (a SIGCHLD handler set to ignore, a waitpid(-1)): it has
            // ended, its code is unknown.
            reaped = true;
            exitCode = -1;
            return 1;
        }
        if (info.si_pid == 0)
            return 0;
        reaped = true;
        exitCode = ExitCodeFromSignalInfo(info);
        return 1;
    }

    ProcessWaitResult Wait(uint32_t milliseconds)
    {
        const int state = PollEnded();
        if (state != 0)
            return state > 0 ? ProcessWaitResult::Ended : ProcessWaitResult::Failed;
        if (pidfd >= 0) {
            const ProcessWaitResult result = WaitForPidfd(pidfd, milliseconds);
            if (result == ProcessWaitResult::Ended)
                PollEnded();
            return result;
        }
        return WaitByPolling(milliseconds, [this] { return PollEnded(); });
    }
};

}  // namespace Detail

namespace {

// Children whose handles were released while they still ran; reaped by later calls.
std::mutex gReleasedLock;
std::vector<std::unique_ptr<Detail::ProcessState>> gReleased;

void SweepReleasedChildren()
{
    std::lock_guard<std::mutex> guard(gReleasedLock);
    gReleased.erase(std::remove_if(gReleased.begin(), gReleased.end(),
                                   [](const std::unique_ptr<Detail::ProcessState>& state) {
                                       return state->PollEnded() != 0;
                                   }),
                    gReleased.end());
}

void Release(std::unique_ptr<Detail::ProcessState> state)
{
    if (state == nullptr || state->PollEnded() != 0)
        return;
    std::lock_guard<std::mutex> guard(gReleasedLock);
    gReleased.push_back(std::move(state));
}

std::string AbsoluteFromCurrentDirectory(const char* path)
{
    if (path[0] == '/')
        return path;
    const std::string directory = GetWorkingDirectoryUtf8();
    if (directory.empty())
        return path;
    return directory + (directory.back() == '/' ? "" : "/") + path;
}

std::vector<std::string> BuildEnvironment(const SpawnOptions& options)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const auto& variable) { return variable.first == name; });
        if (!replaced)
            environment.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);
    return environment;
}

// posix_spawn's attribute and action records, destroyed on every path.
struct SpawnRecords {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool haveAttributes = false;
    bool haveActions = false;

    ~SpawnRecords()
    {
        if (haveActions)
            posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes)
            posix_spawnattr_destroy(&attributes);
    }
};

// Starts the child; 0 or an errno value.
int StartChild(const char* application, const char* workingDirectory, const std::vector<std::string>& arguments,
               const SpawnOptions* options, pid_t& pid)
{
    if (application == nullptr || application[0] == 0)
        return ENOENT;
    // The path is the caller's: resolve it before the child changes directory.
    const std::string path = AbsoluteFromCurrentDirectory(application);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(application));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (options != nullptr && !options->environment.empty()) {
        for (const auto& variable : options->environment) {
            if (variable.first.empty() || variable.first.find('=') != std::string::npos ||
                variable.first.find('\0') != std::string::npos || variable.second.find('\0') != std::string::npos)
                return EINVAL;
        }
        environment = BuildEnvironment(*options);
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    SpawnRecords records;
    int error = posix_spawnattr_init(&records.attributes);
    if (error != 0)
        return error;
    records.haveAttributes = true;
    error = posix_spawn_file_actions_init(&records.actions);
    if (error != 0)
        return error;
    records.haveActions = true;

    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t allSignals;
    sigfillset(&allSignals);
    if ((error = posix_spawnattr_setflags(&records.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                   POSIX_SPAWN_SETSIGDEF)) != 0 ||
        (error = posix_spawnattr_setsigmask(&records.attributes, &emptyMask)) != 0 ||
        (error = posix_spawnattr_setsigdefault(&records.attributes, &allSignals)) != 0)
        return error;

    if ((error = posix_spawn_file_actions_addopen(&records.actions, 0, "/dev/null", O_RDONLY, 0)) != 0 ||
        (error = posix_spawn_file_actions_addclosefrom_np(&records.actions, 3)) != 0)
        return error;
    if (workingDirectory != nullptr &&
        (error = posix_spawn_file_actions_addchdir_np(&records.actions, workingDirectory)) != 0)
        return error;

    return posix_spawn(&pid, path.c_str(), &records.actions, &records.attributes, argv.data(), childEnvironment);
}

}  // namespace

// ---- ScopedHandle ------------------------------------------------------------------------------

ScopedHandle::ScopedHandle() = default;
ScopedHandle::ScopedHandle(std::unique_ptr<Detail::ProcessState> state) : state_(std::move(state)) {}
ScopedHandle::~ScopedHandle()
{
    Close();
}
ScopedHandle::ScopedHandle(ScopedHandle&& other) noexcept = default;
ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ScopedHandle::Close()
{
    if (state_ != nullptr)
        Release(std::move(state_));
    state_.reset();
}

uint32_t ScopedHandle::ProcessId() const
{
    return state_ != nullptr ? static_cast<uint32_t>(state_->pid) : 0;
}

// ---- Spawning ----------------------------------------------------------------------------------

bool processSpawnA(const char* application, const char* workingDirectory, const std::vector<std::string>& arguments,
                   ScopedHandle* processHandle, const SpawnOptions* options)
{
    SweepReleasedChildren();
    std::vector<std::string> childArguments;
    childArguments.reserve(arguments.size());
    for (const std::string& argument : arguments)
        childArguments.push_back(ChildArgument(argument));

    pid_t pid = 0;
    const int error = StartChild(application, workingDirectory, childArguments, options, pid);
    if (error != 0) {
        errno = error;
        return false;
    }

    auto state = std::make_unique<Detail::ProcessState>();
    state->pid = pid;
    // The child is ours and cannot be reaped by anyone before us, so its id is still its own here.
    state->pidfd = OpenPidfd(pid);
    uint64_t startTicks = 0;
    if (ReadStartTicks(static_cast<uint32_t>(pid), startTicks))
        state->startTicks = startTicks;

    if (processHandle == nullptr) {
        Release(std::move(state));
        return true;
    }
    *processHandle = Detail::ProcessState::Wrap(std::move(state));
    return true;
}

bool processSpawnA(const char* application, const char* workingDirectory, int argumentCount,
                   const char* const* arguments, ScopedHandle* processHandle, const SpawnOptions* options)
{
    std::vector<std::string> list;
    if (arguments != nullptr) {
        for (int index = 0; index < argumentCount; ++index)
            list.emplace_back(arguments[index] != nullptr ? arguments[index] : "");
    }
    return processSpawnA(application, workingDirectory, list, processHandle, options);
}

bool processSpawnW(const char16_t* application, const char16_t* workingDirectory, int argumentCount,
                   const char16_t* const* arguments, ScopedHandle* processHandle, bool /*quoteOnlyWhenNeeded*/,
                   const SpawnOptions* options)
{
    if (application == nullptr) {
        errno = ENOENT;
        return false;
    }
    const std::string applicationText = WideToUtf8(application);
    const std::string directoryText = workingDirectory != nullptr ? WideToUtf8(workingDirectory) : std::string();
    std::vector<std::string> list;
    if (arguments != nullptr) {
        for (int index = 0; index < argumentCount; ++index)
            list.push_back(arguments[index] != nullptr ? WideToUtf8(arguments[index]) : std::string());
    }
    return processSpawnA(applicationText.c_str(), workingDirectory != nullptr ? directoryText.c_str() : nullptr,
                         list, processHandle, options);
}

// ---- Identity and state ------------------------------------------------------------------------

uint32_t GetHeldProcessId(const ScopedHandle& handle)
{
    return handle.ProcessId();
}

ProcessExitStatus GetProcessExitCode(const ScopedHandle& handle, int* exitCode)
{
    if (exitCode != nullptr)
        *exitCode = -1;
    Detail::ProcessState* state = handle.State();
    if (state == nullptr)
        return ProcessExitStatus::QueryFailed;
    std::lock_guard<std::mutex> guard(state->lock);
    const int ended = state->PollEndedLocked();
    if (ended < 0)
        return ProcessExitStatus::QueryFailed;
    if (ended == 0)
        return ProcessExitStatus::StillRunning;
    if (state->exitCode < 0)
        return ProcessExitStatus::QueryFailed;
    if (exitCode != nullptr)
        *exitCode = state->exitCode;
    return ProcessExitStatus::Exited;
}

bool IsProcessRunning(uint32_t processId)
{
    if (!ValidPid(processId))
        return false;
    SweepReleasedChildren();
    const int pidfd = OpenPidfd(static_cast<pid_t>(processId));
    if (pidfd >= 0) {
        FdGuard guard(pidfd);
        // A failed poll counts as running.
        return PollReadable(pidfd, 0) <= 0;
    }
    if (errno != ENOSYS)
        return false;
    ProcStat stat;
    return ReadProcStat(processId, stat) && IsAliveWithStart(processId, stat.startTicks);
}

bool IsProcessHandleRunning(const ScopedHandle& handle)
{
    Detail::ProcessState* state = handle.State();
    if (state == nullptr)
        return false;
    return state->PollEnded() == 0;  // a failed query counts as running
}

ProcessWaitResult WaitForProcessExit(uint32_t processId, uint32_t milliseconds)
{
    if (!ValidPid(processId))
        return ProcessWaitResult::NoProcess;
    SweepReleasedChildren();
    const int pidfd = OpenPidfd(static_cast<pid_t>(processId));
    if (pidfd >= 0) {
        FdGuard guard(pidfd);
        const ProcessWaitResult result = WaitForPidfd(pidfd, milliseconds);
        if (result == ProcessWaitResult::Ended)
            SweepReleasedChildren();
        return result;
    }
    if (errno != ENOSYS)
        return ProcessWaitResult::NoProcess;
    uint64_t startTicks = 0;
    if (!ReadStartTicks(processId, startTicks))
        return ProcessWaitResult::NoProcess;
    const ProcessWaitResult result = WaitByPolling(milliseconds, [&] {
        SweepReleasedChildren();
        return IsAliveWithStart(processId, startTicks) ? 0 : 1;
    });
    return result;
}

ProcessWaitResult WaitForProcessHandle(const ScopedHandle& handle, uint32_t milliseconds)
{
    Detail::ProcessState* state = handle.State();
    if (state == nullptr)
        return ProcessWaitResult::NoProcess;
    return state->Wait(milliseconds);
}

bool GetProcessImagePath(uint32_t processId, size_t bufferSize, char* buffer)
{
    if (bufferSize == 0 || buffer == nullptr || !ValidPid(processId))
        return false;
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%u/exe", processId);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof(path));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path) || static_cast<size_t>(length) >= bufferSize)
        return false;
    std::memcpy(buffer, path, static_cast<size_t>(length));
    buffer[length] = 0;
    return true;
}

bool GetCurrentProcessImagePath(size_t bufferSize, char* buffer)
{
    return GetProcessImagePath(static_cast<uint32_t>(::getpid()), bufferSize, buffer);
}

bool GetCurrentProcessFileName(size_t bufferSize, char* buffer)
{
    if (bufferSize == 0 || buffer == nullptr)
        return false;
    char path[PATH_MAX];
    if (!GetCurrentProcessImagePath(sizeof(path), path))
        return false;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const size_t length = std::strlen(name);
    if (length >= bufferSize)
        return false;
    std::memcpy(buffer, name, length + 1);
    return true;
}

bool IsProcessWindowInForeground(uint32_t /*processId*/)
{
    return false;
}

uint64_t GetProcessStartTicks(uint32_t processId)
{
    uint64_t startTicks = 0;
    return ReadStartTicks(processId, startTicks) ? startTicks : 0;
}

uint64_t GetProcessCreationTimeMs(uint32_t processId)
{
    uint64_t startTicks = 0;
    if (!ReadStartTicks(processId, startTicks))
        return 0;
    // The wall-clock time of the boot is the wall clock less the time since the boot (what
    // /proc/stat's "btime" line shows, in whole seconds; that file is large and slow to read).
    timespec wall {};
    timespec sinceBoot {};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return 0;
    const int64_t bootMs = (int64_t(wall.tv_sec) - int64_t(sinceBoot.tv_sec)) * 1000 +
                           (int64_t(wall.tv_nsec) - int64_t(sinceBoot.tv_nsec)) / 1000000;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0 || bootMs <= 0)
        return 0;
    return uint64_t(bootMs) + startTicks * 1000 / static_cast<uint64_t>(ticksPerSecond);
}

// ---- Process walk ------------------------------------------------------------------------------

namespace {

std::vector<uint32_t> ListProcessIds(bool& ok)
{
    std::vector<uint32_t> ids;
    DIR* directory = ::opendir("/proc");
    ok = directory != nullptr;
    if (directory == nullptr)
        return ids;
    while (const dirent* entry = ::readdir(directory)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9')
            continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(name, &end, 10);
        if (*end == 0 && value <= static_cast<unsigned long>(INT_MAX))
            ids.push_back(static_cast<uint32_t>(value));
    }
    ::closedir(directory);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

bool EnumerateProcesses(ProcessVisitor& visitor)
{
    SweepReleasedChildren();
    bool ok = false;
    const std::vector<uint32_t> ids = ListProcessIds(ok);
    if (!ok)
        return false;

    struct Row {
        uint32_t id;
        ProcStat stat;
    };
    std::vector<Row> rows;
    rows.reserve(ids.size());
    for (uint32_t id : ids) {
        Row row{id, {}};
        if (ReadProcStat(id, row.stat))  // a process that ended since the listing is left out
            rows.push_back(row);
    }
    const auto startOf = [&rows](uint32_t id, uint64_t& startTicks) {
        const auto found = std::lower_bound(rows.begin(), rows.end(), id,
                                            [](const Row& row, uint32_t key) { return row.id < key; });
        if (found != rows.end() && found->id == id) {
            startTicks = found->stat.startTicks;
            return true;
        }
        return ReadStartTicks(id, startTicks);
    };

    for (const Row& row : rows) {
        ProcessEntry entry;
        entry.processId = row.id;
        entry.startTicks = row.stat.startTicks;
        uint64_t parentStart = 0;
        if (row.stat.parentId != 0 && startOf(row.stat.parentId, parentStart) && parentStart <= row.stat.startTicks)
            entry.parentProcessId = row.stat.parentId;
        if (!GetProcessImagePath(row.id, sizeof(entry.imagePath), entry.imagePath))
            entry.imagePath[0] = 0;
        if (!visitor.Visit(entry))
            break;
    }
    return true;
}

namespace Detail {

bool KillProcessIfStartMatches(uint32_t processId, uint64_t startTicks)
{
    if (!ValidPid(processId))
        return false;
    const int pidfd = OpenPidfd(static_cast<pid_t>(processId));
    if (pidfd < 0) {
        if (errno != ENOSYS)
            return false;
        uint64_t currentStart = 0;
        if (!ReadStartTicks(processId, currentStart) || currentStart != startTicks)
            return false;
        return ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
    }
    FdGuard guard(pidfd);
    // The pidfd now pins the process; if the id was reused, the start time tells.
    uint64_t currentStart = 0;
    if (!ReadStartTicks(processId, currentStart) || currentStart != startTicks)
        return false;
    return SendSignalThroughPidfd(pidfd, SIGKILL) == 0;
}

void SetPidfdsEnabledForTesting(bool enabled)
{
    gPidfdsEnabled.store(enabled);
}

bool PidfdsEnabled()
{
    return gPidfdsEnabled.load();
}

}  // namespace Detail

// ---- Working directory -------------------------------------------------------------------------

std::string GetWorkingDirectory()
{
    char buffer[260] = {};
    if (::getcwd(buffer, sizeof(buffer)) == nullptr)
        return std::string();
    return buffer;
}

std::string GetWorkingDirectoryUtf8()
{
    std::vector<char> buffer(512);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return buffer.data();
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

bool GetWorkingDirectoryInto(uint32_t bufferLength, char* buffer)
{
    if (buffer == nullptr || bufferLength == 0)
        return false;
    return ::getcwd(buffer, bufferLength) != nullptr && buffer[0] != 0;
}

bool SetWorkingDirectory(const char* path)
{
    return path != nullptr && ::chdir(path) == 0;
}

// ---- Reports -----------------------------------------------------------------------------------

namespace {

void AppendLine(std::string& text, const char* format, unsigned value)
{
    char line[1024];
    const int length = std::snprintf(line, sizeof(line), format, value);
    if (length > 0)
        text.append(line, std::min<size_t>(static_cast<size_t>(length), sizeof(line) - 1));
}

// The number of open descriptors of a process; 0 when they cannot be listed.
uint32_t CountDescriptors(uint32_t processId, bool self)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/fd", processId);
    DIR* directory = ::opendir(path);
    if (directory == nullptr)
        return 0;
    uint32_t count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(directory);
    if (self && count > 0)
        --count;  // the descriptor of the listing itself
    return count;
}

// A "Name:   value kB" line of /proc/self/status in kB; 0 when absent.
uint64_t StatusKilobytes(const std::string& status, const char* name)
{
    const std::string key = std::string("\n") + name + ":";
    const size_t at = status.find(key);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(status.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

void AppendProcessInfoReport(std::string& text)
{
    text += "Process Info:\n";
    const uint32_t self = static_cast<uint32_t>(::getpid());
    const uint32_t ownCount = CountDescriptors(self, true);
    if (ownCount != 0)
        AppendLine(text, "    HandleCount: %u\n", ownCount);

    bool ok = false;
    const std::vector<uint32_t> ids = ListProcessIds(ok);
    if (!ok)
        return;
    uint64_t total = 0;
    uint64_t threadCount = 0;
    for (uint32_t id : ids) {
        total += CountDescriptors(id, id == self);
        if (id == self) {
            ProcStat stat;
            if (ReadProcStat(id, stat))
                threadCount = stat.threadCount;
        }
    }
    if (threadCount != 0)
        AppendLine(text, "    ThreadCount: %u\n", static_cast<unsigned>(threadCount));
    if (total != 0)
        AppendLine(text, "    TotalHandleCount: %u\n", static_cast<unsigned>(std::min<uint64_t>(total, UINT_MAX)));
}

void AppendProcessMemoryReport(std::string& text)
{
    text += "Process Memory:\n";
    std::string status;
    ProcStat stat;
    if (!ReadSmallFile("/proc/self/status", status) || !ReadProcStat(static_cast<uint32_t>(::getpid()), stat))
        return;
    status.insert(status.begin(), '\n');
    const auto mebibytes = [](uint64_t kilobytes) { return static_cast<unsigned>(kilobytes >> 10); };
    const uint64_t swapped = StatusKilobytes(status, "VmSwap");
    AppendLine(text, "    PageFaultCount: %u\n", static_cast<unsigned>(stat.minorFaults + stat.majorFaults));
    AppendLine(text, "    PeakWorkingSetSize: %uM\n", mebibytes(StatusKilobytes(status, "VmHWM")));
    AppendLine(text, "    WorkingSetSize: %uM\n", mebibytes(StatusKilobytes(status, "VmRSS")));
    AppendLine(text, "    QuotaPeakPagedPoolUsage: %uM\n", 0);
    AppendLine(text, "    QuotaPagedPoolUsage: %uM\n", 0);
    AppendLine(text, "    QuotaPeakNonPagedPoolUsage: %uM\n", 0);
    AppendLine(text, "    QuotaNonPagedPoolUsage: %uM\n", 0);
    AppendLine(text, "    PagefileUsage: %uM\n", mebibytes(swapped));
    AppendLine(text, "    PeakPagefileUsage: %uM\n", mebibytes(swapped));
    AppendLine(text, "    PrivateUsage: %uM\n", mebibytes(StatusKilobytes(status, "RssAnon") + swapped));
}

}  // namespace Vesk
