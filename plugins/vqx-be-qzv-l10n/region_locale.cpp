// The region and locale read at start-up from the data-store module.
#include "plugins/vqx-be-qzv-l10n/region_locale.h"

#include <string>

#include "foundation/log_message.h"
#include "foundation/values/binding_property.h"
#include "plugin-manager/module_templates.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client::L10n {

namespace {

constexpr char kInstallGlobalsUri[] = "/data-store/v1/install-settings/globals";
constexpr char kRegionDataUri[] = "/data-store/v1/system-settings/region_data";

}  // namespace

AString WebLanguageOf(const AString& locale)
{
    return locale.Length() <= 2 ? locale : AString(locale.Data(), 2);
}

bool ReadRegionLocale(AppModule& module, Api::RegionLocale& out)
{
    out = Api::RegionLocale();
    MaybeType<Failure, BindingProperty> globals = module.RequestLocal<BindingProperty>(kHttpMethodGet, kInstallGlobalsUri);
    if (globals.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to get region and locale from local settings");
        return false;
    }
    out.region = globals->GetMember("region").ToAString();
    out.locale = globals->GetMember("locale").ToAString();
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Using %s as player region", out.region.Data());
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Using %s as player locale", out.locale.Data());

    MaybeType<Failure, BindingProperty> regions = module.RequestLocal<BindingProperty>(kHttpMethodGet, kRegionDataUri);
    if (regions.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to get region data from system settings");
        return false;
    }
    const BindingProperty& region = regions->GetMember(std::string(out.region.Data(), out.region.Length()));
    if (region.IsEmpty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Region data from system settings is missing current region.");
        return false;
    }
    out.webRegion = region.GetMember("web_region").ToAString();
    out.webLanguage = WebLanguageOf(out.locale);
    return true;
}

}  // namespace Vesk::Client::L10n
