// RemotingClient: the client of a remote local API. It speaks WAMP version 1 over a
// RemotingClientTransport: it connects, subscribes handlers to topics (SUBSCRIBE [5, topic],
// UNSUBSCRIBE [6, topic]), receives EVENT messages [8, topic, payload] and hands each payload to
// its topic's handler. It has no thread of its own: its user calls Pump from one thread, and
// handlers run there, under the client's lock.
//
// Threads: Pump takes the lock with its own time-out as deadline; Subscribe, Unsubscribe and
// IsConnected wait for it. The lock is recursive, so a handler may subscribe or unsubscribe.
// Connect and GetBindingManager do not lock: Connect is for a new client that no other thread
// can reach yet.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_function.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "remoting/client/client_websocket_transport.h"

namespace Vesk {

class BindingManager;

class RemotingClient {
public:
    RemotingClient();
    // Disconnects.
    ~RemotingClient();
    RemotingClient(const RemotingClient&) = delete;
    RemotingClient& operator=(const RemotingClient&) = delete;

    // Resolves the URI's host to its first IPv4 address and connects a new WebSocket transport
    // to it. On success the new transport replaces the installed one (subscriptions and pending
    // events are dropped); on failure an installed transport stays.
    bool Connect(const std::string& uri, const std::string& origin, BindingManager* manager,
                 const RemotingClientSettings& settings);
    bool IsConnected();

    // Delivers pending events and handles every message already available, then waits for more
    // until timeoutMs has passed. Returns at once when the lock cannot be taken within timeoutMs.
    void Pump(uint32_t timeoutMs);

    // Replaces any subscription of the topic (sending UNSUBSCRIBE), sends SUBSCRIBE and records
    // the handler. The handler belongs to the client in every case: it is deleted when sending
    // fails ("Transport failed to send call request.").
    MaybeType<Failure, void> Subscribe(const std::string& topic, std::unique_ptr<BindingCaller> handler);
    // Deletes the topic's handler and sends UNSUBSCRIBE; nothing when the topic is not subscribed.
    void Unsubscribe(const std::string& topic);

    // The installed transport's binding manager (handlers are bound to it); null without one.
    BindingManager* GetBindingManager() const;

    // Installs a connected transport: disconnects the old one, drops pending events and
    // subscriptions and marks the client connected.
    void SetTransport(std::unique_ptr<RemotingClientTransport> newTransport);

private:
    struct Subscription {
        std::string topic;
        std::shared_ptr<BindingCaller> handler;  // shared only while a call runs
    };
    struct PendingEvent {
        std::string topic;
        BindingProperty payload;
    };

    bool ResolveAddress(const std::string& uri, sockaddr_in& address);
    bool ConnectTransport(const RemotingClientSettings& settings, const sockaddr_in& address, const std::string& uri,
                          const std::string& origin, BindingManager* manager);
    void Disconnect();
    MaybeType<Failure, void> SendMessage(const BindingProperty& message);
    void UpdateConnected();
    void DispatchMessage(BindingProperty& message);
    void QueueEvent(BindingProperty& message);
    void DeliverEvents();

    std::recursive_timed_mutex lock;
    std::unique_ptr<RemotingClientTransport> transport;
    std::unordered_map<std::string, Subscription> subscriptions;
    std::vector<PendingEvent> pendingEvents;
    bool connected = false;
};

}  // namespace Vesk
