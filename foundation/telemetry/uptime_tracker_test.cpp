#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/telemetry/app_module_uptime_notifier.h"
#include "foundation/telemetry/operation_sli_fields.h"
#include "foundation/telemetry/sli_sink.h"
#include "foundation/telemetry/uptime_tracker.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
namespace {

// A tracker on a hand-driven clock (seconds; epoch milliseconds follow as 1e6 + seconds * 1000).
class ManualClockTracker : public UptimeTracker {
public:
    ManualClockTracker() : UptimeTracker(300.0, AString("Prefix")) {}
    double NowSeconds() override { return now; }
    int64_t NowEpochMs() override { return 1'000'000 + static_cast<int64_t>(now * 1000); }
    double now = 0.0;
};

std::string Text(const AString& text) { return std::string(text.Data(), text.Length()); }

struct Step {
    double at;
    char what;  // 's' success, 'f' failure, 'r' report
    const char* text = "";
};

struct Credited {
    double success;
    double failure;
};

TEST(UptimeTrackerTest, CreditingWindows) {
    struct Row {
        const char* label;
        std::vector<Step> steps;
        std::vector<Credited> reports;  // one per 'r' with an entry; {-1, -1} for no entry
    };
    const std::vector<Row> rows = {
        {"success credited up to the report", {{10, 's'}, {110, 'r'}}, {{100, 0}}},
        {"validity period caps the credit", {{0, 's'}, {1000, 'r'}}, {{300, 0}}},
        {"cap spans reports", {{0, 's'}, {200, 'r'}, {400, 'r'}, {500, 'r'}}, {{200, 0}, {100, 0}, {-1, -1}}},
        {"state changes split the time", {{0, 'f', "e"}, {50, 's'}, {120, 'r'}}, {{70, 50}}},
        {"a later notification restarts validity", {{0, 's'}, {250, 's'}, {700, 'r'}}, {{550, 0}}},
        {"no notification yet credits nothing", {{5, 'r'}}, {{-1, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ManualClockTracker tracker;
        tracker.Start();
        size_t reportIndex = 0;
        for (const Step& step : row.steps) {
            tracker.now = step.at;
            if (step.what == 's') {
                tracker.NotifySuccess(AString("op"));
            } else if (step.what == 'f') {
                tracker.NotifyFailure(AString("op"), AString(step.text));
            } else {
                UptimeReport report;
                tracker.TakeReport(report);
                ASSERT_LT(reportIndex, row.reports.size());
                const Credited& expected = row.reports[reportIndex++];
                if (expected.success < 0) {
                    EXPECT_EQ(report.entries.size(), 0u);
                    continue;
                }
                ASSERT_EQ(report.entries.size(), 1u);
                EXPECT_EQ(Text(report.entries[0].operationKey), "Prefix.op");
                EXPECT_DOUBLE_EQ(report.entries[0].successSeconds, expected.success);
                EXPECT_DOUBLE_EQ(report.entries[0].failureSeconds, expected.failure);
            }
        }
        EXPECT_EQ(reportIndex, row.reports.size());
    }
}

TEST(UptimeTrackerTest, ReportWindowsAndFailureTexts) {
    ManualClockTracker tracker;
    tracker.now = 1;
    tracker.Start();
    tracker.NotifyFailure(AString("op"), AString("first"));
    tracker.now = 2;
    tracker.NotifyFailure(AString("op"), AString("second"));
    tracker.now = 3;
    tracker.NotifySuccess(AString("op"));
    tracker.now = 10;
    UptimeReport report;
    tracker.TakeReport(report);
    EXPECT_EQ(report.startEpochMs, 1'001'000);
    EXPECT_EQ(report.endEpochMs, 1'010'000);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(Text(report.entries[0].firstFailureText), "first");
    EXPECT_EQ(Text(report.entries[0].latestFailureText), "second");
    EXPECT_DOUBLE_EQ(report.entries[0].failureSeconds, 2);
    EXPECT_DOUBLE_EQ(report.entries[0].successSeconds, 7);

    // A window without failure time clears the texts.
    tracker.now = 20;
    tracker.TakeReport(report);
    EXPECT_EQ(report.startEpochMs, 1'010'000);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_TRUE(report.entries[0].firstFailureText.IsEmpty());
    EXPECT_TRUE(report.entries[0].latestFailureText.IsEmpty());
}

TEST(UptimeTrackerTest, ApplicationTracker) {
    std::unique_ptr<UptimeTracker> tracker = CreateApplicationUptimeTracker();
    tracker->NotifySuccess(AString("check"));
    UptimeReport report;
    tracker->TakeReport(report);
    EXPECT_GT(report.startEpochMs, 0);  // started at creation
    EXPECT_GE(report.endEpochMs, report.startEpochMs);
    for (const UptimeReportEntry& entry : report.entries)
        EXPECT_EQ(Text(entry.operationKey), "ClientSideAvailability.check");
}

class RecordingSink : public SliSink {
public:
    void Write(const SliRecord& record) override { records.push_back(record); }
    std::vector<SliRecord> records;
};

TEST(SliSinkTest, DefaultsYieldToTheRecordsOwnValues) {
    RecordingSink last;
    SliDefaultTagsSink sink(&last);
    sink.SetDefaultLabel(AString("qzv_patch_version"), AString("1.2"));
    sink.SetDefaultInteger(AString("n"), 1);
    sink.SetDefaultText(AString("t"), AString("default"));
    SliRecord record;
    record.sliName = "sli";
    record.labels.Set(AString("os_platform"), AString("mine"));
    record.labels.Set(AString("a_label"), AString("x"));
    record.integerDiagnostics.Set(AString("n"), 2);
    sink.Write(record);
    ASSERT_EQ(last.records.size(), 1u);
    const SliRecord& out = last.records[0];
    EXPECT_EQ(Text(out.sliName), "sli");
    std::vector<std::string> labelNames;
    for (const auto& pair : out.labels) labelNames.push_back(Text(pair.first));
    EXPECT_EQ(labelNames, (std::vector<std::string>{"a_label", "os_platform", "qzv_patch_version"}));
    EXPECT_EQ(Text(*out.labels.Find(AString("os_platform"))), "mine");
    EXPECT_EQ(*out.integerDiagnostics.Find(AString("n")), 2);
    EXPECT_EQ(Text(*out.textDiagnostics.Find(AString("t"))), "default");

    // Without its own label the record gets the platform default.
    sink.Write(SliRecord());
    EXPECT_EQ(Text(*last.records[1].labels.Find(AString("os_platform"))), "linux");
}

TEST(SliSinkTest, EventValueAndUptimeReport) {
    std::vector<std::pair<std::string, BindingProperty>> sent;
    SliEventSink events([&sent](const char* name, BindingProperty& value) { sent.emplace_back(name, value); },
                        AString("qzvpc__universal_sli_count"));
    UptimeReport report;
    report.startEpochMs = 100;
    report.endEpochMs = 200;
    UptimeReportEntry entry;
    entry.operationKey = "Prefix.op";
    entry.successSeconds = 4;
    entry.failureSeconds = 1;
    entry.firstFailureText = "a";
    entry.latestFailureText = "b";
    report.entries.PushBack(std::move(entry));
    report.entries.PushBack(UptimeReportEntry());
    events.ReportUptime(report);

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "qzvpc__universal_sli_count");
    const BindingProperty& value = sent[0].second;
    EXPECT_EQ(value.GetMember("sli_name").ToString(), "Prefix.op");
    EXPECT_EQ(value.GetMember("idempotency_key").ToString().size(), 36u);
    EXPECT_NE(value.GetMember("idempotency_key").ToString(),
              sent[1].second.GetMember("idempotency_key").ToString());
    EXPECT_EQ(value.GetMember("successes").GetDoubleOr(0), 4.0);
    EXPECT_EQ(value.GetMember("failures").GetDoubleOr(0), 1.0);
    EXPECT_EQ(value.GetMember("start_time_epoch_ms").GetSignedOr(0), 100);
    EXPECT_EQ(value.GetMember("end_time_epoch_ms").GetSignedOr(0), 200);
    EXPECT_EQ(value.GetMember("diagnostics.first_failure_info").ToString(), "a");
    EXPECT_EQ(value.GetMember("diagnostics.latest_failure_info").ToString(), "b");
    EXPECT_EQ(value.GetSize(), 8u);  // no labels

    SliRecord typed;
    typed.labels.Set(AString("l"), AString("v"));
    typed.boolDiagnostics.Set(AString("b"), true);
    typed.doubleDiagnostics.Set(AString("d"), 0.5);
    BindingProperty built;
    BuildSliEventValue(typed, built);
    EXPECT_EQ(built.GetMember("labels.l").ToString(), "v");
    EXPECT_TRUE(built.GetMember("diagnostics.b").GetBoolOr(false));
    EXPECT_EQ(built.GetMember("diagnostics.d").GetDoubleOr(0), 0.5);
    EXPECT_FALSE(built.HasMember("labels"));  // dotted names are single members
}

// Records what a module's notifier posts.
struct PostedRequest {
    std::string route;
    std::string name;
    std::string message;
};

TEST(OperationSLIFieldsTest, ChecksThroughTheModuleNotifier) {
    struct Row {
        const char* label;
        int32_t gotStatus;
        int32_t status;
        double seconds;
        const char* error;
        std::vector<std::string> expected;  // "S name" or "F name: message"
    };
    const std::string base = "edge.get-thing";
    const std::vector<Row> rows = {
        {"all good", 1, 200, 0.5, "", {"S .got-http-status", "S .acceptable-http-status", "S .acceptable-latency", "S "}},
        {"no status and slow",
         0,
         0,
         2.0,
         "Timeout",
         {"F .got-http-status: Did not receive http status: Timeout", "F .acceptable-latency: Exceeded acceptable latency. Took 2.000s",
          "F : Did not receive http status: Timeout, Exceeded acceptable latency. Took 2.000s"}},
        {"bad status",
         1,
         404,
         0.25,
         "",
         {"S .got-http-status", "F .acceptable-http-status: 404: Not Found", "S .acceptable-latency", "F : 404: Not Found"}},
        {"latency equal to the limit fails",
         1,
         204,
         1.5,
         "",
         {"S .got-http-status", "S .acceptable-http-status", "F .acceptable-latency: Exceeded acceptable latency. Took 1.500s",
          "F : Exceeded acceptable latency. Took 1.500s"}},
    };
    OperationSLIFields fields;
    fields.prefix = "edge";
    fields.name = "get-thing";
    fields.criteria.acceptableLatencySeconds = 1.5;
    fields.criteria.acceptableStatuses = {200, 204};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<PostedRequest> posted;
        AppModuleUptimeNotifier notifier([&posted](const char* route, const BindingProperty& body) {
            posted.push_back({route, body.GetMember("name").ToString(),
                              body.GetMember("message").ToString()});
        });
        fields.Report(EdgeRequestOutcome(row.gotStatus, row.status, row.seconds, AString(row.error)), notifier);
        std::vector<std::string> seen;
        for (const PostedRequest& request : posted) {
            ASSERT_EQ(request.name.compare(0, base.size(), base), 0);
            const std::string suffix = request.name.substr(base.size());
            if (request.route == "/telemetry/v3/uptime-tracking/notify-success") {
                seen.push_back("S " + suffix);
                EXPECT_TRUE(request.message.empty());
            } else {
                EXPECT_EQ(request.route, "/telemetry/v3/uptime-tracking/notify-failure");
                seen.push_back("F " + suffix + ": " + request.message);
            }
        }
        EXPECT_EQ(seen, row.expected);
    }
}

TEST(OperationSLIFieldsTest, StatusHashIsFnv1aOverTheFourBytes) {
    // FNV-1a 64 of the bytes c8 00 00 00 (200, little-endian).
    uint64_t expected = 14695981039346656037ull;
    for (unsigned char byte : {0xc8, 0x00, 0x00, 0x00}) {
        expected ^= byte;
        expected *= 1099511628211ull;
    }
    EXPECT_EQ(HttpStatusHash()(200), static_cast<size_t>(expected));
    EXPECT_STREQ(HttpStatusReasonPhrase(503), "Service Unavailable");
    EXPECT_STREQ(HttpStatusReasonPhrase(799), "Unknown");
}

}  // namespace
}  // namespace Vesk
