#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/splash_screen.h"
#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

using Testing::StartupLogCapture;

TEST(SplashNameTest, PublisherReplacesANonEmptyName)
{
    struct Row {
        const char* requested;  // null: the start-up rule
        const char* splash;
        const char* publisher;
        const char* expected;
    } rows[] = {
        {nullptr, "qzv", "wzk", "wzk"},
        {nullptr, "qzv", "vesk", "qzv"},
        {nullptr, "qzv", "", "qzv"},
        {nullptr, "", "wzk", ""},
        {"repair", "qzv", "", "repair"},
        {"repair", "qzv", "vesk", "repair"},
        {"repair", "qzv", "wzk", "wzk"},
        {"", "vesk", "", "vesk"},
        {"", "qzv", "wzk", "qzv"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.requested ? row.requested : "(start)") + "/" + row.splash + "/" + row.publisher);
        const std::string name = row.requested ? RequestedSplashName(row.requested, row.splash, row.publisher)
                                               : StartupSplashName(row.splash, row.publisher);
        EXPECT_EQ(name, row.expected);
    }
}

TEST(SplashScreenTest, SelectByNameWithTheDefaultForUnknownNames)
{
    struct Row {
        const char* name;
        const char* selected;
        int32_t width;
        int32_t height;
        bool warns;
    } rows[] = {
        {"qzv", "qzv", 512, 216, false},   {"wzk", "wzk", 512, 226, false},
        {"vesk", "vesk", 300, 198, false}, {"repair", "repair", 500, 271, false},
        {"", "qzv", 512, 216, true},       {"QZV", "qzv", 512, 216, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartupLogCapture log;
        SplashScreen splash;
        splash.SelectImage("repair");
        splash.SelectImage(row.name);
        EXPECT_STREQ(splash.SelectedImage().name, row.selected);
        EXPECT_EQ(splash.SelectedImage().width, row.width);
        EXPECT_EQ(splash.SelectedImage().height, row.height);
        const std::string warning = std::string("Unrecognized splash screen '") + row.name + "'.";
        const auto lines = log.Take();
        ASSERT_EQ(lines.size(), row.warns ? 1u : 0u);
        if (row.warns) {
            EXPECT_EQ(lines[0].text, warning);
            EXPECT_EQ(lines[0].level, static_cast<uint32_t>(kLogLevelWarning));
        }
    }
}

TEST(SplashScreenTest, APictureChangesOnlyWithTheNextShowAfterAHide)
{
    SplashScreen splash;
    EXPECT_EQ(splash.ShownImage(), nullptr);
    splash.SelectImage("wzk");
    splash.Show();
    splash.SelectImage("repair");
    splash.Show();
    ASSERT_NE(splash.ShownImage(), nullptr);
    EXPECT_STREQ(splash.ShownImage()->name, "wzk");
    splash.Hide();
    EXPECT_FALSE(splash.IsShown());
    splash.Hide();
    splash.Show();
    EXPECT_STREQ(splash.ShownImage()->name, "repair");
}

AppOptions SplashOptions(bool headless, const char* splash, const char* publisher)
{
    AppOptions options;
    options.applicationName = "TestApp";
    options.splash = splash;
    options.publisher = publisher;
    options.arguments = {"--allow-multiple-clients"};
    if (headless)
        options.arguments.push_back("--headless");
    return options;
}

TEST(AppSplashTest, ShownFromConstructionUntilTheUiHasLoaded)
{
    App app(SplashOptions(false, "qzv", "wzk"), nullptr, nullptr, nullptr);
    ASSERT_TRUE(app.GetSplashScreen().IsShown());
    EXPECT_STREQ(app.GetSplashScreen().ShownImage()->name, "wzk");

    // PUT "/veskclient/splash" while shown changes nothing on screen; after DELETE it does.
    App vesk(SplashOptions(false, "qzv", "vesk"), nullptr, nullptr, nullptr);
    EXPECT_STREQ(vesk.GetSplashScreen().ShownImage()->name, "qzv");
    vesk.ShowSplash("repair");
    EXPECT_STREQ(vesk.GetSplashScreen().ShownImage()->name, "qzv");
    vesk.HideSplash();
    EXPECT_FALSE(vesk.GetSplashScreen().IsShown());
    vesk.ShowSplash("repair");
    EXPECT_STREQ(vesk.GetSplashScreen().ShownImage()->name, "repair");

    StartupLogCapture log;
    vesk.OnUxLoadComplete();
    EXPECT_FALSE(vesk.GetSplashScreen().IsShown());
    EXPECT_EQ(log.Count("Ux reports successful load."), 1u);
}

TEST(AppSplashTest, AnEmptyNameWarnsAndHeadlessShowsNothing)
{
    {
        StartupLogCapture log;
        App app(SplashOptions(false, "", "wzk"), nullptr, nullptr, nullptr);
        EXPECT_EQ(log.Count("Unrecognized splash screen ''."), 1u);
        EXPECT_STREQ(app.GetSplashScreen().ShownImage()->name, "qzv");
    }
    App headless(SplashOptions(true, "qzv", ""), nullptr, nullptr, nullptr);
    EXPECT_FALSE(headless.GetSplashScreen().IsShown());
    headless.ShowSplash("repair");
    EXPECT_FALSE(headless.GetSplashScreen().IsShown());
}

}  // namespace
}  // namespace Vesk::Client
