// POSIX forms of the server loop's socket calls.
#include "remoting/server/remoting_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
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

SocketWaitSet::SocketWaitSet() : waitHandle(epoll_create1(EPOLL_CLOEXEC)) {}

SocketWaitSet::~SocketWaitSet() {
    if (waitHandle >= 0) {
        close(waitHandle);
    }
}

SocketWaitSet::Registration* SocketWaitSet::Find(SocketHandle socket) {
    if (socket < 0) {
        return nullptr;
    }
    const size_t index = static_cast<size_t>(socket);
    if (index >= bySocket.size()) {
        bySocket.resize(index + 1);
    }
    return &bySocket[index];
}

void SocketWaitSet::Forget(SocketHandle socket) {
    if (waitHandle < 0 || socket < 0 || static_cast<size_t>(socket) >= bySocket.size()) {
        return;
    }
    Registration& registration = bySocket[static_cast<size_t>(socket)];
    if (registration.present) {
        epoll_ctl(waitHandle, EPOLL_CTL_DEL, socket, nullptr);
        registration = Registration{};
    }
}

int SocketWaitSet::Wait(std::vector<SocketWaitEntry>& entries, int timeoutMs, int& error) {
    if (waitHandle < 0) {
        return WaitForSockets(entries, timeoutMs, error);
    }
    ++pass;
    for (size_t i = 0; i < entries.size(); ++i) {
        SocketWaitEntry& entry = entries[i];
        entry.readable = false;
        entry.writable = false;
        entry.failed = false;
        Registration* registration = Find(entry.socket);
        if (registration == nullptr) {
            continue;  // as poll does with a negative descriptor
        }
        const uint32_t events = (entry.wantRead ? EPOLLIN : 0u) | (entry.wantWrite ? EPOLLOUT : 0u);
        if (!registration->present || registration->events != events) {
            epoll_event change{};
            change.events = events;
            change.data.fd = entry.socket;
            int changed = epoll_ctl(waitHandle, registration->present ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, entry.socket,
                                    &change);
            if (changed != 0 && errno == ENOENT) {
                changed = epoll_ctl(waitHandle, EPOLL_CTL_ADD, entry.socket, &change);
            } else if (changed != 0 && errno == EEXIST) {
                changed = epoll_ctl(waitHandle, EPOLL_CTL_MOD, entry.socket, &change);
            }
            if (changed != 0) {
                // Not a descriptor the kernel can watch: reported as failed, as poll reports POLLNVAL.
                entry.failed = true;
                entry.readable = entry.wantRead;
                entry.writable = entry.wantWrite;
                *registration = Registration{};
                continue;
            }
            if (!registration->present) {
                watched.push_back(entry.socket);
            }
            registration->present = true;
            registration->events = events;
        }
        registration->pass = pass;
        registration->index = i;
    }
    // Sockets no longer listed stop being watched.
    size_t kept = 0;
    for (SocketHandle socket : watched) {
        Registration& registration = bySocket[static_cast<size_t>(socket)];
        if (!registration.present) {
            continue;
        }
        if (registration.pass != pass) {
            epoll_ctl(waitHandle, EPOLL_CTL_DEL, socket, nullptr);
            registration = Registration{};
            continue;
        }
        watched[kept++] = socket;
    }
    watched.resize(kept);

    int alreadyFailed = 0;
    for (const SocketWaitEntry& entry : entries) {
        alreadyFailed += entry.failed ? 1 : 0;
    }
    const size_t capacity = std::max<size_t>(entries.size(), 1);
    readyEvents.resize(capacity * sizeof(epoll_event));
    auto* events = reinterpret_cast<epoll_event*>(readyEvents.data());
    const int ready =
        epoll_wait(waitHandle, events, static_cast<int>(capacity), alreadyFailed > 0 ? 0 : timeoutMs);
    if (ready < 0) {
        error = errno;
        if (error == EINTR) {
            return alreadyFailed;
        }
        return -1;
    }
    error = 0;
    int reported = alreadyFailed;
    for (int i = 0; i < ready; ++i) {
        const SocketHandle socket = events[i].data.fd;
        if (socket < 0 || static_cast<size_t>(socket) >= bySocket.size()) {
            continue;
        }
        const Registration& registration = bySocket[static_cast<size_t>(socket)];
        if (!registration.present || registration.pass != pass || registration.index >= entries.size()) {
            continue;
        }
        SocketWaitEntry& entry = entries[registration.index];
        const uint32_t happened = events[i].events;
        entry.failed = (happened & (EPOLLERR | EPOLLHUP)) != 0;
        // A hang-up or error is reported to whoever reads or writes next.
        entry.readable = entry.wantRead && ((happened & EPOLLIN) != 0 || entry.failed);
        entry.writable = entry.wantWrite && ((happened & EPOLLOUT) != 0 || entry.failed);
        ++reported;
    }
    return reported;
}

std::string FormatPeerAddress(const sockaddr_in& address) {
    const uint32_t host = ntohl(address.sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (host >> 24) & 0xFFu, (host >> 16) & 0xFFu,
                  (host >> 8) & 0xFFu, host & 0xFFu, static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

}  // namespace Vesk
