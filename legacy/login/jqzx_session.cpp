// The legacy data service session: connect, login, channel set-up, gateway calls, pump, logout.
#include "legacy/login/jqzx_session.h"

#include "foundation/log_message.h"
#include "legacy/amf/amf_binding.h"
#include "legacy/flex/flex_messages.h"

namespace Vesk {

using namespace Vesk::AMF;
using RTMP::CommandResult;

namespace {

constexpr uint64_t kSessionLogCategories = 65;

JQZXSessionFailure Fail(std::string reason, std::string message)
{
    return JQZXSessionFailure{std::move(reason), std::move(message), BindingProperty()};
}

// Waits for the future until the deadline; empty when the deadline came first.
std::optional<CommandResult> WaitUntil(std::future<CommandResult>& future, JQZXSession::Deadline deadline)
{
    if (future.wait_until(deadline) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

std::string TextMember(const Amf0Object& object, const std::string& name)
{
    const auto text = object.FindMember(name).AsSharedString();
    return text ? *text : std::string();
}

}  // namespace

// --- Router ----------------------------------------------------------------------------------

MaybeType<JQZXSessionFailure, void> JQZXAsyncMessageRouter::Subscribe(RTMP::FlexClient& client, const std::string& id,
                                                                      Deadline deadline)
{
    std::vector<std::pair<std::string, std::string>> channels;
    {
        std::lock_guard guard(lock);
        gnClientId = gnSubtopic = "gn-" + id;
        cnClientId = cnSubtopic = "cn-" + id;
        bcClientId = "bc-" + id;
        channels = {{gnSubtopic, gnClientId}, {cnSubtopic, cnClientId}, {"bc", bcClientId}};
    }
    for (const bool subscribe : {false, true}) {
        for (const auto& [subtopic, clientId] : channels) {
            auto answer = subscribe ? client.Subscribe(RTMP::kMessagingDestination, subtopic, clientId)
                                    : client.Unsubscribe(RTMP::kMessagingDestination, subtopic, clientId);
            // The answers are not judged, but a silent service must not hold the login.
            if (answer.wait_until(deadline) != std::future_status::ready)
                return Fail("TIMED_OUT", subscribe ? "Timeout while waiting for Subscribe"
                                                   : "Timeout while waiting for Unsubscribe");
        }
    }
    client.SetMessageHandler([this](const RTMP::MessageReceivedEventArgs& event) { OnMessageReceived(event); });
    return {};
}

void JQZXAsyncMessageRouter::OnMessageReceived(const RTMP::MessageReceivedEventArgs& event)
{
    std::vector<Handler> handlers;
    {
        std::lock_guard guard(lock);
        if (event.subtopic == gnSubtopic && !gnSubtopic.empty())
            handlers = gnHandlers;
        else if (event.subtopic == cnSubtopic && !cnSubtopic.empty())
            handlers = cnHandlers;
        else if (event.subtopic == "bc")
            handlers = bcHandlers;
    }
    // Outside the lock: a handler may add handlers or call the session.
    for (const auto& handler : handlers)
        handler(event);
}

void JQZXAsyncMessageRouter::AddGnHandler(Handler handler)
{
    std::lock_guard guard(lock);
    gnHandlers.push_back(std::move(handler));
}

void JQZXAsyncMessageRouter::AddCnHandler(Handler handler)
{
    std::lock_guard guard(lock);
    cnHandlers.push_back(std::move(handler));
}

void JQZXAsyncMessageRouter::AddBcHandler(Handler handler)
{
    std::lock_guard guard(lock);
    bcHandlers.push_back(std::move(handler));
}

// --- Session ---------------------------------------------------------------------------------

JQZXSession::JQZXSession(JQZXSessionSettings settings) : settings(std::move(settings)) {}

JQZXSession::~JQZXSession()
{
    Logout();
}

std::string JQZXSession::TargetUrl(const std::string& host, uint16_t port, bool useTls)
{
    return std::string(useTls ? "rtmps" : "rtmp") + "://" + host + ":" + std::to_string(port);
}

std::shared_ptr<RTMP::FlexClient> JQZXSession::CurrentClient() const
{
    std::lock_guard guard(lock);
    return client;
}

MaybeType<JQZXSessionFailure, void> JQZXSession::Connect(const std::string& host, uint16_t port, bool useTls,
                                                         const Certificates& certificates, Deadline deadline)
{
    RTMP::RtmpConnectOptions options;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    options.timeoutMs = static_cast<uint32_t>(std::max<int64_t>(1, remaining));
    options.allowPlainRtmpOnLoopback = settings.allowPlainRtmpOnLoopback;
    auto connected = RTMP::FlexClient::Connect(host, port, useTls, certificates, options);
    if (connected.IsFailed())
        return Fail("CONNECT_FAILED", connected.GetFailure().GetMessage());
    std::shared_ptr<RTMP::FlexClient> fresh = connected.TakeValue();

    auto answer = fresh->SendConnectCommandAsync("", "app:/QzvClient.swf/[[DYNAMIC]]/50", TargetUrl(host, port, useTls));
    const bool answered = answer.wait_until(deadline) == std::future_status::ready;
    if (!fresh->IsConnected()) {
        // The client's end stops its thread and fails the pending connect call, so nothing still
        // uses it once it is gone.
        fresh.reset();
        return Fail("CONNECT_COMMAND_FAILED",
                    answered ? "Connect command refused" : "Timeout while waiting for connect command");
    }
    std::shared_ptr<RTMP::FlexClient> previous;
    {
        std::lock_guard guard(lock);
        previous = std::move(client);
        client = std::move(fresh);
    }
    return {};  // the previous client ends here, outside the lock
}

MaybeType<JQZXSessionFailure, LoginResult> JQZXSession::Login(
    const std::string& host, uint16_t port, bool useTls, const Certificates& certificates, int64_t accountId,
    const std::string& sentUserName, const std::string& accessToken, const std::string& userAuthToken,
    const std::string& userInfoToken, const std::string& platformSessionToken, const std::string& sessionIpToken,
    Deadline deadline, const std::string& locale)
{
    auto connected = Connect(host, port, useTls, certificates, deadline);
    if (connected.IsFailed())
        return connected.TakeFailure();
    const auto current = CurrentClient();

    RTMP::LoginCredentials credentials{settings.loginDomain, sentUserName,          accessToken,    userAuthToken,
                                       userInfoToken,        platformSessionToken, sessionIpToken, locale};
    auto login = current->LoginAsync(credentials);
    const auto result = WaitUntil(login, deadline);
    if (!result)
        return Fail("TIMED_OUT", "Timeout while waiting for LoginAsync");
    if (!result->success) {
        const auto fault = result->value.AsAmf0Object();
        if (fault) {
            const AmfValue& rootCause = fault->FindMember("rootCause");
            if (rootCause.IsDefined() && rootCause.IsObject()) {
                const auto cause = rootCause.AsAmf0Object();
                return JQZXSessionFailure{cause ? cause->className : std::string(), "rootCause Error from platform",
                                          AmfValueToBindingProperty(result->value)};
            }
        }
        return Fail("UNSPECIFIED_ERROR", "Login command result did not have a root cause");
    }
    const auto record = result->value.AsAmf0Object();
    if (!record)
        return Fail("UNSPECIFIED_ERROR", "Login command result was not an object");

    std::string password = TextMember(*record, "password");
    {
        std::lock_guard guard(lock);
        userName = sentUserName;
        if (const auto summary = record->FindMember("accountSummary").AsAmf0Object()) {
            const std::string summaryName = TextMember(*summary, "username");
            if (!summaryName.empty())
                userName = summaryName;
        }
        token = TextMember(*record, "token");
        sessionToken = TextMember(*record, "sessionToken");
        const AmfValue& flag = record->FindMember("logoutZJQOnOJSTRefreshFailure");
        logoutOnTokenRefreshFailure =
            (flag.kind == 0 && flag.amf0.GetMarker() == Amf0Marker::Boolean && flag.amf0.GetBoolean()) ||
            (flag.kind == 1 && flag.amf3.GetType() == Amf3Type::True);
    }

    auto channel = AuthenticateChannel(accountId, deadline);
    if (channel.IsFailed())
        return channel.TakeFailure();

    auto packet = current->Invoke("clientFacadeService", "getLoginDataPacketForUser", MakeAmf3Array(0));
    const auto data = WaitUntil(packet, deadline);
    if (!data)
        return Fail("TIMED_OUT", "Timeout while waiting for getLoginDataPacketForUser");
    if (!data->success)
        return Fail("FAILED_TO_GET_LOGIN_DATA_PACKET", "getLoginDataPacketForUser failed");
    return LoginResult{GetToken(), std::move(password), *data};
}

MaybeType<JQZXSessionFailure, void> JQZXSession::AuthenticateChannel(int64_t accountId, Deadline deadline)
{
    const auto current = CurrentClient();
    if (!current)
        return Fail("CHANNEL_AUTH_FAILED", "AuthenticateChannelAsync failed.");
    const std::string id = std::to_string(static_cast<uint64_t>(accountId));
    auto subscribed = router.Subscribe(*current, id, deadline);
    if (subscribed.IsFailed())
        return subscribed.TakeFailure();

    auto answer = current->AuthenticateChannelAsync(GetUserName(), GetToken());
    const auto result = WaitUntil(answer, deadline);
    if (!result)
        return Fail("TIMED_OUT", "Timeout while waiting for AuthenticateChannelAsync");
    if (!result->success)
        return Fail("CHANNEL_AUTH_FAILED", "AuthenticateChannelAsync failed.");
    return {};
}

MaybeType<JQZXSessionFailure, void> JQZXSession::Reconnect(const std::string& host, uint16_t port, bool useTls,
                                                           const Certificates& certificates, int64_t accountId,
                                                           Deadline deadline)
{
    if (GetUserName().empty() || GetToken().empty())
        return Fail("CHANNEL_AUTH_FAILED", "No channel authentication credentials available.");
    auto connected = Connect(host, port, useTls, certificates, deadline);
    if (connected.IsFailed())
        return connected.TakeFailure();
    return AuthenticateChannel(accountId, deadline);
}

std::future<CommandResult> JQZXSession::Invoke(const std::string& destination, const std::string& operation,
                                               const Amf3Item& body, RTMP::RtmpClient::ValueCallback onResult,
                                               RTMP::RtmpClient::ValueCallback onFault)
{
    const auto current = CurrentClient();
    if (!current || current->IsDisconnected()) {
        if (onFault)
            onFault(AmfValue(MakeAmf3String(std::string("Required RTMP connection is not established."))));
        std::promise<CommandResult> unavailable;
        unavailable.set_value(CommandResult{false, AmfValue()});
        return unavailable.get_future();
    }
    return current->Invoke(destination, operation, body, std::move(onResult), std::move(onFault));
}

void JQZXSession::Logout()
{
    std::lock_guard guard(lock);  // recursive: a push handler run by Pump may log out
    if (!client)
        return;
    if (!token.empty() && !client->IsDisconnected()) {
        auto answer = client->Logout(token);
        (void)answer.wait_for(settings.logoutTimeout);
    }
    try {
        client->Disconnect();
    } catch (const std::system_error&) {
        LogMessage(kLogLevelWarning, kSessionLogCategories, "JQZXSession: logout on the connection's own thread.");
    }
}

void JQZXSession::Pump()
{
    std::lock_guard guard(lock);
    if (client)
        client->Pump();
}

bool JQZXSession::HasDisconnected() const
{
    const auto current = CurrentClient();
    return current && current->IsDisconnected();
}

std::string JQZXSession::GetToken() const
{
    std::lock_guard guard(lock);
    return token;
}

std::string JQZXSession::GetSessionToken() const
{
    std::lock_guard guard(lock);
    return sessionToken;
}

std::string JQZXSession::GetUserName() const
{
    std::lock_guard guard(lock);
    return userName;
}

bool JQZXSession::GetLogoutOnTokenRefreshFailure() const
{
    std::lock_guard guard(lock);
    return logoutOnTokenRefreshFailure;
}

}  // namespace Vesk
