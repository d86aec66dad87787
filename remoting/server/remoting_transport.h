// The protocol side of a local API connection: RemotingTransport, the base of every transport
// (HTTP/1.1, HTTP/2, TLS, WebSocket, ...), and RemotingTransportFactory, the kind of transport that
// recognises its protocol from a connection's first bytes and creates the transport.
//
// Every operation here runs on the server's "Remoting" thread unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Vesk {

class RemotingServer;
struct RemotingRequest;
struct BindingEvent;
struct RemotingFunctionCall;
struct RemotingQueuedEvent;

class RemotingTransport {
public:
    RemotingTransport() = default;
    RemotingTransport(const RemotingTransport&) = delete;
    RemotingTransport& operator=(const RemotingTransport&) = delete;
    // Ready calls that were never handed over are dropped (DeleteRequest, then destroyed).
    virtual ~RemotingTransport();

    // Called by every factory's Create: resets the transport, stores the arguments, sets the
    // privilege to 0 and marks the transport alive and initialised.
    void Init(bool exactNames, bool prettyOutput, std::string protocolName, uint32_t transportId,
              uint32_t connectionId, std::string peerAddress, RemotingTransport* outerTransport,
              RemotingServer* server);

    // Input arrived (data, length), or the connection may write (no data). The transport appends
    // what it wants sent to `output`, may change how many bytes it accepts at a time
    // (`inputLimit`, 0 stops reading) and sets `wantsWrite` while it has more to write. Calls it
    // has made ready go into `calls` (see TakeReadyCalls).
    virtual void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output,
                        uint64_t& inputLimit, bool& wantsWrite, const uint8_t* data, size_t length) = 0;
    // A queued event reaches the connection; the transport decides whether and how it is sent.
    virtual void DeliverEvent(const RemotingQueuedEvent& event) = 0;
    // A call made by this transport is back with its result. The transport writes and then
    // destroys it (RemotingServer::DestroyCall). False: the connection cannot go on. The base
    // destroys the call and answers true.
    virtual bool CallFinished(RemotingFunctionCall* call);
    // A call is dropped without being written: frees its request record. The base deletes it.
    virtual void DeleteRequest(RemotingRequest* request);
    // The connection starts closing; the base clears the alive flag.
    virtual void OnClose();
    // Discards the ready calls and clears the initialised flag.
    virtual void Reset();
    // Subscribe or unsubscribe the connection of this transport to an event (any thread).
    virtual void Subscribe(const BindingEvent* event, int32_t format);
    virtual void Unsubscribe(const BindingEvent* event);

    // A call the transport has parsed: when its result (and that of every batch item) has failed
    // already, nothing is left to run and it goes straight to CallFinished; otherwise it waits in
    // the ready-call queue until OnData hands it over.
    void SubmitCall(RemotingFunctionCall* call);
    // Moves the ready calls, oldest first, into `calls`.
    void TakeReadyCalls(std::vector<RemotingFunctionCall*>& calls);

    // The outermost transport of the chain (this one when it has no outer transport).
    RemotingTransport* Outermost() noexcept;
    // True when this transport or one of its outer transports has authenticated.
    bool IsAuthenticated() const noexcept;
    // The highest privilege along the chain, and the roles along it, outermost first.
    uint8_t ChainPrivilege() const noexcept;
    std::vector<std::string> ChainRoles() const;

    const std::string& GetProtocolName() const noexcept { return protocolName; }
    uint32_t GetTransportId() const noexcept { return transportId; }
    uint32_t GetConnectionId() const noexcept { return connectionId; }
    const std::string& GetPeerAddress() const noexcept { return peerAddress; }
    RemotingServer* GetServer() const noexcept { return server; }
    RemotingTransport* GetOuterTransport() const noexcept { return outerTransport; }
    bool IsAlive() const noexcept { return alive; }
    bool IsInitialized() const noexcept { return initialized; }
    bool UsesExactNames() const noexcept { return exactNames; }
    bool UsesPrettyOutput() const noexcept { return prettyOutput; }

    // Filled by authentication; read when calls are made.
    uint8_t privilege = 0;
    std::vector<std::string> roles;
    std::string userName;
    bool authenticated = false;

protected:
    std::deque<RemotingFunctionCall*> readyCalls;

private:
    std::string protocolName;
    uint32_t transportId = 0;
    uint32_t connectionId = 0;
    std::string peerAddress;
    RemotingServer* server = nullptr;
    RemotingTransport* outerTransport = nullptr;
    bool exactNames = false;
    bool prettyOutput = false;
    bool alive = false;
    bool initialized = false;
};

// A kind of transport. The server owns its factories; they are asked under the server's registry
// lock on the "Remoting" thread, except Attach (the main thread, once, when the factory is added).
class RemotingTransportFactory {
public:
    virtual ~RemotingTransportFactory() = default;

    // The application-protocol names under which the factory is also registered ("http/1.1", "h2").
    virtual std::vector<std::string> ProtocolNames() const = 0;
    // Higher is asked first.
    virtual uint8_t Priority() const = 0;
    // Called once when the factory is added; registers the factory's built-in functions.
    virtual void Attach(RemotingServer& server) = 0;
    // Whether the bytes begin this factory's protocol.
    virtual bool Identify(const uint8_t* data, size_t length) = 0;
    // Makes and initialises the transport, or refuses the connection (null).
    virtual RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                                      RemotingTransport* outerTransport, RemotingServer& server) = 0;
};

}  // namespace Vesk
