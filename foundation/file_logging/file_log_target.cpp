// FileLogTarget and AsyncFileLogTarget: opening, writing, rotating and closing log files, and the
// worker that writes queued lines in batches.
#include "foundation/file_logging/file_log_target.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "foundation/astring.h"
#include "foundation/clocks.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "foundation/logging/logger.h"
#include "foundation/system/thread.h"
#include "foundation/system_info.h"

namespace Vesk {

namespace {

using RecursiveGuard = std::lock_guard<std::recursive_mutex>;

// "\" becomes "/", and a separator after "/" is dropped except in the first two positions.
std::string NormalizeLogPath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            c = '/';
        if (c == '/' && out.size() >= 2 && out.back() == '/')
            continue;
        out.push_back(c);
    }
    return out;
}

std::string AfterLastSeparator(const std::string& path, const char* separators)
{
    const size_t at = path.find_last_of(separators);
    return at == std::string::npos ? path : path.substr(at + 1);
}

void ReplaceFirst(std::string& text, const char* token, const std::string& value)
{
    const size_t at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, std::strlen(token), value);
}

LogEntry StampedEntry(LogLevel level, LogCategory categories, const char* message,
                      const LocalDateTime& now)
{
    LogEntry entry;
    entry.year = uint32_t(now.year);
    entry.month = uint32_t(now.month);
    entry.day = uint32_t(now.day);
    entry.hour = uint32_t(now.hour);
    entry.minute = uint32_t(now.minute);
    entry.second = uint32_t(now.second);
    entry.millisecond = uint32_t(now.millisecond);
    entry.level = level;
    entry.categories = categories;
    entry.message = message;
    return entry;
}

std::string LocalTimeText(const LocalDateTime& now)
{
    char text[64];
    snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned(now.year),
             unsigned(now.month), unsigned(now.day), unsigned(now.hour), unsigned(now.minute),
             unsigned(now.second), unsigned(now.millisecond));
    return text;
}

}  // namespace

// ---- FileLogTarget -------------------------------------------------------------------------------

FileLogTarget::FileLogTarget()
{
    EnableWriteHook();
}

FileLogTarget::~FileLogTarget()
{
    Close();
}

const char* FileLogTarget::GetName() const
{
    RecursiveGuard guard(lock);
    return name.c_str();
}

bool FileLogTarget::IsOpen() const
{
    RecursiveGuard guard(lock);
    return file != nullptr;
}

std::string FileLogTarget::GetPath() const
{
    RecursiveGuard guard(lock);
    return config.path;
}

bool FileLogTarget::IsStopped() const
{
    RecursiveGuard guard(lock);
    return stopped;
}

void FileLogTarget::SetFlushEachLine(bool flush)
{
    RecursiveGuard guard(lock);
    flushEachLine = flush;
}

FILE* FileLogTarget::OpenPath(const char* mode) const
{
    // There is no text mode here: lines end with a line feed either way.
    if (config.utf8Paths)
        return OpenFileShared(config.path.c_str(), mode, 0);
    return OpenFileA(config.path.c_str(), mode);
}

bool FileLogTarget::Write(const LogEntry& entry)
{
    RecursiveGuard guard(lock);
    AStackString<1024> line;
    FormatLogLine(line, GetLineTemplate(entry), entry);
    if (stopped)
        droppedBytes += line.Length();
    else
        writtenBytes += line.Length();

    if (file != nullptr && !stopped) {
        fwrite(line.Data(), 1, line.Length(), file);
        if (config.sizeCap != 0 && writtenBytes.load() > config.sizeCap) {
            char message[160];
            snprintf(message, sizeof(message),
                     "Max log file size reached: %u. No more entries will be written to the log file.\n",
                     config.sizeCap);
            LocalDateTime now;
            GetLocalDateTime(now);
            const LogEntry capEntry = StampedEntry(kLogLevelWarning, 0, message, now);
            AStackString<1024> capLine;
            FormatLogLine(capLine, GetLineTemplate(capEntry), capEntry);
            fwrite(capLine.Data(), 1, capLine.Length(), file);
            stopped = true;
            Flush();
        }
    }
    if (flushEachLine)
        Flush();
    return true;
}

void FileLogTarget::Flush()
{
    RecursiveGuard guard(lock);
    if (file != nullptr)
        fflush(file);
}

void FileLogTarget::DetachLocked()
{
    LogTarget::DetachLocked();
    Close();
}

void FileLogTarget::Configure(const LogTargetSettings& newSettings,
                              const FileLogTargetConfig& newConfig, const char* header,
                              uint64_t headerLength)
{
    const LogTargetSettings settingsCopy = newSettings;
    const FileLogTargetConfig configCopy = newConfig;
    DetachLocked();
    Logger::RegisterFlushTarget(this);  // registering twice keeps one entry

    RecursiveGuard logGuard(GetLogLock());
    RecursiveGuard guard(lock);
    settings = settingsCopy;
    config = configCopy;

    if (config.path.find("#D") != std::string::npos) {
        LocalDateTime now;
        GetLocalDateTime(now);
        char stamp[64];
        snprintf(stamp, sizeof(stamp), "%04u-%02u-%02uT%02u-%02u-%02u", unsigned(now.year),
                 unsigned(now.month), unsigned(now.day), unsigned(now.hour), unsigned(now.minute),
                 unsigned(now.second));
        ReplaceFirst(config.path, "#D", stamp);
    }
    ReplaceFirst(config.path, "#P", std::to_string(getpid()));
    config.path = NormalizeLogPath(config.path);
    name = AfterLastSeparator(config.path, "/\\");

    Open(true, header, headerLength);
    settings.minimumLevel = settingsCopy.minimumLevel;
    SetCategoryMasks(settingsCopy.acceptedCategories, settingsCopy.mutedCategories);
}

void FileLogTarget::Open(bool truncate, const char* header, uint64_t headerLength)
{
    RecursiveGuard logGuard(GetLogLock());
    RecursiveGuard guard(lock);
    if (file != nullptr)
        return;
    file = OpenPath(truncate ? "w" : "a");
    if (file == nullptr)
        return;
    const bool hasHeader = header != nullptr && headerLength != 0;
    if (hasHeader)
        fwrite(header, 1, headerLength, file);

    writtenBytes = 0;
    droppedBytes = 0;
    stopped = false;
    Attach();

    if (!hasHeader) {
        LocalDateTime now;
        GetLocalDateTime(now);
        const std::string message = "Logging started at " + LocalTimeText(now);
        Write(StampedEntry(kLogLevelAlways, kLogCategoryDbg, message.c_str(), now));
    }

    // Reopen for appending so that every later write lands at the end.
    fclose(file);
    file = OpenPath("a");
    if (file != nullptr && config.unbuffered)
        setvbuf(file, nullptr, _IONBF, 0);
    if (file == nullptr)
        Detach();
}

void FileLogTarget::Close()
{
    Logger::UnregisterFlushTarget(this);
    RecursiveGuard logGuard(GetLogLock());
    RecursiveGuard guard(lock);
    if (file != nullptr) {
        LogTarget::Detach();
        fclose(file);
        file = nullptr;
    }
}

bool FileLogTarget::Rotate(const std::string& newPathText)
{
    const std::string newPath = NormalizeLogPath(newPathText);
    bool moved = false;
    bool reopened = false;
    {
        RecursiveGuard logGuard(GetLogLock());
        RecursiveGuard guard(lock);
        if (file == nullptr)
            return false;
        fflush(file);
        fclose(file);
        file = nullptr;

        moved = MoveFileUtf8(config.path.c_str(), newPath.c_str(),
                             kMoveFileReplaceExisting | kMoveFileWriteThrough);
        const int error = errno;
        LocalDateTime now;
        GetLocalDateTime(now);
        std::string text;
        if (moved) {
            text = FormatStdString("Logging continued from '%1' at %2", newPath, LocalTimeText(now));
        } else {
            char errorText[256];
            FormatSystemError(uint32_t(error), errorText, sizeof(errorText));
            text = FormatStdString("Failed to rotate from '%1' to '%2': (%3) %4",
                                   AfterLastSeparator(config.path, "/\\:"), newPath, error,
                                   std::string(errorText));
        }
        const LogEntry entry = StampedEntry(kLogLevelAlways, kLogCategoryDbg, text.c_str(), now);
        AStackString<1024> line;
        FormatLogLine(line, GetLineTemplate(entry), entry);
        Open(moved, line.Data(), line.Length());
        reopened = file != nullptr;
    }
    if (!reopened) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Attempt to rotate '%s' failed and file handle cannot be reopened. Disabling log file.",
                   newPath.c_str());
        Detach();
    }
    return moved;
}

// ---- AsyncFileLogTarget --------------------------------------------------------------------------

AsyncFileLogTarget::AsyncFileLogTarget()
    : wakeEvent(CreateEventHandle(false, false)), doneEvent(CreateEventHandle(false, false))
{
}

AsyncFileLogTarget::~AsyncFileLogTarget()
{
    DetachLocked();
}

bool AsyncFileLogTarget::Write(const LogEntry& entry)
{
    AStackString<1024> line;
    FormatLogLine(line, GetLineTemplate(entry), entry);
    size_t queued;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back({int32_t(entry.level), std::string(line.Data(), line.Length())});
        queued = queue.size();
    }
    if (entry.level > kLogLevelWarning || queued >= wakeThreshold.load())
        SignalEvent(wakeEvent);
    return true;
}

bool AsyncFileLogTarget::Rotate(const std::string&)
{
    return false;
}

bool AsyncFileLogTarget::StartWorker()
{
    std::unique_ptr<ThreadHandle> previous;
    {
        RecursiveGuard guard(lock);
        if (file == nullptr || workerRunning.load())
            return false;
        stopRequested = false;
        workerRunning = true;
        previous = std::move(worker);
        worker = StartNamedThread(&AsyncFileLogTarget::WorkerEntry, this, ThreadName("AsyncFileLogger"));
        if (worker == nullptr)
            workerRunning = false;
    }
    if (previous != nullptr)
        previous->Close();
    return workerRunning.load();
}

bool AsyncFileLogTarget::RequestRotation(const std::string& newPath,
                                         std::function<void(bool)> completion)
{
    {
        RecursiveGuard guard(lock);
        if (!workerRunning.load() || rotationPending.load())
            return false;
        rotationRequest = std::make_unique<RotationRequest>(RotationRequest{newPath, std::move(completion)});
        rotationPending = true;
    }
    SignalEvent(wakeEvent);
    return true;
}

void AsyncFileLogTarget::WorkerEntry(void* argument)
{
    static_cast<AsyncFileLogTarget*>(argument)->RunWorker();
}

void AsyncFileLogTarget::WriteBatch(std::vector<QueuedLogLine>& batch)
{
    if (batch.empty())
        return;
    // Only the worker touches the file while it runs; Open, Close and Rotate happen when it is
    // stopped or on the worker itself.
    if (file != nullptr) {
        for (const QueuedLogLine& queued : batch) {
            fwrite(queued.line.data(), 1, queued.line.size(), file);
            writtenBytes += queued.line.size();
        }
        fflush(file);
    }
    batch.clear();
}

void AsyncFileLogTarget::RunWorker()
{
    workerThreadId = uint32_t(gettid());
    double lastPass = GetSteadyTimeMs();
    std::vector<QueuedLogLine> batch;
    while (!stopRequested.load()) {
        const double now = GetSteadyTimeMs();
        double remaining = double(wakePeriodMs.load()) - (now - lastPass);
        lastPass = now;
        if (remaining < 0)
            remaining = 0;

        bool woken = false;
        if (remaining >= 1) {
            const uint32_t result = WaitForHandle(wakeEvent, uint32_t(remaining + 0.5));
            if (result == kWaitObject0)
                woken = true;
            else if (result != kWaitTimeout)
                break;
        }

        if (rotationPending.load()) {
            std::unique_ptr<RotationRequest> request;
            {
                RecursiveGuard guard(lock);
                request = std::move(rotationRequest);
            }
            const bool rotated = request != nullptr && FileLogTarget::Rotate(request->newPath);
            if (request != nullptr && request->completion)
                request->completion(rotated);
            rotationPending = false;
            if (!IsOpen())
                break;
        }

        {
            std::lock_guard<std::mutex> guard(queueLock);
            batch.swap(queue);
        }
        WriteBatch(batch);

        if (woken) {
            ++wokenPasses;
            SignalEvent(doneEvent);
        }
    }
    batch.clear();
    workerThreadId = 0;
    workerRunning = false;
    SignalEvent(doneEvent);  // a waiting Flush sees that no worker runs any more
}

void AsyncFileLogTarget::Flush()
{
    if (!workerRunning.load() || workerThreadId.load() == uint32_t(gettid()))
        return;
    const uint32_t start = wokenPasses.load();
    while (wokenPasses.load() - start < 2 && workerRunning.load()) {
        SignalEvent(wakeEvent);
        WaitForHandle(doneEvent, 100);  // re-checked: concurrent flushers share the done event
    }
}

void AsyncFileLogTarget::DetachLocked()
{
    std::unique_ptr<ThreadHandle> running;
    {
        RecursiveGuard logGuard(GetLogLock());
        RecursiveGuard guard(lock);
        LogTarget::Detach();
        if (worker != nullptr) {
            stopRequested = true;
            SignalEvent(wakeEvent);
            running = std::move(worker);
        }
    }
    if (running != nullptr) {
        running->Join();  // from the worker itself this returns at once
        running.reset();
    }
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.clear();
    }
    {
        RecursiveGuard guard(lock);
        rotationRequest.reset();
        rotationPending = false;
    }
    FileLogTarget::Close();
}

}  // namespace Vesk
