// Crash dumps are reported once: the marker beside each dump, at every folder depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

TEST(FindAndMarkCrashes, EachDumpOnceAtAnyDepthAndAgainWithoutItsMarker)
{
    Vesk::Testing::TempDir dir;
    EXPECT_FALSE(App::FindAndMarkCrashes(dir.Path() + "/missing"));
    EXPECT_FALSE(App::FindAndMarkCrashes(dir.Path()));

    dir.WriteFile("a.dmp", "");
    dir.WriteFile("App/Crashes/reports/b.dmp", "");
    dir.WriteFile("notes.txt", "");
    dir.WriteFile("c.dmp.old", "");
    std::filesystem::create_directories(dir.Path() + "/folder.dmp");
    EXPECT_TRUE(App::FindAndMarkCrashes(dir.Path()));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/a.dmp.ack"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/App/Crashes/reports/b.dmp.ack"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/folder.dmp.ack"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/c.dmp.old.ack"));
    EXPECT_FALSE(App::FindAndMarkCrashes(dir.Path()));

    // A new dump, or a dump whose marker was deleted, is new again.
    dir.WriteFile("App/d.dmp", "");
    EXPECT_TRUE(App::FindAndMarkCrashes(dir.Path()));
    std::filesystem::remove(dir.Path() + "/a.dmp.ack");
    EXPECT_TRUE(App::FindAndMarkCrashes(dir.Path()));
    EXPECT_FALSE(App::FindAndMarkCrashes(dir.Path()));
}

}  // namespace
}  // namespace Vesk::Client
