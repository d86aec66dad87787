// Application assembly: the App's run steps for the local API endpoint and the process singleton,
// and the termination-signal watch.
#include "app/app_assembly.h"

#include <csignal>
#include <pthread.h>

#include <thread>
#include <utility>

#include "app/command_line.h"
#include "app/startup_settings.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/log_message.h"
#include "foundation/telemetry/metrics_system.h"
#include "plugin-manager/parse_bitmask.h"

namespace Vesk::Client {

AppOptions MakeAppOptions(const std::vector<std::string>& arguments, const StartupSettings& settings,
                          const std::unique_ptr<AsyncFileLogger>& fileLogger) {
    AppOptions options;
    options.arguments = arguments;
    options.applicationName = settings.appName;
    options.uiBundleName = settings.uxAppBundleName;
    options.launchUi = settings.launchUx;
    options.uiName = settings.uxName;
    options.uiHelperName = settings.uxHelperName;
    options.version = settings.versionText;
    options.installDirectory = settings.cwdUtf8;
    options.logDirectory = settings.appLogDir;
    options.crashReporting = settings.crashReportingType;
    options.crashPipe = settings.crashHandlerPipe;
    options.publisher = settings.publisher;
    options.splash = settings.splash;
    options.useHttp = settings.useHttp;
    options.developerFeatures = false;
    options.insecureTlsVersions = settings.insecureTlsVersions;
    const std::unique_ptr<AsyncFileLogger>* slot = &fileLogger;
    const uint64_t cessationSize = settings.logCessationSize;
    options.logCessationCheck = [slot, cessationSize]() {
        if (*slot)
            (*slot)->CheckCessation(cessationSize);
    };
    return options;
}

LauncherClientOptions ReadLauncherClientOptions(const std::vector<std::string>& arguments) {
    LauncherClientOptions launcher;
    launcher.authToken = GetOptionValue("--veskclient-auth-token", arguments);
    if (std::optional<std::string> portText = GetOptionValue("--veskclient-app-port", arguments);
        portText && !portText->empty())
        launcher.port = ParsePort(*portText);
    return launcher;
}

namespace {

constexpr const char* kKzvOptionNames[] = {"StandaloneGameflow",        "StandaloneServiceStatus",
                                           "StandaloneLicenseAgreement", "StandaloneMarrowbud",
                                           "StandaloneKRShutdownLaw",    "StandalonePlayerBehavior",
                                           "StandalonePlayerReportSender"};

}  // namespace

std::string PrintKzvOptions(uint64_t mask) {
    std::string text = "--\nKZV Options Status (Mask: " + std::to_string(mask) + "):\n";
    for (size_t bit = 0; bit < std::size(kKzvOptionNames); ++bit)
        text += std::string("  - ") + kKzvOptionNames[bit] + ": " + ((mask >> bit) & 1 ? "true" : "false") + "\n";
    return text;
}

uint64_t ReadKzvOptions(const std::vector<std::string>& arguments) {
    const std::optional<std::string> value = GetOptionValue("--kzv-opts", arguments);
    if (!value) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "No KZV Options command line passed in. Using default: 0 (all disabled)");
        return 0;
    }
    auto mask = ParseBitmask(AString(value->c_str()));
    if (mask.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Error parsing KZV Options. Passed: '%s', error: %s", value->c_str(),
                   mask.GetFailure().GetMessage());
        return 0;
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "%s", PrintKzvOptions(*mask).c_str());
    return *mask;
}

AppAssembly::AppAssembly(App& appToRun, std::string folder)
    : app(appToRun), endpoint(appToRun.GetServer()), identityFolder(std::move(folder)) {
    // A first start needs a new server key and certificate: they are made on another thread while
    // the App starts, and only stored when the local API's server starts.
    preparedIdentity = AppEndpoint::PrepareIdentity(identityFolder);
}

AppAssembly::~AppAssembly() {
    // The server's thread uses the endpoint (TLS context, password check, request callback): it
    // ends before the endpoint goes, whichever way the run ended.
    app.GetServer().Stop(true);
}

void AppAssembly::InstallRunSteps() {
    AppRunSteps& steps = app.Steps();
    steps.initRemotingSocket = [this]() {
        const AppCommandLine& commandLine = app.GetCommandLine();
        AppEndpointOptions& options = endpoint.Options();
        options.applicationName = app.GetOptions().applicationName;
        options.version = app.GetOptions().version;
        options.listenAddress = commandLine.listenAddress;
        options.appPort = commandLine.appPort;
        options.remotingAuthToken = commandLine.remotingAuthToken;
        options.insecure = commandLine.insecure;
        options.useHttp = commandLine.useHttp;
        options.developerMode = app.GetOptions().developerFeatures;
        options.insecureTlsVersions = app.GetOptions().insecureTlsVersions;
        options.identityFolder = identityFolder;
        options.preparedIdentity = preparedIdentity;
        endpoint.SetJobQueuer([this](const std::string& queueName, const std::string& sourceName,
                                     const std::string& jobName, std::function<void()> work, uint32_t jobId) {
            return app.QueueJob(queueName, sourceName, jobName, std::move(work), 0, false, false, false, jobId);
        });
        endpoint.SetCallTracing(EndpointCallTracing{[this] { return app.NextJobId(); },
                                                    [this] { return app.NextRequestNumber(); },
                                                    [this] { return app.GetTracing(); }});
        endpoint.SetCallerCheck([this](const std::string& name) { return app.FindQueue(name).has_value(); });
        // The calls that one pass of the "Remoting" loop parses wake the main thread once.
        endpoint.GetServer().SetHandOverHook([this](bool begins) {
            if (begins)
                app.GetMainThreadJobs().HoldWakes();
            else
                app.GetMainThreadJobs().ReleaseWakes();
        });
        if (!endpoint.InitRemotingSocket()) {
            return false;
        }
        app.SetAppPort(endpoint.GetPort());
        return true;
    };
    steps.initLoggingInterface = [this]() {
        // The logging functions ("LoggingStart", ...), their records and the "OnLog" event.
        if (!loggingApi && LoggingApi::Get() == nullptr)
            loggingApi = std::make_unique<LoggingApi>();
        if (LoggingApi* api = LoggingApi::Get())
            api->Declare(&app.GetServer(), &MetricsSystem::Get());
    };
    steps.addRemotingCalls = [this]() { app.AddRemotingCalls([this]() { endpoint.AddRemotingCalls(); }); };
    steps.acquireProcessSingleton = [this](const std::string& password, bool partner) {
        endpoint.AddAcceptedPassword(password);
        singleton = std::make_unique<ProcessSingleton>(app.GetOptions().installDirectory);
        const bool acquired = singleton->Acquire(app.GetOptions().applicationName, endpoint.GetPort(), password,
                                                 endpoint.Options().useHttp, app.GetCommandLine().autoKill, partner);
        if (!acquired)
            singleton.reset();
        return acquired;
    };
    steps.releaseProcessSingleton = [this]() { singleton.reset(); };
    steps.initRemotingServer = [this]() { return endpoint.InitRemotingServer(); };
}

void BlockTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

struct TerminationSignalWatch::State {
    std::thread thread;
};

TerminationSignalWatch::TerminationSignalWatch(App& app) : state(std::make_unique<State>()) {
    state->thread = std::thread([&app]() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGUSR2);  // sent by the destructor to end the watch
        int received = 0;
        while (sigwait(&set, &received) != 0) {
        }
        if (received == SIGUSR2) {
            return;
        }
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Termination signal %d received, quitting.", received);
        app.QueueJob("foundation", "foundation", "Quit on signal", [&app]() { app.Quit(); }, 0, false, false, false);
        app.WakeMainThread(0);
    });
}

TerminationSignalWatch::~TerminationSignalWatch() {
    if (state->thread.joinable()) {
        pthread_kill(state->thread.native_handle(), SIGUSR2);
        state->thread.join();
    }
}

}  // namespace Vesk::Client
