// The route table of the region and locale plug-in.
#include "plugin-manager/plugin_routes.h"
#include "plugins/vqx-be-qzv-l10n/l10n_plugin.h"

namespace Vesk::Client::L10n {

void L10nPlugin::RegisterRoutes()
{
    using Result = RemotingTypedResult<Api::RegionLocale>;
    RegisterRest<Result(const RemotingRequest*)>(*this, kHttpMethodGet, "/veskclient/region-locale",
                                                 [this](const RemotingRequest*) { return Result(GetRegionLocale()); });
}

}  // namespace Vesk::Client::L10n
