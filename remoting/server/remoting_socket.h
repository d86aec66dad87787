// The socket calls of the local API server's loop: the listening socket, accepting, non-blocking
// reads and writes, half-closing and the poll wait. The loop works only through these, so that the
// platform-shaped contract (descriptors, error numbers) stays in one file (remoting_socket_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "foundation/socket_utils.h"

namespace Vesk {

// The classified outcome of one socket call.
struct SocketResult {
    enum Status : int32_t {
        Done = 0,
        TryAgain = 1,  // EINTR or EWOULDBLOCK: nothing happened, ask again later
        Closed = 2,    // the peer closed its side (a receive of 0 bytes)
        Failed = 3,
    };

    int32_t returned = 0;  // what the call returned
    int32_t error = 0;     // the system error number, 0 unless the call returned -1
    int32_t status = Done;
    int32_t byteCount = 0;  // bytes moved by a send or a receive
};

// Creates a TCP socket over IPv4 (close-on-exec, SO_REUSEADDR) and binds it to the address. On
// failure returns kInvalidSocket, sets `failedCall` to "socket" or "bind" and `error` to the
// system error number.
SocketHandle CreateBoundSocket(const sockaddr_in& address, const char*& failedCall, int& error);

// Makes the socket non-blocking and listens; 0 or the system error number.
int ListenOnSocket(SocketHandle socket, int backlog);

// The socket's own address; all zero when the system cannot tell it.
sockaddr_in GetSocketAddress(SocketHandle socket);

// Accepts one connection as a non-blocking, close-on-exec socket with TCP_NODELAY; kInvalidSocket
// (and `error`) when there is none or the call failed.
SocketHandle AcceptConnection(SocketHandle listener, sockaddr_in& peer, int& error);

SocketResult ReceiveFromSocket(SocketHandle socket, void* buffer, size_t size);
// Sends without ever raising SIGPIPE.
SocketResult SendToSocket(SocketHandle socket, const void* data, size_t size);
// Shuts the sending side down.
void ShutdownSending(SocketHandle socket);

// One entry of a poll wait: the socket and what to wait for; `readable`, `writable` and `failed`
// tell what happened.
struct SocketWaitEntry {
    SocketHandle socket = kInvalidSocket;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
    bool failed = false;  // error or hang-up; a read reports the details
};

// Waits until one entry is ready or the time-out (milliseconds) passes. Returns the count of ready
// entries, 0 on time-out, or -1 with `error` set (EINTR counts as a time-out).
int WaitForSockets(std::vector<SocketWaitEntry>& entries, int timeoutMs, int& error);

// The loop's wait as a kernel wait set that persists between waits: each wait hands over the full
// list of entries as WaitForSockets does, and only the entries that changed since the last wait
// cost a system call. Falls back to WaitForSockets when no wait set can be made. One thread only.
class SocketWaitSet {
public:
    SocketWaitSet();
    ~SocketWaitSet();
    SocketWaitSet(const SocketWaitSet&) = delete;
    SocketWaitSet& operator=(const SocketWaitSet&) = delete;

    // The contract of WaitForSockets; a socket absent from `entries` is no longer watched.
    int Wait(std::vector<SocketWaitEntry>& entries, int timeoutMs, int& error);
    // To be called before the socket is closed: its number may come back for another socket.
    void Forget(SocketHandle socket);

private:
    struct Registration {
        uint32_t events = 0;
        uint64_t pass = 0;  // the wait that last listed the socket
        size_t index = 0;   // its entry in that wait
        bool present = false;
    };
    Registration* Find(SocketHandle socket);

    int waitHandle = -1;
    uint64_t pass = 0;
    std::vector<Registration> bySocket;  // indexed by descriptor
    std::vector<SocketHandle> watched;
    std::vector<uint8_t> readyEvents;  // the kernel's event records
};

// Peer address text "%1.%2.%3.%4:%5" (port in host order).
std::string FormatPeerAddress(const sockaddr_in& address);

}  // namespace Vesk
