// RemotingClient: WAMP version 1 subscriptions and events over the client transport.
#include "remoting/client/remoting_client.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <netinet/in.h>

#include "foundation/clocks.h"
#include "foundation/log_message.h"
#include "foundation/socket_utils.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

namespace {

constexpr int64_t kWampCallResult = 3;
constexpr int64_t kWampCallError = 4;
constexpr int64_t kWampSubscribe = 5;
constexpr int64_t kWampUnsubscribe = 6;
constexpr int64_t kWampEvent = 8;

BindingProperty MakeTopicMessage(int64_t type, const std::string& topic) {
    BindingProperty message = BindingProperty::NewCollection();
    message.AppendElement().SetSigned(type);
    message.AppendElement().SetString(topic);
    return message;
}

int64_t SteadyMilliseconds() {
    return static_cast<int64_t>(std::floor(GetSteadyTimeMs()));
}

// Locks before the deadline or gives up. The thread sanitizer's runtime does not see the
// pthread_mutex_clocklock behind try_lock_until, so its builds poll try_lock instead.
bool LockUntil(std::unique_lock<std::recursive_timed_mutex>& guard, std::chrono::steady_clock::time_point deadline) {
#if defined(VESK_THREAD_SANITIZER)
    while (!guard.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
#else
    return guard.try_lock_until(deadline);
#endif
}

}  // namespace

RemotingClient::RemotingClient() = default;

RemotingClient::~RemotingClient() {
    Disconnect();
}

bool RemotingClient::ResolveAddress(const std::string& uri, sockaddr_in& address) {
    std::string scheme;
    std::string host;
    std::string path;
    int32_t port = 0;
    if (!SplitUri(uri, scheme, host, port, path)) {
        return false;
    }
    const int result = ResolveIPv4Address(address, host.c_str(), static_cast<unsigned>(port));
    if (result != 0) {
        LogMessage(kLogLevelError, kLogCategoryNet | kLogCategoryDbg,
                   "RemotingClient: Failed to resolve host:port '%s:%i' to an ipv4 address. getaddrinfo returned: %i",
                   host.c_str(), port, result);
        return false;
    }
    return true;
}

bool RemotingClient::ConnectTransport(const RemotingClientSettings& settings, const sockaddr_in& address,
                                      const std::string& uri, const std::string& origin, BindingManager* manager) {
    auto newTransport = std::make_unique<ClientWebSocketTransport>();
    if (!newTransport->Connect(settings, address, uri, origin, manager)) {
        return false;
    }
    SetTransport(std::move(newTransport));
    return true;
}

bool RemotingClient::Connect(const std::string& uri, const std::string& origin, BindingManager* manager,
                             const RemotingClientSettings& settings) {
    sockaddr_in address{};
    if (!ResolveAddress(uri, address)) {
        return false;
    }
    return ConnectTransport(settings, address, uri, origin, manager);
}

void RemotingClient::SetTransport(std::unique_ptr<RemotingClientTransport> newTransport) {
    std::lock_guard<std::recursive_timed_mutex> guard(lock);
    Disconnect();
    transport = std::move(newTransport);
    pendingEvents.clear();
    subscriptions.clear();
    connected = true;
}

void RemotingClient::Disconnect() {
    transport.reset();
    subscriptions.clear();
    connected = false;
}

bool RemotingClient::IsConnected() {
    std::lock_guard<std::recursive_timed_mutex> guard(lock);
    return connected;
}

BindingManager* RemotingClient::GetBindingManager() const {
    return transport != nullptr ? transport->GetBindingManager() : nullptr;
}

void RemotingClient::UpdateConnected() {
    connected = transport != nullptr && transport->IsConnected();
}

MaybeType<Failure, void> RemotingClient::SendMessage(const BindingProperty& message) {
    const bool sent = transport != nullptr && transport->Send(message);
    UpdateConnected();
    if (!sent) {
        return Failure("Transport failed to send call request.");
    }
    return {};
}

MaybeType<Failure, void> RemotingClient::Subscribe(const std::string& topic, std::unique_ptr<BindingCaller> handler) {
    std::lock_guard<std::recursive_timed_mutex> guard(lock);
    Unsubscribe(topic);
    auto sent = SendMessage(MakeTopicMessage(kWampSubscribe, topic));
    if (sent.IsFailed()) {
        return sent;
    }
    subscriptions[topic] = Subscription{topic, std::shared_ptr<BindingCaller>(std::move(handler))};
    return {};
}

void RemotingClient::Unsubscribe(const std::string& topic) {
    std::lock_guard<std::recursive_timed_mutex> guard(lock);
    const auto found = subscriptions.find(topic);
    if (found == subscriptions.end()) {
        return;
    }
    subscriptions.erase(found);
    (void)SendMessage(MakeTopicMessage(kWampUnsubscribe, topic));
}

void RemotingClient::QueueEvent(BindingProperty& message) {
    PendingEvent event;
    const BindingProperty& topic = message.GetElement(1);
    if (topic.IsString()) {
        topic.GetStringInto(event.topic);
    }
    if (message.GetSize() > 2) {
        event.payload = std::move(message.Element(2));
    }
    pendingEvents.push_back(std::move(event));
}

void RemotingClient::DispatchMessage(BindingProperty& message) {
    const BindingProperty& type = message.GetElement(0);
    if (!type.IsInteger()) {
        return;
    }
    const int64_t kind = type.IsUnsigned() && type.GetUnsignedOr(0) > static_cast<uint64_t>(INT64_MAX)
                             ? -1
                             : type.GetIntegerOr(-1);
    if (kind == kWampEvent) {
        QueueEvent(message);
    }
    // CALLRESULT and CALLERROR answer calls this client never makes; WELCOME and the rest need
    // nothing either.
    (void)kWampCallResult;
    (void)kWampCallError;
}

void RemotingClient::DeliverEvents() {
    std::vector<PendingEvent> events;
    events.swap(pendingEvents);
    for (PendingEvent& event : events) {
        const auto found = subscriptions.find(event.topic);
        if (found == subscriptions.end()) {
            continue;
        }
        // Held for the call: the handler may unsubscribe its own topic while it runs.
        const std::shared_ptr<BindingCaller> handler = found->second.handler;
        BindingResult status;
        const BindingProperty* arguments[1] = {&event.payload};
        void* block = handler->PrepareArguments(status, BindingArgumentValues(arguments, 1));
        if (status.IsOk()) {
            BindingResult result;
            handler->Invoke(result, block, nullptr);
        }
        handler->FreeArguments(block);
    }
}

void RemotingClient::Pump(uint32_t timeoutMs) {
    const int64_t end = SteadyMilliseconds() + static_cast<int64_t>(timeoutMs);
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto wait = std::chrono::milliseconds(timeoutMs);
    const auto deadline = (Clock::time_point::max() - now > wait) ? now + wait : Clock::time_point::max();

    std::unique_lock<std::recursive_timed_mutex> guard(lock, std::defer_lock);
    if (!LockUntil(guard, deadline)) {
        return;
    }

    // Everything that is already there, without waiting.
    while (connected) {
        DeliverEvents();
        auto received = transport->Receive(0);
        UpdateConnected();
        if (received.IsFailed()) {
            break;
        }
        DispatchMessage(*received);
    }

    // Then wait for the time that is left.
    int64_t current = SteadyMilliseconds();
    while (connected && current < end) {
        DeliverEvents();
        auto received = transport->Receive(static_cast<uint32_t>(end - current));
        UpdateConnected();
        if (received.IsFailed()) {
            break;
        }
        DispatchMessage(*received);
        current = SteadyMilliseconds();
    }
}

}  // namespace Vesk
