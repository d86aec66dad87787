// The built executable in a temporary install folder: the permission repair mode ends start-up
// before the banner and repairs only inside the install folder; an unwritable working directory
// ends start-up.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/client_process.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

constexpr char kSystemYaml[] =
    "app:\n  app_name: TestApp\n  log_dir: testlogs\ndefault_region: R1\nregion_data:\n  R1:\n"
    "    default_locale: en_US\n    available_locales: [en_US]\n";

struct ClientRun {
    int exitCode = -1;
    std::string output;  // standard output and error
    std::string log;     // the file logs
};

// Runs the install folder's copy of the executable with the arguments until it ends; its standard
// output and error go to a file. A run that does not end within 60 s is killed.
ClientRun RunClient(const Vesk::Testing::ClientInstall& install, const std::vector<std::string>& arguments)
{
    Vesk::Testing::ClientProcess process(install, arguments);
    ClientRun run;
    run.exitCode = process.WaitExit(std::chrono::seconds(60));
    EXPECT_NE(run.exitCode, -2) << "the client did not end";
    run.output = process.Output();
    run.log = install.Logs(".log");
    return run;
}

class InstalledClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install.WriteFile("system.yaml", kSystemYaml);
        client = std::make_unique<Vesk::Testing::ClientInstall>(install.Path());
    }
    Vesk::Testing::TempDir install;
    std::unique_ptr<Vesk::Testing::ClientInstall> client;
};

TEST_F(InstalledClientTest, RepairModeFixesAFolderOfTheInstallAndLeavesBeforeTheBanner)
{
    const std::string game = install / "Game";
    install.WriteFile("Game/data.bin", "x");
    ASSERT_EQ(::chmod((game + "/data.bin").c_str(), 0200), 0);
    ASSERT_EQ(::chmod(game.c_str(), 0500), 0);

    const ClientRun run = RunClient(*client, {"--headless", "--fix-broken-permissions=" + game});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.log.find("Running in fix permissions mode for path: " + game), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Permissions fixed"), std::string::npos);
    EXPECT_EQ(run.log.find("Application Version:"), std::string::npos);  // nothing after the repair
    struct stat status {};
    ASSERT_EQ(::stat(game.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((game + "/data.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(InstalledClientTest, RepairModeRefusesAFolderOutsideTheInstall)
{
    Vesk::Testing::TempDir outside;
    ASSERT_EQ(::chmod(outside.Path().c_str(), 0500), 0);
    const ClientRun run = RunClient(*client, {"--fix-broken-permissions=" + outside.Path()});
    EXPECT_EQ(run.exitCode, EACCES) << run.output;
    EXPECT_NE(run.log.find("VQE-BB77492C Error fixing permissions: Refusing to repair permissions outside the "
                           "install folder: " + outside.Path()),
              std::string::npos)
        << run.log;
    struct stat status {};
    ASSERT_EQ(::stat(outside.Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0500u);
    ASSERT_EQ(::chmod(outside.Path().c_str(), 0700), 0);
}

TEST_F(InstalledClientTest, UnwritableWorkingDirectoryEndsStartUp)
{
    // Nobody, not even root, may create files in /proc; so no file log either: the warnings reach
    // standard output.
    const ClientRun run = RunClient(*client, {"--headless", "--working-directory=/proc",
                                                     "--system-yaml-override=" + install / "system.yaml"});
    // 0: start-up ended at the check (going on, it would fail for want of a plug-in manifest).
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Elevation is not available on this platform: not relaunching '" + install.Path() +
                              "/OmbrelClient' with 3 arguments"),
              std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace Vesk::Client
