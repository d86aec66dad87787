// The launcher library opened from a stand-in shared object: loading failures, the instance's
// creation, callbacks and teardown, the launch, and the library's initialisation.
#include "app/launcher/launcher_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/launcher/launcher_library_binding.h"
#include "app/launcher/launcher_library_init.h"
#include "foundation/testing/startup_log_capture.h"
#include "foundation/values/binding_property.h"
#include "test-support/temp_dir.h"
#include "test-support/source_root.h"

namespace Vesk::Client {
namespace {

// The stand-in's test controls, looked up in the opened object.
struct StandIn {
    void (*Reset)(int createResult, int32_t launchCode, const char* launchText, const char* logOnCreate);
    int (*Count)(int which);
    const char* (*SettingsDocument)();
    const ZevaRuruzApiCreateRecord* (*CreateRecord)();
    int (*LaunchArgumentCount)();
    const char* (*LaunchArgument)(int index);
    uint32_t (*LaunchSecondCount)();
    int (*LaunchNullOptionals)();
    const char* (*LaunchText)();
    int (*Log)(int32_t level, const char* text);
    int (*Event)(void* subscription, const char* name, int32_t kind, int hasProperty, const char* json);
    int (*Auxiliary)();

    enum { kCreates = 0, kReleases = 1, kErrorFrees = 2, kStringFrees = 3 };
};

// The built stand-in library ("" the full one, "_incomplete" the one without its launch entry).
std::string StandInPath(const std::string& variant = "")
{
    return Vesk::Testing::BuildRoot() + "/app/launcher/liblauncher_library_stand_in" + variant + ".so";
}

// A copy of a built stand-in in a private folder: the build tree's own modes are not ours to rely on.
std::string PrivateCopy(const Vesk::Testing::TempDir& folder, const std::string& built)
{
    const std::string copy = folder / std::filesystem::path(built).filename().string();
    std::filesystem::copy_file(built, copy);
    EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
    return copy;
}

template <typename Function>
void Bind(void* handle, const char* name, Function& function)
{
    void* symbol = ::dlsym(handle, name);
    ASSERT_NE(symbol, nullptr) << name;
    __builtin_memcpy(&function, &symbol, sizeof(function));
}

class LauncherLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standInPath = PrivateCopy(folder, StandInPath());
        auto opened = ZevaRuruzApiLibrary::Open(standInPath);
        ASSERT_FALSE(opened.IsFailed()) << opened.GetFailure().GetMessage();
        library = opened.TakeValue();
        // The same object, opened again, shares the stand-in's state with the library above.
        controls = ::dlopen(standInPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(controls, nullptr);
        Bind(controls, "StandInReset", standIn.Reset);
        Bind(controls, "StandInCount", standIn.Count);
        Bind(controls, "StandInSettingsDocument", standIn.SettingsDocument);
        Bind(controls, "StandInCreateRecord", standIn.CreateRecord);
        Bind(controls, "StandInLaunchArgumentCount", standIn.LaunchArgumentCount);
        Bind(controls, "StandInLaunchArgument", standIn.LaunchArgument);
        Bind(controls, "StandInLaunchSecondCount", standIn.LaunchSecondCount);
        Bind(controls, "StandInLaunchNullOptionals", standIn.LaunchNullOptionals);
        Bind(controls, "StandInLaunchText", standIn.LaunchText);
        Bind(controls, "StandInLog", standIn.Log);
        Bind(controls, "StandInEvent", standIn.Event);
        Bind(controls, "StandInAuxiliary", standIn.Auxiliary);
        standIn.Reset(1, 0, nullptr, nullptr);
    }
    void TearDown() override
    {
        library.reset();
        if (controls != nullptr)
            ::dlclose(controls);
    }

    std::unique_ptr<ZevaRuruzApiHandle> Create(LauncherLogCallable log = {}, uint64_t third = 0)
    {
        ZevaRuruzApiConfig config;
        config.word = 4;
        config.log = std::move(log);
        config.settingsDocument = "{\"a\":1}";
        config.firstWord = 7;
        config.thirdWord = third;
        config.fourthWord = 9;
        auto handle = CreateZevaRuruzApiHandle(library, std::move(config));
        if (handle.IsFailed()) {
            ADD_FAILURE() << handle.GetFailure().GetMessage();
            return nullptr;
        }
        return handle.TakeValue();
    }

    Vesk::Testing::TempDir folder;
    std::string standInPath;
    std::shared_ptr<ZevaRuruzApiLibrary> library;
    void* controls = nullptr;
    StandIn standIn{};
};

TEST(LauncherLibraryOpenTest, MissingLibraryAndMissingEntryPointsFailClearly)
{
    auto missing = ZevaRuruzApiLibrary::Open("/nonexistent/libZevaRuruzApi.so");
    ASSERT_TRUE(missing.IsFailed());
    EXPECT_NE(std::string(missing.GetFailure().GetMessage()).find("Error loading launcher library /nonexistent/"),
              std::string::npos);

    Vesk::Testing::TempDir folder;
    auto incomplete = ZevaRuruzApiLibrary::Open(PrivateCopy(folder, StandInPath("_incomplete")));
    ASSERT_TRUE(incomplete.IsFailed());
    EXPECT_NE(std::string(incomplete.GetFailure().GetMessage()).find("lacks the entry point LaunchVeskClient"),
              std::string::npos);

    EXPECT_TRUE(ZevaRuruzApiLibrary::Open("").IsFailed());
}

TEST(LauncherLibraryOpenTest, LibraryOthersCouldReplaceIsNotLoaded)
{
    Vesk::Testing::TempDir folder;
    const std::string copy = PrivateCopy(folder, StandInPath());
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0);
    EXPECT_FALSE(ZevaRuruzApiLibrary::Open(copy).IsFailed());

    for (const std::string& loosened : {copy, folder.Path()}) {
        SCOPED_TRACE(loosened);
        ASSERT_EQ(::chmod(loosened.c_str(), 0777), 0);
        auto refused = ZevaRuruzApiLibrary::Open(copy);
        ASSERT_TRUE(refused.IsFailed());
        EXPECT_NE(std::string(refused.GetFailure().GetMessage()).find(loosened + " may be changed by other users"),
                  std::string::npos)
            << refused.GetFailure().GetMessage();
        ASSERT_EQ(::chmod(loosened.c_str(), 0755), 0);
    }
}

TEST_F(LauncherLibraryTest, CreationPassesTheCreateRecordAndTeardownReleasesOnce)
{
    {
        auto handle = Create();
        ASSERT_NE(handle, nullptr);
        EXPECT_NE(handle->Object(), nullptr);
        const ZevaRuruzApiCreateRecord& create = *standIn.CreateRecord();
        EXPECT_EQ(create.word, 4u);
        EXPECT_EQ(create.firstWord, 7u);
        EXPECT_EQ(create.thirdWord, 0u);
        EXPECT_EQ(create.fourthWord, 0u);  // the fourth word only goes with a third one
        EXPECT_EQ(create.fixedWords[0], 24u);
        EXPECT_EQ(create.fixedWords[1], 11u);
        EXPECT_EQ(create.fixedWords[2], 1u);
        EXPECT_STREQ(standIn.SettingsDocument(), "{\"a\":1}");
        EXPECT_EQ(standIn.Count(StandIn::kReleases), 0);

        // One instance at a time: a second creation does not reach the library.
        ZevaRuruzApiConfig second;
        auto refused = CreateZevaRuruzApiHandle(library, std::move(second));
        ASSERT_TRUE(refused.IsFailed());
        EXPECT_EQ(refused.GetFailure().GetCode(), 0);
        EXPECT_EQ(standIn.Count(StandIn::kCreates), 1);
    }
    EXPECT_EQ(standIn.Count(StandIn::kReleases), 1);
    EXPECT_EQ(standIn.Log(0, "after release"), 0);  // the library dropped the callbacks

    auto withThird = Create({}, 3);
    ASSERT_NE(withThird, nullptr);
    EXPECT_EQ(standIn.CreateRecord()->fourthWord, 9u);
}

TEST_F(LauncherLibraryTest, FailedCreationLeavesNoHandleAndFreesTheSlot)
{
    standIn.Reset(0, 0, nullptr, "creating");
    std::vector<std::string> logged;
    ZevaRuruzApiConfig config;
    config.log = [&logged](int32_t level, const char* text) { logged.push_back(std::to_string(level) + text); };
    auto failed = CreateZevaRuruzApiHandle(library, std::move(config));
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().GetCode(), 0);
    EXPECT_STREQ(failed.GetFailure().GetMessage(), "Error creating API");
    EXPECT_EQ(standIn.Count(StandIn::kReleases), 0);
    // The log callable already works while the library creates its object.
    EXPECT_EQ(logged, std::vector<std::string>{"0creating"});

    standIn.Reset(1, 0, nullptr, nullptr);
    EXPECT_NE(Create(), nullptr);
}

class RecordingReceiver : public LibraryEventReceiver {
public:
    void OnLibraryEvent(const std::string& eventName, int32_t eventKind,
                        std::optional<std::string> propertyText) override
    {
        events.push_back(eventName + "/" + std::to_string(eventKind) + "/" + propertyText.value_or("(none)"));
    }
    std::vector<std::string> events;
};

TEST_F(LauncherLibraryTest, EventsCarryTheLatestPropertyTextAndUnconvertibleOnesAreDropped)
{
    std::vector<std::string> logged;
    auto handle = Create([&logged](int32_t level, const char* text) { logged.push_back(std::to_string(level) + text); });
    ASSERT_NE(handle, nullptr);
    RecordingReceiver receiver;
    ZevaRuruzApiSubscription subscription;
    subscription.receiver = &receiver;

    ASSERT_EQ(standIn.Event(&subscription, "first", 1, 0, nullptr), 1);  // no property yet
    standIn.Event(&subscription, "second", 2, 1, "{\"x\":1}");
    standIn.Event(&subscription, "third", 3, 0, nullptr);  // keeps the earlier text
    standIn.Event(&subscription, "fourth", 4, 1, nullptr);  // cannot be turned into text: dropped
    standIn.Event(&subscription, "fifth", 5, 1, "[]");
    EXPECT_EQ(receiver.events, (std::vector<std::string>{"first/1/(none)", "second/2/{\"x\":1}",
                                                         "third/3/{\"x\":1}", "fifth/5/[]"}));
    EXPECT_EQ(standIn.Count(StandIn::kStringFrees), 2);

    standIn.Log(2, "warned");
    EXPECT_EQ(logged, std::vector<std::string>{"2warned"});
    EXPECT_EQ(standIn.Auxiliary(), 1);  // no auxiliary callable: nothing happens
}

TEST_F(LauncherLibraryTest, LaunchPassesTheArgumentsAndReportsTheLibrarysError)
{
    ZevaRuruzApiLaunchOptions options;
    options.arguments = {"--launch-product=x", "", "--launch-patchline=live"};
    EXPECT_FALSE(LaunchThroughZevaRuruzApi(*library, options).has_value());
    ASSERT_EQ(standIn.LaunchArgumentCount(), 3);
    EXPECT_STREQ(standIn.LaunchArgument(0), "--launch-product=x");
    EXPECT_STREQ(standIn.LaunchArgument(1), "");
    EXPECT_STREQ(standIn.LaunchArgument(2), "--launch-patchline=live");
    EXPECT_EQ(standIn.LaunchSecondCount(), 0u);
    EXPECT_EQ(standIn.LaunchNullOptionals(), 5);
    EXPECT_STREQ(standIn.LaunchText(), "");  // the empty text, never a null pointer

    // Code 0 with a text is a success; the text is still released.
    standIn.Reset(1, 0, "just a note", nullptr);
    EXPECT_FALSE(LaunchThroughZevaRuruzApi(*library, options).has_value());
    EXPECT_EQ(standIn.Count(StandIn::kErrorFrees), 1);

    standIn.Reset(1, 42, "client not found", nullptr);
    const auto error = LaunchThroughZevaRuruzApi(*library, options);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, 42);
    EXPECT_EQ(error->message, "client not found");
    EXPECT_EQ(error->details, "");
    EXPECT_EQ(standIn.Count(StandIn::kErrorFrees), 1);
}

TEST_F(LauncherLibraryTest, InitialisationNeedsASettingsTokenAndReportsCreationFailures)
{
    const BindingProperty systemSettings = BindingProperty::NewStructure();
    auto noToken = InitializeLauncherLibrary(library, "", false, systemSettings);
    ASSERT_TRUE(noToken.IsFailed());
    EXPECT_EQ(noToken.GetFailure().GetCode(), 110);
    EXPECT_STREQ(noToken.GetFailure().GetMessage(), "Error initializing ZevaRuruzApi, Settings token not provided.");
    EXPECT_EQ(standIn.Count(StandIn::kCreates), 0);

    standIn.Reset(0, 0, nullptr, nullptr);
    auto notMade = InitializeLauncherLibrary(library, "token", false, systemSettings);
    ASSERT_TRUE(notMade.IsFailed());
    EXPECT_EQ(notMade.GetFailure().GetCode(), 110);
    EXPECT_STREQ(notMade.GetFailure().GetMessage(), "Error creating ZevaRuruzApi instance: 0, Error creating API");

    auto unopened = InitializeLauncherLibrary(std::string("/nonexistent/lib.so"), "token", false, systemSettings);
    ASSERT_TRUE(unopened.IsFailed());
    EXPECT_EQ(unopened.GetFailure().GetCode(), 110);
    EXPECT_EQ(std::string(unopened.GetFailure().GetMessage())
                  .rfind("Error creating ZevaRuruzApi instance: 2, Error loading launcher library /nonexistent/lib.so", 0),
              0u)
        << unopened.GetFailure().GetMessage();

    standIn.Reset(1, 0, nullptr, nullptr);
    Testing::StartupLogCapture capture;
    auto made = InitializeLauncherLibrary(standInPath, "token", true, systemSettings);
    ASSERT_FALSE(made.IsFailed()) << made.GetFailure().GetMessage();
    EXPECT_EQ(standIn.CreateRecord()->word, 4u);
    EXPECT_NE(std::string(standIn.SettingsDocument()).find("\"settings-token\": \"token\""), std::string::npos);
    // The library's messages reach the back end's log through the sink.
    standIn.Log(2, "library trouble");
    standIn.Log(9, "unknown level");
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ZevaRuruzApi | library trouble");
    EXPECT_EQ(lines[0].level, 2u);
}

TEST(LauncherLibrarySettingsTest, DocumentHoldsTokenBuildNumberAndTheLiteAllowList)
{
    BindingProperty settings = BindingProperty::NewStructure();
    settings["app"]["build_number"].SetString("12");
    EXPECT_EQ(BuildLauncherLibrarySettings("tok", false, settings),
              "{\r\n\t\"app\": {\r\n\t\t\"build_number\": 12\r\n\t},\r\n\t\"veskgamesapi\": {\r\n\t\t"
              "\"settings-token\": \"tok\"\r\n\t}\r\n}");

    const std::string lite = BuildLauncherLibrarySettings("tok", true, settings);
    std::string expectedList = "\"allowlist\": [";
    for (size_t i = 0; i < std::size(kLauncherLibraryLiteAllowList); ++i)
        expectedList += std::string(i == 0 ? "" : ",") + "\r\n\t\t\t\t\"" + kLauncherLibraryLiteAllowList[i] + "\"";
    EXPECT_NE(lite.find(expectedList + "\r\n\t\t\t]"), std::string::npos) << lite;
    EXPECT_EQ(std::size(kLauncherLibraryLiteAllowList), 10u);
}

TEST(LauncherLibrarySettingsTest, BuildNumberIsReadAsAnInteger)
{
    struct Row {
        const char* name;
        std::function<void(BindingProperty&)> set;
        const char* expected;
    };
    const Row rows[] = {
        {"absent", [](BindingProperty& s) { s["app"]["other"].SetBool(true); }, "\"build_number\": 1"},
        {"no app", [](BindingProperty&) {}, "\"build_number\": 1"},
        {"decimal text", [](BindingProperty& s) { s["app"]["build_number"].SetString("345"); }, "\"build_number\": 345"},
        {"hex text", [](BindingProperty& s) { s["app"]["build_number"].SetString("0x10"); }, "\"build_number\": 16"},
        {"octal text", [](BindingProperty& s) { s["app"]["build_number"].SetString("017"); }, "\"build_number\": 15"},
        {"not a number", [](BindingProperty& s) { s["app"]["build_number"].SetString("abc"); }, "\"build_number\": 0"},
        {"bool", [](BindingProperty& s) { s["app"]["build_number"].SetBool(true); }, "\"build_number\": 1"},
        {"integer", [](BindingProperty& s) { s["app"]["build_number"].SetUnsigned(77); }, "\"build_number\": 77"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty settings = BindingProperty::NewStructure();
        row.set(settings);
        const std::string document = BuildLauncherLibrarySettings("t", false, settings);
        EXPECT_NE(document.find(row.expected), std::string::npos) << document;
        EXPECT_EQ(document.find("plugins"), std::string::npos);
    }
}

TEST(LauncherLogSinkTest, LevelsMapToSeverityAndCategory)
{
    Testing::StartupLogCapture capture;
    for (int32_t level : {0, 1, 2, 3, 4, -1})
        LauncherLogSink(level, "m");
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 4u);
    const struct {
        uint32_t level;
        uint64_t categories;
    } expected[] = {{kLogLevelOkay, kLogCategoryGen},
                    {kLogLevelWarning, kLogCategoryDbg},
                    {kLogLevelError, kLogCategoryDbg},
                    {kLogLevelOkay, kLogCategoryGen}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].text, "ZevaRuruzApi | m");
        EXPECT_EQ(lines[i].level, expected[i].level);
        EXPECT_EQ(lines[i].categories, expected[i].categories);
    }
}

}  // namespace
}  // namespace Vesk::Client
