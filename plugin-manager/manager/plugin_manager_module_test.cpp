// The plug-in manager inside a running App: metadata loading and validation, load order, the
// request check, events between plug-ins, failed and unavailable plug-ins, selection and shutdown.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/binding/c_binding_property.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/plugin_routes.h"
#include "plugin-manager/selectable_pairs.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

std::mutex journalLock;
std::vector<std::string> journal;

void Note(const std::string& line)
{
    std::lock_guard<std::mutex> hold(journalLock);
    journal.push_back(line);
}

std::vector<std::string> TakeJournal()
{
    std::lock_guard<std::mutex> hold(journalLock);
    std::vector<std::string> lines;
    lines.swap(journal);
    return lines;
}

int32_t StatusOf(const MaybeType<Failure, BindingProperty>& result)
{
    return result.IsFailed() ? result.GetFailure().GetCode() : 200;
}

// A: serves "/test-a/v1/value" and fires an event on each call; implements the contract.
class PluginA : public PluginAppModule {
public:
    void RegisterApi() override
    {
        RegisterRest<RemotingResult(const RemotingRequest*)>(*this, kHttpMethodGet, "/test-a/v1/value",
                                                             [this](const RemotingRequest*) {
                                                                 BindingProperty value = BindingProperty::NewStructure();
                                                                 value["calls"].SetSigned(++calls);
                                                                 NotifyResourceChanged(PluginResourceEventType::Update,
                                                                                       "/test-a/v1/value", value);
                                                                 return RemotingResult(value);
                                                             });
    }
    bool Initialize() override
    {
        Note("init a");
        return true;
    }
    void Finalize() override { Note("finalize a"); }
    int64_t calls = 0;
};

// B: depends on A; calls it, and something it did not declare.
class PluginB : public PluginAppModule {
public:
    bool Initialize() override
    {
        SubscribeToResourceInternal<BindingProperty>("/test-a/v1/value",
                                                     [](const PluginResourceChangedArgs<BindingProperty>& change) {
                                                         if (change.data)
                                                             Note("b saw " + std::to_string(change.data->GetMember("calls").GetIntegerOr(-1)));
                                                     });
        Note("b to a " + std::to_string(StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/test-a/v1/value"))));
        Note("b to c " + std::to_string(StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/test-c/v1/value"))));
        Note("b without a method " + std::to_string(StatusOf(RequestLocal<BindingProperty>(0, "/test-a/v1/value"))));
        return true;
    }
    void Finalize() override
    {
        // While the manager stops, A (finalised after B) and the built-in modules still answer.
        Note("finalize b: a " + std::to_string(StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/test-a/v1/value"))) +
             ", plugin manager " +
             std::to_string(StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/plugin-manager/v1/status"))));
    }
};

// C: depends on the contract A implements; A's events reach it.
class PluginC : public PluginAppModule {
public:
    bool Initialize() override
    {
        SubscribeToResourceInternal<BindingProperty>("/test-a/v1/value",
                                                     [](const PluginResourceChangedArgs<BindingProperty>& change) {
                                                         if (change.data)
                                                             Note("c saw " + std::to_string(change.data->GetMember("calls").GetIntegerOr(-1)));
                                                     });
        // A built-in module needs no declaration: the request passes the check (none serves it here).
        const int32_t status = StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/data-store/v1/nothing"));
        Note(status != 412 ? "c to the data store passed" : "c to the data store refused");
        return true;
    }
    void Finalize() override { Note("finalize c"); }
};

// F: its initialisation fails; its route must not answer.
class PluginF : public PluginAppModule {
public:
    void RegisterApi() override
    {
        RegisterRest<RemotingResult(const RemotingRequest*)>(*this, kHttpMethodGet, "/test-f/v1/value",
                                                             [](const RemotingRequest*) {
                                                                 Note("f served");
                                                                 return RemotingResult(BindingProperty());
                                                             });
    }
    bool Initialize() override { return false; }
    void Finalize() override { Note("finalize f"); }
};

// I: an integration plug-in, depended on by no one; it calls A without declaring it.
class PluginI : public PluginAppModule {
public:
    bool Initialize() override
    {
        // Not a dependant of A: A's events never reach it.
        SubscribeToResourceInternal<BindingProperty>("/test-a/v1/value",
                                                     [](const PluginResourceChangedArgs<BindingProperty>& change) {
                                                         if (change.data)
                                                             Note("i saw");
                                                     });
        Note("i to a " + std::to_string(StatusOf(RequestLocal<BindingProperty>(kHttpMethodGet, "/test-a/v1/value"))));
        return true;
    }
    void Finalize() override { Note("finalize i"); }
};

void FactoryA(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginA>(out, info, "test-a"); }
void FactoryB(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginB>(out, info, "test-b"); }
void FactoryC(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginC>(out, info, "test-c"); }
void FactoryF(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginF>(out, info, "test-f"); }
void FactoryI(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<PluginI>(out, info, "test-i"); }

constexpr PluginRegistryEntry kTestRows[] = {
    {"vqx-be-test-a", &FactoryA}, {"vqx-be-test-b", &FactoryB}, {"vqx-be-test-c", &FactoryC},
    {"vqx-be-test-f", &FactoryF}, {"vqx-be-test-i", &FactoryI}, {"vqx-be-test-n", nullptr},
};
constexpr PluginRegistry kTestRegistry{kTestRows};

std::string Description(const std::string& name, const std::string& dependencies, const std::string& extra = "")
{
    return R"({"name": ")" + name + R"(", "veskMeta": {"type": "backend", "subtype": "logic")" + extra +
           R"(}, "pluginDependencies": [)" + dependencies + "]}";
}

AppOptions ModuleHeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

// Keeps the process logger alive, so that plug-ins creating it later do not replace the capture.
struct ModuleLoggerHold {
    ModuleLoggerHold() { Logger::Create(); }
    ~ModuleLoggerHold() { Logger::Release(); }
};

struct ManagerFixture : ::testing::Test {
    Vesk::Testing::TempDir folder;
    ModuleLoggerHold loggerHold;
    Testing::StartupLogCapture log;
    App app{ModuleHeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;

    void SetUp() override
    {
        TakeJournal();
        folder.WriteFile("vqx-be-test-a/description.json",
                         Description("vqx-be-test-a", "", R"(, "implements": ["vqx-be-test-contract"])"));
        folder.WriteFile("vqx-be-test-b/description.json", Description("vqx-be-test-b", R"("vqx-be-test-a")"));
        folder.WriteFile("vqx-be-test-c/description.json",
                         Description("vqx-be-test-c", R"("vqx-be-test-contract")", R"(, "threading": "parallel")"));
        folder.WriteFile("vqx-be-test-f/description.json", Description("vqx-be-test-f", ""));
        folder.WriteFile("vqx-be-test-n/description.json", Description("vqx-be-test-n", ""));
        folder.WriteFile("vqx-be-test-i/description.json",
                         R"({"name": "vqx-be-test-i", "veskMeta": {"type": "backend", "subtype": "integration"}})");
    }

    void Create(const std::string& manifest, PluginManagerOptions options = {})
    {
        folder.WriteFile("plugin-manifest.json", manifest);
        options.pluginsPath = folder.Path();
        options.registry = &kTestRegistry;
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
    }

    // A local request from outside any plug-in, through the App's request path.
    int32_t Get(const std::string& path) { return Request(kHttpMethodGet, path); }
    int32_t Request(int32_t method, const std::string& path)
    {
        RemotingBindingRequest request{};
        request.httpMethod.Set(method);
        request.path.Set(path.c_str());
        RemotingBindingResult result{};
        app.GetLocalRequestExecutor()(&result, &request);
        const int32_t status = result.httpStatus.Get();
        if (result.release.Get() != nullptr)
            result.release.Get()(&result);
        return status;
    }

    size_t LogCount(const std::string& text) { return log.Count(text); }
};

constexpr char kAllPlugins[] = R"({"id": "test", "preloaded_plugins": [], "plugins": [
    {"name": "vqx-be-test-a"}, {"name": "vqx-be-test-b"}, {"name": "vqx-be-test-c"},
    {"name": "vqx-be-test-f"}, {"name": "vqx-be-test-n"}, {"name": "vqx-be-test-i"}]})";

TEST_F(ManagerFixture, LoadsPluginsInOrderAndStopsThemInReverse)
{
    Create(kAllPlugins);
    std::vector<std::string> whileRunning;
    BindingProperty status;
    int32_t failedRoute = 0;
    int32_t aRoute = 0;
    app.Steps().initRemotingServer = [&] {
        status = manager->StatusValue();
        failedRoute = Get("/test-f/v1/value");
        aRoute = Get("/test-a/v1/value");
        // The event of that call reaches B (a dependant) and C (a dependant of A's contract).
        Vesk::Testing::WaitFor([&] {
            std::lock_guard<std::mutex> hold(journalLock);
            return std::any_of(journal.begin(), journal.end(), [](const std::string& line) { return line.rfind("c saw ", 0) == 0; });
        });
        whileRunning = TakeJournal();
        app.Quit();
        return true;
    };
    const AppRunResult result = app.Run();
    EXPECT_EQ(result.code, 0) << result.message;

    const std::vector<std::string> expectedStart = {"init a", "b to a 200", "b to c 412", "b without a method 412",
                                                    "c to the data store passed", "i to a 412"};
    std::vector<std::string> start;
    for (const std::string& line : whileRunning) {
        if (line.find(" saw ") == std::string::npos)
            start.push_back(line);
    }
    EXPECT_EQ(start, expectedStart);
    const auto saw = [&](const char* prefix) {
        return std::any_of(whileRunning.begin(), whileRunning.end(),
                           [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(saw("b saw ")) << ::testing::PrintToString(whileRunning);
    EXPECT_TRUE(saw("c saw ")) << ::testing::PrintToString(whileRunning);
    EXPECT_FALSE(saw("i saw")) << ::testing::PrintToString(whileRunning);
    std::vector<std::string> stop = TakeJournal();
    std::erase_if(stop, [](const std::string& line) { return line.rfind("b saw", 0) == 0 || line.rfind("c saw", 0) == 0; });
    EXPECT_EQ(stop, (std::vector<std::string>{"finalize i", "finalize f", "finalize c",
                                              "finalize b: a 200, plugin manager 200", "finalize a"}));

    EXPECT_EQ(status.GetMember("state").ToString(), "PluginsInitialized");
    const BindingProperty& plugins = status.GetMember("plugins");
    const std::pair<const char*, const char*> states[] = {
        {"vqx-be-test-a", "Running"}, {"vqx-be-test-b", "Running"},      {"vqx-be-test-c", "Running"},
        {"vqx-be-test-f", "Failed"},  {"vqx-be-test-n", "NotAvailable"}, {"vqx-be-test-i", "Running"}};
    for (const auto& [name, state] : states)
        EXPECT_EQ(plugins.GetMember(name).ToString(), state) << name;
    EXPECT_EQ(failedRoute, 404);
    EXPECT_TRUE(aRoute == 0 || aRoute == 200) << aRoute;
    EXPECT_EQ(manager->GetRunState("vqx-be-test-a"), PluginRunState::kStopped);

    const std::vector<Testing::CapturedLogLine> lines = log.Take();
    std::vector<std::string> initializing;
    bool failedAtError = false;
    for (const Testing::CapturedLogLine& line : lines) {
        if (line.text.find("Plugin Manager| Initializing plugin ") != std::string::npos)
            initializing.push_back(line.text.substr(line.text.find("Initializing plugin ")));
        if (line.level == kLogLevelError && line.text.find("vqx-be-test-f failed to initialize") != std::string::npos)
            failedAtError = true;
    }
    EXPECT_EQ(initializing, (std::vector<std::string>{"Initializing plugin vqx-be-test-a", "Initializing plugin vqx-be-test-b",
                                                      "Initializing plugin vqx-be-test-c", "Initializing plugin vqx-be-test-f",
                                                      "Initializing plugin vqx-be-test-i"}));
    EXPECT_TRUE(failedAtError);
}

TEST_F(ManagerFixture, InvalidManifestsEndStartWithBadData)
{
    struct Case {
        const char* name;
        const char* manifest;
        const char* manifestName;
        const char* message;
        const char* logLine;
    };
    const Case cases[] = {
        {"broken manifest", "{\"id\": ", "plugin-manifest.json", "Error loading plugin manifest.", nullptr},
        {"unsafe manifest name", kAllPlugins, "../plugin-manifest.json", "Error loading plugin manifest.", nullptr},
        {"missing description", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-x"}]})",
         "plugin-manifest.json", "Error loading plugin descriptions.", nullptr},
        {"listed twice", R"({"id": 1, "preloaded_plugins": [{"name": "vqx-be-test-a"}], "plugins": [{"name": "vqx-be-test-a"}]})",
         "plugin-manifest.json", "Error loading plugin descriptions.", nullptr},
        {"dependency later", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-b"}, {"name": "vqx-be-test-a"}]})",
         "plugin-manifest.json", "Error validating plugin properties.",
         "Plugin vqx-be-test-b depends upon plugin vqx-be-test-a (implemented by vqx-be-test-a) whose load order isn't earlier."},
        {"contract later", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-c"}, {"name": "vqx-be-test-a"}]})",
         "plugin-manifest.json", "Error validating plugin properties.",
         "Plugin vqx-be-test-c depends upon plugin vqx-be-test-contract (implemented by vqx-be-test-a) whose load order"},
        {"dependency missing", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-b"}]})",
         "plugin-manifest.json", "Error validating plugin properties.",
         "Plugin vqx-be-test-a (as vqx-be-test-a) isn't in the build descriptor."},
        {"depends on integration", R"({"id": 1, "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-i"}, {"name": "vqx-be-test-d"}]})",
         "plugin-manifest.json", "Error validating plugin properties.",
         "which is an integration plugin and not callable from other backend plugins. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.WriteFile("vqx-be-test-d/description.json", Description("vqx-be-test-d", R"("vqx-be-test-i")"));
        App local(ModuleHeadlessOptions(), nullptr, nullptr, nullptr);
        folder.WriteFile("plugin-manifest.json", c.manifest);
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kTestRegistry;
        options.manifestName = c.manifestName;
        PluginManagerAppModule module(local, options);
        log.Take();
        const RemoteAppModule::Result result = module.OnInit();
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.message, c.message);
        if (c.logLine != nullptr) {
            bool found = false;
            for (const Testing::CapturedLogLine& line : log.Take())
                found = found || line.text.find(c.logLine) != std::string::npos;
            EXPECT_TRUE(found) << c.logLine;
        }
    }
}

// A plug-in that only notes its initialisation.
template <const char* ShortName>
class NotingPlugin : public PluginAppModule {
public:
    bool Initialize() override
    {
        Note(std::string("init ") + ShortName);
        return true;
    }
};
template <const char* ShortName>
void NotingFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<NotingPlugin<ShortName>>(out, info, ShortName);
}
constexpr char kL10n[] = "qzv-l10n";
constexpr char kClientConfig[] = "client-config";
constexpr char kKzvClientConfig[] = "kzv-client-config";
constexpr char kKzvLicense[] = "kzv-license-agreement";
constexpr char kLicense[] = "qzv-license-agreement";

constexpr PluginRegistryEntry kPairRows[] = {
    {"vqx-be-client-config", &NotingFactory<kClientConfig>},
    {"vqx-be-kzv-client-config", &NotingFactory<kKzvClientConfig>},
    {"vqx-be-kzv-license-agreement", &NotingFactory<kKzvLicense>},
    {"vqx-be-qzv-l10n", &NotingFactory<kL10n>},
    {"vqx-be-qzv-license-agreement", &NotingFactory<kLicense>},
};
constexpr PluginRegistry kPairRegistry{kPairRows};

// Two of the pairs, with their built-in descriptions; the HIGH client-config plug-in listed first.
constexpr char kPairManifest[] = R"({"id": "pairs", "preloaded_plugins": [{"name": "vqx-be-qzv-l10n"}], "plugins": [
    {"name": "vqx-be-kzv-client-config"}, {"name": "vqx-be-client-config"},
    {"name": "vqx-be-qzv-license-agreement"}, {"name": "vqx-be-kzv-license-agreement"}]})";

TEST_F(ManagerFixture, SelectionMaskChoosesOneMemberOfEachPair)
{
    struct Case {
        const char* name;
        std::optional<uint64_t> mask;
        std::vector<std::string> created;
        const char* firstLine;
    };
    const char* enabled = "Plugin selection mask provided, plugin selection is enabled.";
    const char* absent = "Plugin selection mask not provided, plugin selection will default to LOW selection.";
    const Case cases[] = {
        {"absent", std::nullopt, {"init qzv-l10n", "init client-config", "init qzv-license-agreement"}, absent},
        {"0", 0, {"init qzv-l10n", "init client-config", "init qzv-license-agreement"}, enabled},
        {"5", 5, {"init qzv-l10n", "init kzv-client-config", "init qzv-license-agreement"}, enabled},
        {"15", 15, {"init qzv-l10n", "init kzv-client-config", "init kzv-license-agreement"}, enabled},
        {"16", 16, {"init qzv-l10n", "init client-config", "init qzv-license-agreement"}, enabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeJournal();
        log.Take();
        App local(ModuleHeadlessOptions(), nullptr, nullptr, nullptr);
        folder.WriteFile("plugin-manifest.json", kPairManifest);
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kPairRegistry;
        options.selectionMask = c.mask;
        PluginManagerAppModule module(local, options);
        local.AddModule(&module);
        BindingProperty status;
        local.Steps().initRemotingServer = [&] {
            status = module.StatusValue();
            local.Quit();
            return true;
        };
        ASSERT_EQ(local.Run().code, 0);
        EXPECT_EQ(TakeJournal(), c.created);
        const uint64_t mask = c.mask.value_or(0);
        EXPECT_EQ(status.GetMember("plugins").GetMember("vqx-be-kzv-client-config").ToString(),
                  (mask & 4) != 0 ? "Running" : "NotSelected");
        EXPECT_EQ(status.GetMember("plugins").GetMember("vqx-be-client-config").ToString(),
                  (mask & 4) != 0 ? "NotSelected" : "Running");
        const std::vector<Testing::CapturedLogLine> lines = log.Take();
        size_t firstIndex = lines.size();
        size_t statusIndex = lines.size();
        for (size_t index = 0; index < lines.size(); ++index) {
            if (lines[index].text == c.firstLine && firstIndex == lines.size())
                firstIndex = index;
            if (lines[index].text == SelectablePluginPairs::StatusText(mask))
                statusIndex = index;
        }
        EXPECT_LT(firstIndex, statusIndex);
        EXPECT_LT(statusIndex, lines.size());
    }
}

TEST_F(ManagerFixture, DeferredLoadingWaitsForTheLoadRequest)
{
    PluginManagerOptions options;
    options.deferredLoading = true;
    Create(R"({"id": "x", "preloaded_plugins": [], "plugins": [{"name": "vqx-be-test-a"}]})", options);
    std::string before;
    std::string after;
    std::vector<std::string> firstLoad;
    std::vector<std::string> secondLoad;
    int32_t loadStatus = -1;
    app.Steps().initRemotingServer = [&] {
        before = manager->StatusValue().GetMember("state").ToString();
        EXPECT_EQ(manager->GetRunState("vqx-be-test-a"), PluginRunState::kPending);
        loadStatus = Request(kHttpMethodPost, kPluginManagerLoadUri);
        firstLoad = TakeJournal();
        Request(kHttpMethodPost, kPluginManagerLoadUri);
        secondLoad = TakeJournal();
        after = manager->StatusValue().GetMember("state").ToString();
        app.Quit();
        return true;
    };
    ASSERT_EQ(app.Run().code, 0);
    EXPECT_EQ(before, "NotReady");
    EXPECT_EQ(after, "PluginsInitialized");
    EXPECT_TRUE(loadStatus == 0 || loadStatus == 200) << loadStatus;
    EXPECT_EQ(firstLoad, std::vector<std::string>{"init a"});
    EXPECT_TRUE(secondLoad.empty());
}

TEST_F(ManagerFixture, WithoutDeferredLoadingThereIsNoLoadRoute)
{
    Create(R"({"id": "x", "preloaded_plugins": [], "plugins": []})");
    int32_t loadStatus = -1;
    std::string state;
    app.Steps().initRemotingServer = [&] {
        loadStatus = Request(kHttpMethodPost, kPluginManagerLoadUri);
        state = manager->StatusValue().GetMember("state").ToString();
        app.Quit();
        return true;
    };
    ASSERT_EQ(app.Run().code, 0);
    EXPECT_EQ(loadStatus, 404);
    EXPECT_EQ(state, "PluginsInitialized");
}

}  // namespace
}  // namespace Vesk::Client
