#include "modules/tracing/trace_session.h"

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "foundation/files/file_provider.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "gtest/gtest.h"
#include "modules/tracing/testing/trace_test_support.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Testing::ExpectValidJsonFile;
using Vesk::Testing::TempDir;

std::vector<std::string> TraceFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts what reaches a consumer: step events by name, and the number of batches that held any.
class CountingConsumer : public TracingWriter {
public:
    CountingConsumer(std::mutex& m, std::multiset<std::string>& s, std::atomic<int>& u)
        : TracingWriter("Counting"), mutex(m), seen(s), uninits(u) {}
    bool AddTracingData(const TraceBatch& batch) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& r : batch.List<TracingStepEventV1>())
            seen.insert(r.name);
        return true;
    }
    bool Uninit() override {
        ++uninits;
        return true;
    }

private:
    std::mutex& mutex;
    std::multiset<std::string>& seen;
    std::atomic<int>& uninits;
};

// Concatenation without the temporaries that trip the compiler's overlap warning.
std::string Cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts)
        out += part;
    return out;
}

TraceSessionSettings SettingsIn(const TempDir& dir) {
    // Pruning lists the folder through the process's disk provider, as start-up sets it.
    static DiskFileProvider disk;
    if (GetDefaultFileProvider() == nullptr)
        SetDefaultFileProvider(&disk);
    TraceSessionSettings settings;
    settings.traceFolder = dir.Path() + "/";
    settings.applicationName = "VeskClient";
    settings.buildInformation = "{\"AppName\": \"VeskClient\"}";
    return settings;
}

TEST(TraceSessionTest, OneValidTraceFilePerRunWithEveryPendingRecord) {
    TempDir dir;
    std::string attachment;
    {
        auto settings = SettingsIn(dir);
        settings.addCrashReportAttachment = [&](const std::string& path) { attachment = path; };
        TraceSession session(settings);
        // Appended before the worker's first pass and right before the stop: all reach the file.
        session.TraceCriticalFlowEvent("DIRECTLAUNCH_LAUNCH", true, std::string());
        session.TraceModule(TracingModuleV1{1, "tracing", 1, 5});
        BindingProperty details = BindingProperty::NewStructure();
        session.RecordEvent("DIRECTLAUNCH_READY", "VQE-1", details);
        NonTimingEventV1 memory{1, "ux-memory-info-total-free", "10", "Bytes"};
        session.AddNonTimingEvent(std::move(memory));
    }
    const auto files = TraceFiles(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(Cat({"_", std::to_string(::getpid()), "_VeskClient-tracing.json"}))) << files[0];
    EXPECT_EQ(attachment, dir / files[0]);
    ExpectValidJsonFile(dir / files[0]);
    BindingResult parsed = ParseJsonToBindingProperty(TempDir::ReadFile(dir / files[0]));
    ASSERT_TRUE(parsed.IsOk());
    const std::string text = TempDir::ReadFile(dir / files[0]);
    EXPECT_NE(text.find("{\"t\":\"cf1\",\"ts\":"), std::string::npos);
    EXPECT_NE(text.find("\"en\":\"DIRECTLAUNCH_READY\",\"sc\":0,\"fl\":0,\"dds\":\"VQE-1 {}\""), std::string::npos);
    EXPECT_NE(text.find("\"et\":\"normal\""), std::string::npos);
    EXPECT_EQ(text.find("\"ts\":1,"), std::string::npos);  // the non-timing event was re-stamped
}

TEST(TraceSessionTest, DisabledTracingPrunesButWritesNoFile) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.WriteFile(Cat({"2020-01-0", std::to_string(i + 1), "_1_VeskClient-tracing.json"}), "{}");
        struct utimbuf times {
            1'600'000'000 + i * 100, 1'600'000'000 + i * 100
        };
        ::utime(path.c_str(), &times);
    }
    dir.WriteFile("other.json", "{}");
    auto settings = SettingsIn(dir);
    settings.enabled = false;
    settings.maxFileCount = 2;
    { TraceSession session(settings); }
    EXPECT_EQ(TraceFiles(dir.Path()), (std::vector<std::string>{"2020-01-02_1_VeskClient-tracing.json",
                                                                "2020-01-03_1_VeskClient-tracing.json", "other.json"}));
}

TEST(TraceSessionTest, MaxFileCountZeroKeepsOneOldFile) {
    TempDir dir;
    dir.WriteFile("2020-01-01_1_VeskClient-tracing.1.json", "{}");
    const std::string older = dir.WriteFile("2019-01-01_1_VeskClient-tracing.json", "{}");
    struct utimbuf times {
        1'500'000'000, 1'500'000'000
    };
    ::utime(older.c_str(), &times);
    auto settings = SettingsIn(dir);
    settings.maxFileCount = 0;
    { TraceSession session(settings); }
    const auto files = TraceFiles(dir.Path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::count(files.begin(), files.end(), "2020-01-01_1_VeskClient-tracing.1.json"), 1);
}

TEST(TraceSessionTest, EightProducersEveryRecordReachesTheConsumerOnce) {
    TempDir dir;
    std::mutex mutex;
    std::multiset<std::string> seen;
    std::atomic<int> uninits{0};
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    {
        auto settings = SettingsIn(dir);
        settings.addConsumers = [&](std::vector<std::unique_ptr<TracingWriter>>& consumers, const TraceClock&) {
            consumers.push_back(std::make_unique<CountingConsumer>(mutex, seen, uninits));
        };
        TraceSession session(settings);
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&session, t] {
                for (int i = 0; i < kPerThread; ++i)
                    session.TraceStepEvent(Cat({std::to_string(t), ":", std::to_string(i)}), static_cast<uint32_t>(t));
            });
        }
        for (auto& producer : producers)
            producer.join();
        EXPECT_EQ(session.GetDroppedRecordCount(), 0u);
    }
    EXPECT_EQ(uninits.load(), 1);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

TEST(TraceSessionTest, FullPendingBatchDropsAndCounts) {
    TempDir dir;
    std::mutex mutex;
    std::multiset<std::string> seen;
    std::atomic<int> uninits{0};
    uint64_t dropped = 0;
    {
        auto settings = SettingsIn(dir);
        settings.enabled = true;
        settings.maxPendingRecords = 5;
        settings.addConsumers = [&](std::vector<std::unique_ptr<TracingWriter>>& consumers, const TraceClock&) {
            consumers.push_back(std::make_unique<CountingConsumer>(mutex, seen, uninits));
        };
        TraceSession session(settings);
        for (int i = 0; i < 200; ++i)
            session.TraceStepEvent(Cat({"s", std::to_string(i)}), 1);
        dropped = session.GetDroppedRecordCount();
    }
    EXPECT_EQ(seen.size() + dropped, 200u);
    EXPECT_GT(dropped, 0u);
}

TEST(TraceSessionTest, WithoutItsFileTracingStillFeedsTelemetryAndCriticalFlows) {
    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> sent;
    std::string attachment;
    Testing::StartupLogCapture log;
    {
        auto settings = SettingsIn(dir);
        settings.traceFolder = dir / "no-such-folder/";  // the trace file cannot be created there
        settings.telemetrySink = [&](const std::string& eventName, const std::vector<std::pair<std::string, std::string>>&) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(eventName);
        };
        settings.addCrashReportAttachment = [&](const std::string& path) { attachment = path; };
        TraceSession session(settings);
        const uint64_t now = TraceNowMicros();
        session.BeginTimeSeriesEvent(TimeSeriesEventBeginV1{now, "store-loaded"});
        session.EndTimeSeriesEvent(TimeSeriesEventEndV1{now + 2500, "store-loaded", std::nullopt});
        session.TraceCriticalFlowEvent("BE_LOGIN_COMPLETE", true, std::string());
    }  // the stop's last pass hands every record to the consumers
    EXPECT_TRUE(TraceFiles(dir.Path()).empty());
    EXPECT_EQ(attachment.rfind(dir / "no-such-folder/", 0), 0u) << attachment;
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "zjq-player-experience-duration"), 1);
    }
    const std::vector<Testing::CapturedLogLine> lines = log.Take();
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const Testing::CapturedLogLine& line) { return line.text.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Failed to Init CompactJsonWriter at " + dir / "no-such-folder/"));
    EXPECT_TRUE(logged("BE_LOGIN_COMPLETE.LOGIN.CF.STARTUP_FOUNDATION 14/15 payload=none"));
    EXPECT_FALSE(logged("No tracing writers."));
}

TEST(TraceSessionTest, MethodValuesFromVerbs) {
    const std::pair<const char*, int32_t> rows[] = {{"DELETE", 1}, {"get", 2},   {"Head", 3}, {"OPTIONS", 4},
                                                    {"patch", 5},  {"POST", 6},  {"put", 7},  {"BREW", 0},
                                                    {"", 0}};
    for (const auto& [verb, value] : rows) {
        SCOPED_TRACE(verb);
        EXPECT_EQ(TraceMethodFromVerb(verb), value);
    }
}

}  // namespace
}  // namespace Vesk::Client
