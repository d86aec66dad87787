// Settings text files: the grammar's edge cases, user over defaults, the cache, and in-place key
// edits compared byte for byte.
#include "foundation/settings/config_file.h"

#include <sys/stat.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>

#include "foundation/settings/testing/settings_test_fixture.h"

namespace Vesk {
namespace {

using Testing::SettingsTest;
using Testing::TempDir;

struct Lookup {
    const char* section;
    const char* key;
    const char* value;  // null: the key must be absent
};

struct GrammarCase {
    const char* name;
    std::string text;
    uint32_t flags;
    std::vector<Lookup> lookups;
    const char* logged;  // a text the log must hold, or null for a silent parse
};

TEST_F(SettingsTest, GrammarEdgeCases)
{
    const std::vector<GrammarCase> cases = {
        {"plain section and keys", "[S]\nk=v\nn = 5\n", 0, {{"S", "k", "v"}, {"S", "n", "5"}}, nullptr},
        {"CR LF, blanks and tabs around key and value", "[S]\r\n  k \t=\t v w \t\r\nx=1", 0,
         {{"S", "k", "v w"}, {"S", "x", "1"}}, nullptr},
        {"names match without ASCII case", "[GfX]\nWidth=800\n", 0, {{"gfx", "WIDTH", "800"}}, nullptr},
        {"comment lines of three kinds", "[S]\n# a=1\n; b=2\n' c=3\nk=v\n", 0,
         {{"S", "a", nullptr}, {"S", "b", nullptr}, {"S", "c", nullptr}, {"S", "k", "v"}}, nullptr},
        {"inline comments cut values; an apostrophe does not", "[S]\na=1 ; one\nb=x#y\nc=it's\n", 0,
         {{"S", "a", "1"}, {"S", "b", "x"}, {"S", "c", "it's"}}, nullptr},
        {"quotes are removed in pairs only", "[S]\nq=\"  a b  \"\nr='x'\ns=\"\nt=\"a'\n", 0,
         {{"S", "q", "  a b  "}, {"S", "r", "x"}, {"S", "s", "\""}, {"S", "t", "\"a'"}}, nullptr},
        {"further = after the first are skipped", "[S]\nk== =v\n", 0, {{"S", "k", "v"}}, nullptr},
        {"an empty value is a value", "[S]\nk=\nj=  \n", 0, {{"S", "k", ""}, {"S", "j", ""}}, nullptr},
        {"a CR alone ends a value", "[S]\nk=a\rb=c\n", 0, {{"S", "k", "a"}, {"S", "b", "c"}}, nullptr},
        {"blanks inside brackets belong to the name", "[ S ]\nk=v\n", 0,
         {{" S ", "k", "v"}, {"S", "k", nullptr}}, nullptr},
        {"a key before any header is refused", "k=v\n[S]\nj=w\n", 0,
         {{"S", "j", "w"}, {"", "k", nullptr}}, "Key/value pair found outside section ([k, v] in "},
        {"a key under [] is refused", "[]\nk=\n", 0, {{"", "k", nullptr}},
         "Key/value pair found outside section ([k, nullptr] in "},
        {"a stray word runs into the next line's key", "[S]\nword\nk=v\n", 0,
         {{"S", "word\nk", "v"}, {"S", "k", nullptr}}, nullptr},
        {"a tab-indented comment is no comment", "[S]\n\t# note\nk=v\n", 0,
         {{"S", "# note\nk", "v"}, {"S", "k", nullptr}}, nullptr},
        {"text before a '[' is passed over", "[S]\nab[T]=x\n", 0,
         {{"T", "", "x"}, {"S", "ab", nullptr}}, nullptr},
        {"an unclosed header ends the parse", "[S]\nk=v\n[T\nj=w\n", 0,
         {{"S", "k", "v"}, {"T", "j", nullptr}, {"S", "j", nullptr}}, "without ']'"},
        {"a duplicate keeps the first value and warns", "[S]\nk=1\nK=2\n", 0, {{"S", "k", "1"}},
         "Duplicate key/value pair ([K, 2] in "},
        {"a duplicate in a defaults file is silent", "[S]\nk=1\nk=2\n", ParseDefaults,
         {{"S", "k", "1"}}, nullptr},
        {"a header continues after a line break in its name", "[S\nT]\nk=v\n", 0,
         {{"S\nT", "k", "v"}}, nullptr},
        {"NUL bytes are ordinary bytes", std::string("[S]\nk=a\0b\nj=2\n", 15), 0,
         {{"S", "j", "2"}}, nullptr},
        {"no '=' left ends the parse quietly", "[S]\nk=v\nlast words", 0, {{"S", "k", "v"}}, nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Testing::CapturedLog().clear();
        ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
        file.ParseTextBytes(row.text, "x.cfg", row.flags);
        for (const auto& lookup : row.lookups) {
            SCOPED_TRACE(std::string(lookup.section) + "/" + lookup.key);
            std::string value;
            const bool found = file.FindText(value, ConfigKeyHash(lookup.section, lookup.key), "fallback");
            if (lookup.value == nullptr) {
                EXPECT_FALSE(found);
                EXPECT_EQ(value, "fallback");
            } else {
                EXPECT_TRUE(found);
                EXPECT_EQ(value, lookup.value);
            }
        }
        if (row.logged == nullptr)
            EXPECT_TRUE(Testing::CapturedLog().empty()) << Testing::CapturedLog().front().text;
        else
            EXPECT_EQ(LogCount(row.logged), 1u);
    }
}

TEST_F(SettingsTest, ParserMessagesCarryTheirLevelsAndCategories)
{
    ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
    file.ParseTextBytes("k=v\n[S]\nj=1\nj=2\n", "x.cfg", 0);
    ASSERT_EQ(Testing::CapturedLog().size(), 2u);
    EXPECT_EQ(Testing::CapturedLog()[0].level, kLogLevelError);
    EXPECT_EQ(Testing::CapturedLog()[1].level, kLogLevelWarning);
    for (const auto& line : Testing::CapturedLog()) {
        EXPECT_EQ(line.categories, 33u);
        EXPECT_NE(line.text.find(" in x.cfg\n"), std::string::npos);
    }
}

TEST_F(SettingsTest, UserFileWinsOverDefaultsAndBinaryUserFormStandsAlone)
{
    const std::string user = work.WriteFile("cfg/Game.cfg", "[S]\nk=user\n");
    work.WriteFile("cfg/defaults/Game.cfg", "[S]\nk=default\nd=only-default\nd=second\n");
    ConfigFileCache cache;
    ConfigFile* file = cache.Open(user.c_str(), false);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->TextLoaded());
    EXPECT_FALSE(file->BinaryLoaded());
    EXPECT_EQ(file->DefaultsPath(), work.Path() + "/cfg/defaults/Game.cfg");
    std::string value;
    EXPECT_TRUE(file->FindText(value, ConfigKeyHash("S", "k"), nullptr));
    EXPECT_EQ(value, "user");
    EXPECT_TRUE(file->FindText(value, ConfigKeyHash("S", "d"), nullptr));
    EXPECT_EQ(value, "only-default");
    EXPECT_EQ(LogCount("Duplicate"), 0u);

    // A binary user form replaces the text entirely; an "...RecItems....ini" file reads both.
    work.WriteFile("cfg/Game.cfgbin", Testing::BinaryTableBuilder().Add<int32_t>(0, "S", "b", 7).Build());
    file = cache.Open(user.c_str(), true);
    EXPECT_TRUE(file->BinaryLoaded());
    EXPECT_FALSE(file->BinaryFromDefaults());
    EXPECT_FALSE(file->TextLoaded());
    EXPECT_TRUE(file->UserPath().empty());
    EXPECT_EQ(file->TextValueCount(), 0u);

    const std::string items = work.WriteFile("cfg/MyRecItems_1.ini", "[S]\nk=text\n");
    work.WriteFile("cfg/MyRecItems_1.inibin", Testing::BinaryTableBuilder().Add<int32_t>(0, "S", "b", 7).Build());
    file = cache.Open(items.c_str(), false);
    EXPECT_TRUE(file->BinaryLoaded());
    EXPECT_TRUE(file->TextLoaded());
    EXPECT_EQ(file->UserPath(), items);
}

TEST_F(SettingsTest, CacheKeepsFilesByExactPathAndReloadsOnRequest)
{
    const std::string path = work.WriteFile("Game.cfg", "[S]\nk=1\n");
    ConfigFileCache cache;
    ConfigFile* first = cache.Open(path.c_str(), false);
    EXPECT_EQ(cache.Open(path.c_str(), false), first);

    // Another spelling of the current path reuses the current file without a new entry.
    std::string upper = path;
    upper.replace(upper.size() - 8, 8, "GAME.CFG");
    EXPECT_EQ(cache.Open(upper.c_str(), false), first);
    EXPECT_EQ(cache.FileCount(), 1u);

    work.WriteFile("Game.cfg", "[S]\nk=2\n");
    std::string value;
    cache.Open(path.c_str(), false)->FindText(value, ConfigKeyHash("S", "k"), nullptr);
    EXPECT_EQ(value, "1") << "a cached file keeps its contents until reloaded";
    cache.Open(path.c_str(), true)->FindText(value, ConfigKeyHash("S", "k"), nullptr);
    EXPECT_EQ(value, "2");

    cache.Invalidate(path.c_str());
    EXPECT_EQ(cache.FileCount(), 0u);
    const std::string other = work.WriteFile("Other.cfg", "[S]\nk=3\n");
    cache.Open(path.c_str(), false);
    cache.Open(other.c_str(), false);
    EXPECT_EQ(cache.FileCount(), 2u);
    cache.Clear();
    EXPECT_EQ(cache.FileCount(), 0u);
}

TEST(ConfigPathsTest, NormalisingAndDefaultsPaths)
{
    struct Row {
        const char* path;
        const char* normalized;
        const char* defaults;
    };
    const Row rows[] = {
        {"Dir/Sub/Game.cfg", "dir/sub/game.cfg", "Dir/Sub/defaults/Game.cfg"},
        {"C:\\Game\\\\Config\\Input.INI", "c:/game/config/input.ini", "C:/Game/Config/defaults/Input.INI"},
        {"C:Game.cfg", "c:game.cfg", "C:/defaults/Game.cfg"},
        {"//Server\\Share//x.cfg", "//server/share/x.cfg", "//Server/Share/defaults/x.cfg"},
        {"NoExtension", "noextension", "defaults/NoExtension."},
        {"a.b/c", "a.b/c", "a.b/defaults/c."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(NormalizeConfigPath(row.path), row.normalized);
        EXPECT_EQ(MakeDefaultsPath(row.path), row.defaults);
    }
}

struct EditCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(WriteConfigTextTest, EditsAreByteExact)
{
    const std::vector<EditCase> cases = {
        {"empty text", "", "S", "k", "v", "\r\n\r\n[S]\r\nk=v"},
        {"new key goes first in its section", "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\nk=v\r\na=1\r\n"},
        {"existing key is replaced", "[S]\r\nk=1\r\nz=2\r\n", "S", "k", "v", "[S]\r\nk=v\r\nz=2\r\n"},
        {"blank and inline comment after '=' go", "[S]\r\nk = 1 ; note\r\nz=2", "S", "k", "v",
         "[S]\r\nk =v\r\nz=2"},
        {"last line without line break", "[S]\r\nk=1", "S", "k", "22", "[S]\r\nk=22"},
        {"section and key without case", "[sEc]\r\nKEY=1\r\n", "Sec", "key", "v", "[sEc]\r\nKEY=v\r\n"},
        {"blanks inside the brackets", "[ S\t]\r\nk=1\r\n", "S", "k", "v", "[ S\t]\r\nk=v\r\n"},
        {"an indented key is not replaced", "[S]\r\n  k=1\r\n", "S", "k", "v", "[S]\r\nk=v\r\n  k=1\r\n"},
        {"a key of another section is left alone", "[A]\r\nk=1\r\n[S]\r\nj=2\r\n", "S", "k", "v",
         "[A]\r\nk=1\r\n[S]\r\nk=v\r\nj=2\r\n"},
        {"a missing section is appended", "[A]\r\nk=1", "S", "k", "v", "[A]\r\nk=1\r\n\r\n[S]\r\nk=v"},
        {"a longer key with the same start is skipped", "[S]\r\nkk=1\r\nk=2", "S", "k", "v",
         "[S]\r\nkk=1\r\nk=v"},
        {"a section name inside a value is no header", "[A]\r\nx=S\r\n[S]\r\n", "S", "k", "v",
         "[A]\r\nx=S\r\n[S]\r\nk=v\r\n"},
        {"bytes after a NUL are kept", std::string("[S]\r\nk=1\r\n\0tail", 15), "S", "k", "v",
         std::string("[S]\r\nk=v\r\n\0tail", 15)},
        {"an empty value", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string text = row.before;
        ASSERT_TRUE(EditConfigText(text, row.section, row.key, row.value));
        EXPECT_EQ(text, row.after);
    }
}

TEST_F(SettingsTest, EditsWriteWhatTheParserReads)
{
    struct Row {
        const char* name;
        std::string before;
        std::string after;
        std::vector<Lookup> lookups;  // read back after the edit of [S] k to "new"
    };
    const std::vector<Row> rows = {
        // Kept as they are: a header with blanks inside its brackets is the section's header for
        // the editor and another section for the parser.
        {"a header written [ S ]", "[ S ]\r\nk=old\r\n", "[ S ]\r\nk=new\r\n",
         {{"S", "k", nullptr}, {" S ", "k", "new"}}},
        {"a line without '=' above the key", "[S]\r\nword\r\nk=old\r\n", "[S]\r\nk=new\r\nword\r\nk=old\r\n",
         {{"S", "k", "new"}, {"S", "word\r\nk", "old"}}},
        {"a comment starting with a tab above the key", "[S]\r\n\t# note\r\nk=old\r\n",
         "[S]\r\nk=new\r\n\t# note\r\nk=old\r\n", {{"S", "k", "new"}, {"S", "# note\r\nk", "old"}}},
        {"an earlier [T without ]", "[T\r\n[S]\r\nk=old\r\n", "[T\r\n[S]\r\nk=old\r\n\r\n\r\n[S]\r\nk=new",
         {{"S", "k", "new"}, {"T\r\n[S", "k", "old"}}},
        {"a header inside a comment", "# [S]\r\n[S]\r\nk=old\r\n", "# [S]\r\n[S]\r\nk=new\r\n",
         {{"S", "k", "new"}}},
        {"a header inside a value", "[A]\r\nx=[S]\r\n", "[A]\r\nx=[S]\r\n\r\n\r\n[S]\r\nk=new",
         {{"S", "k", "new"}, {"A", "x", "[S]"}, {"A", "k", nullptr}}},
        {"text after the header's ]", "[S]x=1\r\n", "[S]\r\nk=new\r\nx=1\r\n", {{"S", "k", "new"}, {"S", "x", "1"}}},
        {"a [ without ] after the last section", "[A]\r\nx=1\r\n[T\r\ny=2",
         "[A]\r\nx=1\r\n\r\n\r\n[S]\r\nk=new\r\n[T\r\ny=2", {{"S", "k", "new"}, {"A", "x", "1"}}},
        {"an indented line read before a plain one", "[S]\r\n k=1\r\nk=2\r\n", "[S]\r\nk=new\r\n k=1\r\nk=2\r\n",
         {{"S", "k", "new"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.before;
        ASSERT_TRUE(EditConfigText(text, "S", "k", "new"));
        EXPECT_EQ(text, row.after);
        ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
        file.ParseTextBytes(text, "x.cfg", 0);
        for (const auto& lookup : row.lookups) {
            SCOPED_TRACE(std::string(lookup.section) + "/" + lookup.key);
            std::string value;
            const bool found = file.FindText(value, ConfigKeyHash(lookup.section, lookup.key), nullptr);
            EXPECT_EQ(found, lookup.value != nullptr);
            if (lookup.value != nullptr) {
                EXPECT_EQ(value, lookup.value);
            }
        }
    }
}

TEST_F(SettingsTest, ParsingAndEditingTakeTimeInProportionToTheText)
{
    // Files of megabytes that took many seconds when every key line searched the rest of its
    // section, or every character passed over searched the rest of the file. The bound is
    // generous for a loaded machine and still fails a quadratic pass.
    constexpr int kKeys = 150'000;
    std::string longSection = "[S]\r\n";
    for (int i = 0; i < kKeys; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "key%06d = value%06d\r\n", i, i);
        longSection += line;
    }
    struct Row {
        const char* name;
        std::string text;
        size_t keys;
    };
    const Row rows[] = {
        {"one long section", longSection, kKeys},
        {"a megabyte passed over before a header", std::string(1'000'000, 'x') + "[S]\r\nk=v\r\n", 1},
    };
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto started = Clock::now();
        ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
        file.ParseTextBytes(row.text, "x.cfg", 0);
        EXPECT_LT(seconds(Clock::now() - started), 2.0);
        EXPECT_EQ(file.TextValueCount(), row.keys);

        // The last key and a new one, each edited and read back.
        for (const char* key : {"key149999", "added"}) {
            std::string text = row.text;
            started = Clock::now();
            ASSERT_TRUE(EditConfigText(text, "S", key, "edited"));
            ConfigFile edited("missing/defaults/x.cfg", "missing/x.cfg");
            edited.ParseTextBytes(text, "x.cfg", 0);
            EXPECT_LT(seconds(Clock::now() - started), 2.0) << key;
            std::string value;
            EXPECT_TRUE(edited.FindText(value, ConfigKeyHash("S", key), nullptr)) << key;
            EXPECT_EQ(value, "edited");
        }
    }
}

TEST(WriteConfigTextTest, RefusesNamesAndValuesThatWouldAddLines)
{
    struct Row {
        const char* section;
        const char* key;
        const char* value;
    };
    const Row rows[] = {
        {"S", "k", "1\r\n[Other]\r\nx=2"}, {"S", "k", "1\nx=2"}, {"S", "k\r", "1"},
        {"S]\n[T", "k", "1"},             {"", "k", "1"},       {"S", "", "1"},
        {nullptr, "k", "1"},              {"S", nullptr, "1"},  {"S", "k", nullptr},
    };
    for (const auto& row : rows) {
        std::string text = "[S]\r\nk=0\r\n";
        EXPECT_FALSE(EditConfigText(text, row.section, row.key, row.value));
        EXPECT_EQ(text, "[S]\r\nk=0\r\n");
    }
}

TEST_F(SettingsTest, WriteConfigValueReplacesTheFileWhole)
{
    const std::string path = work / "Game.cfg";
    ASSERT_TRUE(WriteConfigValue("S", "k", "v", path.c_str()));
    EXPECT_EQ(TempDir::ReadFile(path), "\r\n\r\n[S]\r\nk=v");

    // The new text goes to a new file renamed over the old one: a second name of the old file
    // keeps the old text, and no temporary file is left behind.
    ASSERT_EQ(::link(path.c_str(), (work / "old-link").c_str()), 0);
    ASSERT_TRUE(WriteConfigValue("S", "k", "w", path.c_str()));
    EXPECT_EQ(TempDir::ReadFile(path), "\r\n\r\n[S]\r\nk=w");
    EXPECT_EQ(TempDir::ReadFile(work / "old-link"), "\r\n\r\n[S]\r\nk=v");
    DIR* directory = ::opendir(work.Path().c_str());
    ASSERT_NE(directory, nullptr);
    size_t entries = 0;
    while (dirent* entry = ::readdir(directory))
        entries += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(directory);
    EXPECT_EQ(entries, 2u);

    // A path that cannot be a file fails, and the refused value leaves the file as it was.
    work.WriteFile("plain-file", "x");
    EXPECT_FALSE(WriteConfigValue("S", "k", "v", (work / "plain-file/Game.cfg").c_str()));
    EXPECT_FALSE(WriteConfigValue("S", "k", "a\nb", path.c_str()));
    EXPECT_EQ(TempDir::ReadFile(path), "\r\n\r\n[S]\r\nk=w");
}

TEST_F(SettingsTest, ConfigDirectoryAndUserPaths)
{
    EXPECT_EQ(GetConfigDirectory(), ConfigDir());
    struct stat status {};
    EXPECT_EQ(::stat(ConfigDir().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    // A file left in "DATA/CFG/" moves to the configuration directory when first asked for.
    work.WriteFile("DATA/CFG/Game.cfg", "[S]\nk=old\n");
    EXPECT_EQ(std::string(GetGameCfgPath()), ConfigDir() + "Game.cfg");
    EXPECT_EQ(TempDir::ReadFile(ConfigDir() + "Game.cfg"), "[S]\nk=old\n");
    EXPECT_NE(::stat("DATA/CFG/Game.cfg", &status), 0);
    EXPECT_EQ(std::string(GetInputIniPath()), ConfigDir() + "Input.ini");
    EXPECT_STREQ(GetDefaultInputIniPath(), "DATA/CFG/defaults/Input.ini");

    // Without a writable game directory the relative folder is used.
    SetGameDirectory(work.Path() + "/plain-file");
    work.WriteFile("plain-file", "x");
    EXPECT_EQ(GetConfigDirectory(), "DATA/CFG/");
}

}  // namespace
}  // namespace Vesk
