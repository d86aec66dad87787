// The built executable with the messaging-service plug-in against the launcher stand-in on
// 127.0.0.1 (TLS from the local authority named in "system.yaml", Basic credentials from
// "--veskclient-auth-token"): the state route answers the stand-in's state, a message route makes
// the stand-in listen, a pushed message reaches a WAMP client of the local API as a Create and is
// acknowledged to the stand-in, and the state is "Disconnected" once the stand-in has stopped.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/function_registration.h"
#include "foundation/http/certificates.h"
#include "plugin-manager/testing/launcher_stand_in.h"
#include "remoting/client/remoting_client.h"
#include "test-support/client_process.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

constexpr char kWallets[] = "/vesk-messaging-service/v1/message/cap/v1/wallets";
constexpr char kMessageTopic[] = "OnJsonApiEvent_vesk-messaging-service_v1_message";

BindingProperty TextValue(const std::string& text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

// The certificate of the back end's local API, made at its first start under the install's data
// folder.
std::string FindLocalApiCertificate(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.path().filename() == "remoting-cert.pem")
            return Testing::TempDir::ReadFile(entry.path().string());
    }
    return {};
}

// Collects the events of one topic from a WAMP client of the back end's local API.
class WampSubscriber {
public:
    bool Connect(const std::string& baseUrl, const std::string& certificatePem)
    {
        trusted.AppendPem(certificatePem);
        RemotingClientSettings settings;
        settings.timeoutMs = 5000;
        settings.user = "vesk";
        settings.password = "T0k3n";
        settings.subprotocol = "wamp";
        settings.trustedCertificates = trusted.Items();
        settings.format = RemotingSerializedFormat::MsgPack;
        settings.prettyJson = false;
        return client.Connect(baseUrl, baseUrl, &manager, settings);
    }
    bool Subscribe(const std::string& topic)
    {
        auto record = [this](const BindingProperty& value) {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(value);
        };
        auto handler = std::make_unique<BindingConversionDetail::BindingCallerOf<void(const BindingProperty&), decltype(record)>>(
            nullptr, client.GetBindingManager(), std::move(record));
        return !client.Subscribe(topic, std::move(handler)).IsFailed();
    }
    // Pumps until an event matches; false at the deadline.
    bool WaitFor(const std::function<bool(const BindingProperty&)>& match, std::chrono::milliseconds deadline)
    {
        return Testing::WaitFor(
            [&] {
                client.Pump(20);
                std::lock_guard<std::mutex> hold(lock);
                for (const BindingProperty& event : events) {
                    if (match(event))
                        return true;
                }
                return false;
            },
            deadline);
    }
    void Pump(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
            client.Pump(20);
    }

private:
    CertificateList trusted;
    BindingManager manager;
    RemotingClient client;
    std::mutex lock;
    std::vector<BindingProperty> events;
};

TEST(MessagingProcess, TheBuiltExecutableRelaysTheLaunchersMessagingPlugin)
{
    Client::Testing::LauncherStandIn launcher;
    launcher.RequireCredentials("vesk", "L4unch");
    launcher.SetResource("/vesk-messaging-service/v1/state", TextValue("Connected"));
    launcher.SetScript([](const Client::Testing::LauncherRequest& request) {
        if (request.method == "GET")
            return Client::Testing::LauncherAnswer{"404 Not Found", "application/json", R"({"message":"none"})"};
        return Client::Testing::LauncherAnswer{"204 No Content", "application/json", ""};
    });

    Testing::TempDir dir;
    dir.WriteFile("launcher-ca.pem", launcher.CaPem());
    dir.WriteFile("system.yaml", "app:\n  app_name: TestApp\n  log_dir: testlogs\n"
                                 "local_identity:\n  authority_certificate: launcher-ca.pem\n"
                                 "default_region: R1\nregion_data:\n  R1:\n    default_locale: en_US\n"
                                 "    available_locales: [en_US]\n");
    dir.WriteFile("Plugins/plugin-manifest.json", R"({"id": "messaging", "preloaded_plugins": [], "plugins": [
        {"name": "vqx-be-services-api"}, {"name": "vqx-be-vesk-messaging-service"}]})");
    Testing::ClientInstall install(dir.Path());
    Testing::ClientProcess run(install, {"--headless", "--remoting-auth-token=T0k3n",
                                         "--veskclient-app-port=" + std::to_string(launcher.Port()),
                                         "--veskclient-auth-token=L4unch"});
    const auto logs = [&] { return run.Output() + install.Logs(); };
    ASSERT_TRUE(run.WaitServing()) << logs();
    const auto curl = [&](const std::string& path) {
        return Testing::Curl("-u vesk:T0k3n " + run.BaseUrl() + path);
    };
    // Connected, and the plug-in has followed the launcher's resources since.
    ASSERT_TRUE(Testing::WaitFor([&] { return logs().find("External Connection State: 2") != std::string::npos; }, 30s))
        << logs();
    Testing::CurlAnswer state = curl("/vesk-messaging-service/v1/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body, R"("Connected")");

    WampSubscriber subscriber;
    ASSERT_TRUE(subscriber.Connect(run.BaseUrl(), FindLocalApiCertificate(dir.Path())));
    ASSERT_TRUE(subscriber.Subscribe(kMessageTopic));
    subscriber.Pump(300ms);

    const Testing::CurlAnswer listen = curl(kWallets);
    EXPECT_EQ(listen.status, 404);
    EXPECT_NE(listen.body.find("Invalid function"), std::string::npos) << listen.body;
    const auto launcherSaw = [&](const std::string& start) {
        for (const std::string& request : launcher.Requests()) {
            if (request.rfind(start, 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(launcherSaw(std::string("GET ") + kWallets + " Basic "));
    ASSERT_TRUE(Testing::WaitFor(
        [&] {
            const std::vector<std::string> wamp = launcher.Wamp();
            return std::find(wamp.begin(), wamp.end(), std::string("subscribe ") + kMessageTopic) != wamp.end();
        },
        20s));

    BindingProperty message = BindingProperty::NewStructure();
    message["id"].SetString("m-42");
    message["resource"].SetString("cap/v1/wallets");
    message["service"].SetString("cap");
    message["version"].SetString("1.0");
    message["timestamp"].SetSigned(1700000000123);
    message["payload"].SetString(R"({"balance":5})");
    message["ackRequired"].SetBool(true);
    launcher.PublishResource(kWallets, "Create", message);
    EXPECT_TRUE(subscriber.WaitFor(
        [](const BindingProperty& event) {
            return event.GetMember("uri").ToString() == kWallets && event.GetMember("eventType").ToString() == "Create" &&
                   event.GetMember("data").GetMember("id").ToString() == "m-42" &&
                   event.GetMember("data").GetMember("payload").ToString() == R"({"balance":5})";
        },
        20s));
    EXPECT_TRUE(Testing::WaitFor([&] { return launcherSaw(R"(POST /vesk-messaging-service/v1/acknowledge Basic )"); }, 20s));
    size_t acknowledgements = 0;
    for (const std::string& request : launcher.Requests()) {
        if (request.rfind("POST /vesk-messaging-service/v1/acknowledge ", 0) == 0) {
            ++acknowledgements;
            EXPECT_NE(request.find(R"({"id":"m-42"})"), std::string::npos) << request;
        }
    }
    EXPECT_EQ(acknowledgements, 1u);

    launcher.Stop();
    state = curl("/vesk-messaging-service/v1/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.body, R"("Disconnected")");
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_EQ(logs().find("L4unch"), std::string::npos);
}

}  // namespace
}  // namespace Vesk
