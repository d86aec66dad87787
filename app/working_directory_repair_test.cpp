// The writable-directory probe, the working-directory check with its relaunch outcomes, the error
// chain's text, and the permission repair limited to the install folder.
#include "app/working_directory_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/testing/startup_log_capture.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(WorkingDirectoryTest, ProbeLeavesNothingBehindAndFailsWhereNothingCanBeWritten)
{
    Vesk::Testing::TempDir folder;
    EXPECT_TRUE(IsDirectoryWritable(folder.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    // Not even root may create files here.
    EXPECT_FALSE(IsDirectoryWritable("/proc"));
    EXPECT_FALSE(IsDirectoryWritable(folder / "missing"));

    // A symbolic link in place of the probe is not written through.
    const std::string target = folder / "elsewhere";
    ASSERT_EQ(::symlink(target.c_str(), (folder / ("TMP_" + std::to_string(::getpid()))).c_str()), 0);
    EXPECT_FALSE(IsDirectoryWritable(folder.Path()));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(WorkingDirectoryTest, CheckOutcomes)
{
    Vesk::Testing::TempDir folder;
    const std::vector<std::string> arguments = {"--headless", "--allow-running-insecure-content",
                                                "--allow-running-insecure-content"};
    struct Row {
        const char* name;
        std::string directory;
        RelaunchFunction relaunch;
        std::optional<int> exitCode;
        const char* lastLine;
    };
    std::vector<std::string> relaunchedWith;
    const Row rows[] = {
        {"writable", folder.Path(), nullptr, std::nullopt, nullptr},
        {"started", "/proc",
         [&](const std::vector<std::string>& args) -> MaybeType<ErrorChain, int> {
             relaunchedWith = args;
             return 0;
         },
         0, "Started elevated process."},
        {"declined", "/proc", [](const std::vector<std::string>&) -> MaybeType<ErrorChain, int> { return 1; }, 0,
         "Player rejected UAC elevation prompt."},
        {"no elevation here", "/proc", RelaunchElevated, 0, "Player rejected UAC elevation prompt."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Testing::StartupLogCapture capture;
        const std::optional<int> exitCode = CheckWorkingDirectory(
            row.directory, row.directory, arguments,
            row.relaunch ? row.relaunch : [](const std::vector<std::string>&) -> MaybeType<ErrorChain, int> {
                ADD_FAILURE() << "relaunched";
                return 1;
            });
        EXPECT_EQ(exitCode, row.exitCode);
        const auto lines = capture.Take();
        if (row.lastLine == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().text, row.lastLine);
        }
    }
    // The copy would get the arguments as they stand, repeated options included.
    EXPECT_EQ(relaunchedWith, arguments);
}

TEST(WorkingDirectoryTest, FailedRelaunchIsChainedUnderTheDirectoryError)
{
    auto outcome = EnsureWritableWorkingDirectory(
        "/proc", "C:/Games/Client", {}, [](const std::vector<std::string>&) -> MaybeType<ErrorChain, int> {
            return ErrorChain("Failed to create process (error 2).");
        });
    ASSERT_TRUE(outcome.IsFailed());
    EXPECT_EQ(FormatErrorChain(outcome.GetFailure()),
              "Couldn't write to the working directory (\"C:/Games/Client\"), and failed to elevate privileges.\n"
              "Caused by:\n"
              "  Failed to create process (error 2).\n");
}

TEST(ErrorChainTest, ThreeLevelsIndentByDepthAndCopiesAreDeep)
{
    ErrorChain chain("A", std::make_unique<ErrorChain>("B", std::make_unique<ErrorChain>("C")));
    const std::string expected = "A\nCaused by:\n  B\n  Caused by:\n    C\n";
    EXPECT_EQ(FormatErrorChain(chain), expected);
    const std::unique_ptr<ErrorChain> clone = chain.Clone();
    chain = ErrorChain("other");
    EXPECT_EQ(FormatErrorChain(*clone), expected);
    EXPECT_EQ(clone->FirstText(), "");
}

TEST(PermissionRepairTest, RepairsTheInstallTreeWithoutFollowingLinks)
{
    Vesk::Testing::TempDir install;
    Vesk::Testing::TempDir outside;
    const std::string sub = install / "Game";
    const std::string file = install.WriteFile("Game/data.bin", "x");
    const std::string tool = install.WriteFile("Game/tool", "#!/bin/sh\n");
    const std::string outsideFile = outside.WriteFile("keep.txt", "y");
    ASSERT_EQ(::chmod(tool.c_str(), 0050), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0000), 0);
    ASSERT_EQ(::chmod(outsideFile.c_str(), 0400), 0);
    ASSERT_EQ(::symlink(outsideFile.c_str(), (install / "Game/link").c_str()), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);

    Testing::StartupLogCapture capture;
    EXPECT_EQ(RunPermissionRepairMode(sub, install.Path()), 0);
    EXPECT_EQ(ModeOf(sub), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(tool), 0750u);
    EXPECT_EQ(ModeOf(outsideFile), 0400u);  // reached only through a link: untouched
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Running in fix permissions mode for path: " + sub);
    EXPECT_EQ(lines[1].text, "Permissions fixed");

    EXPECT_EQ(RunPermissionRepairMode(std::nullopt, install.Path()), std::nullopt);
}

TEST(PermissionRepairTest, PathsOutsideTheInstallFolderAreRefused)
{
    Vesk::Testing::TempDir install;
    Vesk::Testing::TempDir outside;
    const std::string outsideFile = outside.WriteFile("keep.txt", "y");
    ASSERT_EQ(::chmod(outsideFile.c_str(), 0400), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (install / "escape").c_str()), 0);
    std::filesystem::create_directories(install / "inner");

    struct Row {
        std::string path;
        int exitCode;
        const char* messageStart;
    };
    const Row rows[] = {
        {outside.Path(), EACCES, "VQE-BB77492C Error fixing permissions: Refusing to repair permissions outside"},
        {install / "escape", EACCES, "VQE-BB77492C Error fixing permissions: Refusing"},  // a link out of it
        {install / "inner/../..", EACCES, "VQE-BB77492C Error fixing permissions: Refusing"},
        {install / "missing", ENOENT, "VQE-BB77492C Error fixing permissions: Error getting DACL for "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Testing::StartupLogCapture capture;
        EXPECT_EQ(RunPermissionRepairMode(row.path, install.Path()), row.exitCode);
        const auto lines = capture.Take();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].text.rfind(row.messageStart, 0), 0u) << lines[1].text;
        EXPECT_EQ(lines[1].level, 2u);
    }
    EXPECT_EQ(ModeOf(outsideFile), 0400u);

    auto missing = FixBrokenPermissions(install / "missing", install.Path());
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_EQ(missing.GetFailure().GetCode(), ENOENT);
    EXPECT_NE(std::string(missing.GetFailure().GetMessage()).find("Error getting DACL for " + install / "missing" + ": "),
              std::string::npos);
}

TEST(ExitStatusTest, CodesMapIntoOneTo255)
{
    const struct {
        int64_t code;
        int status;
    } rows[] = {{1, 1}, {255, 255}, {256, 1}, {512, 1}, {0, 1}, {257, 1}, {258, 2}, {0x80070005, 5}, {-1, 255}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ExitStatusFromCode(row.code), row.status);
    }
}

}  // namespace
}  // namespace Vesk::Client
