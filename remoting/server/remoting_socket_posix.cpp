// POSIX forms of the server loop's socket calls.
#include "remoting/server/remoting_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace Vesk {
namespace {

bool IsTryAgain(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

SocketResult Classify(ssize_t returned, int error, bool isReceive) {
    SocketResult result;
    result.returned = static_cast<int32_t>(returned);
    if (returned < 0) {
        result.error = error;
        result.status = IsTryAgain(error) ? SocketResult::TryAgain : SocketResult::Failed;
        return result;
    }
    result.byteCount = static_cast<int32_t>(returned);
    result.status = (isReceive && returned == 0) ? SocketResult::Closed : SocketResult::Done;
    return result;
}

}  // namespace

SocketHandle CreateBoundSocket(const sockaddr_in& address, const char*& failedCall, int& error) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) {
        failedCall = "socket";
        error = errno;
        return kInvalidSocket;
    }
    const int one = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        failedCall = "bind";
        error = errno;
        close(descriptor);
        return kInvalidSocket;
    }
    return descriptor;
}

int ListenOnSocket(SocketHandle socket, int backlog) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    return listen(socket, backlog) == 0 ? 0 : errno;
}

sockaddr_in GetSocketAddress(SocketHandle socket) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    socklen_t length = sizeof(address);
    if (socket == kInvalidSocket || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::memset(&address, 0, sizeof(address));
    }
    return address;
}

SocketHandle AcceptConnection(SocketHandle listener, sockaddr_in& peer, int& error) {
    std::memset(&peer, 0, sizeof(peer));
    socklen_t length = sizeof(peer);
    const int descriptor =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return kInvalidSocket;
    }
    // Answers leave at once: with Nagle's algorithm a response written in two pieces waits for
    // the peer's delayed acknowledgement (about 40 ms on Linux).
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    error = 0;
    return descriptor;
}

SocketResult ReceiveFromSocket(SocketHandle socket, void* buffer, size_t size) {
    const ssize_t received = recv(socket, buffer, size, 0);
    return Classify(received, received < 0 ? errno : 0, true);
}

SocketResult SendToSocket(SocketHandle socket, const void* data, size_t size) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    return Classify(sent, sent < 0 ? errno : 0, false);
}

void ShutdownSending(SocketHandle socket) {
    shutdown(socket, SHUT_WR);
}

int WaitForSockets(std::vector<SocketWaitEntry>& entries, int timeoutMs, int& error) {
    // Only the server loop waits here; its list is kept between waits.
    thread_local std::vector<pollfd> descriptors;
    descriptors.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        descriptors[i].fd = entries[i].socket;
        descriptors[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                                   (entries[i].wantWrite ? POLLOUT : 0));
        descriptors[i].revents = 0;
    }
    const int ready = poll(descriptors.data(), descriptors.size(), timeoutMs);
    if (ready < 0) {
        error = errno;
        if (error == EINTR) {
            return 0;
        }
        return -1;
    }
    error = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const short happened = descriptors[i].revents;
        entries[i].failed = (happened & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // A hang-up or error is reported to whoever reads or writes next.
        entries[i].readable = entries[i].wantRead && ((happened & POLLIN) != 0 || entries[i].failed);
        entries[i].writable = entries[i].wantWrite && ((happened & POLLOUT) != 0 || entries[i].failed);
    }
    return ready;
}

std::string FormatPeerAddress(const sockaddr_in& address) {
    const uint32_t host = ntohl(address.sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (host >> 24) & 0xFFu, (host >> 16) & 0xFFu,
                  (host >> 8) & 0xFFu, host & 0xFFu, static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

}  // namespace Vesk
