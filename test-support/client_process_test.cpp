// The run helper with a shell script in place of the back end: the environment and folder of a
// run, its output, exit codes, a stop by SIGTERM and the kill at a deadline.
#include "test-support/client_process.h"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Testing {
namespace {

using namespace std::chrono_literals;

// An install whose "OmbrelClient" is the script.
struct ScriptInstall {
    explicit ScriptInstall(const std::string& script) : install(dir.Path(), WriteScript(dir, script)) {}

    static std::string WriteScript(const TempDir& dir, const std::string& script)
    {
        const std::string path = dir.WriteFile("script.sh", "#!/bin/sh\n" + script);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    TempDir dir;
    ClientInstall install;
};

TEST(ClientProcessTest, RunsInTheInstallWithItsEnvironmentAndOutput)
{
    ScriptInstall script("pwd; echo \"$HOME|$XDG_DATA_HOME|$EXTRA|$1 $2\"; echo to-stderr >&2; exit 3\n");
    ClientRunOptions options("run.txt");
    options.environment = {{"EXTRA", "x y"}, {"HOME", "home-of-the-test"}};
    ClientProcess run(script.install, {"--one", "two words"}, options);
    EXPECT_EQ(run.WaitExit(10s), 3);
    EXPECT_EQ(run.WaitExit(10s), 3);  // reaped once, same answer
    const std::string folder = script.dir.Path();
    // The test's own variables come last and win.
    EXPECT_EQ(run.Output(), folder + "\nhome-of-the-test|" + folder + "/data|x y|--one two words\nto-stderr\n");
    EXPECT_EQ(TempDir::ReadFile(folder + "/run.txt"), run.Output());
}

TEST(ClientProcessTest, StopEndsARunningProcessAndADeadlineKillsIt)
{
    ScriptInstall script("echo started; exec sleep 30\n");
    {
        ClientProcess run(script.install, {});
        ASSERT_TRUE(WaitFor([&] { return run.Output() == "started\n"; }));
        EXPECT_EQ(run.Stop(10s), -1);  // ended by the signal
    }
    ScriptInstall stubborn("trap '' TERM; echo started; while :; do sleep 0.05; done\n");
    ClientProcess run(stubborn.install, {});
    ASSERT_TRUE(WaitFor([&] { return run.Output() == "started\n"; }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Stop(300ms), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(run.WaitStatus(), -1);
}

TEST(ClientProcessTest, WaitServingGivesUpWithoutALockfile)
{
    ScriptInstall script("echo 'OmbrelClient:1:2:pw:http' > lockfile; sleep 30\n");
    ClientProcess run(script.install, {});
    EXPECT_FALSE(run.WaitServing(300ms));
    EXPECT_TRUE(run.LockfileFields().empty());
    EXPECT_EQ(run.Port(), "");
}

}  // namespace
}  // namespace Vesk::Testing
