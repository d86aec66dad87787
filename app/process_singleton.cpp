// ProcessSingleton: the lock, the lockfile text and the take-over of a running instance.
#include "app/process_singleton.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/process/process.h"
#include "foundation/process/process_tree_killer.h"

namespace Vesk::Client {

namespace {

std::string ReadExecutableLink(const std::string& link)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
    if (length <= 0 || size_t(length) >= sizeof(buffer))
        return {};
    std::string path(buffer, size_t(length));
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

std::vector<std::string> SplitFields(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> fields(1);
    for (uint8_t byte : bytes) {
        if (byte == ':')
            fields.emplace_back();
        else
            fields.back().push_back(char(byte));
    }
    return fields;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Kills the process tree of processId when the root is still the process whose start time was
// read before its executable was checked. False when any termination failed.
bool KillVerifiedTree(uint32_t processId, uint64_t startTicks)
{
    ProcessTreeKiller killer(uint32_t(getpid()), processId, true);
    (void)EnumerateProcesses(killer);
    auto root = killer.Nodes().find(processId);
    if (root == killer.Nodes().end() || root->second.startTicks != startTicks)
        return true;  // it ended meanwhile: nothing left to kill
    killer.MarkDescendants();
    return killer.TerminateMarked();
}

}  // namespace

bool IsSameExecutableAsSelf(uint32_t processId)
{
    if (processId == 0 || processId == uint32_t(getpid()))
        return false;
    const std::string otherLink = "/proc/" + std::to_string(processId) + "/exe";
    struct stat self {}, other {};
    if (stat("/proc/self/exe", &self) == 0 && stat(otherLink.c_str(), &other) == 0 &&
        self.st_dev == other.st_dev && self.st_ino == other.st_ino)
        return true;
    const std::string selfPath = ReadExecutableLink("/proc/self/exe");
    return !selfPath.empty() && selfPath == ReadExecutableLink(otherLink);
}

ProcessSingleton::ProcessSingleton(const std::string& installDirectory)
    : lockfilePath(JoinPathParts(installDirectory.c_str(), "lockfile")),
      guardPath(lockfilePath + "_"),
      holderLockPath(lockfilePath + ".lock")
{
}

ProcessSingleton::~ProcessSingleton()
{
    if (!heldLock)
        return;
    // Without the guard (it stayed busy past the limit) the file is still removed: a reader then
    // sees the whole text or no file.
    auto guard = FileLock::AcquireWithRetry(guardPath.c_str());
    unlink(lockfilePath.c_str());
    heldLock.reset();
}

void ProcessSingleton::WriteLockfile(const std::string& name, int32_t port, const std::string& password,
                                     bool useHttp)
{
    const std::string text = name + ":" + std::to_string(getpid()) + ":" + std::to_string(port) + ":" + password +
                             ":" + (useHttp ? "http" : "https");
    // A private temporary file renamed over the lockfile: readers see the old text or the whole
    // new one, the file is created 0600, and a symbolic link at the path is replaced, not followed.
    std::string temporary = lockfilePath + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return;  // the lock stays held; the text is just not published
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(descriptor, text.data() + written, text.size() - written);
        if (count > 0)
            written += size_t(count);
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // No fsync: the file describes this run only, and a reader already sees either text whole
    // through the rename; flushing it to disk cost up to several milliseconds of start-up.
    const bool complete = written == text.size();
    close(descriptor);
    if (!complete || rename(temporary.c_str(), lockfilePath.c_str()) != 0)
        unlink(temporary.c_str());
}

bool ProcessSingleton::Acquire(const std::string& name, int32_t port, const std::string& password, bool useHttp,
                               bool autoKill, bool keepExisting)
{
    auto guard = FileLock::AcquireWithRetry(guardPath.c_str());
    if (!guard) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Could not lock '%s' within %lld ms; giving up the process singleton.",
                   guardPath.c_str(), static_cast<long long>(kFileLockRetryLimit.count()));
        return false;
    }

    heldLock.reset();
    heldLock = FileLock::Acquire(holderLockPath.c_str(), false, FileLock::kWriteMode);

    if (heldLock && !keepExisting) {
        WriteLockfile(name, port, password, useHttp);
    } else {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Did not initially acquire process singleton");
        const std::vector<std::string> fields =
            SplitFields(ReadFileBytes(lockfilePath.c_str()).value_or(std::vector<uint8_t>{}));
        if (fields.size() < 3) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "Lockfile contents invalid, length: %u", unsigned(fields.size()));
            // Unreadable contents say nothing about another instance: only the lock decides.
            return heldLock != nullptr;
        }
        const uint32_t processId = uint32_t(ParseLeadingUnsigned(fields[1], UINT32_MAX).value_or(0));

        // With the lock held (keep-existing) no other instance runs, so auto-kill has nothing to end.
        if (autoKill && !heldLock) {
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Killing other Ombrel Client %i", int(processId));
            const uint64_t startTicks = GetProcessStartTicks(processId);
            if (startTicks == 0 || !IsSameExecutableAsSelf(processId)) {
                LogMessage(kLogLevelWarning, kLogCategoryDbg,
                           "Not killing process %u: it does not run this client's executable", processId);
            } else {
                if (!KillVerifiedTree(processId, startTicks))
                    LogMessage(kLogLevelWarning, kLogCategoryDbg, "Couldn't kill all processes");
                const ProcessWaitResult waited = WaitForProcessExit(processId, kKilledExitWaitMs);
                if (waited != ProcessWaitResult::NoProcess && waited != ProcessWaitResult::Ended)
                    LogMessage(kLogLevelError, kLogCategoryDbg, "Other Ombrel Client didn't exit: %i", int(waited));
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAutoKillLockWaitMs);
            for (;;) {
                heldLock = FileLock::Acquire(holderLockPath.c_str(), false, FileLock::kWriteMode);
                if (heldLock || std::chrono::steady_clock::now() >= deadline)
                    break;
                std::this_thread::sleep_for(kFileLockRetryInterval);
            }
            if (heldLock && !keepExisting)
                WriteLockfile(name, port, password, useHttp);
        } else if (!autoKill && EndsWith(fields[0], "-repair")) {
            if (IsProcessRunning(processId)) {
                // There are no windows to raise here; the line tells where the repair runs.
                LogMessage(kLogLevelOkay, kLogCategoryGen, "Bringing repair window to foreground");
            } else {
                LogMessage(kLogLevelWarning, kLogCategoryDbg, "Repair process is not running");
            }
        }
    }

    if (heldLock) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Acquired process singleton");
        return true;
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Did not acquire process singleton");
    return false;
}

}  // namespace Vesk::Client
