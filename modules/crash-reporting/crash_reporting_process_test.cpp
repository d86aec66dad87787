// The running back end (built with a change-list number) crashed on purpose with a fatal signal and
// started again: the crash file holds the annotations, "crash-status" is true once, the crash
// report reaches a capture server, and the log attachment route refuses files outside the log
// folder.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/crash-reporter/crash_handler.h"
#include "test-support/capture_server.h"
#include "test-support/client_process.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;
using Testing::CurlAnswer;

// The local API's answer, with the test's credentials.
CurlAnswer Curl(const std::string& arguments)
{
    return Testing::Curl("-u vesk:T0k3n " + arguments);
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
    Testing::ClientInstall install(folder, Testing::BuiltFile("modules/crash-reporting/OmbrelClientNumbered"));
    const std::vector<std::string> arguments{"--headless", "--remoting-auth-token=T0k3n",
                                             "--crash-upload-endpoint=" + capture.Url(""),
                                             "--crash-upload-extra-ca-file=" + caFile};

    // First run: nothing crashed yet; tag the report, attach a log, then crash.
    // The crashed run leaves its lockfile behind: each run waits for a lockfile of its own.
    auto first = std::make_unique<Testing::ClientProcess>(install, arguments, Testing::ClientRunOptions{"first.txt"});
    ASSERT_TRUE(first->WaitServing()) << first->Output();
    std::string base = first->BaseUrl();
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

    first->Signal(SIGSEGV);
    const int status = first->WaitStatus(30s);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << first->Output();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string database = folder + "/data/Vesk Games/Ombrel of Kyndels";
    const std::vector<std::string> dumps = FilesEndingIn(database, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("/TestApp/Crashes/"), std::string::npos) << dumps[0];
    Client::CrashFileContents contents;
    ASSERT_TRUE(Client::ParseCrashFile(Testing::TempDir::ReadFile(dumps[0]), contents));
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
    Testing::ClientProcess second(install, arguments, Testing::ClientRunOptions{"second.txt"});
    ASSERT_TRUE(second.WaitServing()) << second.Output();
    base = second.BaseUrl();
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
    const int exitStatus = second.WaitStatus(30s);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus << second.Output();
}

}  // namespace
}  // namespace Vesk
