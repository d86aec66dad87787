// The record of the region and locale plug-in, described once (declared under the plug-in's prefix
// "QzvL10n").
#pragma once

#include "foundation/astring.h"
#include "plugin-framework/records/record.h"

namespace Vesk::Client::L10n::Api {

// What "/veskclient/region-locale" answers.
struct RegionLocale {
    AString region;       // the player's region code, as the install settings give it
    AString locale;       // the player's locale, as the install settings give it
    AString webRegion;    // the region's "web_region" in the system settings' region data
    AString webLanguage;  // the locale's first two characters (the whole locale when shorter)
};

void DescribeRecord(Records::RecordFields<RegionLocale>& record);

}  // namespace Vesk::Client::L10n::Api
