#include "modules/telemetry/machine_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SettingsFile, Grammar)
{
    struct Case {
        const char* name;
        const char* text;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"comments and blanks", "# a\n; b\n: c\n/ d\n\n   \n", {}},
        {"value keeps further equals", "a=b=c\n", {{"a", "b=c"}}},
        {"comment character inside a value", "k = v # c\n", {{"k", "v # c"}}},
        {"empty key", "=x\n", {{"", "x"}}},
        {"line without equals is skipped", "junk\nk=v\n", {{"k", "v"}}},
        {"CR LF and blanks trimmed", "  key \t=  value \r\n", {{"key", "value"}}},
        {"keys differing in case are one", "Machine_ID = one\nmachine_id = two\n", {{"Machine_ID", "two"}}},
        {"last line without line feed", "x=1", {{"x", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file("");
        file.Parse(c.text);
        EXPECT_EQ((std::map<std::string, std::string>(file.values.begin(), file.values.end())), c.entries);
    }
    SettingsFile lookup("");
    lookup.Parse("Machine_ID = id\n");
    EXPECT_EQ(lookup.values.count("machine_id"), 1u);
}

TEST(SettingsFile, SavesSortedWithoutRegardToCaseAndReadsBack)
{
    Testing::TempDir dir;
    SettingsFile file(dir.Path() + "/s.cfg");
    file.values["b"] = "2";
    file.values["A"] = "1";
    file.values["c"] = "x = y";
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(ReadAll(file.path), "A = 1\r\nb = 2\r\nc = x = y\r\n");
    SettingsFile again(file.path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.values, file.values);

    SettingsFile noPath("");
    EXPECT_FALSE(noPath.Save());
    SettingsFile missing(dir.Path() + "/none.cfg");
    EXPECT_FALSE(missing.Load());
    // A save into a path whose parent is a file fails and is reported.
    SettingsFile blocked(file.path + "/inner.cfg");
    blocked.values["k"] = "v";
    EXPECT_FALSE(blocked.Save());
}

AppDataFolderResolver FolderAt(const std::string& folder)
{
    return [folder](int32_t, std::string& out) {
        out = folder;
        return true;
    };
}

TEST(MachineId, CreatedOnceThenReadBack)
{
    Testing::TempDir dir;
    std::string id;
    ASSERT_TRUE(LoadOrCreateMachineId(id, FolderAt(dir.Path())));
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(22), "==");
    const std::string path = dir.Path() + "/Vesk Games/machine.cfg";
    EXPECT_EQ(ReadAll(path), "machine_id = " + id + "\r\n");

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string again;
    ASSERT_TRUE(LoadOrCreateMachineId(again, FolderAt(dir.Path())));
    EXPECT_EQ(again, id);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
}

TEST(MachineId, InvalidStoredIdsAreReplacedAndOtherKeysKept)
{
    for (const char* stored : {"PATH_TOO_LONG", "", "FILE_SAVE_FAILED"}) {
        SCOPED_TRACE(stored);
        Testing::TempDir dir;
        dir.WriteFile("Vesk Games/machine.cfg", std::string("other = 1\nMachine_Id = ") + stored + "\n");
        std::string id;
        ASSERT_TRUE(LoadOrCreateMachineId(id, FolderAt(dir.Path())));
        EXPECT_TRUE(IsValidMachineId(id));
        EXPECT_EQ(ReadAll(dir.Path() + "/Vesk Games/machine.cfg"), "Machine_Id = " + id + "\r\nother = 1\r\n");
    }
}

TEST(MachineId, FailuresNeverBecomeTheReportedId)
{
    Testing::TempDir dir;
    dir.WriteFile("file", "x");
    struct Case {
        const char* name;
        AppDataFolderResolver resolver;
        std::string error;
    };
    const std::string longFolder(250, 'a');
    const Case cases[] = {
        {"no folder", [](int32_t, std::string&) { return false; }, "GET_FOLDER_PATH_FAILED"},
        {"folder cannot be made", FolderAt(dir.Path() + "/file"), "FOLDER_CREATION_FAILED"},
        {"path too long", FolderAt("/" + longFolder), "PATH_TOO_LONG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        EXPECT_FALSE(LoadOrCreateMachineId(id, c.resolver));
        EXPECT_EQ(id, c.error);
        const MachineIdResult result = LoadMachineId(c.resolver);
        EXPECT_EQ(result.id, "");
        EXPECT_EQ(result.error, c.error);
    }
    // The common folder failing falls back to the user's.
    std::string id;
    ASSERT_TRUE(LoadOrCreateMachineId(id, [&](int32_t folderId, std::string& out) {
        if (folderId == kCommonAppDataFolder)
            return false;
        out = dir.Path();
        return true;
    }));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/Vesk Games/machine.cfg"));
}

TEST(MachineId, ValidityAndInstallationId)
{
    for (const char* text : {"", "GET_FOLDER_PATH_FAILED", "FOLDER_CREATION_FAILED", "FILE_LOAD_FAILED",
                             "FILE_SAVE_FAILED", "PATH_TOO_LONG"})
        EXPECT_FALSE(IsValidMachineId(text)) << text;
    EXPECT_TRUE(IsValidMachineId("path_too_long"));
    const std::string installation = NewInstallationId();
    EXPECT_EQ(installation.size(), 8u);
    EXPECT_EQ(installation.substr(6), "==");
}

}  // namespace
}  // namespace Vesk
