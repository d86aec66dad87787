#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/testing/local_api_app.h"
#include "modules/data-store/data_store_module.h"
#include "modules/data-store/data_store_settings.h"
#include "modules/data-store/system_yaml.h"
#include "modules/telemetry/telemetry_sender.h"
#include "plugin-manager/local_caller.h"
#include "remoting/server/remoting_binding_records.h"
#include "foundation/binding/c_binding_property.h"
#include "remoting/formats/yaml_conversion.h"
#include "test-support/process_memory.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

BindingProperty Yaml(const std::string& text)
{
    BindingResult result = ParseYamlToBindingProperty(text);
    EXPECT_TRUE(result.IsOk()) << text;
    return std::move(result.value);
}

const char* const kSystemYaml =
    "default_region: EUW\n"
    "region_data:\n"
    "  EUW:\n"
    "    default_locale: en_GB\n"
    "    available_locales: [en_GB, de_DE]\n"
    "    vxj_platform_id: EUW1\n"
    "    servers:\n"
    "      client_config:\n"
    "        client_config_url: https://config.example\n"
    "  NA:\n"
    "    default_locale: en_US\n"
    "    available_locales: [en_US]\n";

TEST(SystemYaml, ServerOptionsAndAliases)
{
    Testing::TempDir dir;
    const std::string path = dir.WriteFile("system.yaml", kSystemYaml);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> keyPath;
        std::string expected;
    };
    const Case cases[] = {
        {"first name wins", {"--t.chathost=alias", "--servers.chat.chat_host=main"}, {"servers", "chat", "chat_host"}, "main"},
        {"alias alone", {"--t.chathost=alias"}, {"servers", "chat", "chat_host"}, "alias"},
        {"third alias as a string", {"--t.jzqxtls=false"}, {"servers", "jqzx", "use_tls"}, "false"},
        {"heartbeat key gets seconds", {"--t.qjwheartbeatinterval=30"}, {"servers", "qjw", "qjw_heartbeat_interval_seconds"}, "30"},
        {"platform id at the region root", {"--vxj_platform_id=X"}, {"vxj_platform_id"}, "X"},
        {"replaces an existing value", {"--t.clientconfigurl=https://o"}, {"servers", "client_config", "client_config_url"}, "https://o"},
        {"empty value counts", {"--t.location="}, {"servers", "noverith_service_location"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = LoadSystemYaml(path, c.arguments);
        ASSERT_TRUE(loaded.HasValue());
        for (const char* region : {"EUW", "NA"}) {
            const BindingProperty* node = &(*loaded).GetMember("region_data").GetMember(region);
            for (const std::string& key : c.keyPath)
                node = &node->GetMember(key);
            ASSERT_TRUE(node->IsString()) << region;
            EXPECT_EQ(node->ToString(), c.expected) << region;
        }
    }
}

TEST(SystemYaml, OverrideLandingUrlAndFailures)
{
    Testing::TempDir dir;
    const std::string other = dir.WriteFile("other.yaml", "app:\n  app_name: A\n");
    auto loaded = LoadSystemYaml(dir.Path() + "/missing.yaml",
                                 {"--system-yaml-override=" + other, "--landing-url=https://land"});
    ASSERT_TRUE(loaded.HasValue());
    EXPECT_EQ((*loaded).GetMember("landing_url").ToString(), "https://land");
    EXPECT_TRUE((*loaded).GetMember("region_data").IsStructure());  // created empty
    EXPECT_TRUE(LoadSystemYaml(dir.Path() + "/missing.yaml", {}).IsFailed());
    const std::string bad = dir.WriteFile("bad.yaml", "a: [1, 2\n");
    EXPECT_TRUE(LoadSystemYaml(bad, {}).IsFailed());
}

TEST(DataStoreSettings, NormalizeLocale)
{
    const std::pair<const char*, const char*> cases[] = {
        {"EN_us", "en_US"}, {"en-us", "en-US"}, {"en_US", "en_US"}, {"english", "english"}, {"", ""}, {"e", "e"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizeLocale(in), out) << in;
}

TEST(DataStoreSettings, RegionAndLocaleAtConstruction)
{
    struct Case {
        const char* name;
        const char* system;
        const char* local;
        const char* fatal;
        const char* region;
        const char* storedLocale;
        bool saved;
    };
    const Case cases[] = {
        {"no install member", kSystemYaml, "{}", "", "EUW", "en_GB", true},
        {"unlisted region, locale of another region kept", kSystemYaml,
         "install: {globals: {region: XX, locale: en_US}}", "", "EUW", "en_US", true},
        {"locale valid after normalising stays stored", kSystemYaml,
         "install: {globals: {region: NA, locale: EN_us}}", "", "NA", "EN_us", false},
        {"invalid locale takes the region's default", kSystemYaml,
         "install: {globals: {region: NA, locale: fr_FR}}", "", "NA", "en_US", true},
        {"no region data, no default region", "app: {}\n", "{}", "VQE-F0C5341E", "", "", false},
        {"no region data, a default region", "default_region: EUW\nregion_data: {}\n", "{}", "VQE-9B74F61F", "", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TempDir dir;
        const std::string path = dir.Path() + "/settings/local.yaml";
        std::string fatal;
        auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(c.system), Yaml(c.local), fatal);
        EXPECT_EQ(fatal, c.fatal);
        if (*c.fatal != '\0') {
            EXPECT_EQ(settings, nullptr);
            continue;
        }
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetRegion(), c.region);
        EXPECT_EQ(settings->GetInstallValue("globals/locale").ToString(), c.storedLocale);
        EXPECT_EQ(settings->GetLocale(), NormalizeLocale(c.storedLocale));
        EXPECT_EQ(!ReadAll(path).empty(), c.saved);
    }
}

TEST(DataStoreSettings, LaterChangesAreCheckedSavedAndAnnounced)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/local.yaml";
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml), Yaml("{}"), fatal);
    ASSERT_NE(settings, nullptr);
    std::vector<std::string> hook;
    settings->SetRegionLocaleHook([&](const std::string& region, const std::string& locale) {
        hook.push_back(region + "/" + locale);
    });

    settings->SetLocale("en_us");  // checked before normalising: refused
    EXPECT_EQ(settings->GetLocale(), "en_GB");
    settings->SetRegion(std::string("XX"));
    EXPECT_EQ(settings->GetRegion(), "EUW");
    EXPECT_TRUE(hook.empty());

    EXPECT_TRUE(settings->SetRegionAndLocale("NA", "en_US"));
    EXPECT_EQ(hook, std::vector<std::string>{"NA/en_US"});
    EXPECT_NE(ReadAll(path).find("region: \"NA\"\r\n"), std::string::npos) << ReadAll(path);
    EXPECT_FALSE(settings->SetRegionAndLocale("XX", "xx_XX"));
    EXPECT_EQ(hook.size(), 1u);
    settings->SetLocale("de_DE");
    EXPECT_EQ(hook.back(), "NA/de_DE");
}

TEST(DataStoreSettings, AFailedSaveKeepsTheOldFileAndReportsFailure)
{
    Testing::TempDir dir;
    dir.WriteFile("blocker", "x");
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), dir.Path() + "/blocker/local.yaml",
                                              Yaml(kSystemYaml), Yaml("install: {globals: {region: NA, locale: en_US}}"),
                                              fatal);
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->UpdateInstallSettings([](BindingProperty& install) { install["k"].SetSigned(1); }));
    EXPECT_EQ(settings->GetInstallValue("k").ToString(), "1");  // kept in memory
    EXPECT_EQ(ReadAll(dir.Path() + "/blocker"), "x");
}

TEST(DataStoreSettings, ASaveOfUnchangedSettingsIsNotWrittenAgain)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/local.yaml";
    const auto inode = [&path]() {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    std::string fatal;
    // A first start: the defaults are saved at once, then a change that changes nothing.
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml), Yaml("{}"), fatal);
    ASSERT_NE(settings, nullptr);
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    EXPECT_TRUE(settings->UpdateInstallSettings(
        [](BindingProperty& install) { install["globals"]["region"].SetString("EUW"); }));
    EXPECT_TRUE(settings->Save());
    EXPECT_EQ(inode(), first);  // every write replaces the file

    EXPECT_TRUE(settings->UpdateInstallSettings([](BindingProperty& install) { install["k"].SetSigned(1); }));
    EXPECT_NE(inode(), first);
    EXPECT_NE(ReadAll(path).find("k: 1\r\n"), std::string::npos) << ReadAll(path);

    // After a failed save the same settings are written at the next save.
    Testing::TempDir blocked;
    blocked.WriteFile("blocker", "x");
    auto failing = DataStoreSettings::Create(nullptr, blocked.Path(), blocked.Path() + "/blocker/local.yaml",
                                             Yaml(kSystemYaml), Yaml("{}"), fatal);
    ASSERT_NE(failing, nullptr);
    EXPECT_FALSE(failing->Save());
    EXPECT_FALSE(failing->Save());
}

Client::AppOptions TestOptions()
{
    Client::AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

TEST(DataStoreAppModule, StoresInstallSettingsAndGuardsRegionAndLocale)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/local.yaml";
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml),
                                              Yaml("install: {a: text, globals: {region: NA, locale: en_US}}"), fatal);
    ASSERT_NE(settings, nullptr);
    Client::App app(TestOptions(), nullptr, nullptr, nullptr);
    DataStoreAppModule module(app, *settings);

    EXPECT_EQ(module.GetSystemSetting("region_data/EUW/servers/client_config/client_config_url").ToString(),
              "https://config.example");
    EXPECT_TRUE(module.GetSystemSetting("region_data/XX/servers").IsEmpty());

    BindingProperty five;
    five.SetSigned(5);
    EXPECT_TRUE(module.StoreInstallSetting("a/b", five).IsOk());
    EXPECT_EQ(module.GetInstallSetting("a/b").ToString(), "5");  // the string became a structure
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("a:\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("b: 5\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos);

    BindingProperty region;
    region.SetString("XX");
    RemotingTypedResult<void> refused = module.StoreInstallSetting("globals/region", region);
    EXPECT_FALSE(refused.IsOk());
    EXPECT_EQ(settings->GetRegion(), "NA");
    region.SetString("EUW");
    EXPECT_TRUE(module.StoreInstallSetting("globals/region", region).IsOk());
    EXPECT_EQ(settings->GetRegion(), "EUW");
    BindingProperty other;
    other.SetString("kept");
    EXPECT_TRUE(module.StoreInstallSetting("globals/other", other).IsOk());
    EXPECT_EQ(module.GetInstallSetting("globals/other").ToString(), "kept");
    EXPECT_EQ(settings->GetRegion(), "EUW");
}

// Hears the App's region and locale announcements.
class RegionProbe : public Client::RemoteAppModule {
public:
    explicit RegionProbe(Client::App& app) : RemoteAppModule(app, "region-probe", Client::ThreadingType::kMainThread) {}
    void OnRegionLocaleChanged(const std::string& region, const std::string& locale) override
    {
        heard.push_back(region + "/" + locale + (GetApp().IsMainThread() ? " main" : " other"));
    }
    std::vector<std::string> heard;
};

TEST(DataStoreAppModule, WhileRunningAcceptedChangesReachEveryModuleOnTheMainThread)
{
    Testing::TempDir dir;
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), dir.Path() + "/local.yaml", Yaml(kSystemYaml),
                                              Yaml("install: {globals: {region: NA, locale: en_US}}"), fatal);
    ASSERT_NE(settings, nullptr);
    Client::App app(TestOptions(), nullptr, nullptr, nullptr);
    DataStoreAppModule module(app, *settings);
    RegionProbe probe(app);
    app.AddModule(&module);
    app.AddModule(&probe);
    app.Steps().initRemotingServer = [&] {
        EXPECT_FALSE(module.SetRegionAndLocale("XX", "xx_XX"));  // refused: nothing to announce
        std::thread other([&] { EXPECT_TRUE(module.SetRegionAndLocale("EUW", "de_DE")); });
        other.join();
        EXPECT_TRUE(Testing::WaitFor(
            [&] {
                app.RunMainThreadJobs();
                return !probe.heard.empty();
            },
            std::chrono::seconds(10)));
        app.Quit();
        return true;
    };
    ASSERT_EQ(app.Run().code, 0);
    EXPECT_EQ(probe.heard, std::vector<std::string>{"EUW/de_DE main"});
    EXPECT_TRUE(module.SetRegionAndLocale("NA", "en_US"));  // stopped: no longer announced
    EXPECT_EQ(probe.heard.size(), 1u);
}

// Over the real local API: a write that is refused (region or locale, depth, size) changes
// nothing: not the settings in memory or on disk, not the region the modules hear of, and no event
// goes out. An accepted write afterwards is stored, announced and published.
TEST(DataStoreRoutes, ARefusedWriteChangesNothing)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/local.yaml";
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml),
                                              Yaml("install: {globals: {region: EUW, locale: en_GB}, a: {b: 1}}"),
                                              fatal);
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->Save());
    const std::string saved = ReadAll(path);
    Client::Testing::LocalApiApp local(dir.Path());
    RegionProbe* probe = nullptr;
    ASSERT_TRUE(local.Start([&](Client::App& app) {
        local.Keep(std::make_unique<DataStoreAppModule>(app, *settings));
        probe = &local.Keep(std::make_unique<RegionProbe>(app));
    }));

    const auto nested = [](size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    std::string longPath = "k";
    for (int part = 1; part < 6000; ++part)
        longPath += "/k";
    std::string manyLines = "[1";
    for (int element = 1; element < 30000; ++element)
        manyLines += ",1";
    manyLines += "]";
    struct Case {
        const char* name;
        std::string key;
        std::string body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"known region, unknown locale", "globals", R"({"region": "NA", "locale": "zz_ZZ"})", 400,
         "Invalid region or locale."},
        {"unknown region, known locale", "globals", R"({"region": "XX", "locale": "en_US"})", 400,
         "Invalid region or locale."},
        {"locale not as listed", "globals/locale", R"("en_gb")", 400, "Invalid region or locale."},
        {"region left out", "globals", R"({"locale": "en_GB", "other": 1})", 400, "Invalid region or locale."},
        {"a path of 6000 parts", longPath, "1", 400, "The setting is nested more than 32 levels deep."},
        {"a value nested past the limit", "a/b", nested(31), 400, "The setting is nested more than 32 levels deep."},
        {"30000 lines of settings", "a/c", manyLines, 413, "The setting takes more than 262144 bytes."},
    };
    const int64_t memoryBefore = static_cast<int64_t>(Vesk::Testing::ResidentBytes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vesk::Testing::CurlAnswer answer = local.Call("POST", "/data-store/v1/install-settings/" + c.key, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
        const std::string file = ReadAll(path);
        EXPECT_EQ(file.size(), saved.size());
        EXPECT_TRUE(file == saved);
        EXPECT_EQ(local.Call("GET", "/data-store/v1/install-settings/globals").body,
                  R"({"locale":"en_GB","region":"EUW"})");
        EXPECT_EQ(local.Call("GET", "/data-store/v1/install-settings/a").body, R"({"b":1})");
    }
    EXPECT_LT(static_cast<int64_t>(Vesk::Testing::ResidentBytes()) - memoryBefore, 32 << 20);
    const auto storeEvents = [&local] {
        std::vector<std::string> uris;
        for (const BindingProperty& event : local.Events()) {
            if (event.GetMember("uri").ToString().rfind("/data-store/", 0) == 0)
                uris.push_back(event.GetMember("uri").ToString());
        }
        return uris;
    };
    EXPECT_TRUE(storeEvents().empty());

    // At the limits.
    EXPECT_EQ(local.Call("POST", "/data-store/v1/install-settings/a/b", nested(30)).status, 204);
    EXPECT_EQ(local.Call("POST", "/data-store/v1/install-settings/globals", R"({"region": "NA", "locale": "en_US"})")
                  .status,
              204);
    EXPECT_NE(ReadAll(path).find("region: \"NA\"\r\n"), std::string::npos) << ReadAll(path);
    EXPECT_EQ(storeEvents(), (std::vector<std::string>{"/data-store/v1/install-settings/a/b",
                                                       "/data-store/v1/install-settings/globals"}));
    local.Stop();
    EXPECT_EQ(probe->heard, std::vector<std::string>{"NA/en_US main"});
}

TEST(DataStoreAppModule, AFailedSaveAnswersAFailure)
{
    Testing::TempDir dir;
    dir.WriteFile("blocker", "x");
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), dir.Path() + "/blocker/local.yaml",
                                              Yaml(kSystemYaml), Yaml("install: {globals: {region: NA, locale: en_US}}"),
                                              fatal);
    ASSERT_NE(settings, nullptr);
    Client::App app(TestOptions(), nullptr, nullptr, nullptr);
    DataStoreAppModule module(app, *settings);
    std::vector<std::string> heard;
    settings->SetRegionLocaleHook([&](const std::string& region, const std::string&) { heard.push_back(region); });
    // Nothing of a write that could not be saved stays: not the value, not the region.
    BindingProperty value;
    value.SetSigned(1);
    RemotingTypedResult<void> result = module.StoreInstallSetting("k", value);
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.responseInfo.statusCode, 500);
    EXPECT_TRUE(module.GetInstallSetting("k").IsEmpty());
    value.SetString("EUW");
    result = module.StoreInstallSetting("globals/region", value);
    EXPECT_EQ(result.responseInfo.statusCode, 500);
    EXPECT_EQ(settings->GetRegion(), "NA");
    EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace Vesk

namespace Vesk {
namespace {

TEST(ApplyInstallSettings, InstallationIdOnlyWithATelemetrySection)
{
    struct Case {
        const char* name;
        const char* local;
        bool reported;
        bool created;
    };
    const Case cases[] = {
        {"no telemetry section", "install: {globals: {region: EUW, locale: en_GB}}", false, false},
        {"empty telemetry section", "install: {telemetry: {}, globals: {region: EUW, locale: en_GB}}", true, true},
        {"existing id", "install: {telemetry: {installation_id: abcdefgh}, globals: {region: EUW, locale: en_GB}}",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TempDir dir;
        TelemetrySenderSettings senderSettings;
        senderSettings.endpoint = "https://127.0.0.1:9/messages";
        TelemetrySender sender(senderSettings);
        const std::string path = dir.Path() + "/local.yaml";
        std::string fatal;
        auto settings = DataStoreSettings::Create(&sender, dir.Path(), path, Yaml(kSystemYaml), Yaml(c.local), fatal);
        ASSERT_NE(settings, nullptr);
        ApplyInstallSettings(sender, *settings);
        const auto common = sender.GetEventBuilder().CommonData();
        EXPECT_EQ(common.at("common.region"), "EUW");
        EXPECT_EQ(common.at("common.locale"), "en_GB");
        EXPECT_EQ(common.count("common.installation_id"), c.reported ? 1u : 0u);
        const BindingProperty telemetry = settings->GetInstallValue("telemetry");
        if (c.created) {
            EXPECT_EQ(common.at("common.installation_id").size(), 8u);
            EXPECT_TRUE(telemetry.GetMember("fresh_installation").GetBoolOr(false));
            EXPECT_NE(ReadAll(path).find("installation_id"), std::string::npos);
        } else if (c.reported) {
            EXPECT_EQ(common.at("common.installation_id"), "abcdefgh");
            EXPECT_FALSE(telemetry.HasMember("fresh_installation"));
        }
    }
}

}  // namespace
}  // namespace Vesk

namespace Vesk {
namespace {

// One plug-in's records under "install" cannot be overwritten by another plug-in; built-in modules
// and the local API's clients (no plug-in caller) and the shared "globals" are not restricted.
TEST(DataStoreAppModule, APluginsRecordsAreItsOwn)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/local.yaml";
    std::string fatal;
    auto settings = DataStoreSettings::Create(nullptr, dir.Path(), path, Yaml(kSystemYaml),
                                              Yaml("install: {globals: {region: NA, locale: en_US}}"), fatal);
    ASSERT_NE(settings, nullptr);
    Client::App app(TestOptions(), nullptr, nullptr, nullptr);
    DataStoreAppModule module(app, *settings);
    const std::string p = "vqx-be-p";
    const std::string q = "vqx-be-q";
    struct Row {
        const std::string* caller;
        const char* path;
        int64_t value;
        bool accepted;
    };
    const Row rows[] = {
        {&p, "p-record/x", 1, true},   {&q, "p-record/x", 2, false}, {&q, "p-record", 3, false},
        {&p, "p-record/y", 4, true},   {nullptr, "p-record/x", 5, true}, {&q, "globals/other", 6, true},
        {&q, "q-record", 7, true},     {&p, "q-record/z", 8, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " by " + (row.caller != nullptr ? *row.caller : "no plug-in"));
        BindingProperty value;
        value.SetSigned(row.value);
        const RemotingTypedResult<void> result = module.StoreInstallSetting(row.path, value, row.caller);
        EXPECT_EQ(result.IsOk(), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(result.responseInfo.statusCode, 403);
        }
    }
    EXPECT_EQ(module.GetInstallSetting("p-record/x").ToString(), "5");
    EXPECT_EQ(module.GetInstallSetting("p-record/y").ToString(), "4");
    EXPECT_EQ(module.GetInstallSetting("q-record").ToString(), "7");
    EXPECT_EQ(module.InstallRecordOwner("p-record"), p);
    EXPECT_EQ(module.InstallRecordOwner("globals"), "");

    // Through the route: the caller is the one the plug-in manager stamped on the running call.
    module.AddApplicationLogic(app.GetServer());
    app.PublishFunctionTable();
    const auto post = [&](const std::string& target, int64_t number) {
        BindingProperty data;
        data.SetSigned(number);
        CRemotingArgument argument{};
        argument.name.Set("data");
        EXPECT_TRUE(ConvertToCBindingProperty(argument.value, data, nullptr));
        RemotingBindingRequest request{};
        request.httpMethod.Set(kHttpMethodPost);
        request.path.Set(target.c_str());
        request.arguments.Set(&argument);
        request.argumentCount.Set(1);
        RemotingBindingResult result{};
        app.GetLocalRequestExecutor()(&result, &request);
        const int32_t status = result.httpStatus.Get();
        if (result.release.Get() != nullptr)
            result.release.Get()(&result);
        argument.value.Clear();
        return status;
    };
    {
        Client::LocalCallerScope scope(q);
        EXPECT_EQ(post("/data-store/v1/install-settings/p-record/x", 9), 403);
    }
    {
        Client::LocalCallerScope scope(p);
        const int32_t status = post("/data-store/v1/install-settings/p-record/x", 10);
        EXPECT_TRUE(status == 0 || status == 200 || status == 204) << status;
    }
    EXPECT_EQ(module.GetInstallSetting("p-record/x").ToString(), "10");
}

}  // namespace
}  // namespace Vesk
