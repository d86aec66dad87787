// The running back end (built with a change-list number) crashed on purpose with a fatal signal and
// started again: the crash file holds the annotations, "crash-status" is true once, the crash
// report reaches a capture server, and the log attachment route refuses files outside the log
// folder.
#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/crash-reporter/crash_handler.h"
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
    const std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/')) + "/OmbrelClientNumbered";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

pid_t Spawn(const std::string& folder, const std::vector<std::string>& arguments, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            _exit(127);
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        const int fd = ::open((folder + "/" + output).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// The wait status, or -1 after the deadline (the child is killed then).
int WaitStatus(pid_t pid, std::chrono::seconds deadline = 30s)
{
    int status = 0;
    if (!Testing::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return status;
}

struct CurlAnswer {
    int status = 0;
    std::string body;
};

CurlAnswer Curl(const std::string& arguments)
{
    const std::string command = "curl -s -k --max-time 10 -u vesk:T0k3n -w '\\n%{http_code}' " + arguments;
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

// The base URL once the lockfile names the process; empty after the deadline.
std::string WaitForServer(const std::string& folder, pid_t pid)
{
    const std::string lockfile = folder + "/lockfile";
    const std::string marker = ":" + std::to_string(pid) + ":";
    std::string lock;
    if (!Testing::WaitFor(
            [&] {
                lock = ReadAll(lockfile);
                return lock.find(marker) != std::string::npos && lock.find(":https") != std::string::npos;
            },
            30s))
        return {};
    const size_t portStart = lock.find(':', lock.find(':') + 1) + 1;
    const std::string base = "https://127.0.0.1:" + lock.substr(portStart, lock.find(':', portStart) - portStart);
    // The lockfile is written before the server listens.
    if (!Testing::WaitFor([&] { return Curl(base + "/veskclient/app-port").status == 200; }, 30s))
        return {};
    return base;
}

std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> out;
    std::error_code error;
    for (auto walk = std::filesystem::recursive_directory_iterator(folder, error);
         !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        const std::string path = walk->path().string();
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(path);
    }
    return out;
}

TEST(CrashReportingProcess, CrashRestartCrashStatusUploadAndAttachmentGuard)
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
                  "crash_upload:\n"
                  "  project_id: \"42\"\n"
                  "  upload_key: 0123456789abcdef0123456789abcdef\n");
    dir.WriteFile("local.yaml",
                  "install:\n  globals:\n    region: EUW\n    locale: en_GB\n"
                  "  crash_reporting:\n    type: crashpad\n    enabled: true\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    const std::string secret = dir.WriteFile("secret.txt", "not a log");
    const std::string caFile = dir.WriteFile("ca.pem", Testing::CaptureServer::CaPem());
    std::filesystem::copy_file(ExecutablePath(), folder + "/OmbrelClient");
    const std::vector<std::string> arguments{"--headless", "--remoting-auth-token=T0k3n",
                                             "--crash-upload-endpoint=" + capture.Url(""),
                                             "--crash-upload-extra-ca-file=" + caFile};

    // First run: nothing crashed yet; tag the report, attach a log, then crash.
    pid_t pid = Spawn(folder, arguments, "first.txt");
    std::string base = WaitForServer(folder, pid);
    if (base.empty()) {
        ::kill(pid, SIGKILL);
        WaitStatus(pid);
        FAIL() << ReadAll(folder + "/first.txt");
    }
    CurlAnswer answer = Curl(base + "/crash-reporting/v1/crash-status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "false");

    answer = Curl("-X PUT -H 'Content-Type: application/json' -d "
                  "'{\"environment\":\"EUW1\",\"userName\":\"Player One\",\"userId\":\"77\"}' " +
                  base + "/veskclient/v1/crash-reporting/environment");
    EXPECT_EQ(answer.status / 100, 2) << answer.body;
    answer = Curl(base + "/veskclient/v1/crash-reporting/environment");
    EXPECT_NE(answer.body.find("\"userName\":\"Player One\""), std::string::npos) << answer.body;

    const std::string logs = folder + "/Logs";
    const std::string gameLog = dir.WriteFile("Logs/GameLogs/game.log", "game log line\n");
    std::filesystem::create_symlink(secret, logs + "/link.log");
    struct Row {
        std::string path;
        int status;
    } rows[] = {
        {gameLog, 204},
        {secret, 400},
        {"/etc/passwd", 400},
        {logs + "/../secret.txt", 400},
        {logs + "/link.log", 400},  // resolved: outside
        {logs + "/GameLogs", 400},  // a folder
        {logs + "/missing.log", 400},
        {"", 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        answer = Curl("-X POST -H 'Content-Type: application/json' -d '\"" + row.path + "\"' " + base +
                      "/veskclient/v1/crash-reporting/logs");
        EXPECT_EQ(answer.status, row.status) << answer.body;
    }

    ASSERT_EQ(::kill(pid, SIGSEGV), 0);
    const int status = WaitStatus(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << ReadAll(folder + "/first.txt");
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string database = folder + "/data/Vesk Games/Ombrel of Kyndels";
    const std::vector<std::string> dumps = FilesEndingIn(database, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("/TestApp/Crashes/"), std::string::npos) << dumps[0];
    Client::CrashFileContents contents;
    ASSERT_TRUE(Client::ParseCrashFile(ReadAll(dumps[0]), contents));
    EXPECT_EQ(contents.signal, SIGSEGV);
    std::map<std::string, std::string> annotations(contents.annotations.begin(), contents.annotations.end());
    EXPECT_EQ(annotations["sentry[environment]"], "EUW1");
    EXPECT_EQ(annotations["sentry[user][username]"], "Player One");
    EXPECT_EQ(annotations["sentry[user][id]"], "77");
    EXPECT_EQ(annotations["sentry[contexts][app][app_build]"], "6549935");
    EXPECT_EQ(annotations["sentry[contexts][app][app_name]"], "OmbrelClient");
    EXPECT_EQ(annotations["sentry[release]"], "0.0");
    EXPECT_EQ(annotations["attachment:game.log"], std::filesystem::canonical(gameLog).string());
    EXPECT_EQ(annotations.count("attachment:secret.txt"), 0u);
    bool ownLog = false;
    for (const auto& [key, value] : annotations)
        ownLog = ownLog || (key.rfind("attachment:", 0) == 0 && value.find("/Logs/testlogs/") != std::string::npos);
    EXPECT_TRUE(ownLog) << "the back end's own log is attached";
    bool traceFile = false;
    for (const auto& [key, value] : annotations)
        traceFile = traceFile || (key.rfind("attachment:", 0) == 0 && value.find("trac") != std::string::npos);
    EXPECT_TRUE(traceFile) << "the trace file is attached";

    // Second run: the crash is reported once and uploaded.
    pid = Spawn(folder, arguments, "second.txt");
    base = WaitForServer(folder, pid);
    if (base.empty()) {
        ::kill(pid, SIGKILL);
        WaitStatus(pid);
        FAIL() << ReadAll(folder + "/second.txt");
    }
    answer = Curl(base + "/crash-reporting/v1/crash-status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "true");
    EXPECT_TRUE(std::filesystem::exists(dumps[0] + ".ack"));
    answer = Curl(base + "/crash-reporting/v1/crash-status");
    EXPECT_EQ(answer.body, "false");

    EXPECT_TRUE(Testing::WaitFor([&] { return capture.Count() >= 1; }, 20s));
    const std::vector<Testing::CapturedRequest> requests = capture.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.rfind("POST /api/42/minidump/?sentry_key=0123456789abcdef0123456789abcdef ", 0), 0u);
    EXPECT_NE(requests[0].body.find("name=\"sentry[environment]\"\r\n\r\nEUW1\r\n"), std::string::npos);
    EXPECT_NE(requests[0].body.find("game log line"), std::string::npos);
    EXPECT_NE(requests[0].body.find("name=\"upload_file_minidump\""), std::string::npos);
    EXPECT_TRUE(Testing::WaitFor([&] { return std::filesystem::exists(dumps[0] + ".uploaded"); }, 10s));

    answer = Curl("-X POST " + base + "/process-control/v1/process/quit");
    EXPECT_EQ(answer.status / 100, 2);
    const int exitStatus = WaitStatus(pid);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus << ReadAll(folder + "/second.txt");
}

}  // namespace
}  // namespace Vesk
