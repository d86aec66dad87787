// The route table of the messaging-service plug-in, in the order of its local API. Every handler
// forwards to the proxy. Connecting and the entitlements token are for plug-ins only: the local
// API's outside clients get 403 "Forbidden".
#include <string>
#include <utility>
#include <vector>

#include "plugin-manager/plugin_routes.h"
#include "plugins/vqx-be-vesk-messaging-service/messaging_proxy.h"
#include "plugins/vqx-be-vesk-messaging-service/vesk_messaging_service_plugin.h"

namespace Vesk::Client::QJW {

namespace {

using Result = RemotingTypedResult<void>;

template <size_t>
using Segment = std::string;

const char* const kSegmentNames[] = {"a", "b", "c", "d", "e", "f"};

Result NotReady()
{
    return Result(503, "Not initialized");
}

// GET "/vesk-messaging-service/v1/message/{a}" ... with as many segments as the sequence holds.
template <size_t... I>
void RegisterMessageRoute(VeskMessagingServicePlugin& plugin, std::index_sequence<I...>)
{
    std::string path = kMessageUriPrefix;
    path.pop_back();
    ((path += std::string("/{") + kSegmentNames[I] + "}"), ...);
    RemotingFunctionRegistrar registrar = RegisterRest<RemotingTypedResult<QjwMessage>(const RemotingRequest*, const Segment<I>&...)>(
        plugin, kHttpMethodGet, path, [&plugin](const RemotingRequest*, const Segment<I>&... segments) {
            if (plugin.GetProxy() == nullptr)
                return RemotingTypedResult<QjwMessage>(NotReady());
            return plugin.GetProxy()->ListenForMessages(std::vector<std::string>{segments...});
        });
    (registrar.AddPathArgument(kSegmentNames[I]), ...);
}

}  // namespace

void VeskMessagingServicePlugin::RegisterRoutes()
{
    const auto proxied = [this](auto relay) {
        return [this, relay](const RemotingRequest*, const auto&... arguments) {
            using Answer = decltype(relay(*GetProxy(), arguments...));
            if (GetProxy() == nullptr)
                return Answer(NotReady());
            return relay(*GetProxy(), arguments...);
        };
    };
    RegisterRest<RemotingTypedResult<VeskMessagingServiceSession>(const RemotingRequest*)>(
        *this, kHttpMethodGet, kSessionUri, proxied([](VeskMessagingServiceProxy& proxy) { return proxy.GetSession(); }));
    RegisterRest<Result(const RemotingRequest*)>(
        *this, kHttpMethodDelete, kSessionUri, proxied([](VeskMessagingServiceProxy& proxy) { return proxy.DeleteSession(); }));
    RegisterRest<RemotingTypedResult<VeskMessagingServiceState>(const RemotingRequest*)>(
        *this, kHttpMethodGet, kStateUri, proxied([](VeskMessagingServiceProxy& proxy) { return proxy.GetState(); }));
    RegisterRest<Result(const RemotingRequest*, const std::string&)>(
        *this, kHttpMethodPost, kConnectUri,
        proxied([](VeskMessagingServiceProxy& proxy, const std::string& idToken) { return proxy.Connect(idToken); }),
        RouteCallers::PluginsOnly)
        .AddArgument("idToken", "", kArgumentLocationAny);
    RegisterRest<Result(const RemotingRequest*)>(
        *this, kHttpMethodDelete, kConnectUri, proxied([](VeskMessagingServiceProxy& proxy) { return proxy.Disconnect(); }),
        RouteCallers::PluginsOnly);
    RegisterRest<Result(const RemotingRequest*, const EntitlementsToken&)>(
        *this, kHttpMethodPost, kEntitlementsUri,
        proxied([](VeskMessagingServiceProxy& proxy, const EntitlementsToken& token) { return proxy.SetEntitlements(token); }),
        RouteCallers::PluginsOnly)
        .AddArgument("token", "", kArgumentLocationAny);
    RegisterRest<Result(const RemotingRequest*)>(
        *this, kHttpMethodDelete, kEntitlementsUri,
        proxied([](VeskMessagingServiceProxy& proxy) { return proxy.DeleteEntitlements(); }), RouteCallers::PluginsOnly);
    RegisterMessageRoute(*this, std::make_index_sequence<1>());
    RegisterMessageRoute(*this, std::make_index_sequence<2>());
    RegisterMessageRoute(*this, std::make_index_sequence<3>());
    RegisterMessageRoute(*this, std::make_index_sequence<4>());
    RegisterMessageRoute(*this, std::make_index_sequence<5>());
    RegisterMessageRoute(*this, std::make_index_sequence<6>());
}

}  // namespace Vesk::Client::QJW
