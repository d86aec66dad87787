// Module services against a Boost.Asio peer, in the same run:
// - a local request round trip between two plug-ins (a GET answered by a route of the other):
//   "queued" from a thread outside the scheduler, "inline" from a job of the caller's own queue,
//   where the scheduler runs the callee's job on the waiting dispatcher;
// - the fan-out of resource events to N subscriber plug-ins, each with one exact subscription and
//   W wildcard patterns on the same channel.
// Ours: the real AppScheduler and the test core (module_test_core.h). The peer: an io_context run
// by as many threads as the scheduler has shared dispatchers, one strand per queue, doing the same
// work per request (the same in-process call and conversions) and per delivery (pack, unpack,
// exact lookup, W pattern matches, conversion). Each iteration runs a batch of ours and then a
// batch of the peer; counters: ours_ns and peer_ns per request or delivery, ratio = ours / peer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>

#include "plugin-manager/testing/module_test_core.h"
#include "plugin-manager/plugin_routes.h"

namespace Vesk::Client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kValueUrl[] = "/bench-target/v1/value";
constexpr const char kItemUri[] = "/bench-source/v1/items/current";

BindingProperty SmallValue()
{
    BindingProperty value = BindingProperty::NewStructure();
    value["name"].SetString("sword of the bench");
    value["count"].SetSigned(42);
    value["ready"].SetBool(true);
    return value;
}

class TargetPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        RegisterRest<RemotingResult(const RemotingRequest*)>(*this, kHttpMethodGet, kValueUrl,
                                                              [](const RemotingRequest*) { return RemotingResult(SmallValue()); });
    }
};

class CallerPlugin : public PluginAppModule {};

class SourcePlugin : public PluginAppModule {};

class ListenerPlugin : public PluginAppModule {
public:
    ListenerPlugin(int patterns, std::atomic<int64_t>& received) : patterns(patterns), received(received) {}
    bool Initialize() override
    {
        SubscribeToResourceInternal<BindingProperty>(kItemUri, [this](const PluginResourceChangedArgs<BindingProperty>& args) {
            if (args.data)
                received.fetch_add(1, std::memory_order_relaxed);
        });
        for (int k = 0; k < patterns; ++k) {
            SubscribeToResourceInternal<BindingProperty>("/bench-source/v1/items/*/k" + std::to_string(k),
                                                         [](const PluginResourceChangedArgs<BindingProperty>&) {});
        }
        return true;
    }
    int patterns;
    std::atomic<int64_t>& received;
};

template <typename T, typename... Args>
T* Register(const char* shortName, Args&&... args)
{
    auto* plugin = new T(std::forward<Args>(args)...);
    PluginFactoryResult out;
    PluginAppModule::RegisterPlugin(plugin, &out, shortName);
    return plugin;
}

void ZeroRecord(void* record, size_t size)
{
    std::memset(record, 0, size);
}

// ---- Boost.Asio peer

class AsioPeer {
public:
    explicit AsioPeer(size_t threads) : pool(threads) {}
    ~AsioPeer() { pool.join(); }
    boost::asio::strand<boost::asio::thread_pool::executor_type> NewStrand()
    {
        return boost::asio::make_strand(pool.get_executor());
    }
    boost::asio::thread_pool pool;
};

// The work of one request as the callee runs it, and the caller's reading of the reply.
BindingProperty PeerRequest(RemotingServer& server, const RouteTable& routes,
                            boost::asio::strand<boost::asio::thread_pool::executor_type>& target)
{
    RemotingBindingRequest request;
    ZeroRecord(&request, sizeof(request));
    request.httpMethod.Set(kHttpMethodGet);
    request.path.Set(kValueUrl);
    RemotingBindingResult result;
    ZeroRecord(&result, sizeof(result));
    std::promise<void> done;
    boost::asio::post(target, [&] {
        InProcessCall(&server, &result, &request, routes);
        done.set_value();
    });
    done.get_future().wait();
    BindingProperty value;
    ConvertFromCBindingProperty(value, result.status.value);
    if (auto release = result.release.Get())
        release(&result);
    return value;
}

struct PeerSubscriber {
    std::unordered_map<std::string, int> exact;
    std::vector<std::string> patterns;
};

// The work of one delivery on the subscriber's strand.
void PeerDeliver(const BindingProperty& event, const PeerSubscriber& subscriber, std::atomic<int64_t>& received)
{
    CBindingProperty packed{};
    ConvertToCBindingProperty(packed, event, nullptr);
    BindingProperty value;
    ConvertFromCBindingProperty(value, packed);
    packed.Clear();
    std::string uri;
    value.GetMember("uri").GetStringInto(uri);
    const BindingProperty& data = value.GetMember("data");
    int matched = 0;
    if (subscriber.exact.count(uri) != 0) {
        BindingProperty copy;
        std::string error;
        static const NativeType& type = NativeTypeOf<BindingProperty>();
        if (ConvertValueToNative(type, data, &copy, "<value>", nullptr, error))
            ++matched;
    }
    for (const std::string& pattern : subscriber.patterns)
        matched += MatchesResourcePattern(pattern, uri) ? 1 : 0;
    if (matched > 0)
        received.fetch_add(1, std::memory_order_relaxed);
}

void WaitUntil(const std::atomic<int64_t>& counter, int64_t target)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (counter.load(std::memory_order_relaxed) < target && Clock::now() < deadline)
        std::this_thread::yield();
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void Report(benchmark::State& state, double ours, double peer, int64_t items)
{
    state.counters["ours_ns"] = benchmark::Counter(ours * 1e9 / static_cast<double>(items));
    state.counters["peer_ns"] = benchmark::Counter(peer * 1e9 / static_cast<double>(items));
    state.counters["ratio"] = benchmark::Counter(peer > 0 ? ours / peer : 0);
}

// ---- Round trip

void BM_LocalRequestRoundTrip(benchmark::State& state)
{
    const bool inlineCaller = state.range(0) != 0;
    constexpr int kBatch = 200;
    RemotingServer server;
    auto core = std::make_unique<Testing::ModuleTestCore>(server);
    auto* target = Register<TargetPlugin>("bench-target");
    auto* caller = Register<CallerPlugin>("bench-caller");
    core->Add(target, {});
    Testing::TestPluginContext& callerContext = core->Add(caller, {"vqx-be-bench-target"});
    if (!core->Start()) {
        state.SkipWithError("start failed");
        return;
    }
    RouteTable routes;
    for (const auto& [functionName, function] : server.SnapshotFunctions()) {
        if (RemotingFunctionInfo* info = server.FindFunctionInfo(function); info != nullptr && !info->path.empty())
            routes.Insert(info->path, function, info, std::string());
    }
    AsioPeer peer(core->Scheduler().SharedDispatcherCount());
    auto callerStrand = peer.NewStrand();
    auto targetStrand = peer.NewStrand();

    double ours = 0;
    double theirs = 0;
    int64_t requests = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (inlineCaller) {
            core->RunOn(callerContext, [&] {
                for (int i = 0; i < kBatch; ++i)
                    benchmark::DoNotOptimize(caller->RequestLocal<BindingProperty>(kHttpMethodGet, kValueUrl));
            });
        } else {
            for (int i = 0; i < kBatch; ++i)
                benchmark::DoNotOptimize(caller->RequestLocal<BindingProperty>(kHttpMethodGet, kValueUrl));
        }
        const double oursBatch = Seconds(Clock::now() - start);
        start = Clock::now();
        if (inlineCaller) {
            std::promise<void> batchDone;
            boost::asio::post(callerStrand, [&] {
                for (int i = 0; i < kBatch; ++i)
                    benchmark::DoNotOptimize(PeerRequest(server, routes, targetStrand));
                batchDone.set_value();
            });
            batchDone.get_future().wait();
        } else {
            for (int i = 0; i < kBatch; ++i)
                benchmark::DoNotOptimize(PeerRequest(server, routes, targetStrand));
        }
        theirs += Seconds(Clock::now() - start);
        ours += oursBatch;
        requests += kBatch;
        state.SetIterationTime(oursBatch);
    }
    Report(state, ours, theirs, requests);
    core->Stop();
}
BENCHMARK(BM_LocalRequestRoundTrip)->Arg(0)->Arg(1)->ArgNames({"inline"})->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Fan-out

void BM_EventFanOut(benchmark::State& state)
{
    const int subscribers = static_cast<int>(state.range(0));
    const int patterns = static_cast<int>(state.range(1));
    constexpr int kEvents = 50;
    RemotingServer server;
    auto core = std::make_unique<Testing::ModuleTestCore>(server);
    std::atomic<int64_t> received{0};
    auto* source = Register<SourcePlugin>("bench-source");
    Testing::TestPluginContext& sourceContext = core->Add(source, {});
    for (int s = 0; s < subscribers; ++s) {
        auto* listener = Register<ListenerPlugin>(("bench-listener" + std::to_string(s)).c_str(), patterns, received);
        core->Add(listener, {"vqx-be-bench-source"});
    }
    if (!core->Start()) {
        state.SkipWithError("start failed");
        return;
    }
    AsioPeer peer(core->Scheduler().SharedDispatcherCount());
    std::vector<boost::asio::strand<boost::asio::thread_pool::executor_type>> strands;
    std::vector<PeerSubscriber> peerSubscribers(subscribers);
    for (PeerSubscriber& subscriber : peerSubscribers) {
        strands.push_back(peer.NewStrand());
        subscriber.exact[kItemUri] = 1;
        for (int k = 0; k < patterns; ++k)
            subscriber.patterns.push_back("/bench-source/v1/items/*/k" + std::to_string(k));
    }
    const BindingProperty data = SmallValue();

    double ours = 0;
    double theirs = 0;
    int64_t deliveries = 0;
    const int64_t perRound = static_cast<int64_t>(kEvents) * subscribers;
    for (auto _ : state) {
        received.store(0);
        auto start = Clock::now();
        core->RunOn(sourceContext, [&] {
            for (int e = 0; e < kEvents; ++e)
                source->NotifyResourceChanged(PluginResourceEventType::Update, kItemUri, data);
        });
        WaitUntil(received, perRound);
        const double oursRound = Seconds(Clock::now() - start);

        received.store(0);
        start = Clock::now();
        for (int e = 0; e < kEvents; ++e) {
            // The publisher's share: the record as a value, once per event.
            auto event = std::make_shared<BindingProperty>(BindingProperty::NewStructure());
            (*event)["uri"].SetString(kItemUri);
            (*event)["eventType"].SetString("Update");
            (*event)["data"] = data;
            for (int s = 0; s < subscribers; ++s) {
                boost::asio::post(strands[static_cast<size_t>(s)], [event, &peerSubscribers, s, &received] {
                    PeerDeliver(*event, peerSubscribers[static_cast<size_t>(s)], received);
                });
            }
        }
        WaitUntil(received, perRound);
        theirs += Seconds(Clock::now() - start);
        ours += oursRound;
        deliveries += perRound;
        state.SetIterationTime(oursRound);
    }
    Report(state, ours, theirs, deliveries);
    core->Stop();
}
BENCHMARK(BM_EventFanOut)
    ->Args({8, 4})
    ->Args({32, 16})
    ->ArgNames({"N", "W"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The scheduler's share of the fan-out: the same number of empty jobs on N queues, against
// empty posts on N strands. Tells how much of the fan-out ratio the module services add.

void BM_EmptyJobFanOut(benchmark::State& state)
{
    const int queues = static_cast<int>(state.range(0));
    constexpr int kEvents = 50;
    RemotingServer server;
    auto core = std::make_unique<Testing::ModuleTestCore>(server);
    std::vector<Testing::TestPluginContext*> contexts;
    for (int q = 0; q < queues; ++q)
        contexts.push_back(&core->Add(Register<CallerPlugin>(("bench-queue" + std::to_string(q)).c_str()), {}));
    if (!core->Start()) {
        state.SkipWithError("start failed");
        return;
    }
    AsioPeer peer(core->Scheduler().SharedDispatcherCount());
    std::vector<boost::asio::strand<boost::asio::thread_pool::executor_type>> strands;
    for (int q = 0; q < queues; ++q)
        strands.push_back(peer.NewStrand());
    std::atomic<int64_t> received{0};
    AppScheduler& scheduler = core->Scheduler();
    double ours = 0;
    double theirs = 0;
    int64_t jobs = 0;
    const int64_t perRound = static_cast<int64_t>(kEvents) * queues;
    for (auto _ : state) {
        received.store(0);
        auto start = Clock::now();
        for (int e = 0; e < kEvents; ++e) {
            for (Testing::TestPluginContext* context : contexts) {
                scheduler.QueueJob(scheduler.NextJobId(), context->queue, 0, "Event: empty",
                                   [&received] { received.fetch_add(1, std::memory_order_relaxed); },
                                   SteadyNowNanoseconds(), false, false, false, false);
            }
        }
        WaitUntil(received, perRound);
        const double oursRound = Seconds(Clock::now() - start);
        received.store(0);
        start = Clock::now();
        for (int e = 0; e < kEvents; ++e) {
            for (auto& strand : strands)
                boost::asio::post(strand, [&received] { received.fetch_add(1, std::memory_order_relaxed); });
        }
        WaitUntil(received, perRound);
        theirs += Seconds(Clock::now() - start);
        ours += oursRound;
        jobs += perRound;
        state.SetIterationTime(oursRound);
    }
    Report(state, ours, theirs, jobs);
    core->Stop();
}
BENCHMARK(BM_EmptyJobFanOut)->Arg(8)->Arg(32)->ArgNames({"N"})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Vesk::Client
