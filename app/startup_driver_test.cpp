// The built executable started headless in a temporary install folder: phases in the log, the
// lockfile, answers of the local API, a refused second instance and a clean stop on SIGTERM.
#include "app/startup_driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// Opens a WAMP WebSocket with python3's websockets module (Debian python3-websockets), prints the
// welcome message, subscribes to "OnJsonApiEvent", sets the affinity through the local API and
// prints the event that the subscription delivers; empty when the module is missing.
std::string WampSubscribe(const std::string& folder, const std::string& port, const std::string& token) {
    const std::string script =
        "import asyncio, base64, ssl, sys, urllib.request\n"
        "try:\n"
        "    import websockets\n"
        "except ImportError:\n"
        "    sys.exit(0)\n"
        "context = ssl.create_default_context()\n"
        "context.check_hostname = False\n"
        "context.verify_mode = ssl.CERT_NONE\n"
        "auth = 'Basic ' + base64.b64encode(b'vesk:" + token + "').decode()\n"
        "def post():\n"
        "    request = urllib.request.Request('https://127.0.0.1:" + port +
        "/veskclient/affinity?newAffinity=wamp-check', method='POST', headers={'Authorization': auth})\n"
        "    urllib.request.urlopen(request, context=context, timeout=10).read()\n"
        "async def main():\n"
        "    async with websockets.connect('wss://127.0.0.1:" + port + "/', ssl=context, subprotocols=['wamp'],\n"
        "                                  extra_headers={'Authorization': auth}) as ws:\n"
        "        print(await asyncio.wait_for(ws.recv(), 10))\n"
        "        await ws.send('[5, \"OnJsonApiEvent\"]')\n"
        "        await asyncio.get_running_loop().run_in_executor(None, post)\n"
        "        print(await asyncio.wait_for(ws.recv(), 10))\n"
        "asyncio.run(main())\n";
    const std::string scriptPath = folder + "/wamp_check.py";
    std::ofstream(scriptPath) << script;
    const std::string command = "/usr/bin/python3 " + scriptPath + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, count);
        }
        pclose(pipe);
    }
    return output;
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
    if (::access("/usr/bin/python3", X_OK) == 0) {
        const std::string messages = WampSubscribe(folder, fields[2], "T0k3n");
        if (!messages.empty()) {
            EXPECT_EQ(messages.rfind("[0,", 0), 0u) << messages;
            EXPECT_NE(messages.find("\n[8,\"OnJsonApiEvent\""), std::string::npos) << messages;
            EXPECT_NE(messages.find("wamp-check"), std::string::npos) << messages;
        }
    }

    Vesk::Testing::ClientProcess secondRun(install, {"--headless"}, {"second.txt"});
    EXPECT_EQ(secondRun.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_NE(install.Logs().find("Client already running, exiting."), std::string::npos);
    EXPECT_NE(install.RunLog(secondRun.Pid()).find("Ombrel Client exiting successfully"), std::string::npos);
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
