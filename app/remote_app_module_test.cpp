// Local requests of a built-in module made from a dispatcher thread.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_routes.h"
#include "app/remote_app_module.h"
#include "foundation/binding/c_binding_property.h"
#include "remoting/server/remoting_binding_records.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

class QueueModule : public RemoteAppModule {
public:
    QueueModule(App& app, const std::string& name, ThreadingType type) : RemoteAppModule(app, name, type) {}
    Result OnInit() override { return {}; }
    Result OnStart() override { return {}; }
    void OnStop() override {}
};

AppOptions Options()
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.arguments = {"--headless", "--allow-multiple-clients"};
    return options;
}

struct DispatcherRequest {
    QueueModule* module = nullptr;
    std::atomic<bool>* secondJobRan = nullptr;
    std::atomic<int32_t>* status = nullptr;
    std::atomic<bool>* onDispatcher = nullptr;
    App* app = nullptr;
};

// A job of a queue that executes one job at a time and waits for a main-thread request gives up its queue's slot:
// the queue's next job runs meanwhile, which the request's handler waits for.
TEST(RemoteAppModuleDispatcherTest, AWaitingRequestYieldsItsQueueSlot)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule worker(app, "worker", ThreadingType::kConcurrent);
    QueueModule target(app, "target", ThreadingType::kMainThread);
    app.AddModule(&worker);
    app.AddModule(&target);

    std::atomic<bool> secondJobRan{false};
    std::atomic<int32_t> status{0};
    std::atomic<bool> onDispatcher{false};
    app.SetLocalRequestExecutor([&](RemotingBindingResult* result, const RemotingBindingRequest*) {
        // Runs on the main thread; succeeds only when the worker's second job could run.
        const bool ran = Vesk::Testing::WaitFor([&] { return secondJobRan.load(); }, 5s);
        result->httpStatus.Set(ran ? 200 : 504);
    });

    static DispatcherRequest shared;
    shared = DispatcherRequest{&worker, &secondJobRan, &status, &onDispatcher, &app};
    app.Steps().initRemotingServer = [&]() {
        worker.QueueJobInternal("request", [](void*) {
            shared.onDispatcher->store(shared.app->GetScheduler()->IsDispatcherThread());
            RemotingBindingRequest request{};
            request.httpMethod.Set(2);
            request.path.Set("/target/v1/thing");
            RemotingBindingResult result{};
            shared.module->RequestInternal(&result, &request);
            shared.status->store(result.httpStatus.Get());
            if (result.release.Get() != nullptr)
                result.release.Get()(&result);
            shared.app->QueueJob("foundation", "foundation", "quit", [] { shared.app->Quit(); }, 0, false, false,
                                 false);
        }, nullptr, 0, false);
        worker.QueueJobInternal("second", [](void*) { shared.secondJobRan->store(true); }, nullptr, 0, false);
        return true;
    };
    const AppRunResult result = app.Run();
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(onDispatcher.load());
    EXPECT_TRUE(secondJobRan.load());
    EXPECT_EQ(status.load(), 200);
}

// A request whose job is dropped unrun (its queue stopped first) answers 503 instead of leaving
// its caller waiting forever.
TEST(RemoteAppModuleDispatcherTest, ADroppedRequestJobAnswers503)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule caller(app, "caller", ThreadingType::kMainThread);
    QueueModule target(app, "target", ThreadingType::kSequential);
    app.AddModule(&caller);
    app.AddModule(&target);
    std::atomic<int> served{0};
    app.SetLocalRequestExecutor([&](RemotingBindingResult* result, const RemotingBindingRequest*) {
        ++served;
        result->httpStatus.Set(200);
    });

    std::atomic<int32_t> status{0};
    std::thread waiter;
    static App* running = nullptr;
    running = &app;
    app.Steps().initRemotingServer = [&]() {
        // The target queue's one slot stays busy until the scheduler stops, so the request's job
        // is still queued then and gets dropped.
        target.QueueJobInternal("block", [](void*) {
            while (!running->GetScheduler()->IsStopping())
                std::this_thread::sleep_for(1ms);
        }, nullptr, 0, false);
        waiter = std::thread([&]() {
            RemotingBindingRequest request{};
            request.httpMethod.Set(2);
            request.path.Set("/target/v1/thing");
            RemotingBindingResult result{};
            caller.RequestInternal(&result, &request);
            status.store(result.httpStatus.Get());
            if (result.release.Get() != nullptr)
                result.release.Get()(&result);
        });
        // The request's job waits behind "block" before the scheduler stops: stopped earlier, the
        // queue could run it once "block" ends.
        EXPECT_TRUE(Vesk::Testing::WaitFor(
            [&] { return app.GetScheduler()->PendingJobCount(target.GetQueueId()) >= 1; }, 5s));
        app.QueueJob("foundation", "foundation", "quit", [&app] { app.Quit(); }, 0, false, false, false);
        return true;
    };
    app.Run();
    waiter.join();
    EXPECT_EQ(status.load(), 503);
    EXPECT_EQ(served.load(), 0);
}

// The tracing module's queue is served by dispatchers: when one of its jobs yields, the main
// thread's jobs stay on the main thread.
TEST(RemoteAppModuleDispatcherTest, AYieldOnADispatcherLeavesMainThreadJobsToTheMainThread)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule tracing(app, "tracing", ThreadingType::kParallel);
    app.AddModule(&tracing);
    const std::thread::id mainThread = std::this_thread::get_id();

    static App* running = nullptr;
    static QueueModule* yielding = nullptr;
    static std::atomic<bool> yielded{false};
    static std::thread::id probeThread;
    running = &app;
    yielding = &tracing;
    yielded = false;
    app.Steps().initRemotingServer = [&]() {
        tracing.QueueJobInternal("yield", [](void*) {
            running->QueueJob("foundation", "tracing", "probe", [] { probeThread = std::this_thread::get_id(); },
                              0, false, false, false);
            yielding->Yield();
            yielded = true;
        }, nullptr, 0, false);
        // The main thread runs no job until the dispatcher's job has yielded.
        EXPECT_TRUE(Vesk::Testing::WaitFor([] { return yielded.load(); }, 5s));
        app.QueueJob("foundation", "foundation", "quit", [&app] { app.Quit(); }, 0, false, false, false);
        return true;
    };
    EXPECT_EQ(app.Run().code, 0);
    EXPECT_TRUE(yielded.load());
    EXPECT_EQ(probeThread, mainThread);

    // Off the main thread the App runs no main-thread job at all.
    std::atomic<bool> ran{false};
    app.QueueJob("foundation", "test", "later", [&] { ran = true; }, 0, false, false, false);
    std::thread([&] { app.RunMainThreadJobs(); }).join();
    EXPECT_FALSE(ran.load());
    app.RunMainThreadJobs();
    EXPECT_TRUE(ran.load());
}

class TracedModule : public QueueModule {
public:
    using QueueModule::QueueModule;
    void TraceSubscribe(const std::string& uri, uint32_t id) override { traced.push_back("+" + uri + " " + std::to_string(id)); }
    void TraceUnsubscribe(const std::string& uri, uint32_t id) override { traced.push_back("-" + uri + " " + std::to_string(id)); }
    std::vector<std::string> traced;
};

struct Delivery {
    std::vector<std::string> names;
    std::vector<std::string> uris;
    static void Receive(const CBindingEvent* event)
    {
        auto* delivery = static_cast<Delivery*>(event->context.Get());
        delivery->names.push_back(event->eventName.Get());
        BindingProperty value;
        ASSERT_TRUE(ConvertFromCBindingProperty(value, event->data));
        std::string uri;
        value.GetMember("uri").GetStringInto(uri);
        delivery->uris.push_back(uri);
    }
};

TEST(RemoteAppModuleEventTest, ResourceChannelsAreDeclaredUntracedAndDeliveredOnTheModuleQueue)
{
    App app(Options(), nullptr, nullptr, nullptr);
    TracedModule module(app, "telemetry", ThreadingType::kMainThread);
    DeclareAppRecords(app.GetServer());
    module.SetServer(&app.GetServer());

    const std::string channel = JsonApiEventName("/veskclient/ux-state/request");
    ASSERT_FALSE(app.GetServer().HasEvent(channel));
    Delivery delivery;
    module.SubscribeInternal(channel.c_str(), 4, &Delivery::Receive, &delivery, false);
    module.SubscribeInternal("OnSomethingElse", 4, &Delivery::Receive, &delivery, false);
    EXPECT_TRUE(app.GetServer().HasEvent(channel));
    EXPECT_EQ(module.traced, (std::vector<std::string>{"+OnSomethingElse 4"}));

    BindingProperty data = BindingProperty::NewStructure();
    data["requestId"].SetUnsigned(1);
    PublishResourceEvent(app.GetServer(), "/veskclient/ux-state/request", PluginResourceEventType::Update, data,
                         kResourceEventOnUri);
    // Queued as a job of the module's own (main-thread) queue, not called by the firing thread.
    EXPECT_TRUE(delivery.names.empty());
    app.RunMainThreadJobs();
    EXPECT_EQ(delivery.names, (std::vector<std::string>{channel}));
    EXPECT_EQ(delivery.uris, (std::vector<std::string>{"/veskclient/ux-state/request"}));

    module.UnsubscribeInternal(channel.c_str(), 4);
    module.UnsubscribeInternal("OnSomethingElse", 4);
    EXPECT_EQ(module.traced, (std::vector<std::string>{"+OnSomethingElse 4", "-OnSomethingElse 4"}));
    PublishResourceEvent(app.GetServer(), "/veskclient/ux-state/request", PluginResourceEventType::Update, data,
                         kResourceEventOnUri);
    app.RunMainThreadJobs();
    EXPECT_EQ(delivery.names.size(), 1u);
}

// A fired event reaches the subscribers only when its value converts.
TEST(RemoteAppModuleEventTest, FiredEventsWithAValueThatDoesNotConvertAreDropped)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule module(app, "plugin-manager", ThreadingType::kMainThread);
    DeclareAppRecords(app.GetServer());
    module.SetServer(&app.GetServer());
    const std::string channel = JsonApiEventName("/test/v1/thing");
    Delivery delivery;
    module.SubscribeInternal(channel.c_str(), 3, &Delivery::Receive, &delivery, false);

    BindingProperty data = BindingProperty::NewStructure();
    data["uri"].SetString("/test/v1/thing");
    CBindingEvent event{};
    event.eventName.Set(channel.c_str());
    ASSERT_TRUE(ConvertToCBindingProperty(event.data, data, nullptr));
    module.FireEvent(&event);
    event.data.Clear();
    CBindingEvent broken{};
    broken.eventName.Set(channel.c_str());
    broken.data.kind.Set(99);
    module.FireEvent(&broken);
    app.RunMainThreadJobs();
    EXPECT_EQ(delivery.uris, (std::vector<std::string>{"/test/v1/thing"}));
}

TEST(RemoteAppModuleEventTest, EventJobsAreNamedAfterTheEventAndTheChange)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule module(app, "plugin-manager", ThreadingType::kMainThread);
    DeclareAppRecords(app.GetServer());
    module.SetServer(&app.GetServer());
    std::vector<std::string> jobNames;
    app.GetMainThreadJobs().SetJobObservers([&](const MainThreadJob& job) { jobNames.push_back(job.name); },
                                            nullptr);
    Delivery delivery;
    module.SubscribeInternal("OnJsonApiEvent", 2, &Delivery::Receive, &delivery, false);
    PublishResourceEvent(app.GetServer(), "/process-control/v1/process", PluginResourceEventType::Update,
                         BindingProperty::NewStructure(), kResourceEventOnJsonApi);
    PublishResourceEvent(app.GetServer(), "/process-control/v1/process", PluginResourceEventType::Delete,
                         BindingProperty(), kResourceEventOnJsonApi);
    app.RunMainThreadJobs();
    EXPECT_EQ(jobNames, (std::vector<std::string>{
                            "[Main Thread] Event: OnJsonApiEvent (Update /process-control/v1/process)",
                            "[Main Thread] Event: OnJsonApiEvent (Delete /process-control/v1/process)"}));
    EXPECT_EQ(delivery.names.size(), 2u);
}

TEST(RemoteAppModuleEventTest, LauncherHostedRequestsAreRefused)
{
    App app(Options(), nullptr, nullptr, nullptr);
    QueueModule module(app, "data-store", ThreadingType::kMainThread);
    RemotingBindingRequest request{};
    request.httpMethod.Set(2);
    request.path.Set("/chat/v1/me");
    RemotingBindingResult result{};
    module.ExternalPluginRequestInternal(&result, &request);
    EXPECT_EQ(result.httpStatus.Get(), 501);
    EXPECT_STREQ(result.status.errorText.Get(), "External plugin requests are not available to built-in modules");
    result.release.Get()(&result);
    // The other launcher-side operations have nothing to do on a built-in module.
    module.SendDirectRequest(nullptr, nullptr);
    module.SubscribeExternalPluginInternal("OnChat", 1, &Delivery::Receive, nullptr, false);
    module.UnsubscribeExternalPluginInternal("OnChat", 1);
    module.ExternalWebRequestInternal(nullptr, nullptr);
}

}  // namespace
}  // namespace Vesk::Client
