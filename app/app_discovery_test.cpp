// The App's registration with service discovery: the instance record, and a real run that
// registers, heartbeats and unregisters with discovery stand-ins on 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "discovery/discovery_client.h"
#include "discovery/discovery_wire.h"
#include "foundation/clocks.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "test-support/discovery_stand_in.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Vesk::Testing::DiscoveryStandIn;
using Vesk::Testing::SeenDiscoveryRequest;
using Vesk::Testing::StandInReply;
using Vesk::Testing::WaitFor;

AppOptions TestOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    options.version = "15.4.654.9935";
    return options;
}

BindingProperty BuildSettings()
{
    BindingProperty settings = BindingProperty::NewStructure();
    BindingProperty& build = settings["build"];
    build = BindingProperty::NewStructure();
    build["branch"].SetString("main");
    build["patchline"].SetString("live");
    build["patchline-visible-name"].SetString("Live");
    return settings;
}

TEST(AppDiscoveryTest, InstanceRecords)
{
    struct Row {
        const char* name;
        std::string version;
        bool useHttp;
        bool developer;
        const char* vipSetting;  // null: none
        std::string expectedBody;
    };
    const std::string head = R"({"instance":{"hostName":"127.0.0.1:50123","app":"VESKCLIENT.TestApp",)"
                             R"("ipAddr":"127.0.0.1","status":"UP",)";
    const std::vector<Row> rows = {
        {"TLS, default VIP address", "15.4.654.9935", false, false, nullptr,
         head + R"("vipAddress":"veskclient.localhost","port":{"@enabled":"false","$":"0"},)"
                R"("securePort":{"@enabled":"true","$":"50123"},"dataCenterInfo":{"name":"MyOwn"},)"
                R"("metadata":{"app-version":"15.4.654","branch":"main","patchline":"live",)"
                R"("patchline-visible-name":"Live","service-location":"veskclient.localhost"}}})"},
        {"plain HTTP, developer, VIP setting, version without a dot", "dev", true, true, "vesk.example",
         head + R"("vipAddress":"vesk.example","port":{"@enabled":"true","$":"50123"},)"
                R"("securePort":{"@enabled":"true","$":"50123"},"dataCenterInfo":{"name":"MyOwn"},)"
                R"("metadata":{"app-version":"dev","branch":"main",)"
                R"("contracturi-vesk.swagger:1.2.0":"http://127.0.0.1:50123/swagger","patchline":"live",)"
                R"("patchline-visible-name":"Live","service-location":"vesk.example"}}})"},
        {"developer over TLS", "1.0", false, true, nullptr,
         head + R"("vipAddress":"veskclient.localhost","port":{"@enabled":"false","$":"0"},)"
                R"("securePort":{"@enabled":"true","$":"50123"},"dataCenterInfo":{"name":"MyOwn"},)"
                R"("metadata":{"app-version":"1","branch":"main",)"
                R"("contracturi-vesk.swagger:1.2.0":"https://127.0.0.1:50123/swagger","patchline":"live",)"
                R"("patchline-visible-name":"Live","service-location":"veskclient.localhost"}}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty settings = BuildSettings();
        if (row.vipSetting != nullptr) {
            settings["app"] = BindingProperty::NewStructure();
            settings["app"]["service_discovery_vip_address"].SetString(row.vipSetting);
        }
        AppOptions options = TestOptions();
        options.version = row.version;
        options.useHttp = row.useHttp;
        options.developerFeatures = row.developer;
        App app(options, nullptr, &settings, nullptr);
        app.SetAppPort(50123);
        EXPECT_EQ(Discovery::WriteRegistrationDocument(app.BuildDiscoveryInstance()), row.expectedBody);
    }
}

// Requests of both stand-ins in the order they arrived, as "<who> <method> <target>".
struct Arrivals {
    std::mutex mutex;
    std::vector<std::string> lines;
    DiscoveryStandIn::Responder For(const std::string& who)
    {
        return [this, who](const SeenDiscoveryRequest& request) {
            {
                std::lock_guard lock(mutex);
                lines.push_back(who + " " + request.method + " " + request.target);
            }
            StandInReply reply;
            reply.status = request.method == "POST" ? 204 : 200;
            return reply;
        };
    }
    std::vector<std::string> Get()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The two discovery servers of a run, their arrivals, and the settings and options that name
// them: the region's in the install settings, the other on the command line.
struct TwoDiscoveryServers {
    DiscoveryStandIn regionServer;
    DiscoveryStandIn commandLineServer;
    Arrivals arrivals;
    BindingProperty settings = BuildSettings();
    AppOptions options = TestOptions();

    TwoDiscoveryServers()
    {
        regionServer.SetResponder(arrivals.For("region"));
        commandLineServer.SetResponder(arrivals.For("command-line"));
        BindingProperty& urls = settings["region_data"]["NA1"]["servers"]["service_discovery_urls"];
        urls.MakeCollection();
        urls.AppendElement().SetString(regionServer.Url());
        options.arguments.push_back("--register-with-service-discovery-url=" + commandLineServer.Url());
    }
};

TEST(AppDiscoveryTest, TheRunRegistersHeartbeatsAndUnregistersAtQuit)
{
    Client::Testing::StartupLogCapture log;
    TwoDiscoveryServers servers;
    DiscoveryStandIn& regionServer = servers.regionServer;
    DiscoveryStandIn& commandLineServer = servers.commandLineServer;
    Arrivals& arrivals = servers.arrivals;
    const BindingProperty& settings = servers.settings;
    const AppOptions& options = servers.options;

    std::atomic<int64_t> now{1000'000'000'000};
    const std::string path = "/eureka/v2/apps/veskclient.testapp";
    const std::string instance = "127.0.0.1%3A50123";
    const auto start = std::chrono::steady_clock::now();
    {
        App app(options, nullptr, &settings, nullptr);
        app.Steps().initRemotingSocket = [&app]() {
            app.SetAppPort(50123);
            return true;
        };
        app.Steps().installRegion = []() { return std::string("NA1"); };
        app.Steps().adjustDiscoveryConfig = [&now](Discovery::DiscoveryClientConfig& config) {
            config.clock = [&now]() { return now.load(); };
        };
        std::thread driver([&] {
            const auto count = [&](const std::string& method) {
                return regionServer.Count(method) >= 1 && commandLineServer.Count(method) >= 1;
            };
            EXPECT_TRUE(WaitFor([&] { return count("POST"); }));
            // Heartbeats follow 30 s x [0.5, 1.5) of the clients' clock later.
            EXPECT_TRUE(WaitFor([&] {
                now += 1'000'000'000;
                return count("PUT");
            }));
            app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false,
                         false);
        });
        const AppRunResult result = app.Run();
        driver.join();
        EXPECT_EQ(result.code, 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    const std::vector<std::string> seen = arrivals.Get();
    std::vector<std::string> deletes;
    for (const std::string& line : seen) {
        if (line.find(" DELETE ") != std::string::npos)
            deletes.push_back(line);
    }
    // Each client sends on its own: the two servers' arrivals come in either order (the order of
    // the unregistrations is checked below, in UnregistersFromTheCommandLineClientFirst).
    std::sort(deletes.begin(), deletes.end());
    EXPECT_EQ(deletes, (std::vector<std::string>{"command-line DELETE " + path + "/" + instance,
                                                 "region DELETE " + path + "/" + instance}));
    for (DiscoveryStandIn* server : {&regionServer, &commandLineServer}) {
        const std::vector<SeenDiscoveryRequest> requests = server->Requests();
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests.front().method + " " + requests.front().target, "POST " + path);
        EXPECT_NE(requests.front().body.find(R"("app":"veskclient.testapp")"), std::string::npos);
        EXPECT_EQ(requests[1].method + " " + requests[1].target,
                  "PUT " + path + "/" + instance + "/status?value=UP");
    }
}

TEST(AppDiscoveryTest, UnregistersFromTheCommandLineClientFirst)
{
    Client::Testing::StartupLogCapture log;
    TwoDiscoveryServers servers;
    DiscoveryStandIn& regionServer = servers.regionServer;
    DiscoveryStandIn& commandLineServer = servers.commandLineServer;
    {
        App app(servers.options, nullptr, &servers.settings, nullptr);
        app.Steps().initRemotingSocket = [&app]() {
            app.SetAppPort(50123);
            return true;
        };
        app.Steps().installRegion = []() { return std::string("NA1"); };
        // Once registered, both clients stay idle (no heartbeat, no rest between writes): each
        // unregistration is then handled at once, on the main thread, in the order of the calls.
        app.Steps().adjustDiscoveryConfig = [](Discovery::DiscoveryClientConfig& config) {
            config.heartbeatIntervalSecs = 3600;
            config.writeSpacingSecs = 0;
        };
        std::thread driver([&] {
            EXPECT_TRUE(WaitFor([&] { return regionServer.Count("POST") >= 1 && commandLineServer.Count("POST") >= 1; }));
            app.QueueJob("foundation", "test", "quit", [&] { app.Quit(); }, SteadyNowNanoseconds(), false, false,
                         false);
        });
        EXPECT_EQ(app.Run().code, 0);
        driver.join();
    }
    std::vector<std::string> unregistering;
    for (const auto& line : log.Take()) {
        const size_t from = line.text.find(" from ");
        if (line.text.rfind("DiscoveryClient: Unregistering application veskclient.testapp instance 127.0.0.1:50123", 0) == 0 &&
            from != std::string::npos)
            unregistering.push_back(line.text.substr(from + 6));
    }
    EXPECT_EQ(unregistering, (std::vector<std::string>{commandLineServer.Url() + "/v2", regionServer.Url() + "/v2"}));
    EXPECT_EQ(regionServer.Count("DELETE"), 1u);
    EXPECT_EQ(commandLineServer.Count("DELETE"), 1u);
}

TEST(AppDiscoveryTest, WithoutServersNothingIsRegisteredOrLogged)
{
    Client::Testing::StartupLogCapture log;
    BindingProperty settings = BuildSettings();
    App app(TestOptions(), nullptr, &settings, nullptr);
    app.Steps().installRegion = []() { return std::string("NA1"); };
    app.Steps().initRemotingSocket = [&app]() {
        app.QueueJob("foundation", "test", "quit", [&app] { app.Quit(); }, SteadyNowNanoseconds(), false, false,
                     false);
        return true;
    };
    EXPECT_EQ(app.Run().code, 0);
    for (const auto& line : log.Take())
        EXPECT_EQ(line.text.find("iscovery"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace Vesk::Client
