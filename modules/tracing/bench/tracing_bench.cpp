// Trace appends from 1 and 8 threads, drained by the worker into the trace file, against spdlog's
// asynchronous file logger writing equivalent lines in the same run; and the redaction test per
// entry on realistic URLs against RE2's FullMatch with the same patterns. Each append iteration creates the session, appends, and destroys it
// (the final pass writes everything), so both sides are measured to the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <re2/re2.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "modules/tracing/trace_redaction.h"
#include "modules/tracing/trace_session.h"

namespace {

constexpr int kRecordsPerThread = 100000;

std::string MakeFolder() {
    char pattern[] = "/tmp/vesk_trace_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? std::string(made) + "/" : "/tmp/";
}

void BM_TracePushRecord(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string folder = MakeFolder();
    for (auto _ : state) {
        Vesk::Client::TraceSessionSettings settings;
        settings.traceFolder = folder;
        settings.applicationName = "Bench";
        settings.maxFileCount = 1;
        Vesk::Client::TraceSession session(settings);
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([&session, t] {
                for (int i = 0; i < kRecordsPerThread; ++i)
                    session.TraceStepEvent("State: Ready", static_cast<uint32_t>(t));
            });
        }
        for (auto& producer : producers)
            producer.join();
    }
    state.SetItemsProcessed(state.iterations() * threads * kRecordsPerThread);
}
BENCHMARK(BM_TracePushRecord)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpdlogAsync(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string folder = MakeFolder();
    for (auto _ : state) {
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", folder + "spdlog.json", true);
        logger->set_pattern("%v");
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([&logger, t] {
                for (int i = 0; i < kRecordsPerThread; ++i)
                    logger->info("{{\"t\":\"sp1\",\"ts\":{},\"en\":\"{}\",\"mi\":{}}},", i, "State: Ready", t);
            });
        }
        for (auto& producer : producers)
            producer.join();
        spdlog::drop_all();
        spdlog::shutdown();
    }
    state.SetItemsProcessed(state.iterations() * threads * kRecordsPerThread);
}
BENCHMARK(BM_SpdlogAsync)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<std::string>& RealisticUrls() {
    static const std::vector<std::string> urls = {
        "https://eu.edge.example.net/storefront/v3/catalog/items?language=en_GB&page=3",
        "https://d1.cloudfront.net/patches/live/game-12.4.rofl",
        "https://eu.edge.example.net/match-history-query/v1/products/game/player/abc/matches",
        "https://eu.edge.example.net/missions/v1/player/0f3c-aa/missions?since=0",
        "https://eu.edge.example.net/clash/v2/tournament/42/historyandwinners",
        "https://eu.edge.example.net/config/v1/public/settings?ns=client",
        "https://eu.edge.example.net/summoner/v1/summoners/me?cache=1",
        "https://eu.edge.example.net/storefront/v3/history/purchase?page=1",
    };
    return urls;
}

// The web-response list's patterns, for RE2; checked against the product's list before measuring.
const std::vector<std::string> kWebResponsePatterns = {
    ".*cloudfront.*rofl.*", ".*/storefront/.*/catalog.*", ".*/storefront/.*/offers.*",
    ".*match-history-query/.*/products/.*", ".*clash.*/historyandwinners", ".*/missions/.*/player.*"};

void BM_RedactionPerEntry(benchmark::State& state) {
    const auto& rules = Vesk::Client::GetTraceRedactionRules();
    const auto& urls = RealisticUrls();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vesk::Client::MatchesAnyRule(urls[i], rules.webResponse));
        i = (i + 1) % urls.size();
    }
}
BENCHMARK(BM_RedactionPerEntry);

void BM_Re2FullMatchPerEntry(benchmark::State& state) {
    std::vector<std::unique_ptr<re2::RE2>> list;
    for (const std::string& pattern : kWebResponsePatterns)
        list.push_back(std::make_unique<re2::RE2>(pattern));
    const auto& urls = RealisticUrls();
    const auto& rules = Vesk::Client::GetTraceRedactionRules();
    const auto matches = [&](const std::string& url) {
        for (const auto& expression : list)
            if (re2::RE2::FullMatch(url, *expression))
                return true;
        return false;
    };
    for (const std::string& url : urls) {
        if (matches(url) != Vesk::Client::MatchesAnyRule(url, rules.webResponse)) {
            state.SkipWithError("RE2 and the product's list disagree: the pattern lists differ");
            return;
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(matches(urls[i]));
        i = (i + 1) % urls.size();
    }
}
BENCHMARK(BM_Re2FullMatchPerEntry);

}  // namespace

BENCHMARK_MAIN();
