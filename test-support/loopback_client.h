// Clients for servers under test on 127.0.0.1: plain TCP and TLS with real verification.
//
//   TlsClient client({.trustedCaPem = TestCertificateAuthority::Shared().CertificatePem(),
//                     .alpnProtocols = {"h2"}});
//   ASSERT_TRUE(client.Connect(port)) << client.LastError();
#pragma once

#include "test-support/http_exchange.h"
#include "test-support/socket_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vesk::Testing {

class TcpClient : public SocketStream {
public:
    // Connects to 127.0.0.1:port; false (see LastError) when refused or timed out. A stream
    // that was connected before is dropped first.
    bool Connect(std::uint16_t port, IoTimeout timeout = kIoTimeout);
};

struct TlsClientOptions {
    std::string trustedCaPem{};  // the only roots trusted; one or more PEM certificates
    // Checked against the server certificate; sent as SNI unless it is an IP address.
    std::string serverName = "localhost";
    std::vector<std::string> alpnProtocols{};
    bool verifyPeer = true;
};

class TlsClient : public SocketStream {
public:
    explicit TlsClient(TlsClientOptions options);

    // Connects and completes the handshake, verifying the chain and the name unless
    // verifyPeer is false; false (see LastError) on any failure.
    bool Connect(std::uint16_t port, IoTimeout timeout = kIoTimeout);

private:
    TlsClientOptions options_;
};

}  // namespace Vesk::Testing
