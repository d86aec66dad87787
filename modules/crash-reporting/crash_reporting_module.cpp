#include "modules/crash-reporting/crash_reporting_module.h"

#include <algorithm>
#include <vector>

#include "app/log_context.h"
#include "foundation/log_message.h"
#include "modules/data-store/data_store_settings.h"
#include "plugin-manager/module_templates.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {

namespace {

const std::string kEmptyText;
constexpr const char* kPluginManagerStatus = "/plugin-manager/v1/status";
constexpr const char* kSettingsReady = "/qzv-settings/v2/ready";
constexpr const char* kGeneralPreferences = "/qzv-settings/v2/account/ZJQPreferences/qzv-general";
constexpr const char* kReporterType = "/client-config/v2/config/qzv.client_settings.crash_reporter";

bool IsPluginsInitialized(const BindingProperty& state)
{
    // The enumeration arrives by name, or by its value 1.
    return (state.IsString() && state.GetStringOr(kEmptyText) == "PluginsInitialized") ||
           (state.IsInteger() && state.ToInt64Or(0) == 1);
}

}  // namespace

CrashReportingAppModule::CrashReportingAppModule(App& app, DataStoreSettings& dataStore)
    : RemoteAppModule(app, "crash-reporting", ThreadingType::kMainThread), dataStore(dataStore)
{
}

CrashReportingAppModule::~CrashReportingAppModule() = default;

RemoteAppModule::Result CrashReportingAppModule::OnStart()
{
    SubscribeToResourceInternal<BindingProperty>(
        kPluginManagerStatus, [this](const PluginResourceChangedArgs<BindingProperty>& args) { OnPluginManagerStatus(args); });
    return {};
}

void CrashReportingAppModule::OnPluginManagerStatus(const PluginResourceChangedArgs<BindingProperty>& args)
{
    if (args.eventType == PluginResourceEventType::Delete || !args.data ||
        !IsPluginsInitialized(args.data->GetMember("state")))
        return;
    auto arguments = RequestLocal<std::vector<std::string>>(kHttpMethodGet, "/veskclient/command-line-args");
    if (arguments.HasValue()) {
        const std::vector<std::string>& list = *arguments;
        partnerEdition = std::find(list.begin(), list.end(), "--mhox") != list.end();
    }
    // Each status event repeats these steps; a subscription that is already there is kept as it
    // is, so that no callback runs twice for one event.
    if (!IsSubscribed(kSettingsReady) && !IsSubscribed(kGeneralPreferences)) {
        SubscribeToResourceInternal<bool>(kSettingsReady,
                                          [this](const PluginResourceChangedArgs<bool>& ready) { OnSettingsReady(ready); });
    }
    if (!IsSubscribed(kReporterType)) {
        SubscribeToResourceInternal<std::string>(
            kReporterType, [this](const PluginResourceChangedArgs<std::string>& type) { OnCrashReporterConfig(type); });
    }
}

void CrashReportingAppModule::OnSettingsReady(const PluginResourceChangedArgs<bool>& args)
{
    if (args.eventType == PluginResourceEventType::Delete || !args.data || !*args.data)
        return;
    UnsubscribeFromResource(kSettingsReady);
    if (!IsSubscribed(kGeneralPreferences)) {
        SubscribeToResourceInternal<BindingProperty>(
            kGeneralPreferences,
            [this](const PluginResourceChangedArgs<BindingProperty>& prefs) { OnGeneralPreferences(prefs); });
    }
}

bool CrashReportingAppModule::ApplyPreferenceRules(BindingProperty& prefs, bool partnerEdition, bool& changed)
{
    changed = false;
    if (prefs.HasMember("autoSendCrashReports")) {
        if (!partnerEdition) {
            BindingProperty copy;
            copy.CopyFrom(prefs.GetMember("autoSendCrashReports"));
            prefs["uploadCrashReports"].CopyFrom(copy);
        }
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Migrating account preference autoSendCrashReports to uploadCrashReports");
        prefs.RemoveMember("autoSendCrashReports");
        changed = true;
    }
    const BindingProperty& current = prefs.GetMember("uploadCrashReports");
    if (current.IsBool())
        return current.GetBoolOr(false);
    const bool upload = !partnerEdition;
    prefs["uploadCrashReports"].SetBool(upload);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Setting account preference uploadCrashReports=%s to match region default.",
               upload ? "true" : "false");
    changed = true;
    return upload;
}

void CrashReportingAppModule::OnGeneralPreferences(const PluginResourceChangedArgs<BindingProperty>& args)
{
    if (args.eventType == PluginResourceEventType::Delete || !args.data || !args.data->HasMember("data"))
        return;
    LogContextScope context("CrashReporting");
    BindingProperty value;
    value.CopyFrom(*args.data);
    bool changed = false;
    const bool upload = ApplyPreferenceRules(value["data"], partnerEdition, changed);

    const BindingProperty enabled = dataStore.GetInstallValue("crash_reporting/enabled");
    if (!enabled.IsBool() || enabled.GetBoolOr(false) != upload) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Setting install.crash_reporting.enabled=%s to match account settings.",
                   upload ? "true" : "false");
        dataStore.UpdateInstallSettings([upload](BindingProperty& install) {
            BindingProperty& crash = install["crash_reporting"];
            if (!crash.IsStructure())
                crash.MakeStructure();
            crash["enabled"].SetBool(upload);
        });
    }
    if (changed)
        (void)SendLocalRequestVoid<BindingProperty>(kHttpMethodPut, kGeneralPreferences, value);  // not checked
}

void CrashReportingAppModule::OnCrashReporterConfig(const PluginResourceChangedArgs<std::string>& args)
{
    if (args.eventType == PluginResourceEventType::Delete || !args.data)
        return;
    LogContextScope context("CrashReporting");
    const std::string& type = *args.data;
    const BindingProperty current = dataStore.GetInstallValue("crash_reporting/type");
    if (current.IsString() && current.GetStringOr(kEmptyText) == type)
        return;
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Setting install.crash_reporting.type=%s to match region settings.",
               type.c_str());
    dataStore.UpdateInstallSettings([&type](BindingProperty& install) {
        BindingProperty& crash = install["crash_reporting"];
        if (!crash.IsStructure())
            crash.MakeStructure();
        crash["type"].SetString(type);
    });
}

}  // namespace Vesk::Client
