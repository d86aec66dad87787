#include "app/scheduler_trace_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/json_escape.h"

namespace Vesk::Client {

namespace {

constexpr uint64_t kFlushIntervalMicros = 10'000'000;
constexpr int kJobQueuesProcess = 1000;
constexpr int kMainProcess = 0;
constexpr int kDispatcherProcess = 1;

uint64_t SteadyMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    AppendJsonEscaped(out, text);
    out += '"';
    return out;
}

std::string Instant(const std::string& name, uint64_t ts) {
    return "{\"name\":" + Quoted(name) + ",\"ph\":\"i\",\"ts\":" + std::to_string(ts) + ",\"s\":\"g\"}";
}

std::string Complete(const std::string& name, uint64_t ts, uint64_t duration, int pid, uint32_t tid,
                     const char* extra) {
    return "{\"name\":" + Quoted(name) + ",\"cat\":\"netlog\",\"ph\":\"X\",\"ts\":" + std::to_string(ts) +
           ",\"dur\":" + std::to_string(duration) + ",\"pid\":" + std::to_string(pid) + ",\"tid\":" +
           std::to_string(tid) + extra + "}";
}

}  // namespace

SchedulerTraceWriter::SchedulerTraceWriter(const std::string& path, bool quiet) : quieter(quiet), start(SteadyMicros()) {
    if (path.empty())
        return;
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    file = ::fdopen(descriptor, "w");
    if (file == nullptr) {
        ::close(descriptor);
        return;
    }
    std::setvbuf(file, nullptr, _IOFBF, 262'144);
    std::fputs("{\n\"otherData\": { \"application\": \"veclient\", \"type\": \"app-trace\" },\n\"traceEvents\": [\n", file);
    Line(Instant("StartOfTracing", Now()));
    Line("{ \"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1000, \"tid\": 0, \"args\": { \"name\": \"Job Queues\" } }");
    Line("{ \"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": 1000, \"tid\": 0, \"args\": { \"sort_index\": 1000 } }");
    Line("{ \"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1001, \"tid\": 0, \"args\": { \"name\": \"Phases\" } }");
    Line("{ \"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": 1001, \"tid\": 0, \"args\": { \"sort_index\": 1001 } }");
}

SchedulerTraceWriter::~SchedulerTraceWriter() {
    Close();
}

bool SchedulerTraceWriter::IsOpen() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return file != nullptr;
}

uint64_t SchedulerTraceWriter::Now() const {
    const uint64_t now = SteadyMicros();
    return now > start ? now - start : 0;
}

void SchedulerTraceWriter::Line(const std::string& text) {
    if (file == nullptr)
        return;
    std::fputs(text.c_str(), file);
    std::fputs(",\n", file);
    const uint64_t now = Now();
    if (now >= nextFlush) {
        std::fflush(file);
        nextFlush = now + kFlushIntervalMicros;
    }
}

void SchedulerTraceWriter::DispatchersCreated(uint32_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Line("{ \"name\": \"process_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": 0, \"args\": { \"name\": \"Parallel\" } }");
}

void SchedulerTraceWriter::DispatcherStarted(uint32_t dispatcherId, const std::string& threadName, uint32_t initJobId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Line("{ \"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1, \"tid\": " + std::to_string(dispatcherId) +
         ", \"args\": { \"name\": " + Quoted(threadName) + " } }");
    const uint64_t now = Now();
    Line(Complete("[AppScheduler] DispatcherInit", now, 0, kDispatcherProcess, dispatcherId,
                  (",\"id\":" + std::to_string(initJobId)).c_str()));
}

void SchedulerTraceWriter::JobQueued(uint32_t jobId, const std::string& name, uint32_t, bool, bool dueNow,
                                     const std::string&) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    Job& job = jobs[jobId];
    job.name = name;
    job.dueNow = dueNow;
    job.quiet = quieter && (name.find("tick") != std::string::npos || name.find("Timer:") != std::string::npos);
    if (dueNow && !job.quiet)
        Line("{\"name\":" + Quoted(name) + ",\"cat\":\"netlog\",\"ph\":\"b\",\"ts\":" + std::to_string(Now()) +
             ",\"pid\":1000,\"tid\":0,\"id\":" + std::to_string(jobId) + "}");
}

void SchedulerTraceWriter::JobBegan(uint32_t jobId, uint32_t dispatcherId, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    Job& job = jobs[jobId];
    if (job.name.empty())
        job.name = name;
    const uint64_t now = Now();
    if (job.dueNow && !job.quiet)
        Line("{\"name\":" + Quoted(job.name) + ",\"cat\":\"netlog\",\"ph\":\"e\",\"ts\":" + std::to_string(now) +
             ",\"pid\":1000,\"tid\":0,\"id\":" + std::to_string(jobId) + "}");
    job.running = true;
    job.dispatcherId = dispatcherId;
    job.beginTime = now;
}

void SchedulerTraceWriter::EndSpan(Job& job, uint64_t now) {
    if (job.spanName.empty())
        return;
    if (!job.quiet)
        Line(Complete(job.spanName, job.spanStart, now - job.spanStart,
                      job.dispatcherId == 0 ? kMainProcess : kDispatcherProcess, job.dispatcherId == 0 ? 1 : job.dispatcherId,
                      ",\"cname\":\"generic_work\""));
    job.spanName.clear();
}

void SchedulerTraceWriter::EndJob(Job& job, uint64_t now) {
    EndSpan(job, now);
    if (job.running && !job.quiet)
        Line(Complete(job.name, job.beginTime, now - job.beginTime,
                      job.dispatcherId == 0 ? kMainProcess : kDispatcherProcess, job.dispatcherId == 0 ? 1 : job.dispatcherId,
                      ""));
}

void SchedulerTraceWriter::JobEnded(uint32_t jobId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (found == jobs.end())
        return;
    EndJob(found->second, Now());
    jobs.erase(found);
}

void SchedulerTraceWriter::Wake(const std::string& waker, const std::string& woken, uint32_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    Line("{\"name\":" + Quoted(waker + " waking " + woken) + ",\"cat\":\"netlog\",\"ph\":\"n\",\"ts\":" +
         std::to_string(Now()) + ",\"pid\":" + std::to_string(kJobQueuesProcess) + ",\"tid\":0,\"id\":" +
         std::to_string(nextWakeId++) + ",\"scope\":\"wake\"}");
}

void SchedulerTraceWriter::SpanBegan(uint32_t jobId, const std::string& label, uint32_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (found == jobs.end() || file == nullptr)
        return;
    const uint64_t now = Now();
    EndSpan(found->second, now);  // a second begin replaces an open span
    found->second.spanName = label;
    found->second.spanStart = now;
}

void SchedulerTraceWriter::SpanEnded(uint32_t jobId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (found != jobs.end())
        EndSpan(found->second, Now());
}

void SchedulerTraceWriter::Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t now = Now();
    for (auto& [id, job] : jobs)
        EndJob(job, now);
    jobs.clear();
    Line(Instant("EndOfTracing", now));
    std::fputs("{}\n]\n}", file);
    std::fclose(file);
    file = nullptr;
}

}  // namespace Vesk::Client
