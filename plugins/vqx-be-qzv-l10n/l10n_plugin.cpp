// The region and locale plug-in: its record and its one reading at start-up.
#include "plugins/vqx-be-qzv-l10n/l10n_plugin.h"

#include "plugin-framework/records/record_declaration.h"
#include "plugins/vqx-be-qzv-l10n/region_locale.h"

namespace Vesk::Client::L10n {

L10nPlugin::L10nPlugin() = default;
L10nPlugin::~L10nPlugin() = default;

void L10nPlugin::RegisterApi()
{
    Records::DeclareRecords<Api::RegionLocale>(*this);
    RegisterRoutes();
}

bool L10nPlugin::Initialize()
{
    Api::RegionLocale read;
    const bool complete = ReadRegionLocale(*this, read);
    std::lock_guard<std::mutex> hold(fieldsLock);
    region = read.region;
    locale = read.locale;
    webRegion = read.webRegion;
    webLanguage = read.webLanguage;
    return complete;
}

Api::RegionLocale L10nPlugin::GetRegionLocale() const
{
    std::lock_guard<std::mutex> hold(fieldsLock);
    return Api::RegionLocale{region, locale, webRegion, webLanguage};
}

}  // namespace Vesk::Client::L10n
