// SchedulerTraceWriter: the scheduler's trace file in the trace-event JSON format that trace
// viewers read ({"otherData": ..., "traceEvents": [...]}), one event a line. It shows each job's
// wait in its queue, its runs on the main thread or a dispatcher, the spans inside a run, the
// flows from the job that queued it, the App's phases and thread wake-ups. Every name and
// argument text is JSON-escaped, so a job name or URI cannot break the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_scheduler.h"

namespace Vesk::Client {

class SchedulerTraceWriter final : public SchedulerTraceSink {
public:
    // Opens (creates 0600 or truncates) the file and writes the header; without a file every call
    // does nothing. `quieter` leaves out the jobs whose names hold "tick" or "Timer:" and the wakes.
    SchedulerTraceWriter(const std::string& path, bool quieter);
    ~SchedulerTraceWriter() override;

    bool IsOpen() const;
    void RegisterQueue(int32_t pid, const std::string& name) override;
    void RegisterThread(int32_t pid, int32_t tid, const std::string& name) override;
    void JobQueued(int32_t pid, uint32_t jobId, const std::string& name, uint32_t callerJobId, bool continueFlow,
                   int32_t kind, const std::string* data) override;
    void JobBegin(uint32_t jobId, int32_t tid) override;
    void JobEnd(uint32_t jobId) override;
    void SpanBegin(uint32_t jobId, uint32_t relatedJobId, const std::string& name) override;
    void SpanEnd(uint32_t jobId) override;
    void PhaseBegin(const std::string& name, bool global) override;
    void PhaseEnd(const std::string& name, bool global) override;
    void Wake(const std::string& name, int32_t pid, int32_t tid) override;
    void Finish() override;

    enum StepKind : int32_t { kEmit = 1, kFirstBegin = 2, kBegin = 3, kPause = 4, kResume = 5, kEnd = 6, kLastEnd = 7 };
    struct FlowStep {
        int32_t kind = 0;
        std::string name;
        uint64_t ts = 0;
        int32_t pid = 0;
        int32_t tid = 0;
    };
    // Puts a flow's steps in the order the file shows them (sorted by time, each run's two steps
    // together, the first and last marked); false with the reason logged when the steps do not
    // form a flow.
    static bool OrderFlow(uint32_t flowId, std::vector<FlowStep>& steps);

private:
    struct Job {
        std::string name;
        uint32_t callerJobId = 0;
        int32_t pid = 0;
        int32_t tid = 0;
        uint32_t flowId = 0;
        uint32_t callerFlowId = 0;
        uint64_t beginTime = 0;
        uint64_t resumeTime = 0;
        std::string spanName;
        bool spanOpen = false;
        uint64_t spanStart = 0;
        int32_t spanCount = 0;
        int32_t kind = 0;
        bool quiet = false;
    };
    struct Flow {
        std::vector<FlowStep> steps;
        std::string data;
    };

    uint64_t Now() const;
    void Line(const std::string& text);
    void FlushCheck(uint64_t ts);
    void WriteComplete(const std::string& name, uint64_t ts, uint64_t duration, const Job& job, bool shifted,
                       const std::string* arguments);
    void WriteFlow(uint32_t flowId, Flow& flow);
    void EndSpanLocked(Job& job, uint64_t ts);
    void EndJobLocked(uint32_t jobId, uint64_t ts);

    mutable std::recursive_mutex mutex;
    FILE* file = nullptr;
    bool quieter;
    uint64_t start;
    uint32_t nextFlowId = 1;
    uint64_t nextWakeId = 1;
    uint64_t nextFlushTime = 0;
    std::unordered_map<uint32_t, Job> jobs;
    std::unordered_map<uint32_t, Flow> flows;
};

}  // namespace Vesk::Client
