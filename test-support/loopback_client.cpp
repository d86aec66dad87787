// Non-blocking connect with a deadline, then an optional TLS handshake on the same socket.
#include "test-support/loopback_client.h"

#include "test-support/socket_stream_core.h"

#include <cerrno>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Vesk::Testing {
namespace {

// A connected core, or one with fd -1 and the reason in lastError.
std::shared_ptr<Detail::SocketStreamCore> ConnectTcp(std::uint16_t port, Detail::Deadline deadline)
{
    auto core = std::make_shared<Detail::SocketStreamCore>();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        core->lastError = "socket: " + Detail::ErrnoText(errno);
        return core;
    }
    Detail::PrepareSocket(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            switch (Detail::WaitForSocket(fd, POLLOUT, deadline)) {
            case Detail::WaitResult::Ready: {
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                break;
            }
            case Detail::WaitResult::TimedOut:
                error = ETIMEDOUT;
                break;
            case Detail::WaitResult::Failed:
                error = errno;
                break;
            }
        }
    }
    if (error != 0) {
        ::close(fd);
        core->lastError = "connect to 127.0.0.1:" + std::to_string(port) + ": " + Detail::ErrnoText(error);
        return core;
    }
    core->fd = fd;
    return core;
}

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

bool TrustCertificates(SSL_CTX* context, const std::string& pem)
{
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    while (X509* certificate = text ? PEM_read_bio_X509(text, nullptr, nullptr, nullptr) : nullptr) {
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    BIO_free(text);
    ERR_clear_error();
    return added > 0;
}

}  // namespace

bool TcpClient::Connect(std::uint16_t port, IoTimeout timeout)
{
    Reset(ConnectTcp(port, Detail::DeadlineAfter(timeout)));
    return IsOpen();
}

TlsClient::TlsClient(TlsClientOptions options) : options_(std::move(options)) {}

bool TlsClient::Connect(std::uint16_t port, IoTimeout timeout)
{
    Detail::Deadline deadline = Detail::DeadlineAfter(timeout);
    auto core = ConnectTcp(port, deadline);
    Reset(core);
    if (core->fd < 0)
        return false;
    auto fail = [&](const std::string& reason) {
        core->lastError = reason;
        core->closed = true;
        return false;
    };

    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return fail("SSL_CTX_new: " + Detail::OpenSslErrors());
    Detail::ConfigureContext(context.get());
    if (options_.verifyPeer) {
        if (!TrustCertificates(context.get(), options_.trustedCaPem))
            return fail("no trusted CA certificate given");
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    }
    if (!Detail::AttachTls(*core, context.get(), false))
        return fail(core->lastError);

    const std::string& name = options_.serverName;
    unsigned char address[16];
    bool isAddress = inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
    if (!name.empty() && !isAddress && SSL_set_tlsext_host_name(core->ssl, name.c_str()) != 1)
        return fail("cannot set SNI: " + Detail::OpenSslErrors());
    if (options_.verifyPeer && !name.empty()) {
        X509_VERIFY_PARAM* parameters = SSL_get0_param(core->ssl);
        bool set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) == 1;
        if (!set)
            return fail("cannot set the name to verify: " + Detail::OpenSslErrors());
    }
    if (!options_.alpnProtocols.empty()) {
        std::string wire = Detail::AlpnWireFormat(options_.alpnProtocols);
        // SSL_set_alpn_protos returns 0 on success.
        if (wire.empty() || SSL_set_alpn_protos(core->ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                                                static_cast<unsigned int>(wire.size())) != 0)
            return fail("bad ALPN protocol list");
    }
    if (!Detail::Handshake(*core, deadline)) {
        core->closed = true;
        return false;
    }
    return true;
}

}  // namespace Vesk::Testing
