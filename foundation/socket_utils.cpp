// BSD-socket forms of the socket helpers.
#include "foundation/socket_utils.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vesk {

int StartupWinsock()
{
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

bool CleanupWinsock()
{
    return true;
}

int ResolveIPv4Address(sockaddr_in& address, const char* host, unsigned port)
{
    // A dotted address needs no resolver: getaddrinfo asks the name services (netlink, nscd)
    // even for those, milliseconds while the process starts.
    in_addr numeric {};
    if (host != nullptr && port <= 65535 && inet_pton(AF_INET, host, &numeric) == 1) {
        sockaddr_in found {};
        found.sin_family = AF_INET;
        found.sin_port = htons(static_cast<uint16_t>(port));
        found.sin_addr = numeric;
        address = found;
        return 0;
    }
    char service[16];
    std::snprintf(service, sizeof(service), "%i", static_cast<int>(port));

    addrinfo* results = nullptr;
    const int error = getaddrinfo(host, service, nullptr, &results);
    if (error != 0)
        return error;

    int status = kHostNotFound;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(&address, entry->ai_addr, sizeof(sockaddr_in));
            status = 0;
            break;
        }
    }
    freeaddrinfo(results);
    return status;
}

SocketHandle CreateTcpSocket()
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return descriptor < 0 ? kInvalidSocket : descriptor;
}

bool ConnectSocket(SocketHandle socket, const sockaddr_in& address)
{
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool CloseSocket(SocketHandle socket)
{
    return close(socket) == 0;
}

ssize_t SendOnSocket(SocketHandle socket, const void* data, size_t size)
{
    for (;;) {
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent;
    }
}

bool WaitSocketReadable(SocketHandle socket, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        pollfd entry{socket, POLLIN, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        // Like a read set: end of stream and errors count as readable, a recv will not block.
        return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

}  // namespace Vesk
