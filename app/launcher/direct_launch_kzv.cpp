// DirectLaunchKZV: the hand-off through the launcher library. The same decision as DirectLaunch,
// with the library starting the launcher client; no installs file, installer or old uninstaller.
#include <unistd.h>

#include <chrono>

#include "app/command_line.h"
#include "app/launcher/direct_launch.h"
#include "app/launcher/launcher_library_init.h"
#include "foundation/log_message.h"
#include "modules/data-store/data_store_settings.h"

namespace Vesk::Client {

DirectLaunchKZV::DirectLaunchKZV(DataStoreSettings& settingsStore, LaunchEventSender telemetry,
                                 bool clientPatcherAvailable, HandOffLocations locations)
    : LauncherHandOff(settingsStore, std::move(telemetry), clientPatcherAvailable, std::move(locations))
{
    patchline = ScalarText(systemSettings.GetMember("veskclient").GetMember("patchline"));
    productId = AsciiLower(ScalarText(systemSettings.GetMember("products").GetElement(0).GetMember("id")));
}

bool DirectLaunchKZV::Configure(const Arguments& arguments)
{
    environment = ScalarText(systemSettings.GetMember("veskclient").GetMember("environment"));
    allowMultipleClients = HasOption("allow-multiple-clients", arguments);
    uninstall = HasOption("uninstall", arguments);
    kzvLite = HasOption("kzv-lite", arguments);
    successCount = UpgradeCounter("success-count");
    seqSuccessCount = UpgradeCounter("seq-success-count");
    recoverySuccesses = UpgradeCounter("recovery-successes");
    recoveryFailures = UpgradeCounter("recovery-failures");
    return FinishConfigure(arguments);
}

LaunchResult DirectLaunchKZV::BuildLaunchArguments(const Arguments& options, Arguments& launchArguments) const
{
    if (uninstall) {
        AppendUninstallArguments(launchArguments);
        return LaunchResult::ExitForUninstall;
    }
    AppendPassThroughArguments(options, launchArguments);
    AppendUpgradeArguments(launchArguments);
    return LaunchResult::ExitForDirectLaunch;
}

void DirectLaunchKZV::AppendPassThroughArguments(const Arguments& options, Arguments& out) const
{
    AppendPassThrough(options, {.signOnFallbacks = false, .anyScalarSetting = true, .regionAsPlatform = true}, out);
}

LaunchOutcome DirectLaunchKZV::LaunchThroughLibrary(const Arguments& options, bool attach)
{
    Arguments launchArguments;
    LaunchResult result = LaunchResult::Continue;
    if (attach) {
        launchArguments.push_back("--attach-session-pid=" + std::to_string(static_cast<uint32_t>(::getpid())));
        if (allowMultipleClients)
            launchArguments.push_back("--allow-multiple-clients");
    } else {
        result = BuildLaunchArguments(options, launchArguments);
    }
    AppendTrailingArguments(options, launchArguments);
    const LibraryLaunchError error =
        libraryLaunch ? libraryLaunch(launchArguments) : LibraryLaunchError{-1, "The launcher library is not loaded"};
    if (error.code != 0)
        return Failure(static_cast<int32_t>(LaunchErrorCode::SpawnProcessFailed),
                       "Error launching Vesk Client in Prod mode: " + std::to_string(error.code) + ", " + error.text);
    return result;
}

LaunchOutcome DirectLaunchKZV::Launch(const Arguments& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string installSettingsText = UpgradeSettingsText();
    LaunchOutcome outcome = TryLaunch(arguments);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SendLaunchTelemetry(outcome, duration, installSettingsText);
    LogLaunchOutcome(outcome);
    return outcome;
}

LaunchOutcome DirectLaunchKZV::TryLaunch(const Arguments& arguments)
{
    if (!Configure(arguments))
        return LaunchResult::Disabled;
    if (IsLaunchedByLauncher(arguments)) {
        if (std::optional<std::string> token = GetOptionValue("veskgamesapi-settings", arguments))
            settingsToken = *token;
        RecordLaunchSuccess();
        return LaunchResult::Continue;
    }
    if (!clientPatcherAvailable)
        return Failure(static_cast<int32_t>(LaunchErrorCode::InvalidPatcher), "Application is not using Chunking Patcher");
    return LaunchThroughLibrary(arguments, false);
}

void DirectLaunchKZV::RecordLaunchSuccess()
{
    ++successCount;
    ++seqSuccessCount;
    WriteUpgradeCounters({{"success-count", successCount}, {"seq-success-count", seqSuccessCount}});
}

RecoveryOutcome DirectLaunchKZV::RecoverThroughPipe(const CancelPredicate& cancel)
{
    // The library starts the launcher client, so its process is not known: any process of this
    // user may answer on the private socket.
    return ReceiveRecoveryMessage(cancel, false, [this](const std::string&, pid_t&) {
        return LaunchThroughLibrary({}, true);
    });
}

MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> DirectLaunchKZV::InitializeLibrary(
    const std::string& libraryPath) const
{
    return InitializeLauncherLibrary(libraryPath, settingsToken, kzvLite, systemSettings);
}

}  // namespace Vesk::Client
