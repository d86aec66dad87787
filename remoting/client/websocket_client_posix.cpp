// The outbound client's socket calls on POSIX: a non-blocking connect with a time-out (poll, then
// SO_ERROR, since a refused connection shows as writeable), waits on one socket and error texts.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/log_message.h"
#include "foundation/system_info.h"
#include "remoting/client/client_socket.h"
#include "remoting/client/client_websocket_transport.h"

namespace Vesk {

namespace ClientSocket {

WaitResult Wait(int socket, int timeoutMs, bool read, bool write, bool exception) {
    WaitResult result;
    pollfd descriptor{};
    descriptor.fd = socket;
    descriptor.events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | (exception ? POLLPRI : 0));
    result.returned = poll(&descriptor, 1, timeoutMs);
    if (result.returned < 0) {
        result.error = errno;
        return result;
    }
    if (result.returned == 0) {
        return result;
    }
    if ((descriptor.revents & POLLNVAL) != 0) {
        result.returned = -1;
        result.error = EBADF;
        return result;
    }
    const bool broken = (descriptor.revents & (POLLERR | POLLHUP)) != 0;
    result.readable = read && ((descriptor.revents & POLLIN) != 0 || broken);
    result.writeable = write && ((descriptor.revents & POLLOUT) != 0 || broken);
    result.exceptional = exception && (descriptor.revents & POLLPRI) != 0;
    return result;
}

bool IsRetryError(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

void Close(int socket) {
    close(socket);
}

int LastError() {
    return errno;
}

std::string ErrorText(int error) {
    char buffer[1024];
    FormatSystemError(static_cast<uint32_t>(error), buffer, sizeof(buffer));
    return buffer;
}

}  // namespace ClientSocket

int RemotingClientTransport::ConnectSocket(const sockaddr_in& address, uint32_t timeoutMs) {
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socketHandle < 0) {
        const int error = errno;
        LogMessage(kLogLevelWarning, kLogCategoryNet | kLogCategoryDbg,
                   "RemotingClientTransport: Couldn't create socket, socket() returned: %i with errno: %i: %s",
                   socketHandle, error, ClientSocket::ErrorText(error).c_str());
        return -1;
    }
    // Non-blocking for the socket's whole life: every later read and write waits first.
    const int flags = fcntl(socketHandle, F_GETFL, 0);
    fcntl(socketHandle, F_SETFL, flags | O_NONBLOCK);
    // Small messages leave at once instead of waiting for the acknowledgement of the last one.
    const int on = 1;
    setsockopt(socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    const int connected = connect(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (connected == 0) {
        return socketHandle;
    }
    const int connectError = errno;
    if (connectError != EINPROGRESS && connectError != EINTR) {
        LogMessage(kLogLevelWarning, kLogCategoryNet | kLogCategoryDbg,
                   "RemotingClientTransport: Couldn't connect to host, connect() returned: %i with errno: %i: %s",
                   connected, connectError, ClientSocket::ErrorText(connectError).c_str());
        close(socketHandle);
        return -1;
    }

    // Wait for the connection, restarting after signals with the time that is left.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ClientSocket::WaitResult waited;
    for (;;) {
        int waitMs = -1;
        if (timeoutMs != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        waited = ClientSocket::Wait(socketHandle, waitMs, false, true, false);
        if (waited.returned < 0 && waited.error == EINTR) {
            continue;
        }
        break;
    }

    if (waited.returned == 0) {
        LogMessage(kLogLevelOkay, kLogCategoryNet | kLogCategoryGen,
                   "RemotingClientTransport: Couldn't connect to host, select() timed out after %ums.", timeoutMs);
        close(socketHandle);
        return -1;
    }
    int socketError = waited.error;
    if (waited.returned > 0) {
        // Writeable means the attempt ended; SO_ERROR tells whether it succeeded.
        socklen_t length = sizeof(socketError);
        if (getsockopt(socketHandle, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
            socketError = errno;
        }
        if (socketError == 0) {
            return socketHandle;
        }
    }
    LogMessage(kLogLevelWarning, kLogCategoryNet | kLogCategoryDbg,
               "RemotingClientTransport: Couldn't connect to host, select() returned: %i with errno: %i: %s",
               waited.returned, socketError, ClientSocket::ErrorText(socketError).c_str());
    close(socketHandle);
    return -1;
}

}  // namespace Vesk
