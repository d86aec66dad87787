// The "Remoting" thread: one poll loop over the listening socket, the wake-up event and every
// connection; accepting, reading, identifying transports, writing, events, time-outs and closing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "foundation/log_message.h"
#include "foundation/logging/log_categories.h"
#include "foundation/system_info.h"
#include "remoting/server/remoting_connection.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_socket.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogDbgNet = kLogCategoryDbg | kLogCategoryNet;
constexpr uint64_t kLogDbgXtrNet = kLogCategoryDbg | kLogCategoryXtr | kLogCategoryNet;
constexpr int kMaxWaitMs = 1000;
constexpr int kWriteRetryMs = 10;
constexpr int64_t kWriteRetryNanoseconds = 10'000'000;
constexpr int kDrainReadsPerPass = 16;
// Sends of one connection's output in one pass before its turn ends.
constexpr int kSendRoundsPerPass = 8;
// An output buffer larger than this is given back once it has been sent.
constexpr size_t kKeptOutputCapacity = 256 * 1024;
// At most one warning about replaced connections per this period.
constexpr int64_t kCapWarningPeriodNanoseconds = 5'000'000'000;
// At most one line about a connection's missed events per this period.
constexpr int64_t kMissedEventsLogPeriodNanoseconds = 5'000'000'000;
// At the connection cap, a connection this young is not closed for a newcomer.
constexpr int64_t kReplaceGraceNanoseconds = 200'000'000;

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int MillisecondsUntil(int64_t deadline, int64_t now) {
    if (deadline <= now) {
        return 0;
    }
    const int64_t milliseconds = (deadline - now + 999'999) / 1'000'000;
    return static_cast<int>(std::min<int64_t>(milliseconds, kMaxWaitMs));
}

}  // namespace

void RemotingServer::ThreadEntry(void* server) {
    static_cast<RemotingServer*>(server)->ThreadMain();
}

bool RemotingServer::OnRemotingThread() const {
    return remotingThreadId.load() == std::this_thread::get_id();
}

void RemotingServer::ThreadMain() {
    remotingThreadId = std::this_thread::get_id();
    // The loop keeps its own reference: the event outlives any Stop that drops the server's.
    SharedEventHandle wake;
    {
        std::lock_guard lock(wakeMutex);
        wake = wakeEvent;
    }
    std::vector<SocketWaitEntry> entries;
    std::vector<SocketHandle> readable;
    std::vector<SocketHandle> writable;
    SocketWaitSet waitSet;
    activeWaitSet = &waitSet;
    passTime = SteadyNanoseconds();
    try {
        for (;;) {
            if (stopRequested) {
                ApplySubscriptionChanges();
                ProcessFinishedCalls();
                DistributeEvents();
                std::vector<RemotingConnection*> writers;
                for (auto& [socket, connection] : connections) {
                    if (!connection->output.empty() || !connection->queuedEvents.empty()) {
                        writers.push_back(connection.get());
                    }
                }
                for (RemotingConnection* connection : writers) {
                    WriteSocket(*connection);
                }
                EndHandOver();
                break;
            }
            ApplySubscriptionChanges();
            // Output made since the last wait goes out now; only what the socket refuses waits
            // for POLLOUT.
            FlushPendingOutput();
            int timeout = BuildWaitList(entries, SteadyNanoseconds(), wake);
            // Whoever runs the calls handed over in this pass hears of them now, before any wait.
            EndHandOver();
            // From here a Wake() signals the event; work queued before is served without sleeping.
            loopSleeping.store(true);
            if (wakeRequested.exchange(false) || stopRequested) {
                timeout = 0;
            }
            int error = 0;
            const int waited = waitSet.Wait(entries, timeout, error);
            loopSleeping.store(false);
            passTime = SteadyNanoseconds();
            if (waited < 0) {
                if (!stopRequested) {
                    char text[256];
                    FormatSystemError(static_cast<uint32_t>(error), text, sizeof(text));
                    LogMessage(kLogLevelError, kLogDbgNet,
                               "RemotingServer: Failed to select on %i sockets.  select returned: %i, errno: %i %s",
                               static_cast<int>(entries.size()), -1, error, text);
                }
                break;
            }
            if (entries[0].readable && wake) {
                wake->Reset();  // one read drains every signal since the last wait
            }
            // Work queued from here on asks for another pass before the next sleep.
            wakeRequested.store(false);
            ProcessFinishedCalls();
            DistributeEvents();

            readable.clear();
            writable.clear();
            for (size_t i = 1; i < entries.size(); ++i) {
                if (entries[i].readable) {
                    readable.push_back(entries[i].socket);
                }
                if (entries[i].writable) {
                    writable.push_back(entries[i].socket);
                }
            }
            for (SocketHandle socket : writable) {
                auto found = connections.find(socket);
                if (found != connections.end()) {
                    WriteSocket(*found->second);
                }
            }
            const int64_t now = passTime;
            CheckTimeouts(now);
            CloseFinishedConnections(now);
            for (SocketHandle socket : readable) {
                if (socket == listenSocket) {
                    Accept();
                    continue;
                }
                auto found = connections.find(socket);
                if (found != connections.end() && !found->second->closing) {
                    ReadSocket(*found->second);
                }
            }
            // The calls of this pass start running while the loop sends the answers it holds.
            EndHandOver();
            ExpireAsyncOperations();
        }
    } catch (const std::exception& failure) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: The Remoting thread ended: %s", failure.what());
    }
    EndHandOver();
    activeWaitSet = nullptr;
    // Thread ids are reused: a later thread must not pass for this one.
    remotingThreadId = std::thread::id();
    // From here on nobody takes events: emitters must not wait for room.
    {
        std::lock_guard lock(eventMutex);
        loopRunning = false;
    }
    eventRoom.notify_all();
}

int RemotingServer::BuildWaitList(std::vector<SocketWaitEntry>& entries, int64_t now,
                                  const SharedEventHandle& wakeHandle) {
    entries.clear();
    SocketWaitEntry wake;
    wake.socket = wakeHandle ? wakeHandle->Descriptor() : kInvalidSocket;
    wake.wantRead = true;
    entries.push_back(wake);
    // At the cap the listener is still watched while some connection may give way to a newcomer
    // (see FindConnectionToReplace); otherwise further clients wait in the listen backlog.
    int timeout = kMaxWaitMs;
    if (listenSocket != kInvalidSocket) {
        if (connections.size() < kMaxConnections || FindConnectionToReplace(now) != nullptr) {
            SocketWaitEntry listener;
            listener.socket = listenSocket;
            listener.wantRead = true;
            entries.push_back(listener);
        } else {
            // Look again once the young connections have had their grace period.
            timeout = std::min(timeout, static_cast<int>(kReplaceGraceNanoseconds / 1'000'000));
        }
    }
    for (auto& [socket, connection] : connections) {
        SocketWaitEntry entry;
        entry.socket = socket;
        // A half-closed connection is watched for its peer's end of stream.
        entry.wantRead = connection->closing ? connection->shutdownSent : connection->inputLimit > 0;
        if (!connection->output.empty() || !connection->queuedEvents.empty()) {
            entry.wantWrite = true;
        } else if (connection->wantsWrite) {
            if (now - connection->lastActivity <= kWriteRetryNanoseconds) {
                timeout = std::min(timeout, kWriteRetryMs);
            } else {
                entry.wantWrite = true;
            }
        }
        if (!connection->closing && connection->transport && !connection->transport->IsAlive()) {
            // The transport ended while its last output went out (an error answer, a close
            // frame): the coming pass starts closing, instead of after the longest sleep.
            timeout = 0;
        } else if (connection->closing && connection->pendingCalls == 0 && !connection->shutdownSent &&
                   connection->output.empty()) {
            timeout = 0;  // shut it down in the coming pass
        } else if (connection->closing && connection->pendingCalls == 0) {
            timeout = std::min(timeout, MillisecondsUntil(connection->closingSince + closeLinger, now));
        } else if (!connection->closing && !connection->admitted && connection->pendingCalls == 0) {
            timeout = std::min(timeout, MillisecondsUntil(connection->acceptTime + admissionTimeout, now));
        }
        if (entry.wantRead || entry.wantWrite) {
            entries.push_back(entry);
        }
    }
    return timeout;
}

void RemotingServer::Accept() {
    sockaddr_in peer{};
    int error = 0;
    const SocketHandle socket = AcceptConnection(listenSocket, peer, error);
    if (socket == kInvalidSocket) {
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            LogMessage(kLogLevelWarning, kLogDbgNet, "RemotingServer: Failed to accept incoming connection.");
        }
        return;
    }
    if (connections.size() >= kMaxConnections) {
        RemotingConnection* replaced = FindConnectionToReplace(SteadyNanoseconds());
        if (replaced == nullptr) {
            // Nothing may give way (every connection waits for a call): the newcomer is refused.
            CloseSocket(socket);
            return;
        }
        // A process reconnecting in a loop must not flood the log: one warning per period.
        ++replacedSinceWarning;
        const int64_t now = SteadyNanoseconds();
        if (lastCapWarning == 0 || now - lastCapWarning >= kCapWarningPeriodNanoseconds) {
            LogMessage(kLogLevelWarning, kLogDbgNet,
                       "RemotingServer: Connection limit of %zu reached; closing the %s connection from %s for a new "
                       "one from %s (%llu replaced since the last warning).",
                       kMaxConnections, replaced->closing ? "closing" : replaced->admitted ? "idle" : "unauthenticated",
                       replaced->peerText.c_str(), FormatPeerAddress(peer).c_str(),
                       static_cast<unsigned long long>(replacedSinceWarning));
            lastCapWarning = now;
            replacedSinceWarning = 0;
        }
        DropConnection(*replaced);
    }
    auto connection = std::make_unique<RemotingConnection>();
    connection->socket = socket;
    connection->peerAddress = peer;
    connection->peerText = FormatPeerAddress(peer);
    connection->inputLimit = kIdentifyLimit;
    connection->lastActivity = SteadyNanoseconds();
    connection->acceptTime = connection->lastActivity;
    uint32_t id = 0;
    while (id == 0 || connectionsById.count(id) != 0) {
        id = connectionIdGenerator ? connectionIdGenerator() : DrawId();
    }
    connection->connectionId = id;
    RemotingConnection* added = connection.get();
    connections[socket] = std::move(connection);
    connectionsById[id] = added;
    connectionCount = connections.size();
    LogMessage(kLogLevelOkay, kLogDbgXtrNet, "RemotingServer: Accepted new connection from %s.",
               added->peerText.c_str());
}

RemotingConnection* RemotingServer::FindConnectionToReplace(int64_t now) const {
    // Order of sacrifice: a connection already closing; then the oldest one that has not
    // authenticated; then the longest idle authenticated one without event subscriptions; then the
    // longest idle authenticated one. Connections waiting for a call are never chosen. A connection
    // younger than the grace period is spared, so that a legitimate client has time to authenticate
    // even while another process opens connections in a loop.
    RemotingConnection* best = nullptr;
    int bestRank = 0;
    int64_t bestTime = 0;
    for (const auto& [socket, connection] : connections) {
        if (connection->pendingCalls != 0) {
            continue;
        }
        int rank = 0;
        int64_t time = 0;
        if (connection->closing) {
            rank = 4;
            time = connection->closingSince;
        } else if (!connection->admitted) {
            if (now - connection->acceptTime < kReplaceGraceNanoseconds) {
                continue;
            }
            rank = 3;
            time = connection->acceptTime;
        } else {
            if (now - connection->lastActivity < kReplaceGraceNanoseconds) {
                continue;
            }
            rank = connection->subscribedEvents.empty() ? 2 : 1;
            time = connection->lastActivity;
        }
        if (best == nullptr || rank > bestRank || (rank == bestRank && time < bestTime)) {
            best = connection.get();
            bestRank = rank;
            bestTime = time;
        }
    }
    return best;
}

void RemotingServer::DropConnection(RemotingConnection& connection) {
    MarkClosing(connection);
    // Whatever is left to send (a TLS close_notify) goes out if the socket takes it now.
    if (!connection.output.empty()) {
        SendToSocket(connection.socket, connection.output.data() + connection.outputSent,
                     connection.output.size() - connection.outputSent);
    }
    ShutdownSending(connection.socket);
    CloseConnection(&connection);
}

void RemotingServer::ReadSocket(RemotingConnection& connection) {
    const uint64_t limit = std::min<uint64_t>(connection.inputLimit, receiveBuffer.size());
    if (limit <= connection.input.size()) {
        return;
    }
    const size_t room = static_cast<size_t>(limit - connection.input.size());
    const SocketResult received = ReceiveFromSocket(connection.socket, receiveBuffer.data(), room);
    if (received.status == SocketResult::Closed) {
        MarkClosing(connection);
        return;
    }
    if (received.status == SocketResult::TryAgain) {
        if (connection.transport) {
            ProcessInput(connection, nullptr, 0);
        }
        return;
    }
    if (received.status == SocketResult::Failed) {
        char text[256];
        FormatSystemError(static_cast<uint32_t>(received.error), text, sizeof(text));
        LogMessage(kLogLevelWarning, kLogDbgNet,
                   "RemotingServer: Disconnect from socket %s, recv() returned: %i, errno: %i %s. Closing socket.",
                   connection.peerText.c_str(), received.returned, received.error, text);
        MarkClosing(connection);
        return;
    }
    const size_t count = static_cast<size_t>(received.byteCount);
    if (connection.transport) {
        ProcessInput(connection, receiveBuffer.data(), count);
        return;
    }
    connection.input.insert(connection.input.end(), receiveBuffer.begin(), receiveBuffer.begin() + count);
    const TransportIdentification identified = CreateTransport(connection.input.data(), connection.input.size(),
                                                      std::string(), connection.connectionId, connection.peerText,
                                                      nullptr);
    if (identified.transport != nullptr) {
        RemotingTransport* transport = identified.transport;
        connection.transport.reset(transport);
        connectionsByTransport[transport] = &connection;
        std::vector<uint8_t> input;
        input.swap(connection.input);
        ProcessInput(connection, input.data(), input.size());
        return;
    }
    if (identified.outcome == TransportIdentification::NeedMore) {
        return;
    }
    if (identified.outcome == TransportIdentification::Unrecognised) {
        uint8_t first[16] = {};
        std::memcpy(first, connection.input.data(), std::min<size_t>(sizeof(first), connection.input.size()));
        LogMessage(kLogLevelError, kLogDbgNet,
                   "RemotingServer: Failed to identify transport for socket %s, data begins with "
                   "0x%02hhx%02hhx%02hhx%02hhx %02hhx%02hhx%02hhx%02hhx %02hhx%02hhx%02hhx%02hhx "
                   "%02hhx%02hhx%02hhx%02hhx. Closing socket.",
                   connection.peerText.c_str(), first[0], first[1], first[2], first[3], first[4], first[5], first[6],
                   first[7], first[8], first[9], first[10], first[11], first[12], first[13], first[14], first[15]);
    }
    MarkClosing(connection);
}

void RemotingServer::ProcessInput(RemotingConnection& connection, const uint8_t* data, size_t length) {
    FlushTransportEvents(connection);
    // A member list, so that no pass allocates one; taken out while in use.
    std::vector<RemotingFunctionCall*> calls;
    calls.swap(callScratch);
    connection.transport->OnData(calls, connection.output, connection.inputLimit, connection.wantsWrite, data, length);
    HandOverCalls(connection, calls);
    calls.clear();
    calls.swap(callScratch);
    connection.lastActivity = passTime;
}

void RemotingServer::FlushPendingOutput() {
    for (auto& [socket, connection] : connections) {
        if (!connection->queuedEvents.empty() && connection->transport) {
            ProcessInput(*connection, nullptr, 0);
        }
        // Once its output is out, the transport is asked again, as on POLLOUT: it may have more to
        // send, or may take input again after holding it back while the output was large.
        for (int round = 0; round < kSendRoundsPerPass && !connection->output.empty() && !connection->sendBlocked;
             ++round) {
            SendOutput(*connection);
            if (connection->output.empty() && connection->transport) {
                ProcessInput(*connection, nullptr, 0);
            }
        }
    }
}

void RemotingServer::WriteSocket(RemotingConnection& connection) {
    if (connection.transport) {
        ProcessInput(connection, nullptr, 0);
    }
    SendOutput(connection);
}

void RemotingServer::SendOutput(RemotingConnection& connection) {
    if (connection.output.empty()) {
        connection.sendBlocked = false;
        return;
    }
    const size_t unsent = connection.output.size() - connection.outputSent;
    const SocketResult sent =
        SendToSocket(connection.socket, connection.output.data() + connection.outputSent, unsent);
    if (sent.status == SocketResult::TryAgain) {
        connection.sendBlocked = true;
        return;
    }
    if (sent.status != SocketResult::Done) {
        char text[256];
        FormatSystemError(static_cast<uint32_t>(sent.error), text, sizeof(text));
        LogMessage(kLogLevelError, kLogDbgNet,
                   "RemotingServer: Failed to write to socket %s, send() returned: %i, errno: %i %s. Closing socket.",
                   connection.peerText.c_str(), sent.returned, sent.error, text);
        connection.wantsWrite = false;
        connection.output.clear();
        connection.output.shrink_to_fit();
        connection.outputSent = 0;
        MarkClosing(connection);
        return;
    }
    const size_t count = static_cast<size_t>(sent.byteCount);
    if (count < unsent) {
        // The socket took only part: the rest waits for POLLOUT.
        connection.outputSent += count;
        if (connection.outputSent >= connection.output.size() - connection.outputSent) {
            connection.output.erase(connection.output.begin(),
                                    connection.output.begin() + static_cast<ptrdiff_t>(connection.outputSent));
            connection.outputSent = 0;
        }
        connection.sendBlocked = true;
        return;
    }
    connection.sendBlocked = false;
    // The buffer is kept for the next answer unless a large one made it big.
    connection.output.clear();
    connection.outputSent = 0;
    if (connection.output.capacity() > kKeptOutputCapacity) {
        connection.output.shrink_to_fit();
    }
}

void RemotingServer::DistributeEvents() {
    // An event queued before a call finished is seen here: the call's hand-back orders after it.
    if (!eventsQueued.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<RemotingQueuedEvent*> taken;
    {
        std::lock_guard lock(eventMutex);
        eventsQueued.store(false, std::memory_order_relaxed);
        if (eventQueue.empty()) {
            return;
        }
        // A member list, so that no pass allocates one; taken out while in use.
        taken.swap(distributedEvents);
        taken.assign(eventQueue.begin(), eventQueue.end());
        eventQueue.clear();
    }
    eventRoom.notify_all();
    for (RemotingQueuedEvent* event : taken) {
        auto subscribers = subscriptions.find(event->event);
        if (subscribers != subscriptions.end() && !subscribers->second.empty()) {
            event->deliveryValue = std::move(event->firedValue);
            for (RemotingConnection* connection : subscribers->second) {
                if (event->target != 0 && event->target != connection->connectionId) {
                    continue;
                }
                if (connection->closing) {
                    continue;
                }
                if (connection->queuedEvents.size() >= kMaxQueuedEvents) {
                    // The subscriber is this far behind: it misses the event, and the log says so.
                    ++connection->missedEvents;
                    ++connection->missedEventsUnlogged;
                    LogMissedEvents(*connection, passTime, false);
                    continue;
                }
                connection->queuedEvents.push_back(event);
                ++event->references;
            }
        }
        if (event->references == 0) {
            delete event;
        }
    }
    taken.clear();
    taken.swap(distributedEvents);
}

void RemotingServer::FlushTransportEvents(RemotingConnection& connection, bool always) {
    if (!connection.transport) {
        return;
    }
    // The events queued before go first: distributing more onto a queue that is about to be
    // emptied would make a burst overflow it.
    DeliverQueuedEvents(connection, always);
    DistributeEvents();
    DeliverQueuedEvents(connection, always);
}

void RemotingServer::DeliverQueuedEvents(RemotingConnection& connection, bool always) {
    // A peer that does not read keeps its events in its (bounded) queue, not in its output.
    if (connection.queuedEvents.empty() || (!always && connection.output.size() >= kEventOutputBacklog)) {
        return;
    }
    std::vector<RemotingQueuedEvent*> events;
    events.swap(connection.queuedEvents);
    for (RemotingQueuedEvent* event : events) {
        if (connection.transport->IsAlive()) {
            connection.transport->DeliverEvent(*event);
        }
        ReleaseQueuedEvent(event);
    }
}

void RemotingServer::LogMissedEvents(RemotingConnection& connection, int64_t now, bool closing) {
    if (connection.missedEventsUnlogged == 0 ||
        (!closing && connection.missedEventsLogged != 0 &&
         now - connection.missedEventsLogged < kMissedEventsLogPeriodNanoseconds)) {
        return;
    }
    LogMessage(kLogLevelWarning, kLogDbgNet,
               "RemotingServer: %s missed %llu events (%llu since it connected): %zu events already waited for it.",
               connection.peerText.c_str(), static_cast<unsigned long long>(connection.missedEventsUnlogged),
               static_cast<unsigned long long>(connection.missedEvents), kMaxQueuedEvents);
    connection.missedEventsUnlogged = 0;
    connection.missedEventsLogged = now;
}

void RemotingServer::ReleaseQueuedEvent(RemotingQueuedEvent* event) {
    if (--event->references <= 0) {
        delete event;
    }
}

void RemotingServer::CheckTimeouts(int64_t now) {
    for (auto& [socket, connection] : connections) {
        LogMissedEvents(*connection, now, false);
        if (connection->closing || connection->pendingCalls != 0) {
            continue;
        }
        if (now - connection->lastActivity >= idleTimeout) {
            MarkClosing(*connection);
        } else if (!connection->admitted && now - connection->acceptTime >= admissionTimeout) {
            LogMessage(kLogLevelWarning, kLogDbgNet,
                       "RemotingServer: Closing connection from %s: no transport identified or authenticated in "
                       "time.",
                       connection->peerText.c_str());
            MarkClosing(*connection);
        }
    }
}

void RemotingServer::MarkClosing(RemotingConnection& connection) {
    if (connection.closing) {
        return;
    }
    connection.closing = true;
    connection.closingSince = SteadyNanoseconds();
    if (connection.transport) {
        connection.transport->OnClose();
        connection.transport->WriteClosingBytes(connection.output);
    }
    connection.input.clear();
    connection.input.shrink_to_fit();
}

void RemotingServer::CloseFinishedConnections(int64_t now) {
    std::vector<RemotingConnection*> finished;
    uint8_t drain[4096];
    for (auto& [socket, connection] : connections) {
        if (connection->transport && !connection->transport->IsAlive()) {
            MarkClosing(*connection);
        }
        if (!connection->closing || connection->pendingCalls != 0) {
            continue;
        }
        const bool lingeredTooLong = now - connection->closingSince >= closeLinger;
        if (!connection->output.empty() && !lingeredTooLong) {
            continue;
        }
        if (!connection->shutdownSent) {
            ShutdownSending(socket);
            connection->shutdownSent = true;
        }
        bool done = lingeredTooLong;
        for (int reads = 0; !done && reads < kDrainReadsPerPass; ++reads) {
            const SocketResult received = ReceiveFromSocket(socket, drain, sizeof(drain));
            if (received.status == SocketResult::TryAgain) {
                break;
            }
            done = received.status != SocketResult::Done;
        }
        if (done) {
            finished.push_back(connection.get());
        }
    }
    for (RemotingConnection* connection : finished) {
        CloseConnection(connection);
    }
}

void RemotingServer::CloseConnection(RemotingConnection* connection) {
    LogMessage(kLogLevelOkay, kLogDbgXtrNet, "RemotingServer: Closing connection from %s.",
               connection->peerText.c_str());
    const SocketHandle socket = connection->socket;
    auto owned = connections.find(socket);
    if (owned == connections.end()) {
        return;
    }
    std::unique_ptr<RemotingConnection> record = std::move(owned->second);
    connections.erase(owned);
    connectionCount = connections.size();
    if (record->transport) {
        connectionsByTransport.erase(record->transport.get());
    }
    connectionsById.erase(record->connectionId);
    for (const BindingEvent* event : record->subscribedEvents) {
        auto list = subscriptions.find(event);
        if (list != subscriptions.end()) {
            auto& members = list->second;
            members.erase(std::remove(members.begin(), members.end(), record.get()), members.end());
            if (members.empty()) {
                subscriptions.erase(list);
            }
        }
        NotifySubscription(event, record->connectionId, false);
    }
    {
        std::lock_guard lock(authenticationObserverMutex);
        if (authenticationObserver) {
            authenticationObserver(*this, record->connectionId, false, record->userName, nullptr, nullptr);
        }
    }
    LogMissedEvents(*record, passTime, true);
    for (RemotingQueuedEvent* event : record->queuedEvents) {
        ReleaseQueuedEvent(event);
    }
    record->queuedEvents.clear();
    if (activeWaitSet != nullptr) {
        activeWaitSet->Forget(socket);
    }
    CloseSocket(socket);
    record->transport.reset();
}

void RemotingServer::CloseAllConnections() {
    std::vector<RemotingConnection*> all;
    for (auto& [socket, connection] : connections) {
        all.push_back(connection.get());
    }
    for (RemotingConnection* connection : all) {
        CloseConnection(connection);
    }
}

}  // namespace Vesk
