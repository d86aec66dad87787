// The built-in module "crash-reporting": keeps the install's crash-reporting settings
// ("install"."crash_reporting" {"type", "enabled"} of the local settings) in line with the
// player's account preference and the region's configuration. It only watches resources of other
// plug-ins; start-up reads the two settings at the next run.
//
// Threads: every callback runs on the module's main-thread queue "crash-reporting".
#pragma once

#include <string>

#include "app/remote_app_module.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
class DataStoreSettings;
}

namespace Vesk::Client {

class CrashReportingAppModule : public RemoteAppModule {
public:
    CrashReportingAppModule(App& app, DataStoreSettings& dataStore);
    ~CrashReportingAppModule() override;

    // Subscribes to "/plugin-manager/v1/status"; always code 0.
    Result OnStart() override;

    // The resource callbacks (public for tests).
    void OnPluginManagerStatus(const PluginResourceChangedArgs<BindingProperty>& args);
    void OnSettingsReady(const PluginResourceChangedArgs<bool>& args);
    void OnGeneralPreferences(const PluginResourceChangedArgs<BindingProperty>& args);
    void OnCrashReporterConfig(const PluginResourceChangedArgs<std::string>& args);

    bool IsPartnerEdition() const { return partnerEdition; }

    // The account preference's rules on a copy of its "data": migrates "autoSendCrashReports",
    // fills "uploadCrashReports" from the region default, and returns the upload choice; `changed`
    // tells whether the preference must be written back.
    static bool ApplyPreferenceRules(BindingProperty& prefs, bool partnerEdition, bool& changed);

private:
    bool partnerEdition = false;
    DataStoreSettings& dataStore;
};

}  // namespace Vesk::Client
