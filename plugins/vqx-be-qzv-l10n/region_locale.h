// Reading the player's region and locale from the data-store module's install settings, and the
// region's web region from the system settings' region data.
#pragma once

#include "plugins/vqx-be-qzv-l10n/api_records.h"

namespace Vesk::Client {
class AppModule;
}  // namespace Vesk::Client

namespace Vesk::Client::L10n {

// The first two characters (bytes) of the locale, the whole locale when it is shorter.
AString WebLanguageOf(const AString& locale);

// Fills `out` in order: region and locale from GET "/data-store/v1/install-settings/globals" (the
// text of its members "region" and "locale": empty when missing, the decimal text of a number),
// then the web region from the member of GET "/data-store/v1/system-settings/region_data" named by
// the region byte for byte, then the web language. False at the first failure, logged at Error,
// with the fields read until then: the install settings cannot be read, the region data cannot be
// read, or it has no entry (or a null one) for the region.
bool ReadRegionLocale(AppModule& module, Api::RegionLocale& out);

}  // namespace Vesk::Client::L10n
