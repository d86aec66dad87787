// Internals shared by socket_stream.cpp, loopback_server.cpp and loopback_client.cpp: the
// socket and TLS state behind a SocketStream, and the waits with a deadline it is built on.
// Not for tests to include.
#pragma once

#include "test-support/socket_stream.h"

#include <chrono>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace Vesk::Testing::Detail {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineAfter(IoTimeout timeout) { return Clock::now() + timeout; }
inline IoTimeout Remaining(Deadline deadline)
{
    auto left = std::chrono::ceil<IoTimeout>(deadline - Clock::now());
    return left.count() > 0 ? left : IoTimeout(0);
}

struct SocketStreamCore {
    explicit SocketStreamCore(int socket = -1) : fd(socket) {}
    ~SocketStreamCore();
    SocketStreamCore(const SocketStreamCore&) = delete;
    SocketStreamCore& operator=(const SocketStreamCore&) = delete;

    // Wakes a thread blocked on this socket (it sees the connection end). Safe from any thread
    // while the core is alive: the descriptor is only closed by the destructor.
    void Abort();

    int fd;
    ssl_st* ssl = nullptr;
    std::string pending;  // bytes read past what the caller asked for
    std::string lastError;
    bool closed = false;
};

enum class WaitResult { Ready, TimedOut, Failed };
// Waits for poll events on the socket; Ready also when the socket reports hang-up or error.
WaitResult WaitForSocket(int fd, short events, Deadline deadline);

// Makes the socket non-blocking with TCP_NODELAY.
void PrepareSocket(int fd);

// Attaches TLS to the core's socket with a BIO that sends with MSG_NOSIGNAL, so a closed peer
// never raises SIGPIPE. The SSL object takes its own reference on the context.
bool AttachTls(SocketStreamCore& core, ssl_ctx_st* context, bool serverSide);
// Runs the TLS handshake to its end; on failure the reason is in core.lastError.
bool Handshake(SocketStreamCore& core, Deadline deadline);

// The options every context of these helpers gets (partial writes, tolerant EOF).
void ConfigureContext(ssl_ctx_st* context);
// Turns a list of protocol names into the ALPN wire format; empty when a name is too long.
std::string AlpnWireFormat(const std::vector<std::string>& names);
// The pending OpenSSL errors of this thread as text (the queue is cleared).
std::string OpenSslErrors();
std::string ErrnoText(int error);

}  // namespace Vesk::Testing::Detail
