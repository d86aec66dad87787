// What both hand-off twins share: construction from the settings, the settings counters, the
// "direct_launch" telemetry fields, the launch outcome's log, the argument lists they build alike,
// and the recovery of a lost launcher client with its message format.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/launcher/direct_launch.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "modules/data-store/data_store_settings.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::Client {
namespace {

constexpr const char* kUpgradeSection = "veskclient-upgrade";

std::string TrimTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string RunningExecutablePath()
{
    char buffer[PATH_MAX];
    return GetExecutablePath(sizeof(buffer), buffer) ? std::string(buffer) : std::string();
}

std::string FormatText(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

}  // namespace

std::string StringOrEmpty(const BindingProperty& value)
{
    std::string text;
    if (value.IsString())
        value.GetStringInto(text);
    return text;
}

std::string AsciiUpper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string SecretArgumentVariable(const std::string& optionName)
{
    std::string name = "VESK_ARG_";
    for (char c : optionName) {
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
        else
            name += '_';
    }
    return name;
}

bool IsLaunchedByLauncher(const Arguments& arguments)
{
    return GetOptionValue("veskclient-app-port", arguments).has_value() &&
           GetOptionValue("veskclient-auth-token", arguments).has_value();
}

RecoveryOutcome ParseRecoveryMessage(const std::string& message, bool keepEmptyPieces)
{
    // The library path reads the message up to its first zero byte.
    const std::string text = keepEmptyPieces ? message : message.substr(0, message.find('\0'));
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        std::string piece = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (keepEmptyPieces || !piece.empty())
            pieces.push_back(std::move(piece));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (pieces.size() < 2) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%zu", pieces.size());
        return Failure(static_cast<int32_t>(LaunchErrorCode::RecoveryResponseInvalid),
                       "Response from external client is an invalid format (" + std::string(buffer) + " parts, '" +
                           text + "')");
    }
    // Read as the C library reads a 64-bit integer: blanks, a sign, digits; overflow saturates.
    errno = 0;
    const long long port = std::strtoll(pieces[0].c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
        return Failure(static_cast<int32_t>(LaunchErrorCode::RecoveryResponseInvalid),
                       "Provided port is out of range (" + std::to_string(port) + ")");
    if (pieces[1].empty())
        return Failure(static_cast<int32_t>(LaunchErrorCode::RecoveryResponseInvalid), "Provided auth token is empty");
    return RecoveredEndpoint(static_cast<uint16_t>(port), pieces[1]);
}

LauncherHandOff::LauncherHandOff(DataStoreSettings& settingsStore, LaunchEventSender telemetry,
                                 bool clientPatcherAvailable, HandOffLocations locations)
    : settingsStore(settingsStore),
      telemetry(std::move(telemetry)),
      systemSettings(settingsStore.SystemSettings()),
      clientPatcherAvailable(clientPatcherAvailable),
      locations(std::move(locations))
{
    appPath = TrimTrailingSeparators(this->locations.appPath.empty() ? RunningExecutablePath()
                                                                      : this->locations.appPath);
    const size_t slash = appPath.rfind('/');
    if (slash == std::string::npos)
        installDir.clear();
    else
        installDir = TrimTrailingSeparators(slash == 0 ? std::string("/") : appPath.substr(0, slash));
    if (this->locations.workingFolder.empty())
        this->locations.workingFolder = GetCurrentDirectoryUtf8();
}

BindingProperty LauncherHandOff::UpgradeSetting(const std::string& name) const
{
    return settingsStore.GetInstallValue(std::string(kUpgradeSection) + "/" + name);
}

int64_t LauncherHandOff::UpgradeCounter(const std::string& name) const
{
    const BindingProperty value = UpgradeSetting(name);
    if (value.IsInteger())
        return value.GetIntegerOr(0);
    if (value.IsFloat())
        return static_cast<int64_t>(value.GetDoubleOr(0.0));
    return 0;
}

void LauncherHandOff::WriteUpgradeCounters(const std::vector<std::pair<const char*, int64_t>>& counters)
{
    settingsStore.UpdateInstallSettings([&counters](BindingProperty& install) {
        BindingProperty& section = install[kUpgradeSection];
        if (!section.IsStructure())
            section.MakeStructure();
        for (const auto& [name, value] : counters)
            section[name].SetSigned(value);
    });
}

std::string LauncherHandOff::UpgradeSettingsText() const
{
    BindingProperty section = settingsStore.GetInstallValue(kUpgradeSection);
    // The decryption key of the installer never leaves the machine.
    if (section.IsStructure())
        section.RemoveMember("installer-decrypt-key");
    return BindingPropertyToJson(section);
}

void LauncherHandOff::AddCommonTelemetryFields(LaunchEventFields& fields, double durationSeconds,
                                               const std::string& installSettingsText) const
{
    fields["total_duration_secs"] = FormatText("%f", durationSeconds);
    fields["current_app_path"] = appPath;
    fields["install_path"] = installDir;
    fields["product_id"] = productId;
    fields["patchline_id"] = patchline;
    fields["veskclient_environment"] = environment;
    fields["uninstalling"] = uninstall ? "true" : "false";
    fields["total_launches"] = std::to_string(successCount);
    fields["seq_launches"] = std::to_string(seqSuccessCount);
    fields["install_settings"] = installSettingsText;
    fields["recovery_total"] = std::to_string(recoverySuccesses + recoveryFailures);
    fields["recovery_successes"] = std::to_string(recoverySuccesses);
    fields["recovery_failures"] = std::to_string(recoveryFailures);
}

void LauncherHandOff::AddFailureTelemetryFields(LaunchEventFields& fields, const Failure& failure) const
{
    const int lastError = errno;
    fields["result"] = "failed";
    fields["last_platform_error"] = std::to_string(lastError);
    fields["failure_code"] = std::to_string(failure.GetCode());
    fields["failure_name"] = LaunchErrorCodeName(failure.GetCode());
    fields["failure_description"] = failure.HasMessage() ? failure.GetMessage() : "";
    fields["critical_failure"] = IsCriticalFailure(failure) ? "true" : "false";
}

void LauncherHandOff::AddResultTelemetryFields(LaunchEventFields& fields, const std::string& result)
{
    fields["result"] = result;
    fields["last_platform_error"] = "";
    fields["failure_code"] = "";
    fields["failure_name"] = "";
    fields["failure_description"] = "";
    fields["critical_failure"] = "false";
}

void LauncherHandOff::SendLaunchTelemetry(const LaunchOutcome& outcome, double durationSeconds,
                                          const std::string& installSettingsText)
{
    if (!outcome.IsFailed()) {
        const LaunchResult value = *outcome;
        const bool due = value == LaunchResult::ExitForUninstall || value == LaunchResult::ExitForInstallation ||
                         value == LaunchResult::ExitForOtherProcess ||
                         (value == LaunchResult::Continue && seqSuccessCount == 1);
        if (!due)
            return;
    }
    LaunchEventFields fields;
    AddCommonTelemetryFields(fields, durationSeconds, installSettingsText);
    if (outcome.IsFailed())
        AddFailureTelemetryFields(fields, outcome.GetFailure());
    else
        AddResultTelemetryFields(fields, LaunchResultName(static_cast<int32_t>(*outcome)));
    if (telemetry)
        telemetry("direct_launch", fields);
}

void LauncherHandOff::LogLaunchOutcome(LaunchOutcome& outcome)
{
    if (outcome.IsFailed()) {
        Failure& failure = outcome.GetFailure();
        failure.AddContext("Launching Vesk Client failed");
        failure.Log(failure.GetCode() == static_cast<int32_t>(LaunchErrorCode::InstallsFileNotExist) ? kLogLevelOkay
                                                                                                     : kLogLevelError);
        return;
    }
    const int32_t value = static_cast<int32_t>(*outcome);
    if (value >= 1 && value <= 4)
        LogMessage(kLogLevelAlways, kLogCategoryDbg,
                   "Vesk Client started. Exiting with the expectation of being restarted (%s).",
                   LaunchResultName(value));
}

void LauncherHandOff::AppendUninstallArguments(Arguments& out) const
{
    out.push_back("--uninstall-patchline=" + patchline);
    out.push_back("--uninstall-product=" + productId);
    out.push_back("--uninstall-pid=" + std::to_string(static_cast<uint32_t>(::getpid())));
}

void LauncherHandOff::AppendPassThrough(const Arguments& options, const PassThroughRules& rules, Arguments& out) const
{
    const auto settingText = [&rules](const BindingProperty& value) {
        return rules.anyScalarSetting ? ScalarText(value) : StringOrEmpty(value);
    };
    const auto signOn = [&](const char* name, const char* fallback) {
        std::optional<std::string> value = GetOptionValue(name, options);
        if (!value && rules.signOnFallbacks)
            value = GetOptionValue(fallback, options);
        return value;
    };
    const auto optionOrInstallSetting = [&](const char* name, const std::string& setting) {
        std::optional<std::string> value = GetOptionValue(name, options);
        if (!value) {
            std::string text = settingText(settingsStore.GetInstallValue(setting));
            if (!text.empty())
                value = std::move(text);
        }
        return value;
    };

    const std::optional<std::string> username = signOn("vxj-auth.username", "auto-login-username");
    if (username)
        out.push_back("--vxj-auth.username=" + *username);
    const std::optional<std::string> password = signOn("vxj-auth.password", "auto-login-password");
    if (password)
        out.push_back("--vxj-auth.password=" + *password);
    if (username && password)
        out.push_back("--vxj-auth.use-new-login-api");

    const std::optional<std::string> region = optionOrInstallSetting("region", "globals/region");
    const std::optional<std::string> locale = optionOrInstallSetting("locale", "globals/locale");
    std::optional<std::string> platform = GetOptionValue("vxj-auth.platform", options);
    if (platform || region) {
        if (!platform)
            platform = settingText(
                systemSettings.GetMember("region_data").GetMember(*region).GetMember("vxj_platform_id"));
        out.push_back("--vxj-auth.platform=" + AsciiUpper(*platform));
        if (region) {
            if (AsciiUpper(*region) != "VESK")
                out.push_back("--region=" + AsciiUpper(rules.regionAsPlatform ? *platform : *region));
            else if (!patchline.empty())
                out.push_back("--region=" + AsciiUpper(patchline));
            else if (!platform->empty())
                out.push_back("--region=" + AsciiUpper(*platform));
        }
    }
    if (locale)
        out.push_back("--locale=" + *locale);
}

void LauncherHandOff::AppendUpgradeArguments(Arguments& out) const
{
    if (allowMultipleClients)
        out.push_back("--allow-multiple-clients");
    out.push_back("--priority-launch-pid=" + std::to_string(static_cast<uint32_t>(::getpid())));
    out.push_back("--priority-launch-path=" + appPath);
    out.push_back("--upgrade-install-path=" + installDir);
    out.push_back("--upgrade-product=" + productId);
    out.push_back("--upgrade-patchline=" + patchline);
}

void LauncherHandOff::AppendTrailingArguments(const Arguments& options, Arguments& out)
{
    bool passing = false;
    for (const std::string& argument : options) {
        if (!passing && argument == "--")
            passing = true;
        if (passing)
            out.push_back(argument);
    }
}

bool LauncherHandOff::FinishConfigure(const Arguments& arguments)
{
    disableRecovery = HasOption("veskclient-disable-recovery", arguments) ||
                      UpgradeSetting("disable-recovery").GetBoolOr(false);
    if (std::optional<std::string> value = GetOptionValue("veskclient-environment", arguments))
        environment = *value;
    enabled = !environment.empty() && !productId.empty() && !patchline.empty() && !appPath.empty();
    LogMessage(kLogLevelAlways, kLogCategoryDbg,
               "Direct Launch %s for %s.%s in environment '%s' for app path '%s' and install dir '%s'",
               enabled ? "enabled" : "not configured", productId.c_str(), patchline.c_str(), environment.c_str(),
               appPath.c_str(), installDir.c_str());
    return enabled;
}

RecoveryOutcome LauncherHandOff::Recover(CancelPredicate cancel)
{
    if (!enabled)
        return Failure(0, "This application is not configured to interact with Vesk Client");
    if (disableRecovery)
        return Failure(0, "Recovery is disabled");
    const auto start = std::chrono::steady_clock::now();
    const std::string installSettingsText = UpgradeSettingsText();
    RecoveryOutcome outcome = RecoverThroughPipe(cancel);
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    LaunchEventFields fields;
    const char* counterName = nullptr;
    int64_t counterValue = 0;
    if (outcome.IsFailed()) {
        counterName = "recovery-failures";
        counterValue = ++recoveryFailures;
        AddFailureTelemetryFields(fields, outcome.GetFailure());
    } else {
        counterName = "recovery-successes";
        counterValue = ++recoverySuccesses;
        AddResultTelemetryFields(fields, "Recovered");
    }
    AddCommonTelemetryFields(fields, duration, installSettingsText);
    if (telemetry)
        telemetry("direct_launch", fields);
    WriteUpgradeCounters({{counterName, counterValue}});
    return outcome;
}

RecoveryOutcome LauncherHandOff::ReceiveRecoveryMessage(
    const CancelPredicate& cancel, bool keepEmptyPieces,
    const std::function<LaunchOutcome(const std::string& socketPath, pid_t& launchedProcess)>& launch)
{
    const std::string folder = locations.recoveryFolder.empty() ? DefaultRecoveryFolder() : locations.recoveryFolder;
    LocalSocketRecoveryChannel channel(cancel, folder);
    MaybeType<Failure, void> created = channel.Create(productId);
    if (created.IsFailed())
        return created.TakeFailure().SetCodeChained(static_cast<int32_t>(LaunchErrorCode::PipeCreateFailed));

    pid_t launchedProcess = 0;
    LaunchOutcome launched = launch(channel.SocketPath(), launchedProcess);
    if (launched.IsFailed()) {
        Failure failure = launched.TakeFailure();
        const int32_t code = failure.GetCode();
        failure.AddContext("Launch result " + std::to_string(code) + " (" + LaunchErrorCodeName(code) +
                           ") recovering Vesk Client");
        return failure.SetCodeChained(static_cast<int32_t>(LaunchErrorCode::RecoverLaunchFailed));
    }
    channel.ExpectPeer(launchedProcess);

    MaybeType<Failure, void> accepted = channel.AcceptConnection();
    if (accepted.IsFailed())
        return accepted.TakeFailure().SetCodeChained(static_cast<int32_t>(LaunchErrorCode::PipeConnectFailed));
    MaybeType<Failure, std::string> message = channel.ReadMessage();
    if (message.IsFailed())
        return message.TakeFailure().SetCodeChained(static_cast<int32_t>(LaunchErrorCode::PipeReadFailed));
    return ParseRecoveryMessage(*message, keepEmptyPieces);
}

}  // namespace Vesk::Client
