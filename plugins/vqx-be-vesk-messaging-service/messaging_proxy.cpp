// The messaging-service proxy: route relays, the launcher's resources followed and announced
// again, acknowledgements and the hand-over to the services-api plug-in.
#include "plugins/vqx-be-vesk-messaging-service/messaging_proxy.h"

#include <utility>

#include "foundation/astring.h"
#include "foundation/log_message.h"
#include "remoting/bindings/route_template.h"

namespace Vesk::Client::QJW {

namespace {

bool IsPathCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A relay's failure is not the caller's (the routes answer success whatever the launcher did), but
// it is logged.
void LogRelayFailure(int32_t method, const char* uri, const MaybeType<Failure, void>& outcome)
{
    if (!outcome.IsFailed())
        return;
    const char* message = outcome.GetFailure().GetMessage();
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "[vesk-messaging-service] %s %s failed: %s", HttpMethodName(method), uri,
               message != nullptr ? message : "");
}

}  // namespace

std::optional<std::string> JoinMessagePath(const std::vector<std::string>& segments)
{
    if (segments.empty())
        return std::nullopt;
    std::string path;
    for (const std::string& segment : segments) {
        if (segment.empty() || segment == "." || segment == "..")
            return std::nullopt;
        for (char c : segment) {
            if (!IsPathCharacter(c))
                return std::nullopt;
        }
        if (!path.empty())
            path += '/';
        path += segment;
    }
    return path;
}

VeskMessagingServiceProxy::VeskMessagingServiceProxy(PluginAppModule& owner) : plugin(owner)
{
    plugin.QueueJobAt(kInitProxyJob, plugin.WeakCallback([this] { FollowLauncherResources(); }), plugin.Now());
}

void VeskMessagingServiceProxy::FollowLauncherResources()
{
    plugin.SubscribeToExternalPluginResourceInternal<BindingProperty>(
        kOutOfSyncUri, [this](const PluginResourceChangedArgs<BindingProperty>& change) { OnOutOfSync(change); });
    plugin.SubscribeToExternalPluginResourceInternal<VeskMessagingServiceSession>(
        kSessionUri, [this](const PluginResourceChangedArgs<VeskMessagingServiceSession>& change) { OnSession(change); });
    plugin.SubscribeToExternalPluginResourceInternal<VeskMessagingServiceState>(
        kStateUri, [this](const PluginResourceChangedArgs<VeskMessagingServiceState>& change) { OnState(change); });
}

// ---- Routes

RemotingTypedResult<VeskMessagingServiceSession> VeskMessagingServiceProxy::GetSession()
{
    MaybeType<Failure, VeskMessagingServiceSession> session =
        plugin.RequestExternalPlugin<VeskMessagingServiceSession>(kHttpMethodGet, kSessionUri);
    if (session.IsFailed()) {
        // The launcher's text is used as it is (decoded), never as a format.
        const char* message = session.GetFailure().GetMessage();
        return RemotingTypedResult<void>(session.GetFailure().GetCode(), UrlDecode(message != nullptr ? message : ""));
    }
    return session.TakeValue();
}

RemotingTypedResult<VeskMessagingServiceState> VeskMessagingServiceProxy::GetState()
{
    MaybeType<Failure, VeskMessagingServiceState> state =
        plugin.RequestExternalPlugin<VeskMessagingServiceState>(kHttpMethodGet, kStateUri);
    if (state.IsFailed()) {
        const char* message = state.GetFailure().GetMessage();
        LogMessage(kLogLevelOkay, kLogCategoryDbg, "[vesk-messaging-service] State not read, answering Disconnected: %s",
                   message != nullptr ? message : "");
        return VeskMessagingServiceState::Disconnected;
    }
    return *state;
}

RemotingTypedResult<void> VeskMessagingServiceProxy::DeleteSession()
{
    Relay(kHttpMethodDelete, kSessionUri, nullptr);
    return {};
}

RemotingTypedResult<void> VeskMessagingServiceProxy::Connect(const std::string& idToken)
{
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "[vesk-messaging-service] Handling QJW conect");
    BindingProperty body;
    body.SetString(idToken);
    Relay(kHttpMethodPost, kConnectUri, &body);
    return {};
}

RemotingTypedResult<void> VeskMessagingServiceProxy::Disconnect()
{
    Relay(kHttpMethodDelete, kConnectUri, nullptr);
    return {};
}

RemotingTypedResult<void> VeskMessagingServiceProxy::SetEntitlements(const EntitlementsToken& token)
{
    LogRelayFailure(kHttpMethodPost, kEntitlementsUri,
                    plugin.SendExternalPluginRequestVoid(kHttpMethodPost, kEntitlementsUri, token));
    return {};
}

RemotingTypedResult<void> VeskMessagingServiceProxy::DeleteEntitlements()
{
    Relay(kHttpMethodDelete, kEntitlementsUri, nullptr);
    return {};
}

RemotingTypedResult<QjwMessage> VeskMessagingServiceProxy::ListenForMessages(const std::vector<std::string>& segments)
{
    const std::optional<std::string> path = JoinMessagePath(segments);
    if (!path)
        return RemotingTypedResult<void>::Error(400, "Invalid message path");
    // One listener per path: subscribing again replaces the callback, so that each message is
    // handled once. Reading the URI at once hands a message the launcher holds to OnMessage.
    plugin.SubscribeToExternalPluginResourceInternal<QjwMessage>(
        kMessageUriPrefix + *path, [this](const PluginResourceChangedArgs<QjwMessage>& change) { OnMessage(change); });
    return RemotingTypedResult<void>::NotFound("Invalid function");
}

void VeskMessagingServiceProxy::Relay(int32_t method, const char* uri, const BindingProperty* body)
{
    LogRelayFailure(method, uri,
                    body != nullptr ? plugin.SendExternalPluginRequestWithBody(method, uri, *body)
                                    : plugin.SendExternalPluginRequestEmptyBody(method, uri));
}

// ---- The launcher's resources

void VeskMessagingServiceProxy::OnOutOfSync(const PluginResourceChangedArgs<BindingProperty>& change)
{
    if (change.eventType == PluginResourceEventType::Delete)
        plugin.PublishResourceDeleted(change.uri);
}

void VeskMessagingServiceProxy::OnSession(const PluginResourceChangedArgs<VeskMessagingServiceSession>& change)
{
    if (change.eventType == PluginResourceEventType::Delete) {
        plugin.PublishResourceDeleted(change.uri);
        return;
    }
    if (change.eventType != PluginResourceEventType::Create || !change.data)
        return;
    const VeskMessagingServiceSession& session = *change.data;
    plugin.TraceCriticalFlowEvent(kReadyFlowEvent, true, AString(""));
    plugin.NotifyResourceChanged(PluginResourceEventType::Create, change.uri, session);
    BindingProperty data = BindingProperty::NewStructure();
    data["token"].SetString(session.token);
    data["tokenType"].SetString(TokenTypeText(session.tokenType));
    TryToBindingProperty(plugin.GetModuleBindingManager(), data["state"], session.state);
    SendToServicesApi(change.uri, std::move(data));
}

void VeskMessagingServiceProxy::OnState(const PluginResourceChangedArgs<VeskMessagingServiceState>& change)
{
    // The state read at start comes as a Create and is not passed on.
    if (change.eventType != PluginResourceEventType::Update || !change.data)
        return;
    plugin.NotifyResourceChanged(PluginResourceEventType::Update, change.uri, *change.data);
    BindingProperty data;
    TryToBindingProperty(plugin.GetModuleBindingManager(), data, *change.data);
    SendToServicesApi(change.uri, std::move(data));
}

void VeskMessagingServiceProxy::OnMessage(const PluginResourceChangedArgs<QjwMessage>& change)
{
    if (change.eventType != PluginResourceEventType::Create || !change.data)
        return;
    const QjwMessage& message = *change.data;
    plugin.NotifyResourceChanged(PluginResourceEventType::Create, change.uri, message);
    // Acknowledged on receipt, once announced here: whether or not a plug-in handles it.
    if (message.ackRequired) {
        if (message.id.empty()) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg,
                       "[vesk-messaging-service] A message of %s asks for an acknowledgement but has no id",
                       change.uri.c_str());
        } else {
            LogRelayFailure(kHttpMethodPost, kAcknowledgeUri,
                            plugin.SendExternalPluginRequestVoid(kHttpMethodPost, kAcknowledgeUri,
                                                                 VeskMessagingServiceAcknowledgeBody{message.id}));
        }
    }
    BindingProperty payload;
    payload.SetString(message.payload);
    SendToServicesApi(message.resource, std::move(payload));
}

void VeskMessagingServiceProxy::SendToServicesApi(const std::string& path, BindingProperty data)
{
    BindingProperty body = BindingProperty::NewStructure();
    body["path"].SetString(path);
    body["data"] = std::move(data);
    MaybeType<Failure, void> sent = plugin.SendLocalRequestVoid(kHttpMethodPost, kServicesApiDataUri, body);
    if (sent.IsFailed()) {
        const char* message = sent.GetFailure().GetMessage();
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "POST request for ServicesAPI QJW URL failed: %s",
                   message != nullptr ? message : "");
    }
}

}  // namespace Vesk::Client::QJW
