// The start-up driver: logging and the file openers, the settings and the file log, the banner and
// the command line, then the App with its assembly, its run under the termination-signal watch,
// the exit code, and the teardown in reverse order.
#include "app/startup_driver.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <memory>

#include "app/app.h"
#include "app/app_assembly.h"
#include "app/command_line.h"
#include "app/crash-reporter/crash_reporter.h"
#include "app/file_log_startup.h"
#include "app/working_directory_repair.h"
#include "app/remote_app_module.h"
#include "app/startup_settings.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/file_provider.h"
#include "foundation/files/paths.h"
#include "foundation/files/wad_file_manager.h"
#include "foundation/http/certificates.h"
#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace Vesk::Client {
namespace {

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// The console outputs: standard output (bare messages until the file log starts) and the
// debugger output, not standard error.
void RouteConsoleOutput() {
    if (LogTargetHooks* stdoutTarget = Logger::GetStdOutTarget()) {
        LogTarget* target = LogTarget::FromHooks(stdoutTarget);
        // Each line reaches a pipe or a service log as it is written, not when a buffer fills.
        if (auto* console = dynamic_cast<StdOutLogTarget*>(target))
            console->SetFlushEachLine(true);
        target->Attach();
    }
    if (LogTargetHooks* stderrTarget = Logger::GetStdErrTarget())
        LogTarget::FromHooks(stderrTarget)->Detach();
    if (LogTargetHooks* debuggerTarget = Logger::GetDebuggerTarget())
        LogTarget::FromHooks(debuggerTarget)->Attach();
}

// Where crash reports go: "system.yaml" "crash_upload" {"endpoint", "project_id", "upload_key"};
// "--crash-upload-endpoint" replaces the endpoint and "--crash-upload-extra-ca-file" names a PEM
// file trusted besides the system roots (tests).
CrashUploadSettings ReadCrashUploadSettings(const BindingProperty& systemSettings,
                                            const std::vector<std::string>& arguments)
{
    static const std::string kEmpty;
    const BindingProperty& section = systemSettings.GetMember("crash_upload");
    CrashUploadSettings upload;
    upload.endpoint = section.GetMember("endpoint").GetStringOr(kEmpty);
    upload.projectId = section.GetMember("project_id").GetStringOr(kEmpty);
    upload.uploadKey = section.GetMember("upload_key").GetStringOr(kEmpty);
    if (auto endpoint = GetOptionValue("crash-upload-endpoint", arguments))
        upload.endpoint = *endpoint;
    if (auto caFile = GetOptionValue("crash-upload-extra-ca-file", arguments)) {
        char buffer[4096];
        if (FILE* file = std::fopen(caFile->c_str(), "rb")) {
            size_t count = 0;
            while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
                upload.extraTrustedCertificatesPem.append(buffer, count);
            std::fclose(file);
        }
    }
    return upload;
}

// 1. Logging: every level and category, on standard output and the debugger output.
void StartConsoleLogging() {
    Logger::Create();
    Logger::SetMinimumLevel(kLogLevelOkay);
    Logger::SetMutedCategories(0);
    RouteConsoleOutput();
}

// 4-5. Working directory, install layout and settings (which start crash reporting and may take
// options out of `arguments`), then the crash uploads and the file log.
StartupSettings LoadSettingsAndStartFileLog(std::vector<std::string>& arguments, SystemModules* systemModules,
                                            std::unique_ptr<AsyncFileLogger>& fileLogger) {
    StartupSettingsHooks hooks;
    hooks.startCrashReporting = [](const std::string& version, const std::string& databaseDirectory) {
        SetCrashReportingBuildNumber(CurrentBuildIdentity().changeList);
        StartCrashReporting({version, databaseDirectory, ""});
        const CrashReporter* reporter = GetCrashReporter();
        return reporter != nullptr ? reporter->GetHandlerPipeName() : std::string();
    };
    if (systemModules != nullptr)
        hooks.loadSystemYaml = [systemModules](const std::vector<std::string>& args) {
            return systemModules->LoadSystemYaml(args);
        };
    StartupSettings settings = LoadStartupSettings(arguments, hooks);
    if (GetCrashReporter() != nullptr)
        ConfigureCrashUploads(ReadCrashUploadSettings(settings.systemSettings, arguments));
    StartFileLogging(fileLogger, settings.logDir, settings.appName, settings.logRotationCount,
                     [](const std::string& path) { AddCrashAttachment(path); });
    return settings;
}

// The local authority whose certificates the launcher client's local API presents: "system.yaml"
// "local_identity" {"authority_certificate": a PEM or DER file, relative to the install folder
// unless absolute}. Without it nothing local is trusted beyond what the plug-in manager is given.
void ConfigureLocalIdentity(const BindingProperty& systemSettings, const std::string& installFolder)
{
    static const std::string kEmpty;
    const std::string& authority =
        systemSettings.GetMember("local_identity").GetMember("authority_certificate").GetStringOr(kEmpty);
    if (authority.empty())
        return;
    LocalIdentityFiles files;
    files.authorityCertificatePath = IsAbsolutePath(authority) ? authority : JoinPaths(installFolder, authority);
    SetLocalIdentityFiles(files);
}

// 6-8. The permission repair mode, the banner and the working-directory check. An exit code when
// start-up ends here.
std::optional<int> CheckBeforeTheApp(const std::vector<std::string>& arguments, const StartupSettings& settings) {
    // 6. Permission repair mode: repairs the folder (inside the install folder only) and leaves.
    char installFolder[PATH_MAX] = {};
    if (!GetExecutableDirectory(sizeof(installFolder), installFolder))
        installFolder[0] = '\0';
    ConfigureLocalIdentity(settings.systemSettings, installFolder);
    if (const std::optional<int> repaired =
            RunPermissionRepairMode(GetOptionValue("--fix-broken-permissions", arguments), installFolder))
        return repaired;

    // 7. Banner.
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Running from cwd '%s'.", CurrentDirectory().c_str());
    const BuildIdentity build = CurrentBuildIdentity();
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Application Version:%s - CL:%u - Build Date:%s - Build Time:%s",
               settings.versionText.c_str(), build.changeList, build.date.c_str(), build.time.c_str());

    // 8. A working directory that cannot be written ends start-up (there is no elevated relaunch here).
    return CheckWorkingDirectory(settings.cwd, settings.cwd, arguments);
}

// 9. The working directory and the command line, secrets redacted.
void LogRunContext(const std::vector<std::string>& arguments, const StartupSettings& settings) {
    const std::vector<std::string> redacted = RedactCommandLine(arguments);
    const std::string cwd = CurrentDirectory();
    if (cwd == settings.initialCwd) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Using initial working directory: \"%s\"", cwd.c_str());
    } else {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Using working directory \"%s\" changed from \"%s\"", cwd.c_str(),
                   settings.initialCwd.c_str());
    }
    LogCurrentProcessPath();
    LogCommandLine(redacted);
}

// 13. Inside the phase "Creating Modules": the built-in modules, then the KZV options, metrics and
// the services library, which every plug-in may use (made before the plug-in manager, deleted
// after it), then the plug-in manager, the last built-in module. Returns the plug-in manager
// (destroyed before the App).
std::unique_ptr<RemoteAppModule> CreateModules(App& app, SystemModules* systemModules,
                                               const PluginManagerFactory& createPluginManager) {
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Error Monitoring inactive");
    if (systemModules != nullptr)
        systemModules->CreateModules(app);
    PluginManagerStartup startup;
    startup.kzvOptionsMask = ReadKzvOptions(app.GetOptions().arguments);
    if (systemModules != nullptr) {
        startup.launcherRecovery = systemModules->LauncherRecovery();
        startup.regionLocale = systemModules->RegionLocale();
        systemModules->StartServices(startup);
    }
    std::unique_ptr<RemoteAppModule> pluginManager;
    if (createPluginManager) {
        pluginManager = createPluginManager(app, app.GetOptions().arguments, startup);
        if (pluginManager)
            app.AddModule(pluginManager.get());
    }
    return pluginManager;
}

// The process's exit code for a run's result, with its log line. Corrupt or bad data first lets
// the launcher client repair the install, unless the game lives beside the client (the partner
// layouts).
int FinishRun(App& app, const AppRunResult& result, const LauncherClientOptions& launcher,
              const StartupSettings& settings) {
    if (result.code == 2 || result.code == 3) {
        app.RequestLauncherRepair(result.code == 2 ? "app_run" : "plugin_validation", launcher.port,
                                  launcher.authToken, settings.standardLayout);
    }
    if (result.code == 3) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-91E51525 Ombrel Client exiting for bad plugin data");
        return 1;
    }
    if (result.code == 1) {
        // A start step failed (socket, TLS, UI): not a success.
        LogMessage(kLogLevelError, kLogCategoryDbg, "Ombrel Client exiting after a failed start: %s",
                   result.message.c_str());
        return 1;
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Ombrel Client exiting successfully");
    return 0;
}

// 13-14. The App with its modules and run steps, its run under the termination-signal watch, and
// its modules' ends; the run's exit code.
int RunApplication(const std::vector<std::string>& arguments, StartupSettings& settings,
                   const std::unique_ptr<AsyncFileLogger>& fileLogger, SystemModules* systemModules,
                   const PluginManagerFactory& createPluginManager) {
    AppOptions options = MakeAppOptions(arguments, settings, fileLogger);
    const LauncherClientOptions launcher = ReadLauncherClientOptions(options.arguments);
    App app(std::move(options), systemModules != nullptr ? systemModules->TelemetryEventSender() : nullptr,
            &settings.systemSettings, nullptr);
    const uint32_t phase = app.BeginPhase("Creating Modules", true);
    std::unique_ptr<RemoteAppModule> pluginManager = CreateModules(app, systemModules, createPluginManager);
    AppAssembly assembly(app, RemotingIdentityFolder(settings.appName));
    assembly.InstallRunSteps();
    app.EndPhase(phase);

    AppRunResult result;
    {
        TerminationSignalWatch signals(app);
        result = app.Run();
    }
    // The built-in modules are destroyed after the App: their event handlers go now, while the
    // App's server that holds the subscriptions still exists.
    for (RemoteAppModule* module : app.GetModules())
        module->ReleaseEventHandlers();
    const int exitCode = FinishRun(app, result, launcher, settings);
    // The plug-in manager first, then the services library and metrics that its plug-ins used.
    pluginManager.reset();
    if (systemModules != nullptr)
        systemModules->StopServices();
    return exitCode;
}

}  // namespace

std::string RemotingIdentityFolder(const std::string& applicationName) {
    std::string dataFolder;
    if (!GetUserDataDirectory(dataFolder)) {
        return {};
    }
    return JoinPaths(JoinPaths(dataFolder, applicationName.empty() ? "OmbrelClient" : applicationName), "Remoting");
}

int Main(std::vector<std::string> arguments, const SystemModulesFactory& systemModulesFactory,
         const PluginManagerFactory& createPluginManager) {
    // Termination signals are taken by a watch thread; every thread started later inherits the mask.
    BlockTerminationSignals();
    // OpenSSL's set-up runs meanwhile on a thread of its own, which loads libcurl later.
    const CurlGlobalWarmUp curlWarmUp;

    StartConsoleLogging();
    // 2. The disk file opener, the file layer's default for the whole run.
    DiskFileProvider diskFiles;
    SetDefaultFileProvider(&diskFiles);

    std::unique_ptr<SystemModules> systemModules = systemModulesFactory ? systemModulesFactory() : nullptr;
    std::unique_ptr<AsyncFileLogger> fileLogger;
    StartupSettings settings = LoadSettingsAndStartFileLog(arguments, systemModules.get(), fileLogger);

    // The way out before the App exists: what was built so far, in reverse.
    const auto leaveEarly = [&](int code) {
        systemModules.reset();
        StopCrashUploads();
        Logger::FlushAll();
        fileLogger.reset();
        Logger::Release();
        SetDefaultFileProvider(nullptr);
        return code;
    };
    if (const std::optional<int> ended = CheckBeforeTheApp(arguments, settings))
        return leaveEarly(*ended);
    LogRunContext(arguments, settings);
    if (systemModules)
        systemModules->BeforeApp(settings, arguments);

    // 12. The file openers: the disk first, then the archives of the mount table.
    RegisterFileProvider(&diskFiles);
    auto wadMounts = std::make_unique<WadFileManager>(true);

    // 10-11. The hand-off to the launcher client, which may end the process here.
    const std::optional<int> handOffExit =
        systemModules ? systemModules->HandOffToLauncher(settings, arguments) : std::nullopt;
    const int exitCode =
        handOffExit ? *handOffExit
                    : RunApplication(arguments, settings, fileLogger, systemModules.get(), createPluginManager);

    // The system modules and the telemetry client go after the App, before the file log.
    systemModules.reset();

    // Crash uploads end before the log they write to; the crash handler stays to the end.
    StopCrashUploads();

    // 15. Teardown: the file openers after the App, the file logger last but one, the logger and
    // the default file opener last.
    ClearFileProviders();
    wadMounts.reset();
    // The file log's queued lines reach the file before it closes.
    Logger::FlushAll();
    fileLogger.reset();
    Logger::Release();
    SetDefaultFileProvider(nullptr);
    return exitCode;
}

}  // namespace Vesk::Client
