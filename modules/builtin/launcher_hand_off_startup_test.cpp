// The built executable's hand-off to the launcher client at start-up, with the launcher client's
// stand-in: an upgrade launch ends the back end, a start by the launcher client goes on and counts
// the success, the stand-alone mode without a settings token ends with 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
            const int fd = ::open((folder + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            const std::string program = folder + "/OmbrelClient";
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            std::vector<std::string> all = {"--tessik-endpoint=https://127.0.0.1:1/messages"};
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

    Testing::TempDir dir;
    std::string folder;
    std::string launcher;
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

}  // namespace
}  // namespace Vesk
