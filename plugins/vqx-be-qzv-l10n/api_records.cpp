// The description of the region and locale record.
#include "plugins/vqx-be-qzv-l10n/api_records.h"

#include "plugin-framework/records/record_fields.h"

namespace Vesk::Client::L10n::Api {

void DescribeRecord(Records::RecordFields<RegionLocale>& record)
{
    VESK_RECORD_FIELDS(record.Name("RegionLocale"), region, locale, webRegion, webLanguage);
}

}  // namespace Vesk::Client::L10n::Api
