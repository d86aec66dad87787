// Direct requests through the real plug-in manager (an App with the manager module and plug-ins
// of a test registry): the manager's refusal texts and log lines, values and failures passed
// through unchanged, the result of an asynchronous request delivered once, and the deadline of a synchronous request that gets no reply.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "plugin-framework/direct/direct_request.h"
#include "plugin-framework/direct/direct_test_fixture.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Count = MaybeType<Failure, unsigned int>;

// The plug-ins by index: caller, target, other.
PluginAppModule* plugins[3] = {};

template <int Index>
class Member : public PluginAppModule {
public:
    bool Initialize() override
    {
        plugins[Index] = this;
        return true;
    }
    void Finalize() override { plugins[Index] = nullptr; }
};

void CallerFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<Member<0>>(out, info, "test-caller"); }
void TargetFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<Member<1>>(out, info, "test-target"); }
void OtherFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info) { CreatePlugin<Member<2>>(out, info, "test-other"); }

constexpr PluginRegistryEntry kRows[] = {
    {"vqx-be-test-caller", &CallerFactory}, {"vqx-be-test-other", &OtherFactory}, {"vqx-be-test-target", &TargetFactory}};
constexpr PluginRegistry kRegistry{kRows};

std::string Description(const std::string& name, const std::string& dependencies)
{
    return R"({"name": ")" + name + R"(", "veskMeta": {"type": "backend", "subtype": "logic"}, "pluginDependencies": [)" +
           dependencies + "]}";
}

struct LoggerHold {
    LoggerHold() { Logger::Create(); }
    ~LoggerHold() { Logger::Release(); }
};

AppOptions HeadlessOptions()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

class DirectRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.WriteFile("vqx-be-test-target/description.json", Description("vqx-be-test-target", ""));
        folder.WriteFile("vqx-be-test-other/description.json", Description("vqx-be-test-other", ""));
        folder.WriteFile("vqx-be-test-caller/description.json",
                         Description("vqx-be-test-caller", R"("vqx-be-test-target")"));
        folder.WriteFile("plugin-manifest.json", R"({"id": "direct", "preloaded_plugins": [], "plugins": [
            {"name": "vqx-be-test-target"}, {"name": "vqx-be-test-other"}, {"name": "vqx-be-test-caller"}]})");
        PluginManagerOptions options;
        options.pluginsPath = folder.Path();
        options.registry = &kRegistry;
        manager = std::make_unique<PluginManagerAppModule>(app, std::move(options));
        app.AddModule(manager.get());
        baseline = DirectRequestCore::LiveCount();
    }

    void RunWithPlugins(const std::function<void()>& body)
    {
        app.Steps().initRemotingServer = [&] {
            if (plugins[0] == nullptr || plugins[1] == nullptr)
                ADD_FAILURE() << "the plug-ins did not start";
            else
                body();
            app.Quit();
            return true;
        };
        ASSERT_EQ(app.Run().code, 0);
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return DirectRequestCore::LiveCount() == baseline; }, 10s));
    }

    // Runs the body as a job of the caller's queue and waits for it.
    void OnCaller(const std::function<void()>& body)
    {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        ASSERT_NE(app.QueueJob("test-caller", "test", "test job",
                               [&] {
                                   body();
                                   done.set_value();
                               },
                               SteadyNowNanoseconds(), false, false, false),
                  0u);
        ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    }
    Count CallerSync(const std::string& pluginName, DirectRequestFunction<unsigned int> function)
    {
        Count result{Failure()};
        OnCaller([&] { result = RequestDirectSync<unsigned int>(*plugins[0], pluginName, std::move(function)); });
        return result;
    }
    bool LogHas(const std::string& part)
    {
        for (const Testing::CapturedLogLine& line : log.Take()) {
            if (line.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    static std::string MessageOf(const Failure& failure) { return failure.HasMessage() ? failure.GetMessage() : ""; }

    Vesk::Testing::TempDir folder;
    LoggerHold loggerHold;
    Testing::StartupLogCapture log;
    App app{HeadlessOptions(), nullptr, nullptr, nullptr};
    std::unique_ptr<PluginManagerAppModule> manager;
    size_t baseline = 0;
};

TEST_F(DirectRequestManagerTest, RefusalsCarryTheManagersTextsAndNeverRunTheFunction)
{
    RunWithPlugins([&] {
        struct Row {
            const char* pluginName;
            const char* message;
            const char* logged;
        };
        const Row rows[] = {
            {"vqx-be-test-caller", kDirectRequestSelfReferential,
             "VQE-73578DC4 Plugin is attempting self-referential direct request: test-caller"},
            {"vqx-be-test-other", kDirectRequestNonDependent,
             "VQE-DD9F6110 Plugin (test-caller) has not declared a dependency they are calling (test-other)"},
            {"vqx", kDirectRequestNonDependent, "VQE-DD9F6110"},
        };
        // The texts the framework's tests expect are the manager's.
        EXPECT_STREQ(kDirectRequestSelfReferential, Testing::kSelfReferentialRequest);
        EXPECT_STREQ(kDirectRequestNonDependent, Testing::kNonDependentRequest);
        EXPECT_STREQ(kDirectRequestNoScheduler, Testing::kSchedulerNotAvailable);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.pluginName);
            log.Take();
            std::atomic<int> ran{0};
            const Count counted = CallerSync(row.pluginName, [&](const DirectReply<unsigned int>& reply) {
                ++ran;
                reply(Count(1u));
            });
            ASSERT_TRUE(counted.IsFailed());
            EXPECT_EQ(MessageOf(counted.GetFailure()), row.message);
            EXPECT_EQ(counted.GetFailure().GetCode(), 0);
            EXPECT_TRUE(LogHas(row.logged));
            std::atomic<int> handled{0};
            OnCaller([&] {
                RequestDirectAsync<unsigned int>(
                    *plugins[0], row.pluginName,
                    [&](const DirectReply<unsigned int>& reply) {
                        ++ran;
                        reply(Count(1u));
                    },
                    [&](const Count& value) {
                        EXPECT_TRUE(value.IsFailed());
                        ++handled;
                    });
            });
            EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return handled.load() == 1; }, 10s));
            EXPECT_EQ(ran.load(), 0);
        }
    });
}

TEST_F(DirectRequestManagerTest, ValuesAndFailuresCrossUnchangedBothWays)
{
    RunWithPlugins([&] {
        const Count value = CallerSync("vqx-be-test-target", [&](const DirectReply<unsigned int>& reply) {
            reply(Count(42u));
        });
        ASSERT_FALSE(value.IsFailed());
        EXPECT_EQ(value.GetValue(), 42u);

        const Count failed = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>& reply) {
            reply(Count(Failure(404, std::string("no such shelf"))));
        });
        ASSERT_TRUE(failed.IsFailed());
        EXPECT_EQ(failed.GetFailure().GetCode(), 404);
        EXPECT_EQ(MessageOf(failed.GetFailure()), "no such shelf");

        // Asynchronous: the result handler runs once, after the sending job.
        std::atomic<int> handled{0};
        std::atomic<unsigned int> received{0};
        OnCaller([&] {
            RequestDirectAsync<unsigned int>(
                *plugins[0], "vqx-be-test-target", [](const DirectReply<unsigned int>& reply) { reply(Count(7u)); },
                [&](const Count& answer) {
                    received = answer.IsFailed() ? 0u : answer.GetValue();
                    ++handled;
                });
        });
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return handled.load() == 1; }, 10s));
        EXPECT_EQ(received.load(), 7u);
    });
}

TEST_F(DirectRequestManagerTest, ASynchronousRequestWithoutAReplyEndsAtItsDeadline)
{
    Testing::ScopedDirectDeadline deadline(300ms);
    RunWithPlugins([&] {
        const auto start = std::chrono::steady_clock::now();
        const Count silent = CallerSync("vqx-be-test-target", [](const DirectReply<unsigned int>&) {});
        ASSERT_TRUE(silent.IsFailed());
        EXPECT_EQ(MessageOf(silent.GetFailure()), kDirectRequestTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    });
}

}  // namespace
}  // namespace Vesk::Client
