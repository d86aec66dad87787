// Start-up settings and install layout: before anything is logged to a file, the start-up driver
// settles the working directory and the base directory, reads the install's "system.yaml" and the
// player's local settings, and derives the log folder, the crash-reporting choice, the patcher
// state of a new install, a few flags and the file-log options. Main thread, once, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"

namespace Vesk::Client {

// The build's identity; the delivered values come from the build.
struct BuildIdentity {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t changeList = 0;  // 0: a build without crash reporting
    std::string date;         // "Feb 05 2025"
    std::string time;         // "05:08:08"
};
BuildIdentity CurrentBuildIdentity();
// The change-list number of this executable (the build sets it before Main; 0 by default).
void SetBuildChangeList(uint32_t changeList);

// "%u.%u.%u.%04u": major, minor, change list / 10000 and its remainder (15, 4, 6549935 give
// "15.4.654.9935").
std::string FormatVersionText(uint32_t major, uint32_t minor, uint32_t changeList);

struct StartupPaths {
    std::string executableName;
    std::string workingDirectory;
    std::string workingDirectoryUtf8;
};

// Hooks for what other parts of start-up own.
struct StartupSettingsHooks {
    // Loads the install's "system.yaml" with the arguments. Without one, "system.yaml" of the
    // working directory is read as it is (an unreadable file gives the empty value).
    std::function<BindingProperty(const std::vector<std::string>& arguments)> loadSystemYaml;
    // Starts crash reporting with the version text and the crash database folder and returns the
    // crash handler's pipe name (empty without a handler). Called only for the type "crashpad" and
    // a build whose change-list number is not 0.
    std::function<std::string(const std::string& version, const std::string& databaseDirectory)> startCrashReporting;
    BuildIdentity build = CurrentBuildIdentity();
};

struct StartupSettings {
    std::string initialCwd;
    std::string cwd;
    std::string cwdUtf8;
    bool pelcorpEdition = false;
    bool standardLayout = true;
    std::string baseDirectory;

    BindingProperty systemSettings;
    bool allowInsecureContent = false;  // "allow_insecure_content"
    bool useHttp = false;               // "use_http"
    bool insecureTlsVersions = false;   // "insecure_tls_versions"
    bool launchUx = true;               // "launch_ux"
    std::string appName;                // "app"."app_name"
    std::string uxName;                 // "app"."ux_name"
    std::string uxAppBundleName;        // "app"."ux_app_bundle_name"
    std::string uxHelperName;           // "app"."ux_helper_name"
    std::string localSettingsFile;      // "app"."local_settings_file"
    std::string appLogDir;              // "app"."log_dir", without the sub-folder
    std::string splash;                 // "app"."splash"
    std::string publisher;              // "app"."publisher"
    bool verboseLogging = false;        // "app"."verbose_logging"

    std::string localSettingsPath;
    BindingProperty localSettings;  // always a structure holding a structure "install" afterwards
    BindingResult localSettingsResult;
    bool localSettingsEmpty = false;

    std::string versionText;
    std::string logDir;
    std::string crashReportingType;
    std::string crashDatabaseDirectory;
    std::string crashHandlerPipe;
    bool newInstallLayout = false;
    bool clientPatcherAvailable = false;
    StartupPaths startupPaths;
    bool headless = false;
    uint64_t logCessationSize = 0;
    uint32_t logRotationCount = 0;
};

// Settles the working directory: when the initial directory holds no file named like the running
// executable, the executable's directory becomes current ("Changing the working directory to
// '%s'"); then "--working-directory=<dir>" makes that directory current ("%s detected. Setting
// working directory to '%s'", or "Failed to set working directory to '%s'" at Error level).
void EnsureWorkingDirectory(const std::vector<std::string>& arguments, const std::string& initialWorkingDirectory);

// The local settings path for a working directory: the file beside it, six levels up from it when
// it lies inside a "/MUPA/" tree (back-slashes count as "/"), or the value of
// "--local-settings-file-path" unchanged.
std::string MakeLocalSettingsPath(const std::string& cwdUtf8, const std::string& localSettingsFile,
                                  const std::vector<std::string>& arguments);
bool IsInsideOldInstallTree(const std::string& cwdUtf8);

// Marks the install as moved to the new patcher: "patcher" gets the bools "client_migrated",
// "client_patcher_available", "game_migrated", "game_patcher_available" true, and
// "patcher"."toggles" the signed integers "new_client_patcher" and "new_game_patcher" 0. In memory
// only.
void MarkPatcherMigrated(BindingProperty& install);

std::string MakeCrashDatabaseDirectory(const std::string& root, const std::string& productFolder,
                                       const std::string& applicationName, const std::string& leaf);

// Runs the start-up steps from the working directory to the file-log options. May append
// "--verbose-logging" and "--allow-running-insecure-content" to the arguments and changes the
// working directory and the base directory (SetGameDirectory). The file logger is started by the
// caller afterwards: StartFileLogging(logger, logDir, appName, logRotationCount).
StartupSettings LoadStartupSettings(std::vector<std::string>& arguments, const StartupSettingsHooks& hooks = {});

}  // namespace Vesk::Client
