#include "modules/tracing/critical_flows.h"

#include <cstdarg>
#include <mutex>

#include "foundation/log_message.h"
#include "gtest/gtest.h"

namespace Vesk::Client {
namespace {

struct RecordingReporter : CriticalFlowReporter {
    std::vector<std::string> lines;
    std::vector<std::string> expectations;
    void ReportActiveFlows(const std::vector<std::string>& ids) override {
        std::string text = "flows";
        for (const auto& id : ids)
            text += " " + id;
        lines.push_back(text);
    }
    void ReportExpectation(const std::string& idChain, const std::string& qualifierChain) override {
        expectations.push_back(idChain + " " + qualifierChain);
    }
    void ReportCapture(uint64_t when, bool succeeded, const std::string& idChain, const std::string& qualifierChain,
                       const std::string& payload) override {
        lines.push_back("capture " + std::to_string(when) + " " + (succeeded ? "ok " : "failed ") + idChain + " [" +
                        qualifierChain + "] " + payload);
    }
    void ReportUnexpected(uint64_t when, bool succeeded, const std::string& eventId,
                          const std::string& payload) override {
        lines.push_back("unexpected " + std::to_string(when) + " " + (succeeded ? "ok " : "failed ") + eventId + " " +
                        payload);
    }
    void ReportDefinitionError(const std::string& message) override { lines.push_back("error " + message); }
};

TEST(CriticalFlowTest, BuiltInDefinitionsPlaceEveryEvent) {
    RecordingReporter reporter;
    CriticalFlowConsumer consumer(reporter, GetCriticalFlowDefinitions());
    ASSERT_EQ(reporter.lines.size(), 1u);
    EXPECT_EQ(reporter.lines[0], "flows CF.STARTUP_FOUNDATION CF.STARTUP_FRONTEND CF.GAMEFLOW");
    EXPECT_EQ(reporter.expectations.size(), 55u);
    EXPECT_EQ(reporter.expectations.front(), "DIRECTLAUNCH_LAUNCH.APP.CF.STARTUP_FOUNDATION 1/2");
    reporter.lines.clear();

    struct Row {
        const char* id;
        bool succeeded;
        const char* expected;
    };
    const Row rows[] = {
        {"BE_LOGIN_COMPLETE", true, "capture 7 ok BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION [14/15] p"},
        {"BE_LOGIN_COMPLETE", false, "capture 7 failed BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION [14/15] p"},
        {"LOGIN", true, "capture 7 ok LOGIN.CF.STARTUP_FOUNDATION [] p"},
        {"CF.GAMEFLOW", true, "capture 7 ok CF.GAMEFLOW [] p"},
        {"UI_MATCHMAKING_STARTED", true, "capture 7 ok UI_MATCHMAKING_STARTED.FRONTEND.CF.GAMEFLOW [3/6] p"},
        {"UI_MATCHMAKING_STOPPED", true, "capture 7 ok UI_MATCHMAKING_STOPPED.FRONTEND.CF.GAMEFLOW [3/6] p"},
        {"NOT_A_MILESTONE", true, "unexpected 7 ok NOT_A_MILESTONE p"},
        {"", false, "unexpected 7 failed  p"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        reporter.lines.clear();
        consumer.Check(7, row.id, row.succeeded, "p");
        ASSERT_EQ(reporter.lines.size(), 1u);
        EXPECT_EQ(reporter.lines[0], row.expected);
    }
}

TEST(CriticalFlowTest, InvalidDefinitionsMakeEveryEventUnexpected) {
    struct Row {
        std::vector<CriticalFlowDefinition> flows;
        std::string firstError;
    };
    const Row rows[] = {
        {{{"F", "", {{"G", "", {{"A", "1/2", {}}, {"A", "2/2", {}}}}}}},
         "error Client Error: Critical Flow definitions found with duplicate id: A"},
        {{{"F", "", {{"", "", {}}}}}, "error Client Error: Critical Flow definition has no id"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.firstError);
        RecordingReporter reporter;
        CriticalFlowConsumer consumer(reporter, row.flows);
        ASSERT_EQ(reporter.lines.size(), 2u);
        EXPECT_EQ(reporter.lines[0], row.firstError);
        EXPECT_EQ(reporter.lines[1], "error Client Error: Critical Flow definitions invalid! All Critical Flow events "
                                     "will be treated as unexpected warnings.");
        reporter.lines.clear();
        consumer.Check(1, "F", true, "");
        ASSERT_EQ(reporter.lines.size(), 1u);
        EXPECT_EQ(reporter.lines[0], "unexpected 1 ok F ");
    }
}

std::mutex logMutex;
std::vector<std::pair<uint32_t, std::string>> logLines;

void CaptureLog(uint32_t level, uint64_t, const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.emplace_back(level, buffer);
}

TEST(CriticalFlowTest, LogReporterLinesKeepTokensOut) {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.clear();
    }
    SetLogWriter(&CaptureLog);
    CriticalFlowLogReporter reporter;
    CriticalFlowConsumer consumer(reporter, GetCriticalFlowDefinitions());
    TraceBatch batch;
    batch.List<TracingCriticalFlowEventV1>().push_back({1, "BE_LOGIN_COMPLETE", true, ""});
    batch.List<TracingCriticalFlowEventV1>().push_back(
        {2, "BE_VXJ_ACCESS_TOKEN", false, "VQE-1 {\"access_token\":\"s3cr3t\"}"});
    batch.List<TracingCriticalFlowEventV1>().push_back({3, "NOPE", false, ""});
    EXPECT_TRUE(consumer.AddTracingData(batch));
    SetLogWriter(nullptr);
    std::lock_guard<std::mutex> lock(logMutex);
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {kLogLevelAlways, "Active Critical Flows: [CF.STARTUP_FOUNDATION, CF.STARTUP_FRONTEND, CF.GAMEFLOW]"},
        {kLogLevelAlways, "BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION 14/15 payload=none"},
        {kLogLevelError,
         "BE_VXJ_ACCESS_TOKEN.APP.CF.STARTUP_FOUNDATION 6/6 payload=VQE-1 {\"access_token\":\"(redacted)\"}"},
        {kLogLevelWarning, "NOPE Unexpected! succeeded=false payload=none"},
    };
    EXPECT_EQ(logLines, expected);
}

}  // namespace
}  // namespace Vesk::Client
