// The application's local API endpoint: what the App does with its RemotingServer. It creates the
// TLS context and binds the loopback socket (InitRemotingSocket), installs the one user "vesk" and
// the set of accepted password digests, configures and starts the TLS, WebSocket and HTTP
// transports (InitRemotingServer), checks every HTTP request before authorisation
// (PreRequestHook), turns every call into a job on the queue named by the first path segment
// (DispatchRemotingCall) and serves the three auth-token routes.
//
// The server's TLS identity is an EC P-256 key with a self-signed certificate for 127.0.0.1 and
// localhost, made at the first start of an install and kept in its identity folder (the key with
// mode 0600); nothing of it is shipped.
//
// Threads: set-up on the main thread; the hook, the credential check and the dispatch on the
// "Remoting" thread; the token routes on the job queue that serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_tracing.h"
#include "foundation/failures/maybe_type.h"
#include "remoting/bindings/remoting_request.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk {
class RemotingServer;
class RemotingAcceptedDigests;
class TlsCryptoProvider;
class TlsServerIdentity;
struct RemotingFunctionCall;
struct WebSocketCloseInfo;
struct WebSocketInvalidMessage;
}  // namespace Vesk

namespace Vesk::Client {

// A new server key and certificate made ahead of their use, as PEM texts and as the identity
// they decode to; `failure` is set instead when they could not be made.
struct PreparedIdentity {
    ~PreparedIdentity();
    std::string keyText;  // cleansed on destruction
    std::string certificateText;
    std::shared_ptr<TlsServerIdentity> identity;
    std::string failure;
};
using PreparedIdentitySource = std::shared_future<std::shared_ptr<const PreparedIdentity>>;

struct AppEndpointOptions {
    std::string applicationName;
    std::string version;
    std::string listenAddress = "127.0.0.1";
    std::optional<uint16_t> appPort;  // absent: any free port; after binding, the bound port
    std::string remotingAuthToken;    // the password of "vesk" handed to the UI process
    bool insecure = false;
    bool useHttp = false;
    bool developerMode = false;
    bool insecureTlsVersions = false;
    // Where the server's key and certificate are kept (made at the first start).
    std::string identityFolder;
    // A new pair made ahead (AppEndpoint::PrepareIdentity), used when the folder holds none.
    PreparedIdentitySource preparedIdentity;
};

// Puts a call's job on a queue: (queue name, empty when the call names none; caller name; job
// name; work; job id, 0 to draw one) -> job id, 0 when nothing was queued. Called on the
// "Remoting" thread.
using EndpointJobQueuer = std::function<uint32_t(const std::string& queueName, const std::string& sourceName,
                                                 const std::string& jobName, std::function<void()> work,
                                                 uint32_t jobId)>;

// Where a call's trace records go: ids drawn from the App's counters and the tracing module, if
// any. Without them calls are not traced.
struct EndpointCallTracing {
    std::function<uint32_t()> nextJobId;
    std::function<uint64_t()> nextRequestNumber;
    std::function<AppTracing*()> tracing;
};
// True for a caller name that "x-vesk-source" may carry (a known module or plug-in queue).
using EndpointCallerCheck = std::function<bool(const std::string& name)>;

class AppEndpoint {
public:
    // Idle connections are closed after this long; the server also caps its connections.
    static constexpr int64_t kIdleTimeoutNanoseconds = 600'000'000'000;
    static constexpr const char* kKeyFileName = "remoting-key.pem";
    static constexpr const char* kCertificateFileName = "remoting-cert.pem";

    // The server must outlive the endpoint.
    explicit AppEndpoint(RemotingServer& server);
    ~AppEndpoint();
    AppEndpoint(const AppEndpoint&) = delete;
    AppEndpoint& operator=(const AppEndpoint&) = delete;

    AppEndpointOptions& Options() noexcept { return options; }
    const AppEndpointOptions& Options() const noexcept { return options; }
    void SetJobQueuer(EndpointJobQueuer queuer) { jobQueuer = std::move(queuer); }
    void SetCallerCheck(EndpointCallerCheck check) { callerCheck = std::move(check); }
    void SetCallTracing(EndpointCallTracing hooks) { callTracing = std::move(hooks); }

    // Phase "Init Remoting Socket". False (logged) when the TLS context cannot be made or the
    // socket not bound.
    bool InitRemotingSocket();
    // Phase "Init Remoting Server": identity, transports, the token's digest, the server's thread.
    // False (logged) when the identity cannot be loaded or made, or the server does not start.
    bool InitRemotingServer();

    // Accepts `password` for "vesk" from now on (the lockfile password). After InitRemotingSocket.
    void AddAcceptedPassword(const std::string& password);

    // The three routes of the token set (GET "/veskclient/auth-token", PUT and DELETE
    // "/veskclient/v1/auth-tokens/{authToken}"). Main thread, phase "Adding Remoting Calls".
    void AddRemotingCalls();

    void PreRequestHook(HttpBaseTransportResponse& response, HttpBaseTransportRequest& request);
    void DispatchRemotingCall(RemotingFunctionCall* call);

    // Handlers. A request that a transport received (an outside caller) is refused with 403.
    RemotingResult GetAuthToken(const HttpBaseTransportRequest* request) const;
    RemotingResult RegisterAuthToken(const HttpBaseTransportRequest* request, const std::string& authToken);
    RemotingResult UnregisterAuthToken(const HttpBaseTransportRequest* request, const std::string& authToken);

    uint16_t GetPort() const noexcept { return options.appPort.value_or(0); }
    RemotingServer& GetServer() noexcept { return server; }

    // The queue of a request path: the text between the leading "/" and the next "/"; empty when
    // there is no further "/".
    static std::string QueueNameFromPath(const std::string& path);
    // The path with the token segment of "/veskclient/v1/auth-tokens/..." replaced, for logs and
    // job names.
    static std::string RedactPath(const std::string& path);
    // The status recorded for a finished call: its own, else 201 for PUT, 200 with a value, 204.
    static int32_t EffectiveStatus(int32_t method, const RemotingResult& result);

    // Loads the key and certificate from `folder`, or makes and stores a new pair when they are
    // missing, unreadable, mismatched or expired; a new pair is on the disk when this returns.
    static MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> LoadOrCreateIdentity(const std::string& folder);
    // The same, except that a new pair is only written and renamed into place: `unsynced` lists
    // what SyncIdentityFiles must still sync to the disk (empty when the pair was loaded). A new
    // pair is taken from `prepared` when it is set.
    static MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> LoadOrCreateIdentity(
        const std::string& folder, std::vector<std::string>& unsynced, PreparedIdentitySource prepared = {});
    // Starts making a new pair on another thread when `folder` holds no key that may be loaded;
    // an empty source otherwise. Making the pair touches no file.
    static PreparedIdentitySource PrepareIdentity(const std::string& folder);
    // A new key and certificate, in memory (`failure` says why there is none).
    static std::shared_ptr<const PreparedIdentity> MakePreparedIdentity();
    // Syncs each file or folder of `paths` to the disk; false (logged) when one fails.
    static bool SyncIdentityFiles(const std::vector<std::string>& paths);

    // The WebSocket transport's log hooks.
    static void LogWebSocketClose(const WebSocketCloseInfo& info);
    static void LogWebSocketInvalidMessage(const WebSocketInvalidMessage& message);
    static void LogBase64Chunks(const char* prefix, const uint8_t* data, size_t length);

private:
    std::string LocalOrigin() const;

    RemotingServer& server;
    AppEndpointOptions options;
    std::unique_ptr<TlsCryptoProvider> cryptoProvider;
    std::shared_ptr<RemotingAcceptedDigests> acceptedDigests;
    std::shared_ptr<TlsServerIdentity> identity;
    // Syncs a newly made identity to the disk while the server runs; joined on destruction.
    std::thread identitySync;
    EndpointJobQueuer jobQueuer;
    EndpointCallerCheck callerCheck;
    EndpointCallTracing callTracing;
    // DispatchRemotingCall's working records, kept between calls so that their strings keep their
    // storage. It runs on the server's "Remoting" thread only.
    std::string dispatchJobName;
    TracingCallBeginV1 dispatchCallStart;
};

}  // namespace Vesk::Client
