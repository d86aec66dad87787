#include "foundation/files/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/astring.h"
#include "foundation/text_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name_, std::optional<std::string> value) : name(name_)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

bool IsDirectoryOnDisk(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(PathsTest, NormalizePath)
{
    const struct {
        const char* input;
        const char* expected;
    } rows[] = {
        {"C:", "C:/"},
        {"C:\\dir\\sub\\", "C:/dir/sub"},
        {"\\", "/"},
        {"/", "/"},
        {"", ""},
        {"dir/", "dir"},
        {"dir//", "dir/"},
        {"//server/share", "//server/share/"},
        {"//server/share/x/", "//server/share/x"},
        {"Mixed\\Case/Path", "Mixed/Case/Path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(NormalizePath(row.input), row.expected);
    }
}

TEST(PathsTest, RootAndAbsolute)
{
    const struct {
        const char* input;
        bool root;
        bool absolute;
    } rows[] = {
        {"/", true, true},
        {"\\", true, true},
        {"C:", true, true},
        {"C:/", true, true},
        {"C:\\", true, true},
        {"C:name", false, true},
        {"C:/dir", false, true},
        {"//server", true, true},
        {"//server/share", true, true},
        {"\\\\server\\share\\", true, true},
        {"//server/share/dir", false, true},
        {"/dir", false, true},
        {"dir", false, false},
        {"./dir", false, false},
        {"", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(IsRootPath(std::string(row.input)), row.root);
        EXPECT_EQ(IsRootPath(AString(row.input)), row.root);
        EXPECT_EQ(IsAbsolutePath(row.input), row.absolute);
    }
}

TEST(PathsTest, FileNameAndParent)
{
    const struct {
        const char* input;
        const char* name;
        const char* parent;
    } rows[] = {
        {"name", "name", ""},
        {"/", "", "/"},
        {"/a", "a", "/"},
        {"/a/b", "b", "/a"},
        {"/a/b/", "b", "/a"},
        {"C:", "", "C:/"},
        {"C:\\a", "a", "C:/"},
        {"C:\\a\\b.txt", "b.txt", "C:/a"},
        {"//server/share/x", "x", "//server/share/"},
        {"rel/dir", "dir", "rel"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(PathGetFileName(row.input), row.name);
        EXPECT_EQ(PathGetParent(row.input), row.parent);
        AString out("stale");
        PathGetFileName(AString(row.input), out);
        EXPECT_EQ(std::string(out.View()), row.name);
    }
}

TEST(PathsTest, JoinPaths)
{
    const struct {
        const char* base;
        const char* path;
        const char* expected;
    } rows[] = {
        {"/base", "/abs/x", "/abs/x"},
        {"/base", "D:\\other", "D:/other"},
        {"", "rel/", "rel"},
        {"C:\\base\\", "", "C:/base"},
        {"/base/", "x", "/base/x"},
        {"/", "x", "/x"},
        {"C:", "x\\y", "C:/x/y"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.path);
        EXPECT_EQ(JoinPaths(row.base, row.path), row.expected);
    }
}

TEST(PathsTest, ResolvePath)
{
    const struct {
        const char* path;
        const char* base;
        const char* expected;
    } rows[] = {
        {"", "/base", ""},
        {"a/../../b", "", "b"},
        {"a/../../b/c", "", "b/c"},
        {"x/./y/../z", "/base", "/base/x/z"},
        {"../..", "/base", "/"},
        {"/a/../..", "/ignored", "/"},
        {"C:\\a\\..\\b", "", "C:/b"},
        {"..\\up", "C:\\base\\dir", "C:/base/up"},
        {".", "", ""},
        {"//server/share/a/../b", "", "//server/share/b"},
        // A name that merely looks like a drive stays below its root.
        {"/a:b", "", "/a:b"},
        {"a:b/c/..", "/base", "a:b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " on " + row.base);
        EXPECT_EQ(ResolvePath(row.path, row.base), row.expected);
    }
}

TEST(PathsTest, ToLongPathOnlyForLongDrivePaths)
{
    const std::string drive251 = "C:/dir/" + std::string(244, 'x');
    ASSERT_EQ(drive251.size(), 251u);
    EXPECT_EQ(ToLongPath(drive251), "\\\\?\\C:\\dir\\" + std::string(244, 'x'));

    const std::string drive250 = drive251.substr(0, 250);
    EXPECT_EQ(ToLongPath(drive250), drive250);

    const std::string network251 = "//server/share/" + std::string(236, 'y');
    ASSERT_EQ(network251.size(), 251u);
    EXPECT_EQ(ToLongPath(network251), network251);

    const std::string posix300 = "/home/" + std::string(294, 'z');
    EXPECT_EQ(ToLongPath(posix300), posix300);
}

TEST(PathsTest, JoinPathPartsInto)
{
    char buffer[64];
    EXPECT_TRUE(JoinPathPartsInto(buffer, sizeof(buffer), "C:\\a", "rel", "D:\\b\\c"));
    EXPECT_STREQ(buffer, "D:/b/c");

    EXPECT_TRUE(JoinPathPartsInto(buffer, sizeof(buffer), "base\\", nullptr, "", "x\\y", "/abs",
                                  "tail"));
    EXPECT_STREQ(buffer, "/abs/tail");

    EXPECT_TRUE(JoinPathPartsInto(buffer, sizeof(buffer), "dir/", "name"));
    EXPECT_STREQ(buffer, "dir/name");

    // The buffer itself is accepted as the first part only.
    std::strcpy(buffer, "first\\dir");
    EXPECT_TRUE(JoinPathPartsInto(buffer, sizeof(buffer), buffer, "leaf"));
    EXPECT_STREQ(buffer, "first/dir/leaf");
    EXPECT_FALSE(JoinPathPartsInto(buffer, sizeof(buffer), "a", buffer));

    char small[4];
    EXPECT_FALSE(JoinPathPartsInto(small, sizeof(small), "ab", "cd"));
    EXPECT_STREQ(small, "ab/");

    EXPECT_FALSE(JoinPathPartsInto(nullptr, 10, "a"));
    EXPECT_FALSE(JoinPathPartsInto(buffer, 0, "a"));

    const char* parts[] = {"one", nullptr, "two\\three"};
    EXPECT_TRUE(JoinPathPartsN(buffer, sizeof(buffer), 3, parts));
    EXPECT_STREQ(buffer, "one/two/three");
}

TEST(PathsTest, JoinPathPartsKeepsWhatFitted)
{
    const std::string longPart(300, 'q');
    EXPECT_EQ(JoinPathParts("dir", longPart.c_str()), "dir/");
    EXPECT_EQ(JoinPathParts("a", "b", "c", "d", "e", "f", "g", "h"), "a/b/c/d/e/f/g/h");
}

TEST(PathsTest, PathGetDirectory)
{
    const struct {
        const char* input;
        const char* expected;
    } rows[] = {
        {"", ""},
        {"file.txt", ""},
        {"/a/b.txt", "/a/"},
        {"/a/b/", "/a/"},
        {"C:\\dir\\file", "C:\\dir\\"},
        {"C:\\dir\\sub\\", "C:\\dir\\"},
        {"C:", "C:"},
        {"dir/", "dir"},
        {"/home/user/.profile", "/home/user/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(PathGetDirectory(row.input), row.expected);
        char buffer[kMaxPathChars];
        EXPECT_TRUE(PathGetDirectoryInto(row.input, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, row.expected);
    }
    char buffer[kMaxPathChars];
    EXPECT_FALSE(PathGetDirectoryInto(("/d/" + std::string(256, 'n')).c_str(), buffer, 260));
    EXPECT_FALSE(PathGetDirectoryInto(("/" + std::string(255, 'd') + "/f").c_str(), buffer, 260));
    EXPECT_FALSE(PathGetDirectoryInto("/abc/def", buffer, 4));
}

TEST(PathsTest, NameAndStemWithSuffix)
{
    EXPECT_EQ(PathFileNameWithSuffix("a\\b.txt", ".bak"), "b.txt.bak");
    EXPECT_EQ(PathFileNameWithSuffix("a/b.txt", nullptr), "b.txt");
    EXPECT_EQ(PathFileNameWithSuffix("dir/", ".bak"), "");
    EXPECT_EQ(PathFileNameWithSuffix("plain", "_x"), "plain_x");

    EXPECT_EQ(PathStemWithSuffix("dir/", ".x"), "dir/");
    EXPECT_EQ(PathStemWithSuffix("a/b.c.d", ".x"), "b.c.x");
    EXPECT_EQ(PathStemWithSuffix("C:\\logs\\.hidden", nullptr), ".hidden");
    EXPECT_EQ(PathStemWithSuffix("noext", "_1"), "noext_1");
}

TEST(PathsTest, BackslashHelpers)
{
    EXPECT_STREQ(PathAfterLastBackslash("a\\b/c"), "b/c");
    EXPECT_STREQ(PathAfterLastBackslash("a/b"), "a/b");
    EXPECT_STREQ(PathAfterLastBackslash("dir\\"), "");

    char buffer[8] = "xxxxxxx";
    CopyPathWithBackslashes(buffer, "a/b", 1);
    EXPECT_STREQ(buffer, "");
    CopyPathWithBackslashes(buffer, "a/bcdef", 4);
    EXPECT_STREQ(buffer, "a\\b");
    std::strcpy(buffer, "keep");
    CopyPathWithBackslashes(buffer, "a/b", 0);
    EXPECT_STREQ(buffer, "keep");
}

TEST(PathsTest, ExecutableLocation)
{
    char path[4096];
    char directory[4096];
    char name[256];
    ASSERT_TRUE(GetExecutablePath(sizeof(path), path));
    ASSERT_TRUE(GetExecutableDirectory(sizeof(directory), directory));
    ASSERT_TRUE(GetExecutableFileName(sizeof(name), name));
    EXPECT_STREQ(name, "foundation_files_tests");
    EXPECT_EQ(directory[std::strlen(directory) - 1], '/');
    EXPECT_EQ(std::string(directory) + name, path);

    char tiny[4];
    EXPECT_FALSE(GetExecutablePath(sizeof(tiny), tiny));
    EXPECT_FALSE(GetExecutablePath(0, path));
    EXPECT_FALSE(GetExecutableFileName(sizeof(name), nullptr));
}

TEST(PathsTest, DataDirectoriesLiveUnderTheXdgDataFolder)
{
    Testing::TempDir temp;
    {
        EnvGuard xdg("XDG_DATA_HOME", temp / "xdg");
        std::string shared;
        std::string user;
        ASSERT_TRUE(GetSharedDataDirectory(shared));
        ASSERT_TRUE(GetUserDataDirectory(user));
        EXPECT_EQ(shared, temp / "xdg/Vesk Games");
        EXPECT_EQ(user, shared);
        EXPECT_TRUE(IsDirectoryOnDisk(shared));
    }
    {
        // A relative XDG value is ignored: the default under the home folder applies.
        EnvGuard xdg("XDG_DATA_HOME", std::string("relative/dir"));
        EnvGuard home("HOME", temp / "home");
        std::string user;
        ASSERT_TRUE(GetUserDataDirectory(user));
        EXPECT_EQ(user, temp / "home/.local/share/Vesk Games");
        EXPECT_TRUE(IsDirectoryOnDisk(user));
    }
}

TEST(PathsTest, CreateDirectoryPath)
{
    Testing::TempDir temp;
    uint32_t error = 12345;
    EXPECT_TRUE(CreateDirectoryPath(temp / "a/b/c", &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(IsDirectoryOnDisk(temp / "a/b/c"));

    EXPECT_TRUE(CreateDirectoryPath(temp / "a/b/c", &error));  // exists already
    EXPECT_TRUE(CreateDirectoryPath(temp / "trailing/sep/"));
    EXPECT_TRUE(IsDirectoryOnDisk(temp / "trailing/sep"));
    EXPECT_TRUE(CreateDirectoryPath((temp.Path() + "\\back\\slashed").c_str()));
    EXPECT_TRUE(IsDirectoryOnDisk(temp / "back/slashed"));
    EXPECT_TRUE(CreateDirectoryPathA(temp / "narrow/form"));
    EXPECT_TRUE(IsDirectoryOnDisk(temp / "narrow/form"));
    EXPECT_TRUE(CreateDirectoryPath(std::string()));

    // The case of the text is kept.
    EXPECT_TRUE(CreateDirectoryPath(temp / "MixedCase/Dir"));
    EXPECT_TRUE(IsDirectoryOnDisk(temp / "MixedCase/Dir"));

    // A file in the way is not reported as success.
    temp.WriteFile("blocker", "x");
    EXPECT_FALSE(CreateDirectoryPath(temp / "blocker", &error));
    EXPECT_EQ(error, static_cast<uint32_t>(ENOTDIR));
    EXPECT_FALSE(CreateDirectoryPath(temp / "blocker/below", &error));
    EXPECT_NE(error, 0u);
}

TEST(PathsTest, GameDirectory)
{
    const std::string saved = GetGameDirectory();
    SetGameDirectory("/games/root/../Game");
    EXPECT_EQ(GetGameDirectory(), "/games/root/../Game");
    SetGameDirectory(GameDirectory);
    EXPECT_EQ(GameDirectory, "/games/root/../Game");
    SetGameDirectory(saved);
}

TEST(PathsTest, DocumentsCurrentAndTempDirectories)
{
    {
        EnvGuard documents("XDG_DOCUMENTS_DIR", std::string("/data/docs"));
        EXPECT_EQ(GetDocumentsDirectory(), "/data/docs");
        EXPECT_EQ(GetDocumentsDirectoryWide(), u"/data/docs");
    }
    {
        EnvGuard documents("XDG_DOCUMENTS_DIR", std::nullopt);
        EnvGuard home("HOME", std::string("/home/player"));
        EXPECT_EQ(GetDocumentsDirectory(), "/home/player/Documents");
    }
    {
        EnvGuard tmp("TMPDIR", std::string("/var/tmp"));
        EXPECT_EQ(GetTempDirectoryUtf8(), "/var/tmp/");
    }
    {
        EnvGuard tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(GetTempDirectoryUtf8(), "/tmp/");
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(GetCurrentDirectoryUtf8(), cwd);
}

}  // namespace
}  // namespace Vesk
