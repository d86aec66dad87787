// File log targets: FileLogTarget writes each line to a C file as it comes (with an optional size
// cap); AsyncFileLogTarget only queues the formatted lines, which its worker thread
// "AsyncFileLogger" writes in batches.
//
// Locks: the log lock (GetLogLock) is always taken before the target's own lock; the queue lock is
// taken alone; the flush registry's lock is never taken while the target's lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/event_handle.h"
#include "foundation/logging/log_target.h"

namespace Vesk {

class ThreadHandle;

// How a file target opens its file.
struct FileLogTargetConfig {
    // "#D" (local start time "YYYY-MM-DDTHH-MM-SS") and "#P" (process id) are expanded once, at
    // their first occurrence, when the target is configured.
    std::string path = "#D_log.txt";
    // The path is UTF-8 (it always is here; kept for the moves and the pruning that callers share).
    bool utf8Paths = false;
    // The reopened file gets no C buffer.
    bool unbuffered = true;
    // Bytes after which synchronous writes stop (0: no cap).
    uint32_t sizeCap = 0;
};

class FileLogTarget : public LogTarget {
public:
    FileLogTarget();
    // Closes the file (and leaves the flush registry).
    ~FileLogTarget() override;

    // The part of the current path after the last "/" or "\".
    const char* GetName() const override;
    // The synchronous write: formats the line and writes it unless stopped by the size cap.
    bool Write(const LogEntry& entry) override;
    void Flush() override;
    // Detaches and closes the file.
    void DetachLocked() override;
    // Moves the current file to newPath and starts a new file at the old path, which begins with a
    // continuation line; false when no file is open or the move fails (the old file then gets the
    // failure line appended).
    virtual bool Rotate(const std::string& newPath);

    // (Re)configures the target: detaches, joins the flush registry (once), expands and
    // normalises the path and opens the file (truncated). The target is attached when the file
    // opened; otherwise it stays detached.
    void Configure(const LogTargetSettings& newSettings, const FileLogTargetConfig& newConfig,
                   const char* header = nullptr, uint64_t headerLength = 0);
    // Opens the file when none is open; without a header its first line is the start line.
    void Open(bool truncate, const char* header, uint64_t headerLength);
    // Leaves the flush registry, detaches and closes the file.
    void Close();

    bool IsOpen() const;
    std::string GetPath() const;
    bool IsStopped() const;
    void SetFlushEachLine(bool flush);
    uint64_t GetWrittenBytes() const { return writtenBytes.load(); }
    uint64_t GetDroppedBytes() const { return droppedBytes.load(); }

protected:
    // Opens the configured path in the mode; the caller holds the target's lock.
    FILE* OpenPath(const char* mode) const;

    FileLogTargetConfig config;
    std::string name;  // after the last separator of config.path
    FILE* file = nullptr;
    bool stopped = false;
    bool flushEachLine = false;
    std::atomic<uint64_t> droppedBytes{0};
    std::atomic<uint64_t> writtenBytes{0};
};

class AsyncFileLogTarget : public FileLogTarget {
public:
    AsyncFileLogTarget();
    // Stops the worker and closes the file.
    ~AsyncFileLogTarget() override;

    // Queues the formatted line; wakes the worker for errors and when wakeThreshold lines wait.
    // Never touches the file.
    bool Write(const LogEntry& entry) override;
    // Returns when every line queued before the call is in the file; at once when no worker runs
    // or when called from the worker itself.
    void Flush() override;
    // Stops the worker (its last pass writes what was queued), drops what is left and closes.
    void DetachLocked() override;
    // Does nothing and answers false: rotations run on the worker (RequestRotation).
    bool Rotate(const std::string& newPath) override;

    // Starts the worker "AsyncFileLogger" when the file is open; a previous worker handle is
    // closed and replaced. False when no worker could be started.
    bool StartWorker();
    bool IsWorkerRunning() const { return workerRunning.load(); }
    // Posts a rotation for the worker; completion (may be empty) receives the result on the
    // worker. False when no worker runs or a rotation is already pending.
    bool RequestRotation(const std::string& newPath, std::function<void(bool)> completion);

    void SetWakePeriodMs(uint32_t periodMs) { wakePeriodMs.store(periodMs); }
    void SetWakeThreshold(uint64_t lines) { wakeThreshold.store(lines); }
    uint32_t GetWokenPasses() const { return wokenPasses.load(); }

private:
    struct QueuedLogLine {
        int32_t level;
        std::string line;
    };
    struct RotationRequest {
        std::string newPath;
        std::function<void(bool)> completion;
    };

    static void WorkerEntry(void* argument);
    void RunWorker();
    void WriteBatch(std::vector<QueuedLogLine>& batch);

    std::mutex queueLock;
    std::vector<QueuedLogLine> queue;
    std::unique_ptr<ThreadHandle> worker;
    SharedEventHandle wakeEvent;
    SharedEventHandle doneEvent;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> workerRunning{false};
    std::atomic<uint32_t> workerThreadId{0};
    std::atomic<uint32_t> wakePeriodMs{1000};
    std::atomic<uint64_t> wakeThreshold{100};
    std::unique_ptr<RotationRequest> rotationRequest;  // guarded by the target's lock
    std::atomic<bool> rotationPending{false};
    std::atomic<uint32_t> wokenPasses{0};
};

}  // namespace Vesk
