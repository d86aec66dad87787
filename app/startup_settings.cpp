// Start-up settings: working directory, install layout, "system.yaml", local settings, crash
// reporting choice and the patcher state of a new install.
#include "app/startup_settings.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include "app/command_line.h"
#include "app/file_log_startup.h"
#include "foundation/files/file_system.h"
#include "foundation/files/paths.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"
#include "foundation/process/process.h"
#include "remoting/formats/yaml_conversion.h"

namespace Vesk::Client {

namespace {

const std::string kEmptyText;
const std::string kCrashpadType = "crashpad";

const std::string& StringAt(const BindingProperty& section, const char* key)
{
    return section.GetMember(key).GetStringOr(kEmptyText);
}

bool BoolAt(const BindingProperty& section, const char* key, bool fallback)
{
    return section.GetMember(key).GetBoolOr(fallback);
}

BindingProperty ReadSystemYamlBeside(const std::vector<std::string>&)
{
    BindingResult result = ReadYamlFileToBindingProperty("system.yaml");
    return result.IsOk() ? std::move(result.value) : BindingProperty();
}

}  // namespace

namespace {
std::atomic<uint32_t> buildChangeList{0};
}  // namespace

void SetBuildChangeList(uint32_t changeList)
{
    buildChangeList = changeList;
}

BuildIdentity CurrentBuildIdentity()
{
    BuildIdentity identity;
    identity.changeList = buildChangeList;
    identity.date = __DATE__;  // "Feb  5 2025": the day is padded with a blank
    if (identity.date.size() > 4 && identity.date[4] == ' ')
        identity.date[4] = '0';
    identity.time = __TIME__;
    return identity;
}

std::string FormatVersionText(uint32_t major, uint32_t minor, uint32_t changeList)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%04u", major, minor, changeList / 10000, changeList % 10000);
    return text;
}

void EnsureWorkingDirectory(const std::vector<std::string>& arguments, const std::string& initialWorkingDirectory)
{
    char executableName[PATH_MAX] = {};
    if (GetExecutableFileName(sizeof(executableName), executableName)) {
        const std::string beside = JoinPathParts(initialWorkingDirectory.c_str(), executableName);
        if (!FileExistsA(beside.c_str())) {
            char executableDirectory[PATH_MAX] = {};
            if (GetExecutableDirectory(sizeof(executableDirectory), executableDirectory)) {
                SetWorkingDirectory(executableDirectory);
                LogMessage(kLogLevelOkay, kLogCategoryGen, "Changing the working directory to '%s'", executableDirectory);
            }
        }
    }
    if (auto directory = GetOptionValue("--working-directory", arguments)) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "%s detected. Setting working directory to '%s'", "--working-directory",
                   directory->c_str());
        if (!SetWorkingDirectory(directory->c_str()))
            LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to set working directory to '%s'", directory->c_str());
    }
}

bool IsInsideOldInstallTree(const std::string& cwdUtf8)
{
    std::string normalised = cwdUtf8;
    for (char& c : normalised) {
        if (c == '\\')
            c = '/';
    }
    return normalised.size() >= 6 && normalised.find("/MUPA/") != std::string::npos;
}

std::string MakeLocalSettingsPath(const std::string& cwdUtf8, const std::string& localSettingsFile,
                                  const std::vector<std::string>& arguments)
{
    std::string path = JoinPathParts(cwdUtf8.c_str(), localSettingsFile.c_str());
    if (IsInsideOldInstallTree(cwdUtf8))
        path = JoinPathParts(cwdUtf8.c_str(), "..", "..", "..", "..", "..", "..", localSettingsFile.c_str());
    if (auto overridden = GetOptionValue("local-settings-file-path", arguments))
        path = *overridden;
    return path;
}

void MarkPatcherMigrated(BindingProperty& install)
{
    BindingProperty& patcher = install["patcher"];
    patcher["client_migrated"].SetBool(true);
    patcher["client_patcher_available"].SetBool(true);
    patcher["game_migrated"].SetBool(true);
    patcher["game_patcher_available"].SetBool(true);
    BindingProperty& toggles = patcher["toggles"];
    toggles["new_client_patcher"].SetSigned(0);
    toggles["new_game_patcher"].SetSigned(0);
}

std::string MakeCrashDatabaseDirectory(const std::string& root, const std::string& productFolder,
                                       const std::string& applicationName, const std::string& leaf)
{
    return JoinPaths(root, JoinPaths(productFolder, JoinPaths(applicationName, leaf)));
}

StartupSettings LoadStartupSettings(std::vector<std::string>& arguments, const StartupSettingsHooks& hooks)
{
    StartupSettings s;

    // Working directory and install layout.
    s.initialCwd = GetCurrentDirectoryUtf8();
    EnsureWorkingDirectory(arguments, s.initialCwd);
    s.cwd = GetCurrentDirectoryUtf8();
    s.cwdUtf8 = s.cwd;  // the system code page is UTF-8 here
    s.pelcorpEdition = HasOption("--veskclient-pelcorp", arguments);
    if (HasOption("--mhox", arguments) || s.pelcorpEdition) {
        s.baseDirectory = JoinPaths(s.cwd, "../Game");
        s.standardLayout = false;
    } else {
        s.baseDirectory = s.cwd;
        s.standardLayout = true;
    }
    SetGameDirectory(s.baseDirectory);

    // "system.yaml".
    s.systemSettings = hooks.loadSystemYaml ? hooks.loadSystemYaml(arguments) : ReadSystemYamlBeside(arguments);
    const BindingProperty& root = s.systemSettings;
    const BindingProperty& app = root.GetMember("app");
    s.allowInsecureContent = BoolAt(root, "allow_insecure_content", false);
    s.useHttp = BoolAt(root, "use_http", false);
    s.insecureTlsVersions = BoolAt(root, "insecure_tls_versions", false);
    s.launchUx = BoolAt(root, "launch_ux", true);
    s.appName = StringAt(app, "app_name");
    s.uxName = StringAt(app, "ux_name");
    s.uxAppBundleName = StringAt(app, "ux_app_bundle_name");
    s.uxHelperName = StringAt(app, "ux_helper_name");
    s.localSettingsFile = StringAt(app, "local_settings_file");
    s.appLogDir = StringAt(app, "log_dir");
    s.splash = StringAt(app, "splash");
    s.publisher = StringAt(app, "publisher");
    s.verboseLogging = BoolAt(app, "verbose_logging", false);
    if (s.verboseLogging && !HasOption("--verbose-logging", arguments))
        arguments.push_back("--verbose-logging");

    // Local settings.
    s.localSettingsPath = MakeLocalSettingsPath(s.cwdUtf8, s.localSettingsFile, arguments);
    LocalFileSystem fileSystem;
    auto text = fileSystem.ReadWholeFile(s.localSettingsPath);
    if (text.IsFailed())
        s.localSettingsResult = BindingResult::Failed(text.GetFailure().GetMessage());
    else
        s.localSettingsResult = ParseYamlToBindingProperty(text.GetValue());
    if (s.localSettingsResult.IsOk()) {
        s.localSettingsEmpty = !s.localSettingsResult.value.IsStructure();
        s.localSettings = std::move(s.localSettingsResult.value);
    }
    BindingProperty& install = s.localSettings["install"];
    if (!install.IsStructure())
        install.MakeStructure();

    // Version, log folder.
    s.versionText = FormatVersionText(hooks.build.major, hooks.build.minor, hooks.build.changeList);
    s.logDir = s.appLogDir;
    if (auto subdirectory = GetOptionValue("--log-subdir", arguments))
        s.logDir = JoinPathParts(s.logDir.c_str(), subdirectory->c_str());

    // Crash reporting runs only when the local settings switch it on.
    const BindingProperty& crash = install.GetMember("crash_reporting");
    if (auto type = GetOptionValue("--crash-reporting", arguments))
        s.crashReportingType = *type;
    else
        s.crashReportingType = crash.GetMember("type").GetStringOr(kCrashpadType);
    if (s.pelcorpEdition || !BoolAt(crash, "enabled", false))
        s.crashReportingType.clear();
    if (s.crashReportingType == "crashpad") {
        std::string vendorDirectory;
        GetUserDataDirectory(vendorDirectory);
        s.crashDatabaseDirectory = MakeCrashDatabaseDirectory(vendorDirectory, "Ombrel of Kyndels", s.appName, "Crashes");
        if (hooks.build.changeList != 0 && hooks.startCrashReporting)
            s.crashHandlerPipe = hooks.startCrashReporting(s.versionText, s.crashDatabaseDirectory);
    }

    // New install layout.
    const std::string oldTree = JoinPathParts(s.cwdUtf8.c_str(), "MUPA", "projects", "ombrel_client");
    s.newInstallLayout = !IsInsideOldInstallTree(s.cwdUtf8) && !DirectoryExists(oldTree.c_str()) && s.standardLayout;
    if (s.newInstallLayout)
        MarkPatcherMigrated(install);
    s.clientPatcherAvailable = BoolAt(install["patcher"], "client_patcher_available", false);

    s.startupPaths = {"OmbrelClient", s.cwd, s.cwdUtf8};
    s.headless = HasOption("--headless", arguments);
    if (s.allowInsecureContent)
        arguments.push_back("--allow-running-insecure-content");

    const FileLogOptions logOptions = ReadFileLogOptions(arguments);
    s.logCessationSize = logOptions.cessationSize;
    s.logRotationCount = logOptions.rotationCount;
    return s;
}

}  // namespace Vesk::Client
