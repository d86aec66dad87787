// The start-up driver. Steps that wait for their components (crash reporting, telemetry, the
// settings store, tracing, the launcher hand-off, the built-in modules, metrics, the services API
// and the plug-in manager) are not run yet; the order of the remaining steps is kept.
#include "app/startup_driver.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include "app/app.h"
#include "app/app_assembly.h"
#include "app/command_line.h"
#include "app/file_log_startup.h"
#include "app/startup_settings.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace Vesk::Client {
namespace {

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

AppOptions MakeAppOptions(const std::vector<std::string>& arguments, const StartupSettings& settings) {
    AppOptions options;
    options.arguments = arguments;
    options.applicationName = settings.appName;
    options.uiBundleName = settings.uxAppBundleName;
    options.launchUi = settings.launchUx;
    options.uiName = settings.uxName;
    options.uiHelperName = settings.uxHelperName;
    options.version = settings.versionText;
    options.installDirectory = settings.cwdUtf8;
    options.logDirectory = settings.logDir;
    options.crashReporting = settings.crashReportingType;
    options.crashPipe = settings.crashHandlerPipe;
    options.publisher = settings.publisher;
    options.splash = settings.splash;
    options.useHttp = settings.useHttp;
    options.developerFeatures = false;
    options.insecureTlsVersions = settings.insecureTlsVersions;
    return options;
}

}  // namespace

std::string RemotingIdentityFolder(const std::string& applicationName) {
    std::string dataFolder;
    if (!GetUserDataDirectory(dataFolder)) {
        return {};
    }
    return JoinPaths(JoinPaths(dataFolder, applicationName.empty() ? "OmbrelClient" : applicationName), "Remoting");
}

int Main(std::vector<std::string> arguments) {
    // Termination signals are taken by a watch thread; every thread started later inherits the mask.
    BlockTerminationSignals();

    // 1. Logging: every level and category.
    Logger::Create();
    Logger::SetMinimumLevel(kLogLevelOkay);
    Logger::SetMutedCategories(0);

    // 4-5. Working directory, install layout, settings and the file log.
    StartupSettings settings = LoadStartupSettings(arguments);
    std::unique_ptr<AsyncFileLogger> fileLogger;
    StartFileLogging(fileLogger, settings.logDir, settings.appName, settings.logRotationCount);

    // 7. Banner.
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Running from cwd '%s'.", CurrentDirectory().c_str());
    const BuildIdentity build = CurrentBuildIdentity();
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Application Version:%s - CL:%u - Build Date:%s - Build Time:%s",
               settings.versionText.c_str(), build.changeList, build.date.c_str(), build.time.c_str());

    // 9. Command-line log, secrets redacted.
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

    int exitCode = 0;
    {
        // 13. Application assembly.
        App app(MakeAppOptions(arguments, settings), nullptr, &settings.systemSettings, nullptr);
        const uint32_t phase = app.BeginPhase("Creating Modules", true);
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Error Monitoring inactive");
        AppAssembly assembly(app, RemotingIdentityFolder(settings.appName));
        assembly.InstallRunSteps();
        app.EndPhase(phase);

        // 14. Run.
        AppRunResult result;
        {
            TerminationSignalWatch signals(app);
            result = app.Run();
        }
        if (result.code == 2 || result.code == 3) {
            // Corrupt or bad data: the launcher client may repair the install, unless the game
            // lives beside the client (the partner layouts).
            std::optional<uint16_t> launcherPort;
            if (std::optional<std::string> portText = GetOptionValue("--veskclient-app-port", arguments);
                portText && !portText->empty())
                launcherPort = ParsePort(*portText);
            app.RequestLauncherRepair(result.code == 2 ? "app_run" : "plugin_validation", launcherPort,
                                      GetOptionValue("--veskclient-auth-token", arguments),
                                      settings.standardLayout);
        }
        if (result.code == 3) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-91E51525 Ombrel Client exiting for bad plugin data");
            exitCode = 1;
        } else if (result.code == 1) {
            // A start step failed (socket, TLS, UI): not a success.
            LogMessage(kLogLevelError, kLogCategoryDbg, "Ombrel Client exiting after a failed start: %s",
                       result.message.c_str());
            exitCode = 1;
        } else {
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Ombrel Client exiting successfully");
        }
    }

    // 15. Teardown: the file logger last but one, the logger last.
    fileLogger.reset();
    Logger::Release();
    return exitCode;
}

}  // namespace Vesk::Client
