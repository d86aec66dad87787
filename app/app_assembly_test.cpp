// The App's start options built from the start-up settings, and the launcher client's port and
// token and the KZV options read at assembly.
#include "app/app_assembly.h"

#include <gtest/gtest.h>

#include "app/startup_settings.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/startup_log_capture.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

TEST(AppAssemblyOptions, FieldsComeFromTheSettings)
{
    StartupSettings settings;
    settings.appName = "Ombrel";
    settings.uxAppBundleName = "Bundle";
    settings.launchUx = false;
    settings.uxName = "Ux";
    settings.uxHelperName = "Helper";
    settings.versionText = "15.4.654.9935";
    settings.cwdUtf8 = "/opt/ombrel";
    settings.appLogDir = "Client";
    settings.logDir = "Client/sub";
    settings.crashReportingType = "other";
    settings.publisher = "Vesk";
    settings.splash = "wzk";
    settings.useHttp = true;
    settings.insecureTlsVersions = true;
    const std::unique_ptr<AsyncFileLogger> noLogger;
    const AppOptions options = MakeAppOptions({"--headless", "--log-subdir=sub"}, settings, noLogger);

    EXPECT_EQ(options.arguments, (std::vector<std::string>{"--headless", "--log-subdir=sub"}));
    EXPECT_EQ(options.applicationName, "Ombrel");
    EXPECT_EQ(options.uiBundleName, "Bundle");
    EXPECT_FALSE(options.launchUi);
    EXPECT_EQ(options.uiName, "Ux");
    EXPECT_EQ(options.uiHelperName, "Helper");
    EXPECT_EQ(options.version, "15.4.654.9935");
    EXPECT_EQ(options.installDirectory, "/opt/ombrel");
    EXPECT_EQ(options.logDirectory, "Client");  // without the "--log-subdir" part
    EXPECT_EQ(options.crashReporting, "other");
    EXPECT_EQ(options.publisher, "Vesk");
    EXPECT_EQ(options.splash, "wzk");
    EXPECT_FALSE(options.insecure);
    EXPECT_TRUE(options.useHttp);
    EXPECT_FALSE(options.developerFeatures);
    EXPECT_TRUE(options.insecureTlsVersions);
    ASSERT_TRUE(options.logCessationCheck);
    options.logCessationCheck();  // an empty logger slot: nothing happens
}

TEST(AppAssemblyOptions, CessationCheckStopsTheFileLogOfTheSlot)
{
    Vesk::Testing::TempDir dir;
    const std::string previousBase = GetGameDirectory();
    SetGameDirectory(dir.Path());
    Logger::Create();
    {
        std::unique_ptr<AsyncFileLogger> fileLogger;
        StartupSettings settings;
        settings.logCessationSize = 64;
        const AppOptions options = MakeAppOptions({}, settings, fileLogger);

        // The check reads the slot when called, so a logger made afterwards is the one checked.
        fileLogger = std::make_unique<AsyncFileLogger>(dir.Path() + "/", "cease", 2, true, nullptr);
        options.logCessationCheck();
        EXPECT_TRUE(fileLogger->Target().IsAttached());
        LogMessage(kLogLevelWarning, kLogCategoryTst, "%s", std::string(200, 'x').c_str());
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] {
            fileLogger->Target().Flush();
            options.logCessationCheck();
            return !fileLogger->Target().IsAttached();
        }));
        fileLogger.reset();
    }
    Logger::Release();
    SetGameDirectory(previousBase);
}

TEST(AppAssemblyLauncher, PortAndToken)
{
    struct Row {
        std::vector<std::string> arguments;
        std::optional<uint16_t> port;
        std::optional<std::string> token;
        const char* message;  // the one logged line, or null
    };
    const Row rows[] = {
        {{}, std::nullopt, std::nullopt, nullptr},
        {{"--veskclient-app-port="}, std::nullopt, std::nullopt, nullptr},
        {{"--veskclient-app-port=99999"}, std::nullopt, std::nullopt, "deserialisedAppPort was too large."},
        {{"--veskclient-app-port=x"}, std::nullopt, std::nullopt, "std::stoul could not interpret portString."},
        {{"--veskclient-app-port", "--veskclient-auth-token"}, std::nullopt, std::nullopt, nullptr},
        {{"--veskclient-app-port=5000", "--veskclient-auth-token=t0k"}, 5000, "t0k", nullptr},
        {{"--veskclient-auth-token="}, std::nullopt, "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        Testing::StartupLogCapture capture;
        const LauncherClientOptions launcher = ReadLauncherClientOptions(row.arguments);
        EXPECT_EQ(launcher.port, row.port);
        EXPECT_EQ(launcher.authToken, row.token);
        const std::vector<Testing::CapturedLogLine> lines = capture.Take();
        if (row.message == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, row.message);
            EXPECT_EQ(lines[0].level, kLogLevelError);
            EXPECT_EQ(lines[0].categories, kLogCategoryDbg);
        }
    }
}

TEST(AppAssemblyKzvOptions, MaskAndItsLogLine)
{
    struct Row {
        std::vector<std::string> arguments;
        uint64_t mask;
        uint32_t level;
        const char* text;
    };
    const Row rows[] = {
        {{}, 0, kLogLevelOkay, "No KZV Options command line passed in. Using default: 0 (all disabled)"},
        {{"--kzv-opts=5"}, 5, kLogLevelOkay,
         "--\nKZV Options Status (Mask: 5):\n  - StandaloneGameflow: true\n  - StandaloneServiceStatus: false\n"
         "  - StandaloneLicenseAgreement: true\n  - StandaloneMarrowbud: false\n"
         "  - StandaloneKRShutdownLaw: false\n  - StandalonePlayerBehavior: false\n"
         "  - StandalonePlayerReportSender: false\n"},
        {{"--kzv-opts=abc"}, 0, kLogLevelError, "Error parsing KZV Options. Passed: 'abc', error: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        Testing::StartupLogCapture capture;
        EXPECT_EQ(ReadKzvOptions(row.arguments), row.mask);
        const std::vector<Testing::CapturedLogLine> lines = capture.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.substr(0, std::string(row.text).size()), row.text);
        EXPECT_EQ(lines[0].level, row.level);
    }
}

}  // namespace
}  // namespace Vesk::Client
