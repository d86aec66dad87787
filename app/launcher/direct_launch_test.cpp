// The launch decision, the launcher client's command line and the install lookup.
#include "app/launcher/direct_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/launcher/testing/hand_off_fixture.h"
#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

using Testing::HandOffFixture;

std::string Pid()
{
    return std::to_string(static_cast<uint32_t>(::getpid()));
}

TEST(DirectLaunchConfigureTest, DecidesFromSettingsAndOptions)
{
    struct Case {
        const char* name;
        std::string local;
        std::string system;
        std::vector<std::string> arguments;
        bool enabled;
        std::string environment;
        std::string productId;
    };
    const std::string system = Testing::kSystemYaml;
    const std::string noEnvironment =
        "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n"
        "veskclient: {patchline: live, environment: 7}\nproducts: [{id: Ombrel_Game}]\n";
    const Case cases[] = {
        {"configured", "install: {}\n", system, {}, true, "beta", "ombrel_game"},
        {"empty environment option", "install: {}\n", system, {"--veskclient-environment="}, false, "", "ombrel_game"},
        {"environment option", "install: {}\n", system, {"--veskclient-environment=gamma"}, true, "gamma",
         "ombrel_game"},
        {"no products", "install: {}\n",
         "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n"
         "veskclient: {patchline: live, environment: beta}\nproducts: []\n",
         {}, false, "beta", ""},
        {"numeric system environment keeps aux", "install: {veskclient-upgrade: {aux-environment: aux}}\n",
         noEnvironment, {}, true, "aux", "ombrel_game"},
        {"product id lower-cased", "install: {}\n",
         "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n"
         "veskclient: {patchline: live, environment: beta}\nproducts: [{id: Ab_9-Z.x}]\n",
         {}, true, "beta", "ab_9-z.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture(c.local, c.system);
        auto launch = fixture.MakeDirectLaunch();
        EXPECT_EQ(launch->Configure(c.arguments), c.enabled);
        EXPECT_EQ(launch->Environment(), c.environment);
        EXPECT_EQ(launch->ProductId(), c.productId);
    }
}

TEST(DirectLaunchConfigureTest, RollbackSwitchesOffAndReadsNothing)
{
    HandOffFixture fixture("install: {veskclient-upgrade: {rollback: true, success-count: 4, seq-success-count: 2}}\n");
    Testing::StartupLogCapture log;
    auto launch = fixture.MakeDirectLaunch();
    EXPECT_FALSE(launch->Configure({}));
    EXPECT_EQ(launch->SuccessCount(), 0);
    EXPECT_EQ(launch->SeqSuccessCount(), 0);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Direct Launch disabled by install setting");
}

TEST(DirectLaunchConfigureTest, ReadsCountersAndLogsTheDecision)
{
    HandOffFixture fixture(
        "install: {veskclient-upgrade: {total-install-attempts: 3, seq-install-attempts: 2.9, success-count: 5,"
        " seq-success-count: text, recovery-successes: 1, recovery-failures: 2, disable-recovery: true}}\n");
    Testing::StartupLogCapture log;
    auto launch = fixture.MakeDirectLaunch();
    EXPECT_TRUE(launch->Configure({}));
    EXPECT_EQ(launch->TotalInstallAttempts(), 3);
    EXPECT_EQ(launch->SeqInstallAttempts(), 2);
    EXPECT_EQ(launch->SuccessCount(), 5);
    EXPECT_EQ(launch->SeqSuccessCount(), 0);
    EXPECT_EQ(launch->RecoverySuccesses(), 1);
    EXPECT_EQ(launch->RecoveryFailures(), 2);
    EXPECT_TRUE(launch->IsRecoveryDisabled());
    EXPECT_EQ(log.Count("Direct Launch enabled for ombrel_game.live in environment 'beta' for app path '" +
                        fixture.installDir + "/OmbrelClient' and install dir '" + fixture.installDir + "'"),
              1u);
}

TEST(DirectLaunchConfigureTest, AppPathLosesTrailingSeparators)
{
    HandOffFixture fixture;
    fixture.locations.appPath = fixture.installDir + "/OmbrelClient//";
    auto launch = fixture.MakeDirectLaunch();
    EXPECT_EQ(launch->AppPath(), fixture.installDir + "/OmbrelClient");
    EXPECT_EQ(launch->InstallDir(), fixture.installDir);
}

TEST(DirectLaunchKzvConfigureTest, TakesAnyScalarAsText)
{
    HandOffFixture fixture("install: {veskclient-upgrade: {rollback: true, aux-environment: aux}}\n",
                           "default_region: EUW\nregion_data: {EUW: {default_locale: en_GB, available_locales: "
                           "[en_GB]}}\nveskclient: {patchline: true, environment: 7}\nproducts: [{id: 12}]\n");
    auto kzv = fixture.MakeKzv();
    EXPECT_TRUE(kzv->Configure({"--uninstall", "--kzv-lite"}));
    EXPECT_EQ(kzv->Environment(), "7");
    EXPECT_EQ(kzv->Patchline(), "true");
    EXPECT_EQ(kzv->ProductId(), "12");
    EXPECT_TRUE(kzv->IsUninstall());
    EXPECT_TRUE(kzv->IsKzvLite());
}

TEST(DirectLaunchTest, LaunchedByLauncherNeedsPortAndToken)
{
    struct Case {
        std::vector<std::string> arguments;
        bool expected;
    };
    const Case cases[] = {
        {{"--veskclient-app-port=1", "--veskclient-auth-token=x"}, true},
        {{"--veskclient-app-port=", "--veskclient-auth-token="}, true},
        {{"--veskclient-app-port=1"}, false},
        {{"--veskclient-app-port=1", "--veskclient-auth-token"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(IsLaunchedByLauncher(c.arguments), c.expected);
    }
}

TEST(LaunchArgumentsTest, PassThroughOfBothTwins)
{
    struct Case {
        const char* name;
        std::string local;
        std::vector<std::string> options;
        std::vector<std::string> process;
        std::vector<std::string> library;
    };
    const Case cases[] = {
        {"auto-login fallbacks", "", {"--auto-login-username=u", "--auto-login-password=p", "--locale=de_DE"},
         {"--vxj-auth.username=u", "--vxj-auth.password=p", "--vxj-auth.use-new-login-api",
          "--vxj-auth.platform=EUW1", "--region=EUW", "--locale=de_DE"},
         {"--vxj-auth.platform=EUW1", "--region=EUW1", "--locale=de_DE"}},
        {"username alone", "", {"--vxj-auth.username=u"},
         {"--vxj-auth.username=u", "--vxj-auth.platform=EUW1", "--region=EUW", "--locale=en_GB"},
         {"--vxj-auth.username=u", "--vxj-auth.platform=EUW1", "--region=EUW1", "--locale=en_GB"}},
        {"region euw looked up", "", {"--region=euw"},
         {"--vxj-auth.platform=EUW1", "--region=EUW", "--locale=en_GB"},
         {"--vxj-auth.platform=EUW1", "--region=EUW1", "--locale=en_GB"}},
        {"vesk region in any case takes the patchline", "", {"--region=vEsK"},
         {"--vxj-auth.platform=", "--region=LIVE", "--locale=en_GB"},
         {"--vxj-auth.platform=", "--region=LIVE", "--locale=en_GB"}},
        {"vesk region looked up", "", {"--region=VESK"},
         {"--vxj-auth.platform=VSK1", "--region=LIVE", "--locale=en_GB"},
         {"--vxj-auth.platform=VSK1", "--region=LIVE", "--locale=en_GB"}},
        {"unlisted region", "", {"--region=xx"},
         {"--vxj-auth.platform=", "--region=XX", "--locale=en_GB"},
         {"--vxj-auth.platform=", "--region=", "--locale=en_GB"}},
        {"platform option", "", {"--vxj-auth.platform=x1", "--region=NA"},
         {"--vxj-auth.platform=X1", "--region=NA", "--locale=en_GB"},
         {"--vxj-auth.platform=X1", "--region=X1", "--locale=en_GB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture;
        auto launch = fixture.MakeDirectLaunch();
        auto kzv = fixture.MakeKzv();
        std::vector<std::string> process;
        launch->AppendPassThroughArguments(c.options, process);
        EXPECT_EQ(process, c.process);
        std::vector<std::string> library;
        kzv->AppendPassThroughArguments(c.options, library);
        EXPECT_EQ(library, c.library);
    }
}

TEST(LaunchArgumentsTest, SettingsThatAreNotTextCountOnlyForTheLibraryTwin)
{
    HandOffFixture fixture;
    fixture.store->UpdateInstallSettings([](BindingProperty& install) {
        install["globals"]["region"].SetSigned(7);
        install["globals"]["locale"].SetBool(true);
    });
    std::vector<std::string> process;
    fixture.MakeDirectLaunch()->AppendPassThroughArguments({}, process);
    EXPECT_EQ(process, std::vector<std::string>{});
    std::vector<std::string> library;
    fixture.MakeKzv()->AppendPassThroughArguments({}, library);
    EXPECT_EQ(library, (std::vector<std::string>{"--vxj-auth.platform=", "--region=", "--locale=true"}));
}

TEST(LaunchArgumentsTest, VeskRegionWithoutPatchlineTakesThePlatform)
{
    HandOffFixture fixture("install: {}\n",
                           "default_region: VESK\nregion_data: {VESK: {default_locale: en_US, available_locales: "
                           "[en_US]}}\nveskclient: {environment: beta}\nproducts: [{id: game}]\n");
    auto launch = fixture.MakeDirectLaunch();
    std::vector<std::string> out;
    launch->AppendPassThroughArguments({"--vxj-auth.platform=x1"}, out);
    EXPECT_EQ(out, (std::vector<std::string>{"--vxj-auth.platform=X1", "--region=X1", "--locale=en_US"}));
}

TEST(LaunchArgumentsTest, NoRegionAndNoPlatformStillPassesTheLocale)
{
    HandOffFixture fixture;
    fixture.store->UpdateInstallSettings([](BindingProperty& install) { install["globals"].RemoveMember("region"); });
    auto launch = fixture.MakeDirectLaunch();
    std::vector<std::string> out;
    launch->AppendPassThroughArguments({}, out);
    EXPECT_EQ(out, (std::vector<std::string>{"--locale=en_GB"}));
}

TEST(LaunchArgumentsTest, UpgradeUninstallAndAttachLists)
{
    HandOffFixture fixture;
    auto launch = fixture.MakeDirectLaunch();
    ASSERT_TRUE(launch->Configure({"--allow-multiple-clients"}));
    const std::string app = fixture.installDir + "/OmbrelClient";

    std::vector<std::string> upgrade;
    EXPECT_EQ(launch->BuildLaunchArguments({"--region=EUW"}, true, upgrade), LaunchResult::ExitForDirectLaunch);
    EXPECT_EQ(upgrade, (std::vector<std::string>{"--vxj-auth.platform=EUW1", "--region=EUW", "--locale=en_GB",
                                                  "--allow-multiple-clients", "--priority-launch-pid=" + Pid(),
                                                  "--priority-launch-path=" + app,
                                                  "--upgrade-install-path=" + fixture.installDir,
                                                  "--upgrade-product=ombrel_game", "--upgrade-patchline=live",
                                                  "--upgrade-flow"}));

    std::vector<std::string> attach;
    EXPECT_EQ(launch->BuildAttachArguments({}, attach), LaunchResult::Continue);
    EXPECT_EQ(attach, (std::vector<std::string>{"--vxj-auth.platform=EUW1", "--region=EUW", "--locale=en_GB",
                                                 "--attach-session-pid=" + Pid(), "--allow-multiple-clients"}));

    auto kzv = fixture.MakeKzv();
    ASSERT_TRUE(kzv->Configure({"--uninstall"}));
    std::vector<std::string> uninstall;
    EXPECT_EQ(kzv->BuildLaunchArguments({"--region=EUW"}, uninstall), LaunchResult::ExitForUninstall);
    EXPECT_EQ(uninstall, (std::vector<std::string>{"--uninstall-patchline=live", "--uninstall-product=ombrel_game",
                                                    "--uninstall-pid=" + Pid()}));
}

TEST(LaunchArgumentsTest, LibraryPathAppendsTrailingArguments)
{
    HandOffFixture fixture;
    auto kzv = fixture.MakeKzv();
    ASSERT_TRUE(kzv->Configure({}));
    std::vector<std::string> received;
    kzv->SetLibraryLauncher([&received](const Arguments& arguments) {
        received = arguments;
        return LibraryLaunchError{};
    });
    LaunchOutcome outcome = kzv->LaunchThroughLibrary({"a", "--", "b", "--", "c"}, true);
    ASSERT_FALSE(outcome.IsFailed());
    EXPECT_EQ(*outcome, LaunchResult::Continue);
    EXPECT_EQ(received, (std::vector<std::string>{"--attach-session-pid=" + Pid(), "--", "b", "--", "c"}));

    kzv->SetLibraryLauncher([](const Arguments&) { return LibraryLaunchError{-7, "no client"}; });
    outcome = kzv->LaunchThroughLibrary({}, false);
    ASSERT_TRUE(outcome.IsFailed());
    EXPECT_EQ(outcome.GetFailure().GetCode(), 101);
    EXPECT_STREQ(outcome.GetFailure().GetMessage(), "Error launching Vesk Client in Prod mode: -7, no client");
}

TEST(InstallLookupTest, ReadsAndChoosesTheLauncher)
{
    struct Case {
        const char* name;
        std::string json;  // "@" stands for the launcher path, "%" for the install folder, "#" for a folder
        int code;          // 0: found
        bool associated;
        std::string messagePart;
    };
    const Case cases[] = {
        {"no file", "", 103, false, "No Vesk Client installs available: "},
        {"not JSON", "{oops", 104, false, "Reading "},
        {"association with another case and trailing slash", R"({"associated_client": {"%X/": "@"}})", 0, true, ""},
        {"association wins over environment", R"({"associated_client": {"%": "@"}, "vjc_beta": "@"})", 0, true, ""},
        {"association to a missing file falls through",
         R"({"associated_client": {"%": "/nonexistent/launcher"}, "vjc_beta": "@"})", 0, false, ""},
        {"association that is not an object", R"({"associated_client": "%", "vjc_beta": "@"})", 0, false, ""},
        {"other environment only", R"({"vjc_gamma": "@"})", 105, false, "No applicable Vesk Client installs"},
        {"environment names a folder", R"({"vjc_beta": "#"})", 105, false, "No applicable Vesk Client installs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture;
        const std::string launcher = fixture.InstallFakeLauncher();
        // The install folder's name in another case, for the case-blind comparison.
        std::string json = c.json;
        auto replace = [&json](const std::string& from, const std::string& to) {
            for (size_t at = json.find(from); at != std::string::npos; at = json.find(from, at + to.size()))
                json.replace(at, from.size(), to);
        };
        replace("%X", fixture.dir.Path() + "/INSTALL");
        replace("%", fixture.installDir);
        replace("@", launcher);
        replace("#", fixture.dir / "launcher");
        if (!c.json.empty())
            fixture.WriteInstallsFile(json);
        auto launch = fixture.MakeDirectLaunch();
        ASSERT_TRUE(launch->Configure({}));
        auto found = launch->FindLauncherInstall();
        if (c.code == 0) {
            ASSERT_FALSE(found.IsFailed()) << found.GetFailure().GetMessage();
            EXPECT_EQ(found->path, launcher);
            EXPECT_EQ(found->associated, c.associated);
        } else {
            ASSERT_TRUE(found.IsFailed());
            EXPECT_EQ(found.GetFailure().GetCode(), c.code);
            EXPECT_NE(std::string(found.GetFailure().GetMessage()).find(c.messagePart), std::string::npos)
                << found.GetFailure().GetMessage();
        }
    }
}

TEST(InstallLookupTest, MissingFileMessageNamesThePath)
{
    HandOffFixture fixture;
    auto found = ReadLauncherInstallsFile(fixture.dir / "shared");
    ASSERT_TRUE(found.IsFailed());
    EXPECT_EQ(std::string(found.GetFailure().GetMessage()),
              fixture.dir / "shared/VeskClientInstalls.json" + " does not exist");
    EXPECT_EQ(found.GetFailure().GetDetails().at("filename").text, fixture.dir / "shared/VeskClientInstalls.json");
}

TEST(InstallLookupTest, RefusesFilesOthersCanChange)
{
    HandOffFixture fixture;
    fixture.WriteInstallsFile(R"({"vjc_beta": "/bin/true"})");
    const std::string file = fixture.dir / "shared/VeskClientInstalls.json";
    for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{{file, 0664}, {file, 0646}}) {
        SCOPED_TRACE(mode);
        ::chmod(path.c_str(), mode);
        auto found = ReadLauncherInstallsFile(fixture.dir / "shared");
        ASSERT_TRUE(found.IsFailed());
        EXPECT_EQ(found.GetFailure().GetCode(), 102);
    }
    ::chmod(file.c_str(), 0644);
    ::chmod((fixture.dir / "shared").c_str(), 0777);
    auto found = ReadLauncherInstallsFile(fixture.dir / "shared");
    ASSERT_TRUE(found.IsFailed());
    EXPECT_EQ(found.GetFailure().GetCode(), 102);
    ::chmod((fixture.dir / "shared").c_str(), 0755);
    EXPECT_FALSE(ReadLauncherInstallsFile(fixture.dir / "shared").IsFailed());
}

}  // namespace
}  // namespace Vesk::Client
