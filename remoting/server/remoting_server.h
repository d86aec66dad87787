// The local API server: one IPv4 listening socket on the loopback address and its accepted
// connections, all served by one thread named "Remoting". A connection's transport is recognised
// from its first bytes by the registered factories; the transport turns input into calls, which go
// to the request callback (run elsewhere, e.g. on a dispatcher) and come back through the
// finished-call queue. Events fired on the server's BindingManager are queued and delivered to the
// connections subscribed to them.
//
// The server is also the application's own BindingManager and keeps the RemotingFunctionInfo of
// every function registered on it.
//
// Threads: the life and configuration operations run on the main thread (never on "Remoting");
// events and calls may come from any thread; everything about sockets, connections and transports
// runs on "Remoting".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>

#include "foundation/binding/binding_event.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/event_handle.h"
#include "foundation/socket_utils.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_transport.h"
#include "remoting/server/remoting_users.h"

namespace Vesk {

class ThreadHandle;
struct RemotingConnection;

struct RemotingServerDescription {
    std::string title;
    std::string description;
    std::string url;  // the server's origin, written in front of printed paths
    std::string basePath = "/";
    std::string version = "1.0.0";
};

class SocketWaitSet;

class RemotingServer : public BindingManager, public BindingEventListener, public RemotingFunctionInfoTable {
public:
    // Connections served at a time. At the cap a newcomer takes the place of a connection that is
    // closing, has not authenticated, or has been idle longest (in that order; never one waiting
    // for a call, nor one younger than a short grace period); when none qualifies, further clients
    // wait in the listen backlog.
    static constexpr size_t kMaxConnections = 62;
    // Events waiting in the server's queue, and per connection. A connection whose queue is full
    // misses further events until its transport has taken the queued ones; what it missed is
    // logged with a count, at most once per 5 s and when it closes.
    static constexpr size_t kMaxQueuedEvents = 1024;
    // While this much of a connection's output waits for its peer, its events wait in its queue
    // instead of adding to the output (but go out before a call's answer, to keep their order).
    static constexpr size_t kEventOutputBacklog = 1024 * 1024;
    // Bytes a connection may send before its transport must be identified: an HTTP/1.1 request
    // line may take up the whole of a header section (16383 bytes) before "HTTP/" names it.
    static constexpr uint64_t kIdentifyLimit = 16384;

    // Takes a call (null when the callback is being replaced). Runs on "Remoting" and must not block.
    using RequestCallback = std::function<void(RemotingServer& server, RemotingFunctionCall* call)>;
    using SubscriptionObserver =
        std::function<void(RemotingServer& server, const std::string& eventName, uint32_t connectionId, bool subscribed)>;
    // (connection id, authenticated, user name, password digest or null, peer key or null)
    using AuthenticationObserver =
        std::function<void(RemotingServer& server, uint32_t connectionId, bool authenticated,
                           const std::string& userName, const char* passwordDigest, const void* peerKey)>;
    using ConnectionIdGenerator = std::function<uint32_t()>;

    RemotingServer();
    // Stop without keeping registrations.
    ~RemotingServer() override;

    // ---- Life (main thread).
    // Clears the stop request, learns the machine's addresses and marks the server initialised.
    void Initialize();
    // Binds a new listening socket to host:port (port 0: any free port). Only loopback addresses
    // (127.0.0.0/8) are served; any other address is refused. Stops a running server first.
    bool Bind(const char* host, int32_t port);
    // The listening socket's address (all zero when there is none).
    sockaddr_in GetBoundAddress() const;
    // Listens and starts the "Remoting" thread; true when it runs.
    bool Start(const RemotingServerDescription& description = {});
    // Ends the thread, waits for every call handed to the request callback to come back (at most
    // the call-return time-out; a call still out then is logged and left), drops queued events
    // and results, closes every connection and drops the factories. Without keepRegistrations also
    // unregisters every function and clears the declarations.
    void Stop(bool keepRegistrations);

    // ---- Configuration (main thread, before Start).
    // Takes ownership; calls its Attach, then registers it under "" and each of its protocol names.
    void AddTransportFactory(std::unique_ptr<RemotingTransportFactory> factory);
    // Connections idle this long are closed (default 600 s).
    void SetIdleTimeout(int64_t nanoseconds) { idleTimeout = nanoseconds; }
    // A connection that has neither identified its transport nor been admitted (AdmitConnection)
    // this long after it was accepted is closed (default 10 s), so that local processes cannot hold
    // every connection slot.
    void SetAdmissionTimeout(int64_t nanoseconds) { admissionTimeout = nanoseconds; }
    // A closing connection is dropped this long after closing began, even when its peer neither
    // reads what is left to send nor closes its side (default 5 s).
    void SetCloseLinger(int64_t nanoseconds) { closeLinger = nanoseconds; }
    // How long an emitter waits for room in a full event queue before the event is dropped
    // (default 5000 ms).
    void SetEventQueueWaitTimeout(uint32_t milliseconds) { eventQueueWaitMs = milliseconds; }
    // How long Stop waits for calls in flight to come back (default 5000 ms).
    void SetCallReturnTimeout(uint32_t milliseconds) { callReturnTimeoutMs = milliseconds; }
    void SetDescription(const RemotingServerDescription& value) { description = value; }
    const RemotingServerDescription& GetDescription() const { return description; }
    void SetSubscriptionObserver(SubscriptionObserver observer);
    void SetAuthenticationObserver(AuthenticationObserver observer);
    void SetConnectionIdGenerator(ConnectionIdGenerator generator) { connectionIdGenerator = std::move(generator); }
    // Installs the request callback; a callback installed before is first called with a null
    // call. An empty function uninstalls it. Waits while a callback runs.
    void SetRequestCallback(RequestCallback callback);
    // Called on the "Remoting" thread with true before the first call of a pass of its loop goes
    // to the request callback, and with false once that pass has handed over all it had: a
    // receiver that wakes a worker per call may wake it once per burst instead. Set before Start.
    using HandOverHook = std::function<void(bool begins)>;
    void SetHandOverHook(HandOverHook hook) { handOverHook = std::move(hook); }

    // ---- Calls (any thread).
    // Runs the call's function and batch items and stores their results in the call.
    void ExecuteCall(RemotingFunctionCall* call);
    // Hands a call back to the "Remoting" thread. A null call is ignored.
    void CompleteCall(RemotingFunctionCall* call);
    RemotingResult InvokeFunction(BindingFunction* function, RemotingRequest* request, const StaticType* requestType,
                                  void* arguments, uint32_t connectionId);
    // Fails the call with "No handler for this request" (status 503) and hands it back.
    void AnswerUnhandledCall(RemotingFunctionCall* call);
    // Frees the call, its argument records and its result (not its request record).
    static void DestroyCall(RemotingFunctionCall* call);

    // ---- Events.
    // Fires the declared event of that name with the C value converted (any thread): to the
    // subscribers and listeners, for target 0 all of them, else the one with that id. A name
    // that is not declared, or a value that does not convert (a kind above Map), fires nothing.
    void EmitEvent(const char* eventName, const CBindingProperty& data, uint32_t target);
    // The BindingManager tells the server of every fired event (any thread but "Remoting"). Queued
    // while the loop runs, waiting at most the event-queue time-out for room; dropped otherwise.
    void OnEvent(const BindingEvent& event, const BindingProperty& value, uint32_t target) override;
    // Subscribe or unsubscribe the connection of the transport's outermost transport. From another
    // thread the change is forwarded to "Remoting" and applied before the next finished call.
    void Subscribe(RemotingTransport* transport, const BindingEvent* event);
    void Unsubscribe(RemotingTransport* transport, const BindingEvent* event);
    // Starts closing the transport's connection from any thread: on the "Remoting" thread (or when
    // the loop does not run) at once, otherwise by the loop on its next pass.
    void RequestClose(RemotingTransport* transport);
    // Removes an in-process event callback.
    void RemoveEventCallback(const char* eventName, int32_t callbackId);

    // ---- Transports ("Remoting" thread).
    // The inner transport of an outer one (TLS) for the negotiated protocol name.
    TransportIdentification CreateInnerTransport(const uint8_t* data, size_t length, const std::string& protocolName,
                                                 RemotingTransport* outerTransport);
    // True when the connection's peer is 127.0.0.1 or one of this machine's addresses.
    bool IsLocalConnection(uint32_t connectionId) const;
    // Marks the connection of the transport as admitted under the user name, which lifts its
    // admission time-out. Called when a transport of the connection authenticates.
    void AdmitConnection(RemotingTransport& transport, const std::string& userName);
    // Makes the loop's current or next wait return at once. Any thread. The event is signalled
    // only while the loop sleeps or is about to; an awake loop looks at its queues before sleeping.
    void Wake();

    // ---- Users and authorisation (remoting_users.cpp).
    // Installs a copy of the context (main thread, before Start). The first one stays until Stop
    // deletes it; later calls change nothing. Without a context no transport authenticates.
    void SetRegistrationContext(const RemotingRegistrationContext& context);
    bool HasRegistrationContext() const;
    // Changes whenever the registration context is installed or removed: what was derived under one
    // context (a password digest) is not reused under another.
    uint64_t RegistrationGeneration() const noexcept { return registrationGeneration.load(); }
    // The digest of the user's password under the installed context; empty when there is no
    // context, no password, no such user, no salt or no crypto provider. Any thread.
    std::string HashUserPassword(const std::string& userName, const char* password) const;
    // The server's decision for one transport ("Remoting" thread): fills privilege and roles (0 and
    // none on refusal). On success the connection takes the user name ("anonymous" for none), is
    // admitted, and the authentication observer is told.
    bool AuthenticateTransport(uint8_t& privilege, std::vector<std::string>& roles, const std::string& userName,
                               const char* passwordDigest, const evp_pkey_st* peerKey, RemotingTransport& transport);

    // ---- Function infos.
    // Deletes the function's info and adapter, then removes the function.
    void UnregisterFunction(BindingFunction* function);
    // Raised with every change of the declarations and every new function info.
    int32_t GetServerRevision() const noexcept { return serverRevision.load(); }
    void IncrementRevision() override;

    // ---- Built-in types and functions (remoting/docs, target remoting_docs; main thread).
    // Declares the server's built-in types and functions once (after the foundation's built-ins,
    // which Initialize declares), then steps the revision. Called by the application after
    // Initialize; a second call does nothing.
    void InitBuiltins();
    // "RemotingHelpFormat", "RemotingSerializedFormat" and "RemotingPrivilege".
    void DeclareBuiltinTypes();
    // "Help", "Subscribe", "Unsubscribe", "Cancel", "AsyncStatus", "AsyncResult", "AsyncDelete",
    // "Exit": thread-safe, no route, run on the transport that carried the call.
    void RegisterBuiltinFunctions();
    // A "$builtin" function called through the in-process request path (any thread): "Help" gives
    // the "Full" list whatever its arguments; any other name fails with "Unsupported builtin
    // function" and status 400.
    RemotingResult CallBuiltinInProcess(const BindingFunction& function) const;

    // ---- State, for the application and tests.
    bool IsLoopRunning() const noexcept { return loopRunning.load(); }
    size_t GetConnectionCount() const noexcept { return connectionCount.load(); }
    // Calls handed to the request callback and not yet back (CompleteCall).
    size_t GetCallsInFlight() const;

protected:
    void OnFunctionInfoCreated(RemotingFunctionInfo& info) override;

private:
    // A subscription change, or (event null) a request to close the transport's connection.
    struct SubscriptionChange {
        RemotingTransport* transport;
        const BindingEvent* event;
        bool subscribe;
    };

    static void ThreadEntry(void* server);
    void ThreadMain();
    bool OnRemotingThread() const;
    int BuildWaitList(std::vector<struct SocketWaitEntry>& entries, int64_t now, const SharedEventHandle& wake);
    void Accept();
    // The connection that gives way to a newcomer at the cap; null when none may.
    RemotingConnection* FindConnectionToReplace(int64_t now) const;
    // Closes at once, without waiting for the peer.
    void DropConnection(RemotingConnection& connection);
    void ReadSocket(RemotingConnection& connection);
    // The connection may write: lets the transport add output, then sends.
    void WriteSocket(RemotingConnection& connection);
    // One send of the connection's output; what the socket refuses waits for POLLOUT.
    void SendOutput(RemotingConnection& connection);
    // Sends the output of every connection not waiting for POLLOUT, after delivering queued events.
    void FlushPendingOutput();
    void ProcessInput(RemotingConnection& connection, const uint8_t* data, size_t length);
    void HandOverCalls(RemotingConnection& connection, std::vector<RemotingFunctionCall*>& calls);
    void ProcessFinishedCalls();
    void DiscardFinishedCalls();
    void DistributeEvents();
    void DiscardQueuedEvents();
    // Hands the connection's transport its queued events (see kEventOutputBacklog; `always`: before
    // a call's answer), distributes the events fired since, and hands it those.
    void FlushTransportEvents(RemotingConnection& connection, bool always = false);
    void DeliverQueuedEvents(RemotingConnection& connection, bool always);
    // Logs the events the connection missed since the last line, once the period has passed
    // (`closing`: at once).
    void LogMissedEvents(RemotingConnection& connection, int64_t now, bool closing);
    void ApplySubscriptionChanges();
    void ApplySubscription(RemotingTransport* transport, const BindingEvent* event, bool subscribe);
    void CheckTimeouts(int64_t now);
    void MarkClosing(RemotingConnection& connection);
    void CloseFinishedConnections(int64_t now);
    void CloseConnection(RemotingConnection* connection);
    void CloseAllConnections();
    void ReleaseQueuedEvent(RemotingQueuedEvent* event);
    // The first factory of the group (by priority) that recognises the bytes creates the transport.
    TransportIdentification CreateTransport(const uint8_t* data, size_t length, const std::string& group,
                                            uint32_t connectionId, const std::string& peerAddress,
                                            RemotingTransport* outerTransport);
    RemotingConnection* FindConnection(RemotingTransport* transport) const;
    uint32_t DrawId();
    void UnregisterAllFunctions();
    void NotifySubscription(const BindingEvent* event, uint32_t connectionId, bool subscribed);

    std::vector<sockaddr_in> ownAddresses;
    std::unique_ptr<ThreadHandle> thread;
    std::atomic<std::thread::id> remotingThreadId{};
    SocketHandle listenSocket = kInvalidSocket;
    SharedEventHandle wakeEvent;
    mutable std::mutex wakeMutex;  // guards wakeEvent against Start and Stop; the loop never takes it
    // The loop is in, or about to enter, its wait: a Wake() must signal the event.
    std::atomic<bool> loopSleeping{false};
    // Work was queued for the loop since it last looked.
    std::atomic<bool> wakeRequested{false};
    std::vector<RemotingFunctionCall*> callScratch;
    // The loop's wait set while the loop runs: told of every socket the loop closes.
    SocketWaitSet* activeWaitSet = nullptr;
    HandOverHook handOverHook;
    bool handOverOpen = false;  // the hook was called with true and not yet with false
    void EndHandOver();
    std::vector<RemotingQueuedEvent*> distributedEvents;

    std::map<SocketHandle, std::unique_ptr<RemotingConnection>> connections;
    std::map<RemotingTransport*, RemotingConnection*> connectionsByTransport;
    std::map<uint32_t, RemotingConnection*> connectionsById;
    std::map<const BindingEvent*, std::vector<RemotingConnection*>> subscriptions;
    std::atomic<size_t> connectionCount{0};
    int64_t lastCapWarning = 0;  // steady nanoseconds
    uint64_t replacedSinceWarning = 0;

    std::deque<RemotingQueuedEvent*> eventQueue;
    // Set with the first event queued, cleared when the loop takes them: the loop's many checks
    // for events cost no lock while none are queued.
    std::atomic<bool> eventsQueued{false};
    std::mutex eventMutex;
    std::condition_variable eventRoom;

    std::vector<RemotingFunctionCall*> finishedCalls;
    std::vector<RemotingFunctionCall*> finishedScratch;  // the loop's batch of taken calls
    mutable std::mutex finishedMutex;
    std::condition_variable callsReturned;
    std::atomic<uint32_t> callReturnTimeoutMs{5000};
    size_t callsInFlight = 0;  // handed over and not yet completed; guarded by finishedMutex

    std::vector<SubscriptionChange> subscriptionChanges;
    std::mutex subscriptionChangeMutex;
    // Set with the first change queued, cleared when the loop takes them.
    std::atomic<bool> subscriptionChangesQueued{false};

    std::unordered_map<std::string, std::vector<RemotingTransportFactory*>> factoryGroups;
    std::vector<std::unique_ptr<RemotingTransportFactory>> factories;
    mutable std::mutex factoryMutex;

    RequestCallback requestCallback;
    std::mutex requestCallbackMutex;
    SubscriptionObserver subscriptionObserver;
    std::mutex subscriptionObserverMutex;
    AuthenticationObserver authenticationObserver;
    std::mutex authenticationObserverMutex;
    // Set with the observer: without one, an admission takes no lock for it.
    std::atomic<bool> hasAuthenticationObserver{false};
    // The loop's clock, read once per pass when its wait ends (and when the loop starts): a
    // connection's activity is stamped with the pass that served it, not read per request.
    int64_t passTime = 0;
    ConnectionIdGenerator connectionIdGenerator;

    std::shared_ptr<const RemotingRegistrationContext> CurrentRegistrationContext() const;

    std::shared_ptr<const RemotingRegistrationContext> registrationContext;
    mutable RemotingDigestCache digestCache;
    std::atomic<uint64_t> registrationGeneration{1};
    mutable std::mutex registrationContextMutex;

    RemotingServerDescription description;
    std::atomic<int32_t> serverRevision{0};
    uint32_t idState = 1;  // minimal standard generator (48271, 2^31 - 1)
    std::vector<uint8_t> receiveBuffer;

    int64_t idleTimeout = 600'000'000'000;
    int64_t admissionTimeout = 10'000'000'000;
    int64_t closeLinger = 5'000'000'000;
    uint32_t eventQueueWaitMs = 5000;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> loopRunning{false};
    bool initialized = false;
    bool threadStarted = false;
};

}  // namespace Vesk
