// The relay of the messaging-service local API to the launcher client's messaging plug-in, which
// answers under the same URIs. Routes are relayed as they come; the launcher's session, state and
// out-of-sync resources are followed from the first job on, and a message path from the first GET
// of its route. Changes are announced again locally, messages that ask for it are acknowledged to
// the launcher once announced, and session, state and message data go to the services-api plug-in.
//
// The proxy keeps no state of its own: its subscriptions live in the plug-in's tables. It runs on
// the plug-in's queue only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin-manager/plugin_app_module.h"
#include "plugins/vqx-be-vesk-messaging-service/api_records.h"
#include "remoting/bindings/remoting_result.h"

namespace Vesk::Client::QJW {

inline constexpr char kSessionUri[] = "/vesk-messaging-service/v1/session";
inline constexpr char kStateUri[] = "/vesk-messaging-service/v1/state";
inline constexpr char kOutOfSyncUri[] = "/vesk-messaging-service/v1/out-of-sync";
inline constexpr char kConnectUri[] = "/vesk-messaging-service/v1/connect";
inline constexpr char kEntitlementsUri[] = "/vesk-messaging-service/v1/entitlements";
inline constexpr char kAcknowledgeUri[] = "/vesk-messaging-service/v1/acknowledge";
inline constexpr char kMessageUriPrefix[] = "/vesk-messaging-service/v1/message/";
inline constexpr char kServicesApiDataUri[] = "/services-api/vesk-message-service/v1/data";
inline constexpr char kInitProxyJob[] = "qjw-init-proxy";
inline constexpr char kReadyFlowEvent[] = "BE_QJW_READY";

// The message path of a message route's segments joined by "/", or nothing when a segment could
// address another launcher resource or break the URI: each must be one or more of the characters
// A-Z a-z 0-9 "-" "." "_" "~", and neither "." nor "..".
std::optional<std::string> JoinMessagePath(const std::vector<std::string>& segments);

class VeskMessagingServiceProxy {
public:
    // Queues the job that follows the launcher's session, state and out-of-sync resources.
    explicit VeskMessagingServiceProxy(PluginAppModule& plugin);
    VeskMessagingServiceProxy(const VeskMessagingServiceProxy&) = delete;
    VeskMessagingServiceProxy& operator=(const VeskMessagingServiceProxy&) = delete;

    // ---- Routes.
    // The launcher's session; its failure with the failure's code as status and its message
    // percent-decoded.
    RemotingTypedResult<VeskMessagingServiceSession> GetSession();
    // The launcher's state; "Disconnected" when it cannot be read.
    RemotingTypedResult<VeskMessagingServiceState> GetState();
    // Relays without a result: success whatever the launcher answered (a failure is logged).
    RemotingTypedResult<void> DeleteSession();
    RemotingTypedResult<void> Connect(const std::string& idToken);
    RemotingTypedResult<void> Disconnect();
    RemotingTypedResult<void> SetEntitlements(const EntitlementsToken& token);
    RemotingTypedResult<void> DeleteEntitlements();
    // Listens for the message path of the segments (replacing an earlier listener of the same path)
    // and answers 404 "Invalid function"; 400 for a path that JoinMessagePath refuses.
    RemotingTypedResult<QjwMessage> ListenForMessages(const std::vector<std::string>& segments);

    // The first job's work: follows the launcher's out-of-sync, session and state resources.
    void FollowLauncherResources();

private:
    void OnOutOfSync(const PluginResourceChangedArgs<BindingProperty>& change);
    void OnSession(const PluginResourceChangedArgs<VeskMessagingServiceSession>& change);
    void OnState(const PluginResourceChangedArgs<VeskMessagingServiceState>& change);
    void OnMessage(const PluginResourceChangedArgs<QjwMessage>& change);
    // POST {"path", "data"} to the services-api plug-in; a failure is logged.
    void SendToServicesApi(const std::string& path, BindingProperty data);
    // A relay whose answer is dropped; a failure is logged.
    void Relay(int32_t method, const char* uri, const BindingProperty* body);

    PluginAppModule& plugin;
};

}  // namespace Vesk::Client::QJW
