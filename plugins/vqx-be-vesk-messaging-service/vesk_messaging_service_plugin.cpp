// The messaging-service plug-in: records, start-up and the availability log line.
#include "plugins/vqx-be-vesk-messaging-service/vesk_messaging_service_plugin.h"

#include "foundation/log_message.h"
#include "plugin-framework/records/record_declaration.h"
#include "plugins/vqx-be-vesk-messaging-service/api_records.h"
#include "plugins/vqx-be-vesk-messaging-service/messaging_proxy.h"

namespace Vesk::Client::QJW {

VeskMessagingServicePlugin::VeskMessagingServicePlugin() = default;
VeskMessagingServicePlugin::~VeskMessagingServicePlugin() = default;

void VeskMessagingServicePlugin::RegisterApi()
{
    Records::DeclareRecords<VeskMessagingServiceState, VeskMessagingServiceTokenType, VeskMessagingServiceSession,
                            EntitlementsToken, VeskMessagingServiceAcknowledgeBody>(*this);
    // The channels of the resources it announces (every message path shares one).
    for (const char* uri : {kMessageUriPrefix, kSessionUri, kStateUri, kOutOfSyncUri})
        DeclareJsonApiEvent(uri);
    RegisterRoutes();
}

bool VeskMessagingServicePlugin::Initialize()
{
    WatchExternalPluginsAvailability();
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "initializing proxy behavior");
    proxy = std::make_unique<VeskMessagingServiceProxy>(*this);
    return true;
}

void VeskMessagingServicePlugin::OnExternalPluginsAvailabilityChanged(
    const PluginResourceChangedArgs<ExternalPluginsResource>& args)
{
    PluginAppModule::OnExternalPluginsAvailabilityChanged(args);
    if (args.eventType != PluginResourceEventType::Delete && args.data)
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "External Connection State: %i", static_cast<int>(args.data->state));
}

}  // namespace Vesk::Client::QJW
