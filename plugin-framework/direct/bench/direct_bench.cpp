// A synchronous direct request round trip across two plug-in queues, against a std::promise /
// std::future hand-off between two threads (the lower bound), in the same run. Ours: the real
// AppScheduler with the test dispatcher of direct requests (direct_test_dispatcher.h), called from
// a job of the caller's queue; "wake" 0 is the manager's road as written (the caller yields and
// checks the reply's future), 1 waits first for the end of the target's job, woken by it. The
// peer: a caller thread hands each request to a worker thread and waits on its future. Each
// iteration runs a batch of ours and then a batch of the peer; counters: ours_ns and peer_ns per
// round trip, ratio = ours / peer. BM_DirectCallerSideOnly is the caller's side alone.
//
// BM_DirectSyncRoundTripManager is the same round trip through the real plug-in manager (an App
// with the manager module and two plug-ins of a bench registry); BM_PromiseFutureRoundTrip is the
// peer alone; both time batches of 200 round trips, for scripts/bench/gbench_ratio.py:
//   scripts/bench/gbench_ratio.py <build>/plugin-framework/direct/plugin_direct_bench
//       BM_DirectSyncRoundTripManager=BM_PromiseFutureRoundTrip
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "plugin-framework/direct/direct_request.h"
#include "plugin-manager/testing/direct_test_dispatcher.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// One worker thread that runs the posted calls in order.
class Worker {
public:
    Worker()
        : thread([this] { Run(); })
    {
    }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void Post(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back(std::move(call));
        }
        wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return stopping || !calls.empty(); });
            if (calls.empty())
                return;
            std::function<void()> call = std::move(calls.front());
            calls.pop_front();
            hold.unlock();
            call();
            hold.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    bool stopping = false;
    std::thread thread;
};

unsigned int PeerRoundTrip(Worker& worker, unsigned int input)
{
    std::promise<unsigned int> answer;
    std::future<unsigned int> future = answer.get_future();
    worker.Post([&answer, input] { answer.set_value(input + 1); });
    return future.get();
}

PluginAppModule* Register(const char* shortName)
{
    auto* plugin = new PluginAppModule;
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin, &out, shortName);
    return plugin;
}

void BM_DirectSyncRoundTrip(benchmark::State& state)
{
    constexpr int kBatch = 200;
    RemotingServer server;
    server.Initialize();
    auto core = std::make_unique<Testing::ModuleTestCore>(server);
    Testing::DirectTestDispatcher dispatcher(*core);
    dispatcher.wakeOnJobEnd = state.range(0) != 0;
    PluginAppModule* target = Register("bench-target");
    PluginAppModule* caller = Register("bench-caller");
    Testing::TestPluginContext& targetContext = core->Add(target, {});
    Testing::TestPluginContext& callerContext = core->Add(caller, {"vqx-be-bench-target"});
    dispatcher.AddDirectQueue();
    dispatcher.Install(targetContext);
    dispatcher.Install(callerContext);
    if (!core->Start()) {
        state.SkipWithError("start failed");
        return;
    }
    Worker worker;
    double ours = 0;
    double peer = 0;
    int64_t trips = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        core->RunOn(callerContext, [&] {
            for (unsigned int i = 0; i < kBatch; ++i) {
                benchmark::DoNotOptimize(RequestDirectSync<unsigned int>(
                    *caller, "vqx-be-bench-target", [i](const DirectReply<unsigned int>& reply) {
                        reply(MaybeType<Failure, unsigned int>(i + 1));
                    }));
            }
        });
        const double oursBatch = Seconds(Clock::now() - start);
        start = Clock::now();
        for (unsigned int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(PeerRoundTrip(worker, i));
        peer += Seconds(Clock::now() - start);
        ours += oursBatch;
        trips += kBatch;
        state.SetIterationTime(oursBatch);
    }
    state.counters["ours_ns"] = benchmark::Counter(ours * 1e9 / static_cast<double>(trips));
    state.counters["peer_ns"] = benchmark::Counter(peer * 1e9 / static_cast<double>(trips));
    state.counters["ratio"] = benchmark::Counter(peer > 0 ? ours / peer : 0);
    core->Stop();
}
BENCHMARK(BM_DirectSyncRoundTrip)->Arg(0)->Arg(1)->ArgNames({"wake"})->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- The real plug-in manager

void BenchTargetFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<PluginAppModule>(out, info, "bench-target");
}
PluginAppModule* benchCaller = nullptr;
class BenchCaller : public PluginAppModule {
public:
    bool Initialize() override
    {
        benchCaller = this;
        return true;
    }
    void Finalize() override { benchCaller = nullptr; }
};
void BenchCallerFactory(PluginFactoryResult* out, const AppModuleStartupInfo* info)
{
    CreatePlugin<BenchCaller>(out, info, "bench-caller");
}
constexpr PluginRegistryEntry kBenchRows[] = {
    {"vqx-be-bench-caller", &BenchCallerFactory},
    {"vqx-be-bench-target", &BenchTargetFactory},
};
constexpr PluginRegistry kBenchRegistry{kBenchRows};

std::string BenchDescription(const std::string& name, const std::string& dependencies)
{
    return R"({"name": ")" + name + R"(", "veskMeta": {"type": "backend", "subtype": "logic"}, "pluginDependencies": [)" +
           dependencies + "]}";
}

void IgnoreLog(uint32_t, uint64_t, const char*, va_list) {}

void BM_DirectSyncRoundTripManager(benchmark::State& state)
{
    constexpr int kBatch = 200;
    Vesk::Testing::TempDir folder;
    folder.WriteFile("vqx-be-bench-target/description.json", BenchDescription("vqx-be-bench-target", ""));
    folder.WriteFile("vqx-be-bench-caller/description.json",
                     BenchDescription("vqx-be-bench-caller", R"("vqx-be-bench-target")"));
    folder.WriteFile("plugin-manifest.json", R"({"id": "bench", "preloaded_plugins": [], "plugins": [
        {"name": "vqx-be-bench-target"}, {"name": "vqx-be-bench-caller"}]})");
    Logger::Create();
    SetLogWriter(&IgnoreLog);
    {
        AppOptions options;
        options.applicationName = "BenchApp";
        options.arguments = {"--headless", "--allow-multiple-clients"};
        App app(options, nullptr, nullptr, nullptr);
        PluginManagerOptions managerOptions;
        managerOptions.pluginsPath = folder.Path();
        managerOptions.registry = &kBenchRegistry;
        PluginManagerAppModule manager(app, std::move(managerOptions));
        app.AddModule(&manager);
        app.Steps().initRemotingServer = [&] {
            Worker worker;
            double ours = 0;
            double peer = 0;
            int64_t trips = 0;
            // Runs a batch of round trips in a job of the caller's queue and waits for its end.
            const auto batch = [&] {
                std::promise<void> done;
                std::future<void> finished = done.get_future();
                app.QueueJob("bench-caller", "bench", "batch",
                             [&] {
                                 for (unsigned int i = 0; i < kBatch; ++i) {
                                     benchmark::DoNotOptimize(RequestDirectSync<unsigned int>(
                                         *benchCaller, "vqx-be-bench-target",
                                         [i](const DirectReply<unsigned int>& reply) {
                                             reply(MaybeType<Failure, unsigned int>(i + 1));
                                         }));
                                 }
                                 done.set_value();
                             },
                             SteadyNowNanoseconds(), false, false, false);
                finished.wait();
            };
            if (benchCaller == nullptr) {
                state.SkipWithError("the plug-ins did not start");
            } else {
                for (auto _ : state) {
                    auto start = Clock::now();
                    batch();
                    const double oursBatch = Seconds(Clock::now() - start);
                    start = Clock::now();
                    for (unsigned int i = 0; i < kBatch; ++i)
                        benchmark::DoNotOptimize(PeerRoundTrip(worker, i));
                    peer += Seconds(Clock::now() - start);
                    ours += oursBatch;
                    trips += kBatch;
                    state.SetIterationTime(oursBatch);
                }
                state.counters["ours_ns"] = benchmark::Counter(ours * 1e9 / static_cast<double>(trips));
                state.counters["peer_ns"] = benchmark::Counter(peer * 1e9 / static_cast<double>(trips));
                state.counters["ratio"] = benchmark::Counter(peer > 0 ? ours / peer : 0);
            }
            app.Quit();
            return true;
        };
        app.Run();
    }
    SetLogWriter(nullptr);
    Logger::Release();
}
BENCHMARK(BM_DirectSyncRoundTripManager)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The peer alone, a batch of 200 round trips per iteration (as many as ours per iteration).
void BM_PromiseFutureRoundTrip(benchmark::State& state)
{
    Worker worker;
    for (auto _ : state) {
        for (unsigned int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(PeerRoundTrip(worker, i));
    }
}
BENCHMARK(BM_PromiseFutureRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The caller's side alone: a manager that runs the function and completes at once, on the
// calling thread (context, records, deadline, reply, delivery).
class InlineModule : public PluginAppModule {
public:
    void SendDirectRequest(CoreApiDirectFunctionResult* result, CoreApiDirectFunctionRequest* request) override
    {
        request->execute(request);
        result->complete(result);
    }
};

void BM_DirectCallerSideOnly(benchmark::State& state)
{
    InlineModule module;
    unsigned int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RequestDirectSync<unsigned int>(
            module, "vqx-be-bench-target",
            [i](const DirectReply<unsigned int>& reply) { reply(MaybeType<Failure, unsigned int>(i + 1)); }));
        ++i;
    }
}
BENCHMARK(BM_DirectCallerSideOnly)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace Vesk::Client
