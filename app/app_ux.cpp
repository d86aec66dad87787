// The UI process's lifecycle: launch, stop, restart and unload requests, the state request and
// acknowledgement protocol, and the splash routes.
//
// Threads: everything on the main thread except StopUx, which runs on the "UxShutdown" thread and
// shares only the state requests (their own locks) with the main thread.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "app/app.h"
#include "app/app_routes.h"
#include "app/ux_process.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/process/spawn_process.h"
#include "foundation/system/sync_primitives.h"
#include "foundation/values/binding_property.h"
#include "plugin-manager/app_module.h"

namespace Vesk::Client {

namespace {

const std::string kNoText;

// A text setting below "app" in system.yaml; empty when missing.
std::string AppSetting(const BindingProperty* settings, const char* group, const char* name)
{
    if (settings == nullptr || !settings->IsStructure())
        return std::string();
    const BindingProperty& app = settings->GetMember("app");
    if (!app.IsStructure())
        return std::string();
    const BindingProperty& section = app.GetMember(group);
    if (!section.IsStructure())
        return std::string();
    return section.GetMember(name).GetStringOr(kNoText);
}

std::string OwnExecutableDirectory()
{
    char buffer[PATH_MAX];
    return GetExecutableDirectory(sizeof(buffer), buffer) ? std::string(buffer) : std::string();
}

// True for an existing entry that is not a directory.
bool IsExistingFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

// ---- Launch, stop, restart

bool App::LaunchUx()
{
    const std::string directory = uxExecutableDirectory.empty() ? OwnExecutableDirectory() : uxExecutableDirectory;
    const std::string path = UxExecutablePath(directory, options.uiName);
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Looking for ux process at %s", path.c_str());
    if (!IsExistingFile(path)) {
        LogMessage(kLogLevelError, kLogCategoryGen, "Could not find UX process.");
        return false;
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Starting UX process %s.", path.c_str());

    UxLaunchSettings settings;
    settings.leftoverArguments = commandLine.uxLeftoverArguments;
    settings.insecure = commandLine.insecure;
    settings.useHttp = commandLine.useHttp;
    settings.partnerLaunch =
        HasOption("--mhox", options.arguments) || HasOption("--veskclient-pelcorp", options.arguments);
    settings.respawnCommand = AppSetting(installSettings, "respawn", "command");
    settings.respawnDisplayName = AppSetting(installSettings, "respawn", "display_name");
    settings.appPort = appPort;
    settings.installDirectory = options.installDirectory;
    settings.appName = options.applicationName;
    settings.uxName = options.uiName;
    settings.uxHelperName = options.uiHelperName;
    settings.logDirectory = options.logDirectory;
    settings.crashReporting = options.crashReporting;
    settings.crashEnvironment = options.crashEnvironment;
    settings.crashPipe = options.crashPipe;
    if (const char* logFile = GetCurrentLogFilePath())
        settings.appLogFilePath = logFile;
    settings.appProcessId = static_cast<uint32_t>(::getpid());
    settings.outputBaseDirectory = GetGameDirectory();
    settings.memoryMonitorEnabled = options.memoryMonitorEnabled;
    settings.memoryMonitorInterval = options.memoryMonitorInterval;
    settings.memoryDeltaThreshold = options.memoryDeltaThreshold;
    settings.pageFaultDeltaThreshold = options.pageFaultDeltaThreshold;
    settings.regionCountDeltaThreshold = options.regionCountDeltaThreshold;

    SpawnOptions spawnOptions;
    spawnOptions.environment.emplace_back(kUxAuthTokenVariable, commandLine.remotingAuthToken);
    auto started = SpawnProcess(path, std::string(), BuildUxArguments(settings), true, &spawnOptions);
    if (started.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryGen, "Failed to start UX process %s.", path.c_str());
        return false;
    }
    // A UI process held before has ended (the callers check): its requests will never be answered.
    if (uxProcess)
        ClearUxStateRequests();
    uxProcess = std::make_unique<UxProcess>(started.TakeValue());
    if (steps.registerUxProcess)
        steps.registerUxProcess(uxProcess->ProcessId());
    if (AppTracing* trace = tracing.load()) {
        trace->BeginPerformanceMetric("ux_run");
        uxRunMetricOpen.store(true);
    }
    return true;
}

void App::EndUxRunMetric()
{
    // Ended once per launch, whichever of restart, kill or unload comes first.
    if (!uxRunMetricOpen.exchange(false))
        return;
    if (AppTracing* trace = tracing.load())
        trace->EndPerformanceMetric("ux_run");
}

void App::StopUx(std::shared_ptr<UxProcessHandle> process)
{
    if (headless) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "The UX process is never launched when running in headless mode.");
        SetUxState("HideAll");
        SetUxState("Quit");
        return;
    }
    if (!process) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "The UX process is not running.");
        return;
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Waiting for the UX to hide.");
    SetUxState("HideAll");
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Waiting for the UX to quit.");
    SetUxState("Quit");
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Waiting for the UX process to stop.");
    const uint32_t timeout =
        HasOption("--wait-forever-for-ux-termination", options.arguments) ? kInfiniteWait : uxStopTimeoutMs;
    if (process->WaitForExit(timeout)) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "The UX process has stopped.");
        return;
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Failed to stop UX process gracefully, killing the process instead.");
    if (!process->KillTree())
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Failed to kill the UX process.");
}

void App::RestartUx()
{
    ++uxCrashCount;
    EndUxRunMetric();
    // After a quit no new UI process is started: nothing would stop it again.
    if (!quitRequested.load())
        relaunchUxAfterUnload = true;
    BindingProperty data = BindingProperty::NewStructure();
    data["crashCount"].SetUnsigned(uxCrashCount);
    PublishResourceEvent(server, "/veskclient/ux-crash-count", PluginResourceEventType::Update, data,
                         kResourceEventOnUri);
    RequestUxUnload();
}

void App::KillUx()
{
    relaunchUxAfterUnload = false;
    EndUxRunMetric();
    RequestUxUnload();
}

void App::OnLaunchUxRequest()
{
    // A held process that has ended is replaced; only a running one refuses the launch.
    if (uxProcess && !uxProcess->ExitCode()) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Could not launch ux process since it is already running.");
        return;
    }
    if (!LaunchUx())
        LogMessage(kLogLevelError, kLogCategoryGen, "Failed to restart ux process.");
}

void App::UnloadUx()
{
    preShutdownPending = true;
    RequestUxUnload();
}

void App::OnUxLoadComplete()
{
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Ux reports successful load.");
    uxLoadComplete = true;
    splashScreen.Hide();
}

uint32_t App::GetUxCrashCount() const
{
    return uxCrashCount;
}

void App::ShowUx()
{
    if (headless)
        return;
    if (!uxProcess || uxProcess->ExitCode())
        LaunchUx();
    SetUxState("ShowMain");
}

void App::MinimizeUx()
{
    SetUxState("MinimizeAll");
}

// ---- State requests

void App::SetUxState(const std::string& state)
{
    std::lock_guard<std::mutex> hold(uxStateMutex);
    const uint32_t requestId = NewUxStateRequest([this, state] {
        LogMessage(kLogLevelAlways, kLogCategoryGen, "Ux state set to %s.", state.c_str());
        std::lock_guard<std::mutex> current(currentUxStateMutex);
        currentUxState = state;
    });
    BindingProperty data = BindingProperty::NewStructure();
    data["requestId"].SetUnsigned(requestId);
    data["state"].SetString(state);
    PublishResourceEvent(server, "/veskclient/ux-state/request", PluginResourceEventType::Update, data,
                         kResourceEventOnBoth);
}

uint32_t App::NewUxStateRequest(std::function<void()> completion)
{
    if (!headless)
        return AddUxStateRequest(std::move(completion));
    const uint32_t requestId = nextUxStateRequestId.fetch_add(1);
    if (completion)
        completion();
    return requestId;
}

uint32_t App::AddUxStateRequest(std::function<void()> completion)
{
    const uint32_t requestId = nextUxStateRequestId.fetch_add(1);
    uint32_t droppedId = 0;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> hold(uxStateRequestMutex);
        if (uxStateRequests.size() >= kMaxPendingUxStateRequests) {
            droppedId = uxStateRequests.begin()->first;
            uxStateRequests.erase(uxStateRequests.begin());
            dropped = true;
        }
        uxStateRequests[requestId] = std::move(completion);
    }
    if (dropped)
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Too many pending ux state requests, dropped requestId %u.",
                   droppedId);
    return requestId;
}

bool App::CompleteUxStateRequest(uint32_t requestId)
{
    std::function<void()> completion;
    {
        std::lock_guard<std::mutex> hold(uxStateRequestMutex);
        auto found = uxStateRequests.find(requestId);
        if (found == uxStateRequests.end())
            return false;
        completion = std::move(found->second);
        uxStateRequests.erase(found);
    }
    // Called outside the lock, so that a completion may start a new request.
    if (completion)
        completion();
    return true;
}

size_t App::GetPendingUxStateRequestCount()
{
    std::lock_guard<std::mutex> hold(uxStateRequestMutex);
    return uxStateRequests.size();
}

void App::ClearUxStateRequests()
{
    std::map<uint32_t, std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> hold(uxStateRequestMutex);
        dropped.swap(uxStateRequests);
    }
}

void App::AckUxState(uint32_t requestId)
{
    if (!CompleteUxStateRequest(requestId))
        LogMessage(kLogLevelError, kLogCategoryGen,
                   "Attempted to ack ux state change requestId %u which is no longer pending.", requestId);
}

std::string App::GetUxState()
{
    std::lock_guard<std::mutex> hold(currentUxStateMutex);
    return currentUxState;
}

// ---- Splash

void App::ShowSplash(const std::string& name)
{
    if (headless)
        return;
    splashScreen.SelectImage(RequestedSplashName(name, options.splash, options.publisher));
    splashScreen.Show();
}

void App::HideSplash()
{
    splashScreen.Hide();
}

}  // namespace Vesk::Client
