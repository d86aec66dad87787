// The hand-off to the launcher client. Two twins carry it: DirectLaunch starts the launcher
// client's executable itself (found through the launcher's installs file), DirectLaunchKZV asks the
// launcher library to start it. Start-up builds both, configures and drives exactly one, and keeps
// its Recover operation for the plug-in manager, which calls it when the launcher client is lost.
//
// Threads: construction, Configure and Launch run on the main thread during start-up; Recover
// runs later on the thread of its caller, one call at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/launcher/launch_codes.h"
#include "foundation/failures/maybe_type.h"

namespace Vesk {
class BindingProperty;
class DataStoreSettings;
}  // namespace Vesk

namespace Vesk::Client {

class ZevaRuruzApiHandle;

using Arguments = std::vector<std::string>;
using LaunchOutcome = MaybeType<Failure, LaunchResult>;

// The fields of one telemetry event.
using LaunchEventFields = std::unordered_map<std::string, std::string>;
// Sends one telemetry event of a type with its fields; start-up binds it to the telemetry
// client's SendEvent. May be empty (nothing is sent).
using LaunchEventSender = std::function<void(const std::string& type, const LaunchEventFields& fields)>;

// True when the caller gives up waiting.
using CancelPredicate = std::function<bool()>;
// The launcher client's new local-API port and auth token.
using RecoveredEndpoint = std::pair<uint16_t, std::string>;
using RecoveryOutcome = MaybeType<Failure, RecoveredEndpoint>;

// What the launcher library reports for one launch: code 0 when it started the launcher client.
struct LibraryLaunchError {
    int32_t code = 0;
    std::string text;
};
// Starts the launcher client through the launcher library with the argument list.
using LibraryLaunchFunction = std::function<LibraryLaunchError(const Arguments& arguments)>;

// Where the hand-off looks on this machine. Every empty field takes the system's answer; tests
// point them at folders of their own.
struct HandOffLocations {
    // The running executable (/proc/self/exe).
    std::string appPath;
    // The folder of the launcher's installs file (the shared data folder "Vesk Games").
    std::string installsFolder;
    // The folder under which the installer's private folder is made ($TMPDIR or /tmp).
    std::string tempFolder;
    // The private folder of the recovery socket ($XDG_RUNTIME_DIR when it is ours and 0700, else
    // "vesk-<uid>" made 0700 under the temporary folder).
    std::string recoveryFolder;
    // The folder of the product's uninstaller files (the current directory).
    std::string workingFolder;
    // Shows or hides the splash picture named by the system setting "app"."splash" while the
    // installer is prepared; may be empty.
    std::function<void(const std::string& splashName)> showSplash;
    std::function<void()> hideSplash;
};

// Environment variables through which the launcher client and its installer receive what must
// not appear on a command line, which every local user can read.
// Each secret argument "--name=value" travels as VESK_ARG_<NAME> (letters upper-cased, every
// character that is not a letter or digit turned into '_'), holding the value.
std::string SecretArgumentVariable(const std::string& optionName);
// The recovery socket's path for a recovery in attach mode.
inline constexpr const char* kRecoverySocketVariable = "VESK_RECOVERY_SOCKET";

// True when both "--veskclient-app-port" and "--veskclient-auth-token" carry a value (an empty
// value counts): the launcher client started this process.
bool IsLaunchedByLauncher(const Arguments& arguments);

// The text of a string value; empty for any other value.
std::string StringOrEmpty(const BindingProperty& value);

// ASCII upper and lower case; other bytes stay.
std::string AsciiUpper(std::string text);
std::string AsciiLower(std::string text);

// The launcher executable chosen from the installs file.
struct LauncherInstall {
    std::string path;
    bool associated = false;
};

// Reads and parses the launcher's installs file "VeskClientInstalls.json" in the folder (empty:
// the shared data folder). The file and its folder must belong to root or this user and be
// writable by nobody else. Codes: 102 (no folder, or the file is not trusted), 103 (no file),
// 104 (unreadable or not JSON).
MaybeType<Failure, BindingProperty> ReadLauncherInstallsFile(const std::string& folder);

// A one-message channel on which a restarted launcher client reports its port and auth token.
class RecoveryChannel {
public:
    virtual ~RecoveryChannel() = default;
    virtual MaybeType<Failure, void> Create(const std::string& name) = 0;
    virtual MaybeType<Failure, void> AcceptConnection() = 0;
    virtual MaybeType<Failure, std::string> ReadMessage() = 0;
};

// The recovery channel of this platform: a Unix sequenced-packet socket named after the channel in
// a private folder. Only a peer of this user whose process is the expected one (or one of its
// descendants) is accepted; others are logged and closed while the wait goes on. The cancel
// predicate is asked before every wait of at most 50 ms.
class LocalSocketRecoveryChannel final : public RecoveryChannel {
public:
    LocalSocketRecoveryChannel(const CancelPredicate& cancel, std::string folder);
    ~LocalSocketRecoveryChannel() override;
    LocalSocketRecoveryChannel(const LocalSocketRecoveryChannel&) = delete;
    LocalSocketRecoveryChannel& operator=(const LocalSocketRecoveryChannel&) = delete;

    MaybeType<Failure, void> Create(const std::string& name) override;
    MaybeType<Failure, void> AcceptConnection() override;
    MaybeType<Failure, std::string> ReadMessage() override;

    // The process whose connection is expected; 0 accepts any process of this user.
    void ExpectPeer(pid_t processId) { expectedPeer = processId; }
    const std::string& SocketPath() const { return socketPath; }

private:
    MaybeType<Failure, void> WaitReadable(int descriptor, const char* cancelMessage);

    const CancelPredicate& cancel;
    std::string folder;
    std::string socketPath;
    int listener = -1;
    int connection = -1;
    pid_t expectedPeer = 0;
};

// The private folder of recovery sockets (see HandOffLocations::recoveryFolder); empty when none
// can be made safely.
std::string DefaultRecoveryFolder();
// The socket path of a channel name in a folder; empty for a name outside [A-Za-z0-9._-] or ".."
// and ".".
std::string RecoverySocketPath(const std::string& folder, const std::string& name);

// Reads a recovery message "port:token". keepEmptyPieces selects the process path's splitting
// (empty pieces count) over the library path's (empty pieces dropped). Code 304 when malformed.
RecoveryOutcome ParseRecoveryMessage(const std::string& message, bool keepEmptyPieces);

// What both twins hold and do alike.
class LauncherHandOff {
public:
    LauncherHandOff(DataStoreSettings& settingsStore, LaunchEventSender telemetry, bool clientPatcherAvailable,
                    HandOffLocations locations);
    virtual ~LauncherHandOff() = default;
    LauncherHandOff(const LauncherHandOff&) = delete;
    LauncherHandOff& operator=(const LauncherHandOff&) = delete;

    // Counts and reports one recovery of a lost launcher client; refusals (not configured,
    // switched off) count nothing.
    RecoveryOutcome Recover(CancelPredicate cancel);
    virtual RecoveryOutcome RecoverThroughPipe(const CancelPredicate& cancel) = 0;

    const std::string& AppPath() const { return appPath; }
    const std::string& InstallDir() const { return installDir; }
    const std::string& Patchline() const { return patchline; }
    const std::string& ProductId() const { return productId; }
    const std::string& Environment() const { return environment; }
    bool IsEnabled() const { return enabled; }
    bool IsUninstall() const { return uninstall; }
    bool IsRecoveryDisabled() const { return disableRecovery; }
    int64_t SuccessCount() const { return successCount; }
    int64_t SeqSuccessCount() const { return seqSuccessCount; }
    int64_t RecoverySuccesses() const { return recoverySuccesses; }
    int64_t RecoveryFailures() const { return recoveryFailures; }
    const BindingProperty& SystemSettings() const { return systemSettings; }

    // Telemetry fields (see the .cpp for the lists).
    virtual void AddCommonTelemetryFields(LaunchEventFields& fields, double durationSeconds,
                                          const std::string& installSettingsText) const;
    virtual bool IsCriticalFailure(const Failure& failure) const = 0;
    void AddFailureTelemetryFields(LaunchEventFields& fields, const Failure& failure) const;
    static void AddResultTelemetryFields(LaunchEventFields& fields, const std::string& result);

protected:
    // The install setting "veskclient-upgrade"."<name>" (a copy; empty when absent).
    BindingProperty UpgradeSetting(const std::string& name) const;
    // A counter setting: integers unchanged, floats truncated, anything else 0.
    int64_t UpgradeCounter(const std::string& name) const;
    // Writes each (name, value) as a signed integer under "veskclient-upgrade" and saves.
    void WriteUpgradeCounters(const std::vector<std::pair<const char*, int64_t>>& counters);
    // The compact JSON of "veskclient-upgrade" without the installer's decryption key.
    std::string UpgradeSettingsText() const;
    // Sends the "direct_launch" event of a launch when it is due.
    void SendLaunchTelemetry(const LaunchOutcome& outcome, double durationSeconds,
                             const std::string& installSettingsText);
    // Logs the launch outcome and puts the context in front of a failure.
    static void LogLaunchOutcome(LaunchOutcome& outcome);
    // How a twin reads what it passes on to the launcher client.
    struct PassThroughRules {
        bool signOnFallbacks = false;   // "auto-login-username"/"-password" stand in for the sign-on options
        bool anyScalarSetting = false;  // settings as the text of any scalar, not only of strings
        bool regionAsPlatform = false;  // a region other than "VESK" is passed on as the platform id
    };
    // The sign-on, platform, region and locale arguments taken from the options and the settings:
    // username, password, "--vxj-auth.use-new-login-api" when both, then platform, region, locale.
    void AppendPassThrough(const Arguments& options, const PassThroughRules& rules, Arguments& out) const;
    // The upgrade arguments for a launch with the options' pass-through in front of them.
    void AppendUpgradeArguments(Arguments& out) const;
    void AppendUninstallArguments(Arguments& out) const;
    // The trailing pass-through: "--" and everything after it.
    static void AppendTrailingArguments(const Arguments& options, Arguments& out);
    // The final "Configure" log line; returns enabled.
    bool FinishConfigure(const Arguments& arguments);
    // Receives the recovery message on a fresh channel after launch() started the launcher client.
    RecoveryOutcome ReceiveRecoveryMessage(const CancelPredicate& cancel, bool keepEmptyPieces,
                                           const std::function<LaunchOutcome(const std::string& socketPath,
                                                                             pid_t& launchedProcess)>& launch);

    DataStoreSettings& settingsStore;
    LaunchEventSender telemetry;
    const BindingProperty& systemSettings;
    bool clientPatcherAvailable = false;
    HandOffLocations locations;
    std::string appPath;
    std::string installDir;
    std::string patchline;
    std::string productId;
    std::string environment;
    bool enabled = false;
    bool uninstall = false;
    bool allowMultipleClients = false;
    bool disableRecovery = false;
    int64_t successCount = 0;
    int64_t seqSuccessCount = 0;
    int64_t recoverySuccesses = 0;
    int64_t recoveryFailures = 0;
};

// The hand-off that starts the launcher client's executable itself.
class DirectLaunch final : public LauncherHandOff {
public:
    DirectLaunch(DataStoreSettings& settingsStore, LaunchEventSender telemetry, bool clientPatcherAvailable,
                 HandOffLocations locations = {});

    bool Configure(const Arguments& arguments);

    LaunchOutcome Launch(const Arguments& arguments);
    LaunchOutcome TryLaunch(const Arguments& arguments);
    void RecordLaunchSuccess();

    LaunchResult BuildLaunchArguments(const Arguments& options, bool notAssociated, Arguments& out) const;
    LaunchResult BuildAttachArguments(const Arguments& options, Arguments& out) const;
    void AppendPassThroughArguments(const Arguments& options, Arguments& out) const;

    MaybeType<Failure, LauncherInstall> FindLauncherInstall() const;

    void UpdateOldUninstaller();
    void SpawnOldUninstaller(Failure& failure) const;

    LaunchOutcome SpawnLauncher(const Arguments& options, bool attach);

    LaunchOutcome RunEncryptedInstaller(const std::string& key, const std::string& installerFile,
                                        const Arguments& options);
    LaunchOutcome WriteDecryptedInstaller(const unsigned char* bytes, size_t count, std::string& installerPath,
                                          std::string& installerFolder);

    RecoveryOutcome RecoverThroughPipe(const CancelPredicate& cancel) override;

    void AddCommonTelemetryFields(LaunchEventFields& fields, double durationSeconds,
                                  const std::string& installSettingsText) const override;
    bool IsCriticalFailure(const Failure& failure) const override { return IsCriticalLaunchFailure(failure); }

    int64_t TotalInstallAttempts() const { return totalInstallAttempts; }
    int64_t SeqInstallAttempts() const { return seqInstallAttempts; }
    bool AllowsMultipleClients() const { return allowMultipleClients; }
    // The process id of the launcher client started last; 0 before any start.
    pid_t LastLauncherProcess() const { return lastLauncherProcess; }

private:
    LaunchOutcome SpawnLauncherWith(const Arguments& options, bool attach, const std::string& recoverySocket);

    int64_t totalInstallAttempts = 0;
    int64_t seqInstallAttempts = 0;
    pid_t lastLauncherProcess = 0;
};

// The hand-off through the launcher library. The library itself is reached through one
// operation, set with SetLibraryLauncher once the library is bound.
class DirectLaunchKZV final : public LauncherHandOff {
public:
    DirectLaunchKZV(DataStoreSettings& settingsStore, LaunchEventSender telemetry, bool clientPatcherAvailable,
                    HandOffLocations locations = {});

    bool Configure(const Arguments& arguments);

    LaunchOutcome Launch(const Arguments& arguments);
    LaunchOutcome TryLaunch(const Arguments& arguments);
    void RecordLaunchSuccess();

    LaunchResult BuildLaunchArguments(const Arguments& options, Arguments& launchArguments) const;
    void AppendPassThroughArguments(const Arguments& options, Arguments& out) const;

    // Without a library launcher every launch fails with code 101.
    void SetLibraryLauncher(LibraryLaunchFunction launcher) { libraryLaunch = std::move(launcher); }
    LaunchOutcome LaunchThroughLibrary(const Arguments& options, bool attach);

    RecoveryOutcome RecoverThroughPipe(const CancelPredicate& cancel) override;

    // Creates the launcher library's instance with this start's settings token, lite flag and
    // system settings, the library opened at the path (see InitializeLauncherLibrary: code 110
    // without a settings token, before the library is opened, or when no instance is made). The
    // caller owns the handle. Main thread, once, after Launch let start-up go on.
    MaybeType<Failure, std::unique_ptr<ZevaRuruzApiHandle>> InitializeLibrary(const std::string& libraryPath) const;

    bool IsCriticalFailure(const Failure& failure) const override { return IsCriticalKzvLaunchFailure(failure); }

    // The value of "--veskgamesapi-settings" when the launcher client started this process.
    const std::string& SettingsToken() const { return settingsToken; }
    bool IsKzvLite() const { return kzvLite; }
    bool AllowsMultipleClients() const { return allowMultipleClients; }

private:
    std::string settingsToken;
    bool kzvLite = false;
    LibraryLaunchFunction libraryLaunch;
};

}  // namespace Vesk::Client
