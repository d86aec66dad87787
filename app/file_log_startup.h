// File logging at start-up: the file-log options of the command line, and StartFileLogging, which
// creates the application's log file under the base directory's "Logs" folder and gives the
// console outputs their line format. The per-thread log context (LogContextScope,
// CurrentLogTemplate) lives in log_context.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vesk {
class AsyncFileLogger;
}

namespace Vesk::Client {

inline constexpr uint64_t kDefaultLogCessationSize = 0x1400000;  // 20 MiB
inline constexpr uint32_t kDefaultLogRotationCount = 10;

// The file-log options of the command line.
struct FileLogOptions {
    // "--log-cessation-size": leading decimal digits; absent, unreadable or 0 gives 20 MiB.
    uint64_t cessationSize = kDefaultLogCessationSize;
    // "--log-rotation-count": leading decimal digits; absent or unreadable gives 0, which
    // StartFileLogging replaces by kDefaultLogRotationCount.
    uint32_t rotationCount = 0;
};
FileLogOptions ReadFileLogOptions(const std::vector<std::string>& arguments);

// Creates the file log target in GameDirectory + "/Logs/" + logDirectory (created when missing)
// for the application name, keeping rotationCount files of the application (10 for 0), with
// CurrentLogTemplate (log_context.h) as its line template; it replaces the logger held in `target`. Gives the
// standard-output and debugger targets the format "#D| #L| #G| #M" (a named log context of
// the logging thread overrides it) and attaches them. When a log file is open, addCrashAttachment (when given)
// receives its path. Main thread, once.
void StartFileLogging(std::unique_ptr<AsyncFileLogger>& target, const std::string& logDirectory,
                      const std::string& applicationName, uint32_t rotationCount,
                      const std::function<void(const std::string&)>& addCrashAttachment = {});

}  // namespace Vesk::Client
