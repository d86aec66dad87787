#include <gtest/gtest.h>

#include <cfloat>
#include <map>
#include <string>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/failures/failure.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "foundation/telemetry/logging_api.h"
#include "foundation/telemetry/metrics_system.h"
#include "foundation/telemetry/structured_logging.h"

namespace Vesk {
namespace {

// A manager with the logging API declared, a process logger for the test's duration, and calls
// through the registry as the local API makes them.
class LoggingApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::Create();
        Logger::SetMinimumLevel(kLogLevelOkay);
        api.Declare(&manager, &metrics);
        manager.Subscribe("OnLog", 7, [this](const BindingProperty& value) { events.push_back(value); });
    }
    void TearDown() override {
        Call("LoggingStop");
        Logger::Release();
    }

    BindingResult Call(const char* name, const std::vector<BindingProperty>& values = {}) {
        BindingFunction* function = manager.FindFunction(name);
        if (function == nullptr) {
            ADD_FAILURE() << "no function " << name;
            return BindingResult();
        }
        std::vector<const BindingProperty*> arguments;
        for (const BindingProperty& value : values) arguments.push_back(&value);
        BindingResult status;
        void* block = function->caller->PrepareArguments(status, arguments);
        if (!status.ok) {
            function->caller->FreeArguments(block);
            return status;
        }
        BindingResult result = manager.CallFunction(*function, block, nullptr);
        function->caller->FreeArguments(block);
        return result;
    }

    static BindingProperty Text(const char* text) {
        BindingProperty value;
        value.SetString(text);
        return value;
    }
    static int32_t EnumNumber(const BindingProperty& value) {
        static const TypedEnumValue kNone{-1, nullptr};
        return value.GetEnumOr(kNone).value;
    }
    static BindingProperty Flag(bool flag) {
        BindingProperty value;
        value.SetBool(flag);
        return value;
    }

    std::vector<std::string> EventMessages() const {
        std::vector<std::string> messages;
        for (const BindingProperty& event : events) messages.push_back(event.GetMember("message").ToString());
        return messages;
    }

    BindingManager manager;
    MetricsSystem metrics{1000, false};
    LoggingApi api;
    std::vector<BindingProperty> events;
};

TEST_F(LoggingApiTest, DeclarationsCarryTheirTextsAndTags) {
    struct Row {
        const char* function;
        const char* description;
        bool threadSafe;
        size_t arguments;
    };
    for (const Row& row : std::vector<Row>{{"LoggingStart", "Initializes the logging system.", false, 2},
                                           {"LoggingGetEntries", "Gets all buffered log entries since the last call.", false, 0},
                                           {"LoggingStop", "Finalizes the logging system.", false, 0},
                                           {"LoggingMetrics", "Returns all metrics", true, 0},
                                           {"LoggingMetricsMetadata", "Returns metadata for all metrics", true, 0}}) {
        SCOPED_TRACE(row.function);
        const BindingFunction* function = manager.FindFunction(row.function);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->description, row.description);
        EXPECT_EQ(function->threadSafe, row.threadSafe);
        EXPECT_EQ(function->tags, (std::vector<std::string>{"core", "logging"}));
        EXPECT_EQ(function->arguments.size(), row.arguments);
    }
    const BindingFunction* start = manager.FindFunction("LoggingStart");
    EXPECT_EQ(start->arguments[0].name, "buffered");
    EXPECT_TRUE(start->arguments[0].optional);
    EXPECT_EQ(start->arguments[1].name, "severity");
    EXPECT_EQ(start->arguments[1].type.declaration, manager.FindTypeByName("LogSeverityLevels"));
    const BindingEvent* onLog = manager.FindEvent("OnLog");
    ASSERT_NE(onLog, nullptr);
    EXPECT_EQ(onLog->description, "Fired when a entry of sufficient severity is logged.");
    EXPECT_EQ(onLog->payloadType, manager.FindTypeByName("LogEvent"));
    for (const char* type : {"LogSeverityLevels", "MetricPriority", "MetricType", "MetricDataType", "AggregationType",
                             "LogEvent", "MetricMetadataPagerDutyNotification", "MetricMetadataHipchatNotification",
                             "MetricMetadataNotify", "MetricMetadataAlert", "MetricMetadata"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(manager.HasType(type));
        EXPECT_EQ(manager.FindTypeByName(type)->tags, (std::vector<std::string>{"core", "logging"}));
    }
    const BindingType* levels = manager.FindTypeByName("LogSeverityLevels");
    EXPECT_EQ(levels->values.at("Warning").number, 1);
    EXPECT_EQ(levels->values.at("Okay").description, "Progress nominal (used for INFO and TRACE)");
    EXPECT_EQ(manager.FindTypeByName("MetricDataType")->values.at("bool").number, 4);
}

TEST_F(LoggingApiTest, StartWithoutArgumentsStreamsWarningsAndKeepsNothing) {
    ASSERT_TRUE(Call("LoggingStart").ok);
    LogMessage(kLogLevelOkay, kLogCategoryGen, "quiet");
    LogMessage(kLogLevelWarning, kLogCategoryGen, "warned %d", 1);
    LogMessage(kLogLevelError, kLogCategoryDbg, "failed");
    LogMessage(kLogLevelAlways, 0, "always");
    EXPECT_EQ(EventMessages(), (std::vector<std::string>{"warned 1", "failed", "always"}));
    EXPECT_EQ(EnumNumber(events[1].GetMember("severity")), 2);
    BindingResult entries = Call("LoggingGetEntries");
    ASSERT_TRUE(entries.ok);
    EXPECT_TRUE(entries.value.IsCollection());
    EXPECT_EQ(entries.value.GetSize(), 0u);
}

TEST_F(LoggingApiTest, SecondStartChangesTheLevelButNotBuffering) {
    ASSERT_TRUE(Call("LoggingStart", {Flag(true), Text("Error")}).ok);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "dropped");
    LogMessage(kLogLevelError, kLogCategoryGen, "kept");
    ASSERT_TRUE(Call("LoggingStart", {Flag(false), Text("Okay")}).ok);
    LogMessage(kLogLevelOkay, kLogCategoryGen, "abc\n");
    LogMessage(kLogLevelOkay, kLogCategoryGen, "\r\n");
    EXPECT_EQ(EventMessages(), (std::vector<std::string>{"kept", "abc", "\r\n"}));

    BindingResult first = Call("LoggingGetEntries");
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.value.GetSize(), 3u);  // still buffered
    EXPECT_EQ(first.value.GetElement(1).GetMember("message").ToString(), "abc");
    EXPECT_EQ(EnumNumber(first.value.GetElement(1).GetMember("severity")), 0);
    EXPECT_EQ(Call("LoggingGetEntries").value.GetSize(), 0u);
}

TEST_F(LoggingApiTest, BadArgumentsAreRefusedWithoutStarting) {
    BindingResult result = Call("LoggingStart", {Flag(true), Text("Loud")});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.GetErrorMessage().empty());
    LogMessage(kLogLevelError, kLogCategoryGen, "nobody listens");
    EXPECT_TRUE(events.empty());
}

TEST_F(LoggingApiTest, FullBufferIsEmptiedBeforeTheNextEntry) {
    ASSERT_TRUE(Call("LoggingStart", {Flag(true)}).ok);
    struct Row {
        int logged;
        size_t kept;
        const char* last;
    };
    for (const Row& row : std::vector<Row>{{999, 999, "entry 998"}, {1000, 1000, "entry 999"}, {1001, 1, "entry 1000"}}) {
        SCOPED_TRACE(row.logged);
        Call("LoggingGetEntries");
        for (int i = 0; i < row.logged; ++i) LogMessage(kLogLevelWarning, kLogCategoryGen, "entry %d", i);
        BindingResult entries = Call("LoggingGetEntries");
        ASSERT_EQ(entries.value.GetSize(), row.kept);
        EXPECT_EQ(entries.value.GetElement(row.kept - 1).GetMember("message").ToString(), row.last);
    }
}

TEST_F(LoggingApiTest, InvalidUtf8ArrivesAsAMarker) {
    ASSERT_TRUE(Call("LoggingStart", {Flag(true)}).ok);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "bad \xC3\x28 text");
    EXPECT_EQ(EventMessages(), (std::vector<std::string>{"<Invalid UTF-8>"}));
}

TEST_F(LoggingApiTest, SubscriberThatLogsDoesNotRecurse) {
    int calls = 0;
    manager.Subscribe("OnLog", 8, [&calls](const BindingProperty&) {
        ++calls;
        LogMessage(kLogLevelWarning, kLogCategoryGen, "from the subscriber");
    });
    ASSERT_TRUE(Call("LoggingStart", {Flag(true)}).ok);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "outer");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Call("LoggingGetEntries").value.GetSize(), 2u);  // both entries are kept
}

TEST_F(LoggingApiTest, StopDetachesAndGetEntriesWithoutStreamIsEmpty) {
    EXPECT_TRUE(Call("LoggingStop").ok);  // no stream: nothing happens
    ASSERT_TRUE(Call("LoggingStart", {Flag(true)}).ok);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "before");
    ASSERT_TRUE(Call("LoggingStop").ok);
    LogMessage(kLogLevelWarning, kLogCategoryGen, "after");
    EXPECT_EQ(EventMessages(), (std::vector<std::string>{"before"}));
    BindingResult entries = Call("LoggingGetEntries");
    EXPECT_TRUE(entries.ok);
    EXPECT_EQ(entries.value.GetSize(), 0u);
}

TEST_F(LoggingApiTest, MetricsHoldsNestedAndFlatForms) {
    AddOrUpdateIntegerMetric(metrics, "net", "http", "requests", 3);
    BindingResult result = Call("LoggingMetrics");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value.GetMember("net.http.requests").GetSignedOr(0), 3);
    EXPECT_EQ(result.value.GetMember("net").GetMember("http").GetMember("requests").GetSignedOr(0), 3);
}

TEST_F(LoggingApiTest, MetricsMetadataDropsUnsetAlertBounds) {
    Core::MetricMetadata described;
    described.prettyName = "Requests";
    described.priority = Core::MetricPriority::High;
    Core::MetricMetadataAlert unset;
    unset.level = "warn";
    Core::MetricMetadataAlert bounded;
    bounded.min = 1.0;
    bounded.max = 5.0;
    described.alerts = {unset, bounded};
    metrics.SetMetadata("net.http.requests", described);
    metrics.SetMetadata("short", Core::MetricMetadata());

    BindingResult result = Call("LoggingMetricsMetadata");
    ASSERT_TRUE(result.ok);
    const BindingProperty& value = result.value.GetMember("net").GetMember("http").GetMember("requests");
    ASSERT_TRUE(value.IsStructure());
    EXPECT_EQ(value.GetMember("pretty_name").ToString(), "Requests");
    EXPECT_EQ(EnumNumber(value.GetMember("priority")), 2);
    EXPECT_EQ(value.GetMember("period").GetIntegerOr(0), 60);
    EXPECT_FALSE(value.HasMember("sample_window_ms"));
    const BindingProperty& alerts = value.GetMember("alerts");
    ASSERT_EQ(alerts.GetSize(), 2u);
    EXPECT_FALSE(alerts.GetElement(0).HasMember("min"));
    EXPECT_FALSE(alerts.GetElement(0).HasMember("max"));
    EXPECT_EQ(alerts.GetElement(1).GetMember("min").GetDoubleOr(0), 1.0);
    EXPECT_EQ(alerts.GetElement(1).GetMember("max").GetDoubleOr(0), 5.0);
    EXPECT_TRUE(result.value.GetMember("short").IsStructure());
}

// A structured target that records what reaches it.
class RecordingStructuredTarget : public StructuredLogTarget {
public:
    RecordingStructuredTarget() { EnableWriteHook(); }
    ~RecordingStructuredTarget() override {
        if (IsAttached()) DetachLocked();
    }
    const char* GetName() const override { return "StructuredLogTargetRecorder"; }
    bool Write(const LogEntry& entry) override {
        plain.push_back(entry.message);
        return true;
    }
    void WriteStructured(LogLevel level, const std::string& message, const FailureDetailMap& fields) override {
        structured.push_back(message);
        levels.push_back(level);
        fieldCounts.push_back(fields.size());
        lastFields = fields;
    }
    std::vector<std::string> plain;
    std::vector<std::string> structured;
    std::vector<LogLevel> levels;
    std::vector<size_t> fieldCounts;
    FailureDetailMap lastFields;
};

TEST_F(LoggingApiTest, StructuredEntriesReachStructuredTargetsEvenWhenTheLoggerMutesThem) {
    RecordingStructuredTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = kLogLevelOkay;
    target.ApplySettings(settings);
    Logger::SetMutedCategories(kLogCategoryXtr);

    FailureDetailMap verbose;
    verbose["verbosity_int"] = FailureDetail(2);
    LogStructured(kLogLevelWarning, verbose, "verbose");
    FailureDetailMap plain;
    plain["verbosity_int"] = FailureDetail(0);
    LogStructured(kLogLevelWarning, plain, "plain");
    EXPECT_EQ(target.plain, (std::vector<std::string>{"plain"}));  // the logger dropped "verbose"
    EXPECT_EQ(target.structured, (std::vector<std::string>{"verbose", "plain"}));

    // A target muting "STR" gets no structured entry.
    target.SetCategoryMasks(0, kLogCategoryStr);
    LogStructured(kLogLevelWarning, plain, "muted");
    EXPECT_EQ(target.structured.size(), 2u);
    target.SetCategoryMasks(0, 0);

    Failure failure("Thing {what} failed", "x");
    failure.SetCode(5);
    const Failure& same = failure.Log(kLogLevelError);
    EXPECT_EQ(&same, &failure);
    ASSERT_EQ(target.structured.size(), 3u);
    EXPECT_EQ(target.structured[2], "Thing x failed");
    EXPECT_EQ(target.levels[2], kLogLevelError);
    EXPECT_EQ(target.fieldCounts[2], 2u);  // "what" and "failureCode_int"
    Logger::SetMutedCategories(kLogCategoryXtr);
}

// A template and its arguments make one structured line: the filled template is the message, each
// named argument a field of its own kind.
TEST_F(LoggingApiTest, TemplatesMakeAMessageAndTypedFields) {
    RecordingStructuredTarget target;
    LogTargetSettings settings;
    settings.minimumLevel = kLogLevelOkay;
    target.ApplySettings(settings);
    const auto kinds = [&] {
        std::map<std::string, std::string> seen;
        for (const auto& [name, detail] : target.lastFields) {
            switch (detail.kind) {
            case FailureDetailKind::Bool: seen[name] = detail.boolValue ? "bool true" : "bool false"; break;
            case FailureDetailKind::Signed: seen[name] = "signed " + std::to_string(detail.signedValue); break;
            case FailureDetailKind::Unsigned: seen[name] = "unsigned " + std::to_string(detail.unsignedValue); break;
            case FailureDetailKind::String: seen[name] = "text " + detail.text; break;
            default: seen[name] = "other"; break;
            }
        }
        return seen;
    };
    const char* noText = nullptr;
    const std::string reason = "disk full";
    const std::string cut(5000, 'x');

    LogStructuredTemplate(kLogLevelWarning, "Loading saved configs failed: {failure_reason}{#error_name!}", reason.c_str(),
                          "load_saved_client_config");
    EXPECT_EQ(target.structured.back(), "Loading saved configs failed: disk full");
    EXPECT_EQ(target.levels.back(), kLogLevelWarning);
    EXPECT_EQ(kinds(), (std::map<std::string, std::string>{{"failure_reason", "text disk full"},
                                                           {"error_name_str", "text load_saved_client_config"}}));

    LogStructuredTemplate(kLogLevelAlways, "{#count} of {#limit} for {who}: {#a} {#b} {what}", int64_t{-3}, uint64_t{7},
                          std::string("me"), true, false, std::string("ok"));
    EXPECT_EQ(target.structured.back(), "-3 of 7 for me: true false ok");
    EXPECT_EQ(kinds(), (std::map<std::string, std::string>{{"count_int", "signed -3"},
                                                           {"limit_int", "unsigned 7"},
                                                           {"who", "text me"},
                                                           {"a_bool", "bool true"},
                                                           {"b_bool", "bool false"},
                                                           {"what", "text ok"}}));

    // printf and positional directives take arguments in turn and make no field; "%%" is a "%".
    LogStructuredTemplate(kLogLevelError, "Updated %s config for %s (100%%)", "public", "app");
    EXPECT_EQ(target.structured.back(), "Updated public config for app (100%)");
    EXPECT_TRUE(target.lastFields.empty());

    LogStructuredTemplate(kLogLevelOkay, "Missing {value}", noText);
    EXPECT_EQ(target.structured.back(), "Missing (null)");
    EXPECT_EQ(kinds(), (std::map<std::string, std::string>{{"value", "text (null)"}}));

    LogStructuredTemplate(kLogLevelOkay, "{long}", cut);
    EXPECT_EQ(target.structured.back(), cut.substr(0, 4095));
}

}  // namespace
}  // namespace Vesk
