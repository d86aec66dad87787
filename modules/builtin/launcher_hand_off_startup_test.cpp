// The built executable's hand-off to the launcher client at start-up, with the launcher client's
// stand-in: an upgrade launch ends the back end, a start by the launcher client goes on and counts
// the success, the stand-alone mode without a settings token ends with 1. The library path runs
// with the launcher library's stand-in beside the executable. The start-up's telemetry events
// reach a capture server.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/telemetry/testing/capture_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

std::string BuildFolder()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind("/modules/builtin/"));
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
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
        std::filesystem::copy_file(BuildFolder() + "/app/OmbrelClient", folder + "/OmbrelClient");
        launcher = folder + "/launcher/VeskClient";
        std::filesystem::create_directories(folder + "/launcher");
        std::filesystem::copy_file(BuildFolder() + "/app/launcher/vesk_fake_launcher", launcher);
        const std::string shared = folder + "/data/Vesk Games";
        std::filesystem::create_directories(shared);
        for (const std::string& path : {folder + "/data", shared})
            ::chmod(path.c_str(), 0755);
        const std::string installs = dir.WriteFile("data/Vesk Games/VeskClientInstalls.json",
                                                   R"({"vjc_beta": ")" + launcher + R"("})");
        ::chmod(installs.c_str(), 0644);
    }

    pid_t Spawn(const std::vector<std::string>& arguments)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(folder.c_str()) != 0)
                _exit(127);
            ::setenv("HOME", folder.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            const int fd = ::open((folder + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            const std::string program = folder + "/OmbrelClient";
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            std::vector<std::string> all = tessikArguments;
            all.insert(all.end(), arguments.begin(), arguments.end());
            for (const std::string& argument : all)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    static int WaitExit(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every log file of the runs.
    std::string LogText() const
    {
        std::string text;
        if (std::filesystem::exists(folder + "/Logs"))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/Logs"))
                if (entry.path().extension() == ".log")
                    text += ReadAll(entry.path());
        return text;
    }

    // Puts the launcher library's stand-in beside the executable; it records into "library.record".
    void InstallLibrary()
    {
        const std::string library = folder + "/libZevaRuruzApi.so";
        std::filesystem::copy_file(LAUNCHER_STAND_IN_PATH, library);
        ::chmod(library.c_str(), 0755);
        environment.emplace_back("STAND_IN_RECORD_FILE", folder + "/library.record");
    }

    // Waits until the back end serves (its lockfile names the port), then ends it; its exit code.
    int RunUntilServing(const std::vector<std::string>& arguments)
    {
        const pid_t pid = Spawn(arguments);
        const bool running =
            Testing::WaitFor([&] { return ReadAll(folder + "/lockfile").find(":https") != std::string::npos; }, 30s);
        ::kill(pid, running ? SIGTERM : SIGKILL);
        const int code = WaitExit(pid);
        EXPECT_TRUE(running) << LogText() << ReadAll(folder + "/output.txt");
        return running ? code : -1;
    }

    Testing::TempDir dir;
    std::string folder;
    std::string launcher;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> tessikArguments = {"--tessik-endpoint=https://127.0.0.1:1/messages"};
};

TEST_F(HandOffStartup, UpgradeLaunchStartsTheLauncherAndExits)
{
    const pid_t pid = Spawn({"--headless", "--locale=en_GB", "--", "after"});
    EXPECT_EQ(WaitExit(pid), 0);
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
    const pid_t pid = Spawn({"--headless", "--remoting-auth-token=T0k3n", "--veskclient-app-port=1",
                             "--veskclient-auth-token=x"});
    const std::string lockfile = folder + "/lockfile";
    const bool running = Testing::WaitFor([&] { return ReadAll(lockfile).find(":https") != std::string::npos; }, 30s);
    ::kill(pid, running ? SIGTERM : SIGKILL);
    EXPECT_EQ(WaitExit(pid), running ? 0 : -1);
    ASSERT_TRUE(running) << LogText();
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
    const pid_t pid = Spawn({"--headless", "--veskgamesapi-standalone"});
    EXPECT_EQ(WaitExit(pid), 1);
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
    const pid_t pid = Spawn({"--headless", "--veskgamesapi-standalone", "--locale=en_GB", "--", "after"});
    EXPECT_EQ(WaitExit(pid), 0);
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
    const pid_t refused = Spawn({"--headless", "--veskgamesapi-standalone"});
    EXPECT_EQ(WaitExit(refused), 1);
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
    const pid_t pid = Spawn({"--headless", "--veskgamesapi-standalone"});
    EXPECT_EQ(WaitExit(pid), 1);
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
