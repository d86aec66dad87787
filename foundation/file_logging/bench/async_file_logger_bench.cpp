// Lines per second written to disk by the asynchronous file logger from 1 and 8 threads, against
// spdlog's asynchronous file sink in the same run. Each iteration creates the logger, logs, and
// destroys it (which writes everything queued), so both sides are measured to the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "foundation/file_logging/async_file_logger.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

namespace {

constexpr int kLinesPerThread = 200000;

// A fresh folder under the temporary directory for one case's files (a few hundred megabytes),
// removed with everything in it when the case ends.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk_log_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the benchmark's logs");
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};

void RunThreads(int threads, void (*body)(int thread))
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(body, t);
    for (auto& worker : workers)
        worker.join();
}

void BM_AsyncFileLogger(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const ScratchFolder folder;
    const std::string& dir = folder.Path();
    Vesk::Logger::Create();
    for (auto _ : state) {
        Vesk::AsyncFileLogger logger(dir + "/", "bench", 2, false, nullptr);
        RunThreads(threads, [](int thread) {
            for (int i = 0; i < kLinesPerThread; ++i)
                Vesk::LogMessage(Vesk::kLogLevelOkay + 1, 1ull << 7, "thread %d line %d of the benchmark", thread, i);
        });
    }
    Vesk::Logger::Release();
    state.SetItemsProcessed(int64_t(state.iterations()) * threads * kLinesPerThread);
}

void BM_SpdlogAsyncFile(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const ScratchFolder folder;
    const std::string& dir = folder.Path();
    for (auto _ : state) {
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", dir + "/spdlog.log", true);
        logger->set_pattern("%E.%e| %l| %v");
        RunThreads(threads, [](int thread) {
            auto log = spdlog::get("bench");
            for (int i = 0; i < kLinesPerThread; ++i)
                log->warn("thread {} line {} of the benchmark", thread, i);
        });
        logger.reset();
        spdlog::shutdown();  // joins the pool after the queue is written
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * threads * kLinesPerThread);
}

BENCHMARK(BM_AsyncFileLogger)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SpdlogAsyncFile)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
