#include "app/scheduler_trace_writer.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/remote_app_module.h"
#include "foundation/clocks.h"
#include "foundation/files/file_provider.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;
using Step = SchedulerTraceWriter::FlowStep;

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void ExpectValidJson(const std::string& path, const std::string& text)
{
    BindingResult parsed = ParseJsonToBindingProperty(text);
    ASSERT_TRUE(parsed.IsOk()) << text;
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("jq -e .traceEvents '" + path + "' >/dev/null").c_str()), 0);
    }
}

TEST(SchedulerTraceWriterTest, WritesAValidDocumentWhateverTheNames)
{
    TempDir dir;
    const std::string path = dir / "scheduler.json";
    {
        SchedulerTraceWriter writer(path, true);
        ASSERT_TRUE(writer.IsOpen());
        writer.RegisterQueue(1, "Parallel");
        writer.RegisterThread(1, 1, "Dispatcher \"1\"");
        const std::string hostile = "GET /x\"},{\"name\":\"forged\n\x01\xff";
        const std::string data = "\"caller\":\"lobby\"";
        writer.JobQueued(1, 8, hostile, 0, false, 1, &data);
        writer.JobBegin(8, 1);
        writer.SpanBegin(8, 9, "Wait: " + hostile);
        writer.SpanEnd(8);
        writer.JobEnd(8);
        writer.JobQueued(1, 10, "qzv-login.tick", 0, false, 1, nullptr);  // quiet
        writer.JobBegin(10, 1);
        writer.JobEnd(10);
        writer.JobQueued(1, 11, "still running", 0, false, 1, nullptr);
        writer.JobBegin(11, 2);
        writer.SpanBegin(11, 0, "open span");
        writer.PhaseBegin("Init \"x\"", true);
        writer.PhaseEnd("Init \"x\"", true);
        writer.Wake("Main Thread waking Disp-02", 1, 2);  // left out: quieter
        writer.Finish();
        writer.Finish();
    }
    const std::string text = TempDir::ReadFile(path);
    ExpectValidJson(path, text);
    EXPECT_EQ(text.find("\"name\":\"forged\""), std::string::npos);
    EXPECT_NE(text.find("forged\\n\\u0001\xEF\xBF\xBD"), std::string::npos) << text;
    EXPECT_EQ(text.find("qzv-login.tick"), std::string::npos);
    EXPECT_EQ(text.find("\"scope\":\"wake\""), std::string::npos);
    EXPECT_NE(text.find("\"args\":{\"caller\":\"lobby\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"name\":\"still running\",\"cat\":\"netlog\",\"ph\":\"X\""), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"open span\",\"cat\":\"netlog\",\"ph\":\"X\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\":\"Start Phase - Init \\\"x\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"Job Queue 1 - Parallel\""), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n\"otherData\": { \"application\": \"veclient\", \"type\": \"app-trace\" },\n"));
    EXPECT_TRUE(text.ends_with("{}\n]\n}"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SchedulerTraceWriterTest, ClosedAtOnceHoldsOnlyTheFrame)
{
    TempDir dir;
    const std::string path = dir / "empty.json";
    SchedulerTraceWriter(path, false).Finish();
    const std::string text = TempDir::ReadFile(path);
    ExpectValidJson(path, text);
    EXPECT_EQ(Count(text, "\"ph\":\"i\""), 2u);
    EXPECT_EQ(Count(text, "\"ph\": \"M\""), 4u);
}

TEST(SchedulerTraceWriterTest, WithoutAFileEveryCallDoesNothing)
{
    TempDir dir;
    SchedulerTraceWriter none("", false);
    EXPECT_FALSE(none.IsOpen());
    none.JobQueued(1, 1, "a", 0, false, 1, nullptr);
    none.JobBegin(1, 1);
    none.JobEnd(1);
    none.Finish();
    SchedulerTraceWriter missing(dir / "no/such/folder/trace.json", false);
    EXPECT_FALSE(missing.IsOpen());
}

TEST(SchedulerTraceWriterTest, QuieterLeavesOutTickAndTimerJobsOnly)
{
    TempDir dir;
    const std::string path = dir / "quiet.json";
    {
        SchedulerTraceWriter writer(path, true);
        uint32_t id = 1;
        for (const char* name : {"Timer: refresh", "store.tick", "Ticket", "plain"}) {
            writer.JobQueued(1, id, name, 0, false, 1, nullptr);
            writer.JobBegin(id, 3);
            writer.JobEnd(id);
            ++id;
        }
    }
    const std::string text = TempDir::ReadFile(path);
    EXPECT_EQ(text.find("Timer: refresh"), std::string::npos);
    EXPECT_EQ(text.find("store.tick"), std::string::npos);
    EXPECT_EQ(Count(text, "\"name\":\"Ticket\""), 3u) << text;  // queued, begun, ran
    EXPECT_EQ(Count(text, "\"name\":\"plain\""), 3u);
}

TEST(SchedulerTraceWriterTest, SpansSplitTheRunAndTheFirstRunIsShifted)
{
    TempDir dir;
    const std::string path = dir / "spans.json";
    {
        SchedulerTraceWriter writer(path, false);
        writer.JobQueued(1, 5, "work", 0, false, 2, nullptr);  // due later: no queue wait shown
        writer.JobBegin(5, 4);
        writer.SpanBegin(5, 6, "Wait: GET /x");
        writer.SpanEnd(5);
        writer.JobEnd(5);
    }
    const std::string text = TempDir::ReadFile(path);
    ExpectValidJson(path, text);
    EXPECT_EQ(text.find("\"ph\":\"b\""), std::string::npos);
    // The run before the first span is shifted: ".1" after its start, and a zero duration stays plain.
    EXPECT_NE(text.find("\"name\":\"work\",\"cat\":\"netlog\",\"ph\":\"X\",\"ts\":"), std::string::npos);
    EXPECT_NE(text.find(".1,\"dur\":"), std::string::npos) << text;
    EXPECT_NE(text.find("\"cname\":\"generic_work\""), std::string::npos);
    // The whole job, then its last run.
    EXPECT_EQ(Count(text, "\"name\":\"work\",\"cat\":\"netlog\",\"ph\":\"X\""), 3u) << text;
}

TEST(SchedulerTraceWriterTest, AFlowFollowsAJobFromItsCallerAcrossThreads)
{
    TempDir dir;
    const std::string path = dir / "flow.json";
    {
        SchedulerTraceWriter writer(path, false);
        writer.JobQueued(1, 1, "caller", 0, false, 1, nullptr);
        writer.JobBegin(1, 2);
        writer.JobQueued(0, 2, "[Main Thread] callee", 1, false, 1, nullptr);  // its own flow
        writer.JobQueued(1, 3, "joined", 1, true, 1, nullptr);                 // joins the caller's flow
        writer.JobBegin(3, 5);
        writer.JobEnd(3);  // the owner writes the flow, not this job
        writer.JobEnd(1);
        writer.JobBegin(2, 1);
        writer.SpanBegin(2, 0, "Wait: x");
        writer.SpanEnd(2);
        writer.JobEnd(2);
    }
    const std::string text = TempDir::ReadFile(path);
    ExpectValidJson(path, text);
    // The callee's flow: emitted by the caller, begun, paused, resumed and finished on the main thread.
    EXPECT_NE(text.find("{\"name\":\"Emit - caller\",\"ph\":\"s\""), std::string::npos) << text;
    EXPECT_NE(text.find("{\"name\":\"Pause - [Main Thread] callee\",\"ph\":\"t\""), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"End - [Main Thread] callee\",\"cat\":\"netlog\",\"ph\":\"f\""),
              std::string::npos);
    // The caller's flow holds the joined job's run.
    EXPECT_NE(text.find("{\"name\":\"Begin - caller\",\"ph\":\"s\""), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"Begin - joined\",\"ph\":\"t\""), std::string::npos);
    EXPECT_NE(text.find("\"bp\":\"e\""), std::string::npos);
}

TEST(SchedulerTraceWriterTest, FlowStepsAreOrderedOrRefused)
{
    struct Row {
        const char* label;
        std::vector<Step> steps;
        bool written;
        std::vector<int32_t> kinds;  // after ordering
    };
    const std::vector<Row> rows = {
        {"emit then one run", {{1, "a", 1, 1, 1}, {3, "b", 2, 1, 2}, {6, "b", 3, 1, 2}}, true, {1, 3, 7}},
        {"begin first becomes the start",
         {{3, "b", 1, 1, 2}, {4, "b", 2, 1, 2}, {5, "b", 3, 1, 2}, {6, "b", 4, 1, 2}},
         true,
         {2, 4, 5, 7}},
        {"interleaved runs are paired",
         {{3, "a", 1, 1, 1}, {3, "c", 2, 1, 3}, {6, "a", 3, 1, 1}, {6, "c", 4, 1, 3}},
         true,
         {2, 6, 3, 7}},
        {"first step a pause", {{4, "a", 1, 1, 1}, {5, "a", 2, 1, 1}, {6, "a", 3, 1, 1}}, false, {}},
        {"run without its end", {{1, "x", 1, 1, 1}, {3, "a", 2, 1, 1}, {6, "b", 3, 1, 2}}, false, {}},
        {"last step no end", {{1, "x", 1, 1, 1}, {3, "a", 2, 1, 1}, {4, "a", 3, 1, 1}}, false, {}},
        {"odd step left over", {{3, "a", 1, 1, 1}, {6, "a", 2, 1, 1}, {3, "b", 3, 1, 2}}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<Step> steps = row.steps;
        ASSERT_EQ(SchedulerTraceWriter::OrderFlow(7, steps), row.written);
        if (!row.written)
            continue;
        std::vector<int32_t> kinds;
        for (const Step& step : steps)
            kinds.push_back(step.kind);
        EXPECT_EQ(kinds, row.kinds);
    }
}

class QuitOnStart : public RemoteAppModule {
public:
    explicit QuitOnStart(App& app) : RemoteAppModule(app, "starter", ThreadingType::kMainThread) {}
    Result OnStart() override
    {
        App& owner = GetApp();
        owner.QueueJob("foundation", "test", "hello", [&owner] { owner.Quit(); }, SteadyNowNanoseconds(), false,
                       false, false);
        return {};
    }
};

TEST(SchedulerTraceWriterTest, ARunWithSchedulerTracingShowsPhasesTheMainThreadAndItsJobs)
{
    TempDir dir;
    const std::string path = dir / "run-scheduler.json";
    AppOptions options;
    options.applicationName = "TestApp";
    options.developerFeatures = true;
    options.arguments = {"--headless", "--allow-multiple-clients", "--scheduler-tracing=" + path};
    App app(options, nullptr, nullptr, nullptr);
    QuitOnStart starter(app);
    app.AddModule(&starter);
    ASSERT_EQ(app.Run().code, 0);
    // The route ends the file, then streams it through the file providers (start-up registers the
    // disk's); without a provider that opens it, it answers an error.
    RemotingResult unopened = app.GetSchedulerTrace();
    EXPECT_EQ(unopened.GetBodyStream(), nullptr);
    EXPECT_EQ(unopened.value.GetMember("error").ToString(), "Error opening trace file");
    const std::string text = TempDir::ReadFile(path);
    DiskFileProvider disk;
    RegisterFileProvider(&disk);
    RemotingResult served = app.GetSchedulerTrace();
    ClearFileProviders();
    ASSERT_NE(served.GetBodyStream(), nullptr);
    EXPECT_EQ(served.GetBodyStream()->GetExpectedSize(), text.size());
    EXPECT_EQ(served.GetResponseInfo().headers["Content-Disposition"], "attachment; filename=run-scheduler.json");
    std::string streamed(text.size() + 1, '\0');
    size_t count = streamed.size();
    bool more = false;
    ASSERT_TRUE(served.GetBodyStream()->Read(streamed.data(), count, more, 0));
    EXPECT_EQ(streamed.substr(0, count), text);
    ExpectValidJson(path, text);
    EXPECT_NE(text.find("\"name\":\"Start Phase - Init\""), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"Init\",\"cat\":\"netlog\",\"ph\":\"E\""), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"Job Queue 0 - App\""), std::string::npos);
    EXPECT_NE(text.find("\"pid\": 0, \"tid\": 1, \"args\": { \"name\": \"Main Thread\" }"), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"[Main Thread] hello\",\"cat\":\"netlog\",\"ph\":\"X\""), std::string::npos)
        << text.substr(0, 4000);
    EXPECT_NE(text.find("DispatcherInit"), std::string::npos);
}

TEST(SchedulerTraceWriterTest, TraceRouteWithoutSchedulerTracingIsNotFound)
{
    AppOptions options;
    options.arguments = {"--headless"};
    App app(options, nullptr, nullptr, nullptr);
    RemotingResult result = app.GetSchedulerTrace();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.GetResponseInfo().statusCode, 404);
    EXPECT_EQ(result.GetBodyStream(), nullptr);
}

}  // namespace
}  // namespace Vesk::Client
