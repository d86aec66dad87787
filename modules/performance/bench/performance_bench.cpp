// PerformanceTick with 50 tracked processes (49 sleeping children and this process), every tick
// due, against a direct /proc reader that reads the same stat files once per process and the
// machine's line once per tick.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/performance/performance.h"

extern char** environ;

namespace {

struct Children {
    Children()
    {
        for (int i = 0; i < 49; ++i) {
            pid_t pid = 0;
            char program[] = "sleep";
            char seconds[] = "300";
            char* argv[] = {program, seconds, nullptr};
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0)
                ids.push_back(pid);
        }
    }
    ~Children()
    {
        for (pid_t pid : ids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::vector<pid_t> ids;
};

Children& GetChildren()
{
    static Children children;
    return children;
}

void BM_PerformanceTick(benchmark::State& state)
{
    Children& children = GetChildren();
    int64_t now = 0;
    Vesk::Performance::PerformanceTesting::SetClock([&now]() { return now; });
    Vesk::Performance::StartPerformanceModule(nullptr, []() {});
    for (pid_t pid : children.ids)
        Vesk::Performance::RegisterPerformanceProcess(static_cast<uint32_t>(pid));
    state.counters["tracked"] = static_cast<double>(Vesk::Performance::PerformanceTesting::TrackedIds().size());
    for (auto _ : state) {
        now += 6000;
        Vesk::Performance::PerformanceTick();
    }
    state.counters["tracked_after"] = static_cast<double>(Vesk::Performance::PerformanceTesting::TrackedIds().size());
}
BENCHMARK(BM_PerformanceTick)->Unit(benchmark::kMicrosecond);

uint64_t ReadTimes(const char* path)
{
    char buffer[1024];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = '\0';
    const char* p = std::strrchr(buffer, ')');
    if (p == nullptr)
        return 0;
    // After ")": fields 3.. ; utime is field 14, stime 15.
    int field = 2;
    uint64_t total = 0;
    for (; *p != '\0' && field < 15; ++p) {
        if (*p == ' ') {
            ++field;
            if (field == 14 || field == 15)
                total += std::strtoull(p + 1, nullptr, 10);
        }
    }
    return total;
}

void BM_DirectProcReader(benchmark::State& state)
{
    Children& children = GetChildren();
    std::vector<std::string> paths{"/proc/self/stat"};
    for (pid_t pid : children.ids)
        paths.push_back("/proc/" + std::to_string(pid) + "/stat");
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += ReadTimes("/proc/stat");
        for (const std::string& path : paths)
            sum += ReadTimes(path.c_str());
    }
    benchmark::DoNotOptimize(sum);
    state.counters["tracked"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_DirectProcReader)->Unit(benchmark::kMicrosecond);

}  // namespace
