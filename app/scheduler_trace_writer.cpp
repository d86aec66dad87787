#include "app/scheduler_trace_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "foundation/json_escape.h"
#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

constexpr uint64_t kFlushIntervalMicros = 10'000'000;

uint64_t SteadyMicros()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    AppendJsonEscaped(out, text, JsonInvalidUtf8::Replace);
    out += '"';
    return out;
}

std::string Instant(const std::string& name, uint64_t ts)
{
    return "{\"name\":" + Quoted(name) + ",\"ph\":\"i\",\"ts\":" + std::to_string(ts) + ",\"s\":\"g\"}";
}

// An event of a job or phase: {"name":..,"cat":"netlog","ph":..,"ts":..,"pid":..,"tid":..[,"id":..]}.
std::string NetlogEvent(const std::string& name, const char* phase, uint64_t ts, int32_t pid, int32_t tid,
                        const std::string& tail = std::string())
{
    return "{\"name\":" + Quoted(name) + ",\"cat\":\"netlog\",\"ph\":\"" + phase + "\",\"ts\":" + std::to_string(ts) +
           ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + tail + "}";
}

bool IsTickName(const std::string& name)
{
    return name.find("tick") != std::string::npos || name.find("Timer:") != std::string::npos;
}

bool SameRun(const SchedulerTraceWriter::FlowStep& a, const SchedulerTraceWriter::FlowStep& b)
{
    return a.pid == b.pid && a.tid == b.tid && a.name == b.name;
}

// Times a hair after (".1") or before (".9" of the previous microsecond) the step's time, so that
// arrows attach inside the slices they connect.
std::string StepTime(uint64_t ts, bool before)
{
    if (before)
        return std::to_string(ts > 0 ? ts - 1 : 0) + ".9";
    return std::to_string(ts) + ".1";
}

}  // namespace

SchedulerTraceWriter::SchedulerTraceWriter(const std::string& path, bool quiet) : quieter(quiet), start(SteadyMicros())
{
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

SchedulerTraceWriter::~SchedulerTraceWriter()
{
    Finish();
}

bool SchedulerTraceWriter::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return file != nullptr;
}

uint64_t SchedulerTraceWriter::Now() const
{
    const uint64_t now = SteadyMicros();
    return now > start ? now - start : 0;
}

void SchedulerTraceWriter::Line(const std::string& text)
{
    if (file == nullptr)
        return;
    std::fputs(text.c_str(), file);
    std::fputs(",\n", file);
}

void SchedulerTraceWriter::FlushCheck(uint64_t ts)
{
    if (file != nullptr && ts >= nextFlushTime) {
        std::fflush(file);
        nextFlushTime = ts + kFlushIntervalMicros;
    }
}

void SchedulerTraceWriter::RegisterQueue(int32_t pid, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const std::string id = std::to_string(pid);
    Line("{ \"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 1000, \"tid\": " + id + ", \"args\": { \"name\": " +
         Quoted("Job Queue " + id + " - " + name) + " } }");
    Line("{ \"name\": \"process_name\", \"ph\": \"M\", \"pid\": " + id + ", \"tid\": 0, \"args\": { \"name\": " +
         Quoted("Scheduler Queue " + id + " - " + name) + " } }");
    Line("{ \"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": " + id +
         ", \"tid\": 0, \"args\": { \"sort_index\": " + id + " } }");
}

void SchedulerTraceWriter::RegisterThread(int32_t pid, int32_t tid, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Line("{ \"name\": \"thread_name\", \"ph\": \"M\", \"pid\": " + std::to_string(pid) + ", \"tid\": " +
         std::to_string(tid) + ", \"args\": { \"name\": " + Quoted(name) + " } }");
}

void SchedulerTraceWriter::JobQueued(int32_t pid, uint32_t jobId, const std::string& name, uint32_t callerJobId,
                                     bool continueFlow, int32_t kind, const std::string* data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t ts = Now();
    const bool tickName = IsTickName(name);
    Job& job = jobs[jobId];
    job.name = name;
    job.callerJobId = callerJobId;
    job.pid = pid;
    job.kind = kind;
    job.quiet = quieter && tickName;

    const Job* caller = nullptr;
    if (callerJobId != 0 && callerJobId != jobId) {
        auto found = jobs.find(callerJobId);
        if (found != jobs.end())
            caller = &found->second;
    }
    if (caller != nullptr) {
        job.callerFlowId = caller->flowId;
        if (continueFlow && caller->flowId != 0)
            job.flowId = caller->flowId;
    }
    if (job.flowId == 0) {
        job.flowId = nextFlowId++;
        Flow& flow = flows[job.flowId];
        if (data != nullptr)
            flow.data = *data;
        if (caller != nullptr && !tickName)
            flow.steps.push_back(FlowStep{kEmit, caller->name, ts, caller->pid, caller->tid});
    }
    if (!job.quiet && kind == 1)
        Line(NetlogEvent(name, "b", ts, 1000, pid, ",\"id\":" + std::to_string(jobId)));
    FlushCheck(ts);
}

void SchedulerTraceWriter::JobBegin(uint32_t jobId, int32_t tid)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (file == nullptr || found == jobs.end())
        return;
    const uint64_t ts = Now();
    Job& job = found->second;
    job.tid = tid;
    job.beginTime = job.resumeTime = ts;
    auto flow = flows.find(job.flowId);
    if (flow != flows.end())
        flow->second.steps.push_back(FlowStep{kBegin, job.name, ts, job.pid, job.tid});
    if (!job.quiet && job.kind == 1)
        Line(NetlogEvent(job.name, "e", ts, 1000, job.pid, ",\"id\":" + std::to_string(jobId)));
    FlushCheck(ts);
}

void SchedulerTraceWriter::WriteComplete(const std::string& name, uint64_t ts, uint64_t duration, const Job& job,
                                         bool shifted, const std::string* arguments)
{
    std::string text = "{\"name\":" + Quoted(name) + ",\"cat\":\"netlog\",\"ph\":\"X\",\"ts\":";
    if (shifted) {
        text += std::to_string(ts) + ".1,\"dur\":";
        text += duration > 0 ? std::to_string(duration - 1) + ".9" : std::string("0");
    } else {
        text += std::to_string(ts) + ",\"dur\":" + std::to_string(duration);
    }
    text += ",\"pid\":" + std::to_string(job.pid) + ",\"tid\":" + std::to_string(job.tid);
    if (arguments != nullptr)
        text += "," + *arguments;
    text += "}";
    Line(text);
}

void SchedulerTraceWriter::SpanBegin(uint32_t jobId, uint32_t, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (file == nullptr || found == jobs.end())
        return;
    Job& job = found->second;
    // A second begin while a span is open ends that span first, so the pause before it shows.
    if (job.spanOpen)
        EndSpanLocked(job, Now());
    const uint64_t ts = Now();
    ++job.spanCount;
    job.spanName = name;
    job.spanOpen = true;
    if (!job.quiet)
        WriteComplete(job.name, job.resumeTime, ts - std::min(ts, job.resumeTime), job, job.spanCount == 1, nullptr);
    job.spanStart = ts;
    auto flow = flows.find(job.flowId);
    if (flow != flows.end())
        flow->second.steps.push_back(FlowStep{kPause, job.name, ts, job.pid, job.tid});
    FlushCheck(ts);
}

void SchedulerTraceWriter::EndSpanLocked(Job& job, uint64_t ts)
{
    if (!job.quiet)
        Line("{\"name\":" + Quoted(job.spanName) + ",\"cat\":\"netlog\",\"ph\":\"X\",\"ts\":" +
             std::to_string(job.spanStart) + ",\"dur\":" + std::to_string(ts - std::min(ts, job.spanStart)) +
             ",\"pid\":" + std::to_string(job.pid) + ",\"tid\":" + std::to_string(job.tid) +
             ",\"cname\":\"generic_work\"}");
    job.resumeTime = ts;
    auto flow = flows.find(job.flowId);
    if (flow != flows.end())
        flow->second.steps.push_back(FlowStep{kResume, job.name, ts, job.pid, job.tid});
    job.spanName.clear();
    job.spanOpen = false;
    job.spanStart = 0;
}

void SchedulerTraceWriter::SpanEnd(uint32_t jobId)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = jobs.find(jobId);
    if (file == nullptr || found == jobs.end() || !found->second.spanOpen)
        return;
    const uint64_t ts = Now();
    EndSpanLocked(found->second, ts);
    FlushCheck(ts);
}

void SchedulerTraceWriter::EndJobLocked(uint32_t jobId, uint64_t ts)
{
    auto found = jobs.find(jobId);
    if (found == jobs.end())
        return;
    Job& job = found->second;
    if (job.spanOpen)
        EndSpanLocked(job, ts);
    auto flow = flows.find(job.flowId);
    if (!job.quiet) {
        if (job.spanCount != 0)
            WriteComplete(job.name, job.beginTime, ts - std::min(ts, job.beginTime), job, false, nullptr);
        std::string arguments;
        if (flow != flows.end() && !flow->second.data.empty())
            arguments = "\"args\":{" + flow->second.data + "}";
        WriteComplete(job.name, job.resumeTime, ts - std::min(ts, job.resumeTime), job, false,
                      arguments.empty() ? nullptr : &arguments);
    }
    if (flow != flows.end()) {
        flow->second.steps.push_back(FlowStep{kEnd, job.name, ts, job.pid, job.tid});
        if (job.flowId != job.callerFlowId) {
            if (!job.quiet)
                WriteFlow(job.flowId, flow->second);
            flows.erase(flow);
        }
    }
    jobs.erase(found);
}

void SchedulerTraceWriter::JobEnd(uint32_t jobId)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t ts = Now();
    EndJobLocked(jobId, ts);
    FlushCheck(ts);
}

bool SchedulerTraceWriter::OrderFlow(uint32_t flowId, std::vector<FlowStep>& steps)
{
    std::stable_sort(steps.begin(), steps.end(), [](const FlowStep& a, const FlowStep& b) { return a.ts < b.ts; });
    size_t index = 0;
    if (steps.empty() || (steps[0].kind != kEmit && steps[0].kind != kBegin)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Could not write flow %u because the first step event was unexpected: %u",
                   flowId, steps.empty() ? 0u : static_cast<unsigned>(steps[0].kind));
        return false;
    }
    if (steps[0].kind == kEmit)
        index = 1;
    else
        steps[0].kind = kFirstBegin;
    for (; index < steps.size(); index += 2) {
        if (index + 1 >= steps.size()) {
            LogMessage(kLogLevelError, kLogCategoryDbg, "Could not write flow %u because next step is missing", flowId);
            return false;
        }
        if (!SameRun(steps[index], steps[index + 1])) {
            size_t match = index + 2;
            while (match < steps.size() && !SameRun(steps[index], steps[match]))
                ++match;
            if (match >= steps.size()) {
                LogMessage(kLogLevelError, kLogCategoryDbg, "Could not write flow %u because a related step is missing",
                           flowId);
                return false;
            }
            FlowStep moved = std::move(steps[match]);
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(match));
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(moved));
        }
        if (index + 2 < steps.size() && steps[index + 2].ts < steps[index + 1].ts)
            steps[index + 1].ts = steps[index + 2].ts;
    }
    if (steps.back().kind != kEnd) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Could not write flow %u because last event wasn't an end.", flowId);
        return false;
    }
    steps.back().kind = kLastEnd;
    return true;
}

void SchedulerTraceWriter::WriteFlow(uint32_t flowId, Flow& flow)
{
    if (flow.steps.size() < 3 || !OrderFlow(flowId, flow.steps))
        return;
    const std::string id = std::to_string(flowId);
    for (const FlowStep& step : flow.steps) {
        const char* label = "Begin - ";
        const char* phase = "t";
        bool before = false;
        switch (step.kind) {
        case kEmit: label = "Emit - "; phase = "s"; break;
        case kFirstBegin: phase = "s"; break;
        case kBegin: break;
        case kPause: label = "Pause - "; before = true; break;
        case kResume: label = "Resume - "; break;
        case kEnd: label = "End - "; before = true; break;
        case kLastEnd: label = "End - "; phase = "f"; before = true; break;
        default: continue;
        }
        std::string text = "{\"name\":" + Quoted(label + step.name);
        if (step.kind == kLastEnd)
            text += ",\"cat\":\"netlog\"";
        text += ",\"ph\":\"" + std::string(phase) + "\",\"ts\":" + StepTime(step.ts, before) + ",\"pid\":" +
                std::to_string(step.pid) + ",\"tid\":" + std::to_string(step.tid) + ",\"id\":" + id;
        if (step.kind == kLastEnd)
            text += ",\"bp\":\"e\"";
        text += "}";
        Line(text);
    }
}

void SchedulerTraceWriter::PhaseBegin(const std::string& name, bool global)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t ts = Now();
    if (global)
        Line(Instant("Start Phase - " + name, ts));
    Line(NetlogEvent(name, "B", ts, 1001, 0));
}

void SchedulerTraceWriter::PhaseEnd(const std::string& name, bool global)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t ts = Now();
    Line(NetlogEvent(name, "E", ts, 1001, 0));
    if (global)
        Line(Instant("Finish Phase - " + name, ts));
}

void SchedulerTraceWriter::Wake(const std::string& name, int32_t pid, int32_t tid)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr || quieter)
        return;
    Line(NetlogEvent(name, "n", Now(), pid, tid,
                     ",\"id\":" + std::to_string(nextWakeId++) + ",\"scope\":\"wake\""));
}

void SchedulerTraceWriter::Finish()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (file == nullptr)
        return;
    const uint64_t ts = Now();
    std::vector<std::pair<uint64_t, uint32_t>> running;
    for (const auto& [id, job] : jobs)
        if (job.tid != 0)
            running.emplace_back(job.beginTime, id);
    std::sort(running.begin(), running.end(), std::greater<>());
    for (const auto& [began, id] : running) {
        auto found = jobs.find(id);
        if (found != jobs.end() && found->second.spanOpen)
            EndSpanLocked(found->second, ts);
    }
    for (const auto& [began, id] : running)
        EndJobLocked(id, ts);
    jobs.clear();
    flows.clear();
    Line(Instant("EndOfTracing", ts));
    std::fputs("{}\n]\n}", file);
    std::fclose(file);
    file = nullptr;
}

}  // namespace Vesk::Client
