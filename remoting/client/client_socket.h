// The platform calls of the outbound WebSocket client: waiting on one socket, closing it and the
// system's error numbers and texts. Reads and writes go through remoting/server/remoting_socket.h,
// which classifies their results. Defined in websocket_client_posix.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk::ClientSocket {

struct WaitResult {
    int returned = 0;  // what the wait call returned: ready count, 0 on time-out, -1 on failure
    int error = 0;     // the system error number when returned is -1
    bool readable = false;
    bool writeable = false;
    bool exceptional = false;
};

// Waits once for the requested conditions; timeoutMs -1 waits without limit. An error or hang-up
// on the socket reports the requested read or write as ready, so that the call that follows
// reports the details.
WaitResult Wait(int socket, int timeoutMs, bool read, bool write, bool exception);

// True for the error numbers after which the same call is simply repeated (EINTR, EAGAIN).
bool IsRetryError(int error);

void Close(int socket);

// The calling thread's last system error number.
int LastError();

// The system's text for an error number, as the log lines print it.
std::string ErrorText(int error);

}  // namespace Vesk::ClientSocket
