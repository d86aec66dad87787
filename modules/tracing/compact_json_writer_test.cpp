#include "modules/tracing/compact_json_writer.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "gtest/gtest.h"
#include "modules/tracing/testing/trace_test_support.h"
#include "test-support/temp_dir.h"
#include "test-support/source_root.h"

namespace Vesk::Client {
namespace {

using Testing::ExpectValidJsonFile;
using Vesk::Testing::TempDir;

constexpr uint64_t kStart = 5'000'000;

TraceClock FixedClock() {
    TraceClock clock;
    clock.steadyStartMicros = kStart;
    clock.steadyStartNanos = kStart * 1000;
    clock.wallStartMicros = 1'700'000'000'123'456;
    clock.wallStartTicks = clock.wallStartMicros * 10;
    return clock;
}

const char* kBuildInfo =
    "{\"AppName\": \"VeskClient\", \"Region\": \"EUW\", \"BuildType\": \"Release\", \"BuildVersion\": \"1.0\", "
    "\"BuildChangelist\": 42, \"BuildDate\": \"Jan 1 2026\", \"BuildTime\": \"10:00:00\"}";

template <class T>
void Add(TraceBatch& batch, T record) {
    batch.List<T>().push_back(std::move(record));
}

BindingProperty Text(const std::string& text) {
    BindingProperty value;
    value.SetString(text);
    return value;
}

// The closing object's time is the present; tests compare it as a placeholder.
std::string MaskClosingTime(const std::string& text) {
    return std::regex_replace(text, std::regex("\\{\"t\":\"en2\",\"ts\":[0-9]+"), "{\"t\":\"en2\",\"ts\":NOW");
}

// One record of every kind the file holds, plus the two that never reach it.
TraceBatch EveryKind() {
    TraceBatch batch;
    Add(batch, TracingModuleV1{7, "vqx-be-lobby", 2, 5});
    Add(batch, TracingEventV1{kStart + 10, "ev", "vqx-be-lobby", "elsewhere", "a,b", "detail"});
    Add(batch, TracingEventV1{kStart - 1, "early", "", "", "", ""});
    Add(batch, TimeSeriesEventBeginV1{kStart + 20, "store-loaded"});
    Add(batch, TimeSeriesEventEndV1{kStart + 30, "store-loaded", std::nullopt});
    Add(batch, TimeSeriesEventEndV1{kStart + 31, "store-loaded", std::string()});
    Add(batch, TimeSeriesEventMarkerV1{kStart + 40, "store-loaded", "half"});
    Add(batch, NonTimingEventV1{kStart + 50, "ux-memory", "123", "Bytes"});
    Add(batch, TracingPhaseBeginV1{kStart + 60, "Creating Modules", 2});
    Add(batch, TracingPhaseEndV1{kStart + 70, "Creating Modules"});
    Add(batch, TracingSubscribeV1{kStart + 80, "/vqx/x", 7});
    Add(batch, TracingUnsubscribeV1{kStart + 90, "/vqx/x", 7});
    Add(batch, TracingEventFiredV1{kStart + 100, "Update /vqx/x", 7});
    Add(batch, TracingResourceDeliveryV1{kStart + 110, "Create", "/chat/v1/me", Text("hello")});
    Add(batch, TracingPushMessageV1{kStart + 120, "svc.method", 1, Text("p")});
    Add(batch, TracingPushMessageV1{kStart + 121, "PushType", 0, BindingProperty()});
    Add(batch, TracingRemotingConnectionV1{3, 0, "10.0.0.1"});
    Add(batch, TracingCallBeginV1{kStart + 130, 1, 11, 4, "127.0.0.1:5000", 8, "BREW", "/a?token=abc&x=1", 2, 0});
    Add(batch, TracingCallBeginV1{kStart + 131, 2, 12, 4, "127.0.0.1:5000", 2, "", "/b", 0, 0});
    Add(batch, TracingCallEndV1{kStart + 140, 1, true, "", 204, 1, 0});
    Add(batch, TracingCallEndV1{kStart + 141, 2, false, "", 500, 0, 1});
    Add(batch, TracingWebRequestV1{kStart + 150, 9, 7, 6, "https://h/x", 3, 4, 30000, true, "{\"password\":\"pw\"}"});
    Add(batch, TracingWebResponseV1{kStart + 160, 9, 6, "https://h/x", 0, 200, 2, 2, "ok"});
    Add(batch, TracingJqzxRequestV1{kStart + 170, 5, 7, "dest", "call", 2, {Text("a"), Text("b")}});
    Add(batch, TracingJqzxResponseV1{kStart + 180, 5, "dest", "call", "Reply", false, true, Text("r")});
    Add(batch, TracingServiceProxyRequestV1{kStart + 190, 6, 7, "svc", "m", 1000, "{}"});
    Add(batch, TracingServiceProxyResponseV1{kStart + 200, 6, "svc", "m", 2, "OK", true, "{}"});
    Add(batch, TracingExternalPluginRequestV1{kStart + 210, 8, 7, 2, "/eula/v1/text", {}});
    Add(batch, TracingExternalPluginResponseV1{kStart + 220, 8, 2, "/eula/v1/text", 1, Text("terms")});
    Add(batch, TracingStepEventV1{kStart + 230, "State: Ready", 7});
    Add(batch, TracingPerformanceBeginV1{kStart + 240, "ux_run"});
    Add(batch, TracingPerformanceEndV1{kStart + 250, "ux_run"});
    Add(batch, TracingCriticalFlowEventV1{kStart + 260, "BE_LOGIN_COMPLETE", true, ""});
    return batch;
}

std::string WriteFile(const TempDir& dir, const std::vector<TraceBatch*>& batches, const TraceClock& clock,
                      uint64_t presetBytes = 0) {
    const std::string path = dir / "trace.json";
    CompactJsonWriter writer(clock);
    EXPECT_TRUE(writer.Open(path, kBuildInfo, "2026-01-02T03-04-05"));
    if (presetBytes != 0)
        writer.SetBytesWrittenForTest(presetBytes);
    for (TraceBatch* batch : batches)
        EXPECT_TRUE(writer.WriteBatch(*batch));
    EXPECT_TRUE(writer.Uninit());
    return path;
}

TEST(CompactJsonWriterTest, GoldenFileOfEveryRecordKind) {
    TempDir dir;
    const TraceClock clock = FixedClock();
    TraceBatch batch = EveryKind();
    TraceBatch second;  // a later call on connection 4 gets no second "rc1"
    Add(second, TracingCallBeginV1{kStart + 300, 3, 13, 4, "127.0.0.1:5000", 2, "", "/c", 0, 0});
    const std::string path = WriteFile(dir, {&batch, &second}, clock);
    const std::string golden = TempDir::ReadFile(Vesk::Testing::SourceRoot() + "/modules/tracing/testdata/every-kind.json");
    if (const char* out = std::getenv("VESK_WRITE_GOLDEN"))
        std::ofstream(out) << MaskClosingTime(TempDir::ReadFile(path));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(MaskClosingTime(TempDir::ReadFile(path)), golden);
    ExpectValidJsonFile(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CompactJsonWriterTest, EscapesEveryTextSoNoEntryCanBeForged) {
    TempDir dir;
    const TraceClock clock = FixedClock();
    TraceBatch batch;
    const std::string forged = "x\"},\n{\"t\":\"cf1\",\"en\":\"FORGED\"";
    Add(batch, TracingEventV1{kStart, forged, forged, "", "tab\there", std::string("nul\0byte", 8)});
    Add(batch, TracingCallBeginV1{kStart, 1, 1, 1, "peer\"", 2, "", std::string("/u\x01\x7f\xff\xc3("), 0, 0});
    Add(batch, TracingCriticalFlowEventV1{kStart, "E", true, "quote\" back\\ \xe2\x82\xac"});
    const std::string path = WriteFile(dir, {&batch}, clock);
    const std::string text = TempDir::ReadFile(path);
    EXPECT_NE(text.find("\"na\":\"x\\\"},\\n{\\\"t\\\":\\\"cf1\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"tg\":\"tab\\there\""), std::string::npos);
    EXPECT_NE(text.find("\"de\":\"nul\\u0000byte\""), std::string::npos);
    EXPECT_NE(text.find("\"ur\":\"/u\\u0001\x7F\xEF\xBF\xBD\xEF\xBF\xBD(\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"dds\":\"quote\\\" back\\\\ \xe2\x82\xac\""), std::string::npos);
    EXPECT_EQ(text.find("\"en\":\"FORGED\""), std::string::npos);
    ExpectValidJsonFile(path);
}

TEST(CompactJsonWriterTest, PayloadSizeBoundaries) {
    struct Row {
        size_t size;
        std::string expected;  // empty: written whole
    };
    const Row rows[] = {{99'999, ""}, {100'000, "(redacted) 100K"}, {250'999, "(redacted) 250K"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        TempDir dir;
        TraceBatch batch;
        Add(batch, TracingCriticalFlowEventV1{kStart, "E", true, std::string(row.size, 'a')});
        const std::string text = TempDir::ReadFile(WriteFile(dir, {&batch}, FixedClock()));
        const std::string expected = row.expected.empty() ? std::string(row.size, 'a') : row.expected;
        EXPECT_NE(text.find("\"fl\":0,\"dds\":\"" + expected + "\"}"), std::string::npos);
    }
}

TEST(CompactJsonWriterTest, PayloadsAreCappedBeforeTheyAreScrubbed) {
    struct Row {
        const char* name;
        std::string payload;
        std::string expected;
    };
    std::string longSecret = R"({"token":")" + std::string(99'988, 'x') + R"("})";
    std::string growing;
    for (int i = 0; i < 12'499; ++i)
        growing += "token=x&";
    const Row rows[] = {
        // The marker counts the text as it came; nothing of it is read.
        {"a secret in a text at the limit", longSecret, "(redacted) 100K"},
        {"four megabytes of pairs", std::string(2'000'000, 'a') + std::string(2'000'000, '&') + "a=", "(redacted) 4000K"},
        // A text below the limit that the scrubbing lengthens past it is capped after all.
        {"scrubbing reaches the limit", growing, "(redacted) 212K"},
        {"a short secret", R"({"jwt":"abc"})", R"({\"jwt\":\"(redacted)\"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        TraceBatch batch;
        Add(batch, TracingCriticalFlowEventV1{kStart, "E", true, row.payload});
        const auto started = std::chrono::steady_clock::now();
        const std::string text = TempDir::ReadFile(WriteFile(dir, {&batch}, FixedClock()));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_NE(text.find("\"fl\":0,\"dds\":\"" + row.expected + "\"}"), std::string::npos) << text.substr(0, 400);
    }
}

TEST(CompactJsonWriterTest, TruncatesAtTheSizeLimitBeforeABatch) {
    struct Row {
        uint64_t preset;
        bool written;
    };
    for (const Row row : {Row{24'999'999, true}, Row{25'000'000, false}}) {
        SCOPED_TRACE(row.preset);
        TempDir dir;
        TraceBatch batch;
        Add(batch, TracingStepEventV1{kStart, "step", 1});
        TraceBatch later;
        Add(later, TracingStepEventV1{kStart, "later", 1});
        const std::string path = dir / "trace.json";
        const TraceClock clock = FixedClock();
        CompactJsonWriter writer(clock);
        ASSERT_TRUE(writer.Open(path, kBuildInfo, "2026-01-02T03-04-05"));
        writer.SetBytesWrittenForTest(row.preset);
        EXPECT_TRUE(writer.WriteBatch(batch));
        if (row.written)
            writer.SetBytesWrittenForTest(25'000'000);
        EXPECT_TRUE(writer.WriteBatch(later));  // closes as truncated
        EXPECT_TRUE(writer.WriteBatch(later));  // disabled: nothing more
        EXPECT_TRUE(writer.Uninit());
        const std::string text = TempDir::ReadFile(path);
        EXPECT_EQ(text.find("\"en\":\"step\"") != std::string::npos, row.written);
        EXPECT_EQ(text.find("later"), std::string::npos);
        EXPECT_TRUE(text.ends_with("\"et\":\"truncated\"}\n]\n}")) << text;
        ExpectValidJsonFile(path);
    }
}

TEST(CompactJsonWriterTest, EmptyBatchWritesNothingAndFailedOpenStaysSilent) {
    TempDir dir;
    const TraceClock clock = FixedClock();
    CompactJsonWriter writer(clock);
    ASSERT_TRUE(writer.Open(dir / "t.json", kBuildInfo, "d"));
    const uint64_t before = writer.GetBytesWritten();
    EXPECT_TRUE(writer.WriteBatch(TraceBatch()));
    EXPECT_EQ(writer.GetBytesWritten(), before);

    CompactJsonWriter failed(clock);
    EXPECT_FALSE(failed.Open(dir / "missing/folder/t.json", kBuildInfo, "d"));
    EXPECT_FALSE(failed.Open("", kBuildInfo, "d"));
    TraceBatch batch = EveryKind();
    EXPECT_TRUE(failed.WriteBatch(batch));
    EXPECT_TRUE(failed.Uninit());
}

TEST(CompactJsonWriterTest, ModuleIdsApplyFromTheSameBatchOn) {
    TempDir dir;
    TraceBatch first;
    Add(first, TracingEventV1{kStart, "e", "unknown", "", "", ""});
    TraceBatch second;
    Add(second, TracingModuleV1{3, "unknown", 1, 1});
    Add(second, TracingEventV1{kStart, "e2", "", "unknown", "", ""});
    const std::string text = TempDir::ReadFile(WriteFile(dir, {&first, &second}, FixedClock()));
    EXPECT_NE(text.find("{\"t\":\"e1\",\"ts\":0,\"na\":\"e\",\"sn\":\"unknown\"},"), std::string::npos);
    EXPECT_NE(text.find("{\"t\":\"e1\",\"ts\":0,\"na\":\"e2\",\"dm\":3},"), std::string::npos);
}

}  // namespace
}  // namespace Vesk::Client
