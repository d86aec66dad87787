#include "app/scheduler_trace_writer.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

using Vesk::Testing::TempDir;

TEST(SchedulerTraceWriterTest, WritesAValidDocumentWhateverTheNames) {
    TempDir dir;
    const std::string path = dir / "scheduler.json";
    {
        SchedulerTraceWriter writer(path, true);
        ASSERT_TRUE(writer.IsOpen());
        writer.DispatchersCreated(2);
        writer.DispatcherStarted(1, "Dispatcher \"1\"", 7);
        const std::string hostile = "GET /x\"},{\"name\":\"forged\n\x01\xff";
        writer.JobQueued(8, hostile, 0, false, true, "caller");
        writer.JobBegan(8, 1, hostile);
        writer.SpanBegan(8, "Wait: " + hostile, 9);
        writer.SpanEnded(8);
        writer.JobEnded(8);
        writer.JobQueued(10, "qzv-login.tick", 0, false, true, "");  // quiet
        writer.JobBegan(10, 1, "qzv-login.tick");
        writer.JobEnded(10);
        writer.JobQueued(11, "still running", 0, false, true, "");
        writer.JobBegan(11, 2, "still running");
        writer.Wake("Main Thread", "Dispatcher 2", 2);
        writer.Close();
        writer.Close();
    }
    const std::string text = TempDir::ReadFile(path);
    BindingResult parsed = ParseJsonToBindingProperty(text);
    ASSERT_TRUE(parsed.IsOk()) << text;
    EXPECT_EQ(text.find("\"name\":\"forged\""), std::string::npos);
    EXPECT_NE(text.find("forged\\n\\u0001\xEF\xBF\xBD"), std::string::npos) << text;
    EXPECT_EQ(text.find("qzv-login.tick"), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"still running\",\"cat\":\"netlog\",\"ph\":\"X\""), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n\"otherData\": { \"application\": \"veclient\", \"type\": \"app-trace\" },\n"));
    EXPECT_TRUE(text.ends_with("{}\n]\n}"));
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("jq -e .traceEvents '" + path + "' >/dev/null").c_str()), 0);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SchedulerTraceWriterTest, WithoutAFileEveryCallDoesNothing) {
    TempDir dir;
    SchedulerTraceWriter none("", false);
    EXPECT_FALSE(none.IsOpen());
    none.JobQueued(1, "a", 0, false, true, "");
    none.JobBegan(1, 1, "a");
    none.JobEnded(1);
    none.Close();
    SchedulerTraceWriter missing(dir / "no/such/folder/trace.json", false);
    EXPECT_FALSE(missing.IsOpen());
}

TEST(SchedulerTraceWriterTest, TraceRouteWithoutSchedulerTracingIsNotFound) {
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
