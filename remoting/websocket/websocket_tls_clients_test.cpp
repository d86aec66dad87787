// The road of the UI process on a real server: TLS (a certificate from the test authority), the
// WebSocket upgrade with Basic credentials and the "wamp" subprotocol, the WELCOME, subscriptions
// to "OnJsonApiEvent" and "OnJsonApiEvent_" + the URI's first three segments, and events fired on
// the server. Clients: python3 with the "websockets" module (events in JSON; skipped when the
// module is absent) and the project's own RemotingClient (events in MessagePack).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/conversion/function_registration.h"
#include "foundation/http/certificates.h"
#include "remoting/client/remoting_client.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/transports/testing/websocket_test_fixture.h"
#include "remoting/transports/tls_crypto_provider.h"
#include "remoting/transports/tls_transport.h"
#include "remoting/websocket/websocket_message_protocol.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"

namespace Vesk {
namespace {

constexpr const char* kLobbyEvent = "OnJsonApiEvent_qzv-lobby_v2_lobby";

// A WAMP client over TLS: prints the negotiated subprotocol, the WELCOME, then subscribes to both
// topics, prints "SUBSCRIBED" and prints every event until it has two.
constexpr const char* kPythonClient = R"PY(
import asyncio, base64, json, ssl, sys
import websockets

async def main(port, ca):
    context = ssl.create_default_context(cafile=ca)
    auth = "Basic " + base64.b64encode(b"vesk:token").decode()
    async with websockets.connect("wss://127.0.0.1:%d/" % port, ssl=context, subprotocols=["wamp"],
                                  extra_headers={"Authorization": auth}, open_timeout=10) as ws:
        print("PROTOCOL", ws.subprotocol, flush=True)
        print("WELCOME", await asyncio.wait_for(ws.recv(), 10), flush=True)
        await ws.send(json.dumps([5, "OnJsonApiEvent"]))
        await ws.send(json.dumps([5, sys.argv[3]]))
        print("SUBSCRIBED", flush=True)
        for _ in range(2):
            print("EVENT", await asyncio.wait_for(ws.recv(), 10), flush=True)

asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
)PY";

// The interpreter that has the "websockets" module (the system one first), or empty.
std::string FindPythonWithWebSockets() {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(candidate) + " -c 'import websockets' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            return candidate;
        }
    }
    return {};
}

template <typename F>
std::unique_ptr<BindingCaller> MakeHandler(BindingManager* manager, F function) {
    auto wrapped = [function](const BindingProperty& payload) mutable { function(payload); };
    return std::make_unique<BindingConversionDetail::BindingCallerOf<void(const BindingProperty&), decltype(wrapped)>>(
        nullptr, manager, std::move(wrapped));
}

struct ServerTls {
    Testing::ServerCertificate certificate = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    std::shared_ptr<TlsServerIdentity> identity;
    TlsCryptoProvider provider;
    bool ready = false;

    ServerTls() {
        auto loaded =
            TlsServerIdentity::FromPem(certificate.certificatePem + certificate.caCertificatePem, certificate.keyPem);
        if (loaded.IsFailed()) {
            return;
        }
        identity = *loaded;
        ready = provider.InitTlsContext({"h2", "http/1.1"});
    }

    SecureSocketTransport::Settings Settings() const {
        SecureSocketTransport::Settings settings;
        settings.context = provider.GetTlsContext();
        settings.certificates = identity->Certificates();
        settings.privateKey = identity->PrivateKey();
        settings.requireClientCertificate = false;
        return settings;
    }
};

class TlsClientsTest : public Testing::WebSocketServerTest {
protected:
    void SetUp() override {
        WebSocketServerTest::SetUp();
        ASSERT_TRUE(tls.ready);
        lobbyEvent = server->DeclareEvent(kLobbyEvent, nullptr).event;
        server->SetSubscriptionObserver(
            [this](RemotingServer&, const std::string&, uint32_t, bool subscribed) { subscribes += subscribed ? 1 : 0; });
        settings.messageHandling.reset();
        settings.secureOnly = true;  // only inside TLS
    }

    bool StartTls() {
        server->AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(tls.Settings()));
        server->AddTransportFactory(std::make_unique<WebSocketMessageTransportFactory>(settings));
        server->SetRequestCallback(dispatcher.Callback());
        if (!server->Start()) {
            return false;
        }
        port = ntohs(server->GetBoundAddress().sin_port);
        return port != 0;
    }

    void Fire(const BindingEvent* event, const char* uri) {
        BindingProperty payload;
        payload["uri"].SetString(uri);
        payload["eventType"].SetString("Update");
        server->OnEvent(*event, payload, 0);
    }

    ServerTls tls;
    const BindingEvent* lobbyEvent = nullptr;
    std::atomic<int> subscribes{0};
};

TEST_F(TlsClientsTest, PythonWampClientSubscribesOverTlsAndReceivesJsonEvents) {
    const std::string python = FindPythonWithWebSockets();
    if (python.empty()) {
        GTEST_SKIP() << "python3 with the 'websockets' module is not installed (Debian package python3-websockets)";
    }
    ASSERT_TRUE(StartTls());
    Testing::TempDir directory;
    const std::string caPath = directory.Path() + "/ca.pem";
    const std::string scriptPath = directory.Path() + "/client.py";
    std::ofstream(caPath) << tls.certificate.caCertificatePem;
    std::ofstream(scriptPath) << kPythonClient;

    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> finished{false};
    const std::string command =
        python + " " + scriptPath + " " + std::to_string(port) + " " + caPath + " " + kLobbyEvent + " 2>&1";
    std::thread reader([&] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
                std::string line(buffer);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                    line.pop_back();
                }
                std::lock_guard lock(mutex);
                lines.push_back(line);
            }
            pclose(pipe);
        }
        finished = true;
    });
    const bool subscribed = Testing::WaitFor([&] { return subscribes.load() == 2 || finished.load(); });
    if (subscribed && !finished) {
        Fire(testEvent, "/chat/v1/me");
        Fire(lobbyEvent, "/qzv-lobby/v2/lobby");
    }
    EXPECT_TRUE(Testing::WaitFor([&] { return finished.load(); }));
    reader.join();

    std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    ASSERT_EQ(lines.size(), 5u) << all;
    EXPECT_EQ(lines[0], "PROTOCOL wamp");
    const BindingResult welcome = ParseJsonToBindingProperty(lines[1].substr(8));
    ASSERT_TRUE(welcome.IsOk()) << lines[1];
    EXPECT_EQ(welcome.value.GetElement(0).GetIntegerOr(-1), 0);
    EXPECT_EQ(welcome.value.GetElement(3).GetStringOr(lines[1]), "WAMP-1.0-VeskRemoting");
    EXPECT_EQ(lines[2], "SUBSCRIBED");
    EXPECT_EQ(lines[3], R"(EVENT [8,"OnJsonApiEvent",{"eventType":"Update","uri":"/chat/v1/me"}])");
    EXPECT_EQ(lines[4], R"(EVENT [8,"OnJsonApiEvent_qzv-lobby_v2_lobby",{"eventType":"Update","uri":"/qzv-lobby/v2/lobby"}])");
}

TEST_F(TlsClientsTest, RemotingClientSubscribesOverTlsAndReceivesMessagePackEvents) {
    ASSERT_TRUE(StartTls());
    CertificateList trusted;
    trusted.AppendPem(tls.certificate.caCertificatePem);
    RemotingClientSettings clientSettings;
    clientSettings.timeoutMs = 5000;
    clientSettings.user = "vesk";
    clientSettings.password = "token";
    clientSettings.subprotocol = "wamp";
    clientSettings.trustedCertificates = trusted.Items();
    clientSettings.format = RemotingSerializedFormat::MsgPack;
    clientSettings.prettyJson = false;
    const std::string uri = "https://127.0.0.1:" + std::to_string(port);

    BindingManager manager;
    RemotingClient client;
    ASSERT_TRUE(client.Connect(uri, uri, &manager, clientSettings));
    std::mutex mutex;
    std::vector<BindingProperty> received;
    ASSERT_FALSE(client.Subscribe(kLobbyEvent, MakeHandler(client.GetBindingManager(),
                                                           [&](const BindingProperty& value) {
                                                               std::lock_guard lock(mutex);
                                                               received.push_back(value);
                                                           }))
                     .IsFailed());
    ASSERT_TRUE(Testing::WaitFor([&] {
        client.Pump(20);
        return subscribes.load() == 1;
    }));
    Fire(testEvent, "/not/subscribed");  // another topic: not delivered
    Fire(lobbyEvent, "/qzv-lobby/v2/lobby");
    ASSERT_TRUE(Testing::WaitFor([&] {
        client.Pump(20);
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(BindingPropertyToJson(received[0], nullptr, nullptr),
              R"({"eventType":"Update","uri":"/qzv-lobby/v2/lobby"})");
}

}  // namespace
}  // namespace Vesk
