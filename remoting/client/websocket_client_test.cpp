// Tests of the outbound WebSocket client against hand-written WebSocket peers on 127.0.0.1:
// URI splitting, the TCP connect, TLS with certificate checks, the opening handshake, frames both
// ways, pings, the close handshake and the size limits.
#include <arpa/inet.h>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/http/certificates.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/client/client_websocket_transport.h"
#include "remoting/client/testing/websocket_test_peer.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::AcceptUpgrade;
using Testing::ClientFrame;
using Testing::ClosePayload;
using Testing::Connection;
using Testing::LogCapture;
using Testing::LoopbackServer;
using Testing::ReadClientFrame;
using Testing::ServerFrame;
using Testing::UpgradeRequest;

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

RemotingClientSettings PlainSettings(RemotingSerializedFormat::Type format = RemotingSerializedFormat::MsgPack) {
    RemotingClientSettings settings;
    settings.timeoutMs = 5000;
    settings.format = format;
    settings.prettyJson = false;
    return settings;
}

std::string PlainUri(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string PackedBytes(const BindingProperty& value) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeMessagePack(bytes, value, nullptr, false));
    return std::string(bytes.begin(), bytes.end());
}

BindingProperty DecodeBytes(const std::string& bytes) {
    uint64_t stop = 0;
    BindingResult result = DecodeMessagePack(bytes.data(), bytes.size(), stop);
    EXPECT_TRUE(result.IsOk());
    return std::move(result.value);
}

// ---- URIs ----------------------------------------------------------------------------------------

TEST(SplitUriTest, Table) {
    struct Row {
        const char* uri;
        bool ok;
        const char* scheme;
        const char* host;
        int32_t port;
        const char* path;  // "<unchanged>" when no path is given
    };
    const Row rows[] = {
        {"wss://127.0.0.1/a/b", true, "wss", "127.0.0.1", 443, "a/b"},
        {"http://127.0.0.1", true, "http", "127.0.0.1", 80, "<unchanged>"},
        {"ws://host", true, "ws", "host", 80, "<unchanged>"},
        {"https://127.0.0.1:50123msgpack", true, "https", "127.0.0.1", 50123, "<unchanged>"},
        {"https://127.0.0.1:50123/msgpack", true, "https", "127.0.0.1", 50123, "msgpack"},
        {"https://127.0.0.1:x/", true, "https", "127.0.0.1", 0, ""},
        {"ftp://127.0.0.1/", false, "", "", 0, ""},
        {"https://:443/", false, "", "", 0, ""},
        {"https://127.0.0.1:/", false, "", "", 0, ""},
        {"https://", false, "", "", 0, ""},
        {"://127.0.0.1", false, "", "", 0, ""},
        {"127.0.0.1:80", false, "", "", 0, ""},
        {"ws", false, "", "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        std::string scheme;
        std::string host;
        std::string path = "<unchanged>";
        int32_t port = -1;
        ASSERT_EQ(SplitUri(row.uri, scheme, host, port, path), row.ok);
        if (row.ok) {
            EXPECT_EQ(scheme, row.scheme);
            EXPECT_EQ(host, row.host);
            EXPECT_EQ(port, row.port);
            EXPECT_EQ(path, row.path);
        }
    }
}

TEST(SplitUriTest, HandshakeUriPutsTheFormatIntoThePath) {
    struct Row {
        const char* uri;
        RemotingSerializedFormat::Type format;
        const char* handshakeUri;
        const char* path;
    };
    const Row rows[] = {
        {"https://127.0.0.1:50123", RemotingSerializedFormat::MsgPack, "https://127.0.0.1:50123/msgpack", "msgpack"},
        {"https://127.0.0.1:50123/", RemotingSerializedFormat::Json, "https://127.0.0.1:50123/json", "json"},
        {"wss://localhost", RemotingSerializedFormat::Yaml, "wss://localhost/yaml", "yaml"},
        {"https://127.0.0.1:50123", RemotingSerializedFormat::None, "https://127.0.0.1:50123", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        const std::string handshakeUri = ClientWebSocketTransport::HandshakeUri(row.uri, row.format);
        EXPECT_EQ(handshakeUri, row.handshakeUri);
        std::string scheme;
        std::string host;
        std::string path;
        int32_t port = 0;
        ASSERT_TRUE(SplitUri(handshakeUri, scheme, host, port, path));
        EXPECT_EQ(path, row.path);
    }
}

TEST(SocketReadinessNameTest, Table) {
    const std::pair<int32_t, const char*> rows[] = {
        {0, "Unknown"},      {1, "invalid"},           {2, "TimedOut"},
        {4, "Writeable"},    {8, "Readable"},          {12, "Readable|Writeable"},
        {16, "Exceptable"},  {20, "Writeable|Exceptable"}, {24, "Readable|Exceptable"},
        {28, "Readable|Writeable|Exceptable"}, {3, "invalid"}, {-1, "invalid"},
    };
    for (const auto& [value, name] : rows) {
        SCOPED_TRACE(value);
        EXPECT_STREQ(SocketReadinessName(value), name);
    }
}

// ---- TCP connect ---------------------------------------------------------------------------------

TEST(ConnectSocketTest, RefusedConnectionIsReported) {
    // A port that was just free: bind, read the port, close.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);

    LogCapture log;
    EXPECT_EQ(RemotingClientTransport::ConnectSocket(address, 2000), -1);
    EXPECT_TRUE(log.Contains("RemotingClientTransport: Couldn't connect to host, select() returned: 1 with errno: 111"))
        << ::testing::PrintToString(log.Snapshot());
}

TEST(ConnectSocketTest, TimesOutWhenTheServerNeverAnswers) {
    // A listener that accepts nothing: once its queue is full, further SYNs are dropped.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_EQ(listen(listener, 0), 0);

    LogCapture log;
    std::vector<int> opened;
    int timedOut = 0;
    for (int attempt = 0; attempt < 8 && timedOut == 0; ++attempt) {
        const int socket = RemotingClientTransport::ConnectSocket(address, 150);
        if (socket == -1) {
            ++timedOut;
        } else {
            opened.push_back(socket);
        }
    }
    for (const int socket : opened) {
        close(socket);
    }
    close(listener);
    EXPECT_EQ(timedOut, 1);
    EXPECT_TRUE(log.Contains("RemotingClientTransport: Couldn't connect to host, select() timed out after 150ms."));
}

// ---- TLS -----------------------------------------------------------------------------------------

class ClientTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        certificate = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
        trusted.AppendPem(Testing::TestCertificateAuthority::Shared().CertificatePem());
    }

    RemotingClientSettings TlsSettings() {
        RemotingClientSettings settings = PlainSettings();
        settings.user = "vesk";
        settings.password = "pw";
        settings.trustedCertificates = trusted.Items();
        return settings;
    }

    Testing::ServerCertificate certificate;
    CertificateList trusted;
};

TEST_F(ClientTlsTest, ConnectsVerifiesAndExchangesMessages) {
    std::promise<UpgradeRequest> requestSeen;
    std::promise<std::string> sniSeen;
    std::promise<ClientFrame> frameSeen;
    BindingProperty event = BindingProperty::NewCollection();
    event.AppendElement().SetSigned(8);
    event.AppendElement().SetString("OnJsonApiEvent");
    event.AppendElement()["data"].SetString("payload");
    const std::string eventBytes = PackedBytes(event);

    LoopbackServer server(
        [&](Connection& connection) {
            sniSeen.set_value(connection.ServerName());
            auto request = AcceptUpgrade(connection);
            if (!request) {
                return;
            }
            requestSeen.set_value(*request);
            connection.Write(ServerFrame(2, eventBytes));
            if (auto frame = ReadClientFrame(connection)) {
                frameSeen.set_value(*frame);
            }
            ReadClientFrame(connection);  // until the client goes
        },
        Testing::TlsServerOptions::From(certificate));

    const std::string uri = "https://127.0.0.1:" + std::to_string(server.Port());
    ClientWebSocketTransport transport;
    ASSERT_TRUE(transport.Connect(TlsSettings(), LoopbackAddress(server.Port()), uri, uri, nullptr));
    EXPECT_TRUE(transport.GetClient().IsTls());

    const UpgradeRequest request = requestSeen.get_future().get();
    EXPECT_EQ(sniSeen.get_future().get(), "127.0.0.1");
    EXPECT_EQ(request.requestLine, "GET /msgpack HTTP/1.1");
    EXPECT_EQ(request.Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(request.Header("origin"), uri);
    EXPECT_EQ(request.Header("authorization"), "Basic dmVzazpwdw==");
    EXPECT_EQ(request.Header("sec-websocket-version"), "13");
    EXPECT_EQ(request.headers.count("sec-websocket-protocol"), 0u);
    const auto nonce = Base64DecodeBytes(request.Header("sec-websocket-key"));
    ASSERT_TRUE(nonce.has_value());
    EXPECT_EQ(nonce->size(), 16u);

    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.HasValue()) << received.GetFailure().ToString();
    EXPECT_TRUE(*received == event);

    BindingProperty subscribe = BindingProperty::NewCollection();
    subscribe.AppendElement().SetSigned(5);
    subscribe.AppendElement().SetString("OnJsonApiEvent");
    ASSERT_TRUE(transport.Send(subscribe));
    const ClientFrame frame = frameSeen.get_future().get();
    EXPECT_TRUE(frame.masked);
    EXPECT_TRUE(frame.fin);
    EXPECT_EQ(frame.opcode, 2);
    EXPECT_TRUE(DecodeBytes(frame.payload) == subscribe);
}

TEST_F(ClientTlsTest, ServerWithoutTrustedCertificateIsRefused) {
    Testing::TestCertificateAuthority otherAuthority("Other CA");
    CertificateList other;
    other.AppendPem(otherAuthority.CertificatePem());
    struct Row {
        const char* name;
        std::vector<x509_st*> trust;
    };
    const Row rows[] = {{"no trusted certificate", {}}, {"another authority", other.Items()}};
    LoopbackServer server([](Connection& connection) { AcceptUpgrade(connection); },
                          Testing::TlsServerOptions::From(certificate));
    const std::string uri = "https://127.0.0.1:" + std::to_string(server.Port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        RemotingClientSettings settings = TlsSettings();
        settings.trustedCertificates = row.trust;
        ClientWebSocketTransport transport;
        EXPECT_FALSE(transport.Connect(settings, LoopbackAddress(server.Port()), uri, uri, nullptr));
        EXPECT_FALSE(transport.IsConnected());
        EXPECT_TRUE(log.Contains("certificate verify failed")) << ::testing::PrintToString(log.Snapshot());
    }
}

TEST_F(ClientTlsTest, CertificateAlreadyInTheStoreAndSwitchedOffVerificationIsLogged) {
    LoopbackServer server([](Connection& connection) {
        AcceptUpgrade(connection);
        ReadClientFrame(connection);
    }, Testing::TlsServerOptions::From(certificate));
    const std::string uri = "https://127.0.0.1:" + std::to_string(server.Port());

    RemotingClientSettings twice = TlsSettings();
    twice.trustedCertificates.push_back(trusted[0]);
    ClientWebSocketTransport first;
    EXPECT_TRUE(first.Connect(twice, LoopbackAddress(server.Port()), uri, uri, nullptr));

    LogCapture log;
    RemotingClientSettings unverified = TlsSettings();
    unverified.trustedCertificates.clear();
    unverified.verifyPeer = false;
    ClientWebSocketTransport second;
    EXPECT_TRUE(second.Connect(unverified, LoopbackAddress(server.Port()), uri, uri, nullptr));
    EXPECT_TRUE(log.Contains("Server certificate verification is switched off for 127.0.0.1."));
}

// ---- Opening handshake -----------------------------------------------------------------------------

TEST(ClientHandshakeTest, ResponseTable) {
    struct Row {
        const char* name;
        std::string (*response)(const UpgradeRequest&);
        bool ok;
        const char* subprotocol;
    };
    static const auto accept = [](const UpgradeRequest& request) {
        return Testing::AcceptValueFor(request.Header("sec-websocket-key"));
    };
    const Row rows[] = {
        {"correct", [](const UpgradeRequest& r) { return Testing::SwitchingProtocolsResponse(r); }, true, ""},
        {"upgrade in other case",
         [](const UpgradeRequest& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept(r) + "\r\n\r\n";
         },
         true, ""},
        {"connection with a list",
         [](const UpgradeRequest& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept(r) + "\r\n\r\n";
         },
         false, ""},
        {"accept value in other case",
         [](const UpgradeRequest& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + ToUpperCopy(accept(r)) + "\r\n\r\n";
         },
         false, ""},
        {"wrong accept value",
         [](const UpgradeRequest&) {
             return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
         },
         false, ""},
        {"not 101",
         [](const UpgradeRequest&) { return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"); },
         false, ""},
        {"no blank line within 4095 bytes",
         [](const UpgradeRequest& r) {
             return Testing::SwitchingProtocolsResponse(r).substr(0, 60) + "X-Filler: " + std::string(4100, 'a');
         },
         false, ""},
        {"subprotocol answered",
         [](const UpgradeRequest& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Protocol: WAMP\r\nSec-WebSocket-Accept: " + accept(r) + "\r\n\r\n";
         },
         true, "wamp"},
        {"subprotocol missing", [](const UpgradeRequest& r) { return Testing::SwitchingProtocolsResponse(r); }, false,
         "wamp"},
    };
    std::set<std::string> keys;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::promise<UpgradeRequest> seen;
        LoopbackServer server([&](Connection& connection) {
            auto request = Testing::ReadUpgradeRequest(connection);
            if (!request) {
                return;
            }
            connection.Write(row.response(*request));
            seen.set_value(*request);
            ReadClientFrame(connection);
        });
        RemotingClientSettings settings = PlainSettings();
        settings.subprotocol = row.subprotocol;
        LogCapture log;
        ClientWebSocketTransport transport;
        EXPECT_EQ(transport.Connect(settings, LoopbackAddress(server.Port()), PlainUri(server.Port()), "o", nullptr),
                  row.ok);
        const UpgradeRequest request = seen.get_future().get();
        keys.insert(request.Header("sec-websocket-key"));
        EXPECT_EQ(request.Header("sec-websocket-protocol"), row.subprotocol);
        EXPECT_EQ(request.headers.count("authorization"), 0u);
        if (!row.ok) {
            EXPECT_TRUE(log.Contains("ClientWebSocketTransport: failed handshake, server response: "));
        }
    }
    // A fresh unpredictable nonce for every handshake.
    EXPECT_EQ(keys.size(), std::size(rows));
}

TEST(ClientHandshakeTest, NoAuthorizationWithoutUserAndFramesAfterTheResponseAreKept) {
    BindingProperty hello = BindingProperty::NewCollection();
    hello.AppendElement().SetSigned(0);
    std::promise<UpgradeRequest> seen;
    LoopbackServer server([&](Connection& connection) {
        auto request = Testing::ReadUpgradeRequest(connection);
        if (!request) {
            return;
        }
        seen.set_value(*request);
        // The first frame in the same write as the response.
        connection.Write(Testing::SwitchingProtocolsResponse(*request) + ServerFrame(2, PackedBytes(hello)));
        ReadClientFrame(connection);
    });
    RemotingClientSettings settings = PlainSettings();
    settings.password = "secret";
    ClientWebSocketTransport transport;
    ASSERT_TRUE(transport.Connect(settings, LoopbackAddress(server.Port()), PlainUri(server.Port()), "o", nullptr));
    EXPECT_EQ(seen.get_future().get().headers.count("authorization"), 0u);
    auto received = transport.Receive(0);
    ASSERT_TRUE(received.HasValue());
    EXPECT_TRUE(*received == hello);
}

// ---- Frames, pings, close ----------------------------------------------------------------------------

// A plain WebSocket peer that runs a script after the upgrade and reports the client's frames.
class ClientProtocolTest : public ::testing::Test {
protected:
    using Script = std::function<void(Connection&)>;

    void Start(Script script, RemotingClientSettings settings = PlainSettings()) {
        server = std::make_unique<LoopbackServer>([script](Connection& connection) {
            if (!AcceptUpgrade(connection)) {
                return;
            }
            script(connection);
        });
        ASSERT_TRUE(transport.Connect(settings, LoopbackAddress(server->Port()), PlainUri(server->Port()), "o", nullptr));
    }

    // Collects the client's frames until the connection ends (call from the script).
    void CollectFrames(Connection& connection) {
        while (auto frame = ReadClientFrame(connection)) {
            std::lock_guard<std::mutex> guard(mutex);
            frames.push_back(*frame);
            if (frame->opcode == 8) {
                break;
            }
        }
    }

    std::vector<ClientFrame> Frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return frames;
    }

    bool WaitForFrames(size_t count) {
        return Testing::WaitFor([&] { return Frames().size() >= count; });
    }

    // Destroyed in reverse: the transport closes first, then the server joins its thread, whose
    // script still uses the frame list.
    std::mutex mutex;
    std::vector<ClientFrame> frames;
    std::unique_ptr<LoopbackServer> server;
    ClientWebSocketTransport transport;
};

TEST_F(ClientProtocolTest, PingBetweenFragmentsIsAnsweredAndTheMessageGoesOn) {
    BindingProperty value = BindingProperty::NewStructure();
    value["text"].SetString(std::string(300, 'x'));
    const std::string bytes = PackedBytes(value);
    Start([&, bytes](Connection& connection) {
        connection.Write(ServerFrame(2, bytes.substr(0, 100), false) + ServerFrame(9, "abc") +
                         ServerFrame(0, bytes.substr(100), true));
        CollectFrames(connection);
    });
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.HasValue());
    EXPECT_TRUE(*received == value);
    // The pong leaves with the next write: Receive writes pending output before it waits.
    EXPECT_FALSE(transport.Receive(50).HasValue());
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].opcode, 10);
    EXPECT_EQ(Frames()[0].payload, "abc");
    EXPECT_TRUE(Frames()[0].masked);
}

TEST_F(ClientProtocolTest, PingWithTooLargePayloadClosesWith1002) {
    Start([&](Connection& connection) {
        connection.Write(ServerFrame(9, std::string(126, 'p')));
        CollectFrames(connection);
    });
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.IsFailed());
    EXPECT_STREQ(received.GetFailure().GetMessage(), "Error reading message");
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].CloseStatus(), 1002);
}

TEST(ClientCloseTest, CloseFrameTable) {
    struct Row {
        const char* name;
        std::string payload;
        uint16_t answer;
    };
    const Row rows[] = {
        {"empty", "", 1000},
        {"one byte", std::string(1, '\x03'), 1002},
        {"1005", ClosePayload(1005), 1002},
        {"1006", ClosePayload(1006), 1002},
        {"2999", ClosePayload(2999), 1002},
        {"4000 bye", ClosePayload(4000, "bye"), 4000},
        {"1000 reason not UTF-8", ClosePayload(1000, "\xff"), 1002},
        {"1001", ClosePayload(1001), 1001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::promise<std::optional<ClientFrame>> answer;
        LoopbackServer server([&](Connection& connection) {
            if (!AcceptUpgrade(connection)) {
                return;
            }
            connection.Write(ServerFrame(8, row.payload));
            answer.set_value(ReadClientFrame(connection));
        });
        ClientWebSocketTransport transport;
        ASSERT_TRUE(
            transport.Connect(PlainSettings(), LoopbackAddress(server.Port()), PlainUri(server.Port()), "o", nullptr));
        auto received = transport.Receive(5000);
        ASSERT_TRUE(received.IsFailed());
        EXPECT_STREQ(received.GetFailure().GetMessage(), "Error reading message");
        EXPECT_FALSE(transport.IsConnected());
        const auto frame = answer.get_future().get();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->opcode, 8);
        EXPECT_EQ(frame->CloseStatus(), row.answer);
        EXPECT_STREQ(transport.Receive(0).GetFailure().GetMessage(), "Disconnected");
    }
}

TEST_F(ClientProtocolTest, ServerThatClosesMidMessageIsAReceiveError) {
    Start([](Connection& connection) {
        connection.Write(ServerFrame(2, "\x92\x08", false));
        connection.Close();
    });
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.IsFailed());
    EXPECT_STREQ(received.GetFailure().GetMessage(), "Error receiving data");
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_FALSE(transport.Send(BindingProperty()));
}

TEST_F(ClientProtocolTest, FrameAboveTheMaximumClosesWith1009) {
    Start([&](Connection& connection) {
        connection.Write(ServerFrame(2, std::string(65537, 'a')));
        CollectFrames(connection);
    });
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.IsFailed());
    EXPECT_STREQ(received.GetFailure().GetMessage(), "Error reading message");
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].CloseStatus(), 1009);
}

TEST_F(ClientProtocolTest, MessageAboveTheCapClosesWith1009) {
    EXPECT_EQ(kWebSocketClientMaxMessageSize, 16u * 1024 * 1024);
    RemotingClientSettings settings = PlainSettings();
    settings.maxMessageSize = 150000;
    Start(
        [&](Connection& connection) {
            // Three frames of 60000 bytes: each one is acceptable, the message is not.
            const std::string chunk(60000, 'a');
            connection.Write(ServerFrame(2, chunk, false) + ServerFrame(0, chunk, false) + ServerFrame(0, chunk, true));
            CollectFrames(connection);
        },
        settings);
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.IsFailed());
    EXPECT_STREQ(received.GetFailure().GetMessage(), "Error reading message");
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].CloseStatus(), 1009);
}

TEST_F(ClientProtocolTest, MessageThatDoesNotParseClosesWith1003) {
    Start([&](Connection& connection) {
        connection.Write(ServerFrame(1, "[1,2]") + ServerFrame(2, "\xc1"));
        CollectFrames(connection);
    });
    // A JSON text parsed as MessagePack reads as its first byte (a fixnum); bytes after it are ignored.
    auto first = transport.Receive(5000);
    ASSERT_TRUE(first.HasValue());
    EXPECT_EQ(first->GetIntegerOr(-1), 0x5b);
    auto second = transport.Receive(5000);
    ASSERT_TRUE(second.IsFailed());
    EXPECT_TRUE(second.GetFailure().HasMessage());
    EXPECT_FALSE(transport.IsConnected());
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].CloseStatus(), 1003);
}

TEST_F(ClientProtocolTest, OutboundMessagesAreSplitMaskedAndCheckedForUtf8) {
    Start([&](Connection& connection) { CollectFrames(connection); });
    WebSocketClient& client = transport.GetClient();
    client.SendMessage("\xff", 1, true);
    EXPECT_FALSE(client.HasPendingOutput());

    const std::string large(65537, 'b');
    client.SendMessage(large.data(), large.size(), false);
    // Receive writes the queue before it waits.
    EXPECT_FALSE(transport.Receive(100).HasValue());
    ASSERT_TRUE(WaitForFrames(2));
    const auto sent = Frames();
    EXPECT_EQ(sent[0].opcode, 2);
    EXPECT_FALSE(sent[0].fin);
    EXPECT_EQ(sent[0].payload.size(), 65536u);
    EXPECT_EQ(sent[1].opcode, 0);
    EXPECT_TRUE(sent[1].fin);
    EXPECT_EQ(sent[1].payload, "b");
    EXPECT_TRUE(sent[0].masked && sent[1].masked);
}

TEST_F(ClientProtocolTest, ReceiveWithoutMessageTimesOutAndStaysConnected) {
    Start([&](Connection& connection) { CollectFrames(connection); });
    for (const uint32_t timeout : {0u, 30u}) {
        SCOPED_TRACE(timeout);
        auto received = transport.Receive(timeout);
        ASSERT_TRUE(received.IsFailed());
        EXPECT_FALSE(received.GetFailure().HasMessage());
        EXPECT_TRUE(transport.IsConnected());
    }
}

TEST_F(ClientProtocolTest, JsonMessagesTravelAsText) {
    Start([&](Connection& connection) {
        connection.Write(ServerFrame(1, "{\"a\":[1,2]}"));
        CollectFrames(connection);
    }, PlainSettings(RemotingSerializedFormat::Json));
    auto received = transport.Receive(5000);
    ASSERT_TRUE(received.HasValue());
    EXPECT_EQ(received->GetMember("a").GetElement(1).GetIntegerOr(0), 2);
    BindingProperty message = BindingProperty::NewCollection();
    message.AppendElement().SetSigned(6);
    message.AppendElement().SetString("t");
    ASSERT_TRUE(transport.Send(message));
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_EQ(Frames()[0].opcode, 1);
    EXPECT_EQ(Frames()[0].payload, "[6,\"t\"]");
}

}  // namespace
}  // namespace Vesk
