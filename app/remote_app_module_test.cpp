// Local requests of a built-in module made from a dispatcher thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/remote_app_module.h"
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
        const bool ran = Testing::WaitFor([&] { return secondJobRan.load(); }, 5s);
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
        app.QueueJob("foundation", "foundation", "quit", [&app] { app.Quit(); }, 0, false, false, false);
        return true;
    };
    app.Run();
    waiter.join();
    EXPECT_EQ(status.load(), 503);
    EXPECT_EQ(served.load(), 0);
}

}  // namespace
}  // namespace Vesk::Client
