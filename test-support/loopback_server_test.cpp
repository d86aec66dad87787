#include "test-support/loopback_server.h"

#include "test-support/loopback_client.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

using namespace Vesk::Testing;
using namespace std::chrono_literals;

namespace {

// Reads "<length>\n" and then that many bytes, and sends the bytes back; until the client closes.
void EchoSizedMessages(Connection& connection)
{
    while (std::optional<std::string> header = connection.ReadUntil("\n")) {
        std::optional<std::string> payload = connection.ReadExactly(std::stoul(*header));
        if (!payload || !connection.Write(*payload))
            return;
    }
}

bool SendSized(SocketStream& stream, const std::string& payload)
{
    return stream.Write(std::to_string(payload.size()) + "\n" + payload);
}

std::string LargePayload()
{
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    return payload;
}

}  // namespace

TEST(LoopbackServer, TlsEchoNegotiatesAlpnAndVerifiesEveryKindOfName)
{
    ServerCertificate certificate = TestCertificateAuthority::Shared().IssueServerCertificate({"extra.test", "::1"});
    std::mutex mutex;
    std::string serverAlpn, serverName;
    LoopbackServer server(
        [&](Connection& connection) {
            {
                std::lock_guard lock(mutex);
                serverAlpn = connection.NegotiatedAlpn();
                serverName = connection.ServerName();
            }
            EchoSizedMessages(connection);
        },
        TlsServerOptions::From(certificate, {"h2", "http/1.1"}));

    struct Row {
        std::string serverName;
        std::vector<std::string> clientAlpn;
        std::string expectedAlpn;
        std::string expectedSni;
    };
    const Row rows[] = {
        {"localhost", {"http/1.1", "h2"}, "h2", "localhost"},  // the server's preference wins
        {"127.0.0.1", {"http/1.1"}, "http/1.1", ""},            // IP address: no SNI
        {"extra.test", {"spdy/1"}, "", "extra.test"},           // no common protocol: no ALPN
        {"::1", {}, "", ""},
    };
    const std::string large = LargePayload();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.serverName);
        TlsClient client({.trustedCaPem = certificate.caCertificatePem,
                          .serverName = row.serverName,
                          .alpnProtocols = row.clientAlpn});
        ASSERT_TRUE(client.Connect(server.Port())) << client.LastError();
        EXPECT_TRUE(client.IsTls());
        EXPECT_EQ(client.NegotiatedAlpn(), row.expectedAlpn);

        ASSERT_TRUE(SendSized(client, "ping"));
        EXPECT_EQ(client.ReadExactly(4), "ping");
        // Large enough to need many partial TLS writes and reads on both sides.
        ASSERT_TRUE(SendSized(client, large)) << client.LastError();
        std::optional<std::string> echoed = client.ReadExactly(large.size());
        ASSERT_TRUE(echoed) << client.LastError();
        EXPECT_TRUE(*echoed == large);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(serverAlpn, row.expectedAlpn);
            EXPECT_EQ(serverName, row.expectedSni);
        }
        client.Close();
    }
}

TEST(LoopbackServer, TlsClientRejectsUntrustedCertificateOrWrongName)
{
    ServerCertificate certificate = TestCertificateAuthority::Shared().IssueServerCertificate();
    TestCertificateAuthority otherAuthority("Other Test CA");
    std::atomic<int> handled{0};
    TlsClient trusting({.trustedCaPem = certificate.caCertificatePem});
    {
        LoopbackServer server([&](Connection&) { ++handled; }, TlsServerOptions::From(certificate));
        struct Row {
            std::string trustedCaPem;
            std::string serverName;
            std::string expectedError;
        };
        const Row rows[] = {
            {otherAuthority.CertificatePem(), "localhost", "unable to get local issuer certificate"},
            {certificate.caCertificatePem, "other.test", "hostname mismatch"},
            {certificate.caCertificatePem, "127.0.0.2", "IP address mismatch"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.serverName);
            TlsClient client({.trustedCaPem = row.trustedCaPem, .serverName = row.serverName});
            EXPECT_FALSE(client.Connect(server.Port()));
            EXPECT_NE(client.LastError().find("certificate verify failed"), std::string::npos) << client.LastError();
            EXPECT_NE(client.LastError().find(row.expectedError), std::string::npos) << client.LastError();
            EXPECT_FALSE(client.IsOpen());
            EXPECT_FALSE(client.Write("x"));
        }
        // The same server is fine for a client that trusts its CA.
        EXPECT_TRUE(trusting.Connect(server.Port())) << trusting.LastError();
        EXPECT_EQ(trusting.ReadUntilClosed(), "");
    }
    EXPECT_EQ(handled, 1);
    // Writing to a peer that is gone fails, without SIGPIPE ending the test process.
    EXPECT_TRUE(WaitFor([&] { return !trusting.Write("late"); })) << trusting.LastError();
}

TEST(LoopbackServer, PlainTcpKeepsBytesPastTheDelimiterAndReportsEndAndTimeOut)
{
    LoopbackServer server([](Connection& connection) {
        EXPECT_FALSE(connection.IsTls());
        EXPECT_EQ(connection.ReadUntil("\r\n"), "one\r\n");
        EXPECT_EQ(connection.ReadUntil("\r\n"), "two\r\n");
        EXPECT_EQ(connection.ReadExactly(3), "thr");
        std::string rest;
        while (rest.size() < 2 && connection.Read(rest, 2 - rest.size()) == IoResult::Ok) {
        }
        EXPECT_EQ(rest, "ee");
        // A delimiter split across two writes of the client.
        EXPECT_EQ(connection.ReadUntil("\r\n"), "four\r\n");
        EXPECT_EQ(connection.ReadUntil("\n", kIoTimeout, 4), std::nullopt);
        connection.Write("bye");
    });
    EXPECT_EQ(server.AcceptedCount(), 0);

    TcpClient client;
    ASSERT_TRUE(client.Connect(server.Port())) << client.LastError();
    EXPECT_FALSE(client.IsTls());
    std::string nothing;
    EXPECT_EQ(client.Read(nothing, 10, 20ms), IoResult::TimedOut);
    ASSERT_TRUE(client.Write("one\r\ntwo\r\nthree"));
    ASSERT_TRUE(client.Write("four\r"));
    ASSERT_TRUE(client.Write("\nlonger than four"));
    EXPECT_EQ(client.ReadUntilClosed(), "bye");
    std::string after;
    EXPECT_EQ(client.Read(after), IoResult::Closed);
    EXPECT_EQ(server.AcceptedCount(), 1);
}

TEST(LoopbackServer, ConnectFailsWhenNothingListens)
{
    std::uint16_t port = 0;
    {
        LoopbackServer server([](Connection&) {});
        port = server.Port();
    }
    TcpClient client;
    EXPECT_FALSE(client.Connect(port));
    EXPECT_NE(client.LastError().find("refused"), std::string::npos) << client.LastError();
    EXPECT_FALSE(client.IsOpen());
}

TEST(LoopbackServer, StopsPromptlyWhileClientsAreConnected)
{
    // A handler blocked in a long read, and a TLS connection stuck before its handshake.
    std::atomic<bool> handlerReading{false};
    std::atomic<int> handlerResult{-1};
    std::optional<LoopbackServer> plain(std::in_place, [&](Connection& connection) {
        handlerReading = true;
        std::string data;
        handlerResult = static_cast<int>(connection.Read(data, 100, std::chrono::minutes(5)));
    });
    ServerCertificate certificate = TestCertificateAuthority::Shared().IssueServerCertificate();
    std::optional<LoopbackServer> tls(std::in_place, [](Connection&) { ADD_FAILURE() << "no handshake happened"; },
                                      TlsServerOptions::From(certificate));

    TcpClient plainClient, silentClient;
    ASSERT_TRUE(plainClient.Connect(plain->Port()));
    ASSERT_TRUE(silentClient.Connect(tls->Port()));
    ASSERT_TRUE(WaitFor([&] { return handlerReading.load(); }));
    ASSERT_TRUE(WaitFor([&] { return tls->AcceptedCount() == 1; }));

    auto started = std::chrono::steady_clock::now();
    plain.reset();
    tls.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(handlerResult, static_cast<int>(IoResult::Closed));
    EXPECT_EQ(plainClient.ReadUntilClosed(), "");
    EXPECT_EQ(silentClient.ReadUntilClosed(), "");
}
