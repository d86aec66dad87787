// ClientLogin: one player's whole login to the legacy data service, and then the keeping of it.
// First the login queue (registration, the optional bypass token, the polls while the player
// waits), then the platform session token and the session IP token, then the RTMP session with
// its login command, channel authentication and login data packet. It keeps the login state, the
// last error, the identifiers and tokens gathered on the way and the data packet; it ends the
// session when the service says the account logged in elsewhere.
//
// Every operation blocks the calling thread (the owner's job) until done. The member lock guards
// the members for short steps only: no request, sleep or session wait runs under it, so `Cancel`
// and the getters work from any thread while an operation waits. Callbacks run without it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "legacy/login/jqzx_session.h"
#include "legacy/login/korbe_login_queue.h"
#include "legacy/login/login_state.h"
#include "legacy/login/login_web.h"

namespace Vesk {

class BindingManager;

class ClientLogin {
public:
    using LoginError = Vesk::LoginError;
    using Result = MaybeType<LoginError, void>;
    using Callback = std::function<void()>;

    static constexpr int32_t kWebRequestTimeoutSeconds = 10;
    static constexpr std::chrono::seconds kShortRegistrationWindow{15};
    static constexpr std::chrono::seconds kLongRegistrationWindow{60};
    static constexpr int64_t kQueueBackoffBaseMs = 2000;
    static constexpr int64_t kQueueBackoffMaximumMs = 30000;
    static constexpr std::chrono::seconds kLoginTime{120};
    static constexpr std::chrono::seconds kReconnectTime{60};
    static constexpr const char* kKickNotificationClass =
        "viv.izururari.vuvuzazu.messaging.ClientLoginKickNotification";

    // Both callbacks are required. The owner outlives this object.
    ClientLogin(std::string loginQueueUrl, std::string bypassUrl, std::string sessionCreateUrl,
                std::string sessionIpTokenUrl, std::string host, uint16_t port,
                std::optional<uint64_t> maxDisplayedPosition, std::optional<uint64_t> maxDisplayedWaitSeconds,
                bool useTls, JQZXSession::Certificates certificates, std::string accessToken, int32_t credentialType,
                Callback onSessionChanged, Callback onQueueStateChanged, ClientLoginOwner& owner, std::string locale,
                std::optional<std::string> userInfoToken, std::string idToken, std::string entitlementsToken,
                std::string puuid, JQZXSessionSettings sessionSettings = {});
    // Destroying the session logs it out.
    ~ClientLogin() = default;
    ClientLogin(const ClientLogin&) = delete;
    ClientLogin& operator=(const ClientLogin&) = delete;

    // The queue flow and the session tokens; firstLogin selects the short registration window.
    Result LoginQueue(bool firstLogin);
    // Connects and logs in to the legacy data service; `bindings` (may be null) names enums when an
    // error's detail is written as JSON.
    Result Login(const BindingManager* bindings);
    // Re-opens the session with the stored session credentials.
    Result Reconnect();
    void ForceLogout(const std::string& errorCode, const std::string& messageId, const std::string& description);
    void OnLoggedInElsewhere();

    bool IsFailedState() const;
    static const char* GetStateName(int32_t state) { return GetLoginStateName(state); }
    void SetError(const LoginError& error, LoginState state);
    void SetError(const std::string& errorCode, const std::string& messageId, const std::string& description,
                  LoginState state);
    void SetLoggingOut();
    void Cancel() { cancelled = true; }
    void SetUpdatedAccessToken(const std::string& token);
    void SetSummoner(uint64_t summonerId, const std::string& displayName, bool isNewPlayer);
    void ClearNameChangeFlag();
    // Stores the queue state and calls the queue-state callback when it differs from the stored one.
    void SetLoginQueueState(const std::optional<LoginQueueState>& state);

    LoginState GetState() const;
    std::optional<LoginError> GetLastError() const;
    std::optional<LoginQueueState> GetLoginQueueState() const;
    std::optional<BindingProperty> GetQueueGameCredentials() const { return std::nullopt; }
    std::string GetUserName() const;
    std::string GetPuuid() const;
    std::string GetPlatformId() const;
    int64_t GetAccountId() const;
    std::optional<uint64_t> GetSummonerId() const;
    std::string GetDisplayName() const;
    bool IsNewPlayer() const;
    std::string GetSessionPassword() const;
    BindingProperty GetLoginDataPacket() const;
    std::string GetSessionToken() const;
    bool GetLogoutOnTokenRefreshFailure() const;
    std::string GetLoginToken() const;
    std::string GetPlatformSessionToken() const;
    std::string GetSessionIpToken() const;
    JQZXSession& Session() { return session; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The two session-token requests; each stores its token on success.
    Result KorbeSessionToken();
    Result SessionIpToken();
    // Reads the id token's claims; false when they are not usable.
    bool ReadIdToken();
    Result PollQueue(KorbeLoginQueue& queue, const LoginQueueResponse& registration,
                     const std::string& bypassToken);
    // Sleeps in 10 ms steps of the owner until `end`; false as soon as a step ends cancelled.
    bool SleepUntil(TimePoint end);
    Result StoreAndReturn(const LoginError& error, LoginState state);
    void SetState(LoginState state);
    void KickHandler(const RTMP::MessageReceivedEventArgs& event);

    // Construction values.
    const std::string loginQueueUrl, bypassUrl, sessionCreateUrl, sessionIpTokenUrl, host;
    const uint16_t port;
    const std::optional<uint64_t> maxDisplayedPosition, maxDisplayedWaitSeconds;
    const bool useTls;
    const JQZXSession::Certificates certificates;
    const std::string accessToken;
    const int32_t credentialType;
    const Callback onSessionChanged, onQueueStateChanged;
    ClientLoginOwner& owner;
    const std::string locale;
    const std::optional<std::string> userInfoToken;
    const std::string idToken, entitlementsToken;

    std::atomic<bool> cancelled{false};
    bool kickHandlerAdded = false;  // owner thread only

    mutable std::mutex memberLock;
    LoginState state = kUnauthenticated;
    std::optional<LoginError> lastError;
    std::string updatedAccessToken;
    std::optional<LoginQueueState> queueState;
    std::string puuid;
    std::string userName;
    std::string userAuthToken;  // nothing fills it: the login command carries it empty
    std::string sessionPassword;
    std::string platformId;
    int64_t accountId = 0;
    std::optional<uint64_t> summonerId;
    std::string displayName;
    bool isNewPlayer = false;
    BindingProperty loginDataPacket;
    std::string sessionToken;
    bool logoutOnTokenRefreshFailure = false;
    std::string loginToken;
    std::string platformSessionToken;
    std::string sessionIpToken;

    JQZXSession session;  // last: destroyed first, logging out while the members above still live
};

// What the login plug-in derives from its settings before it builds a ClientLogin.
struct ClientLoginEndpoints {
    std::string loginQueueUrl;
    std::string sessionCreateUrl;
    std::string bypassUrl;
    std::string sessionIpTokenUrl;
};
// The four URLs under the edge base URL, for the sign-on platform id.
ClientLoginEndpoints MakeClientLoginEndpoints(const std::string& edgeBaseUrl, const std::string& platformId);
// The "jqzx_port" setting as a port: 0 or above 65535 fails with "VQE-5B139041" and
// "jqzx_port <n> invalid".
MaybeType<LoginError, uint16_t> CheckJqzxPort(int64_t port);
inline constexpr uint16_t kDefaultJqzxPort = 2099;

}  // namespace Vesk
