// DirectLaunch: the hand-off that starts the launcher client's executable itself. The launch
// decision, the launcher client's command line, its start and the product's old uninstaller.
#include "app/launcher/direct_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/command_line.h"
#include "app/launcher/child_arguments.h"
#include "foundation/log_message.h"
#include "foundation/process/spawn_process.h"
#include "modules/data-store/data_store_settings.h"

namespace Vesk::Client {
namespace {

constexpr const char* kOldUninstallerName = "Uninstall_old.exe";
constexpr const char* kLauncherUninstallerName = "vjc-win.uni";

bool OptionStartsWith(const std::string& argument, std::string_view option)
{
    return argument.size() > option.size() && argument.compare(0, option.size(), option) == 0 &&
           argument[option.size()] == '=';
}

std::string TrimWhiteSpace(const std::string& text)
{
    const char* blanks = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void MoveSecretArgumentsToEnvironment(std::vector<std::string>& arguments, SpawnOptions& options)
{
    auto secretPrefix = [](const std::string& argument) -> std::string_view {
        for (std::string_view prefix : SecretOptionPrefixes)
            if (OptionStartsWith(argument, prefix))
                return prefix;
        for (std::string_view prefix : SensitiveOptionPrefixes)
            if (OptionStartsWith(argument, prefix))
                return prefix;
        return {};
    };
    std::vector<std::string> kept;
    kept.reserve(arguments.size());
    for (std::string& argument : arguments) {
        const std::string_view prefix = secretPrefix(argument);
        if (prefix.empty()) {
            kept.push_back(std::move(argument));
            continue;
        }
        options.environment.emplace_back(SecretArgumentVariable(std::string(prefix.substr(2))),
                                         argument.substr(prefix.size() + 1));
    }
    arguments = std::move(kept);
}

DirectLaunch::DirectLaunch(DataStoreSettings& settingsStore, LaunchEventSender telemetry, bool clientPatcherAvailable,
                           HandOffLocations locations)
    : LauncherHandOff(settingsStore, std::move(telemetry), clientPatcherAvailable, std::move(locations))
{
    patchline = StringOrEmpty(systemSettings.GetMember("veskclient").GetMember("patchline"));
    productId = AsciiLower(StringOrEmpty(systemSettings.GetMember("products").GetElement(0).GetMember("id")));
}

bool DirectLaunch::Configure(const Arguments& arguments)
{
    if (UpgradeSetting("rollback").GetBoolOr(false)) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Direct Launch disabled by install setting");
        return false;
    }
    environment = StringOrEmpty(UpgradeSetting("aux-environment"));
    const BindingProperty& systemEnvironment = systemSettings.GetMember("veskclient").GetMember("environment");
    if (systemEnvironment.IsString())
        environment = StringOrEmpty(systemEnvironment);
    allowMultipleClients = HasOption("allow-multiple-clients", arguments);
    totalInstallAttempts = UpgradeCounter("total-install-attempts");
    seqInstallAttempts = UpgradeCounter("seq-install-attempts");
    successCount = UpgradeCounter("success-count");
    seqSuccessCount = UpgradeCounter("seq-success-count");
    recoverySuccesses = UpgradeCounter("recovery-successes");
    recoveryFailures = UpgradeCounter("recovery-failures");
    return FinishConfigure(arguments);
}

LaunchResult DirectLaunch::BuildLaunchArguments(const Arguments& options, bool notAssociated, Arguments& out) const
{
    if (uninstall) {
        AppendUninstallArguments(out);
        if (notAssociated)
            LogMessage(kLogLevelWarning, kLogCategoryDbg,
                       "Trying to launch uninstall through VeClient without a valid association.");
        return LaunchResult::ExitForUninstall;
    }
    AppendPassThroughArguments(options, out);
    AppendUpgradeArguments(out);
    if (notAssociated)
        out.push_back("--upgrade-flow");
    return LaunchResult::ExitForDirectLaunch;
}

LaunchResult DirectLaunch::BuildAttachArguments(const Arguments& options, Arguments& out) const
{
    AppendPassThroughArguments(options, out);
    out.push_back("--attach-session-pid=" + std::to_string(static_cast<uint32_t>(::getpid())));
    if (allowMultipleClients)
        out.push_back("--allow-multiple-clients");
    return LaunchResult::Continue;
}

void DirectLaunch::AppendPassThroughArguments(const Arguments& options, Arguments& out) const
{
    AppendPassThrough(options, {.signOnFallbacks = true, .anyScalarSetting = false, .regionAsPlatform = false}, out);
}

LaunchOutcome DirectLaunch::Launch(const Arguments& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    uninstall = HasOption("uninstall", arguments);
    const std::string installSettingsText = UpgradeSettingsText();
    LaunchOutcome outcome = TryLaunch(arguments);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SendLaunchTelemetry(outcome, duration, installSettingsText);
    LogLaunchOutcome(outcome);
    return outcome;
}

LaunchOutcome DirectLaunch::TryLaunch(const Arguments& arguments)
{
    if (!Configure(arguments))
        return LaunchResult::Disabled;
    if (IsLaunchedByLauncher(arguments)) {
        UpdateOldUninstaller();
        RecordLaunchSuccess();
        return LaunchResult::Continue;
    }
    if (!clientPatcherAvailable)
        return Failure(static_cast<int32_t>(LaunchErrorCode::InvalidPatcher), "Application is not using Chunking Patcher");

    LaunchOutcome spawned = SpawnLauncher(arguments, false);
    if (!spawned.IsFailed() || IsCriticalLaunchFailure(spawned.GetFailure()))
        return spawned;
    if (!UpgradeSetting("upgrade-ready").GetBoolOr(false))
        return spawned;

    // The launcher client is missing, but its installer is ready.
    Failure failure = spawned.TakeFailure();
    failure.AddContext("Attempted to launch Vesk Client pre-installation");
    failure.Log(kLogLevelOkay);
    ++totalInstallAttempts;
    ++seqInstallAttempts;
    seqSuccessCount = 0;
    settingsStore.UpdateInstallSettings([this](BindingProperty& install) {
        BindingProperty& section = install["veskclient-upgrade"];
        if (!section.IsStructure())
            section.MakeStructure();
        section["upgrade-ready"].SetBool(false);
        section["total-install-attempts"].SetSigned(totalInstallAttempts);
        section["seq-install-attempts"].SetSigned(seqInstallAttempts);
        section["seq-success-count"].SetSigned(seqSuccessCount);
    });
    const std::string key = StringOrEmpty(UpgradeSetting("installer-decrypt-key"));
    const std::string file = StringOrEmpty(UpgradeSetting("installer-filename"));
    const std::string splash = StringOrEmpty(systemSettings.GetMember("app").GetMember("splash"));
    const bool showSplash = !splash.empty() && locations.showSplash;
    if (showSplash)
        locations.showSplash(splash);
    LaunchOutcome installed = RunEncryptedInstaller(key, file, arguments);
    if (showSplash && locations.hideSplash)
        locations.hideSplash();
    return installed;
}

void DirectLaunch::RecordLaunchSuccess()
{
    ++successCount;
    ++seqSuccessCount;
    std::vector<std::pair<const char*, int64_t>> counters = {{"success-count", successCount},
                                                             {"seq-success-count", seqSuccessCount}};
    if (seqInstallAttempts != 0) {
        seqInstallAttempts = 0;
        counters.emplace_back("seq-install-attempts", 0);
    }
    WriteUpgradeCounters(counters);
}

void DirectLaunch::UpdateOldUninstaller()
{
    if (UpgradeSetting("uninstaller-updated").GetBoolOr(false))
        return;
    const std::string buildPatchline = StringOrEmpty(systemSettings.GetMember("build").GetMember("patchline"));
    const std::string uninstallerName =
        "Uninstall " + (buildPatchline == "live" ? std::string("Ombrel of Kyndels") : buildPatchline) + ".exe";
    const std::filesystem::path folder(locations.workingFolder);
    const std::filesystem::path uninstaller = folder / uninstallerName;
    const std::filesystem::path backup = folder / kOldUninstallerName;

    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(backup, error))) {
        std::filesystem::copy_file(uninstaller, backup, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "Failed to create backup file for uninstaller (%s).",
                       kOldUninstallerName);
            return;
        }
    }
    std::filesystem::copy_file(folder / kLauncherUninstallerName, uninstaller,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Failed to overwrite old uninstaller (%s).",
                   uninstallerName.c_str());
        return;
    }
    settingsStore.UpdateInstallSettings([](BindingProperty& install) {
        BindingProperty& section = install["veskclient-upgrade"];
        if (!section.IsStructure())
            section.MakeStructure();
        section["uninstaller-updated"].SetBool(true);
    });
}

void DirectLaunch::SpawnOldUninstaller(Failure& failure) const
{
    const std::string backup = installDir + "/" + kOldUninstallerName;
    auto spawned = SpawnProcess(backup, installDir, {}, false);
    if (spawned.IsFailed()) {
        const Failure& spawnFailure = spawned.GetFailure();
        failure.SetCode(static_cast<int32_t>(LaunchErrorCode::OldUninstallerSpawnProcessFailed));
        failure.AddContext("System error " + std::to_string(spawnFailure.GetCode()) + " spawning old uinstaller '" +
                           backup + "' with failure message '" +
                           TrimWhiteSpace(spawnFailure.HasMessage() ? spawnFailure.GetMessage() : "") +
                           "', which was after");
        return;
    }
    failure.SetCode(static_cast<int32_t>(LaunchErrorCode::DeferToOldUninstaller));
}

LaunchOutcome DirectLaunch::SpawnLauncher(const Arguments& options, bool attach)
{
    return SpawnLauncherWith(options, attach, std::string());
}

LaunchOutcome DirectLaunch::SpawnLauncherWith(const Arguments& options, bool attach, const std::string& recoverySocket)
{
    MaybeType<Failure, LauncherInstall> install = FindLauncherInstall();
    if (install.IsFailed())
        return install.TakeFailure();

    Arguments arguments;
    const LaunchResult result = attach ? BuildAttachArguments(options, arguments)
                                       : BuildLaunchArguments(options, !install->associated, arguments);
    const std::string& launcherPath = install->path;
    const size_t slash = launcherPath.rfind('/');
    const std::string workingFolder = slash == std::string::npos ? std::string() : launcherPath.substr(0, slash);
    struct stat status {};
    const size_t size = ::stat(launcherPath.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                            ? static_cast<size_t>(status.st_size)
                            : size_t{4294967295u};
    AppendTrailingArguments(options, arguments);

    SpawnOptions spawnOptions;
    MoveSecretArgumentsToEnvironment(arguments, spawnOptions);
    if (!recoverySocket.empty())
        spawnOptions.environment.emplace_back(kRecoverySocketVariable, recoverySocket);
    auto spawned = SpawnProcess(launcherPath, workingFolder, arguments, false, &spawnOptions);
    if (spawned.IsFailed()) {
        Failure failure = spawned.TakeFailure();
        char context[PATH_MAX + 128];
        std::snprintf(context, sizeof(context), "System error %i spawning '%s' (%zu bytes)", failure.GetCode(),
                      launcherPath.c_str(), size);
        failure.AddContext(std::string(context));
        if (uninstall)
            SpawnOldUninstaller(failure);
        else
            failure.SetCode(static_cast<int32_t>(LaunchErrorCode::SpawnProcessFailed));
        return failure;
    }
    lastLauncherProcess = static_cast<pid_t>((*spawned)->ProcessId());
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Launched Vesk Client with process %i",
               static_cast<int>(lastLauncherProcess));
    return result;
}

RecoveryOutcome DirectLaunch::RecoverThroughPipe(const CancelPredicate& cancel)
{
    return ReceiveRecoveryMessage(cancel, true, [this](const std::string& socketPath, pid_t& launchedProcess) {
        LaunchOutcome launched = SpawnLauncherWith({}, true, socketPath);
        if (!launched.IsFailed())
            launchedProcess = lastLauncherProcess;
        return launched;
    });
}

void DirectLaunch::AddCommonTelemetryFields(LaunchEventFields& fields, double durationSeconds,
                                            const std::string& installSettingsText) const
{
    LauncherHandOff::AddCommonTelemetryFields(fields, durationSeconds, installSettingsText);
    fields["total_install_attempts"] = std::to_string(totalInstallAttempts);
    fields["seq_install_attempts"] = std::to_string(seqInstallAttempts);
}

}  // namespace Vesk::Client
