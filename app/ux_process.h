// The UI process as the App starts and holds it: the argument list of its launch, the variable
// that carries the local API token to it, and the handle over a started child (exit code, wait,
// process id, tree kill).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace Vesk {
class ScopedHandle;
}

namespace Vesk::Client {

// The environment variable through which the UI process receives the local API token. The token
// stays off the child's argument list because every local user can read /proc/<pid>/cmdline;
// /proc/<pid>/environ is readable by the owner only.
inline constexpr const char* kUxAuthTokenVariable = "VESK_REMOTING_AUTH_TOKEN";

// The memory monitor's defaults; a setting equal to its default is not passed on.
inline constexpr uint32_t kDefaultMemoryMonitorInterval = 5;
inline constexpr uint32_t kDefaultMemoryDeltaThreshold = 10;
inline constexpr uint32_t kDefaultPageFaultDeltaThreshold = 100;
inline constexpr uint32_t kDefaultRegionCountDeltaThreshold = 10;

// Everything the UI process's argument list is made of.
struct UxLaunchSettings {
    std::vector<std::string> leftoverArguments;  // the App's arguments its own parse did not take
    bool insecure = false;
    bool useHttp = false;
    // "--mhox" or "--veskclient-pelcorp" on the App's command line: no respawn arguments.
    bool partnerLaunch = false;
    std::string respawnCommand;      // system.yaml "app" -> "respawn" -> "command"
    std::string respawnDisplayName;  // system.yaml "app" -> "respawn" -> "display_name"
    uint16_t appPort = 0;
    std::string installDirectory;
    std::string appName;
    std::string uxName;
    std::string uxHelperName;
    std::string logDirectory;
    std::string crashReporting;  // empty when crash reporting is off
    std::string crashEnvironment;
    std::string crashPipe;
    std::string appLogFilePath;  // empty when file logging is off
    uint32_t appProcessId = 0;
    std::string outputBaseDirectory;
    bool memoryMonitorEnabled = true;
    uint32_t memoryMonitorInterval = kDefaultMemoryMonitorInterval;
    uint32_t memoryDeltaThreshold = kDefaultMemoryDeltaThreshold;
    uint32_t pageFaultDeltaThreshold = kDefaultPageFaultDeltaThreshold;
    uint32_t regionCountDeltaThreshold = kDefaultRegionCountDeltaThreshold;
};

// The UI process's arguments (argv[1..]) in their fixed order. Each argument is one element:
// nothing is quoted, since the child is started without a shell. The local API token is not among
// them (see kUxAuthTokenVariable).
std::vector<std::string> BuildUxArguments(const UxLaunchSettings& settings);

// "<directory>/<ux name>" with back-slashes turned into '/'.
std::string UxExecutablePath(const std::string& directory, const std::string& uxName);

// A started UI process. Any thread; the process layer serialises reaping, so the main loop's exit
// check and the "UxShutdown" thread's wait may share one process.
class UxProcess final : public UxProcessHandle {
public:
    explicit UxProcess(std::unique_ptr<ScopedHandle> handle);
    ~UxProcess() override;

    std::optional<int64_t> ExitCode() override;
    uint32_t ProcessId() const override;
    bool WaitForExit(uint32_t milliseconds) override;
    bool KillTree() override;

private:
    std::unique_ptr<ScopedHandle> handle;
};

}  // namespace Vesk::Client
