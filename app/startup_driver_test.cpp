// The built executable started headless in a temporary install folder: phases in the log, the
// lockfile, answers of the local API, a refused second instance and a clean stop on SIGTERM.
#include "app/startup_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app_endpoint.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/http/certificates.h"
#include "remoting/client/remoting_client.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/client_process.h"
#include "test-support/discovery_stand_in.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

std::string ReadAll(const std::string& path) {
    return Vesk::Testing::TempDir::ReadFile(path);
}

// The lockfile's "name:pid:port:password:protocol" fields.
std::vector<std::string> LockfileFields(const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, ':');) {
        fields.push_back(field);
    }
    return fields;
}

int CurlStatus(const std::string& arguments) {
    return Vesk::Testing::Curl("-o /dev/null " + arguments).status;
}

// Handler of a WAMP subscription: each payload's compact JSON, kept under a lock.
struct WampPayloads {
    std::mutex mutex;
    std::vector<std::string> texts;
    bool Contains(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }
};

// Subscribes to "OnJsonApiEvent" with the project's WAMP client over TLS (trusting the server
// certificate the run made in its data folder), then sets the affinity through the local API until
// the subscription delivers the event that names it. Empty when that worked, else what failed.
std::string CheckWampAffinityEvent(const std::string& folder, const std::string& port, const std::string& token) {
    std::string certificatePem;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == AppEndpoint::kCertificateFileName) {
            certificatePem = ReadAll(entry.path().string());
        }
    }
    CertificateList trusted;
    if (trusted.AppendPem(certificatePem) == 0) {
        return "no server certificate under " + folder;
    }
    RemotingClientSettings settings;
    settings.timeoutMs = 10000;
    settings.user = "vesk";
    settings.password = token;
    settings.subprotocol = "wamp";
    settings.trustedCertificates = trusted.Items();
    settings.prettyJson = false;
    const std::string uri = "https://127.0.0.1:" + port;
    BindingManager manager;
    RemotingClient client;
    if (!client.Connect(uri, uri, &manager, settings)) {
        return "no WAMP connection";
    }
    WampPayloads payloads;
    auto record = [&payloads](const BindingProperty& payload) {
        std::lock_guard<std::mutex> lock(payloads.mutex);
        payloads.texts.push_back(BindingPropertyToJson(payload, nullptr, nullptr));
    };
    auto handler = std::make_unique<BindingConversionDetail::BindingCallerOf<void(const BindingProperty&), decltype(record)>>(
        nullptr, client.GetBindingManager(), std::move(record));
    if (client.Subscribe("OnJsonApiEvent", std::move(handler)).IsFailed()) {
        return "SUBSCRIBE not sent";
    }
    // The first change may come before the server has taken the subscription: change again until
    // one is delivered.
    const std::string affinityUrl = uri + "/veskclient/affinity?newAffinity=wamp-check";
    const bool delivered = Vesk::Testing::WaitFor([&] {
        CurlStatus("-X POST -u vesk:" + token + " '" + affinityUrl + "'");
        client.Pump(200);
        return payloads.Contains("wamp-check");
    });
    return delivered ? std::string() : "no event naming the new affinity";
}

TEST(StartupDriver, RunsHeadlessServesAndStopsOnSigterm) {
    Vesk::Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n");
    // The plug-in manager needs a manifest; this one names no plug-in.
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    Vesk::Testing::ClientInstall install(folder);
    const std::string lockfile = folder + "/lockfile";
    Vesk::Testing::ClientProcess firstRun(install, {"--headless", "--remoting-auth-token=T0k3n"}, {"first.txt"});
    const pid_t first = firstRun.Pid();
    // Any run's lockfile: that it names this run is checked below.
    ASSERT_TRUE(firstRun.WaitServing(std::chrono::seconds(20), false)) << firstRun.Output();

    const std::string lock = ReadAll(lockfile);
    const std::vector<std::string> fields = firstRun.LockfileFields();
    ASSERT_EQ(fields.size(), 5u) << lock;
    EXPECT_EQ(fields[0], "TestApp");
    EXPECT_EQ(fields[1], std::to_string(first));
    EXPECT_EQ(fields[4], "https");
    struct stat lockStat {};
    ASSERT_EQ(::stat(lockfile.c_str(), &lockStat), 0);
    EXPECT_EQ(lockStat.st_mode & 077, 0u);

    const std::string url = "https://127.0.0.1:" + fields[2] + "/veskclient/app-port";
    EXPECT_EQ(CurlStatus(url), 401);
    EXPECT_EQ(CurlStatus("-u vesk:T0k3n -H 'Host: localhost:" + fields[2] + "' " + url), 403);
    EXPECT_EQ(CurlStatus("--http1.1 -u vesk:T0k3n " + url), 200);
    EXPECT_EQ(CurlStatus("--http2 -u vesk:T0k3n " + url), 200);
    EXPECT_EQ(CurlStatus("-u vesk:" + fields[3] + " " + url), 200);
    EXPECT_EQ(CheckWampAffinityEvent(folder, fields[2], "T0k3n"), "");

    Vesk::Testing::ClientProcess secondRun(install, {"--headless"}, {"second.txt"});
    EXPECT_EQ(secondRun.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_NE(install.Logs().find("Client already running, exiting."), std::string::npos);
    EXPECT_NE(install.RunLog(secondRun.Pid()).find("Ombrel Client exiting successfully"), std::string::npos);
    EXPECT_EQ(install.RunLog(secondRun.Pid()).find("PhaseStack"), std::string::npos);
    // The console goes to standard output; the standard-error target ("<module>(<thread>): ") is off.
    EXPECT_EQ(secondRun.Output().find("OmbrelClient("), std::string::npos) << secondRun.Output();

    EXPECT_EQ(firstRun.Stop(std::chrono::seconds(30)), 0);
    EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    const std::string log = install.Logs();
    for (const char* line : {"Phase Begin - Init", "Foundation is now running.", "Phase Begin - MainLoop",
                             "Phase Begin - Uninit", "Ombrel Client exiting successfully"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(log.find(line), std::string::npos);
    }
    // The opening lines of a run in their order, the token hidden.
    const std::string firstLog = install.RunLog(first);
    size_t previous = 0;
    for (const char* line : {"Running from cwd '", "Application Version:", "Using initial working directory: \"",
                             "Current process: \"", "Command line arguments: --headless --remoting-auth-token=<redacted>",
                             "Phase Begin - Creating Modules"}) {
        SCOPED_TRACE(line);
        const size_t position = firstLog.find(line);
        ASSERT_NE(position, std::string::npos) << firstLog;
        EXPECT_GT(position, previous);
        previous = position;
    }
    EXPECT_EQ(firstLog.find("T0k3n"), std::string::npos);

    // A quit request through the local API ends a run the same way. This run's file log stops at
    // its cessation size (checked on every pass of the main loop); the console goes on.
    Vesk::Testing::ClientProcess third(install, {"--headless", "--remoting-auth-token=T0k3n", "--log-cessation-size=1"},
                                 {"third.txt"});
    ASSERT_TRUE(third.WaitServing(std::chrono::seconds(20))) << third.Output();
    const std::vector<std::string> thirdFields = third.LockfileFields();
    const std::string quitUrl = "https://127.0.0.1:" + thirdFields[2] + "/process-control/v1/process/quit";
    EXPECT_EQ(CurlStatus("-X POST -u vesk:T0k3n " + quitUrl), 204);
    EXPECT_EQ(third.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    const std::string thirdLog = install.RunLog(third.Pid());
    EXPECT_NE(thirdLog.find("Maximum log file size (1) reached, ceasing further log writes."), std::string::npos)
        << thirdLog;
    EXPECT_EQ(thirdLog.find("Ombrel Client exiting successfully"), std::string::npos);
}

// Bounded load on the local API while the process is told to stop: curl clients over HTTP/1.1
// (keep-alive, one request after the other) and over HTTP/2 (ten streams at a time), each run
// asking for a batch of URLs, again and again until the test ends them.
class LocalApiLoad {
public:
    LocalApiLoad(const std::string& port, const std::string& token) {
        std::string urls;
        for (int i = 0; i < 20; ++i) {
            const char* path = i % 2 == 0 ? "/veskclient/app-port" : "/veskclient/auth-token";
            urls += " -o /dev/null https://127.0.0.1:" + port + path;
        }
        const std::string common = "curl -s -k --max-time 5 -u vesk:" + token + " -w '%{http_code}\\n'";
        const std::string http1 = common + " --http1.1" + urls;
        const std::string http2 = common + " --http2 -Z --parallel-max 10" + urls;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([this, command = (i % 2 == 0 ? http1 : http2)] { Loop(command); });
        }
    }
    ~LocalApiLoad() { Stop(); }

    void Stop() {
        stop = true;
        for (std::thread& worker : workers) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    }
    int Answered() const { return answered.load(); }

private:
    void Loop(const std::string& command) {
        const std::string quiet = command + " 2>/dev/null";
        while (!stop.load()) {
            if (FILE* pipe = popen(quiet.c_str(), "r")) {
                char line[64];
                while (fgets(line, sizeof(line), pipe) != nullptr) {
                    if (std::atoi(line) != 0) {
                        ++answered;
                    }
                }
                pclose(pipe);
            }
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
};

// SIGTERM while requests authenticate, run on their queues and are answered: the process ends
// with code 0 within seconds, every time.
TEST(StartupDriver, StopsCleanlyOnSigtermUnderLoad) {
    Vesk::Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    Vesk::Testing::ClientInstall install(folder);
    const std::string lockfile = folder + "/lockfile";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        Vesk::Testing::ClientProcess process(install, {"--headless", "--remoting-auth-token=T0k3n"},
                                       {"run" + std::to_string(run) + ".txt"});
        ASSERT_TRUE(process.WaitServing(std::chrono::seconds(20))) << process.Output();
        LocalApiLoad load(process.Port(), "T0k3n");
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return load.Answered() >= 40; }, std::chrono::seconds(20)));

        const int code = process.Stop(std::chrono::seconds(10));
        load.Stop();
        EXPECT_EQ(code, 0) << process.Output().substr(0, 4000);
        EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    }
}

// The executable registers with the region's discovery server and the command line's, and
// unregisters from both when SIGTERM ends it.
TEST(StartupDriver, RegistersWithServiceDiscoveryAndUnregistersOnSigterm) {
    Vesk::Testing::DiscoveryStandIn regionServer;
    Vesk::Testing::DiscoveryStandIn commandLineServer;
    Vesk::Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n"
                                 "  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n"
                                 "    servers:\n      service_discovery_urls: [\"" + regionServer.Url() + "\"]\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    Vesk::Testing::ClientInstall install(folder);
    Vesk::Testing::ClientProcess child(install, {"--headless", "--register-with-service-discovery-url=" + commandLineServer.Url()},
                                 {"out.txt"});
    const bool registered = Vesk::Testing::WaitFor(
        [&] { return regionServer.Count("POST") == 1 && commandLineServer.Count("POST") == 1; },
        std::chrono::seconds(20));
    const std::vector<std::string> fields = LockfileFields(ReadAll(folder + "/lockfile"));
    EXPECT_EQ(child.Stop(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(registered) << child.Output();
    ASSERT_EQ(fields.size(), 5u);
    const std::string app = "/eureka/v2/apps/veskclient.testapp";
    for (Vesk::Testing::DiscoveryStandIn* server : {&regionServer, &commandLineServer}) {
        const std::vector<Vesk::Testing::SeenDiscoveryRequest> requests = server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, app);
        EXPECT_NE(requests[0].body.find("\"hostName\":\"127.0.0.1:" + fields[2] + "\""), std::string::npos)
            << requests[0].body;
        EXPECT_EQ(requests[1].method + " " + requests[1].target, "DELETE " + app + "/127.0.0.1%3A" + fields[2]);
    }
}

}  // namespace
}  // namespace Vesk::Client
