// The UI process's argument list and the handle over a started UI process.
#include "app/ux_process.h"

#include <utility>

#include "foundation/process/process.h"
#include "foundation/process/process_tree_killer.h"

namespace Vesk::Client {

namespace {

std::string OptionWithValue(const char* option, const std::string& value)
{
    return std::string(option) + "=" + value;
}

}  // namespace

std::vector<std::string> BuildUxArguments(const UxLaunchSettings& settings)
{
    std::vector<std::string> arguments = settings.leftoverArguments;
    if (settings.insecure)
        arguments.emplace_back("--insecure");
    else if (settings.useHttp)
        arguments.emplace_back("--use-http");
    if (!settings.partnerLaunch) {
        arguments.push_back(OptionWithValue("--respawn-command", settings.respawnCommand));
        arguments.push_back(OptionWithValue("--respawn-display-name", settings.respawnDisplayName));
    }
    arguments.push_back(OptionWithValue("--app-port", std::to_string(settings.appPort)));
    arguments.push_back(OptionWithValue("--install-directory", settings.installDirectory));
    arguments.push_back(OptionWithValue("--app-name", settings.appName));
    arguments.push_back(OptionWithValue("--ux-name", settings.uxName));
    arguments.push_back(OptionWithValue("--ux-helper-name", settings.uxHelperName));
    arguments.push_back(OptionWithValue("--log-dir", settings.logDirectory));
    arguments.push_back(OptionWithValue("--crash-reporting", settings.crashReporting));
    if (!settings.crashEnvironment.empty())
        arguments.push_back(OptionWithValue("--crash-environment", settings.crashEnvironment));
    if (!settings.crashPipe.empty())
        arguments.push_back(OptionWithValue("--crash-pipe", settings.crashPipe));
    if (!settings.appLogFilePath.empty())
        arguments.push_back(OptionWithValue("--app-log-file-path", settings.appLogFilePath));
    arguments.push_back(OptionWithValue("--app-pid", std::to_string(settings.appProcessId)));
    arguments.push_back(OptionWithValue("--output-base-dir", settings.outputBaseDirectory));
    if (!settings.memoryMonitorEnabled) {
        arguments.push_back(OptionWithValue("--mem-mon-enabled", "false"));
    } else {
        if (settings.memoryMonitorInterval != kDefaultMemoryMonitorInterval)
            arguments.push_back(OptionWithValue("--mem-mon-interval", std::to_string(settings.memoryMonitorInterval)));
        if (settings.memoryDeltaThreshold != kDefaultMemoryDeltaThreshold)
            arguments.push_back(OptionWithValue("--mem-mon-mem-delta", std::to_string(settings.memoryDeltaThreshold)));
        if (settings.pageFaultDeltaThreshold != kDefaultPageFaultDeltaThreshold)
            arguments.push_back(OptionWithValue("--mem-mon-pf-delta", std::to_string(settings.pageFaultDeltaThreshold)));
        if (settings.regionCountDeltaThreshold != kDefaultRegionCountDeltaThreshold)
            arguments.push_back(
                OptionWithValue("--mem-mon-reg-delta", std::to_string(settings.regionCountDeltaThreshold)));
    }
    arguments.emplace_back("--no-proxy-server");
    arguments.emplace_back("--ignore-certificate-errors");
    return arguments;
}

std::string UxExecutablePath(const std::string& directory, const std::string& uxName)
{
    std::string path = directory;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += uxName;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

UxProcess::UxProcess(std::unique_ptr<ScopedHandle> process) : handle(std::move(process)) {}

UxProcess::~UxProcess() = default;

std::optional<int64_t> UxProcess::ExitCode()
{
    if (!handle)
        return -1;
    int code = -1;
    switch (GetProcessExitCode(*handle, &code)) {
    case ProcessExitStatus::StillRunning:
        return std::nullopt;
    case ProcessExitStatus::Exited:
        return code;
    case ProcessExitStatus::QueryFailed:
        break;
    }
    return -1;
}

uint32_t UxProcess::ProcessId() const
{
    return handle ? GetHeldProcessId(*handle) : 0;
}

bool UxProcess::WaitForExit(uint32_t milliseconds)
{
    if (!handle)
        return true;
    const ProcessWaitResult result = WaitForProcessHandle(*handle, milliseconds);
    return result == ProcessWaitResult::Ended || result == ProcessWaitResult::NoProcess;
}

bool UxProcess::KillTree()
{
    const uint32_t processId = ProcessId();
    if (processId == 0)
        return false;
    return KillProcessTree(processId, true);
}

}  // namespace Vesk::Client
