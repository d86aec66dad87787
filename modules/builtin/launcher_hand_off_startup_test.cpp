// The built executable's hand-off to the launcher client at start-up, with the launcher client's
// stand-in: an upgrade launch ends the back end, a start by the launcher client goes on and counts
// the success, the stand-alone mode without a settings token ends with 1. The library path runs
// with the launcher library's stand-in beside the executable. The start-up's telemetry events
// reach a capture server.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "test-support/capture_server.h"
#include "test-support/client_process.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path)
{
    return Testing::TempDir::ReadFile(path);
}

class HandOffStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.Path();
        dir.WriteFile("system.yaml",
                      "app:\n  app_name: TestApp\n  log_dir: testlogs\n  local_settings_file: local.yaml\n"
                      "default_region: EUW\n"
                      "region_data:\n"
                      "  EUW: {default_locale: en_GB, available_locales: [en_GB], vxj_platform_id: EUW1}\n"
                      "veskclient: {patchline: live, environment: beta}\n"
                      "products: [{id: Ombrel_Game}]\n");
        dir.WriteFile("local.yaml", "install:\n  globals: {region: EUW, locale: en_GB}\n"
                                    "  patcher: {client_patcher_available: true}\n");
        dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
        install = std::make_unique<Testing::ClientInstall>(folder);
        launcher = folder + "/launcher/VeskClient";
        std::filesystem::create_directories(folder + "/launcher");
        std::filesystem::copy_file(Testing::BuiltFile("app/launcher/vesk_fake_launcher"), launcher);
        const std::string shared = folder + "/data/Vesk Games";
        std::filesystem::create_directories(shared);
        for (const std::string& path : {folder + "/data", shared})
            ::chmod(path.c_str(), 0755);
        const std::string installs = dir.WriteFile("data/Vesk Games/VeskClientInstalls.json",
                                                   R"({"vjc_beta": ")" + launcher + R"("})");
        ::chmod(installs.c_str(), 0644);
    }

    // Starts the install's executable with the telemetry arguments, then these.
    std::unique_ptr<Testing::ClientProcess> Spawn(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = tessikArguments;
        all.insert(all.end(), arguments.begin(), arguments.end());
        Testing::ClientRunOptions options;
        options.environment = environment;
        return std::make_unique<Testing::ClientProcess>(*install, all, options);
    }

    // Every log file of the runs.
    std::string LogText() const { return install->Logs(".log"); }

    // Puts the launcher library's stand-in beside the executable; it records into "library.record".
    void InstallLibrary()
    {
        const std::string library = folder + "/libZevaRuruzApi.so";
        std::filesystem::copy_file(Testing::BuiltFile("app/launcher/liblauncher_library_stand_in.so"), library);
        ::chmod(library.c_str(), 0755);
        environment.emplace_back("STAND_IN_RECORD_FILE", folder + "/library.record");
    }

    // Waits until the back end serves (its lockfile names the port), then ends it; its exit code.
    int RunUntilServing(const std::vector<std::string>& arguments)
    {
        std::unique_ptr<Testing::ClientProcess> run = Spawn(arguments);
        const bool running = run->WaitServing();
        const int code = running ? run->Stop() : -1;
        EXPECT_TRUE(running) << LogText() << run->Output();
        return code;
    }

    Testing::TempDir dir;
    std::string folder;
    std::unique_ptr<Testing::ClientInstall> install;
    std::string launcher;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> tessikArguments = {"--tessik-endpoint=https://127.0.0.1:1/messages"};
};

TEST_F(HandOffStartup, UpgradeLaunchStartsTheLauncherAndExits)
{
    std::unique_ptr<Testing::ClientProcess> run = Spawn({"--headless", "--locale=en_GB", "--", "after"});
    const pid_t pid = run->Pid();
    EXPECT_EQ(run->WaitExit(), 0);
    const std::string output = LogText();
    EXPECT_NE(output.find("Ombrel Client exiting after launching Vesk Client"), std::string::npos) << output;
    EXPECT_NE(output.find("Vesk Client started. Exiting with the expectation of being restarted (ExitForDirectLaunch)."),
              std::string::npos);
    ASSERT_TRUE(Testing::WaitFor([&] { return std::filesystem::exists(launcher + ".record"); }));
    const std::string expected = "--vxj-auth.platform=EUW1\n--region=EUW\n--locale=en_GB\n--priority-launch-pid=" +
                                 std::to_string(pid) + "\n--priority-launch-path=" + folder +
                                 "/OmbrelClient\n--upgrade-install-path=" + folder +
                                 "\n--upgrade-product=ombrel_game\n--upgrade-patchline=live\n--upgrade-flow\n--\nafter\n";
    EXPECT_EQ(ReadAll(launcher + ".record"), expected);
    EXPECT_FALSE(std::filesystem::exists(folder + "/lockfile"));
}

TEST_F(HandOffStartup, StartedByTheLauncherGoesOnAndCountsTheSuccess)
{
    std::unique_ptr<Testing::ClientProcess> run = Spawn({"--headless", "--remoting-auth-token=T0k3n",
                                                         "--veskclient-app-port=1", "--veskclient-auth-token=x"});
    const bool running = run->WaitServing();
    ASSERT_TRUE(running) << LogText();
    EXPECT_EQ(run->Stop(), 0);
    const std::string local = ReadAll(folder + "/local.yaml");
    EXPECT_NE(local.find("seq-success-count: 1"), std::string::npos) << local;
    EXPECT_FALSE(std::filesystem::exists(launcher + ".record"));
}

TEST_F(HandOffStartup, StandaloneWithoutSettingsTokenEndsWithOne)
{
    // An install without the hand-off's settings: the launch step gives "Disabled" and the
    // library's initialisation then has no settings token.
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\n  local_settings_file: local.yaml\n"
                                 "default_region: EUW\n"
                                 "region_data: {EUW: {default_locale: en_GB, available_locales: [en_GB]}}\n");
    EXPECT_EQ(Spawn({"--headless", "--veskgamesapi-standalone"})->WaitExit(), 1);
    const std::string output = LogText();
    EXPECT_NE(output.find("Ombrel Client exiting after ZevaRuruzApi Standalone failed to init"), std::string::npos)
        << output;
    // The trace holds the failed initialisation with its code.
    EXPECT_NE(output.find("DIRECTLAUNCH_READY.APP.CF.STARTUP_FOUNDATION 2/2 payload=VQE-1A2619EC \"(KZV) VJC init "
                          "failure: "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("(KZV) VJC launched, OJC to remain open, LaunchResult: Disabled"), std::string::npos);
}

TEST_F(HandOffStartup, LibraryPathLaunchesThroughTheLibraryBesideTheExecutable)
{
    // The launch through the library ends the back end; a launch the library refuses is critical.
    InstallLibrary();
    EXPECT_EQ(Spawn({"--headless", "--veskgamesapi-standalone", "--locale=en_GB", "--", "after"})->WaitExit(), 0);
    std::string output = LogText();
    EXPECT_NE(output.find("(KZV) VJC launched, OJC will exit, LaunchResult: ExitForDirectLaunch"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Ombrel Client exiting after launching Vesk Client"), std::string::npos);
    const std::string record = ReadAll(folder + "/library.record");
    EXPECT_EQ(record.rfind("launch\n--vxj-auth.platform=EUW1\n--region=EUW1\n--locale=en_GB\n", 0), 0u) << record;
    EXPECT_NE(record.find("\n--upgrade-product=ombrel_game\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\n--\nafter\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("create"), std::string::npos) << record;
    EXPECT_FALSE(std::filesystem::exists(launcher + ".record"));

    std::filesystem::remove(folder + "/library.record");
    environment.emplace_back("STAND_IN_LAUNCH_CODE", "7");
    EXPECT_EQ(Spawn({"--headless", "--veskgamesapi-standalone"})->WaitExit(), 1);
    output = LogText();
    EXPECT_NE(output.find("Ombrel Client exiting after Vesk Client critically failed to launch"), std::string::npos)
        << output;
    EXPECT_NE(output.find("payload=VQE-9530CA98 \"(KZV) VJC launch failure: SpawnProcessFailed\""), std::string::npos)
        << output;
    EXPECT_NE(ReadAll(folder + "/library.record").find("launch\n"), std::string::npos);
}

TEST_F(HandOffStartup, LibraryPathWithoutThePatcherStaysThenFailsToInitialise)
{
    // An old install layout keeps the patcher unavailable: failure 106 lets start-up go on, and the
    // initialisation then lacks a settings token; the library is never called.
    std::filesystem::create_directories(folder + "/MUPA/projects/ombrel_client");
    dir.WriteFile("local.yaml", "install:\n  globals: {region: EUW, locale: en_GB}\n");
    InstallLibrary();
    EXPECT_EQ(Spawn({"--headless", "--veskgamesapi-standalone"})->WaitExit(), 1);
    const std::string output = LogText();
    EXPECT_NE(output.find("(KZV) VJC not launched, OJC to remain open, LaunchErrorCode: InvalidPatcher"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("payload=VQE-1A2619EC \"(KZV) VJC init failure: Error initializing ZevaRuruzApi, Settings "
                          "token not provided.\""),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Ombrel Client exiting after ZevaRuruzApi Standalone failed to init"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder + "/library.record"));
}

TEST_F(HandOffStartup, LibraryPathStartedByTheLauncherInitialisesTheLibraryAndRuns)
{
    InstallLibrary();
    EXPECT_EQ(RunUntilServing({"--headless", "--remoting-auth-token=T0k3n", "--veskgamesapi-standalone",
                               "--veskclient-app-port=1", "--veskclient-auth-token=x",
                               "--veskgamesapi-settings=S3tt1ngs", "--kzv-lite"}),
              0);
    const std::string output = LogText();
    EXPECT_NE(output.find("(KZV) VJC launched, OJC to remain open, LaunchResult: Continue"), std::string::npos)
        << output;
    EXPECT_NE(output.find("DIRECTLAUNCH_READY.APP.CF.STARTUP_FOUNDATION 2/2 payload=none"), std::string::npos)
        << output;
    // Created once with the settings token and the reduced allow-list, released at teardown; no launch.
    const std::string record = ReadAll(folder + "/library.record");
    EXPECT_EQ(record.rfind("create\n", 0), 0u) << record;
    EXPECT_NE(record.find("\"settings-token\": \"S3tt1ngs\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"vqx-be-entitlements\""), std::string::npos) << record;
    EXPECT_TRUE(record.ends_with("\nrelease\n")) << record;
    EXPECT_EQ(record.find("launch\n"), std::string::npos) << record;
    EXPECT_NE(ReadAll(folder + "/local.yaml").find("seq-success-count: 1"), std::string::npos);
}

TEST_F(HandOffStartup, ProcessPathSpawnFailureKeepsTheBackEnd)
{
    // A launcher that cannot be started (code 101) is critical only on the library path.
    ::chmod(launcher.c_str(), 0644);
    EXPECT_EQ(RunUntilServing({"--headless", "--remoting-auth-token=T0k3n"}), 0);
    const std::string output = LogText();
    EXPECT_NE(output.find("VJC not launched, OJC to remain open, LaunchErrorCode: SpawnProcessFailed"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("(KZV)"), std::string::npos);
}

// The events of one type posted to the capture server, each as its JSON object.
std::vector<std::string> PostedEvents(Testing::CaptureServer& capture, const std::string& eventName)
{
    std::vector<std::string> found;
    for (const Testing::CapturedRequest& request : capture.Requests()) {
        rapidjson::Document document;
        document.Parse(request.body.c_str(), request.body.size());
        if (document.HasParseError() || !document.IsArray())
            continue;
        for (const rapidjson::Value& event : document.GetArray()) {
            if (!event.IsObject() || !event.HasMember("event_name") || event["event_name"] != eventName.c_str())
                continue;
            std::string text;
            for (const auto& member : event.GetObject())
                if (member.value.IsString())
                    text += std::string(member.name.GetString()) + "=" + member.value.GetString() + "\n";
            found.push_back(text);
        }
    }
    return found;
}

TEST_F(HandOffStartup, StartupTelemetryReportsTheLocalSettings)
{
    const std::string caFile = dir.WriteFile("ca.pem", Testing::CaptureServer::CaPem());
    const std::string localPath = folder + "/local.yaml";
    struct Case {
        const char* name;
        std::optional<std::string> local;  // absent: no local settings file
        const char* region;                // the option "region", when not empty
        const char* crashReporter;
        bool loadError;
        bool contents;
        bool empty;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "", "none", true, false, false},
        {"not YAML",
         "install:\n  veskclient-upgrade: {installer-decrypt-key: 00112233aabbccdd}\n  globals: [unclosed\n", "",
         "none", true, true, false},
        {"empty", "", "", "none", false, false, true},
        {"crash reporting on, unknown region", "install:\n  crash_reporting: {enabled: true, type: minidump}\n", "XX",
         "minidump", false, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(localPath);
        std::filesystem::remove(folder + "/lockfile");
        if (row.local)
            dir.WriteFile("local.yaml", *row.local);
        Testing::CaptureServer capture;
        tessikArguments = {"--tessik-endpoint=" + capture.Url(), "--tessik-extra-ca-file=" + caFile};
        std::vector<std::string> arguments = {"--headless", "--remoting-auth-token=T0k3n", "--veskclient-app-port=1",
                                              "--veskclient-auth-token=x"};
        if (*row.region != '\0')
            arguments.push_back(std::string("--region=") + row.region);
        ASSERT_EQ(RunUntilServing(arguments), 0);
        auto sent = [&](const char* eventName) { return PostedEvents(capture, eventName).size(); };
        ASSERT_TRUE(Testing::WaitFor([&] { return sent("startup") > 0; }, 30s));
        std::vector<std::string> startup = PostedEvents(capture, "startup");
        EXPECT_NE(startup.back().find(std::string("\ncrash_reporter=") + row.crashReporter + "\n"), std::string::npos)
            << startup.back();
        EXPECT_NE(startup.back().find("common.cef_version=108.4.13+ga98cd4c+chromium-108.0.5359.125\n"),
                  std::string::npos)
            << startup.back();
        // A region missing from "region_data" is refused: the stored one stays.
        EXPECT_NE(startup.back().find("common.region=EUW\n"), std::string::npos) << startup.back();
        if (*row.region != '\0') {
            const std::string log = LogText();
            const size_t override = log.rfind("Region command line override: 'XX'");
            EXPECT_NE(override, std::string::npos) << log;
            EXPECT_NE(log.find("Will not use invalid region 'XX'", override), std::string::npos) << log;
        }
        const std::vector<std::string> errors = PostedEvents(capture, "local_settings_load_error");
        const std::vector<std::string> empties = PostedEvents(capture, "local_settings_empty");
        EXPECT_EQ(errors.size(), row.loadError ? 1u : 0u);
        EXPECT_EQ(empties.size(), row.empty ? 1u : 0u);
        if (row.loadError && !errors.empty()) {
            EXPECT_NE(errors[0].find("filename=" + localPath + "\n"), std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find("\nerror="), std::string::npos) << errors[0];
            EXPECT_EQ(errors[0].find("contents=") != std::string::npos, row.contents) << errors[0];
            EXPECT_EQ(errors[0].find("parse_error=") != std::string::npos, row.contents) << errors[0];
            // The file's text goes out without the installer's key.
            EXPECT_EQ(errors[0].find("00112233aabbccdd"), std::string::npos) << errors[0];
            if (row.contents) {
                EXPECT_NE(errors[0].find("installer-decrypt-key: <redacted>\n"), std::string::npos) << errors[0];
            }
        }
        if (row.empty && !empties.empty()) {
            EXPECT_NE(empties[0].find("filename=" + localPath + "\n"), std::string::npos) << empties[0];
        }
        // The new install layout's migration reaches the local settings file.
        EXPECT_NE(ReadAll(localPath).find("client_migrated: true"), std::string::npos) << ReadAll(localPath);
    }
}

}  // namespace
}  // namespace Vesk
