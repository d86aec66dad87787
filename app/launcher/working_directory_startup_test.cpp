// The built executable in a temporary install folder: the permission repair mode ends start-up
// before the banner and repairs only inside the install folder; an unwritable working directory
// ends start-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test-support/temp_dir.h"
#include "test-support/wait.h"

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

// Runs the install folder's copy of the executable with the arguments; its standard output and
// error go to a file. A run that does not end within 60 s is killed.
ClientRun RunClient(const std::string& folder, const std::vector<std::string>& arguments)
{
    const std::string outputPath = folder + "/output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            _exit(127);
        ::setenv("HOME", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const std::string program = folder + "/OmbrelClient";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ClientRun run;
    int status = 0;
    pid_t ended = 0;
    Testing::WaitFor([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::seconds(60));
    if (ended != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the client did not end";
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = Testing::TempDir::ReadFile(outputPath);
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/Logs", error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log")
            run.log += Testing::TempDir::ReadFile(entry.path().string());
    }
    return run;
}

class InstalledClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install.WriteFile("system.yaml", kSystemYaml);
        std::filesystem::copy_file(OMBREL_CLIENT_PATH, install / "OmbrelClient");
    }
    Testing::TempDir install;
};

TEST_F(InstalledClientTest, RepairModeFixesAFolderOfTheInstallAndLeavesBeforeTheBanner)
{
    const std::string game = install / "Game";
    install.WriteFile("Game/data.bin", "x");
    ASSERT_EQ(::chmod((game + "/data.bin").c_str(), 0200), 0);
    ASSERT_EQ(::chmod(game.c_str(), 0500), 0);

    const ClientRun run = RunClient(install.Path(), {"--headless", "--fix-broken-permissions=" + game});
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
    Testing::TempDir outside;
    ASSERT_EQ(::chmod(outside.Path().c_str(), 0500), 0);
    const ClientRun run = RunClient(install.Path(), {"--fix-broken-permissions=" + outside.Path()});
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
    const ClientRun run = RunClient(install.Path(), {"--headless", "--working-directory=/proc",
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
