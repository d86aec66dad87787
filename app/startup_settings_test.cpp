// Start-up settings: working directory, install layout, local settings, crash-reporting choice,
// new-install marks and the flags appended to the arguments.
#include "app/startup_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include "foundation/files/paths.h"
#include "foundation/process/process.h"
#include "foundation/testing/startup_log_capture.h"
#include "remoting/formats/yaml_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Args = std::vector<std::string>;

TEST(StartupSettingsText, VersionAndCrashFolder)
{
    EXPECT_EQ(FormatVersionText(15, 4, 6549935), "15.4.654.9935");
    EXPECT_EQ(FormatVersionText(1, 0, 7), "1.0.0.0007");
    EXPECT_EQ(MakeCrashDatabaseDirectory("/home/u/.local/share/Vesk Games", "Ombrel of Kyndels", "App", "Crashes"),
              "/home/u/.local/share/Vesk Games/Ombrel of Kyndels/App/Crashes");
    const BuildIdentity build = CurrentBuildIdentity();
    EXPECT_EQ(build.date.size(), 11u);
    EXPECT_NE(build.date[4], ' ');
}

TEST(StartupSettingsText, LocalSettingsPath)
{
    struct Row {
        const char* cwd;
        Args arguments;
        const char* expected;
    };
    const Row rows[] = {
        {"/srv/game", {}, "/srv/game/local.yaml"},
        {"C:\\Games\\MUPA\\projects\\ombrel_client\\releases\\1.0\\deploy", {},
         "C:/Games/MUPA/projects/ombrel_client/releases/1.0/deploy/../../../../../../local.yaml"},
        {"C:\\Games\\MUPA", {}, "C:/Games/MUPA/local.yaml"},
        {"/x/MUPA/y", {"--local-settings-file-path=/elsewhere/s.yaml"}, "/elsewhere/s.yaml"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cwd);
        EXPECT_EQ(MakeLocalSettingsPath(row.cwd, "local.yaml", row.arguments), row.expected);
    }
    EXPECT_FALSE(IsInsideOldInstallTree("/MUPA"));
    EXPECT_TRUE(IsInsideOldInstallTree("/MUPA/"));
}

TEST(StartupSettingsText, MarkPatcherMigrated)
{
    BindingProperty install = BindingProperty::NewStructure();
    install["patcher"]["other"].SetString("kept");
    MarkPatcherMigrated(install);
    const BindingProperty& patcher = install.GetMember("patcher");
    for (const char* key : {"client_migrated", "client_patcher_available", "game_migrated", "game_patcher_available"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(patcher.GetMember(key).IsBool());
        EXPECT_TRUE(patcher.GetMember(key).GetBoolOr(false));
    }
    EXPECT_EQ(patcher.GetMember("toggles").GetMember("new_client_patcher").GetSignedOr(-1), 0);
    EXPECT_FALSE(patcher.GetMember("toggles").GetMember("new_game_patcher").IsUnsigned());
    EXPECT_EQ(patcher.GetMember("other").ToString(), "kept");
}

// Runs LoadStartupSettings inside a temporary install and puts the working directory and the base
// directory back afterwards.
class StartupSettingsTest : public ::testing::Test {
protected:
    StartupSettingsTest() : savedCwd(GetCurrentDirectoryUtf8()), savedBase(GetGameDirectory()) {}
    ~StartupSettingsTest() override
    {
        SetWorkingDirectory(savedCwd.c_str());
        SetGameDirectory(savedBase);
    }

    StartupSettings Load(const std::string& installDir, Args& arguments, const std::string& systemYaml)
    {
        arguments.insert(arguments.begin(), "--working-directory=" + installDir);
        StartupSettingsHooks hooks;
        hooks.loadSystemYaml = [systemYaml](const Args&) { return ParseYamlToBindingProperty(systemYaml).value; };
        hooks.startCrashReporting = [this](const std::string& version, const std::string& folder) {
            crashStarts.push_back(version + "|" + folder);
            return std::string("pipe-1");
        };
        hooks.build.changeList = changeList;
        return LoadStartupSettings(arguments, hooks);
    }

    const std::string systemYaml =
        "app:\n  app_name: OmbrelClient\n  log_dir: Client\n  local_settings_file: settings.yaml\n"
        "  verbose_logging: true\nallow_insecure_content: true\nuse_http: false\nlaunch_ux: 7\n";
    const std::string crashOn = "install:\n  crash_reporting:\n    enabled: true\n";
    Vesk::Testing::TempDir dir;
    std::string savedCwd;
    std::string savedBase;
    std::vector<std::string> crashStarts;
    uint32_t changeList = 0;
};

TEST_F(StartupSettingsTest, NewInstallInAStandardLayout)
{
    dir.WriteFile("settings.yaml", "install:\n  crash_reporting:\n    type: crashpad\n");
    Args arguments = {"--verbose-logging", "--headless", "--log-subdir=sub", "--log-rotation-count=4"};
    const StartupSettings s = Load(dir.Path(), arguments, systemYaml);

    EXPECT_EQ(s.cwd, dir.Path());
    EXPECT_EQ(s.baseDirectory, dir.Path());
    EXPECT_EQ(GetGameDirectory(), dir.Path());
    EXPECT_TRUE(s.standardLayout);
    EXPECT_EQ(s.appName, "OmbrelClient");
    EXPECT_TRUE(s.launchUx);  // a value of another kind reads as the default
    EXPECT_EQ(s.localSettingsPath, dir.Path() + "/settings.yaml");
    EXPECT_TRUE(s.localSettingsResult.IsOk());
    EXPECT_FALSE(s.localSettingsEmpty);
    EXPECT_EQ(s.logDir, "Client/sub");
    EXPECT_EQ(s.appLogDir, "Client");
    EXPECT_EQ(s.crashReportingType, "");  // not enabled by the local settings
    EXPECT_TRUE(s.newInstallLayout);
    EXPECT_TRUE(s.clientPatcherAvailable);
    EXPECT_TRUE(s.localSettings.GetMember("install").GetMember("patcher").GetMember("game_migrated").GetBoolOr(false));
    EXPECT_TRUE(s.headless);
    EXPECT_EQ(s.logCessationSize, 20971520u);
    EXPECT_EQ(s.logRotationCount, 4u);
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--verbose-logging"), 1);
    EXPECT_EQ(arguments.back(), "--allow-running-insecure-content");
}

TEST_F(StartupSettingsTest, OldInstallTreeReadsSettingsSixLevelsUp)
{
    const std::string deploy = dir.Path() + "/Games/MUPA/projects/ombrel_client/releases/1.0/deploy";
    ASSERT_TRUE(CreateDirectoryPath(deploy));
    dir.WriteFile("Games/settings.yaml", crashOn);
    Args arguments;
    const StartupSettings s = Load(deploy, arguments, systemYaml);
    EXPECT_TRUE(s.localSettingsResult.IsOk()) << s.localSettingsResult.GetErrorMessage();
    EXPECT_FALSE(s.newInstallLayout);
    EXPECT_FALSE(s.clientPatcherAvailable);
    EXPECT_EQ(s.crashReportingType, "crashpad");
}

TEST_F(StartupSettingsTest, EditionSwitchesAndCrashReporting)
{
    dir.WriteFile("settings.yaml", crashOn);
    struct Row {
        const char* label;
        Args arguments;
        uint32_t changeList;
        const char* type;
        bool standardLayout;
        size_t crashStarts;
    };
    const Row rows[] = {
        {"mhox", {"--mhox"}, 0, "crashpad", false, 0},
        {"pelcorp", {"--veskclient-pelcorp"}, 5, "", false, 0},
        {"option with a change list", {"--crash-reporting=crashpad"}, 6549935, "crashpad", true, 1},
        {"other type", {"--crash-reporting=other"}, 6549935, "other", true, 0},
        {"empty option counts", {"--crash-reporting="}, 6549935, "", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        crashStarts.clear();
        changeList = row.changeList;
        Args arguments = row.arguments;
        const StartupSettings s = Load(dir.Path(), arguments, systemYaml);
        EXPECT_EQ(s.crashReportingType, row.type);
        EXPECT_EQ(s.standardLayout, row.standardLayout);
        EXPECT_EQ(crashStarts.size(), row.crashStarts);
        if (!row.standardLayout) {
            EXPECT_EQ(s.baseDirectory, JoinPaths(dir.Path(), "../Game"));
            EXPECT_FALSE(s.newInstallLayout);
        }
        if (row.crashStarts == 1) {
            EXPECT_EQ(s.crashHandlerPipe, "pipe-1");
            EXPECT_NE(crashStarts[0].find("654.9935|"), std::string::npos);
            EXPECT_NE(crashStarts[0].find("/Vesk Games/Ombrel of Kyndels/OmbrelClient/Crashes"), std::string::npos);
        } else {
            EXPECT_EQ(s.crashHandlerPipe, "");
        }
    }
    // The option alone never switches crash reporting on.
    dir.WriteFile("settings.yaml", "install:\n  crash_reporting:\n    enabled: false\n");
    Args arguments = {"--crash-reporting=crashpad"};
    EXPECT_EQ(Load(dir.Path(), arguments, systemYaml).crashReportingType, "");
}

TEST_F(StartupSettingsTest, MissingOrEmptyLocalSettings)
{
    Args arguments;
    StartupSettings missing = Load(dir.Path(), arguments, systemYaml);
    EXPECT_FALSE(missing.localSettingsResult.IsOk());
    EXPECT_FALSE(missing.localSettingsEmpty);
    EXPECT_TRUE(missing.localSettings.GetMember("install").IsStructure());
    EXPECT_TRUE(missing.clientPatcherAvailable);  // a new install

    dir.WriteFile("settings.yaml", "just a scalar\n");
    Args again;
    StartupSettings scalar = Load(dir.Path(), again, "");
    EXPECT_EQ(scalar.localSettingsPath, dir.Path());  // no file name configured
    dir.WriteFile("s2.yaml", "- a\n- b\n");
    Args listed = {"--local-settings-file-path=" + dir.Path() + "/s2.yaml"};
    StartupSettings list = Load(dir.Path(), listed, systemYaml);
    EXPECT_TRUE(list.localSettingsResult.IsOk());
    EXPECT_TRUE(list.localSettingsEmpty);
    EXPECT_TRUE(list.localSettings.IsStructure());
}

TEST_F(StartupSettingsTest, WorkingDirectoryFollowsTheExecutableAndTheOption)
{
    char exeDir[PATH_MAX] = {};
    ASSERT_TRUE(GetExecutableDirectory(sizeof(exeDir), exeDir));
    std::string expected = exeDir;
    if (expected.size() > 1 && expected.back() == '/')
        expected.pop_back();

    Testing::StartupLogCapture capture;
    ASSERT_TRUE(SetWorkingDirectory(dir.Path().c_str()));
    EnsureWorkingDirectory({}, dir.Path());
    EXPECT_EQ(GetCurrentDirectoryUtf8(), expected);
    EXPECT_EQ(capture.Count(std::string("Changing the working directory to '") + exeDir + "'"), 1u);

    EnsureWorkingDirectory({"--working-directory=" + dir.Path() + "/missing"}, GetCurrentDirectoryUtf8());
    EXPECT_EQ(GetCurrentDirectoryUtf8(), expected);
    EXPECT_EQ(capture.Count("Failed to set working directory to '" + dir.Path() + "/missing'"), 1u);

    EnsureWorkingDirectory({"--working-directory=" + dir.Path()}, GetCurrentDirectoryUtf8());
    EXPECT_EQ(GetCurrentDirectoryUtf8(), dir.Path());
    EXPECT_EQ(capture.Count("--working-directory detected. Setting working directory to '" + dir.Path() + "'"), 1u);
}

}  // namespace
}  // namespace Vesk::Client
