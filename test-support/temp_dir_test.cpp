#include "test-support/temp_dir.h"
#include "test-support/wait.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

using namespace Vesk::Testing;

TEST(TempDir, WritesReadsAndRemovesItsFiles)
{
    std::string root;
    {
        TempDir dir;
        root = dir.Path();
        std::string file = dir.WriteFile("a/b/c.txt", "hello");
        EXPECT_EQ(TempDir::ReadFile(file), "hello");
        EXPECT_EQ(dir / "a", root + "/a");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(WaitFor, ReturnsWhenConditionHoldsOrDeadlinePasses)
{
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(WaitFor([&] { return flag.load(); }));
    setter.join();
    EXPECT_FALSE(WaitFor([] { return false; }, std::chrono::milliseconds(20)));
}
