// Thin wrappers over BSD sockets shared by the networking code: IPv4 name resolution,
// creating, connecting and closing TCP sockets, sending without SIGPIPE, and waiting until
// a socket is readable. Events shared with socket loops live in event_handle.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "foundation/event_handle.h"

struct sockaddr_in;

namespace Vesk {

// A socket is a file descriptor.
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Result of ResolveIPv4Address when the name has no IPv4 address.
constexpr int kHostNotFound = 11001;

// Process start-up of the socket layer. Ignores SIGPIPE so that a write to a closed peer
// reports EPIPE instead of ending the process. Returns 0.
int StartupWinsock();
// Process shutdown of the socket layer; nothing to release on this platform. Returns true.
bool CleanupWinsock();

// Resolves host and port; writes the first IPv4 result into address and returns 0, returns
// the resolver's error code when the lookup fails, or kHostNotFound (address untouched) when
// no IPv4 address is among the results.
int ResolveIPv4Address(sockaddr_in& address, const char* host, unsigned port);

// A blocking IPv4 TCP socket, not inherited by child processes; kInvalidSocket on failure.
SocketHandle CreateTcpSocket();

// Connects the socket; true when connect succeeds at once.
bool ConnectSocket(SocketHandle socket, const sockaddr_in& address);

// Closes the socket; false when the system reports a failure.
bool CloseSocket(SocketHandle socket);

// Sends with MSG_NOSIGNAL (never raises SIGPIPE), retrying on EINTR; returns what send returns.
ssize_t SendOnSocket(SocketHandle socket, const void* data, size_t size);

// Waits until the socket is readable (data, a pending connection, end of stream or an error).
// True when it is; false on time-out or failure. A timeout of 0 polls once.
bool WaitSocketReadable(SocketHandle socket, uint32_t timeoutMs);

}  // namespace Vesk
