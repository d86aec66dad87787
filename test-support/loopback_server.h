// A real TCP server on 127.0.0.1 with an ephemeral port, plain or TLS, that runs a test's
// handler for each connection on a thread of its own. Used as the peer of client code under
// test, and as a small fake of a remote service.
#pragma once

#include "test-support/socket_stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Testing {

struct ServerCertificate;

struct TlsServerOptions {
    std::string certificatePem{};  // the leaf first; further certificates form the chain
    std::string keyPem{};
    // Offered in this order of preference, e.g. {"h2", "http/1.1"}; when the client offers
    // none of them the handshake goes on without ALPN.
    std::vector<std::string> alpnProtocols{};

    static TlsServerOptions From(const ServerCertificate& certificate, std::vector<std::string> alpnProtocols = {});
};

// The server's end of one accepted connection; TLS is already negotiated when the handler runs.
class Connection : public SocketStream {
public:
    explicit Connection(std::shared_ptr<Detail::SocketStreamCore> core);
    // The host name the client sent in SNI; empty without TLS or SNI.
    std::string ServerName() const;
};

class LoopbackServer {
public:
    // Runs on the connection's own thread. When it returns, the connection is closed. It must
    // return once reads or writes on the connection fail, which is how the server stops it.
    // A handler that throws fails the running test.
    using Handler = std::function<void(Connection&)>;

    // Listens at once; throws std::runtime_error when it cannot (or the TLS options are bad).
    explicit LoopbackServer(Handler handler);
    LoopbackServer(Handler handler, TlsServerOptions tls);
    // Stops accepting, ends every open connection and joins all threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const;
    // Connections accepted so far (TLS ones count before their handshake).
    int AcceptedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Vesk::Testing
