// The install's crash settings following the account preference and the region's reporter type.
#include "modules/crash-reporting/crash_reporting_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/app_routes.h"
#include "remoting/formats/yaml_conversion.h"
#include "modules/data-store/data_store_settings.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

BindingProperty Yaml(const std::string& text)
{
    BindingResult result = ParseYamlToBindingProperty(text);
    EXPECT_TRUE(result.IsOk()) << text;
    return std::move(result.value);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

AppOptions Options()
{
    AppOptions options;
    options.arguments = {"--headless"};
    return options;
}

const char* const kSystemYaml =
    "default_region: EUW\n"
    "region_data:\n"
    "  EUW:\n"
    "    default_locale: en_GB\n"
    "    available_locales: [en_GB]\n";

class CrashReportingModuleTest : public ::testing::Test {
protected:
    void Make(const std::string& localYaml)
    {
        path = dir.Path() + "/local.yaml";
        std::string fatal;
        settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml), Yaml(localYaml), fatal);
        ASSERT_NE(settings, nullptr) << fatal;
        module = std::make_unique<CrashReportingAppModule>(app, *settings);
    }

    static PluginResourceChangedArgs<BindingProperty> Prefs(const std::string& yaml,
                                                            PluginResourceEventType type = PluginResourceEventType::Update)
    {
        PluginResourceChangedArgs<BindingProperty> args;
        args.uri = "/qzv-settings/v2/account/ZJQPreferences/qzv-general";
        args.eventType = type;
        args.data = Yaml(yaml);
        return args;
    }

    Testing::TempDir dir;
    std::string path;
    App app{Options(), nullptr, nullptr, nullptr};
    std::unique_ptr<DataStoreSettings> settings;
    std::unique_ptr<CrashReportingAppModule> module;
};

TEST(CrashPreferenceRules, MigrationAndRegionDefault)
{
    struct Row {
        const char* name;
        const char* prefs;
        bool partner;
        bool upload;
        bool changed;
        const char* uploadAfter;  // "true", "false"
    } rows[] = {
        {"old false migrates", "{autoSendCrashReports: false}", false, false, true, "false"},
        {"old true migrates", "{autoSendCrashReports: true}", false, true, true, "true"},
        {"partner drops the old value, takes its default", "{autoSendCrashReports: true}", true, false, true, "false"},
        {"missing takes the default", "{}", false, true, true, "true"},
        {"not a bool takes the default", "{uploadCrashReports: \"yes\"}", false, true, true, "true"},
        {"present and bool: unchanged", "{uploadCrashReports: false}", false, false, false, "false"},
        {"old value with a present new one", "{autoSendCrashReports: true, uploadCrashReports: false}", true, false, true,
         "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty prefs = Yaml(row.prefs);
        bool changed = false;
        EXPECT_EQ(CrashReportingAppModule::ApplyPreferenceRules(prefs, row.partner, changed), row.upload);
        EXPECT_EQ(changed, row.changed);
        EXPECT_FALSE(prefs.HasMember("autoSendCrashReports"));
        ASSERT_TRUE(prefs.GetMember("uploadCrashReports").IsBool());
        EXPECT_EQ(prefs.GetMember("uploadCrashReports").GetBoolOr(true), std::string(row.uploadAfter) == "true");
    }
}

TEST_F(CrashReportingModuleTest, PreferenceSetsTheInstallSettingAndSavesOnlyOnAChange)
{
    Make("install:\n  globals:\n    region: EUW\n    locale: en_GB\n");
    module->OnGeneralPreferences(Prefs("data: {autoSendCrashReports: false}"));
    EXPECT_TRUE(settings->GetInstallValue("crash_reporting/enabled").IsBool());
    EXPECT_FALSE(settings->GetInstallValue("crash_reporting/enabled").GetBoolOr(true));
    EXPECT_NE(ReadAll(path).find("enabled: false"), std::string::npos) << ReadAll(path);

    // Already in line: no save at all.
    std::remove(path.c_str());
    module->OnGeneralPreferences(Prefs("data: {uploadCrashReports: false}"));
    EXPECT_EQ(ReadAll(path), "");

    // Deletions and values without "data" change nothing.
    module->OnGeneralPreferences(Prefs("data: {uploadCrashReports: true}", PluginResourceEventType::Delete));
    module->OnGeneralPreferences(Prefs("{uploadCrashReports: true}"));
    EXPECT_FALSE(settings->GetInstallValue("crash_reporting/enabled").GetBoolOr(true));

    module->OnGeneralPreferences(Prefs("data: {uploadCrashReports: true}"));
    EXPECT_TRUE(settings->GetInstallValue("crash_reporting/enabled").GetBoolOr(false));
}

TEST_F(CrashReportingModuleTest, ReporterTypeFollowsTheRegionAndSavesOnlyOnAChange)
{
    Make("install:\n  crash_reporting:\n    type: crashpad\n");
    std::remove(path.c_str());  // written once at creation
    PluginResourceChangedArgs<std::string> args;
    args.data = "crashpad";
    module->OnCrashReporterConfig(args);
    EXPECT_EQ(ReadAll(path), "");

    args.data = "other";
    module->OnCrashReporterConfig(args);
    EXPECT_EQ(settings->GetInstallValue("crash_reporting/type").ToString(), "other");
    EXPECT_NE(ReadAll(path).find("type: \"other\""), std::string::npos) << ReadAll(path);

    std::remove(path.c_str());
    args.eventType = PluginResourceEventType::Delete;
    args.data = "third";
    module->OnCrashReporterConfig(args);
    EXPECT_EQ(settings->GetInstallValue("crash_reporting/type").ToString(), "other");
    EXPECT_EQ(ReadAll(path), "");
}


TEST_F(CrashReportingModuleTest, EventsLeadFromThePluginManagerToThePreferenceOnce)
{
    Make("install:\n  globals:\n    region: EUW\n    locale: en_GB\n");
    RemotingServer& server = app.GetServer();
    DeclareAppRecords(server);
    module->SetServer(&server);
    module->Initialize(module->GetQueueId(), module->GetName(), "VeskClient");
    EXPECT_EQ(module->OnStart().code, 0);
    EXPECT_TRUE(module->IsSubscribed("/plugin-manager/v1/status"));

    const auto publish = [&](const char* uri, const BindingProperty& data) {
        PublishResourceEvent(server, uri, PluginResourceEventType::Update, data, kResourceEventOnUri);
        app.RunMainThreadJobs();
    };
    BindingProperty ready;
    ready.SetBool(false);
    BindingProperty status = Yaml("{state: NotReady}");
    publish("/plugin-manager/v1/status", status);
    EXPECT_FALSE(module->IsSubscribed("/qzv-settings/v2/ready"));

    status = Yaml("{state: PluginsInitialized}");
    publish("/plugin-manager/v1/status", status);
    publish("/plugin-manager/v1/status", status);  // a repeat subscribes nothing twice
    EXPECT_EQ(module->CallbackCount("/qzv-settings/v2/ready"), 1u);
    EXPECT_EQ(module->CallbackCount("/client-config/v2/config/qzv.client_settings.crash_reporter"), 1u);
    EXPECT_FALSE(module->IsPartnerEdition());

    publish("/qzv-settings/v2/ready", ready);  // false changes nothing
    EXPECT_TRUE(module->IsSubscribed("/qzv-settings/v2/ready"));
    ready.SetBool(true);
    publish("/qzv-settings/v2/ready", ready);
    EXPECT_FALSE(module->IsSubscribed("/qzv-settings/v2/ready"));
    EXPECT_EQ(module->CallbackCount("/qzv-settings/v2/account/ZJQPreferences/qzv-general"), 1u);
    publish("/plugin-manager/v1/status", status);
    EXPECT_FALSE(module->IsSubscribed("/qzv-settings/v2/ready"));

    publish("/qzv-settings/v2/account/ZJQPreferences/qzv-general", Yaml("data: {autoSendCrashReports: false}"));
    EXPECT_TRUE(settings->GetInstallValue("crash_reporting/enabled").IsBool());
    EXPECT_FALSE(settings->GetInstallValue("crash_reporting/enabled").GetBoolOr(true));
    BindingProperty type;
    type.SetString("other");
    publish("/client-config/v2/config/qzv.client_settings.crash_reporter", type);
    EXPECT_EQ(settings->GetInstallValue("crash_reporting/type").ToString(), "other");

    // After the run the channels are released while the App's server exists.
    const std::string channel = JsonApiEventName("/plugin-manager/v1/status");
    EXPECT_TRUE(module->HasEventHandler(channel));
    module->ReleaseEventHandlers();
    EXPECT_FALSE(module->IsSubscribed("/plugin-manager/v1/status"));
    EXPECT_FALSE(module->HasEventHandler(channel));
}

}  // namespace
}  // namespace Vesk::Client
