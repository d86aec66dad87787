// SchedulerTraceWriter: the scheduler's trace file in the trace-event JSON format that trace
// viewers read ({"otherData": ..., "traceEvents": [...]}), one event a line. Every name is
// JSON-escaped, so a job name or URI cannot break the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/app_scheduler.h"

namespace Vesk::Client {

class SchedulerTraceWriter final : public SchedulerTraceSink {
public:
    // Opens (creates 0600 or truncates) the file and writes the header; without a file every call
    // does nothing. `quieter` leaves out the jobs whose names hold "tick" or "Timer:".
    SchedulerTraceWriter(const std::string& path, bool quieter);
    ~SchedulerTraceWriter() override;

    bool IsOpen() const;
    void DispatchersCreated(uint32_t dispatcherCount) override;
    void DispatcherStarted(uint32_t dispatcherId, const std::string& threadName, uint32_t initJobId) override;
    void JobQueued(uint32_t jobId, const std::string& name, uint32_t parentJobId, bool continueFlow, bool dueNow,
                   const std::string& callerDisplayName) override;
    void JobBegan(uint32_t jobId, uint32_t dispatcherId, const std::string& name) override;
    void JobEnded(uint32_t jobId) override;
    void Wake(const std::string& waker, const std::string& woken, uint32_t wokenDispatcherId) override;
    void SpanBegan(uint32_t jobId, const std::string& label, uint32_t relatedJobId) override;
    void SpanEnded(uint32_t jobId) override;
    // Ends the jobs and spans still open, writes "EndOfTracing" and the closing text.
    void Close() override;

private:
    struct Job {
        std::string name;
        bool dueNow = false;
        bool quiet = false;
        bool running = false;
        uint32_t dispatcherId = 0;
        uint64_t beginTime = 0;
        std::string spanName;
        uint64_t spanStart = 0;
    };
    uint64_t Now() const;
    void Line(const std::string& text);
    void EndJob(Job& job, uint64_t now);
    void EndSpan(Job& job, uint64_t now);

    mutable std::recursive_mutex mutex;
    FILE* file = nullptr;
    bool quieter;
    uint64_t start;
    uint64_t nextWakeId = 1;
    uint64_t nextFlush = 0;
    std::unordered_map<uint32_t, Job> jobs;
};

}  // namespace Vesk::Client
