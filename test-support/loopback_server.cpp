// The accept loop waits on the listening socket and an eventfd that the destructor signals;
// each connection's socket stays open until its thread is joined, so the destructor can shut
// every one down from its own thread without racing a close.
#include "test-support/loopback_server.h"

#include "test-support/socket_stream_core.h"
#include "test-support/test_ca.h"

#include <atomic>
#include <cerrno>
#include <list>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Vesk::Testing {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("LoopbackServer: " + what); }

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
               unsigned int offeredLength, void* argument)
{
    const std::string& preferred = *static_cast<const std::string*>(argument);
    unsigned char* selected = nullptr;
    unsigned char selectedLength = 0;
    if (SSL_select_next_proto(&selected, &selectedLength, reinterpret_cast<const unsigned char*>(preferred.data()),
                              static_cast<unsigned int>(preferred.size()), offered,
                              offeredLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    *outLength = selectedLength;
    return SSL_TLSEXT_ERR_OK;
}

void LoadCertificateAndKey(SSL_CTX* context, const TlsServerOptions& tls)
{
    BIO* certificates = BIO_new_mem_buf(tls.certificatePem.data(), static_cast<int>(tls.certificatePem.size()));
    X509* leaf = certificates ? PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr) : nullptr;
    bool ok = leaf && SSL_CTX_use_certificate(context, leaf) == 1;
    X509_free(leaf);
    while (ok) {
        X509* chain = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
        if (chain == nullptr)
            break;
        ok = SSL_CTX_add0_chain_cert(context, chain) == 1;
        if (!ok)
            X509_free(chain);
    }
    BIO_free(certificates);
    if (!ok)
        Fail("bad server certificate: " + Detail::OpenSslErrors());
    ERR_clear_error();  // the end of the PEM text leaves a "no start line" error

    BIO* keyText = BIO_new_mem_buf(tls.keyPem.data(), static_cast<int>(tls.keyPem.size()));
    EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
    ok = key && SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(key);
    BIO_free(keyText);
    if (!ok)
        Fail("bad server key: " + Detail::OpenSslErrors());
}

}  // namespace

TlsServerOptions TlsServerOptions::From(const ServerCertificate& certificate, std::vector<std::string> alpnProtocols)
{
    return TlsServerOptions{certificate.certificatePem, certificate.keyPem, std::move(alpnProtocols)};
}

Connection::Connection(std::shared_ptr<Detail::SocketStreamCore> core) : SocketStream(std::move(core)) {}

std::string Connection::ServerName() const
{
    if (!Core().ssl)
        return {};
    const char* name = SSL_get_servername(Core().ssl, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

struct LoopbackServer::Impl {
    struct Slot {
        std::shared_ptr<Detail::SocketStreamCore> core;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    Handler handler;
    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::string alpnWire;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::list<Slot> slots;  // touched by the accept thread, then by the destructor once it is joined
    std::thread acceptThread;

    void Listen();
    void AcceptLoop();
    void Serve(Slot& slot);
    void ReapFinished();
    void Stop();
};

void LoopbackServer::Impl::Listen()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        Fail("socket: " + Detail::ErrnoText(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, SOMAXCONN) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("cannot listen on 127.0.0.1: " + Detail::ErrnoText(errno));
    port = ntohs(address.sin_port);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        Fail("eventfd: " + Detail::ErrnoText(errno));
}

void LoopbackServer::Impl::AcceptLoop()
{
    while (!stopping) {
        pollfd waits[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "LoopbackServer: poll: " << Detail::ErrnoText(errno);
            return;
        }
        if (stopping)
            return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;  // the client gave up already, or a transient error
        ++accepted;
        ReapFinished();
        Detail::PrepareSocket(fd);
        Slot& slot = slots.emplace_back();
        slot.core = std::make_shared<Detail::SocketStreamCore>(fd);
        slot.thread = std::thread([this, &slot] {
            Serve(slot);
            slot.done = true;
        });
    }
}

void LoopbackServer::Impl::Serve(Slot& slot)
{
    Connection connection(slot.core);
    if (context && !(Detail::AttachTls(*slot.core, context.get(), true) &&
                     Detail::Handshake(*slot.core, Detail::DeadlineAfter(kIoTimeout))))
        return;  // the client's side of the test sees and reports the failure
    try {
        handler(connection);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "LoopbackServer: connection handler threw: " << error.what();
    } catch (...) {
        ADD_FAILURE() << "LoopbackServer: connection handler threw";
    }
    connection.Close();
}

void LoopbackServer::Impl::ReapFinished()
{
    for (auto slot = slots.begin(); slot != slots.end();) {
        if (slot->done) {
            slot->thread.join();
            slot = slots.erase(slot);
        } else {
            ++slot;
        }
    }
}

void LoopbackServer::Impl::Stop()
{
    stopping = true;
    if (acceptThread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
        acceptThread.join();
    }
    for (Slot& slot : slots)
        slot.core->Abort();
    for (Slot& slot : slots)
        slot.thread.join();
    slots.clear();
    if (listenFd >= 0)
        ::close(listenFd);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>())
{
    impl_->handler = std::move(handler);
    try {
        impl_->Listen();
    } catch (...) {
        impl_->Stop();
        throw;
    }
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

LoopbackServer::LoopbackServer(Handler handler, TlsServerOptions tls) : impl_(std::make_unique<Impl>())
{
    impl_->handler = std::move(handler);
    try {
        impl_->context.reset(SSL_CTX_new(TLS_server_method()));
        if (!impl_->context)
            Fail("SSL_CTX_new: " + Detail::OpenSslErrors());
        Detail::ConfigureContext(impl_->context.get());
        LoadCertificateAndKey(impl_->context.get(), tls);
        if (!tls.alpnProtocols.empty()) {
            impl_->alpnWire = Detail::AlpnWireFormat(tls.alpnProtocols);
            if (impl_->alpnWire.empty())
                Fail("bad ALPN protocol name");
            SSL_CTX_set_alpn_select_cb(impl_->context.get(), SelectAlpn, &impl_->alpnWire);
        }
        impl_->Listen();
    } catch (...) {
        impl_->Stop();
        throw;
    }
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { impl_->Stop(); }

std::uint16_t LoopbackServer::Port() const { return impl_->port; }
int LoopbackServer::AcceptedCount() const { return impl_->accepted; }

}  // namespace Vesk::Testing
