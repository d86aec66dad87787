// A test tracer: records the performance measurements and the call records it receives, as lines,
// and drops every other trace entry.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/app_tracing.h"

namespace Vesk::Client {

class RecordingAppTracing final : public AppTracing {
public:
    void AddTraceRecord(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void BeginTimeSeriesEvent(const std::string&, uint64_t) override {}
    void EndTimeSeriesEvent(const std::string&, const char*) override {}
    void AddTimeSeriesMarker(const std::string&, const std::string&) override {}
    void AddNonTimingEvent(const std::string&, const std::string&, const std::string&) override {}
    void BeginTracingPhase(const std::string&, int32_t) override {}
    void EndTracingPhase(const std::string&) override {}
    void TraceModule(uint32_t, const std::string&, int32_t, int32_t) override {}
    void TraceSubscribe(const std::string&, uint32_t) override {}
    void TraceUnsubscribe(const std::string&, uint32_t) override {}
    void TraceEventFired(const std::string&, uint32_t) override {}
    void TraceStepEvent(const std::string&, uint32_t) override {}
    void BeginPerformanceMetric(const std::string& name) override { Add("begin " + name); }
    void EndPerformanceMetric(const std::string& name) override { Add("end " + name); }
    void TraceCriticalFlowEvent(const std::string&, bool, const std::string&) override {}
    void TraceCriticalFlowValue(const std::string&, bool, const BindingProperty&) override {}
    void RecordEvent(const std::string&, const std::string&, const BindingProperty&) override {}
    // "call-start <number> <method> <path> job=<id> connection=<non-zero?>" and
    // "call-end <number> <status> <ok|failed:error> <value|no-value>".
    void RecordCallStart(const TracingCallBeginV1& start) override
    {
        Add("call-start " + std::to_string(start.requestId) + " " + std::to_string(start.method) + " " +
            start.uri + " job=" + std::to_string(start.jobId) + " connection=" +
            (start.connectionId != 0 ? "yes" : "no"));
    }
    void RecordCallEnd(const TracingCallEndV1& end) override
    {
        Add("call-end " + std::to_string(end.requestId) + " " + std::to_string(end.status) + " " +
            (end.success ? std::string("ok") : "failed:" + end.error) + " " + (end.hasBody != 0 ? "value" : "no-value"));
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return calls;
    }

private:
    void Add(std::string call)
    {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

}  // namespace Vesk::Client
