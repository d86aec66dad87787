// The built executable started headless in a temporary install folder: phases in the log, the
// lockfile, answers of the local API, a refused second instance and a clean stop on SIGTERM.
#include "app/startup_driver.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test-support/discovery_stand_in.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

std::string ExecutablePath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "OmbrelClient";
}

// Every file log of the install, one after the other.
std::string ReadLogs(const std::string& folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/Logs", error)) {
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            text += content.str();
        }
    }
    return text;
}

// The file log of one run: its name holds "_<pid>_" (the run's trace file, "...-tracing.json", too).
std::string ReadRunLog(const std::string& folder, pid_t pid) {
    std::string marker(1, '_');
    marker.append(std::to_string(pid)).push_back('_');
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/Logs", error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find(marker) != std::string::npos && !name.ends_with(".json")) {
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            return content.str();
        }
    }
    return {};
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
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

pid_t Spawn(const std::string& folder, const std::vector<std::string>& arguments, const std::string& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv;
        // The executable lives in the install folder, which start-up makes its working directory.
        const std::string program = folder + "/OmbrelClient";
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls for the child's end until the deadline; the exit code, -1 for a signal, -2 when it still runs.
int WaitExitWithin(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    pid_t ended = 0;
    Testing::WaitFor([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, limit);
    if (ended != pid) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CurlStatus(const std::string& arguments) {
    const std::string command = "curl -s -k --max-time 10 -o /dev/null -w '%{http_code}' " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[64];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, count);
        }
        pclose(pipe);
    }
    return std::atoi(output.c_str());
}

// The lockfile is written before the local API listens: waits until the port answers at all.
bool WaitForLocalApi(const std::string& port) {
    return Testing::WaitFor([&] { return CurlStatus("https://127.0.0.1:" + port + "/") != 0; },
                            std::chrono::seconds(20));
}

// Ends a child that did not end in time, so that a failing test does not hang.
int WaitExitOrKill(pid_t pid, std::chrono::milliseconds limit) {
    const int code = WaitExitWithin(pid, limit);
    if (code == -2) {
        ::kill(pid, SIGKILL);
        WaitExit(pid);
    }
    return code;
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
    Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n");
    // The plug-in manager needs a manifest; this one names no plug-in.
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    std::filesystem::copy_file(ExecutablePath(), folder + "/OmbrelClient");
    const std::string lockfile = folder + "/lockfile";
    const pid_t first = Spawn(folder, {"--headless", "--remoting-auth-token=T0k3n"}, folder + "/first.txt");
    const bool started = Testing::WaitFor([&] { return ReadAll(lockfile).find(":https") != std::string::npos; },
                                 std::chrono::seconds(20));
    if (!started) {
        ::kill(first, SIGKILL);
        WaitExit(first);
        FAIL() << ReadAll(folder + "/first.txt");
    }

    const std::string lock = ReadAll(lockfile);
    const std::vector<std::string> fields = LockfileFields(lock);
    ASSERT_EQ(fields.size(), 5u) << lock;
    ASSERT_TRUE(WaitForLocalApi(fields[2]));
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

    const pid_t second = Spawn(folder, {"--headless"}, folder + "/second.txt");
    EXPECT_EQ(WaitExitOrKill(second, std::chrono::seconds(30)), 0);
    EXPECT_NE(ReadLogs(folder).find("Client already running, exiting."), std::string::npos);
    EXPECT_NE(ReadRunLog(folder, second).find("Ombrel Client exiting successfully"), std::string::npos);
    // The console goes to standard output; the standard-error target ("<module>(<thread>): ") is off.
    EXPECT_EQ(ReadAll(folder + "/second.txt").find("OmbrelClient("), std::string::npos)
        << ReadAll(folder + "/second.txt");

    ::kill(first, SIGTERM);
    EXPECT_EQ(WaitExitOrKill(first, std::chrono::seconds(30)), 0);
    EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    const std::string log = ReadLogs(folder);
    for (const char* line : {"Phase Begin - Init", "Foundation is now running.", "Phase Begin - MainLoop",
                             "Phase Begin - Uninit", "Ombrel Client exiting successfully"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(log.find(line), std::string::npos);
    }
    // The opening lines of a run in their order, the token hidden.
    const std::string firstLog = ReadRunLog(folder, first);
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
    const pid_t third = Spawn(folder, {"--headless", "--remoting-auth-token=T0k3n", "--log-cessation-size=1"},
                              folder + "/third.txt");
    ASSERT_TRUE(Testing::WaitFor([&] { return ReadAll(lockfile).find(":https") != std::string::npos; },
                                 std::chrono::seconds(20)));
    const std::vector<std::string> thirdFields = LockfileFields(ReadAll(lockfile));
    ASSERT_EQ(thirdFields.size(), 5u);
    ASSERT_TRUE(WaitForLocalApi(thirdFields[2]));
    const std::string quitUrl = "https://127.0.0.1:" + thirdFields[2] + "/process-control/v1/process/quit";
    EXPECT_EQ(CurlStatus("-X POST -u vesk:T0k3n " + quitUrl), 204);
    EXPECT_EQ(WaitExitOrKill(third, std::chrono::seconds(30)), 0);
    EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    const std::string thirdLog = ReadRunLog(folder, third);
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
    Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    std::filesystem::copy_file(ExecutablePath(), folder + "/OmbrelClient");
    const std::string lockfile = folder + "/lockfile";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::string output = folder + "/run" + std::to_string(run) + ".txt";
        const pid_t pid = Spawn(folder, {"--headless", "--remoting-auth-token=T0k3n"}, output);
        if (!Testing::WaitFor([&] { return ReadAll(lockfile).find(":https") != std::string::npos; },
                              std::chrono::seconds(20))) {
            ::kill(pid, SIGKILL);
            WaitExit(pid);
            FAIL() << ReadAll(output);
        }
        const std::vector<std::string> fields = LockfileFields(ReadAll(lockfile));
        ASSERT_EQ(fields.size(), 5u);
        LocalApiLoad load(fields[2], "T0k3n");
        EXPECT_TRUE(Testing::WaitFor([&] { return load.Answered() >= 40; }, std::chrono::seconds(20)));

        ::kill(pid, SIGTERM);
        const int code = WaitExitOrKill(pid, std::chrono::seconds(10));
        load.Stop();
        EXPECT_EQ(code, 0) << ReadAll(output).substr(0, 4000);
        EXPECT_NE(::access(lockfile.c_str(), F_OK), 0);
    }
}

// The executable registers with the region's discovery server and the command line's, and
// unregisters from both when SIGTERM ends it.
TEST(StartupDriver, RegistersWithServiceDiscoveryAndUnregistersOnSigterm) {
    Testing::DiscoveryStandIn regionServer;
    Testing::DiscoveryStandIn commandLineServer;
    Testing::TempDir dir;
    const std::string folder = dir.Path();
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n"
                                 "  R1:\n    default_locale: en_US\n    available_locales: [en_US]\n"
                                 "    servers:\n      service_discovery_urls: [\"" + regionServer.Url() + "\"]\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "empty", "preloaded_plugins": [], "plugins": []})");
    std::filesystem::copy_file(ExecutablePath(), folder + "/OmbrelClient");
    const pid_t child = Spawn(folder, {"--headless", "--register-with-service-discovery-url=" + commandLineServer.Url()},
                              folder + "/out.txt");
    const bool registered = Testing::WaitFor(
        [&] { return regionServer.Count("POST") == 1 && commandLineServer.Count("POST") == 1; },
        std::chrono::seconds(20));
    const std::vector<std::string> fields = LockfileFields(ReadAll(folder + "/lockfile"));
    ::kill(child, SIGTERM);
    EXPECT_EQ(WaitExitOrKill(child, std::chrono::seconds(30)), 0);
    ASSERT_TRUE(registered) << ReadAll(folder + "/out.txt");
    ASSERT_EQ(fields.size(), 5u);
    const std::string app = "/eureka/v2/apps/veskclient.testapp";
    for (Testing::DiscoveryStandIn* server : {&regionServer, &commandLineServer}) {
        const std::vector<Testing::SeenDiscoveryRequest> requests = server->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, app);
        EXPECT_NE(requests[0].body.find("\"hostName\":\"127.0.0.1:" + fields[2] + "\""), std::string::npos)
            << requests[0].body;
        EXPECT_EQ(requests[1].method + " " + requests[1].target, "DELETE " + app + "/127.0.0.1%3A" + fields[2]);
    }
}

}  // namespace
}  // namespace Vesk::Client
