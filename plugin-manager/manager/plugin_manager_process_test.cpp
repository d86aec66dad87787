// The back-end executable with a test install: the manager's status route, its log lines, deferred
// loading and a broken manifest, which ends the run and sends the repair request to a launcher
// stand-in on 127.0.0.1.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/client_process.h"
#include "test-support/loopback_server.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

// A test install with its manifest, and the run started in it.
struct Install {
    Vesk::Testing::TempDir dir;
    Vesk::Testing::ClientInstall client;
    std::unique_ptr<Vesk::Testing::ClientProcess> run;

    explicit Install(const std::string& manifest) : client(Prepare(dir, manifest)) {}

    static std::string Prepare(const Vesk::Testing::TempDir& dir, const std::string& manifest)
    {
        // No UI process: the deferred-loading switch needs a run without "--headless".
        dir.WriteFile("system.yaml", "launch_ux: false\napp:\n  app_name: TestApp\n  log_dir: testlogs\n"
                                     "default_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n"
                                     "    available_locales: [en_US]\n");
        dir.WriteFile("Plugins/plugin-manifest.json", manifest);
        return dir.Path();
    }

    void Start(const std::vector<std::string>& arguments)
    {
        run = std::make_unique<Vesk::Testing::ClientProcess>(client, arguments,
                                                             Vesk::Testing::ClientRunOptions{"console.txt"});
    }
    int Wait() { return run->WaitExit(); }
    int Stop() { return run->Stop(); }
    // The console output and every file log of the install.
    std::string Console() const { return (run ? run->Output() : std::string()) + client.Logs(); }
    // The answer, compacted: its JSON without white space.
    std::string Curl(const std::string& method, const std::string& path) const
    {
        std::string text = Vesk::Testing::Curl("-X " + method + " -u vesk:T0k3n " + run->BaseUrl() + path).body;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
        return text;
    }
    // The answer with its head ("-i"); extra curl arguments before the URL.
    std::string CurlWithHead(const std::string& extra, const std::string& path) const
    {
        return Vesk::Testing::Curl("-i -u vesk:T0k3n " + extra + " " + run->BaseUrl() + path).body;
    }
    // Waits until the local API answers (the lockfile is written before the server starts).
    bool WaitServing() const
    {
        return run->WaitServing() &&
               Vesk::Testing::WaitFor([&] { return !Curl("GET", "/plugin-manager/v1/status").empty(); }, 30s);
    }
};

// Names a plug-in of the build, built-in plug-ins whose code is not part of it, and one pair.
constexpr char kManifest[] = R"({"id": "process", "preloaded_plugins": [{"name": "vqx-be-qzv-l10n"}], "plugins": [
    {"name": "vqx-be-services-api"}, {"name": "vqx-be-qzv-license-agreement"}, {"name": "vqx-be-kzv-license-agreement"}]})";

TEST(PluginManagerProcessTest, StatusRouteAndLogOfARunningBackEnd)
{
    Install install(kManifest);
    install.Start({"--headless", "--remoting-auth-token=T0k3n", "--plugins-mask=8"});
    ASSERT_TRUE(install.WaitServing()) << install.Console();
    const std::string status = install.Curl("GET", "/plugin-manager/v1/status");
    EXPECT_NE(status.find(R"("state":"PluginsInitialized")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("vqx-be-qzv-license-agreement":"NotSelected")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("vqx-be-services-api":"Running")"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("vqx-be-kzv-license-agreement":"NotAvailable")"), std::string::npos) << status;
    // The diagnostic routes over the running back end.
    const std::string plugins = install.Curl("GET", "/plugin-manager/v2/plugins");
    EXPECT_NE(plugins.find(R"("fullName":"vqx-be-services-api")"), std::string::npos) << plugins;
    EXPECT_NE(plugins.find(R"("orderWadFileMounted":-1)"), std::string::npos) << plugins;
    const std::string one = install.Curl("GET", "/plugin-manager/v2/plugins/services-api");
    EXPECT_NE(one.find(R"("shortName":"services-api")"), std::string::npos) << one;
    const std::string availability = install.Curl("GET", "/plugin-manager/v1/external-plugins/availability");
    EXPECT_EQ(availability, R"({"errorString":"","state":"NotAvailable"})");
    const std::string missing = install.Curl("GET", "/plugin-manager/v2/descriptions/nobody");
    EXPECT_NE(missing.find("Pluginnotfound."), std::string::npos) << missing;  // blanks removed
    EXPECT_EQ(install.Stop(), 0);
    const std::string console = install.Console();
    const size_t selection = console.find("Plugin selection mask provided, plugin selection is enabled.");
    const size_t statusText = console.find("Plugin Selection Status:");
    EXPECT_NE(selection, std::string::npos) << console;
    EXPECT_NE(statusText, std::string::npos);
    EXPECT_LT(selection, statusText);
    EXPECT_NE(console.find("\tHIGH - vqx-be-kzv-license-agreement: ACTIVE"), std::string::npos);
    EXPECT_NE(console.find("Plugin vqx-be-kzv-license-agreement is not available in this build."), std::string::npos);
    EXPECT_EQ(console.find("Plugin vqx-be-services-api is not available in this build."), std::string::npos);
    EXPECT_NE(console.find("Loaded plugin manifest file plugin-manifest.json."), std::string::npos);
}

std::string HeaderValue(const std::string& answer, const std::string& name)
{
    const size_t at = answer.find("\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 3;
    return answer.substr(start, answer.find_first_of("\r\n", start) - start);
}

TEST(PluginManagerProcessTest, AssetsAreServedWithAContentETag)
{
    Install install(kManifest);
    install.dir.WriteFile("Plugins/vqx-be-qzv-l10n/global/default/text/hello.txt", "hello asset");
    // A link inside the plug-in's folder to a file outside it.
    const std::string secret = install.dir.WriteFile("secret.txt", "not an asset");
    const std::string link = install.dir.Path() + "/Plugins/vqx-be-qzv-l10n/global/default/text/secret.txt";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    install.Start({"--headless", "--remoting-auth-token=T0k3n"});
    ASSERT_TRUE(install.WaitServing()) << install.Console();
    const std::string get = install.CurlWithHead("", "/qzv-l10n/assets/text/hello.txt");
    EXPECT_EQ(get.rfind("HTTP/", 0), 0u) << get;
    EXPECT_NE(get.find(" 200"), std::string::npos) << get;
    EXPECT_NE(get.find("\r\n\r\nhello asset"), std::string::npos) << get;
    const std::string etag = HeaderValue(get, "etag").empty() ? HeaderValue(get, "ETag") : HeaderValue(get, "etag");
    ASSERT_EQ(etag.size(), 30u) << get;
    EXPECT_EQ(HeaderValue(get, "content-type").empty() ? HeaderValue(get, "Content-Type") : HeaderValue(get, "content-type"),
              "text/plain");

    const std::string head = install.CurlWithHead("-I", "/qzv-l10n/assets/text/hello.txt");
    EXPECT_NE(head.find(" 200"), std::string::npos) << head;
    EXPECT_NE(head.find(etag), std::string::npos) << head;
    EXPECT_EQ(head.find("hello asset"), std::string::npos) << head;

    const std::string cached = install.CurlWithHead("-H 'If-None-Match: " + etag + "'", "/qzv-l10n/assets/text/hello.txt");
    EXPECT_NE(cached.find(" 304"), std::string::npos) << cached;
    EXPECT_EQ(cached.find("hello asset"), std::string::npos) << cached;

    const std::string missing = install.CurlWithHead("", "/qzv-l10n/assets/text/none.txt");
    EXPECT_EQ(missing.find(" 200"), std::string::npos) << missing;
    const std::string escaping = install.CurlWithHead("--path-as-is", "/qzv-l10n/assets/text/%2e%2e/%2e%2e/hello.txt");
    EXPECT_EQ(escaping.find("hello asset"), std::string::npos) << escaping;
    const std::string linked = install.CurlWithHead("", "/qzv-l10n/assets/text/secret.txt");
    EXPECT_NE(linked.find(" 404"), std::string::npos) << linked;
    EXPECT_EQ(linked.find("not an asset"), std::string::npos) << linked;
    EXPECT_EQ(install.Stop(), 0);
}

TEST(PluginManagerProcessTest, QuickLaunchWaitsForTheLoadRequest)
{
    Install install(kManifest);
    install.Start({"--quick-launch", "--remoting-auth-token=T0k3n"});
    ASSERT_TRUE(install.WaitServing()) << install.Console();
    EXPECT_NE(install.Curl("GET", "/plugin-manager/v1/status").find(R"("state":"NotReady")"), std::string::npos);
    EXPECT_EQ(install.Console().find("Plugin Selection Status:"), std::string::npos);
    install.Curl("POST", "/plugin-manager/v1/load");
    EXPECT_NE(install.Curl("GET", "/plugin-manager/v1/status").find(R"("state":"PluginsInitialized")"),
              std::string::npos);
    install.Curl("POST", "/plugin-manager/v1/load");
    EXPECT_EQ(install.Stop(), 0);
    const std::string console = install.Console();
    const size_t first = console.find("Plugin Selection Status:");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(console.find("Plugin Selection Status:", first + 1), std::string::npos) << "initialised twice";
}

TEST(PluginManagerProcessTest, BrokenManifestEndsTheRunAndAsksTheLauncherForARepair)
{
    const Vesk::Testing::ServerCertificate certificate =
        Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    Vesk::Testing::LoopbackServer launcher([](Vesk::Testing::Connection&) {},
                                           Vesk::Testing::TlsServerOptions::From(certificate));
    Install install(R"({"id": "broken", "plugins": )");
    install.Start({"--headless", "--remoting-auth-token=T0k3n",
                   "--veskclient-app-port=" + std::to_string(launcher.Port()), "--veskclient-auth-token=L4unch"});
    EXPECT_EQ(install.Wait(), 1);
    const std::string console = install.Console();
    EXPECT_NE(console.find("Could not load plugin manifest file plugin-manifest.json because: Error: "),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("Error loading plugin manifest."), std::string::npos);
    EXPECT_NE(console.find("Corrupt data found: plugin_validation"), std::string::npos);
    // The stand-in's certificate is not one the back end trusts: the request reaches it and stops
    // at the handshake.
    EXPECT_GE(launcher.AcceptedCount(), 1);
    EXPECT_EQ(console.find("L4unch"), std::string::npos);
}

}  // namespace
}  // namespace Vesk::Client
