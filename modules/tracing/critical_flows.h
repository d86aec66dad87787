// Critical flows: the fixed trees of milestones a healthy client passes through, and the checker
// that places every reported critical-flow event in them and reports it (by default to the log).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/tracing/trace_session.h"

namespace Vesk::Client {

struct CriticalFlowDefinition {
    std::string id;
    std::string qualifier;
    std::vector<CriticalFlowDefinition> children;
};

// The process-wide definitions: "CF.STARTUP_FOUNDATION", "CF.STARTUP_FRONTEND", "CF.GAMEFLOW".
const std::vector<CriticalFlowDefinition>& GetCriticalFlowDefinitions();

class CriticalFlowReporter {
public:
    virtual ~CriticalFlowReporter() = default;
    virtual void ReportActiveFlows(const std::vector<std::string>& flowIds) = 0;
    virtual void ReportExpectation(const std::string& idChain, const std::string& qualifierChain) = 0;
    virtual void ReportCapture(uint64_t when, bool succeeded, const std::string& idChain,
                               const std::string& qualifierChain, const std::string& payload) = 0;
    virtual void ReportUnexpected(uint64_t when, bool succeeded, const std::string& eventId,
                                  const std::string& payload) = 0;
    virtual void ReportDefinitionError(const std::string& message) = 0;
};

// Logs under the context "critical-flow"; secret values in payloads are blanked first.
class CriticalFlowLogReporter : public CriticalFlowReporter {
public:
    void ReportActiveFlows(const std::vector<std::string>& flowIds) override;
    void ReportExpectation(const std::string&, const std::string&) override {}
    void ReportCapture(uint64_t when, bool succeeded, const std::string& idChain, const std::string& qualifierChain,
                       const std::string& payload) override;
    void ReportUnexpected(uint64_t when, bool succeeded, const std::string& eventId,
                          const std::string& payload) override;
    void ReportDefinitionError(const std::string& message) override;
};

class CriticalFlowConsumer : public TracingWriter {
public:
    CriticalFlowConsumer(CriticalFlowReporter& reporter, const std::vector<CriticalFlowDefinition>& flows);
    ~CriticalFlowConsumer() override;
    bool Uninit() override;
    bool AddTracingData(const TraceBatch& batch) override;
    // Checks one event (what AddTracingData does for each critical-flow record).
    void Check(uint64_t when, const std::string& eventId, bool succeeded, const std::string& payload);

private:
    struct Node;
    CriticalFlowReporter& reporter;
    std::unique_ptr<Node> root;
};

}  // namespace Vesk::Client
