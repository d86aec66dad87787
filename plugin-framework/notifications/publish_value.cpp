// The non-template part of the published values: binding and the announcement of a deletion.
#include "plugin-framework/notifications/publish_value.h"

namespace Vesk::Client {

void PublishValueCore::Bind(PluginAppModule& owner, std::string resourceUri)
{
    module = &owner;
    uri = std::move(resourceUri);
    owner.DeclareJsonApiEvent(uri);
}

void PublishValueCore::AnnounceDeleted()
{
    module->PublishResourceDeleted(uri);
}

}  // namespace Vesk::Client
