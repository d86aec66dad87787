// The application's local API endpoint: socket and TLS context, transports, the pre-request hook,
// call dispatch to job queues and the auth-token routes.
#include "app/app_endpoint.h"

#include "app/job_queue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <openssl/rand.h>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/logging/format.h"
#include "plugin-manager/local_caller.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/http/http_transport.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"
#include "remoting/transports/http2_transport.h"
#include "remoting/transports/tls_crypto_provider.h"
#include "remoting/transports/tls_transport.h"
#include "remoting/transports/websocket_frames.h"
#include "remoting/transports/websocket_transport.h"
#include "remoting/websocket/websocket_message_protocol.h"

namespace Vesk::Client {
namespace {

constexpr uint64_t kLogGenNet = kLogCategoryGen | kLogCategoryNet;
constexpr uint64_t kLogDbgNet = kLogCategoryDbg | kLogCategoryNet;
constexpr const char* kAuthTokensPrefix = "/veskclient/v1/auth-tokens/";
constexpr const char* kExternalRequestsRefused = "External requests are unauthorized.";

const std::string* FindHeader(const HttpBaseTransportRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// A request that a transport received comes from outside the process; modules and plug-ins call
// without one.
bool IsExternal(const RemotingRequest* request) {
    return request != nullptr && request->transport != nullptr;
}

RemotingResult Refusal(int32_t status, const char* message) {
    RemotingResult result;
    result.SetError(message);
    result.GetResponseInfo().statusCode = status;
    return result;
}

// The URI up to its query or fragment. One pass over the characters: find_first_of would search
// the set once per character.
std::string_view PathViewOf(const std::string& uri) {
    const auto end = std::find_if(uri.begin(), uri.end(), [](char c) { return c == '?' || c == '#'; });
    return std::string_view(uri.data(), static_cast<size_t>(end - uri.begin()));
}

// Appends the path with an auth token in it redacted (AppEndpoint::RedactPath); most paths have
// none and are appended as they are.
void AppendRedactedPath(std::string& target, std::string_view path) {
    if (path.find(kAuthTokensPrefix) == std::string_view::npos) {
        target.append(path);
    } else {
        target.append(AppEndpoint::RedactPath(std::string(path)));
    }
}

// True when `host` is exactly "127.0.0.1:<port>". Asked on every request: no formatting call.
bool IsLoopbackAuthority(const std::string& host, uint16_t port) {
    constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), static_cast<unsigned>(port));
    const std::string_view expected(digits, static_cast<size_t>(end - digits));
    return error == std::errc() && host.size() == kLoopbackPrefix.size() + expected.size() &&
           std::string_view(host).substr(0, kLoopbackPrefix.size()) == kLoopbackPrefix &&
           std::string_view(host).substr(kLoopbackPrefix.size()) == expected;
}

// One call's job. It hands the call back to the server exactly once: run, or answered as
// unhandled when the job is dropped without running (its queue or the scheduler stopped), so that
// the server never waits for a call that nothing will run.
class CallJob {
public:
    CallJob(RemotingServer& server, RemotingFunctionCall* call) : server(server), call(call) {}
    ~CallJob() { AnswerUnhandled(); }
    CallJob(const CallJob&) = delete;
    CallJob& operator=(const CallJob&) = delete;

    // The call's end record goes to `tracing` when it returns a tracer.
    void TraceAs(std::function<AppTracing*()> source, uint64_t number, int32_t httpMethod) {
        tracing = std::move(source);
        requestNumber = number;
        method = httpMethod;
    }

    void Run() {
        if (RemotingFunctionCall* taken = std::exchange(call, nullptr)) {
            {
                // A call of the local API's clients is no plug-in's, whatever waits on this thread.
                LocalCallerScope caller(nullptr);
                server.ExecuteCall(taken);
            }
            if (AppTracing* tracer = tracing ? tracing() : nullptr) {
                const RemotingResult& result = taken->result;
                TracingCallEndV1 end;
                end.when = static_cast<uint64_t>(SteadyNowNanoseconds() / 1000);
                end.requestId = requestNumber;
                end.success = result.IsOk();
                end.error = result.GetErrorMessage();
                end.status = AppEndpoint::EffectiveStatus(method, result);
                end.headerCount = static_cast<uint32_t>(result.GetResponseInfo().headers.size());
                end.hasBody = result.value.IsEmpty() ? 0 : 1;
                tracer->RecordCallEnd(end);
            }
            server.CompleteCall(taken);
        }
    }
    void AnswerUnhandled() {
        if (RemotingFunctionCall* taken = std::exchange(call, nullptr)) {
            server.AnswerUnhandledCall(taken);
        }
    }

private:
    RemotingServer& server;
    RemotingFunctionCall* call;
    std::function<AppTracing*()> tracing;
    uint64_t requestNumber = 0;
    int32_t method = 0;
};

}  // namespace

AppEndpoint::AppEndpoint(RemotingServer& serverToUse)
    : server(serverToUse), acceptedDigests(std::make_shared<RemotingAcceptedDigests>()) {}

AppEndpoint::~AppEndpoint() {
    if (identitySync.joinable()) {
        identitySync.join();
    }
}

std::string AppEndpoint::QueueNameFromPath(const std::string& path) {
    if (path.size() < 2) {
        return {};
    }
    const size_t end = path.find('/', 1);
    if (end == std::string::npos) {
        return {};
    }
    return path.substr(1, end - 1);
}

std::string AppEndpoint::RedactPath(const std::string& path) {
    const size_t start = path.find(kAuthTokensPrefix);
    if (start == std::string::npos) {
        return path;
    }
    const size_t tokenStart = start + std::strlen(kAuthTokensPrefix);
    const size_t tokenEnd = path.find_first_of("/?#", tokenStart);
    std::string redacted(path, 0, tokenStart);
    redacted.append("<redacted>");
    if (tokenEnd != std::string::npos) {
        redacted += path.substr(tokenEnd);
    }
    return redacted;
}

int32_t AppEndpoint::EffectiveStatus(int32_t method, const RemotingResult& result) {
    if (result.GetResponseInfo().statusCode != 0) {
        return result.GetResponseInfo().statusCode;
    }
    if (method == kHttpMethodPut) {
        return 201;
    }
    return result.value.IsEmpty() ? 204 : 200;
}

std::string AppEndpoint::LocalOrigin() const {
    return FormatStdString("%1://127.0.0.1:%2", options.useHttp ? "http" : "https", GetPort());
}

bool AppEndpoint::InitRemotingSocket() {
    cryptoProvider = std::make_unique<TlsCryptoProvider>();
    if (!cryptoProvider->InitTlsContext({"h2", "http/1.1"})) {
        LogMessage(kLogLevelError, kLogDbgNet, "Failed to initialize remoting crypto provider");
        return false;
    }
    const uint16_t requestedPort = options.appPort.value_or(0);
    if (!server.Bind(options.listenAddress.c_str(), requestedPort)) {
        LogMessage(kLogLevelError, kLogDbgNet, "Failed to bind remoting server at %s:%hu",
                   options.listenAddress.c_str(), requestedPort);
        return false;
    }
    server.Initialize();  // after Bind, which stops the server and sets its stop request
    server.InitBuiltins();
    server.SetRequestCallback(
        [this](RemotingServer&, RemotingFunctionCall* call) { DispatchRemotingCall(call); });
    options.appPort = ntohs(server.GetBoundAddress().sin_port);

    RemotingServerDescription description;
    description.title = options.applicationName;
    description.description = options.version;
    description.url = FormatStdString("%1://%2", options.useHttp ? "http" : "https",
                                      FormatStdString("127.0.0.1:%1", GetPort()));
    server.SetDescription(description);

    std::optional<RemotingRegistrationContext> context =
        MakeApplicationRegistrationContext(cryptoProvider.get(), acceptedDigests);
    if (!context) {
        return false;
    }
    server.SetRegistrationContext(*context);
    return true;
}

void AppEndpoint::AddAcceptedPassword(const std::string& password) {
    acceptedDigests->Add(server.HashUserPassword(kRemotingApplicationUser, password.c_str()));
}

bool AppEndpoint::InitRemotingServer() {
    std::vector<std::string> unsynced;
    auto loaded = LoadOrCreateIdentity(options.identityFolder, unsynced, options.preparedIdentity);
    if (loaded.IsFailed()) {
        LogMessage(kLogLevelError, kLogDbgNet, "Failed to load the remoting server identity: %s",
                   loaded.GetFailure().GetMessage());
        return false;
    }
    identity = loaded.GetValue();
    // A new pair reaches the disk while the server starts: nothing waits for it here, and the
    // server uses the pair it holds in memory.
    if (!unsynced.empty()) {
        if (identitySync.joinable()) {
            identitySync.join();
        }
        try {
            identitySync = std::thread([paths = unsynced]() { (void)SyncIdentityFiles(paths); });
        } catch (const std::system_error&) {
            (void)SyncIdentityFiles(unsynced);
        }
    }

    SecureSocketTransport::Settings tls;
    tls.context = cryptoProvider->GetTlsContext();
    tls.certificates = identity->Certificates();
    tls.privateKey = identity->PrivateKey();
    if (options.insecureTlsVersions) {
        tls.cipherList = SecureSocketTransport::kLegacyCipherList;
    }
    tls.maxWriteChunk = 16384;
    tls.requireClientCertificate = false;
    tls.allowLegacyProtocols = options.insecureTlsVersions;
    tls.prettyJson = true;
    server.AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(tls));

    const bool secureOnly = !options.insecure && !options.useHttp;
    WebSocketTransport::Settings webSocket;  // base URI: the default "/"
    if (!options.insecure) {
        webSocket.allowedOrigins = {LocalOrigin()};
    }
    webSocket.prettyJson = false;
    webSocket.onClose = &AppEndpoint::LogWebSocketClose;
    webSocket.onInvalidMessage = &AppEndpoint::LogWebSocketInvalidMessage;
    webSocket.secureOnly = secureOnly;
    webSocket.allowInsecureLocal = false;
    server.AddTransportFactory(std::make_unique<WebSocketMessageTransportFactory>(std::move(webSocket)));

    HttpTransportOptions http;
    http.baseUri = "/";
    http.apiDocsPath = options.developerMode ? "/swagger" : "";
    http.allowedOrigins = options.insecure ? std::vector<std::string>{"*"} : std::vector<std::string>{LocalOrigin()};
    http.cacheControl = "no-store";
    http.compressionLevel = 0;
    // Compact JSON answers: the local API's clients are programs.
    http.prettyErrorBodies = false;
    http.preRequestHook = [this](HttpBaseTransportResponse& response, HttpBaseTransportRequest& request) {
        PreRequestHook(response, request);
    };
    EnableJsonRpcOverHttp(http);
    const bool httpSecureOnly = secureOnly && !options.developerMode;
    Http2TransportSettings http2;
    static_cast<HttpTransportOptions&>(http2) = http;
    http2.maxConcurrentStreams = 1024;
    http2.headerTableSize = 4096;
    http2.secureOnly = httpSecureOnly;
    http2.allowInsecureLocal = false;
    server.AddTransportFactory(std::make_unique<Http2TransportFactory>(std::move(http2)));
    server.AddTransportFactory(std::make_unique<HttpTransportFactory>(http, httpSecureOnly, false));

    server.SetIdleTimeout(kIdleTimeoutNanoseconds);

    RemotingApplicationAuthSettings auth;
    auth.remotingAuthToken = options.remotingAuthToken;
    auth.apiDocsBrowserSupport = options.developerMode;  // the API-document password as well
    AddApplicationDigests(server, *acceptedDigests, auth);

    if (!server.Start(server.GetDescription())) {
        LogMessage(kLogLevelError, kLogDbgNet, "Failed to start remoting server listening at %s:%hu",
                   options.listenAddress.c_str(), GetPort());
        return false;
    }
    return true;
}

void AppEndpoint::PreRequestHook(HttpBaseTransportResponse& response, HttpBaseTransportRequest& request) {
    const bool secure =
        request.transport != nullptr && request.transport->GetProtocolName().find("+SSL") != std::string::npos;
    if (options.developerMode && PathViewOf(request.uri) == "/") {
        // Without a configured document site the redirect points at the documents of this server.
        response.status = 302;
        response.headers["location"] =
            FormatStdString("%1://127.0.0.1:%2/swagger/v3/openapi.json", options.useHttp ? "http" : "https",
                            GetPort());
        return;
    }
    if (!options.insecure) {
        if (!options.useHttp && !secure) {
            response.status = 403;
            return;
        }
        if (options.listenAddress == "127.0.0.1") {
            const std::string* host = FindHeader(request, ":authority");
            if (host == nullptr) {
                host = FindHeader(request, "host");
            }
            if (host == nullptr || !IsLoopbackAuthority(*host, GetPort())) {
                response.status = 403;
                return;
            }
        }
    }
    if (options.developerMode && request.method == kHttpMethodOptions &&
        FindHeader(request, "access-control-request-method") != nullptr) {
        return;
    }
    const std::string* authorization = FindHeader(request, "authorization");
    if (authorization == nullptr) {
        response.headers["www-authenticate"] = kRemotingAuthChallenge;
        response.status = 401;
        return;
    }
    if (authorization->rfind("Basic ", 0) != 0) {
        response.status = 403;
        return;
    }
    const std::optional<std::string> decoded = Base64Decode(std::string_view(*authorization).substr(6));
    if (!decoded || decoded->rfind("vesk:", 0) != 0) {
        response.status = 403;
        return;
    }
    // The server's authorisation checks the password next.
}

void AppEndpoint::DispatchRemotingCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    if (call->function == nullptr && call->batchItems.empty()) {
        // Nothing to run; hand it back so that it is answered rather than kept forever.
        server.AnswerUnhandledCall(call);
        return;
    }
    const RemotingRequest* request = call->request;
    std::string queueName;
    std::string& jobName = dispatchJobName;
    jobName.clear();
    const bool routed = call->function != nullptr || call->batchItems.front().function != nullptr;
    const std::string_view path = request != nullptr ? PathViewOf(request->uri) : std::string_view();
    if (routed && request != nullptr) {
        // The queue is the path's first segment ("/<queue>/...").
        if (path.size() >= 2) {
            const size_t end = path.find('/', 1);
            if (end != std::string_view::npos) {
                queueName.assign(path.substr(1, end - 1));
            }
        }
        const char* methodName = request->method == kHttpMethodOther ? request->customVerb.c_str()
                                                                     : HttpMethodName(request->method);
        jobName.append(methodName).append(1, ' ');
        AppendRedactedPath(jobName, path);
    } else if (call->function != nullptr && !call->function->name.empty()) {
        jobName.assign(call->function->name);
    } else if (!call->batchItems.empty() && call->batchItems.front().function != nullptr) {
        jobName.assign(call->batchItems.front().function->name);
    } else {
        jobName.assign("???");
    }

    static const std::string kExternalSource = "external";
    const std::string* sourceName = &kExternalSource;
    if (const auto* http = dynamic_cast<const HttpBaseTransportRequest*>(request)) {
        const std::string* source = FindHeader(*http, "x-vesk-source");
        if (source != nullptr && callerCheck && callerCheck(*source)) {
            sourceName = source;
        }
    }

    if (!jobQueuer) {
        server.AnswerUnhandledCall(call);
        return;
    }
    auto job = std::make_shared<CallJob>(server, call);
    uint32_t drawnJobId = 0;
    AppTracing* tracer = callTracing.tracing ? callTracing.tracing() : nullptr;
    if (tracer != nullptr && callTracing.nextJobId && callTracing.nextRequestNumber) {
        drawnJobId = callTracing.nextJobId();
        TracingCallBeginV1& start = dispatchCallStart;
        start.when = static_cast<uint64_t>(SteadyNowNanoseconds() / 1000);
        start.requestId = callTracing.nextRequestNumber();
        start.jobId = drawnJobId;
        start.connectionId = 0;
        start.peer.clear();
        start.method = 0;
        start.methodText.clear();
        start.uri.clear();
        start.headerCount = 0;
        start.bodyLength = 0;
        if (request != nullptr) {
            start.connectionId = static_cast<uint32_t>(request->connectionId);
            start.peer.assign(request->peerAddress);
            start.method = request->method;
            start.methodText.assign(request->customVerb);
            AppendRedactedPath(start.uri, path);
            start.headerCount = static_cast<uint32_t>(request->headers.size());
            start.bodyLength = static_cast<uint32_t>(request->body.size());
        }
        tracer->RecordCallStart(start);
        job->TraceAs(callTracing.tracing, start.requestId, start.method);
    }
    const uint32_t jobId = jobQueuer(queueName, *sourceName, jobName, [job]() { job->Run(); }, drawnJobId);
    if (jobId == 0) {
        // Nothing could be queued (shutdown): answer now, or the server would wait for the call.
        job->AnswerUnhandled();
    }
}

RemotingResult AppEndpoint::GetAuthToken(const HttpBaseTransportRequest* request) const {
    if (IsExternal(request)) {
        return Refusal(403, kExternalRequestsRefused);
    }
    BindingProperty token;
    token.SetString(options.remotingAuthToken);
    return RemotingResult(std::move(token));
}

RemotingResult AppEndpoint::RegisterAuthToken(const HttpBaseTransportRequest* request, const std::string& authToken) {
    if (IsExternal(request)) {
        return Refusal(403, kExternalRequestsRefused);
    }
    const std::string digest = server.HashUserPassword(kRemotingApplicationUser, authToken.c_str());
    if (digest.empty()) {
        return Refusal(400, "Invalid auth token.");
    }
    if (acceptedDigests->Contains(digest.c_str())) {
        return Refusal(409, "AuthToken already exists.");
    }
    acceptedDigests->Add(digest);
    return RemotingResult();
}

RemotingResult AppEndpoint::UnregisterAuthToken(const HttpBaseTransportRequest* request,
                                                const std::string& authToken) {
    if (IsExternal(request)) {
        return Refusal(403, kExternalRequestsRefused);
    }
    const std::string digest = server.HashUserPassword(kRemotingApplicationUser, authToken.c_str());
    if (digest.empty() || !acceptedDigests->Contains(digest.c_str())) {
        return Refusal(404, "AuthToken not found.");
    }
    acceptedDigests->Remove(digest);
    return RemotingResult();
}

void AppEndpoint::AddRemotingCalls() {
    using TokenRoute = RemotingResult(const HttpBaseTransportRequest*, const std::string&);
    using GetRoute = RemotingResult(const HttpBaseTransportRequest*);
    DeclareRoute<GetRoute>(server, server, kHttpMethodGet, "/veskclient/auth-token",
                           [this](const HttpBaseTransportRequest* request) { return GetAuthToken(request); })
        .SetHelp("Return the auth token used by the remoting server");
    DeclareRoute<TokenRoute>(server, server, kHttpMethodPut, "/veskclient/v1/auth-tokens/{authToken}",
                             [this](const HttpBaseTransportRequest* request, const std::string& token) {
                                 return RegisterAuthToken(request, token);
                             })
        .AddPathArgument("authToken", "Authentication token to add.")
        .SetHelp("Register an auth token.  This is any alpha-numeric string that will be used as a password with "
                 "the `vesk` user when making requests.");
    DeclareRoute<TokenRoute>(server, server, kHttpMethodDelete, "/veskclient/v1/auth-tokens/{authToken}",
                             [this](const HttpBaseTransportRequest* request, const std::string& token) {
                                 return UnregisterAuthToken(request, token);
                             })
        .AddPathArgument("authToken")
        .SetHelp("Unregister an existing auth token.");
}

void AppEndpoint::LogWebSocketClose(const WebSocketCloseInfo& info) {
    std::string message = "RemotingServerWebSocketTransport: Closing: ";
    message.append(info.codeName);
    if (!info.reason.empty()) {
        message.append(" - \"").append(info.reason).append("\"");
    }
    if (info.normal) {
        LogMessage(kLogLevelOkay, kLogGenNet, "%s", message.c_str());
    } else {
        LogMessage(kLogLevelError, kLogDbgNet, "%s", message.c_str());
    }
}

void AppEndpoint::LogWebSocketInvalidMessage(const WebSocketInvalidMessage& message) {
    LogMessage(kLogLevelError, kLogDbgNet, "RemotingServerWebSocketTransport: Invalid Message: %s - %s - %s",
               WebSocketContextTypeName(message.context), WebSocketMessageTypeName(message.messageType),
               WebSocketFailureTypeName(message.failure));
    LogBase64Chunks("RemotingServerWebSocketTransport: Invalid Message",
                    reinterpret_cast<const uint8_t*>(message.data.data()), message.data.size());
}

void AppEndpoint::LogBase64Chunks(const char* prefix, const uint8_t* data, size_t length) {
    const std::string encoded = Base64Encode(data, length);
    LogMessage(kLogLevelError, kLogDbgNet, "%s: Base64 encoded chunks follow.", prefix);
    constexpr size_t kChunk = 2048;
    for (size_t offset = 0; offset < encoded.size(); offset += kChunk) {
        const std::string chunkText = encoded.substr(offset, kChunk);
        LogMessage(kLogLevelError, kLogCategoryDbg, "%s: %s", prefix, chunkText.c_str());
    }
}

}  // namespace Vesk::Client
