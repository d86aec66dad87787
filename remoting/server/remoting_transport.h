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
#include <string_view>
#include <utility>
#include <vector>

#include "remoting/bindings/remoting_result.h"

struct evp_pkey_st;

namespace Vesk {

class RemotingServer;
struct RemotingRequest;
struct BindingEvent;
struct BindingFunction;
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
    // Right after OnClose when the server closes the connection: bytes the transport must still
    // send before the socket is shut down (a TLS close_notify) go into `output`. The base adds none.
    virtual void WriteClosingBytes(std::vector<uint8_t>& output);
    // Discards the ready calls and clears the initialised flag.
    virtual void Reset();
    // Subscribe or unsubscribe the connection of this transport to an event (any thread).
    virtual void Subscribe(const BindingEvent* event, int32_t format);
    virtual void Unsubscribe(const BindingEvent* event);

    // A call the transport has parsed (with the chain's privilege and roles filled in): first
    // authorised (AuthorizeCall); its request gets the caller key (AsyncCallerKey) and loses the
    // "authorization" header unless the function declares it as an argument. When its result (and
    // that of every batch item) has failed by then, nothing is left to run and it goes straight to
    // CallFinished; otherwise it waits in the ready-call queue until OnData hands it over.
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

    // ---- Authentication and authorisation (remoting_users.cpp, "Remoting" thread).
    // The server's decision (RemotingServer::AuthenticateTransport) into this transport's privilege
    // and roles. On success with a user name that is neither empty nor "anonymous" the transport
    // keeps the name and the identity of the credentials, and becomes authenticated.
    bool Authenticate(const std::string& userName, const char* passwordDigest, const evp_pkey_st* peerKey);
    // The HTTP Basic rule of HTTP requests and the WebSocket upgrade. `authorization` is the value
    // of the "authorization" header, null when there is none. Without the header an authenticated
    // transport passes as it is. False: the caller answers 401 with kRemotingAuthChallenge.
    bool AuthenticateBasic(const std::string* authorization);
    // True when no entries are given or one entry has each of its scopes granted by some role. A
    // role grants a scope when it is empty, equal to it, or a prefix of it followed by '.'.
    static bool HasRequiredRoles(const std::vector<std::string>& roles,
                                 const std::vector<std::vector<std::string>>& entries);
    // Checks the roles and privilege the call carries against its function's info, and each batch
    // item against its own; a refusal is written into the failing result (HTTP 401/403, WAMP call
    // error or JSON-RPC error). False when any check failed. Run by SubmitCall.
    bool AuthorizeCall(RemotingFunctionCall* call);
    // Who owns the asynchronous operations this transport's calls start: the identity of the
    // credentials of the innermost authenticated transport of the chain, else the connection.
    std::string AsyncCallerKey() const;

    // ---- Built-in functions of asynchronous operations (any thread, as calls). The caller is the
    // request's callerKey; a null request owns nothing.
    RemotingResult AsyncStatus(const RemotingRequest* request, uint32_t asyncToken);
    RemotingResult AsyncResult(const RemotingRequest* request, uint32_t asyncToken);
    RemotingResult AsyncDelete(const RemotingRequest* request, uint32_t asyncToken);

    // ---- Built-in functions of help, events and the connection (remoting/docs, target
    // remoting_docs; any thread, as calls). Null pointers mean the argument was not given.
    // The list document (default "Brief") without a target, else the target's description
    // (default "Console"); names are exact when the exact-names flag is set, else found ignoring
    // ASCII case. `format` holds a RemotingHelpProvider::HelpFormat value.
    RemotingResult Help(const std::string* target, const int32_t* format);
    RemotingResult SubscribeToEvent(const std::string& eventName, const int32_t* format);
    RemotingResult UnsubscribeFromEvent(const std::string& eventName);
    // Cancels the caller's operation of that token (request->callerKey); always an empty success.
    RemotingResult Cancel(const RemotingRequest* request, uint32_t asyncToken);
    // Starts closing the connection; an empty success.
    RemotingResult Exit();
    // The server's function or event of that name (exact or ignoring ASCII case, as for Help).
    BindingFunction* FindFunctionByName(std::string_view name) const;
    BindingEvent* FindEventByName(std::string_view name) const;
    // The function a console command names among `visibleFunctions`; none fails the call's result
    // ("Unknown command '%1'." with suggestions when some names contain the typed one).
    BindingFunction* ResolveConsoleCommand(const std::string& commandName, RemotingFunctionCall& call,
                                           const std::vector<BindingFunction*>& visibleFunctions);

    const std::string& GetProtocolName() const noexcept { return protocolName; }
    // An outer transport marks the name of the inner one it carries (e.g. "HTTP" becomes "HTTP+SSL").
    void SetProtocolName(std::string name) { protocolName = std::move(name); }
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
    std::string identityKey;  // hash of the credentials of the last authentication as a user

protected:
    std::deque<RemotingFunctionCall*> readyCalls;

private:
    // The last "authorization" header of this transport and what it gave: clients send the same
    // header on every request, so the credentials are decoded and derived once per connection.
    // Whether the digest is accepted is still asked on every request. Wiped when replaced.
    struct BasicMemo {
        BasicMemo() = default;
        BasicMemo(const BasicMemo&) = delete;
        BasicMemo& operator=(const BasicMemo&) = delete;
        ~BasicMemo() { Clear(); }
        void Clear();
        std::string header;
        std::string userName;
        std::string digest;
        std::string identity;  // CredentialIdentity of userName and digest, once authenticated
        uint64_t generation = 0;  // the server's registration generation it was derived under
        bool valid = false;
    };
    bool AuthenticateAs(const std::string& userName, const char* passwordDigest, const evp_pkey_st* peerKey,
                        std::string* knownIdentity);

    BasicMemo basicMemo;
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

// What the factories of a group made of a connection's first bytes.
struct TransportIdentification {
    enum Outcome {
        Created,       // `transport` (now the caller's) serves the connection
        NeedMore,      // no factory recognises the bytes yet, and one may once more arrive
        Unrecognised,  // no factory recognises them, nor may any once more arrive (or the limit is reached)
        Refused,       // the factory that recognised them refused the connection
    };
    Outcome outcome = Unrecognised;
    RemotingTransport* transport = nullptr;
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
    // Whether bytes that Identify does not recognise may still begin this factory's protocol once
    // more of them arrive. The server stops gathering a connection's first bytes (and closes it) as
    // soon as no factory of the group may still recognise them. The base cannot tell: true.
    virtual bool MayIdentifyLater(const uint8_t* data, size_t length);
    // Makes and initialises the transport, or refuses the connection (null).
    virtual RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                                      RemotingTransport* outerTransport, RemotingServer& server) = 0;
};

}  // namespace Vesk
