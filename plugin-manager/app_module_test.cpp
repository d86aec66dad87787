#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_message.h"
#include "plugin-manager/plugin_app_module.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {
namespace {

std::mutex logLock;
std::vector<std::string> logLines;

void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> hold(logLock);
    logLines.push_back(buffer);
}

class TestPlugin : public PluginAppModule {
public:
    explicit TestPlugin(const std::string& shortName) { names.shortName = shortName; }
    bool Initialize() override
    {
        initialized = true;
        return true;
    }
    void AddArgument(const std::string& argument)
    {
        AppModuleStartupInfo info;
        info.arguments.push_back(argument);
        SetStartupInfo(info);
    }
    bool initialized = false;
};

// The fake process side: records the calls that reach the table.
struct FakeCore {
    static inline std::vector<std::string> calls;
    static inline int32_t requestStatus = 200;

    static CoreApiFunctionTable MakeTable()
    {
        CoreApiFunctionTable table;
        table.request = [](CoreApiFunctionTable::Table, RemotingBindingResult* result, const RemotingBindingRequest*) {
            *result = RemotingBindingResult{};
            result->httpStatus.Set(requestStatus);
            calls.push_back("request");
        };
        table.subscribe = [](CoreApiFunctionTable::Table, const char* name, uint32_t id, CBindingEventCallback, void*,
                             bool) { calls.push_back(std::string("subscribe ") + name + " " + std::to_string(id)); };
        table.unsubscribe = [](CoreApiFunctionTable::Table, const char* name, uint32_t id) {
            calls.push_back(std::string("unsubscribe ") + name + " " + std::to_string(id));
        };
        table.addStepEvent = [](CoreApiFunctionTable::Table, const std::string& name, uint32_t id) {
            calls.push_back("step " + name + " " + std::to_string(id));
        };
        table.beginSchedulerTrace = [](CoreApiFunctionTable::Table, const char* name, int32_t kind) {
            calls.push_back(std::string("trace ") + name + " " + std::to_string(kind));
        };
        table.yield = [](CoreApiFunctionTable::Table) { calls.push_back("yield"); };
        table.endSchedulerTrace = [](CoreApiFunctionTable::Table) { calls.push_back("end trace"); };
        return table;
    }
};

TEST(PluginAppModuleTest, TypeNamePrefixAndTags)
{
    struct Row {
        const char* shortName;
        const char* prefix;
    } rows[] = {{"qzv-lobby", "QzvLobby"}, {"services-api", "ServicesApi"}, {"a.b_c/d", "ABCD"}, {"x{id}", "XById"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shortName);
        EXPECT_EQ(PluginAppModule::MakeTypeNamePrefix(row.shortName), row.prefix);
    }
    EXPECT_EQ(PluginAppModule::MakeTags("qzv-lobby"), (std::vector<std::string>{"Plugins", "Plugin qzv-lobby"}));
}

TEST(PluginAppModuleTest, InitialisationSetsIdentityAndRequestCounter)
{
    auto* plugin = new TestPlugin("qzv-lobby");
    EXPECT_EQ(plugin->GetModuleId(), 0u);
    EXPECT_EQ(plugin->NextRequestId(), 1u);
    EXPECT_EQ(plugin->GetTelemetryEventSender(), nullptr);

    const CoreApiFunctionTable table = FakeCore::MakeTable();
    const CoreApi api{&table, 7};
    EXPECT_TRUE(plugin->GetEntryPoints().init(plugin, &api));
    EXPECT_TRUE(plugin->initialized);
    EXPECT_EQ(plugin->GetModuleNameData(), "qzv-lobby");
    EXPECT_NE(plugin->GetTelemetryEventSender(), nullptr);
    EXPECT_EQ(plugin->NextRequestId(), (7ull << 32) + 1);
    EXPECT_EQ(plugin->NextRequestId(), (7ull << 32) + 2);
    plugin->GetEntryPoints().uninit(plugin);
}

TEST(PluginAppModuleTest, ForwardsToTheTableAndRefusesWithoutIt)
{
    TestPlugin plugin("qzv-lobby");
    RemotingBindingRequest request{};
    request.httpMethod.Set(2);
    request.path.Set("/qzv-lobby/v2/lobby");
    RemotingBindingResult result{};
    // Before initialisation there is no table: the request fails instead of crashing.
    plugin.RequestInternal(&result, &request);
    EXPECT_EQ(result.httpStatus.Get(), 503);
    EXPECT_NE(result.status.errorText.Get(), nullptr);
    result.release.Get()(&result);
    EXPECT_EQ(plugin.QueueJobInternal("job", nullptr, nullptr, 0.0, false), 0u);

    const CoreApiFunctionTable table = FakeCore::MakeTable();
    const CoreApi api{&table, 3};
    ASSERT_TRUE(PluginAppModule::InitPluginEntry(&plugin, &api));
    FakeCore::calls.clear();
    plugin.AddStepEvent("loaded");
    plugin.YieldJob();
    EXPECT_EQ(FakeCore::calls,
              (std::vector<std::string>{"step loaded 3", "trace Wait: yield 0", "yield", "end trace"}));
}

TEST(PluginAppModuleTest, VerboseLoggingOnlyWithTheExactFlag)
{
    for (const char* argument : {"--verbose-logging", "--verbose-logging=1"}) {
        SCOPED_TRACE(argument);
        TestPlugin plugin("qzv-lobby");
        SetLogWriter(&CaptureLog);  // after the plug-in took its reference on the process logger
        plugin.AddArgument(argument);
        plugin.ReadVerboseLoggingOption();
        const CoreApiFunctionTable table = FakeCore::MakeTable();
        const CoreApi api{&table, 1};
        ASSERT_TRUE(PluginAppModule::InitPluginEntry(&plugin, &api));
        logLines.clear();
        RemotingBindingRequest request{};
        request.httpMethod.Set(2);
        request.path.Set("/qzv-lobby/v2/lobby");
        RemotingBindingResult result{};
        plugin.RequestInternal(&result, &request);
        const bool exact = std::string(argument) == "--verbose-logging";
        EXPECT_EQ(plugin.IsVerboseLogging(), exact);
        std::lock_guard<std::mutex> hold(logLock);
        if (exact)
            EXPECT_EQ(logLines, (std::vector<std::string>{"Plugin request (200) GET /qzv-lobby/v2/lobby"}));
        else
            EXPECT_TRUE(logLines.empty());
    }
}

TEST(AppModuleTest, ChannelsAreCountedAndReleasedWithTheLastSubscriber)
{
    TestPlugin plugin("qzv-lobby");
    const CoreApiFunctionTable table = FakeCore::MakeTable();
    const CoreApi api{&table, 5};
    ASSERT_TRUE(PluginAppModule::InitPluginEntry(&plugin, &api));
    FakeCore::calls.clear();

    plugin.Subscribe("/qzv-lobby/v2/lobby");
    plugin.Subscribe("/qzv-lobby/v2/lobby/members");
    EXPECT_EQ(plugin.GetSubscriptionCount("OnJsonApiEvent_qzv-lobby_v2_lobby"), 2u);
    plugin.Unsubscribe("/qzv-lobby/v2/lobby");
    EXPECT_TRUE(plugin.HasEventHandler("OnJsonApiEvent_qzv-lobby_v2_lobby"));
    plugin.Unsubscribe("/qzv-lobby/v2/lobby/members");
    plugin.Unsubscribe("/qzv-lobby/v2/lobby/members");  // unpaired: nothing more happens
    EXPECT_FALSE(plugin.HasEventHandler("OnJsonApiEvent_qzv-lobby_v2_lobby"));
    EXPECT_EQ(FakeCore::calls, (std::vector<std::string>{"subscribe OnJsonApiEvent_qzv-lobby_v2_lobby 5",
                                                         "unsubscribe OnJsonApiEvent_qzv-lobby_v2_lobby 5"}));
    EXPECT_EQ(JsonApiEventName("/qzv-platform-config/v1/namespaces/a/b/c"),
              "OnJsonApiEvent_qzv-platform-config_v1_namespaces_a_b");
}

}  // namespace
}  // namespace Vesk::Client
