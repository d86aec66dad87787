// The built executable with a "system.yaml" and local settings fixture: the data-store, performance,
// system-info and telemetry routes answer through the running back end, "machine.cfg" appears and a
// telemetry event reaches a capture server.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    Testing::ClientInstall install(folder);

    Testing::ClientProcess run(install, {"--headless", "--remoting-auth-token=T0k3n",
                                         "--tessik-endpoint=" + capture.Url(), "--tessik-extra-ca-file=" + caFile});
    const pid_t pid = run.Pid();
    ASSERT_TRUE(run.WaitServing()) << run.Output();
    const std::string base = run.BaseUrl();

    // "machine.cfg" under the user's data folder; the id is made while the telemetry client is
    // set up, and is in the common data of the first event sent.
    const std::string machine = Testing::TempDir::ReadFile(folder + "/data/Vesk Games/machine.cfg");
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
    const std::string local = Testing::TempDir::ReadFile(folder + "/local.yaml");
    EXPECT_NE(local.find("    b: 5\r\n"), std::string::npos) << local;
    answer = Curl(base + "/data-store/v1/install-settings/a/b");
    EXPECT_EQ(answer.body, "5");
    // A number text that once ended the process in the JSON reader is stored as the double it
    // is (0); one beyond the largest double is refused with the reader's message.
    answer = Curl("-X POST -H 'Content-Type: application/json' -d '1." + std::string(230, '2') + "e-555' " + base +
                  "/data-store/v1/install-settings/a/tiny");
    EXPECT_LT(answer.status, 300) << answer.body;
    answer = Curl("-X POST -H 'Content-Type: application/json' -d '1.8e308' " + base +
                  "/data-store/v1/install-settings/a/huge");
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find("Number too big to be stored in double."), std::string::npos) << answer.body;
    answer = Curl(base + "/data-store/v1/install-settings/a");
    EXPECT_EQ(answer.body, "{\"b\":5,\"tiny\":0.0}");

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

    EXPECT_EQ(run.Stop(), 0) << run.Output();
    std::vector<std::string> traces;
    std::string logText;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/Logs/testlogs")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("_TestApp-tracing.json"))
            traces.push_back(entry.path().string());
        else
            logText += Testing::TempDir::ReadFile(entry.path().string());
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
    Testing::ClientInstall install(dir.Path());
    {
        Testing::ClientProcess run(install, {"--headless"});
        EXPECT_EQ(run.WaitExit(), 1);
        EXPECT_NE(run.Output().find("VQE-CA900FE5"), std::string::npos);
    }

    dir.WriteFile("system.yaml", "app:\n  app_name: T\n");
    Testing::ClientProcess second(install, {"--headless"});
    EXPECT_EQ(second.WaitExit(), 1);
    EXPECT_NE(second.Output().find("VQE-F0C5341E"), std::string::npos);
}

}  // namespace
}  // namespace Vesk
