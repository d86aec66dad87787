// ProcessSingleton: at most one back end per install. The running instance holds an exclusive lock
// and publishes its name, process id and the port, password and protocol of its local API in the
// file "lockfile" of the install directory ("%1:%2:%3:%4:%5", no line break, mode 0600). A second
// instance finds the lock held and either gives up, kills the first instance and takes over
// ("--auto-kill"), or points at a running repair process.
//
// Files in the install directory:
// - "lockfile": the published text; written while the lock is held, removed when the holder goes.
//   Nobody locks it, so removing it is safe.
// - "lockfile.lock": carries the holder's exclusive lock for the holder's whole run.
// - "lockfile_": the guard; its exclusive lock serialises taking the lock, writing, reading and
//   removing "lockfile" between processes.
// The two lock files are never removed (see file_lock.h for why).
//
// Used on the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/file_lock.h"

namespace Vesk::Client {

class ProcessSingleton {
public:
    // Builds the paths from the install directory; takes no lock.
    explicit ProcessSingleton(const std::string& installDirectory);
    // When the lock is held: takes the guard, removes "lockfile", releases the lock, then the guard.
    virtual ~ProcessSingleton();
    ProcessSingleton(const ProcessSingleton&) = delete;
    ProcessSingleton& operator=(const ProcessSingleton&) = delete;

    // True when this instance may run (it then holds the lock). With keepExisting the lockfile is
    // not written. With autoKill an instance named in the lockfile is killed (with its process
    // tree) only when it runs this same executable, and the lock is then awaited for up to
    // kAutoKillLockWait. False, with an Error line, also when the guard cannot be taken within
    // kFileLockRetryLimit.
    bool Acquire(const std::string& name, int32_t port, const std::string& password, bool useHttp,
                 bool autoKill, bool keepExisting);

    bool HoldsLock() const { return heldLock != nullptr; }
    const std::string& LockfilePath() const { return lockfilePath; }
    const std::string& GuardPath() const { return guardPath; }
    const std::string& HolderLockPath() const { return holderLockPath; }

    static constexpr uint32_t kKilledExitWaitMs = 2000;
    static constexpr uint32_t kAutoKillLockWaitMs = 1000;

private:
    void WriteLockfile(const std::string& name, int32_t port, const std::string& password, bool useHttp);

    std::unique_ptr<FileLock> heldLock;
    std::string lockfilePath;
    std::string guardPath;
    std::string holderLockPath;
};

// Whether the process runs the same executable file as the calling process (the same file, or the
// same path when the running copy was replaced on disk). False for the caller itself and for 0.
bool IsSameExecutableAsSelf(uint32_t processId);

}  // namespace Vesk::Client
