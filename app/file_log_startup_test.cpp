// File-log options of the command line and the file logger started at start-up.
#include "app/file_log_startup.h"

#include <gtest/gtest.h>

#include "app/log_context.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/paths.h"
#include "foundation/logging/logger.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

TEST(FileLogStartupOptions, CessationSizeAndRotationCount)
{
    struct Row {
        std::vector<std::string> arguments;
        uint64_t cessation;
        uint32_t rotation;
    };
    const Row rows[] = {
        {{}, 20971520, 0},
        {{"--log-cessation-size=abc", "--log-rotation-count=0"}, 20971520, 0},
        {{"--log-cessation-size=0"}, 20971520, 0},
        {{"--log-cessation-size=1048576bytes", "--log-rotation-count=3"}, 1048576, 3},
        {{"--log-cessation-size=99999999999999999999999"}, 20971520, 0},
        {{"--log-rotation-count=x7"}, 20971520, 0},
        {{"--log-cessation-size"}, 20971520, 0},  // a flag is no value
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        const FileLogOptions options = ReadFileLogOptions(row.arguments);
        EXPECT_EQ(options.cessationSize, row.cessation);
        EXPECT_EQ(options.rotationCount, row.rotation);
    }
}

TEST(FileLogStartup, CreatesTheLogFileUnderTheBaseDirectoryAndFormatsTheConsole)
{
    Vesk::Testing::TempDir dir;
    const std::string previousBase = GetGameDirectory();
    SetGameDirectory(dir.Path());
    Logger::Create();
    {
        std::unique_ptr<AsyncFileLogger> logger;
        std::vector<std::string> attachments;
        StartFileLogging(logger, "Client", "OmbrelClient", 0,
                         [&](const std::string& path) { attachments.push_back(path); });
        ASSERT_TRUE(logger);
        EXPECT_EQ(logger->KeepCount(), 10);
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].rfind(dir.Path() + "/Logs/Client/", 0), 0u) << attachments[0];
        EXPECT_NE(attachments[0].find("OmbrelClient.log"), std::string::npos);

        LogTarget* console = LogTarget::FromHooks(Logger::GetStdOutTarget());
        LogEntry entry;
        EXPECT_STREQ(console->GetLineTemplate(entry), "#D| #L| #G| #M");
        {
            LogContextScope scope("CrashReporting");
            EXPECT_STREQ(console->GetLineTemplate(entry), "#H| #L|             CrashReporting| #M");
            EXPECT_STREQ(logger->Target().GetLineTemplate(entry), "#H| #L|             CrashReporting| #M");
        }
        EXPECT_STREQ(logger->Target().GetLineTemplate(entry), "#H| #L| #M");

        StartFileLogging(logger, "Client", "OmbrelClient", 3);  // replaces the logger
        EXPECT_EQ(logger->KeepCount(), 3);
    }
    Logger::Release();
    SetGameDirectory(previousBase);
}

}  // namespace
}  // namespace Vesk::Client
