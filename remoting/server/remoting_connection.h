// One accepted socket of the local API server. Touched only by the "Remoting" thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "foundation/socket_utils.h"
#include "remoting/server/remoting_transport.h"

namespace Vesk {

struct BindingEvent;
struct RemotingQueuedEvent;

struct RemotingConnection {
    SocketHandle socket = kInvalidSocket;
    sockaddr_in peerAddress{};
    std::string peerText;  // "%1.%2.%3.%4:%5"
    uint32_t connectionId = 0;
    std::string userName;
    uint64_t inputLimit = 0;     // bytes that may be held or read at a time; 0 stops reading
    std::vector<uint8_t> input;  // bytes received before the transport was identified
    std::vector<uint8_t> output;
    // Bytes at the front of `output` already sent. They are dropped once they are at least as many
    // as those left, so that a large output sent a little at a time is not moved for every send.
    size_t outputSent = 0;
    std::vector<const BindingEvent*> subscribedEvents;
    std::vector<RemotingQueuedEvent*> queuedEvents;
    // Events the connection missed because its queue was full: in all, not logged yet, and when
    // the last line about them was logged (steady nanoseconds; 0: never).
    uint64_t missedEvents = 0;
    uint64_t missedEventsUnlogged = 0;
    int64_t missedEventsLogged = 0;
    int64_t lastActivity = 0;  // steady nanoseconds
    int64_t acceptTime = 0;
    int64_t closingSince = 0;  // when MarkClosing ran
    std::unique_ptr<RemotingTransport> transport;  // the outermost transport, null until identified
    uint64_t pendingCalls = 0;
    bool wantsWrite = false;
    bool sendBlocked = false;  // the socket refused output: wait for POLLOUT before sending again
    bool closing = false;
    bool shutdownSent = false;
    bool admitted = false;  // a transport of the connection has authenticated
};

}  // namespace Vesk
