// The server object: life, configuration, events and subscriptions, function infos and ids.
// The "Remoting" thread's loop is in remoting_server_loop.cpp, call execution in
// remoting_call_execution.cpp.
#include "remoting/server/remoting_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <random>
#include <sys/socket.h>

#include "foundation/log_message.h"
#include "foundation/system/thread.h"
#include "foundation/system_info.h"
#include "remoting/server/remoting_connection.h"
#include "remoting/server/remoting_socket.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogDbgNet = kLogCategoryDbg | kLogCategoryNet;
constexpr int kListenBacklog = static_cast<int>(RemotingServer::kMaxConnections);
constexpr uint32_t kModulus = 2147483647u;  // 2^31 - 1

}  // namespace

RemotingServer::RemotingServer() {
    std::random_device device;
    idState = device() % kModulus;
    if (idState == 0) {
        idState = 1;
    }
}

RemotingServer::~RemotingServer() {
    Stop(false);
    if (listenSocket != kInvalidSocket) {
        CloseSocket(listenSocket);
        listenSocket = kInvalidSocket;
    }
    DiscardQueuedEvents();
}

// ---- Life

void RemotingServer::Initialize() {
    stopRequested = false;
    ownAddresses = GetLocalIPv4Addresses(SOCK_STREAM);
    initialized = true;
    if (!HasBuiltins()) {
        DeclareBuiltins();
        RemoveEventListener(this);
        AddEventListener(this);
        IncrementRevision();
    }
}

bool RemotingServer::Bind(const char* host, int32_t port) {
    sockaddr_in address{};
    int resolved = EAI_SERVICE;
    if (host != nullptr && port >= 0 && port <= 65535) {
        resolved = ResolveIPv4Address(address, host, static_cast<unsigned>(port));
    }
    if (resolved != 0) {
        LogMessage(kLogLevelError, kLogDbgNet,
                   "RemotingServer: Failed to resolve host:port '%s:%i' to an ipv4 address. getaddrinfo returned: %i",
                   host != nullptr ? host : "", port, resolved);
        return false;
    }
    // The local API is for this machine only.
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        LogMessage(kLogLevelError, kLogDbgNet,
                   "RemotingServer: Refusing to bind to '%s:%i': only loopback addresses are served.", host, port);
        return false;
    }
    Stop(true);
    if (listenSocket != kInvalidSocket) {
        CloseSocket(listenSocket);
        listenSocket = kInvalidSocket;
    }
    const char* failedCall = "";
    int error = 0;
    listenSocket = CreateBoundSocket(address, failedCall, error);
    if (listenSocket == kInvalidSocket) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Couldn't create socket. %s returned: %i", failedCall,
                   error);
        return false;
    }
    return true;
}

sockaddr_in RemotingServer::GetBoundAddress() const {
    return GetSocketAddress(listenSocket);
}

bool RemotingServer::Start(const RemotingServerDescription& newDescription) {
    description = newDescription;
    const int listenError = listenSocket == kInvalidSocket ? EBADF : ListenOnSocket(listenSocket, kListenBacklog);
    if (listenError != 0) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Couldn't initialize socket. listen returned: %i",
                   listenError);
        Stop(true);
        return false;
    }
    {
        std::lock_guard lock(wakeMutex);
        wakeEvent = CreateEventHandle(true, false);
    }
    if (!wakeEvent) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Couldn't create the wake-up event. errno: %i", errno);
        Stop(true);
        return false;
    }
    receiveBuffer.assign(65536, 0);
    {
        std::lock_guard lock(eventMutex);
        loopRunning = true;
    }
    threadStarted = true;
    thread = StartNamedThread(&RemotingServer::ThreadEntry, this, "Remoting");
    if (!thread) {
        {
            std::lock_guard lock(eventMutex);
            loopRunning = false;
        }
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Couldn't start the Remoting thread.");
        Stop(true);
        return false;
    }
    return true;
}

void RemotingServer::Stop(bool keepRegistrations) {
    if (!initialized) {
        return;
    }
    if (OnRemotingThread()) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Stop called on the Remoting thread; ignored.");
        return;
    }
    stopRequested = true;
    Wake();
    if (thread) {
        thread->Join();
        thread.reset();
    }
    {
        std::lock_guard lock(eventMutex);
        loopRunning = false;
    }
    eventRoom.notify_all();
    SetRequestCallback({});
    {
        std::lock_guard lock(wakeMutex);
        wakeEvent.reset();
    }
    if (listenSocket != kInvalidSocket) {
        CloseSocket(listenSocket);
        listenSocket = kInvalidSocket;
    }
    // Calls still running refer to their connections and transports: wait until each is back. The
    // wait is bounded: a handler that never returns must not keep the process from ending.
    {
        std::unique_lock lock(finishedMutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(callReturnTimeoutMs.load());
        if (!callsReturned.wait_until(lock, deadline, [this] { return callsInFlight == 0; })) {
            LogMessage(kLogLevelError, kLogDbgNet,
                       "RemotingServer: Stopping with %zu calls in flight that did not come back in time.",
                       callsInFlight);
        }
    }
    DiscardFinishedCalls();
    {
        std::lock_guard lock(subscriptionChangeMutex);
        subscriptionChanges.clear();
        subscriptionChangesQueued.store(false, std::memory_order_relaxed);
    }
    DiscardQueuedEvents();
    CloseAllConnections();
    {
        std::lock_guard lock(factoryMutex);
        factoryGroups.clear();
        factories.clear();
    }
    {
        std::lock_guard lock(registrationContextMutex);
        registrationContext.reset();
        ++registrationGeneration;
    }
    if (keepRegistrations) {
        return;
    }
    UnregisterAllFunctions();
    RemoveEventListener(this);
    ClearBuiltins();
    RemoveAllEvents();
    RemoveAllTypes();
    RemoveAllFunctions();
    initialized = false;
}

// ---- Configuration

void RemotingServer::AddTransportFactory(std::unique_ptr<RemotingTransportFactory> factory) {
    if (!factory) {
        return;
    }
    RemotingTransportFactory* added = factory.get();
    added->Attach(*this);
    std::lock_guard lock(factoryMutex);
    factories.push_back(std::move(factory));
    auto insert = [added](std::vector<RemotingTransportFactory*>& group) {
        // Before the first one of lower or equal priority: among equals the latest is asked first.
        auto position = std::find_if(group.begin(), group.end(), [added](RemotingTransportFactory* other) {
            return other->Priority() <= added->Priority();
        });
        group.insert(position, added);
    };
    insert(factoryGroups[std::string()]);
    for (const std::string& name : added->ProtocolNames()) {
        if (!name.empty()) {
            insert(factoryGroups[name]);
        }
    }
}

void RemotingServer::SetSubscriptionObserver(SubscriptionObserver observer) {
    std::lock_guard lock(subscriptionObserverMutex);
    subscriptionObserver = std::move(observer);
}

void RemotingServer::SetAuthenticationObserver(AuthenticationObserver observer) {
    std::lock_guard lock(authenticationObserverMutex);
    authenticationObserver = std::move(observer);
    hasAuthenticationObserver.store(static_cast<bool>(authenticationObserver));
}

void RemotingServer::SetRequestCallback(RequestCallback callback) {
    std::lock_guard lock(requestCallbackMutex);
    if (requestCallback) {
        requestCallback(*this, nullptr);
    }
    requestCallback = std::move(callback);
}

// ---- Events

void RemotingServer::EmitEvent(const char* eventName, const CBindingProperty& data, uint32_t target) {
    if (eventName == nullptr) {
        return;
    }
    const BindingEvent* event = FindEvent(eventName);
    if (event == nullptr) {
        return;
    }
    BindingProperty value;
    if (data.GetKind() > CBindingPropertyKind::Map || !ConvertFromCBindingProperty(value, data)) {
        return;
    }
    DeliverEvent(*event, value, target);
}

void RemotingServer::OnEvent(const BindingEvent& event, const BindingProperty& value, uint32_t target) {
    if (!loopRunning) {
        return;  // not started, stopped or failed: nobody would ever take the event
    }
    auto queued = std::make_unique<RemotingQueuedEvent>();
    queued->event = &event;
    queued->firedValue = value;
    queued->target = target;
    {
        std::unique_lock lock(eventMutex);
        if (eventQueue.size() >= kMaxQueuedEvents && !OnRemotingThread()) {
            eventRoom.wait_for(lock, std::chrono::milliseconds(eventQueueWaitMs),
                               [this] { return eventQueue.size() < kMaxQueuedEvents || !loopRunning; });
        }
        if (!loopRunning || eventQueue.size() >= kMaxQueuedEvents) {
            lock.unlock();
            LogMessage(kLogLevelWarning, kLogDbgNet, "RemotingServer: Dropping event %s: the event queue is %s.",
                       event.name.c_str(), loopRunning ? "full" : "not served");
            return;
        }
        eventQueue.push_back(queued.release());
        eventsQueued.store(true, std::memory_order_release);
    }
    Wake();
}

void RemotingServer::DiscardQueuedEvents() {
    std::deque<RemotingQueuedEvent*> discarded;
    {
        std::lock_guard lock(eventMutex);
        discarded.swap(eventQueue);
        eventsQueued.store(false, std::memory_order_release);
    }
    eventRoom.notify_all();
    for (RemotingQueuedEvent* event : discarded) {
        delete event;
    }
}

void RemotingServer::Subscribe(RemotingTransport* transport, const BindingEvent* event) {
    if (transport == nullptr || event == nullptr) {
        return;
    }
    if (OnRemotingThread()) {
        ApplySubscription(transport->Outermost(), event, true);
        return;
    }
    {
        std::lock_guard lock(subscriptionChangeMutex);
        subscriptionChanges.push_back({transport->Outermost(), event, true});
        subscriptionChangesQueued.store(true, std::memory_order_release);
    }
    Wake();
}

void RemotingServer::Unsubscribe(RemotingTransport* transport, const BindingEvent* event) {
    if (transport == nullptr || event == nullptr) {
        return;
    }
    if (OnRemotingThread()) {
        ApplySubscription(transport->Outermost(), event, false);
        return;
    }
    {
        std::lock_guard lock(subscriptionChangeMutex);
        subscriptionChanges.push_back({transport->Outermost(), event, false});
        subscriptionChangesQueued.store(true, std::memory_order_release);
    }
    Wake();
}

void RemotingServer::RequestClose(RemotingTransport* transport) {
    if (transport == nullptr) {
        return;
    }
    if (OnRemotingThread() || !loopRunning.load()) {
        transport->OnClose();
        return;
    }
    {
        std::lock_guard lock(subscriptionChangeMutex);
        subscriptionChanges.push_back({transport->Outermost(), nullptr, false});
        subscriptionChangesQueued.store(true, std::memory_order_release);
    }
    Wake();
}

void RemotingServer::ApplySubscriptionChanges() {
    // Asked before every finished call: no lock while nothing is queued. A change queued before a
    // call was completed is seen here, as the call's hand-back orders after it.
    if (!subscriptionChangesQueued.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<SubscriptionChange> changes;
    {
        std::lock_guard lock(subscriptionChangeMutex);
        subscriptionChangesQueued.store(false, std::memory_order_relaxed);
        changes.swap(subscriptionChanges);
    }
    for (const SubscriptionChange& change : changes) {
        ApplySubscription(change.transport, change.event, change.subscribe);
    }
}

// `outermost` is used only as a key: the connection may have gone.
void RemotingServer::ApplySubscription(RemotingTransport* outermost, const BindingEvent* event, bool subscribe) {
    auto found = connectionsByTransport.find(outermost);
    if (found == connectionsByTransport.end()) {
        return;
    }
    RemotingConnection* connection = found->second;
    if (event == nullptr) {
        MarkClosing(*connection);
        return;
    }
    auto& events = connection->subscribedEvents;
    const bool subscribed = std::find(events.begin(), events.end(), event) != events.end();
    if (subscribe) {
        if (subscribed) {
            return;
        }
        subscriptions[event].push_back(connection);
        events.push_back(event);
        NotifySubscription(event, connection->connectionId, true);
        return;
    }
    auto list = subscriptions.find(event);
    if (list != subscriptions.end()) {
        auto& members = list->second;
        members.erase(std::remove(members.begin(), members.end(), connection), members.end());
        if (members.empty()) {
            subscriptions.erase(list);
        }
    }
    events.erase(std::remove(events.begin(), events.end(), event), events.end());
    NotifySubscription(event, connection->connectionId, false);
}

void RemotingServer::NotifySubscription(const BindingEvent* event, uint32_t connectionId, bool subscribed) {
    std::lock_guard lock(subscriptionObserverMutex);
    if (subscriptionObserver) {
        subscriptionObserver(*this, event->name, connectionId, subscribed);
    }
}

void RemotingServer::RemoveEventCallback(const char* eventName, int32_t callbackId) {
    if (eventName != nullptr) {
        BindingManager::Unsubscribe(eventName, static_cast<uint32_t>(callbackId));
    }
}

// ---- Transports

TransportIdentification RemotingServer::CreateInnerTransport(const uint8_t* data, size_t length,
                                                             const std::string& protocolName,
                                                             RemotingTransport* outerTransport) {
    if (outerTransport == nullptr) {
        return {};
    }
    return CreateTransport(data, length, protocolName, outerTransport->GetConnectionId(),
                           outerTransport->GetPeerAddress(), outerTransport);
}

TransportIdentification RemotingServer::CreateTransport(const uint8_t* data, size_t length, const std::string& group,
                                                        uint32_t connectionId, const std::string& peerAddress,
                                                        RemotingTransport* outerTransport) {
    TransportIdentification identification;
    std::lock_guard lock(factoryMutex);
    auto found = factoryGroups.find(group);
    if (found == factoryGroups.end()) {
        return identification;
    }
    for (RemotingTransportFactory* factory : found->second) {
        if (factory->Identify(data, length)) {
            uint32_t transportId = 0;
            while (transportId == 0) {
                transportId = DrawId();
            }
            identification.transport = factory->Create(transportId, connectionId, peerAddress, outerTransport, *this);
            identification.outcome = identification.transport != nullptr ? TransportIdentification::Created
                                                                           : TransportIdentification::Refused;
            return identification;
        }
        if (length < kIdentifyLimit && factory->MayIdentifyLater(data, length)) {
            identification.outcome = TransportIdentification::NeedMore;
        }
    }
    return identification;
}

bool RemotingServer::IsLocalConnection(uint32_t connectionId) const {
    auto found = connectionsById.find(connectionId);
    if (found == connectionsById.end()) {
        return false;
    }
    const in_addr_t peer = found->second->peerAddress.sin_addr.s_addr;
    if (peer == htonl(INADDR_LOOPBACK)) {
        return true;
    }
    return std::any_of(ownAddresses.begin(), ownAddresses.end(),
                       [peer](const sockaddr_in& own) { return own.sin_addr.s_addr == peer; });
}

void RemotingServer::AdmitConnection(RemotingTransport& transport, const std::string& userName) {
    RemotingConnection* connection = FindConnection(transport.Outermost());
    if (connection != nullptr) {
        connection->userName = userName;
        connection->admitted = true;
    }
}

RemotingConnection* RemotingServer::FindConnection(RemotingTransport* transport) const {
    auto found = connectionsByTransport.find(transport);
    return found != connectionsByTransport.end() ? found->second : nullptr;
}

void RemotingServer::Wake() {
    // Paired with the loop, which sets loopSleeping before it reads wakeRequested: either the loop
    // sees the request and does not sleep, or this sees the loop asleep and signals, once.
    wakeRequested.store(true);
    if (!loopSleeping.exchange(false)) {
        return;
    }
    // Only Start and Stop contend here: the loop reads its own reference to the event.
    std::lock_guard lock(wakeMutex);
    if (wakeEvent) {
        wakeEvent->Signal();
    }
}

// ---- Function infos and ids

void RemotingServer::UnregisterFunction(BindingFunction* function) {
    if (function == nullptr) {
        return;
    }
    RemoveFunctionInfo(function);
    RemoveFunction(function);
}

void RemotingServer::UnregisterAllFunctions() {
    for (const auto& [name, function] : SnapshotFunctions()) {
        if (FindFunctionInfo(function) != nullptr) {
            UnregisterFunction(function);
        }
    }
}

void RemotingServer::IncrementRevision() {
    BindingManager::IncrementRevision();
    ++serverRevision;
}

void RemotingServer::OnFunctionInfoCreated(RemotingFunctionInfo& info) {
    if (const auto context = CurrentRegistrationContext()) {
        info.requiredPrivilege = context->requiredPrivilege;
        info.authorisation = context->authorisationEntries;
    }
    ++serverRevision;
}

// Two draws of the minimal standard generator, each in 1..2^30, make one uniform 32-bit number.
uint32_t RemotingServer::DrawId() {
    auto draw = [this] {
        uint32_t value;
        do {
            idState = static_cast<uint32_t>((static_cast<uint64_t>(idState) * 48271u) % kModulus);
            value = idState;
        } while (value < 1 || value > (1u << 30));
        return value;
    };
    const uint64_t high = draw() - 1;
    const uint64_t low = draw() - 1;
    return static_cast<uint32_t>((high << 30) | low);
}

}  // namespace Vesk
