// The protocols spoken inside the local API's WebSocket messages, chosen message by message:
// WAMP version 1 (calls, prefixes, topic subscriptions), JSON-RPC 2.0 (single calls, batches,
// notifications) and console command lines. WebSocketMessageProtocol turns one received message
// into a call (or an answer at once) and a finished call into its reply. It plugs into the
// WebSocket transport (WebSocketMessageHandling) and serves JSON-RPC bodies posted to the HTTP
// transport's base URI (HttpMessageHandling).
//
// Everything runs on the server's "Remoting" thread. One object may serve every connection of a
// server (and of several servers); its function and route snapshots are kept per server, so the
// servers it serves must outlive it (each factory and each EnableJsonRpcOverHttp makes its own).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"
#include "remoting/http/http_transport_options.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/transports/websocket_transport.h"

namespace Vesk {

class RemotingServer;
class RemotingTransport;
struct StaticType;

// WAMP message types.
enum WampMessageType : int32_t {
    kWampWelcome = 0,
    kWampPrefix = 1,
    kWampCall = 2,
    kWampCallResult = 3,
    kWampCallError = 4,
    kWampSubscribe = 5,
    kWampUnsubscribe = 6,
    kWampEvent = 8,
};

// WAMP error URIs, and the JSON-RPC error codes and messages that go with them.
inline constexpr const char* kWampInvalidRequest = "InvalidRequest";
inline constexpr const char* kWampMethodNotFound = "MethodNotFound";
inline constexpr const char* kWampInvalidParams = "InvalidParams";
inline constexpr const char* kWampInternalError = "InternalError";

inline constexpr int64_t kJsonRpcInvalidRequest = -32600;
inline constexpr int64_t kJsonRpcMethodNotFound = -32601;
inline constexpr int64_t kJsonRpcInvalidParams = -32602;
inline constexpr int64_t kJsonRpcInternalError = -32603;

inline constexpr const char* kJsonRpcInvalidRequestMessage = "Invalid Request";
inline constexpr const char* kJsonRpcMethodNotFoundMessage = "Method not found";
inline constexpr const char* kJsonRpcInvalidParamsMessage = "Invalid params";
inline constexpr const char* kJsonRpcInternalErrorMessage = "Internal error";

// Texts of the protocol errors.
inline constexpr const char* kWampInvalidCallIdText = "Invalid WAMP call ID.";
inline constexpr const char* kWampInvalidProcedureText = "Invalid WAMP call procedure URI.";
inline constexpr const char* kUnknownFunctionText = "Unknown function: %1";
inline constexpr const char* kJsonRpcVersionText = "Invalid JSON-RPC version";
inline constexpr const char* kJsonRpcPropertyText = "Invalid 'jsonrpc' property";
inline constexpr const char* kJsonRpcMethodText = "Invalid 'method' property";
inline constexpr const char* kJsonRpcIdText = "Invalid 'id' property";
inline constexpr const char* kJsonRpcParamsText = "Invalid 'params' property";

// ---- Message builders. The error builders mark the result failed; its "error" member holds the
// protocol's error message (a CALLERROR array or a JSON-RPC error response).

// [4, callId, errorUri, description, 0].
void WriteWampCallError(BindingResult& result, const std::string& errorUri, const std::string& description,
                        const std::string& callId);
// {"error": {"code", "message", "data" (left out when empty)}, "jsonrpc": "2.0", "id": id}.
void SetJsonRpcError(BindingResult& result, int64_t code, const char* message, const std::string& data,
                     const BindingProperty& id);
// -32600 "Invalid Request" with "id": null.
void SetJsonRpcInvalidRequest(BindingResult& result, const std::string& data);
// The protocol error message a failed result carries (its "error" member when that is a
// collection or a structure), or null when it carries an error text or nothing of the kind.
const BindingProperty* ProtocolErrorOf(const BindingResult& result);
// The reply to the JSON-RPC sub-calls of a call, in order (see the .cpp); empty when none is due.
BindingProperty BuildJsonRpcResponses(const std::vector<RemotingBatchItem>& items);
// The value a finished call sends: its result for plain calls, CALLRESULT/CALLERROR for WAMP
// calls, the JSON-RPC responses for JSON-RPC calls. Rewrites call.result in place, keeping its
// format override; a reply that is a protocol message is marked successful.
void PrepareCallReply(RemotingFunctionCall& call);

class WebSocketMessageProtocol final : public WebSocketMessageHandling, public HttpMessageHandling {
public:
    // What one connection's WAMP prefixes may hold, as its other tables are bounded: at most this
    // many prefixes, each at most this long, naming a URI at most this long. A PREFIX beyond them
    // is ignored (no reply is due either way); the first one a connection sends is logged.
    static constexpr size_t kMaxWampPrefixes = 64;
    static constexpr size_t kMaxWampPrefixLength = 64;
    static constexpr size_t kMaxWampPrefixUriLength = 2048;

    WebSocketMessageProtocol();
    ~WebSocketMessageProtocol() override;

    // ---- WebSocketMessageHandling.
    bool HandleMessage(WebSocketTransport& transport, std::unique_ptr<WebSocketTransportRequest> request,
                       uint8_t privilege, const std::vector<std::string>& roles, int32_t outputFormat) override;
    void WriteCallResult(WebSocketTransport& transport, RemotingFunctionCall& call) override;

    // ---- HttpMessageHandling (JSON-RPC over an HTTP POST to the base URI).
    bool HandleMessage(HttpBaseTransport& transport, std::unique_ptr<HttpBaseTransportRequest>& request) override;
    void PrepareCallResult(RemotingFunctionCall& call) override;

    // One received message, on any transport: decodes it (MessagePack, JSON, YAML or text),
    // makes the call record and hands it to transport.SubmitCall (which answers at once what has
    // nothing left to run). WAMP prefixes and subscriptions need a WebSocket transport; on others
    // prefixes last for the message only and subscriptions are plain. False when the transport
    // cannot go on.
    bool HandleJsonRpcMessage(RemotingTransport& transport, std::string_view message, uint8_t privilege,
                              const std::vector<std::string>& roles, int32_t consoleFormat, bool colourFlag,
                              std::unique_ptr<RemotingRequest> request, const StaticType* requestType,
                              uint32_t connectionId);

private:
    struct ServerSnapshot;

    void HandleWampMessage(RemotingTransport& transport, RemotingFunctionCall& call, BindingProperty& message,
                           int32_t format);
    void HandleWampCall(RemotingServer& server, RemotingFunctionCall& call, BindingProperty& message,
                        const std::unordered_map<std::string, std::string>& prefixes);
    // The server event a SUBSCRIBE/UNSUBSCRIBE names, or null.
    const BindingEvent* ResolveWampTopic(RemotingServer& server, const BindingProperty& message,
                                         const std::unordered_map<std::string, std::string>& prefixes);
    // Registers or replaces a prefix within the bounds above.
    static void StoreWampPrefix(WebSocketTransport* webSocket, std::unordered_map<std::string, std::string>& prefixes,
                                std::string prefix, std::string uri);
    static std::string ResolveWampPrefix(const std::string& uri,
                                         const std::unordered_map<std::string, std::string>& prefixes);
    // Route lookup for "VERB /path" or "/path"; true when a function was found.
    bool ResolveRoute(RemotingServer& server, const std::string& text, BindingFunction*& function,
                      RemotingFunctionInfo*& info, RemotingStringMap& pathParameters, int32_t& method,
                      std::string& customVerb);
    void HandleJsonRpcBatch(RemotingServer& server, RemotingFunctionCall& call, BindingProperty& message);
    void HandleJsonRpcCall(RemotingServer& server, RemotingBatchItem& item, BindingProperty& request,
                           uint32_t connectionId);
    void HandleConsoleLine(RemotingTransport& transport, RemotingServer& server, RemotingFunctionCall& call,
                           std::string_view text);

    // Snapshot access; each takes the snapshot lock for its own duration only.
    BindingFunction* FindFunction(RemotingServer& server, const std::string& name);
    std::vector<BindingFunction*> AllFunctions(RemotingServer& server);
    ServerSnapshot& SnapshotOf(RemotingServer& server);
    void RefreshFunctions(RemotingServer& server, ServerSnapshot& snapshot);
    void RefreshRoutes(RemotingServer& server, ServerSnapshot& snapshot);

    std::mutex snapshotMutex;
    std::map<RemotingServer*, std::unique_ptr<ServerSnapshot>> snapshots;
};

// ---- Installation.

// The WebSocket factory with this protocol installed (unless the settings bring their own
// message handling); its Attach registers "WebSocketFormat" on the server.
class WebSocketMessageTransportFactory final : public WebSocketTransportFactory {
public:
    explicit WebSocketMessageTransportFactory(WebSocketTransport::Settings settings);
    void Attach(RemotingServer& server) override;
};

// Makes the HTTP transports of these options serve JSON-RPC bodies posted to the base URI.
void EnableJsonRpcOverHttp(HttpTransportOptions& options);

// Registers the built-in "WebSocketFormat" (the console output format of a WebSocket connection).
// Main thread, while the server is set up.
void RegisterWebSocketFormatFunction(RemotingServer& server);
inline constexpr const char* kWebSocketFormatFunction = "WebSocketFormat";
inline constexpr const char* kUnavailableFromTransportText = "This function in unavailable from this transport";

}  // namespace Vesk
