#include "legacy/login/client_login.h"

#include <cassert>

#include "foundation/jwt/jwt_token.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "legacy/amf/amf_binding.h"
#include "legacy/login/random_backoff.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk {
namespace {

constexpr uint64_t kLoginLog = kLogCategoryDbg | kLogCategoryNet;
constexpr auto kSleepStep = std::chrono::milliseconds(10);
// Failed polls forgiven before the next failure ends the loop.
constexpr int kForgivenPollFailures = 3;

const char* const kStateNames[] = {
    "kInvalidCredentials", "kUnauthenticated",    "kAuthenticating",        "kAuthQueued",
    "kAuthenticated",      "kShakingHands",       "kHandShakeFailed",       "kHandShakeOkay",
    "kPlatformConnecting", "kPlatformConnected",  "kPlatformConnectFailed", "kLoggingIn",
    "kLoggedIn",           "kLoginFailed",        "kAuthenticatingChannel", "kChannelAuthenticated",
    "kChannelAuthFailed",  "kGettingSession",     "kSessionOkay",           "kSessionFailed",
    "kLoggingOut",         "kLoggedOut",          "kLogoutFailed",          "kNotEntitled",
    "kCancelled",          "kAccountDisabled",    "kAccountTransfer",       "kAccountLocked",
    "kAccountArchived",
};

const LoginError kCancelledAtRegistration{"VQE-4874ED12", "LOGIN_CANCELED", "Login was canceled"};
const LoginError kCancelledInQueue{"VQE-4874ED16", "LOGIN_CANCELED", "Login was canceled"};

// Calls the function when the scope ends, however it ends.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F function) : function(std::move(function)) {}
    ~ScopeExit() { function(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F function;
};

bool SameQueueState(const std::optional<LoginQueueState>& a, const std::optional<LoginQueueState>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b;
}

}  // namespace

const char* GetLoginStateName(int32_t state)
{
    if (state < 0 || state >= static_cast<int32_t>(std::size(kStateNames)))
        return "*unknown*";
    return kStateNames[state];
}

bool IsFailedLoginState(int32_t state)
{
    switch (state) {
    case kInvalidCredentials:
    case kHandShakeFailed:
    case kPlatformConnectFailed:
    case kLoginFailed:
    case kChannelAuthFailed:
    case kSessionFailed:
    case kLoggedOut:
    case kLogoutFailed:
    case kNotEntitled:
    case kCancelled:
    case kAccountDisabled:
    case kAccountTransfer:
    case kAccountLocked:
    case kAccountArchived:
        return true;
    default:
        return false;
    }
}

ClientLogin::ClientLogin(std::string loginQueueUrl, std::string bypassUrl, std::string sessionCreateUrl,
                         std::string sessionIpTokenUrl, std::string host, uint16_t port,
                         std::optional<uint64_t> maxDisplayedPosition, std::optional<uint64_t> maxDisplayedWaitSeconds,
                         bool useTls, JQZXSession::Certificates certificates, std::string accessToken,
                         int32_t credentialType, Callback onSessionChanged, Callback onQueueStateChanged,
                         ClientLoginOwner& owner, std::string locale, std::optional<std::string> userInfoToken,
                         std::string idToken, std::string entitlementsToken, std::string puuid,
                         JQZXSessionSettings sessionSettings)
    : loginQueueUrl(std::move(loginQueueUrl)),
      bypassUrl(std::move(bypassUrl)),
      sessionCreateUrl(std::move(sessionCreateUrl)),
      sessionIpTokenUrl(std::move(sessionIpTokenUrl)),
      host(std::move(host)),
      port(port),
      maxDisplayedPosition(maxDisplayedPosition),
      maxDisplayedWaitSeconds(maxDisplayedWaitSeconds),
      useTls(useTls),
      certificates(std::move(certificates)),
      accessToken(std::move(accessToken)),
      credentialType(credentialType),
      onSessionChanged(std::move(onSessionChanged)),
      onQueueStateChanged(std::move(onQueueStateChanged)),
      owner(owner),
      locale(std::move(locale)),
      userInfoToken(std::move(userInfoToken)),
      idToken(std::move(idToken)),
      entitlementsToken(std::move(entitlementsToken)),
      puuid(std::move(puuid)),
      session(std::move(sessionSettings))
{
    assert(this->onSessionChanged && this->onQueueStateChanged);
}

// ---- state and error ----

void ClientLogin::SetState(LoginState newState)
{
    std::lock_guard guard(memberLock);
    state = newState;
}

void ClientLogin::SetError(const LoginError& error, LoginState newState)
{
    const std::string text = error.ToString();
    switch (newState) {
    case kHandShakeFailed:
    case kPlatformConnectFailed:
    case kLoginFailed:
    case kChannelAuthFailed:
    case kSessionFailed:
    case kLoggedOut:
        LogMessage(kLogLevelError, kLoginLog, "%s", text.c_str());
        break;
    default:
        LogMessage(kLogLevelWarning, kLoginLog, "%s", text.c_str());
        break;
    }
    std::lock_guard guard(memberLock);
    lastError = error;
    state = newState;
}

void ClientLogin::SetError(const std::string& errorCode, const std::string& messageId, const std::string& description,
                           LoginState newState)
{
    SetError(LoginError{errorCode, messageId, description}, newState);
}

ClientLogin::Result ClientLogin::StoreAndReturn(const LoginError& error, LoginState newState)
{
    SetError(error, newState);
    return error;
}

bool ClientLogin::IsFailedState() const
{
    return IsFailedLoginState(GetState());
}

void ClientLogin::SetLoggingOut()
{
    SetState(kLoggingOut);
}

void ClientLogin::SetUpdatedAccessToken(const std::string& token)
{
    std::lock_guard guard(memberLock);
    updatedAccessToken = token;
}

void ClientLogin::SetSummoner(uint64_t id, const std::string& name, bool newPlayer)
{
    std::lock_guard guard(memberLock);
    summonerId = id;
    displayName = name;
    isNewPlayer = newPlayer;
}

void ClientLogin::ClearNameChangeFlag()
{
    std::lock_guard guard(memberLock);
    loginDataPacket["allSummonerData"]["summoner"]["nameChangeFlag"].SetBool(false);
}

void ClientLogin::SetLoginQueueState(const std::optional<LoginQueueState>& newState)
{
    {
        std::lock_guard guard(memberLock);
        if (SameQueueState(queueState, newState))
            return;
        queueState = newState;
    }
    onQueueStateChanged();
}

// ---- the queue flow ----

bool ClientLogin::SleepUntil(TimePoint end)
{
    while (owner.Now() < end) {
        owner.Sleep(kSleepStep);
        if (cancelled)
            return false;
    }
    return true;
}

bool ClientLogin::ReadIdToken()
{
    const BindingProperty claims = DecodeJwtPayload(idToken);
    std::string subject = GetStringPropertyOrDefault(claims, "", "sub");
    std::string name;
    int64_t account = 0;
    std::string platform;
    bool haveClaims = false;
    const BindingProperty& product = claims.GetMember("qzv");
    if (product.IsCollection() && product.GetSize() == 1) {
        const BindingProperty& entry = product.GetElement(0);
        name = GetStringPropertyOrDefault(entry, "", "uname");
        const BindingProperty& cuid = entry.GetMember("cuid");
        if (cuid.IsNumber()) {
            account = cuid.ToInt64Or(0);
        } else if (entry.HasMember("cuid")) {
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "GetPropertyValueOrDefault: failed due to type constraints: key %s type is not correct: %s",
                       "cuid", BindingProperty::KindName(cuid.GetKind()));
        }
        platform = ToLowerCopy(GetStringPropertyOrDefault(entry, "", "cpid"));
        haveClaims = true;
    }
    {
        std::lock_guard guard(memberLock);
        puuid = subject;
        if (haveClaims) {
            userName = name;
            accountId = account;
            platformId = platform;
        }
    }
    if (haveClaims)
        LogMessage(kLogLevelAlways, kLoginLog, "PlatformId tracking: IdToken: %s (set: ClientLogin::mPlatformId)",
                   platform.c_str());
    const std::string current = GetPlatformId();
    LogMessage(kLogLevelAlways, kLoginLog, "PlatformId tracking: IdToken: %s (compare with set, possibly missing)",
               current.c_str());
    return !subject.empty() && GetAccountId() != 0 && !current.empty();
}

ClientLogin::Result ClientLogin::LoginQueue(bool firstLogin)
{
    if (cancelled)
        return StoreAndReturn({"VQE-4874ED11", "LOGIN_CANCELED", "Login was canceled"}, kCancelled);
    if (credentialType != 1)
        return StoreAndReturn({"VQE-4B227B1E", "FAILED_TO_COMMUNICATE_WITH_VXJ", "LOGIN_QUEUE_INVALID_CREDENTIAL_TYPE"},
                              kLoginFailed);
    if (!userInfoToken)
        return StoreAndReturn({"VQE-14893C68", "FAILED_TO_COMMUNICATE_WITH_VXJ", "LOGIN_QUEUE_USERINFO_MISSING"},
                              kLoginFailed);
    SetState(kAuthenticating);
    KorbeLoginQueue queue(owner, loginQueueUrl, accessToken, *userInfoToken);
    const TimePoint registrationDeadline =
        owner.Now() + (firstLogin ? kShortRegistrationWindow : kLongRegistrationWindow);

    const std::string registrationStep = "qzv-login-request-login-queue-registration";
    owner.BeginTimeSeriesEvent(registrationStep);
    LoginQueueResponse registration;
    for (uint32_t attempt = 0;; ++attempt) {
        auto answer = queue.Request(entitlementsToken, std::nullopt, std::nullopt, std::nullopt);
        if (answer) {
            registration = answer.TakeValue();
            break;
        }
        const TimePoint failedAt = owner.Now();
        const LoginQueueFailure& failure = answer.GetFailure();
        if (failure.final || failedAt >= registrationDeadline) {
            SetError(failure.error, failure.state);
            owner.EndTimeSeriesEvent(registrationStep, "fail_response");
            return failure.error;
        }
        const auto delay = std::chrono::milliseconds(RandomBackoffDelay(attempt, kQueueBackoffBaseMs, kQueueBackoffMaximumMs));
        if (!SleepUntil(failedAt + delay)) {
            SetError(kCancelledAtRegistration, kCancelled);
            owner.EndTimeSeriesEvent(registrationStep, "fail_cancel");
            return kCancelledAtRegistration;
        }
    }
    LogMessage(kLogLevelAlways, kLoginLog, "Connected to KORBE login queue.");

    if (!ReadIdToken()) {
        LogMessage(kLogLevelError, kLoginLog, "VQE-C0EB872F Login failed because we couldn't process the id-token: %s",
                   RedactSecret(idToken).c_str());
        SetError({"VQE-7FD7BA4B", "UNSPECIFIED_ERROR", "ID_TOKEN_INVALID_FORMAT"}, kLoginFailed);
        owner.EndTimeSeriesEvent(registrationStep, "fail_puuid");
        return *GetLastError();
    }
    if (CheckJwtExpiration(idToken).IsFailed())
        LogMessage(kLogLevelWarning, kLoginLog, "LoginQueue has an expired id-token, continuing...");

    std::string token;
    if (registration.isLogin) {
        owner.EndTimeSeriesEvent(registrationStep, "success_login");
        token = registration.token;
    } else {
        owner.EndTimeSeriesEvent(registrationStep, "success_queue");
        const std::string flowStep = "qzv-login-flow-login-queue-loop";
        owner.BeginTimeSeriesEvent(flowStep);
        const std::string bypassToken = KorbeBypassClient(owner, bypassUrl, accessToken).GetBypassToken().value_or("");
        SetState(kAuthQueued);
        auto polled = PollQueue(queue, registration, bypassToken);
        if (polled.IsFailed()) {
            owner.EndTimeSeriesEvent(flowStep, "fail");
            return polled;
        }
        owner.EndTimeSeriesEvent(flowStep, "success");
        token = GetLoginToken();
    }
    {
        std::lock_guard guard(memberLock);
        loginToken = token;
    }
    LogMessage(kLogLevelAlways, kLoginLog, "KorbeLoginToken (LT): %s", RedactSecret(token).c_str());

    if (auto created = KorbeSessionToken(); created.IsFailed()) {
        SetError({"VQE-90B754EA", "FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE", "Session service error"}, kLoginFailed);
        return created;
    }
    if (auto issued = SessionIpToken(); issued.IsFailed()) {
        SetError({"VQE-950D4959", "FAILED_TO_COMMUNICATE_WITH_SESSION_IP_TOKEN_SERVICE", "Session Ip Token service error"},
                 kLoginFailed);
        return issued;
    }
    SetState(kAuthenticated);
    LogMessage(kLogLevelAlways, kLoginLog, "Login token received from login queue.");
    return {};
}

ClientLogin::Result ClientLogin::PollQueue(KorbeLoginQueue& queue, const LoginQueueResponse& registration,
                                           const std::string& bypassToken)
{
    ScopeExit published([this] {
        SetLoginQueueState(std::nullopt);
        onSessionChanged();
    });
    std::string queueToken = registration.token;
    SetLoginQueueState(LoginQueueState{registration.queuePos, registration.waitTime, maxDisplayedPosition,
                                       maxDisplayedWaitSeconds});
    if (cancelled)
        return StoreAndReturn(kCancelledInQueue, kCancelled);

    const std::string pollStep = "qzv-login-request-login-queue-poll";
    int failedPolls = 0;
    for (;;) {
        owner.BeginTimeSeriesEvent(pollStep);
        std::string updated;
        {
            std::lock_guard guard(memberLock);
            updated = updatedAccessToken;
        }
        auto answer = queue.Request(entitlementsToken, bypassToken, queueToken, updated);
        if (answer.IsFailed()) {
            owner.EndTimeSeriesEvent(pollStep, "fail");
            const LoginQueueFailure& failure = answer.GetFailure();
            ++failedPolls;
            if (failedPolls > kForgivenPollFailures || failure.final)
                return StoreAndReturn(failure.error, failure.state);
            if (cancelled)
                return StoreAndReturn(kCancelledInQueue, kCancelled);
            // A failing service is not asked again at once: the polls back off as the
            // registrations do.
            const auto delay = std::chrono::milliseconds(
                RandomBackoffDelay(static_cast<uint32_t>(failedPolls - 1), kQueueBackoffBaseMs, kQueueBackoffMaximumMs));
            if (!SleepUntil(owner.Now() + delay))
                return StoreAndReturn(kCancelledInQueue, kCancelled);
            continue;
        }
        const LoginQueueResponse& response = *answer;
        if (response.isLogin) {
            owner.EndTimeSeriesEvent(pollStep, "success");
            std::lock_guard guard(memberLock);
            loginToken = response.token;
            return {};
        }
        queueToken = response.token;
        owner.EndTimeSeriesEvent(pollStep, "success_queue");
        SetLoginQueueState(
            LoginQueueState{response.queuePos, response.waitTime, maxDisplayedPosition, maxDisplayedWaitSeconds});
        const int64_t waitSeconds = std::max<int64_t>(response.retryAfter, 1);
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Login queue position %llu estimated wait time %llu, retrying in %lli secs",
                   static_cast<unsigned long long>(response.queuePos), static_cast<unsigned long long>(response.waitTime),
                   static_cast<long long>(waitSeconds));
        if (!SleepUntil(owner.Now() + std::chrono::seconds(waitSeconds))) {
            SetError(kCancelledInQueue, kCancelled);
            owner.EndTimeSeriesEvent(pollStep, "fail_cancel");
            return kCancelledInQueue;
        }
        if (cancelled)
            return StoreAndReturn(kCancelledInQueue, kCancelled);
    }
}

// ---- the session tokens ----

ClientLogin::Result ClientLogin::KorbeSessionToken()
{
    std::string token, subject, region;
    {
        std::lock_guard guard(memberLock);
        token = loginToken;
        subject = puuid;
        region = platformId;
    }
    LoginHeaderMap headers{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    BindingProperty body = BindingProperty::NewStructure();
    body["claims"]["cname"].SetString("zjq");
    body["product"].SetString("qzv");
    body["puuid"].SetString(subject);
    body["region"].SetString(region);
    const std::string step = "qzv-login-request-create-session";
    owner.BeginTimeSeriesEvent(step);
    const LoginWebResult result =
        owner.SendExternalWebPost(sessionCreateUrl, BindingPropertyToJson(body), kWebRequestTimeoutSeconds, headers);
    auto text = ConvertWebResultToText(result);
    if (text.IsFailed()) {
        owner.EndTimeSeriesEvent(step, "fail");
        LogMessage(kLogLevelAlways, kLoginLog, "KorbeSessionToken (OJST): Failure Message: %s", result.errorText.c_str());
        const std::string traceId = result.Header("x-vesk-edge-trace-id");
        if (!traceId.empty())
            LogMessage(kLogLevelAlways, kLoginLog, "KorbeSessionToken: Failure TraceID: %s", traceId.c_str());
        return LoginError{"VQE-90B754EA", "FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE",
                          "Session service error: " + std::to_string(result.status)};
    }
    {
        std::lock_guard guard(memberLock);
        platformSessionToken = *text;
    }
    owner.EndTimeSeriesEvent(step, "success");
    LogMessage(kLogLevelAlways, kLoginLog, "KorbeSessionToken (OJST): Response: %s", RedactSecret(*text).c_str());
    return {};
}

ClientLogin::Result ClientLogin::SessionIpToken()
{
    LoginHeaderMap headers{{"Authorization", "Bearer " + GetPlatformSessionToken()}, {"Accept", "application/json"}};
    const std::string step = "qzv-login-request-get-session-ip-token";
    owner.BeginTimeSeriesEvent(step);
    const LoginWebResult result = owner.SendExternalWebGet(sessionIpTokenUrl, kWebRequestTimeoutSeconds, headers);
    auto text = ConvertWebResultToText(result);
    if (text.IsFailed()) {
        owner.EndTimeSeriesEvent(step, "fail");
        // The failure body may echo the credential: only its redacted form is logged.
        LogMessage(kLogLevelAlways, kLoginLog, "SessionIpToken (SIPT): Failure message: '%s', Body: '%s'",
                   result.errorText.c_str(), RedactSecret(result.body).c_str());
        const std::string errorType = result.Header("x-vesk-error-type");
        if (!errorType.empty())
            LogMessage(kLogLevelAlways, kLoginLog, "SessionIpToken (SIPT): Failure x-vesk-error-type: %s",
                       errorType.c_str());
        return LoginError{"VQE-950D4959", "FAILED_TO_COMMUNICATE_WITH_SESSION_IP_TOKEN_SERVICE",
                          "Session Ip Token service error: " + std::to_string(result.status)};
    }
    {
        std::lock_guard guard(memberLock);
        sessionIpToken = *text;
    }
    owner.EndTimeSeriesEvent(step, "success");
    LogMessage(kLogLevelAlways, kLoginLog, "SessionIpToken (SIPT): Response: %s", RedactSecret(*text).c_str());
    return {};
}

// ---- the session ----

ClientLogin::Result ClientLogin::Login(const BindingManager* bindings)
{
    const TimePoint deadline = std::chrono::steady_clock::now() + kLoginTime;
    {
        std::lock_guard guard(memberLock);
        lastError.reset();
        state = kPlatformConnecting;
    }
    LogMessage(kLogLevelAlways, kLoginLog, "Connecting to JQZX host: %s:%hu", host.c_str(), port);
    const std::string step = "qzv-login-request-initialize-jqzx";
    owner.BeginTimeSeriesEvent(step);

    std::string user, userInfo, ojst, sipt, authToken;
    int64_t account = 0;
    {
        std::lock_guard guard(memberLock);
        user = userName.empty() ? puuid : userName;
        userInfo = userInfoToken.value_or("");
        ojst = platformSessionToken;
        sipt = sessionIpToken;
        authToken = userAuthToken;
        account = accountId;
    }
    auto login = session.Login(host, port, useTls, certificates, account, user, accessToken, authToken, userInfo, ojst,
                               sipt, deadline, locale);
    if (login.IsFailed()) {
        const JQZXSessionFailure& failure = login.GetFailure();
        SetError({"VQE-4FBFEF56", failure.reason, failure.message}, kLoginFailed);
        owner.EndTimeSeriesEvent(step, "fail");
        if (failure.detail.IsEmpty()) {
            owner.ReportError("BE_JQZX_CONNECT", "VQE-A42A0AE4", "(" + failure.reason + ") " + failure.message);
        } else {
            owner.ReportError("BE_JQZX_CONNECT", "VQE-C62DF83C",
                              "(" + failure.reason + ") " + failure.message +
                                  ", detail: " + BindingPropertyToJson(failure.detail, bindings));
        }
        return *GetLastError();
    }
    LogMessage(kLogLevelAlways, kLoginLog, "Connected to JQZX host.");
    owner.TraceCriticalFlowEvent("BE_JQZX_CONNECT", true, "");

    // A data packet that is no object is kept as an empty packet: the session itself is usable.
    BindingProperty packet;
    if (const auto object = login->loginDataPacket.value.AsAmf0Object())
        packet = AMF::Amf0ObjectToBindingProperty(*object);
    const std::string packetPlatform = GetStringPropertyOrDefault(packet, "", "platformId");
    // The session's lock is taken before the member lock, never under it: a push handler holds the
    // session's lock while it stores its error.
    std::string newSessionToken = session.GetSessionToken();
    const bool logoutOnRefreshFailure = session.GetLogoutOnTokenRefreshFailure();
    {
        std::lock_guard guard(memberLock);
        sessionPassword = login->password;
        loginDataPacket = std::move(packet);
        platformId = packetPlatform;
        sessionToken = std::move(newSessionToken);
        logoutOnTokenRefreshFailure = logoutOnRefreshFailure;
        state = kSessionOkay;
    }
    LogMessage(kLogLevelAlways, kLoginLog, "PlatformId tracking: LoginDataPacket: %s (set: ClientLogin::mPlatformId)",
               packetPlatform.c_str());
    // One kick handler for the life of the session, however often the login is repeated.
    if (!kickHandlerAdded) {
        session.AddCnHandler([this](RTMP::MessageReceivedEventArgs event) { KickHandler(event); });
        kickHandlerAdded = true;
    }
    owner.EndTimeSeriesEvent(step, "success");
    owner.TraceCriticalFlowEvent("BE_LOGIN_DATA_PACKET", true, "");
    return {};
}

ClientLogin::Result ClientLogin::Reconnect()
{
    const TimePoint deadline = std::chrono::steady_clock::now() + kReconnectTime;
    int64_t account = 0;
    {
        std::lock_guard guard(memberLock);
        lastError.reset();
        state = kPlatformConnecting;
        account = accountId;
    }
    auto reconnected = session.Reconnect(host, port, useTls, certificates, account, deadline);
    if (reconnected.IsFailed()) {
        const JQZXSessionFailure& failure = reconnected.GetFailure();
        return StoreAndReturn({"VQE-4FBFEF57", failure.reason, failure.message}, kPlatformConnectFailed);
    }
    SetState(kSessionOkay);
    return {};
}

void ClientLogin::KickHandler(const RTMP::MessageReceivedEventArgs& event)
{
    const auto object = event.body.AsAmf0Object();
    if (!object || object->className != kKickNotificationClass)
        return;
    const BindingProperty notice = AMF::AmfValueToBindingProperty(event.body);
    const std::string token = GetStringPropertyOrDefault(notice, "", "sessionToken");
    if (!token.empty() && token == session.GetToken())
        OnLoggedInElsewhere();
}

void ClientLogin::OnLoggedInElsewhere()
{
    session.Logout();
    SetError({"VQE-C17DA63E", "LOGGED_IN_ELSEWHERE", "Account logged elsewhere"}, kLoggedOut);
    onSessionChanged();
}

void ClientLogin::ForceLogout(const std::string& errorCode, const std::string& messageId,
                              const std::string& description)
{
    session.Logout();
    SetError({errorCode, messageId, description}, kLoggedOut);
    onSessionChanged();
}

// ---- getters ----

#define VESK_LOCKED_GETTER(Type, Name, member) \
    Type ClientLogin::Name() const             \
    {                                          \
        std::lock_guard guard(memberLock);     \
        return member;                         \
    }
VESK_LOCKED_GETTER(LoginState, GetState, state)
VESK_LOCKED_GETTER(std::optional<LoginError>, GetLastError, lastError)
VESK_LOCKED_GETTER(std::optional<LoginQueueState>, GetLoginQueueState, queueState)
VESK_LOCKED_GETTER(std::string, GetUserName, userName)
VESK_LOCKED_GETTER(std::string, GetPuuid, puuid)
VESK_LOCKED_GETTER(std::string, GetPlatformId, platformId)
VESK_LOCKED_GETTER(int64_t, GetAccountId, accountId)
VESK_LOCKED_GETTER(std::optional<uint64_t>, GetSummonerId, summonerId)
VESK_LOCKED_GETTER(std::string, GetDisplayName, displayName)
VESK_LOCKED_GETTER(bool, IsNewPlayer, isNewPlayer)
VESK_LOCKED_GETTER(std::string, GetSessionPassword, sessionPassword)
VESK_LOCKED_GETTER(BindingProperty, GetLoginDataPacket, loginDataPacket)
VESK_LOCKED_GETTER(std::string, GetSessionToken, sessionToken)
VESK_LOCKED_GETTER(bool, GetLogoutOnTokenRefreshFailure, logoutOnTokenRefreshFailure)
VESK_LOCKED_GETTER(std::string, GetLoginToken, loginToken)
VESK_LOCKED_GETTER(std::string, GetPlatformSessionToken, platformSessionToken)
VESK_LOCKED_GETTER(std::string, GetSessionIpToken, sessionIpToken)
#undef VESK_LOCKED_GETTER

// ---- the owner's settings ----

ClientLoginEndpoints MakeClientLoginEndpoints(const std::string& edgeBaseUrl, const std::string& platformId)
{
    return ClientLoginEndpoints{
        edgeBaseUrl + "/login-queue/v2/login/products/qzv/regions/" + platformId,
        edgeBaseUrl + "/session-external/v1/session/create",
        edgeBaseUrl + "/login-bypass/v1/products/qzv/regions/" + platformId,
        edgeBaseUrl + "/sipt/v1/sipt/token",
    };
}

MaybeType<LoginError, uint16_t> CheckJqzxPort(int64_t port)
{
    if (port <= 0 || port > 65535) {
        const std::string text = "jqzx_port " + std::to_string(port) + " invalid";
        LogMessage(kLogLevelError, kLoginLog, "%s", text.c_str());
        return LoginError{"VQE-5B139041", "INVALID_SETTING", text};
    }
    return static_cast<uint16_t>(port);
}

}  // namespace Vesk
