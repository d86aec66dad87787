// The built executable with a "system.yaml" and local settings fixture: the data-store, performance,
// system-info and telemetry routes answer through the running back end, "machine.cfg" appears and a
// telemetry event reaches a capture server.
#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/telemetry/testing/capture_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

std::string ExecutablePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    // build/modules/builtin/<test> -> build/app/OmbrelClient
    const std::string build = path.substr(0, path.rfind("/modules/builtin/"));
    return build + "/app/OmbrelClient";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

pid_t Spawn(const std::string& folder, const std::vector<std::string>& arguments)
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
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CurlAnswer {
    int status = 0;
    std::string body;
};

CurlAnswer Curl(const std::string& arguments)
{
    const std::string command =
        "curl -s -k --max-time 10 -u vesk:T0k3n -w '\\n%{http_code}' " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    CurlAnswer answer;
    const size_t newline = output.rfind('\n');
    if (newline != std::string::npos) {
        answer.status = std::atoi(output.c_str() + newline + 1);
        answer.body = output.substr(0, newline);
    }
    return answer;
}

TEST(SystemModules, RunningBackEndServesTheSystemModules)
{
    Testing::CaptureServer capture;
    Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml",
                  "app:\n  app_name: TestApp\n  log_dir: testlogs\n  local_settings_file: local.yaml\n"
                  "default_region: EUW\n"
                  "region_data:\n"
                  "  EUW:\n"
                  "    default_locale: en_GB\n"
                  "    available_locales: [en_GB]\n"
                  "    servers:\n"
                  "      client_config:\n"
                  "        client_config_url: https://config.example\n");
    dir.WriteFile("local.yaml", "install:\n  globals:\n    region: EUW\n    locale: en_GB\n");
    // The plug-in manager needs a manifest; this one names no plug-in.
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    const std::string caFile = dir.WriteFile("ca.pem", Testing::CaptureServer::CaPem());
    std::filesystem::copy_file(ExecutablePath(), folder + "/OmbrelClient");

    const pid_t pid = Spawn(folder, {"--headless", "--remoting-auth-token=T0k3n", "--tessik-endpoint=" + capture.Url(),
                                     "--tessik-extra-ca-file=" + caFile});
    const std::string lockfile = folder + "/lockfile";
    if (!Testing::WaitFor([&] { return ReadAll(lockfile).find(":https") != std::string::npos; }, 30s)) {
        ::kill(pid, SIGKILL);
        WaitExit(pid);
        FAIL() << ReadAll(folder + "/output.txt");
    }
    const std::string lock = ReadAll(lockfile);
    const size_t portStart = lock.find(':', lock.find(':') + 1) + 1;
    const std::string base = "https://127.0.0.1:" + lock.substr(portStart, lock.find(':', portStart) - portStart);
    // The lockfile is written before the local API serves: wait until it answers at all.
    ASSERT_TRUE(Testing::WaitFor([&] { return Curl(base + "/veskclient/app-port").status != 0; }, 30s, 100ms))
        << ReadAll(folder + "/output.txt");

    // "machine.cfg" under the user's data folder; the id is made while the telemetry client is
    // set up, and is in the common data of the first event sent.
    const std::string machine = ReadAll(folder + "/data/Vesk Games/machine.cfg");
    EXPECT_EQ(machine.rfind("machine_id = ", 0), 0u) << machine;
    const std::string machineId = machine.substr(13, machine.find_first_of("\r\n") - 13);
    EXPECT_FALSE(machineId.empty());
    const auto startupEvent = [&]() -> std::string {
        for (const Testing::CapturedRequest& request : capture.Requests()) {
            if (request.body.find("\"event_name\":\"startup\"") != std::string::npos)
                return request.body;
        }
        return {};
    };
    EXPECT_TRUE(Testing::WaitFor([&] { return !startupEvent().empty(); }, 30s, 50ms));
    EXPECT_NE(startupEvent().find("\"common.machine_id\":\"" + machineId + "\""), std::string::npos)
        << startupEvent();

    CurlAnswer answer = Curl(base + "/data-store/v1/system-settings/region_data/EUW/servers/client_config/client_config_url");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "\"https://config.example\"");

    answer = Curl("-X POST -H 'Content-Type: application/json' -d 5 " + base + "/data-store/v1/install-settings/a/b");
    EXPECT_LT(answer.status, 300) << answer.body;
    const std::string local = ReadAll(folder + "/local.yaml");
    EXPECT_NE(local.find("    b: 5\r\n"), std::string::npos) << local;
    answer = Curl(base + "/data-store/v1/install-settings/a/b");
    EXPECT_EQ(answer.body, "5");

    answer = Curl(base + "/performance/v1/report");
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"ProcessType\":\"Primary\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("\"ProcessId\":" + std::to_string(pid)), std::string::npos) << answer.body;

    EXPECT_TRUE(Testing::WaitFor(
        [&] { return Curl(base + "/veskclient/system-info/v1/basic-info").status == 200; }, 30s, 200ms));
    answer = Curl(base + "/veskclient/system-info/v1/basic-info");
    EXPECT_NE(answer.body.find("\"physicalMemory\":"), std::string::npos) << answer.body;

    answer = Curl("-X POST -H 'Content-Type: application/json' -d '{\"count\":5,\"ok\":true,\"name\":\"x\"}' " + base +
                  "/telemetry/v1/events/x");
    EXPECT_LT(answer.status, 300) << answer.body;
    auto posted = [&]() {
        for (const Testing::CapturedRequest& request : capture.Requests()) {
            if (request.body.find("\"messageType\":\"vesk__veclient__x\"") != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(Testing::WaitFor(posted, 30s, 50ms));
    for (const Testing::CapturedRequest& request : capture.Requests()) {
        if (request.body.find("vesk__veclient__x\"") == std::string::npos)
            continue;
        EXPECT_EQ(request.body.front(), '[');
        EXPECT_EQ(request.body.back(), ']');
        EXPECT_NE(request.body.find("\"count\":\"5\""), std::string::npos) << request.body;
        EXPECT_NE(request.body.find("\"ok\":\"true\""), std::string::npos) << request.body;
        EXPECT_NE(request.body.find("\"name\":\"x\""), std::string::npos) << request.body;
        EXPECT_NE(request.body.find("\"common.region\":\"EUW\""), std::string::npos) << request.body;
        EXPECT_NE(request.head.find("Content-Type: application/json"), std::string::npos);
    }

    // Tracing: a critical-flow milestone and a time series that reaches the collection service.
    answer = Curl("-X POST -H 'Content-Type: application/json' -d "
                  "'{\"when\":0,\"eventId\":\"BE_LOGIN_COMPLETE\",\"succeeded\":true,\"payloadString\":\"\"}' " +
                  base + "/tracing/v1/trace/critical-flow");
    EXPECT_LT(answer.status, 300) << answer.body;
    const uint64_t wallNow = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    answer = Curl("-X POST -H 'Content-Type: application/json' -d " + std::to_string(wallNow - 2500) + " " + base +
                  "/tracing/v1/trace/time-series-event/store-loaded");
    EXPECT_LT(answer.status, 300) << answer.body;
    answer = Curl("-X DELETE '" + base + "/tracing/v1/trace/time-series-event/store-loaded?when=" +
                  std::to_string(wallNow) + "'");
    EXPECT_LT(answer.status, 300) << answer.body;
    EXPECT_TRUE(Testing::WaitFor(
        [&] {
            for (const Testing::CapturedRequest& request : capture.Requests()) {
                if (request.body.find("zjq-player-experience-duration") != std::string::npos &&
                    request.body.find("\"tag\":\"store-loaded\"") != std::string::npos)
                    return true;
            }
            return false;
        },
        30s, 50ms));

    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0) << ReadAll(folder + "/output.txt");
    std::vector<std::string> traces;
    std::string logText;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/Logs/testlogs")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_TestApp-tracing.json"))
            traces.push_back(entry.path().string());
        else
            logText += ReadAll(entry.path().string());
    }
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(std::system(("jq -e '.entries|length' '" + traces[0] + "' >/dev/null").c_str()), 0);
    EXPECT_NE(logText.find("BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION 14/15 payload=none"), std::string::npos);
    // The hardware report goes out at shutdown with the last collector send.
    EXPECT_TRUE(Testing::WaitFor(
        [&] {
            for (const Testing::CapturedRequest& request : capture.Requests()) {
                if (request.body.find("vesk__veclient__hardware_performance") != std::string::npos)
                    return true;
            }
            return false;
        },
        5s));
}

TEST(SystemModules, MissingSystemYamlEndsStartWithItsCode)
{
    Testing::TempDir dir;
    std::filesystem::copy_file(ExecutablePath(), dir.Path() + "/OmbrelClient");
    const pid_t pid = Spawn(dir.Path(), {"--headless"});
    EXPECT_EQ(WaitExit(pid), 1);
    EXPECT_NE(ReadAll(dir.Path() + "/output.txt").find("VQE-CA900FE5"), std::string::npos);

    dir.WriteFile("system.yaml", "app:\n  app_name: T\n");
    const pid_t second = Spawn(dir.Path(), {"--headless"});
    EXPECT_EQ(WaitExit(second), 1);
    EXPECT_NE(ReadAll(dir.Path() + "/output.txt").find("VQE-F0C5341E"), std::string::npos);
}

}  // namespace
}  // namespace Vesk
