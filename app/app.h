// The application object of the back end. The start-up driver builds it, hands it the built-in
// modules in creation order and calls Run, which goes through the named start phases, initialises
// and starts the modules, runs the main loop until quit, and stops everything again.
//
// The App owns the local API server, the table of named job queues, the main-thread job lists and
// the stack of timed phases. The steps that other parts of the application provide (the local API
// endpoint, the process singleton, the UI process) reach Run through AppRunSteps; a step left
// empty is skipped.
//
// Threads: construction, Run, the main loop and destruction on the main thread; BeginPhase,
// EndPhase, QueueJob, WakeMainThread and the registry calls from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/app_options.h"
#include "app/app_state.h"
#include "app/app_tracing.h"
#include "app/clipboard.h"
#include "app/cookie_jar.h"
#include "app/load_url_in_browser.h"
#include "app/app_scheduler.h"
#include "app/command_line.h"
#include "app/job_queue.h"
#include "app/main_thread_jobs.h"
#include "app/splash_screen.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
class BindingProperty;
class ThreadHandle;
struct LocalDateTime;
struct RemotingBindingRequest;
struct RemotingBindingResult;
}  // namespace Vesk

namespace Vesk::Discovery {
class DiscoveryClient;
struct DiscoveryClientConfig;
struct InstanceInfo;
}  // namespace Vesk::Discovery

namespace Vesk::Client {

class RemoteAppModule;
class App;
enum class ElevationAction : int32_t;
struct ProcessControlProcess;

// The result of a module's OnInit and OnStart: code 0 success, 2 bad data, 3 corrupt data, any
// other value failure.
struct RemoteAppModuleResult {
    std::string message;
    int32_t code = 0;
};

// The result of App::Run. Code 0: ended normally (or another instance runs); 1: a start step
// failed; 2: a module reported corrupt data; 3: a module reported bad data.
struct AppRunResult {
    int32_t code = 0;
    std::string message;
};

// The running UI process as the main loop watches it and the "UxShutdown" thread stops it
// (ux_process.h holds the real one).
class UxProcessHandle {
public:
    virtual ~UxProcessHandle() = default;
    // Empty while the process runs; its exit code once it ended (0 to 255, 128 + signal for a
    // signalled one); -1 when the query fails.
    virtual std::optional<int64_t> ExitCode() = 0;
    // The process id; 0 when unknown.
    virtual uint32_t ProcessId() const { return 0; }
    // Waits at most `milliseconds` (kInfiniteWait: no limit) for the end; true once it ended.
    virtual bool WaitForExit(uint32_t milliseconds)
    {
        (void)milliseconds;
        return ExitCode().has_value();
    }
    // Terminates the process and its descendants; false when a termination failed.
    virtual bool KillTree() { return false; }
};

// The start, stop and UI steps that other parts of the application provide. Each runs on the main
// thread (stopUx on the "UxShutdown" thread). An empty step is skipped and counts as success.
struct AppRunSteps {
    std::function<bool()> initRemotingSocket;    // phase "Init Remoting Socket"
    std::function<void()> initLoggingInterface;  // phase "Init Logging Remoting Interface"
    // Phase "Adding Remoting Calls"; must give every module its server and call its
    // AddApplicationLogic. Empty: the App does that part itself.
    std::function<void()> addRemotingCalls;
    // Phase "Acquiring Process Singleton": (lockfile password, partner flag) -> acquired.
    std::function<bool(const std::string& password, bool partner)> acquireProcessSingleton;
    std::function<void()> releaseProcessSingleton;
    std::function<void()> registerPerformance;
    // The three UI-process steps replace App::LaunchUx, App::RestartUx and App::StopUx when set
    // (tests); empty, the App's own run.
    // Launches the UI process (and hands it to App::SetUxProcess); false when that failed.
    std::function<bool()> launchUx;
    // Restarts the UI process after it crashed (after its load completed).
    std::function<void()> restartUx;
    // Asks the UI process to hide and quit, waits, kills it when needed.
    std::function<void(std::shared_ptr<UxProcessHandle> process)> stopUx;
    std::function<bool()> initRemotingServer;  // phase "Init Remoting Server"
    // The install's current region (the local settings' "install"."globals"."region"); empty:
    // no region, so no discovery servers from the install settings.
    std::function<std::string()> installRegion;
    // Adjusts the discovery clients' settings before they are made (tests: clock, intervals).
    std::function<void(Discovery::DiscoveryClientConfig& config)> adjustDiscoveryConfig;
    std::function<void()> reportHardwarePerformance;
    std::function<void()> runCollectors;  // the periodic collectors, once a second
    // Tells the collectors of a launched UI process (its process id).
    std::function<void(uint32_t processId)> registerUxProcess;
    // Sends a telemetry event through the telemetry client (name, text fields).
    std::function<void(const std::string& eventName, const std::map<std::string, std::string>& fields)>
        sendTelemetryEvent;
};

// The default scheduler trace file: "%1%2_%3_%4-scheduler.json" with the log folder (used as is,
// no separator added), the local time "%04u-%02u-%02uT%02u-%02u-%02u", the process id and the
// application name.
std::string SchedulerTraceFileName(const std::string& logFolder, const LocalDateTime& time, uint32_t processId,
                                   const std::string& applicationName);

class App {
public:
    static constexpr int64_t kPumpIntervalNanoseconds = 50'000'000;
    static constexpr int64_t kCollectIntervalNanoseconds = 1'000'000'000;
    // How long shutdown lets the local API's calls in flight run before it drops them.
    static constexpr int64_t kCallDrainTimeoutNanoseconds = 3'000'000'000;

    // `installSettings` ("system.yaml") may be null; neither pointer is owned.
    App(const AppOptions& options, void* telemetryEventSender, const BindingProperty* installSettings,
        void* tracingSession);
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- Modules and the run.
    // Appends a module (not owned); creation order is init and start order, reverse stop order.
    void AddModule(RemoteAppModule* module);
    const std::vector<RemoteAppModule*>& GetModules() const { return modules; }
    AppRunSteps& Steps() { return steps; }
    AppRunResult Run();
    RemoteAppModuleResult InitModules();
    RemoteAppModuleResult StartModules();
    // Stops the modules that were started, newest first.
    void StopModules();
    // After a run that found corrupt ("app_run") or bad plug-in ("plugin_validation") data: logs
    // it and, when allowed and the launcher's port and token are known, asks the launcher over
    // its local API to repair the install. Waits for the answer, which it does not examine.
    void RequestLauncherRepair(const std::string& failureIdentifier, std::optional<uint16_t> launcherPort,
                               const std::optional<std::string>& launcherAuthToken, bool repairAllowed);
    // Certificates (PEM) the repair request trusts besides the system's; for a launcher whose
    // certificate no public authority signed.
    void SetLauncherTrustedCertificates(std::string pem) { launcherTrustedPem = std::move(pem); }

    // ---- Phases (any thread).
    uint32_t BeginPhase(const std::string& phaseName, bool logged);
    // Ends the phase and every phase begun after it that is still open.
    void EndPhase(uint32_t id);
    std::vector<std::string> OpenPhaseNames() const;

    // ---- Job queues (any thread).
    uint32_t RegisterModule(QueueKind kind, const std::string& shortName, ThreadingType type);
    uint32_t GetModuleId(const std::string& shortName) const;
    std::optional<JobQueueInfo> FindQueue(const std::string& shortName) const;
    // Queues a job on the named queue (unknown names go to "unspecified"); returns its id, 0 when
    // nothing was queued. `dueTime` is steady-clock nanoseconds.
    uint32_t QueueJob(const std::string& queueName, const std::string& callerName, const std::string& jobName,
                      std::function<void()> body, int64_t dueTime, bool system, bool continueFlow, bool runInline,
                      uint32_t jobId = 0);
    uint32_t NextJobId();
    uint64_t NextRequestNumber() { return localRequestCounter.fetch_add(1); }
    // The scheduler of the dispatcher queues; null before Run creates it.
    AppScheduler* GetScheduler() const { return scheduler.get(); }
    // Stops the named dispatcher queue and runs `finalJob` on it last (AppScheduler::StopModule);
    // blocks, calling `pump` while it waits. Nothing for an unknown name or a main-thread queue.
    void StopModule(const std::string& shortName, std::function<void()> finalJob, std::function<void()> pump)
    {
        const uint32_t id = GetModuleId(shortName);
        if (id != 0 && scheduler)
            scheduler->StopModule(id, std::move(finalJob), std::move(pump));
    }

    // Runs one local request of a module against the local API's function table (installed by the
    // local API endpoint before Run). Without one, local requests fail with status 503.
    using LocalRequestExecutor = std::function<void(RemotingBindingResult* result, const RemotingBindingRequest* request)>;
    void SetLocalRequestExecutor(LocalRequestExecutor executor) { localRequestExecutor = std::move(executor); }
    // Copies the server's current routes into a new shared table, which local requests use from
    // then on (a request under way keeps the table it started with). The first call installs the
    // executor over that table unless one was set. Main thread.
    void PublishFunctionTable();
    const LocalRequestExecutor& GetLocalRequestExecutor() const { return localRequestExecutor; }

    // ---- Main thread.
    // True on the thread that constructed the App.
    bool IsMainThread() const { return mainThreadJobs.IsMainThread(); }
    void RunMainLoop();
    void MainLoopTick();
    // Runs every due main-thread job (immediate ones first, then due timed ones). Main thread
    // only: elsewhere it does nothing.
    void RunMainThreadJobs();
    // With the main-thread job lock held through `lock`: waits until an immediate job is queued or
    // the deadline (steady nanoseconds) passes; true when immediate jobs are waiting.
    bool WaitForMainThreadWork(std::unique_lock<std::mutex>& lock, int64_t deadline);
    MainThreadJobQueue& GetMainThreadJobs() { return mainThreadJobs; }
    // Queue id 0 wakes the main thread; any other the dispatcher of that queue.
    void WakeMainThread(uint32_t queueId);
    // Requests the end of the process (main thread).
    void Quit();
    bool IsQuitRequested() const { return quitRequested.load(); }
    const std::function<void()>& GetPerPassHook() const { return options.logCessationCheck; }

    // ---- UI process (app_ux.cpp).
    // At most this many UI state requests wait for their acknowledgement; the oldest is dropped.
    static constexpr size_t kMaxPendingUxStateRequests = 1024;
    // The UI process's "closed by the user" exit code 0xCFFFFFFF as an 8-bit exit status.
    static constexpr int64_t kUxUserRequestExitCode = 0xCFFFFFFF & 0xFF;
    static constexpr uint32_t kUxStopTimeoutMilliseconds = 10'000;

    void SetUxProcess(std::unique_ptr<UxProcessHandle> process) { uxProcess = std::move(process); }
    bool HasUxProcess() const { return uxProcess != nullptr; }
    void SetUxLoadComplete(bool value) { uxLoadComplete = value; }
    int32_t GetUxUnloadState() const { return uxUnloadState; }
    // Completes a pending UI state request (its completion runs outside the request lock); false
    // when the id is not pending.
    bool CompleteUxStateRequest(uint32_t requestId);
    // Stores a pending request under the next id and returns the id.
    uint32_t AddUxStateRequest(std::function<void()> completion);
    size_t GetPendingUxStateRequestCount();
    // Where the UI executable is looked for; the own executable's directory by default.
    void SetUxExecutableDirectory(std::string directory) { uxExecutableDirectory = std::move(directory); }
    // How long StopUx waits before it kills the UI process (tests shorten it).
    void SetUxStopTimeout(uint32_t milliseconds) { uxStopTimeoutMs = milliseconds; }
    // Starts the "UxShutdown" thread running function(argument); null when it cannot start.
    // Tests replace it to exercise a failed start; empty: StartNamedThread.
    using UxShutdownThreadStarter = std::function<std::unique_ptr<ThreadHandle>(void (*)(void*), void*)>;
    void SetUxShutdownThreadStarter(UxShutdownThreadStarter starter) { uxShutdownThreadStarter = std::move(starter); }
    // Starts the UI process; false when its executable is missing or it cannot be started.
    bool LaunchUx();
    void StopUx(std::shared_ptr<UxProcessHandle> process);
    void RestartUx();
    void KillUx();
    // Ends the "ux_run" measurement of the running UI process, once per launch.
    void EndUxRunMetric();
    void OnLaunchUxRequest();
    void UnloadUx();
    void OnUxLoadComplete();
    uint32_t GetUxCrashCount() const;
    // "/veskclient/ux-show": launch when needed, then ask for "ShowMain".
    void ShowUx();
    // "/veskclient/ux-minimize": ask for "MinimizeAll".
    void MinimizeUx();
    void SetUxState(const std::string& state);
    uint32_t NewUxStateRequest(std::function<void()> completion);
    void AckUxState(uint32_t requestId);
    std::string GetUxState();
    // PUT and DELETE "/veskclient/splash".
    void ShowSplash(const std::string& name);
    void HideSplash();
    const SplashScreen& GetSplashScreen() const { return splashScreen; }

    // ---- The App's own routes (app_calls.cpp).
    // The record nested in the App for "/veskclient/v1/elevation-requests".
    struct ElevationRequest {
        ElevationAction action{};
    };
    // The crash report's environment tags ("CrashReportingEnvironment").
    struct CrashReportingEnvironment {
        std::string environment;
        std::string userName;
        std::string userId;
    };
    // (name, value text, unit text) records for the tracing module; empty until it exists.
    using TraceEventSink =
        std::function<void(const std::string& name, const std::string& value, const std::string& unit)>;

    // Phase "Adding Remoting Calls": the App's queues, cookie jar, shared records and events, every
    // App route in order, then each module's own functions. `addTokenRoutes` registers the local
    // API's three auth-token routes at their place in the order (may be empty).
    void AddRemotingCalls(const std::function<void()>& addTokenRoutes);
    // The port of the local API, set once its socket is bound; 0 before.
    uint16_t GetAppPort() const { return appPort; }
    void SetAppPort(uint16_t port) { appPort = port; }
    void OnNewArgs(const std::vector<std::string>& arguments);
    void AllowUxForeground();
    void FlashUx();
    // Caps the distinct metric names at kMaxAppMetrics; a new name beyond it is refused and logged.
    void AddOrUpdateMetric(const std::string& group, const std::string& object, const std::string& name,
                           uint64_t value);
    // Opens the local API's documents in the browser; developer mode only.
    void ShowApiDocuments();
    void OpenUrlInBrowser(const std::string& url);
    // The whole argument vector, secret option values hidden.
    std::vector<std::string> GetCommandLineArgs() const;
    std::string GetMachineId() const { return options.machineId; }
    std::string GetAppName() const { return options.applicationName; }
    RemotingResult PostElevationRequest(const ElevationRequest& request);
    ProcessControlProcess GetProcessState() const;
    void NotifyFrontendProcessesReady();
    bool AreFrontendProcessesReady() const { return frontendProcessesReady; }
    void SnapshotMemory(const std::vector<uint32_t>& processIds, const std::string& context);
    CookieJar* GetCookieJar() { return cookieJar.get(); }
    Clipboard& GetClipboard() { return clipboard; }
    AppState& GetAppState() { return appState; }
    // Test seams: the browser opener (empty: xdg-open) and the receiver of trace events.
    void SetUrlOpener(UrlOpener opener) { urlOpener = std::move(opener); }
    void SetTraceEventSink(TraceEventSink sink) { traceEventSink = std::move(sink); }
    // The tracing module's entry points (not owned); set before the run, null when absent.
    void SetTracing(AppTracing* value) { tracing.store(value); }
    // GET "/veskclient/trace": ends the scheduler trace file and serves it whole as an attachment;
    // 404 "Tracing not enabled" without one.
    RemotingResult GetSchedulerTrace();
    AppTracing* GetTracing() const { return tracing.load(); }
    static constexpr size_t kMaxAppMetrics = 1000;

    // ---- Service discovery (app_discovery.cpp; main thread).
    // Right after "Running": registers the local API's instance with the region's discovery
    // servers ("service_discovery_urls") and with the "--register-with-service-discovery-url"
    // server, one client each.
    void RegisterWithServiceDiscovery();
    // After "Stopping": unregisters the instance from both clients (command line first). The
    // clients live on until the App goes, which sends what is still queued (bounded).
    void UnregisterFromServiceDiscovery();
    // The instance record both clients register.
    Discovery::InstanceInfo BuildDiscoveryInstance() const;
    // The fixed VIP address (and "service-location") of the instance: the install settings'
    // "app"."service_discovery_vip_address", else this value.
    static constexpr const char* kDefaultDiscoveryVipAddress = "veskclient.localhost";

    // ---- Crash reporting (app_crash_reporting.cpp).
    // The crash-reporting routes of the App's table: the log attachment and the environment, and
    // the crash status. Registered at their places by AddRemotingCalls.
    void AddCrashReportingRoutes();
    void AddCrashStatusRoute();
    CrashReportingEnvironment GetCrashReportingEnvironment() const { return crashReportingEnvironment; }
    // Keeps the record, tags the crash report (environment, user) and announces the change.
    void SetCrashReportingEnvironment(const CrashReportingEnvironment& environment);
    // POST "/veskclient/v1/crash-reporting/logs": attaches a file inside the log folder (resolved
    // with realpath); anything else is answered 400 and attaches nothing.
    RemotingResult AddCrashLog(const std::string& logFilePath);
    // Marks every "<name>.dmp" below the directory (all levels) that has no "<name>.dmp.ack"
    // beside it by creating that empty file; true when a marker was created.
    static bool FindAndMarkCrashes(const std::string& directory);
    // Both crash folders (the crash database's and the game's); true when either held a new dump.
    bool CheckCrashes();
    // The crash environment passed to the UI process ("--crash-environment"); start-up sets the
    // region's platform id.
    void SetCrashEnvironmentText(std::string text) { options.crashEnvironment = std::move(text); }
    // Test seam: the folder that holds the crash database (empty: the user's data folder).
    void SetCrashDatabaseRoot(std::string folder) { crashDatabaseRoot = std::move(folder); }

    // ---- State.
    const AppOptions& GetOptions() const { return options; }
    RemotingServer& GetServer() { return server; }
    const std::string& GetStateText() const { return stateText; }
    const BuildInfo& GetBuildInfo() const { return buildInfo; }
    const std::string& GetListenAddress() const { return listenAddress; }
    bool IsHeadless() const { return headless; }
    // The App's options read from the arguments at the start of Run.
    const AppCommandLine& GetCommandLine() const { return commandLine; }
    void* GetTelemetryEventSender() const { return telemetryEventSender; }
    const BindingProperty* GetInstallSettings() const { return installSettings; }
    // Announces the state text on "/process-control/v1/process" when its events are declared.
    void PublishProcessState();

private:
    struct AppPhase {
        uint32_t id = 0;
        std::string name;
        bool logged = false;
        int64_t start = 0;
    };

    void EndPhasesLocked(size_t index, int64_t now);
    AppRunResult StartFailure(const char* badText, const char* corruptText, const char* otherText,
                              const RemoteAppModuleResult& result);
    void AddRemotingCallsDefault();
    void StopSchedulerIfAny();
    // Shutdown: the local API takes no further calls, the calls it took are run or answered
    // (bounded), then its thread ends.
    void StopServingCalls();
    void CreateScheduler();
    void StartDispatchers();
    uint32_t QueueOnDispatcher(uint32_t jobId, const JobQueueInfo& target, uint32_t callerId,
                               const std::string& jobName, std::function<void()> body, int64_t dueTime, bool system,
                               bool continueFlow, bool runInline);
    static void UxShutdownThreadMain(void* argument);
    // Starts unloading the UI process on the next main-loop pass, unless an unload is under way.
    void RequestUxUnload();
    // Drops every pending UI state request (the UI process they were meant for has gone).
    void ClearUxStateRequests();

    // Phases.
    uint32_t nextPhaseId = 1;
    std::vector<AppPhase> phaseStack;
    mutable std::mutex phaseMutex;

    AppOptions options;
    JobQueueTable jobQueues;
    std::unique_ptr<AppScheduler> scheduler;
    // The scheduler's trace sink while the scheduler lives and traces; read from any thread.
    std::atomic<SchedulerTraceSink*> schedulerTrace{nullptr};

    // Main-thread jobs (immediate and timed) and the main thread's wake-up.
    MainThreadJobQueue mainThreadJobs;
    int64_t nextPumpTime = 0;
    int64_t nextCollectTime = 0;

    std::string listenAddress = "127.0.0.1";
    AppCommandLine commandLine;  // parsed by Run
    RemotingServer server;
    std::vector<RemoteAppModule*> modules;
    size_t startedModuleCount = 0;
    void* telemetryEventSender = nullptr;
    const BindingProperty* installSettings = nullptr;
    void* tracingSession = nullptr;
    std::atomic<uint64_t> localRequestCounter{1};
    std::atomic<uint32_t> fallbackJobIds{1};
    AppRunSteps steps;
    LocalRequestExecutor localRequestExecutor;
    struct PublishedFunctionTable;
    std::shared_ptr<PublishedFunctionTable> publishedFunctions;
    std::string launcherTrustedPem;

    // UI process.
    std::unique_ptr<UxProcessHandle> uxProcess;
    std::map<uint32_t, std::function<void()>> uxStateRequests;
    std::mutex uxStateRequestMutex;
    std::atomic<uint32_t> nextUxStateRequestId{0};
    int32_t uxUnloadState = 0;
    std::atomic<bool> quitRequested{false};
    bool headless = false;
    bool relaunchUxAfterUnload = false;
    bool preShutdownPending = false;
    bool uxLoadComplete = false;
    uint32_t uxCrashCount = 0;
    std::atomic<bool> uxRunMetricOpen{false};  // "ux_run" begun for the running UI process
    uint16_t appPort = 0;

    // The App's own routes.
    std::unique_ptr<CookieJar> cookieJar;
    Clipboard clipboard;
    AppState appState{server};
    bool frontendProcessesReady = false;
    UrlOpener urlOpener;
    TraceEventSink traceEventSink;
    std::atomic<AppTracing*> tracing{nullptr};
    std::string schedulerTraceFileName;  // set before the run; empty without scheduler tracing
    std::unordered_set<std::string> appMetricNames;
    std::mutex appMetricMutex;
    std::string stateText = "Initializing";
    BuildInfo buildInfo;
    std::unique_ptr<ThreadHandle> uxShutdownThread;
    std::atomic<bool> uxShutdownFinished{false};  // set by the "UxShutdown" thread as it ends
    // Held for the whole of SetUxState, so that requests are announced in the order of their ids.
    std::mutex uxStateMutex;
    std::mutex currentUxStateMutex;
    std::string currentUxState;  // the last acknowledged state
    std::string uxExecutableDirectory;  // empty: the own executable's directory
    uint32_t uxStopTimeoutMs = kUxStopTimeoutMilliseconds;
    UxShutdownThreadStarter uxShutdownThreadStarter;
    SplashScreen splashScreen;

    // Service discovery: created by RegisterWithServiceDiscovery, deleted with the App.
    std::unique_ptr<Discovery::DiscoveryClient> configDiscoveryClient;
    std::unique_ptr<Discovery::DiscoveryClient> commandLineDiscoveryClient;

    CrashReportingEnvironment crashReportingEnvironment;
    std::string crashDatabaseRoot;
};

}  // namespace Vesk::Client
