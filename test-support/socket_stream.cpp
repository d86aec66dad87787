// Blocking reads and writes with deadlines over non-blocking sockets, plain or through OpenSSL.
#include "test-support/socket_stream.h"

#include "test-support/socket_stream_core.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Vesk::Testing {
namespace Detail {
namespace {

int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    ssize_t sent = ::send(SocketOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    ssize_t received = ::recv(SocketOf(bio), data, static_cast<std::size_t>(length), 0);
    if (received < 0 && WouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vesk test socket");
        BIO_meth_set_write(created, BioWrite);
        BIO_meth_set_read(created, BioRead);
        BIO_meth_set_ctrl(created, BioControl);
        BIO_meth_set_create(created, BioCreate);
        return created;
    }();
    return method;
}

enum class Step { Done, Again, Closed, TimedOut, Failed };

// Classifies the result of an SSL call and, when it must be repeated, waits for the socket.
Step AfterSslCall(SocketStreamCore& core, int result, Deadline deadline, const char* what)
{
    int savedErrno = errno;
    int error = SSL_get_error(core.ssl, result);
    short events = 0;
    switch (error) {
    case SSL_ERROR_NONE:
        return Step::Done;
    case SSL_ERROR_WANT_READ:
        events = POLLIN;
        break;
    case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        break;
    case SSL_ERROR_ZERO_RETURN:
        core.lastError = "connection closed by peer";
        return Step::Closed;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && (savedErrno == 0 || savedErrno == ECONNRESET || savedErrno == EPIPE)) {
            core.lastError = savedErrno == 0 ? "connection closed by peer" : "connection reset by peer";
            return Step::Closed;
        }
        core.lastError = std::string(what) + ": " + (ERR_peek_error() ? OpenSslErrors() : ErrnoText(savedErrno));
        return Step::Failed;
    default: {
        std::string reason = OpenSslErrors();
        long verify = SSL_get_verify_result(core.ssl);
        if (verify != X509_V_OK)
            reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        core.lastError = std::string(what) + ": " + reason;
        return Step::Failed;
    }
    }
    switch (WaitForSocket(core.fd, events, deadline)) {
    case WaitResult::Ready:
        return Step::Again;
    case WaitResult::TimedOut:
        core.lastError = std::string(what) + ": timed out";
        return Step::TimedOut;
    case WaitResult::Failed:
        break;
    }
    core.lastError = std::string(what) + ": " + ErrnoText(errno);
    return Step::Failed;
}

}  // namespace

SocketStreamCore::~SocketStreamCore()
{
    if (ssl)
        SSL_free(ssl);
    if (fd >= 0)
        ::close(fd);
}

void SocketStreamCore::Abort()
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

WaitResult WaitForSocket(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        int result = ::poll(&entry, 1, static_cast<int>(Remaining(deadline).count()));
        if (result > 0)
            return WaitResult::Ready;
        if (result == 0)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            return WaitResult::Failed;
    }
}

void PrepareSocket(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool AttachTls(SocketStreamCore& core, ssl_ctx_st* context, bool serverSide)
{
    core.ssl = SSL_new(context);
    BIO* bio = core.ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        core.lastError = "cannot set up TLS: " + OpenSslErrors();
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(core.fd)));
    SSL_set_bio(core.ssl, bio, bio);
    if (serverSide)
        SSL_set_accept_state(core.ssl);
    else
        SSL_set_connect_state(core.ssl);
    return true;
}

bool Handshake(SocketStreamCore& core, Deadline deadline)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int result = SSL_do_handshake(core.ssl);
        if (result == 1)
            return true;
        switch (AfterSslCall(core, result, deadline, "TLS handshake")) {
        case Step::Again:
            continue;
        case Step::Closed:
            core.lastError = "TLS handshake: " + core.lastError;
            return false;
        default:
            return false;
        }
    }
}

void ConfigureContext(ssl_ctx_st* context)
{
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A peer that closes without close_notify counts as closed: tests care about the bytes.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
}

std::string AlpnWireFormat(const std::vector<std::string>& names)
{
    std::string wire;
    for (const std::string& name : names) {
        if (name.empty() || name.size() > 255)
            return {};
        wire += static_cast<char>(name.size());
        wire += name;
    }
    return wire;
}

std::string OpenSslErrors()
{
    std::string text;
    while (unsigned long error = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(error, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text.empty() ? "unknown TLS error" : text;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace Detail

using Detail::Deadline;
using Detail::SocketStreamCore;

namespace {

// One raw read from the socket or the TLS layer into `out`.
IoResult ReadFromSocket(SocketStreamCore& core, std::string& out, std::size_t maxBytes, Deadline deadline)
{
    std::size_t start = out.size();
    out.resize(start + maxBytes);
    char* target = out.data() + start;
    IoResult result = IoResult::Failed;
    std::size_t received = 0;
    for (;;) {
        if (core.ssl) {
            ERR_clear_error();
            errno = 0;
            int count = SSL_read_ex(core.ssl, target, maxBytes, &received);
            if (count == 1) {
                result = IoResult::Ok;
                break;
            }
            Detail::Step step = Detail::AfterSslCall(core, 0, deadline, "TLS read");
            if (step == Detail::Step::Again)
                continue;
            result = step == Detail::Step::Closed     ? IoResult::Closed
                     : step == Detail::Step::TimedOut ? IoResult::TimedOut
                                                      : IoResult::Failed;
            break;
        }
        ssize_t count = ::recv(core.fd, target, maxBytes, 0);
        if (count > 0) {
            received = static_cast<std::size_t>(count);
            result = IoResult::Ok;
            break;
        }
        if (count == 0 || errno == ECONNRESET) {
            core.lastError = count == 0 ? "connection closed by peer" : "connection reset by peer";
            result = IoResult::Closed;
            break;
        }
        if (!Detail::WouldBlock(errno)) {
            core.lastError = "read: " + Detail::ErrnoText(errno);
            break;
        }
        Detail::WaitResult wait = Detail::WaitForSocket(core.fd, POLLIN, deadline);
        if (wait == Detail::WaitResult::TimedOut) {
            core.lastError = "read: timed out";
            result = IoResult::TimedOut;
            break;
        }
        if (wait == Detail::WaitResult::Failed) {
            core.lastError = "read: " + Detail::ErrnoText(errno);
            break;
        }
    }
    out.resize(start + received);
    return result;
}

// Reads more bytes into core.pending; false (with lastError set) when none can be had.
bool FillPending(SocketStreamCore& core, Deadline deadline)
{
    if (core.closed) {
        core.lastError = "stream is closed";
        return false;
    }
    return ReadFromSocket(core, core.pending, 65536, deadline) == IoResult::Ok;
}

}  // namespace

SocketStream::SocketStream() : core_(std::make_shared<SocketStreamCore>()) {}
SocketStream::SocketStream(std::shared_ptr<SocketStreamCore> core) : core_(std::move(core)) {}
SocketStream::~SocketStream() = default;

void SocketStream::Reset(std::shared_ptr<SocketStreamCore> core) { core_ = std::move(core); }

bool SocketStream::IsOpen() const { return core_->fd >= 0 && !core_->closed; }
bool SocketStream::IsTls() const { return core_->ssl != nullptr; }
const std::string& SocketStream::LastError() const { return core_->lastError; }

IoResult SocketStream::Read(std::string& out, std::size_t maxBytes, IoTimeout timeout)
{
    SocketStreamCore& core = *core_;
    if (maxBytes == 0)
        return IoResult::Ok;
    if (!core.pending.empty()) {
        std::size_t count = std::min(maxBytes, core.pending.size());
        out.append(core.pending, 0, count);
        core.pending.erase(0, count);
        return IoResult::Ok;
    }
    if (!IsOpen()) {
        core.lastError = "stream is closed";
        return IoResult::Failed;
    }
    return ReadFromSocket(core, out, maxBytes, Detail::DeadlineAfter(timeout));
}

std::optional<std::string> SocketStream::ReadExactly(std::size_t count, IoTimeout timeout)
{
    SocketStreamCore& core = *core_;
    Deadline deadline = Detail::DeadlineAfter(timeout);
    while (core.pending.size() < count) {
        if (!FillPending(core, deadline))
            return std::nullopt;
    }
    std::string result = core.pending.substr(0, count);
    core.pending.erase(0, count);
    return result;
}

std::optional<std::string> SocketStream::ReadUntil(std::string_view delimiter, IoTimeout timeout,
                                                   std::size_t maxBytes)
{
    SocketStreamCore& core = *core_;
    Deadline deadline = Detail::DeadlineAfter(timeout);
    std::size_t searchFrom = 0;
    for (;;) {
        std::size_t found = core.pending.find(delimiter, searchFrom);
        if (found != std::string::npos && found + delimiter.size() <= maxBytes) {
            std::string result = core.pending.substr(0, found + delimiter.size());
            core.pending.erase(0, found + delimiter.size());
            return result;
        }
        if (found != std::string::npos || core.pending.size() >= maxBytes) {
            core.lastError = "delimiter not found within " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
        if (core.pending.size() >= delimiter.size())
            searchFrom = core.pending.size() - delimiter.size() + 1;
        if (!FillPending(core, deadline))
            return std::nullopt;
    }
}

std::optional<std::string> SocketStream::ReadUntilClosed(IoTimeout timeout)
{
    SocketStreamCore& core = *core_;
    Deadline deadline = Detail::DeadlineAfter(timeout);
    std::string result = std::move(core.pending);
    core.pending.clear();
    if (core.closed)
        return result;
    for (;;) {
        IoResult read = ReadFromSocket(core, result, 65536, deadline);
        if (read == IoResult::Closed)
            return result;
        if (read != IoResult::Ok)
            return std::nullopt;
    }
}

bool SocketStream::Write(std::string_view data, IoTimeout timeout)
{
    SocketStreamCore& core = *core_;
    if (!IsOpen()) {
        core.lastError = "stream is closed";
        return false;
    }
    Deadline deadline = Detail::DeadlineAfter(timeout);
    while (!data.empty()) {
        if (core.ssl) {
            ERR_clear_error();
            errno = 0;
            std::size_t written = 0;
            if (SSL_write_ex(core.ssl, data.data(), data.size(), &written) == 1) {
                data.remove_prefix(written);
                continue;
            }
            Detail::Step step = Detail::AfterSslCall(core, 0, deadline, "TLS write");
            if (step == Detail::Step::Again)
                continue;
            return false;
        }
        ssize_t sent = ::send(core.fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (!Detail::WouldBlock(errno)) {
            core.lastError = "write: " + Detail::ErrnoText(errno);
            return false;
        }
        Detail::WaitResult wait = Detail::WaitForSocket(core.fd, POLLOUT, deadline);
        if (wait != Detail::WaitResult::Ready) {
            core.lastError = wait == Detail::WaitResult::TimedOut ? "write: timed out"
                                                                  : "write: " + Detail::ErrnoText(errno);
            return false;
        }
    }
    return true;
}

void SocketStream::Close()
{
    SocketStreamCore& core = *core_;
    if (core.fd < 0 || core.closed)
        return;
    core.closed = true;
    if (core.ssl && SSL_is_init_finished(core.ssl)) {
        ERR_clear_error();
        SSL_shutdown(core.ssl);  // best effort: the socket is non-blocking
        ERR_clear_error();
    }
    ::shutdown(core.fd, SHUT_RDWR);
}

std::string SocketStream::NegotiatedAlpn() const
{
    if (!core_->ssl)
        return {};
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(core_->ssl, &protocol, &length);
    return protocol ? std::string(reinterpret_cast<const char*>(protocol), length) : std::string();
}

}  // namespace Vesk::Testing
