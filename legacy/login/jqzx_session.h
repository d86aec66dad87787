// JQZXSession: one session with the legacy data service over RTMP. It connects, sends the connect
// command and the login, subscribes the account's push channels and authenticates the channel,
// fetches the login data packet, reconnects with the credentials it keeps, invokes remote
// operations for its owner, pumps pushes to the handlers of their subtopic, and logs out.
//
// The session's lock guards its members only for short steps: no network wait runs under it, so
// the pump and gateway calls go on while a login waits. Every wait ends at the caller's deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "legacy/flex/flex_client.h"

namespace Vesk {

struct JQZXSessionFailure {
    std::string reason;
    std::string message;
    BindingProperty detail;  // the service's fault value, when it sent one
};

struct LoginResult {
    std::string token;
    std::string password;
    RTMP::CommandResult loginDataPacket;
};

struct JQZXSessionSettings {
    // The login domain the login command carries (the service's fixed login host name).
    std::string loginDomain;
    // Plain RTMP sends every credential in clear: only for loopback hosts behind this setting.
    bool allowPlainRtmpOnLoopback = false;
    // The longest wait for the logout answer.
    std::chrono::milliseconds logoutTimeout = std::chrono::seconds(5);
};

// Hands each push to the handlers of its subtopic: the account's "gn-" and "cn-" subtopics and "bc".
class JQZXAsyncMessageRouter {
public:
    using Handler = std::function<void(RTMP::MessageReceivedEventArgs)>;
    using Deadline = std::chrono::steady_clock::time_point;

    // Unsubscribes, then subscribes the three channels of the account in order, each wait ending
    // at the deadline, then installs the router as the client's message handler. The answers are
    // not judged; a wait that reaches the deadline fails with "TIMED_OUT".
    MaybeType<JQZXSessionFailure, void> Subscribe(RTMP::FlexClient& client, const std::string& id, Deadline deadline);
    void OnMessageReceived(const RTMP::MessageReceivedEventArgs& event);

    void AddGnHandler(Handler handler);
    void AddCnHandler(Handler handler);
    void AddBcHandler(Handler handler);

private:
    std::mutex lock;
    std::string gnClientId, gnSubtopic, cnClientId, cnSubtopic, bcClientId;
    std::vector<Handler> gnHandlers, cnHandlers, bcHandlers;
};

class JQZXSession {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    using Certificates = std::vector<x509_st*>;

    explicit JQZXSession(JQZXSessionSettings settings = {});
    // Logs out first.
    ~JQZXSession();
    JQZXSession(const JQZXSession&) = delete;
    JQZXSession& operator=(const JQZXSession&) = delete;

    MaybeType<JQZXSessionFailure, LoginResult> Login(const std::string& host, uint16_t port, bool useTls,
                                                     const Certificates& certificates, int64_t accountId,
                                                     const std::string& userName, const std::string& accessToken,
                                                     const std::string& userAuthToken,
                                                     const std::string& userInfoToken,
                                                     const std::string& platformSessionToken,
                                                     const std::string& sessionIpToken, Deadline deadline,
                                                     const std::string& locale);
    MaybeType<JQZXSessionFailure, void> Connect(const std::string& host, uint16_t port, bool useTls,
                                                const Certificates& certificates, Deadline deadline);
    MaybeType<JQZXSessionFailure, void> AuthenticateChannel(int64_t accountId, Deadline deadline);
    MaybeType<JQZXSessionFailure, void> Reconnect(const std::string& host, uint16_t port, bool useTls,
                                                  const Certificates& certificates, int64_t accountId,
                                                  Deadline deadline);
    // The gateway call. Without a usable client the fault callback runs at once and the future is
    // ready with success false.
    std::future<RTMP::CommandResult> Invoke(const std::string& destination, const std::string& operation,
                                            const AMF::Amf3Item& body, RTMP::RtmpClient::ValueCallback onResult,
                                            RTMP::RtmpClient::ValueCallback onFault);
    void Logout();
    void Pump();
    bool HasDisconnected() const;

    void AddGnHandler(JQZXAsyncMessageRouter::Handler handler) { router.AddGnHandler(std::move(handler)); }
    void AddCnHandler(JQZXAsyncMessageRouter::Handler handler) { router.AddCnHandler(std::move(handler)); }
    void AddBcHandler(JQZXAsyncMessageRouter::Handler handler) { router.AddBcHandler(std::move(handler)); }

    std::string GetToken() const;
    std::string GetSessionToken() const;
    std::string GetUserName() const;
    bool GetLogoutOnTokenRefreshFailure() const;

    // "rtmps://host:port" or "rtmp://host:port".
    static std::string TargetUrl(const std::string& host, uint16_t port, bool useTls);

private:
    std::shared_ptr<RTMP::FlexClient> CurrentClient() const;

    JQZXSessionSettings settings;
    mutable std::recursive_mutex lock;
    JQZXAsyncMessageRouter router;  // before the client: the client's handler refers to it
    std::shared_ptr<RTMP::FlexClient> client;
    std::string token;
    std::string sessionToken;
    std::string userName;
    bool logoutOnTokenRefreshFailure = false;
};

}  // namespace Vesk
