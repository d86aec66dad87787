// The process-wide reporter: start annotations, the setters, the upload URL's checks and an upload
// of a crash file with an attachment to a capture server.
#include "app/crash-reporter/crash_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "test-support/capture_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override { SetCrashReportingBuildNumber(6549935); }
    void TearDown() override
    {
        EndCrashReporting();
        SetCrashReportingBuildNumber(0);
    }

    CrashReporter& Start(const std::string& version = "14.3.567.1")
    {
        StartCrashReporting({version, dir.Path() + "/Crashes", ""});
        CrashReporter* reporter = GetCrashReporter();
        EXPECT_NE(reporter, nullptr);
        return *reporter;
    }

    Testing::TempDir dir;
};

TEST_F(CrashReporterTest, StartAnnotationsAndRelease)
{
    CrashReporter& reporter = Start();
    EXPECT_TRUE(reporter.HandlerRunning());
    EXPECT_EQ(reporter.GetHandlerPipeName(), "");
    EXPECT_EQ(reporter.GetAnnotation("sentry[contexts][app][app_version]"), "14.3.567.1");
    EXPECT_EQ(reporter.GetAnnotation("sentry[contexts][app][app_build]"), "6549935");
    EXPECT_EQ(reporter.GetAnnotation("sentry[contexts][app][app_name]"), "crash_reporter_tests");
    const std::string start = reporter.GetAnnotation("sentry[contexts][app][app_start_time]");
    EXPECT_EQ(start.size(), 24u) << start;  // "2026-12-17T19:00:00.123Z"
    EXPECT_EQ(start.back(), 'Z');
    EXPECT_EQ(reporter.GetAnnotation("sentry[contexts][app][build_type]"), "PUBLIC");
    EXPECT_EQ(reporter.GetAnnotation("sentry[tags][version.number]"), "14.3.567.1");
    EXPECT_EQ(reporter.GetAnnotation("sentry[tags][version.type]"), "PUBLIC");
    EXPECT_EQ(reporter.GetAnnotation("sentry[release]"), "14.3");
    EXPECT_TRUE(std::filesystem::is_directory(reporter.ReportsDirectory()));

    // A second start keeps the first reporter.
    StartCrashReporting({"1.2", dir.Path() + "/Other", ""});
    EXPECT_EQ(GetCrashReporter(), &reporter);

    struct Row {
        const char* version;
        const char* release;
    } rows[] = {{"14.3.567", "14.3"}, {"15", ""}, {"1.2", "1.2"}, {"", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(MakeCrashRelease(row.version), row.release);
    }
}

TEST_F(CrashReporterTest, NothingWithoutABuildNumberOrReporter)
{
    SetCrashReportingBuildNumber(0);
    StartCrashReporting({"1.2.3", dir.Path() + "/Crashes", ""});
    EXPECT_EQ(GetCrashReporter(), nullptr);
    // The setters are harmless without a reporter.
    SetCrashAnnotation("environment", "EUW1");
    AddCrashAttachment("/tmp/x.log");
    SetCrashUser("name", "id");
    EXPECT_FALSE(ConfigureCrashUploads({"https://127.0.0.1:1", "1", std::string(32, 'a'), ""}));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Crashes"));
}

TEST_F(CrashReporterTest, SettersUseTheirKeys)
{
    CrashReporter& reporter = Start();
    SetCrashAnnotation("environment", "EUW1");
    EXPECT_EQ(reporter.GetAnnotation("sentry[environment]"), "EUW1");
    SetCrashUser("Player", "42");
    EXPECT_EQ(reporter.GetAnnotation("sentry[user][username]"), "Player");
    EXPECT_EQ(reporter.GetAnnotation("sentry[user][id]"), "42");
    // The same file name from two folders: one key, the later path.
    AddCrashAttachment("/a/Logs/client.log");
    AddCrashAttachment("C:\\b\\client.log");
    EXPECT_EQ(reporter.GetAnnotation("attachment:client.log"), "C:\\b\\client.log");
}

TEST(CrashUploadUrl, EverySettingIsCheckedAndNothingIsBuiltIn)
{
    const std::string key(32, 'f');
    struct Row {
        CrashUploadSettings settings;
        const char* url;  // empty: refused
    } rows[] = {
        {{"https://crash.example", "12", key, ""}, "https://crash.example/api/12/minidump/?sentry_key=ffffffffffffffffffffffffffffffff"},
        {{"https://crash.example:8443/", "p_1-a", key, ""}, "https://crash.example:8443/api/p_1-a/minidump/?sentry_key=ffffffffffffffffffffffffffffffff"},
        {{}, ""},
        {{"https://crash.example", "", key, ""}, ""},
        {{"https://crash.example", "12", "", ""}, ""},
        {{"http://crash.example", "12", key, ""}, ""},
        {{"https://crash.example", "../12", key, ""}, ""},
        {{"https://crash.example", "12?x=1", key, ""}, ""},
        {{"https://crash.example", "12", std::string(32, 'F'), ""}, ""},
        {{"https://crash.example", "12", std::string(31, 'a'), ""}, ""},
        {{"https://crash.example", "12", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&", ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings.endpoint + " " + row.settings.projectId + " " + row.settings.uploadKey);
        std::string error;
        EXPECT_EQ(MakeCrashUploadUrl(row.settings, error), row.url);
        EXPECT_EQ(error.empty(), *row.url != '\0');
    }
}

TEST_F(CrashReporterTest, UploadsEachCrashFileOnceWithItsFieldsAndAttachments)
{
    Testing::CaptureServer capture;
    CrashReporter& reporter = Start();
    const std::string log = dir.WriteFile("Logs/client.log", "last log line\n");
    const std::string crash = reporter.ReportsDirectory() + "/100-1-11.dmp";
    {
        std::ofstream file(crash, std::ios::binary);
        file << "OmbrelCrash 1\nsignal 11\nannotation sentry[release]\t14.3\nannotation sentry[user][id]\t7\n"
             << "annotation attachment:client.log\t" << log << "\nannotation attachment:gone.log\t/nonexistent/gone.log\n";
    }
    std::string port = capture.Url("");
    CrashUploadSettings settings{port, "77", "0123456789abcdef0123456789abcdef", Testing::CaptureServer::CaPem()};
    ASSERT_TRUE(ConfigureCrashUploads(settings));
    ASSERT_TRUE(Testing::WaitFor([&] { return std::filesystem::exists(crash + ".uploaded"); }, 20s));
    StopCrashUploads();

    ASSERT_EQ(capture.Count(), 1u);
    const Testing::CapturedRequest request = capture.Requests()[0];
    EXPECT_EQ(request.head.rfind("POST /api/77/minidump/?sentry_key=0123456789abcdef0123456789abcdef HTTP/1.1", 0), 0u)
        << request.head;
    EXPECT_NE(request.head.find("multipart/form-data; boundary="), std::string::npos);
    EXPECT_NE(request.body.find("name=\"sentry[release]\"\r\n\r\n14.3\r\n"), std::string::npos);
    EXPECT_NE(request.body.find("name=\"sentry[user][id]\"\r\n\r\n7\r\n"), std::string::npos);
    EXPECT_NE(request.body.find("name=\"attachment:client.log\"; filename=\"client.log\""), std::string::npos);
    EXPECT_NE(request.body.find("last log line"), std::string::npos);
    EXPECT_EQ(request.body.find("name=\"attachment:gone.log\""), std::string::npos);
    EXPECT_NE(request.body.find("name=\"upload_file_minidump\"; filename=\"100-1-11.dmp\""), std::string::npos);

    // Already uploaded: a new pass sends nothing.
    ASSERT_TRUE(ConfigureCrashUploads(settings));
    StopCrashUploads();
    EXPECT_EQ(capture.Count(), 1u);
}

TEST_F(CrashReporterTest, AFailedUploadIsKeptForTheNextRun)
{
    Testing::CaptureServer capture(500);
    CrashReporter& reporter = Start();
    const std::string crash = reporter.ReportsDirectory() + "/1-1-6.dmp";
    std::ofstream(crash) << "OmbrelCrash 1\nsignal 6\n";
    ASSERT_TRUE(ConfigureCrashUploads({capture.Url(""), "1", std::string(32, '0'), Testing::CaptureServer::CaPem()}));
    ASSERT_TRUE(Testing::WaitFor([&] { return capture.Count() == 1; }, 20s));
    StopCrashUploads();
    EXPECT_FALSE(std::filesystem::exists(crash + ".uploaded"));
}

}  // namespace
}  // namespace Vesk::Client
