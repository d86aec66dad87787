// The built executable with every plug-in of the build named (the build's development manifest)
// and no online service, discovery server or launcher client answering: it is running within
// seconds, the plug-in manager lists every named plug-in with its state, each built plug-in
// answers on its status route, the services-api plug-in has the services library, and SIGTERM
// while clients keep calling ends it with 0.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "plugins/registry/plugin_table.h"
#include "test-support/client_process.h"
#include "test-support/loopback_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

// Start to "Running", with room for a loaded two-core machine and a sanitizer build. A start that
// waited for one of the unanswering services would take at least the 5 s connect time-out.
constexpr auto kRunningWithin = 4500ms;
constexpr auto kExitWithin = 10s;

// The full names a manifest text names (preloaded plug-ins first).
std::vector<std::string> NamedPlugins(const std::string& manifest)
{
    rapidjson::Document document;
    document.Parse(manifest.c_str(), manifest.size());
    std::vector<std::string> names;
    if (!document.IsObject())
        return names;
    for (const char* list : {"preloaded_plugins", "plugins"}) {
        if (!document.HasMember(list) || !document[list].IsArray())
            continue;
        for (const auto& entry : document[list].GetArray()) {
            if (entry.IsObject() && entry.HasMember("name") && entry["name"].IsString())
                names.emplace_back(entry["name"].GetString());
        }
    }
    return names;
}

// Clients that keep calling the local API until stopped, each request after the other.
class CallingClients {
public:
    CallingClients(const std::string& baseUrl, const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            threads.emplace_back([this, url = baseUrl + path] {
                while (!stop.load()) {
                    if (Testing::Curl("-o /dev/null -u vesk:T0k3n " + url).status == 200)
                        ++answered;
                }
            });
        }
    }
    ~CallingClients() { Stop(); }
    void Stop()
    {
        stop = true;
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }
    int Answered() const { return answered.load(); }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
};

TEST(AllPluginsProcess, RunsOfflineWithEveryBuiltPluginAndStopsUnderLoad)
{
    // Online services that take connections and never answer. The services library's settings
    // point at the first, which nothing may connect to while no plug-in has asked for anything;
    // service discovery is the second (its last unregistration gives up after a bounded wait).
    const auto neverAnswer = [](Testing::Connection& connection) { connection.ReadUntilClosed(); };
    Testing::LoopbackServer silent(neverAnswer);
    Testing::LoopbackServer silentOthers(neverAnswer);
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.Port());
    Testing::TempDir dir;
    dir.WriteFile("system.yaml",
                  "app:\n  app_name: TestApp\n  log_dir: testlogs\n"
                  "metrics:\n  collector_url: " + silentUrl + "/opmon/collector/v3/events/rfc422Metrics\n"
                  "default_region: R1\n"
                  "region_data:\n"
                  "  R1:\n"
                  "    default_locale: en_US\n"
                  "    available_locales: [en_US]\n"
                  "    vxj_platform_id: R1X\n"
                  "    servers:\n"
                  "      client_config: {client_config_url: " + silentUrl + "}\n"
                  "      ombrel_edge: {ombrel_edge_url: " + silentUrl + "}\n"
                  "      entitlements: {entitlements_url: " + silentUrl + "}\n"
                  "      service_discovery_urls: ['http://127.0.0.1:" + std::to_string(silentOthers.Port()) +
                  "/eureka']\n");
    std::filesystem::copy(Testing::BuiltFile("app/Plugins"), dir / "Plugins", std::filesystem::copy_options::recursive);
    const std::vector<std::string> named = NamedPlugins(Testing::TempDir::ReadFile(dir / "Plugins/plugin-manifest.json"));
    ASSERT_FALSE(named.empty());
    Testing::ClientInstall install(dir.Path());

    const auto started = std::chrono::steady_clock::now();
    // Telemetry and the launcher client are on a port where nothing listens.
    Testing::ClientProcess run(install, {"--headless", "--remoting-auth-token=T0k3n",
                                         "--tessik-endpoint=https://127.0.0.1:1/messages", "--veskclient-app-port=1",
                                         "--veskclient-auth-token=L4unch"});
    ASSERT_TRUE(run.WaitServing(30s)) << run.Output();
    const std::string processUrl = run.BaseUrl() + "/process-control/v1/process";
    ASSERT_TRUE(Testing::WaitFor(
        [&] { return Testing::Curl("-u vesk:T0k3n " + processUrl).body.find("Running") != std::string::npos; }, 30s,
        1ms));
    const auto running = std::chrono::steady_clock::now() - started;
    EXPECT_LT(running, kRunningWithin)
        << std::chrono::duration_cast<std::chrono::milliseconds>(running).count() << " ms";

    const Testing::CurlAnswer status = Testing::Curl("-u vesk:T0k3n " + run.BaseUrl() + "/plugin-manager/v1/status");
    ASSERT_EQ(status.status, 200) << status.body;
    rapidjson::Document document;
    document.Parse(status.body.c_str(), status.body.size());
    ASSERT_TRUE(document.IsObject() && document.HasMember("plugins") && document["plugins"].IsObject()) << status.body;
    const auto& states = document["plugins"];
    for (const std::string& name : named) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(states.HasMember(name.c_str()) && states[name.c_str()].IsString()) << status.body;
    }
    for (std::string_view built : Client::BuiltPluginIds()) {
        const std::string name(built);
        SCOPED_TRACE(name);
        ASSERT_TRUE(states.HasMember(name.c_str())) << "not in the development manifest";
        EXPECT_STREQ(states[name.c_str()].GetString(), "Running");
        const std::string shortName = name.substr(std::string_view("vqx-be-").size());
        Testing::CurlAnswer plugin =
            Testing::Curl("-u vesk:T0k3n " + run.BaseUrl() + "/plugin-manager/v2/plugins/" + shortName);
        EXPECT_EQ(plugin.status, 200) << plugin.body;
        std::erase_if(plugin.body, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
        EXPECT_NE(plugin.body.find("\"shortName\":\"" + shortName + "\""), std::string::npos) << plugin.body;
    }

    // The services-api plug-in registers its token routes only when it has the library: from
    // outside the plug-ins they answer 403, where a missing route would answer 404.
    const Testing::CurlAnswer token = Testing::Curl("-o /dev/null -X PUT -u vesk:T0k3n '" + run.BaseUrl() +
                                                    "/services-api/player-session/v1/access-token?accessToken=x'");
    EXPECT_EQ(token.status, 403);

    CallingClients clients(run.BaseUrl(), {"/plugin-manager/v1/status", "/plugin-manager/v2/plugins/services-api",
                                           "/process-control/v1/process", "/plugin-manager/v1/status"});
    EXPECT_TRUE(Testing::WaitFor([&] { return clients.Answered() >= 20; }, 20s));
    const auto stopping = std::chrono::steady_clock::now();
    const int code = run.Stop(kExitWithin + 5s);
    const auto stopped = std::chrono::steady_clock::now() - stopping;
    clients.Stop();
    EXPECT_EQ(code, 0) << run.Output().substr(0, 4000);
    EXPECT_LT(stopped, kExitWithin);
    EXPECT_EQ(silent.AcceptedCount(), 0);

    // The KZV options, metrics and the services library before the plug-in manager; metrics shut
    // down after it.
    const std::string log = install.RunLog(run.Pid());
    const std::vector<std::string> order = {"No KZV Options command line passed in.",
                                            "Metrics setup...",
                                            "Metrics setup... complete",
                                            "ServicesAPI setup...",
                                            "ServicesAPI setup... complete",
                                            "Initializing plugin vqx-be-services-api",
                                            "Foundation is now running.",
                                            "Ombrel Client exiting successfully",
                                            "Metrics are shutdown, all requests will be ignored",
                                            "Tracing stopping"};
    size_t at = 0;
    for (const std::string& line : order) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order\n" << log;
        if (found != std::string::npos)
            at = found + line.size();
    }
    EXPECT_EQ(log.find("ServicesAPI initialisation failed"), std::string::npos);
}

}  // namespace
}  // namespace Vesk
