// The launch entry point end to end with the launcher client's stand-in: the decision, the
// started launcher's arguments, the counters, the old uninstaller, the encrypted installer and the
// "direct_launch" events.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/launcher/direct_launch.h"
#include "app/launcher/testing/hand_off_fixture.h"
#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

using Testing::HandOffFixture;

std::string OwnPidText()
{
    return std::to_string(static_cast<uint32_t>(::getpid()));
}

std::string Find(const Testing::RecordedEvent& event, const std::string& field)
{
    auto it = event.second.find(field);
    return it == event.second.end() ? std::string("<absent>") : it->second;
}

TEST(DirectLaunchEntryTest, DecisionTable)
{
    struct Case {
        const char* name;
        std::string local;
        std::vector<std::string> arguments;
        bool patcher;
        bool installsFile;
        int result;  // a launch result, or -code for a failure
        bool launcherStarted;
        size_t events;
    };
    const Case cases[] = {
        {"rollback", "install: {veskclient-upgrade: {rollback: true}}\n", {}, true, true, 0, false, 0},
        {"started by the launcher", "install: {}\n",
         {"--veskclient-app-port=1", "--veskclient-auth-token=x"}, true, true, 5, false, 1},
        {"no chunking patcher", "install: {}\n", {}, false, true, -106, false, 1},
        {"upgrade launch", "install: {}\n", {"--region=EUW"}, true, true, 1, true, 0},
        {"uninstall", "install: {}\n", {"--uninstall"}, true, true, 2, true, 1},
        {"no installs file", "install: {}\n", {}, true, false, -103, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture(c.local);
        const std::string launcher = fixture.InstallFakeLauncher();
        if (c.installsFile)
            fixture.WriteInstallsFile(R"({"vjc_beta": ")" + launcher + R"("})");
        auto launch = fixture.MakeDirectLaunch(c.patcher);
        Testing::StartupLogCapture log;
        LaunchOutcome outcome = launch->Launch(c.arguments);
        if (c.result >= 0) {
            ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
            EXPECT_EQ(static_cast<int>(*outcome), c.result);
        } else {
            ASSERT_TRUE(outcome.IsFailed());
            EXPECT_EQ(outcome.GetFailure().GetCode(), -c.result);
            EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()).rfind("Launching Vesk Client failed: ", 0), 0u);
        }
        if (c.launcherStarted) {
            const auto recorded = HandOffFixture::RecordedArguments(launcher);
            EXPECT_FALSE(recorded.empty());
            EXPECT_EQ(log.Count(std::string("Vesk Client started. Exiting with the expectation of being restarted (") +
                                LaunchResultName(c.result) + ")."),
                      1u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(launcher + ".record"));
        }
        EXPECT_EQ(fixture.Events().size(), c.events);
    }
}

TEST(DirectLaunchEntryTest, UpgradeLaunchPassesArgumentsInOrderAndSecretsOutOfTheCommandLine)
{
    HandOffFixture fixture;
    const std::string launcher = fixture.InstallFakeLauncher();
    fixture.WriteInstallsFile(R"({"associated_client": {")" + fixture.installDir + R"(": ")" + launcher + R"("}})");
    auto launch = fixture.MakeDirectLaunch();
    LaunchOutcome outcome = launch->Launch({"x", "--vxj-auth.username=me", "--vxj-auth.password=hunter 2",
                                            "--allow-multiple-clients", "--", "--trailing", "--remoting-auth-token=t"});
    ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
    EXPECT_EQ(*outcome, LaunchResult::ExitForDirectLaunch);
    const std::vector<std::string> expected = {
        "--vxj-auth.username=me",
        "--vxj-auth.use-new-login-api",
        "--vxj-auth.platform=EUW1",
        "--region=EUW",
        "--locale=en_GB",
        "--allow-multiple-clients",
        "--priority-launch-pid=" + OwnPidText(),
        "--priority-launch-path=" + fixture.installDir + "/OmbrelClient",
        "--upgrade-install-path=" + fixture.installDir,
        "--upgrade-product=ombrel_game",
        "--upgrade-patchline=live",
        "--",
        "--trailing",
        "ENV VESK_ARG_REMOTING_AUTH_TOKEN=t",
        "ENV VESK_ARG_VXJ_AUTH_PASSWORD=hunter 2",
    };
    std::vector<std::string> recorded = HandOffFixture::RecordedArguments(launcher);
    // The environment's order is the system's.
    std::sort(recorded.end() - 2, recorded.end());
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(launch->LastLauncherProcess() > 0, true);
    EXPECT_TRUE(fixture.Events().empty());
}

TEST(DirectLaunchEntryTest, StartedByLauncherCountsAndReportsTheFirstSuccessOnly)
{
    HandOffFixture fixture("install: {veskclient-upgrade: {seq-install-attempts: 3, installer-decrypt-key: "
                           "0123456789abcdef}}\n");
    const Arguments arguments = {"--veskclient-app-port=1", "--veskclient-auth-token=x"};
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        auto launch = fixture.MakeDirectLaunch();
        LaunchOutcome outcome = launch->Launch(arguments);
        ASSERT_FALSE(outcome.IsFailed());
        EXPECT_EQ(*outcome, LaunchResult::Continue);
        EXPECT_EQ(launch->SeqSuccessCount(), run);
        EXPECT_EQ(launch->SeqInstallAttempts(), 0);
    }
    const std::string saved = fixture.LocalSettingsText();
    EXPECT_NE(saved.find("seq-success-count: 2"), std::string::npos) << saved;
    EXPECT_NE(saved.find("success-count: 2"), std::string::npos) << saved;
    EXPECT_NE(saved.find("seq-install-attempts: 0"), std::string::npos) << saved;
    const auto events = fixture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "direct_launch");
    EXPECT_EQ(Find(events[0], "result"), "Continue");
    EXPECT_EQ(Find(events[0], "seq_launches"), "1");
    EXPECT_EQ(Find(events[0], "critical_failure"), "false");
    // The installer's key never leaves in an event.
    EXPECT_EQ(Find(events[0], "install_settings").find("decrypt"), std::string::npos);
    EXPECT_NE(Find(events[0], "install_settings").find("seq-install-attempts"), std::string::npos);
}

TEST(DirectLaunchEntryTest, SpawnFailuresAndTheOldUninstaller)
{
    struct Case {
        const char* name;
        bool uninstall;
        bool backup;
        int code;
        bool critical;
    };
    const Case cases[] = {
        {"launch", false, false, 101, false},
        {"uninstall with backup", true, true, 108, true},
        {"uninstall without backup", true, false, 107, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture;
        // A file the system refuses to start.
        const std::string launcher = fixture.dir.WriteFile("launcher/VeskClient", "not a program");
        ::chmod(launcher.c_str(), 0644);
        fixture.WriteInstallsFile(R"({"vjc_beta": ")" + launcher + R"("})");
        if (c.backup)
            std::filesystem::copy_file(fixture.InstallFakeLauncher("backup"), fixture.installDir + "/Uninstall_old.exe");
        auto launch = fixture.MakeDirectLaunch();
        LaunchOutcome outcome = launch->Launch(c.uninstall ? Arguments{"--uninstall"} : Arguments{});
        ASSERT_TRUE(outcome.IsFailed());
        const Failure& failure = outcome.GetFailure();
        EXPECT_EQ(failure.GetCode(), c.code);
        EXPECT_EQ(IsCriticalLaunchFailure(failure), c.critical);
        const std::string message = failure.GetMessage();
        const std::string spawnText = "System error 13 spawning '" + launcher + "' (13 bytes)";
        EXPECT_NE(message.find(spawnText), std::string::npos) << message;
        if (c.code == 107) {
            EXPECT_NE(message.find("spawning old uinstaller '" + fixture.installDir + "/Uninstall_old.exe'"),
                      std::string::npos)
                << message;
        }
        if (c.backup) {
            EXPECT_TRUE(Vesk::Testing::WaitFor(
                [&] { return std::filesystem::exists(fixture.installDir + "/Uninstall_old.exe.record"); }));
        }
        const auto events = fixture.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Find(events[0], "failure_code"), std::to_string(c.code));
        EXPECT_EQ(Find(events[0], "critical_failure"), c.critical ? "true" : "false");
        EXPECT_EQ(Find(events[0], "uninstalling"), c.uninstall ? "true" : "false");
        EXPECT_NE(Find(events[0], "total_install_attempts"), "<absent>");
    }
}

TEST(OldUninstallerTest, ReplacesOnceAndKeepsTheBackup)
{
    struct Case {
        const char* name;
        std::string buildPatchline;
        std::string uninstallerName;
        bool backupExists;
        bool launcherUninstaller;
        bool alreadyUpdated;
        bool updated;
        std::string uninstallerAfter;
        std::string backupAfter;
    };
    const Case cases[] = {
        {"live", "live", "Uninstall Ombrel of Kyndels.exe", false, true, false, true, "new", "old"},
        {"other case", "LIVE", "Uninstall LIVE.exe", false, true, false, true, "new", "old"},
        {"empty patchline", "", "Uninstall .exe", false, true, false, true, "new", "old"},
        {"backup kept", "pbe", "Uninstall pbe.exe", true, true, false, true, "new", "older"},
        {"launcher uninstaller missing", "pbe", "Uninstall pbe.exe", false, false, false, false, "old", "old"},
        {"already updated", "pbe", "Uninstall pbe.exe", false, true, true, true, "old", "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string system = "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, "
                                   "available_locales: [en_GB]}}\nbuild: {patchline: '" +
                                   c.buildPatchline + "'}\n";
        HandOffFixture own(c.alreadyUpdated ? "install: {veskclient-upgrade: {uninstaller-updated: true}}\n"
                                            : "install: {}\n",
                           system);
        own.dir.WriteFile("install/" + c.uninstallerName, "old");
        if (c.backupExists)
            own.dir.WriteFile("install/Uninstall_old.exe", "older");
        if (c.launcherUninstaller)
            own.dir.WriteFile("install/vjc-win.uni", "new");
        Testing::StartupLogCapture log;
        auto launch = own.MakeDirectLaunch();
        launch->UpdateOldUninstaller();
        auto content = [&](const std::string& name) {
            const std::string path = own.installDir + "/" + name;
            return std::filesystem::exists(path) ? Vesk::Testing::TempDir::ReadFile(path) : std::string("<absent>");
        };
        EXPECT_EQ(content(c.uninstallerName), c.uninstallerAfter);
        EXPECT_EQ(content("Uninstall_old.exe"), c.backupAfter);
        EXPECT_EQ(own.store->GetInstallValue("veskclient-upgrade/uninstaller-updated").GetBoolOr(false), c.updated);
        if (!c.launcherUninstaller) {
            EXPECT_EQ(log.Count("Failed to overwrite old uninstaller (" + c.uninstallerName + ")."), 1u);
        }
    }
}

// An installer stand-in: a script that records its arguments and secret variables.
struct EncryptedInstaller {
    static constexpr const char* kKeyHex = "30313233343536373839616263646566";
    static constexpr const char* kCounterHex = "5665736b496e7374616c6c6572495631";

    explicit EncryptedInstaller(const HandOffFixture& fixture, const std::string& plain = {})
    {
        recordPath = fixture.dir / "installer.record";
        const std::string script = plain.empty() ? "#!/bin/sh\n"
                                                   "{ printf '%s\\n' \"$@\"; env | grep '^VESK_ARG_'; pwd; } > '" +
                                                       recordPath + ".tmp' && mv '" + recordPath + ".tmp' '" +
                                                       recordPath + "'\n"
                                                 : plain;
        const std::string plainPath = fixture.dir.WriteFile("installer.plain", script);
        encryptedPath = fixture.installDir + "/installer.bin";
        const std::string command = "openssl enc -aes-128-ctr -K " + std::string(kKeyHex) + " -iv " + kCounterHex +
                                    " -in '" + plainPath + "' -out '" + encryptedPath + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::vector<std::string> Recorded() const
    {
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return std::filesystem::exists(recordPath); }));
        std::vector<std::string> lines;
        std::ifstream in(recordPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string recordPath;
    std::string encryptedPath;
};

TEST(EncryptedInstallerTest, MissingLauncherWithReadyInstallerRunsIt)
{
    HandOffFixture fixture("install: {veskclient-upgrade: {upgrade-ready: true, installer-filename: installer.bin,"
                           " installer-decrypt-key: 0123456789abcdefTAIL, seq-success-count: 4,"
                           " total-install-attempts: 2}}\n");
    EncryptedInstaller installer(fixture);
    std::vector<std::string> splashes;
    fixture.locations.showSplash = [&splashes](const std::string& name) { splashes.push_back(name); };
    auto launch = fixture.MakeDirectLaunch();
    LaunchOutcome outcome = launch->Launch({"--vxj-auth.password=pw", "--", "not-passed"});
    ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
    EXPECT_EQ(*outcome, LaunchResult::ExitForInstallation);

    const auto recorded = installer.Recorded();
    ASSERT_GE(recorded.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(recorded.begin(), recorded.begin() + 7),
              (std::vector<std::string>{"--upgrade-flow", "--vxj-auth.platform=EUW1", "--region=EUW", "--locale=en_GB",
                                        "--product-install-patchline=live", "--skip-to-install",
                                        "--product-install-path=" + fixture.installDir}));
    EXPECT_EQ(recorded[7], "VESK_ARG_VXJ_AUTH_PASSWORD=pw");
    // Run from its own private folder, named after the environment.
    const std::string folder = recorded.back();
    EXPECT_EQ(folder.rfind(fixture.dir / "tmp/Vesk-", 0), 0u) << folder;
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/Install Ombrel of Kyndels (Vesk Client beta).exe"));

    EXPECT_TRUE(splashes.empty());
    EXPECT_FALSE(fixture.store->GetInstallValue("veskclient-upgrade/upgrade-ready").GetBoolOr(true));
    EXPECT_EQ(launch->TotalInstallAttempts(), 3);
    EXPECT_EQ(launch->SeqInstallAttempts(), 1);
    EXPECT_EQ(launch->SeqSuccessCount(), 0);
    EXPECT_NE(fixture.LocalSettingsText().find("total-install-attempts: 3"), std::string::npos);
    const auto events = fixture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Find(events[0], "result"), "ExitForInstallation");
    EXPECT_EQ(Find(events[0], "total_install_attempts"), "3");
    EXPECT_EQ(Find(events[0], "install_settings").find("0123456789abcdef"), std::string::npos);
}

TEST(EncryptedInstallerTest, RefusalsAndFailures)
{
    struct Case {
        const char* name;
        std::string key;
        std::string file;
        std::string plain;  // empty: the recording script
        std::string system;
        int code;
        std::string message;
    };
    const std::string key = "0123456789abcdef";
    const std::string noPatchline =
        "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n"
        "veskclient: {environment: beta}\nproducts: [{id: game}]\n";
    const std::string badEnvironment =
        "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n"
        "veskclient: {patchline: live, environment: ../../x}\nproducts: [{id: game}]\n";
    const Case cases[] = {
        {"short key", key.substr(0, 15), "installer.bin", "", Testing::kSystemYaml, 200,
         "Decryption key is of an invalid format"},
        {"no file name", key, "", "", Testing::kSystemYaml, 201, "Installer filename is empty"},
        {"missing file", key, "missing.bin", "", Testing::kSystemYaml, 202, "Failed to open file, 'missing.bin'."},
        {"no patchline", key, "installer.bin", "", noPatchline, 204, "Product Patchline is undefined"},
        {"empty installer", key, "installer.bin", "\n", Testing::kSystemYaml, 205, "not a program"},
        {"wrong key", "fedcba9876543210", "installer.bin", "", Testing::kSystemYaml, 205, "not a program"},
        {"environment outside the name rules", key, "installer.bin", "", badEnvironment, 203, "not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture("install: {}\n", c.system);
        EncryptedInstaller installer(fixture, c.plain);
        if (c.plain == "\n")
            std::filesystem::resize_file(installer.encryptedPath, 0);
        auto launch = fixture.MakeDirectLaunch();
        launch->Configure({});
        LaunchOutcome outcome = launch->RunEncryptedInstaller(c.key, c.file, {});
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_EQ(outcome.GetFailure().GetCode(), c.code);
        EXPECT_NE(std::string(outcome.GetFailure().GetMessage()).find(c.message), std::string::npos)
            << outcome.GetFailure().GetMessage();
        EXPECT_FALSE(std::filesystem::exists(installer.recordPath));
    }
}

TEST(EncryptedInstallerTest, InstallerStillRunningEndsWithoutAnotherOne)
{
    HandOffFixture fixture;
    EncryptedInstaller installer(fixture);
    const std::string held =
        fixture.dir.WriteFile("tmp/Vesk-earlier/Install Ombrel of Kyndels (Vesk Client beta).exe", "#!/bin/sh\nsleep 30\n");
    ::chmod(held.c_str(), 0700);
    const pid_t running = ::fork();
    if (running == 0) {
        // A group of its own, so that the script's child goes with it.
        ::setpgid(0, 0);
        ::execl(held.c_str(), held.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(running, 0);
    const std::string commandLine = "/proc/" + std::to_string(running) + "/cmdline";
    EXPECT_TRUE(Vesk::Testing::WaitFor(
        [&] { return Vesk::Testing::TempDir::ReadFile(commandLine).find(held) != std::string::npos; }));

    auto launch = fixture.MakeDirectLaunch();
    launch->Configure({});
    LaunchOutcome outcome = launch->RunEncryptedInstaller("0123456789abcdef", "installer.bin", {});
    ::kill(-running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
    EXPECT_EQ(*outcome, LaunchResult::ExitForOtherProcess);
    EXPECT_FALSE(std::filesystem::exists(installer.recordPath));
}

TEST(EncryptedInstallerTest, DigestSettingMustMatch)
{
    for (const bool matching : {false, true}) {
        SCOPED_TRACE(matching);
        HandOffFixture fixture;
        EncryptedInstaller installer(fixture);
        std::string digest(64, '0');
        if (matching) {
            const std::string command = "openssl dgst -sha256 -r '" + fixture.dir / "installer.plain" + "' > '" +
                                        fixture.dir / "digest" + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            digest = AsciiUpper(Vesk::Testing::TempDir::ReadFile(fixture.dir / "digest").substr(0, 64));
        }
        fixture.store->UpdateInstallSettings([&digest](BindingProperty& install) {
            install["veskclient-upgrade"]["installer-sha256"].SetString(digest);
        });
        auto launch = fixture.MakeDirectLaunch();
        launch->Configure({});
        LaunchOutcome outcome = launch->RunEncryptedInstaller("0123456789abcdef", "installer.bin", {});
        if (matching) {
            ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
            EXPECT_EQ(*outcome, LaunchResult::ExitForInstallation);
            EXPECT_FALSE(installer.Recorded().empty());
        } else {
            ASSERT_TRUE(outcome.IsFailed());
            EXPECT_EQ(outcome.GetFailure().GetCode(), 205);
            EXPECT_NE(std::string(outcome.GetFailure().GetMessage()).find("expected digest"), std::string::npos);
        }
    }
}

TEST(LaunchTelemetryTest, KzvFailureIsCriticalAndCarriesNoInstallAttempts)
{
    HandOffFixture fixture;
    auto kzv = fixture.MakeKzv();
    kzv->SetLibraryLauncher([](const Arguments&) { return LibraryLaunchError{5, "refused"}; });
    LaunchOutcome outcome = kzv->Launch({});
    ASSERT_TRUE(outcome.IsFailed());
    EXPECT_EQ(outcome.GetFailure().GetCode(), 101);
    const auto events = fixture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Find(events[0], "critical_failure"), "true");
    EXPECT_EQ(Find(events[0], "failure_name"), "SpawnProcessFailed");
    EXPECT_EQ(Find(events[0], "total_install_attempts"), "<absent>");
    EXPECT_EQ(Find(events[0], "total_duration_secs").find('.'), Find(events[0], "total_duration_secs").size() - 7);
}

TEST(LaunchTelemetryTest, DurationHasSixDecimals)
{
    HandOffFixture fixture;
    auto launch = fixture.MakeDirectLaunch();
    LaunchEventFields fields;
    launch->AddCommonTelemetryFields(fields, 1.5, "{}");
    EXPECT_EQ(fields["total_duration_secs"], "1.500000");
    EXPECT_EQ(fields["recovery_total"], "0");
}

TEST(DirectLaunchKzvEntryTest, StartedByLauncherKeepsTheSettingsToken)
{
    HandOffFixture fixture;
    auto kzv = fixture.MakeKzv();
    LaunchOutcome outcome =
        kzv->Launch({"--veskclient-app-port=1", "--veskclient-auth-token=x", "--veskgamesapi-settings=tok"});
    ASSERT_FALSE(outcome.IsFailed());
    EXPECT_EQ(*outcome, LaunchResult::Continue);
    EXPECT_EQ(kzv->SettingsToken(), "tok");
    EXPECT_EQ(kzv->SeqSuccessCount(), 1);

    auto second = fixture.MakeKzv();
    outcome = second->Launch({"--veskclient-app-port=1", "--veskclient-auth-token=x"});
    ASSERT_FALSE(outcome.IsFailed());
    EXPECT_TRUE(second->SettingsToken().empty());
    EXPECT_EQ(second->SeqSuccessCount(), 2);
}

}  // namespace
}  // namespace Vesk::Client
