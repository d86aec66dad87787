// AsyncFileLogger: the application's log file. It names the file after the start time and the
// process id ("<folder>#D_#P_<name part>.log"), opens it through an AsyncFileLogTarget, starts the
// worker, keeps only the newest log files and stops writing for good past a cessation size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/file_logging/file_log_target.h"

namespace Vesk {

class AsyncFileLogger {
public:
    using TemplateProvider = std::function<const char*(const LogEntry&)>;

    // Creates (or counts one more user of) the logger, opens the file, starts the worker and
    // prunes old log files beyond keepCount (at least 1; the new file counts among the kept). With
    // an empty name part only files of this logger's own "#D_#P_.log" shape are pruned.
    AsyncFileLogger(const std::string& folder, const std::string& namePart, int32_t keepCount,
                    bool utf8Paths, TemplateProvider templateProvider);
    // Stops the worker, closes the file and releases the logger.
    ~AsyncFileLogger();
    AsyncFileLogger(const AsyncFileLogger&) = delete;
    AsyncFileLogger& operator=(const AsyncFileLogger&) = delete;

    // Once the file has reached size bytes: logs the cessation line, flushes and detaches the
    // target for good. Other targets go on.
    void CheckCessation(uint64_t size);

    AsyncFileLogTarget& Target() { return target; }
    int32_t KeepCount() const { return keepCount; }

private:
    AsyncFileLogTarget target;
    std::string folder;
    std::string namePart;
    std::string extension = ".log";
    int32_t keepCount;
    bool utf8Paths;
};

// GameDirectory + "/Logs/" + subfolder + "/", created when missing; empty when the process cannot
// write into it.
std::string MakeLogFolder(const char* subfolder);
// GameDirectory + "/Logs/", created when missing (a failure is ignored).
std::string MakeLogsRoot();
// The expanded path of the last AsyncFileLogTarget configured by an AsyncFileLogger that still
// exists, or null. The text stays valid until the next logger is made or destroyed.
const char* GetCurrentLogFilePath();

// Deletes the oldest files of the folder named like an AsyncFileLogger's files with an empty name
// part ("YYYY-MM-DDTHH-MM-SS_<pid>_.log", optionally with a numeric rotation part before the
// extension) until keepCount remain. No other file is touched.
void PruneOwnLogFiles(const std::string& folder, int32_t keepCount);

}  // namespace Vesk
