// App: construction and destruction, phases, the module passes, the run sequence and job queueing.
#include "app/app.h"
#include "plugin-manager/plugin_app_module.h"
#include "app/scheduler_trace_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/app_routes.h"
#include "discovery/discovery_client.h"
#include "app/remote_app_module.h"
#include "app/command_line.h"
#include "foundation/clocks.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/process/process.h"
#include "foundation/system/thread.h"
#include "foundation/values/binding_property.h"

namespace Vesk::Client {

namespace {

const std::string kNoText;

std::string Substitute(const char* format, const std::string& value)
{
    std::string text = format;
    const size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// Ends a phase on every exit path.
class PhaseScope {
public:
    PhaseScope(App& app, const std::string& name, bool logged = false) : app(app), id(app.BeginPhase(name, logged)) {}
    ~PhaseScope() { app.EndPhase(id); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    App& app;
    uint32_t id;
};

}  // namespace

std::string SchedulerTraceFileName(const std::string& logFolder, const LocalDateTime& time, uint32_t processId,
                                   const std::string& applicationName)
{
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02uT%02u-%02u-%02u", static_cast<unsigned>(time.year),
                  static_cast<unsigned>(time.month), static_cast<unsigned>(time.day),
                  static_cast<unsigned>(time.hour), static_cast<unsigned>(time.minute),
                  static_cast<unsigned>(time.second));
    return logFolder + stamp + "_" + std::to_string(processId) + "_" + applicationName + "-scheduler.json";
}

App::App(const AppOptions& startOptions, void* eventSender, const BindingProperty* settings, void* tracing)
    : options(startOptions), telemetryEventSender(eventSender), installSettings(settings), tracingSession(tracing)
{
    nextPumpTime = SteadyNowNanoseconds();
    nextCollectTime = nextPumpTime;
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Running %s version %s", options.applicationName.c_str(),
               options.version.c_str());
    // A count only: libcurl may still be loading on its own thread, and the main thread does not
    // wait for it here.
    AcquireCurlGlobal();
    RegisterModule(QueueKind::kBackendOther, "foundation", ThreadingType::kNone);
    RegisterModule(QueueKind::kBackendOther, "unknown", ThreadingType::kNone);
    RegisterModule(QueueKind::kBackendOther, "external", ThreadingType::kNone);
    for (const std::string& argument : options.arguments) {
        if (argument == "--headless")
            headless = true;
    }
    if (!headless) {
        splashScreen.SelectImage(StartupSplashName(options.splash, options.publisher));
        splashScreen.Show();
    }
    if (settings != nullptr && settings->IsStructure()) {
        const BindingProperty& build = settings->GetMember("build");
        if (build.IsStructure()) {
            buildInfo.branch = build.GetMember("branch").GetStringOr(kNoText);
            buildInfo.patchline = build.GetMember("patchline").GetStringOr(kNoText);
            buildInfo.patchlineVisibleName = build.GetMember("patchline-visible-name").GetStringOr(kNoText);
            buildInfo.version = options.version;
        }
        const BindingProperty& address = settings->GetMember("listen_address");
        if (!address.IsEmpty())
            listenAddress = address.GetStringOr(kNoText);
    }
    stateText = "Initializing";
}

App::~App()
{
    // The discovery clients send their last unregistrations (bounded) while libcurl is still set up.
    commandLineDiscoveryClient.reset();
    configDiscoveryClient.reset();
    {
        std::lock_guard<std::mutex> hold(phaseMutex);
        if (!phaseStack.empty())
            EndPhasesLocked(0, SteadyNowNanoseconds());
    }
    if (uxShutdownThread)
        uxShutdownThread->Close();
    uxShutdownThread.reset();
    uxProcess.reset();
    mainThreadJobs.SetCallerWake(nullptr);
    // Jobs still queued may hold calls of the server: they answer them as they go, before it stops.
    mainThreadJobs.DropAll();
    server.Stop(false);
    // libcurl is cleaned up with the last count, after every other user has given its back.
    ReleaseCurlGlobal();
}

void App::AddModule(RemoteAppModule* module)
{
    if (module != nullptr)
        modules.push_back(module);
}

// ---- Phases

uint32_t App::BeginPhase(const std::string& phaseName, bool logged)
{
    const int64_t now = SteadyNowNanoseconds();
    std::lock_guard<std::mutex> hold(phaseMutex);
    const uint32_t id = nextPhaseId++;
    if (logged)
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Phase Begin - %s", phaseName.c_str());
    if (SchedulerTraceSink* sink = schedulerTrace.load())
        sink->PhaseBegin(phaseName, logged);
    phaseStack.push_back(AppPhase{id, phaseName, logged, now});
    return id;
}

void App::EndPhase(uint32_t id)
{
    const int64_t now = SteadyNowNanoseconds();
    std::lock_guard<std::mutex> hold(phaseMutex);
    for (size_t i = phaseStack.size(); i > 0; --i) {
        if (phaseStack[i - 1].id == id) {
            EndPhasesLocked(i - 1, now);
            return;
        }
    }
    if (phaseStack.empty())
        LogMessage(kLogLevelError, kLogCategoryDbg, "PhaseStack was empty when trying to end #%u", id);
    else
        LogMessage(kLogLevelError, kLogCategoryDbg, "PhaseStack couldn't find phase when trying to end #%u", id);
}

void App::EndPhasesLocked(size_t index, int64_t now)
{
    while (phaseStack.size() > index) {
        const AppPhase& phase = phaseStack.back();
        if (phase.logged)
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Phase End - %s - duration was %0.2fms", phase.name.c_str(),
                       static_cast<double>(now - phase.start) * 1e-6);
        if (SchedulerTraceSink* sink = schedulerTrace.load())
            sink->PhaseEnd(phase.name, phase.logged);
        phaseStack.pop_back();
    }
}

std::vector<std::string> App::OpenPhaseNames() const
{
    std::lock_guard<std::mutex> hold(phaseMutex);
    std::vector<std::string> names;
    for (const AppPhase& phase : phaseStack)
        names.push_back(phase.name);
    return names;
}

// ---- Module passes

RemoteAppModuleResult App::InitModules()
{
    PhaseScope all(*this, "Initializing Modules");
    for (RemoteAppModule* module : modules) {
        PhaseScope one(*this, Substitute("Initing Module %1", module->GetName()));
        RemoteAppModuleResult result = module->OnInit();
        if (result.code != 0)
            return result;
    }
    return {};
}

RemoteAppModuleResult App::StartModules()
{
    PhaseScope all(*this, "Starting Modules");
    startedModuleCount = 0;
    for (RemoteAppModule* module : modules) {
        PhaseScope one(*this, Substitute("Starting Module %1", module->GetName()));
        RemoteAppModuleResult result = module->OnStart();
        if (result.code != 0)
            return result;
        ++startedModuleCount;
    }
    return {};
}

void App::StopModules()
{
    PhaseScope all(*this, "Stopping Modules");
    while (startedModuleCount > 0) {
        RemoteAppModule* module = modules[--startedModuleCount];
        PhaseScope one(*this, Substitute("Stopping Module %1", module->GetName()));
        module->OnStop();
    }
}

// ---- Run

AppRunResult App::StartFailure(const char* badText, const char* corruptText, const char* otherText,
                               const RemoteAppModuleResult& result)
{
    // Module code 2 (bad data) becomes run code 3, module code 3 (corrupt data) run code 2.
    if (result.code == 2) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", badText);
        return {3, result.message};
    }
    if (result.code == 3) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", corruptText);
        return {2, result.message};
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", otherText);
    return {1, result.message};
}

void App::StopSchedulerIfAny()
{
    if (scheduler)
        scheduler->Stop();
}

void App::StopServingCalls()
{
    // From here on the server answers new calls with 503 itself; the calls already taken run on
    // their queues (the main thread's are run here) for a bounded time.
    server.SetRequestCallback({});
    const int64_t deadline = SteadyNowNanoseconds() + kCallDrainTimeoutNanoseconds;
    while (server.GetCallsInFlight() > 0 && SteadyNowNanoseconds() < deadline) {
        RunMainThreadJobs();
        std::unique_lock<std::mutex> lock(mainThreadJobs.Mutex());
        mainThreadJobs.WaitForWork(lock, std::min(deadline, SteadyNowNanoseconds() + 5'000'000));
    }
    // The thread writes the answers it has, then ends: nothing authenticates or parses any more.
    server.Stop(true);
}

void App::CreateScheduler()
{
    if (scheduler) {
        schedulerTrace.store(nullptr);
        mainThreadJobs.SetJobObservers(nullptr, nullptr);
        scheduler->Stop();
        scheduler.reset();
    }
    AppSchedulerSettings settings;
    settings.stackSize = commandLine.schedulerStackSize;
    settings.yieldWaitMs = 5;
    settings.dedicatedWaitMs = 5000;
    settings.systemTickMs = 25;
    if (commandLine.schedulerTracing) {
        settings.traceFileName = commandLine.schedulerTraceFileName;
        if (settings.traceFileName.empty()) {
            LocalDateTime now;
            GetLocalDateTime(now);
            settings.traceFileName = SchedulerTraceFileName(MakeLogFolder(options.logDirectory.c_str()), now,
                                                            static_cast<uint32_t>(getpid()), options.applicationName);
        }
        settings.traceQuieter = commandLine.schedulerTracingQuieter;
    }
    std::unique_ptr<SchedulerTraceSink> trace;
    schedulerTraceFileName = settings.traceFileName;
    if (!settings.traceFileName.empty())
        trace = std::make_unique<SchedulerTraceWriter>(settings.traceFileName, settings.traceQuieter);
    scheduler = std::make_unique<AppScheduler>(settings, std::move(trace));
    AppScheduler* current = scheduler.get();
    mainThreadJobs.SetCallerWake([current](uint32_t callerQueueId) { current->WakeQueue(callerQueueId); });
    if (SchedulerTraceSink* sink = current->Trace()) {
        // The main thread's jobs are process 0, thread 1 of the trace.
        mainThreadJobs.SetJobObservers([sink](const MainThreadJob& job) { sink->JobBegin(job.jobId, 1); },
                                       [sink](const MainThreadJob& job) { sink->JobEnd(job.jobId); });
        schedulerTrace.store(sink);
    }
}

void App::StartDispatchers()
{
    scheduler->CreateDispatchers(jobQueues.DispatcherServedQueues());
    if (SchedulerTraceSink* sink = schedulerTrace.load()) {
        sink->RegisterQueue(0, "App");
        sink->RegisterThread(0, 1, "Main Thread");
    }
}

uint32_t App::QueueOnDispatcher(uint32_t jobId, const JobQueueInfo& target, uint32_t callerId,
                                const std::string& jobName, std::function<void()> body, int64_t dueTime, bool system,
                                bool continueFlow, bool runInline)
{
    if (!scheduler || !scheduler->HasQueue(target.id)) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg,
                   "Couldn't queue job \"%s\" for module %u because the module %u couldn't be found.",
                   jobName.c_str(), callerId, target.id);
        return 0;
    }
    return scheduler->QueueJob(jobId, target, callerId, jobName, std::move(body), dueTime, system, continueFlow,
                               runInline, false)
               ? jobId
               : 0;
}

uint32_t App::NextJobId()
{
    if (scheduler)
        return scheduler->NextJobId();
    return fallbackJobIds.fetch_add(1);
}

void App::AddRemotingCallsDefault()
{
    DeclareAppRecords(server);
    for (RemoteAppModule* module : modules) {
        module->SetServer(&server);
        PluginAppModule::DeclareCoreTypesIn(server);
        module->Initialize(module->GetQueueId(), module->GetName(), "VeskClient");
        module->AddApplicationLogic(server);
        PublishFunctionTable();
    }
    PublishFunctionTable();
}

AppRunResult App::Run()
{
    stateText = "Initializing";
    AppCommandLineDefaults defaults;
    defaults.listenAddress = listenAddress;
    defaults.useHttp = options.useHttp;
    defaults.developerMode = options.developerFeatures;
    commandLine = ParseAppCommandLine(options.arguments, defaults);
    CreateScheduler();
    const uint32_t initPhase = BeginPhase("Init", true);

    if (RemoteAppModuleResult result = InitModules(); result.code != 0) {
        EndPhase(initPhase);
        StopSchedulerIfAny();
        return StartFailure("Failed to init modules due to bad data.", "Failed to init modules due to corrupt data.",
                            "Failed to init modules.", result);
    }

    StartDispatchers();

    bool socketReady = true;
    {
        PhaseScope phase(*this, "Init Remoting Socket");
        if (steps.initRemotingSocket)
            socketReady = steps.initRemotingSocket();
    }
    if (!socketReady) {
        EndPhase(initPhase);
        StopSchedulerIfAny();
        return {1, "Failed to bind the local API socket."};
    }
    {
        PhaseScope phase(*this, "Init Logging Remoting Interface");
        if (steps.initLoggingInterface)
            steps.initLoggingInterface();
    }
    {
        PhaseScope phase(*this, "Adding Remoting Calls");
        if (steps.addRemotingCalls)
            steps.addRemotingCalls();
        else
            AddRemotingCallsDefault();
    }

    bool holdsSingleton = false;
    const bool partner =
        HasOption("--mhox", options.arguments) || HasOption("--veskclient-pelcorp", options.arguments);
    if (!commandLine.allowMultipleClients) {
        const std::string password = MakeRandomToken();
        bool acquired = true;
        {
            PhaseScope phase(*this, "Acquiring Process Singleton");
            if (steps.acquireProcessSingleton)
                acquired = steps.acquireProcessSingleton(password, partner);
        }
        // Left after its own phase has ended, so that ending "Init" ends nothing twice.
        if (!acquired) {
            LogMessage(kLogLevelOkay, kLogCategoryGen, "Client already running, exiting.");
            EndPhase(initPhase);
            StopSchedulerIfAny();
            return {0, std::string()};
        }
        holdsSingleton = static_cast<bool>(steps.acquireProcessSingleton);
    }
    auto releaseSingleton = [&]() {
        if (holdsSingleton && steps.releaseProcessSingleton)
            steps.releaseProcessSingleton();
        holdsSingleton = false;
    };

    if (steps.registerPerformance)
        steps.registerPerformance();
    server.IncrementRevision();

    if (!headless && options.launchUi) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Begin Launch Ux Process");
        bool launched = false;
        {
            PhaseScope phase(*this, "Launching Ux Process");
            launched = steps.launchUx ? steps.launchUx() : LaunchUx();
        }
        if (!launched) {
            releaseSingleton();
            EndPhase(initPhase);
            StopSchedulerIfAny();
            return {1, "Failed to launch the UX process."};
        }
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "End Launch Ux Process");
    }

    if (RemoteAppModuleResult result = StartModules(); result.code != 0) {
        AppRunResult failed = StartFailure("Failed to load and start modules due to bad data.",
                                           "Failed to load and start modules due to corrupt data.",
                                           "Failed to load and start modules.", result);
        // The modules that did start are stopped again, newest first.
        StopModules();
        releaseSingleton();
        EndPhase(initPhase);
        StopSchedulerIfAny();
        return failed;
    }

    server.IncrementRevision();
    bool serverStarted = true;
    {
        PhaseScope phase(*this, "Init Remoting Server");
        if (steps.initRemotingServer)
            serverStarted = steps.initRemotingServer();
    }
    if (!serverStarted) {
        StopModules();
        releaseSingleton();
        EndPhase(initPhase);
        StopSchedulerIfAny();
        return {1, "Failed to start the local API server."};
    }

    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Foundation is now running.");
    stateText = "Running";
    PublishProcessState();
    RegisterWithServiceDiscovery();
    if (HasOption("show-swagger", options.arguments))
        ShowApiDocuments();
    EndPhase(initPhase);

    {
        PhaseScope phase(*this, "MainLoop", true);
        RunMainLoop();
    }

    const uint32_t uninitPhase = BeginPhase("Uninit", true);
    if (steps.reportHardwarePerformance)
        steps.reportHardwarePerformance();
    stateText = "Stopping";
    PublishProcessState();
    UnregisterFromServiceDiscovery();
    StopServingCalls();
    std::string report;
    AppendProcessMemoryReport(report);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", report.c_str());
    report.clear();
    AppendProcessInfoReport(report);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", report.c_str());
    StopModules();
    releaseSingleton();
    // Jobs the dispatchers or the main thread never ran are dropped; a dropped call job answers
    // its call.
    StopSchedulerIfAny();
    mainThreadJobs.DropAll();
    EndPhase(uninitPhase);
    return {0, std::string()};
}

void App::PublishProcessState()
{
    BindingProperty data = BindingProperty::NewStructure();
    data["status"].SetString(stateText);
    PublishResourceEvent(server, "/process-control/v1/process", PluginResourceEventType::Update, data,
                         kResourceEventOnBoth);
}

// ---- Job queues

uint32_t App::RegisterModule(QueueKind kind, const std::string& shortName, ThreadingType type)
{
    const uint32_t id = jobQueues.RegisterModule(kind, shortName, type);
    if (AppTracing* trace = tracing.load()) {
        const bool plugin = kind == QueueKind::kBackEndPlugin || kind == QueueKind::kLauncherHostedPlugin;
        trace->TraceModule(id, plugin ? "vqx-be-" + shortName : shortName, static_cast<int32_t>(kind),
                           static_cast<int32_t>(type));
    }
    return id;
}

uint32_t App::GetModuleId(const std::string& shortName) const
{
    return jobQueues.GetModuleId(shortName);
}

std::optional<JobQueueInfo> App::FindQueue(const std::string& shortName) const
{
    return jobQueues.Find(shortName);
}

uint32_t App::QueueJob(const std::string& queueName, const std::string& callerName, const std::string& jobName,
                       std::function<void()> body, int64_t dueTime, bool system, bool continueFlow, bool runInline,
                       uint32_t jobId)
{
    // Most jobs go to the main thread: only a dispatched queue needs its whole record.
    static const std::string kUnspecifiedQueue = "unspecified";
    const std::string* targetName = &queueName;
    bool dispatched = false;
    uint32_t callerId = 0;
    if (!jobQueues.Probe(queueName, dispatched, callerName, callerId)) {
        targetName = &kUnspecifiedQueue;
        if (!jobQueues.Probe(kUnspecifiedQueue, dispatched))
            return 0;
    }
    if (callerId == 0)
        callerId = jobQueues.RegisterModule(QueueKind::kRemotingSource, callerName, ThreadingType::kNone);
    if (jobId == 0)
        jobId = NextJobId();

    if (dispatched) {
        const std::optional<JobQueueInfo> target = jobQueues.Find(*targetName);
        if (!target)
            return 0;
        return QueueOnDispatcher(jobId, *target, callerId, jobName, std::move(body), dueTime, system, continueFlow,
                                 runInline);
    }

    // The queue wakes the main thread itself when the job is due now. The queue knows a job by its
    // id: the name is built only for the trace file and the job observers.
    SchedulerTraceSink* sink = schedulerTrace.load();
    std::string name;
    if (sink != nullptr || mainThreadJobs.WantsJobNames())
        name = "[Main Thread] " + jobName;
    if (sink != nullptr)
        sink->JobQueued(0, jobId, name, scheduler ? scheduler->GetCurrentJobId() : 0, continueFlow,
                        dueTime <= SteadyNowNanoseconds() ? 1 : 2, nullptr);
    mainThreadJobs.Add(MainThreadJob{jobId, callerId, std::move(name), std::move(body)}, dueTime);
    return jobId;
}

}  // namespace Vesk::Client
