// The persisted-value store: key hashes, rules from the defaults and override files, the stored
// values loaded, gathered and saved byte for byte.
#include "foundation/settings/settings_keys.h"

#include <sys/stat.h>

#include "foundation/settings/testing/settings_test_fixture.h"

namespace Vesk {
namespace {

using Testing::SettingsTest;
using Testing::TempDir;

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

TEST(SettingsKeysTest, HashesFoldAsciiCaseAndTakeBytesAsSigned)
{
    EXPECT_EQ(NameHash(nullptr), 0u);
    EXPECT_EQ(NameHash(""), 0u);
    EXPECT_EQ(NameHash("a"), 97u);
    EXPECT_EQ(NameHash("ab"), 97u * 65599u + 98u);
    EXPECT_EQ(NameHash("AB"), NameHash("ab"));
    EXPECT_EQ(NameHash("\xC3\xA9"), static_cast<uint32_t>(-61) * 65599u + static_cast<uint32_t>(-87));
    EXPECT_NE(NameHash("\xC3\x89"), NameHash("\xC3\xA9")) << "only ASCII letters fold";
    EXPECT_EQ(ConfigKeyHash("Gfx", "Width"), NameHash("gfx*width"));
    EXPECT_EQ(ConfigKeyHash("", ""), NameHash("*"));
    EXPECT_EQ(PersistKeyHash("F", "S", "K"), NameHash("fsk"));
    EXPECT_EQ(PersistKeyHash(nullptr, "S", "K"), NameHash("sk"));
}

class PersistenceTest : public SettingsTest {
protected:
    std::string InConfig(const char* name) const { return MakeConfigFilePath(name).Data(); }
};

TEST_F(PersistenceTest, RulesFromDefaultsAndOverride)
{
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json", R"({"files":[
        {"name":"Game.cfg","persisted":true},
        {"name":"Other.cfg","persisted":true,"sections":[{"name":"Listed"}]},
        {"name":"Input.ini","sections":[
            {"name":"Keys","persisted":true,"settings":[{"name":"debug","persisted":false}]},
            {"name":"Mouse","settings":[{"name":"speed","persisted":true},{"name":"nameOnly"},
                                        {"name":"typo","persisted":"yes"}]}]},
        {"name":"Drop.cfg","sections":[{"name":"A","settings":[{"name":"x","persisted":true}]}]},
        "not an object", {"persisted":true}, {"name":7,"persisted":true}]})");
    work.WriteFile("Config/SettingsToPersist.json", R"({"files":[
        {"name":"GAME.CFG","sections":[{"name":"Private","persisted":false}]},
        {"name":"Input.ini","sections":[
            {"name":"Keys","persisted":false},
            {"name":"MOUSE","settings":[{"name":"Speed","persisted":false},{"name":"accel","persisted":true}]}]},
        {"name":"Drop.cfg","persisted":false}]})");
    ConfigPersistence store;
    EXPECT_EQ(ConfigPersistence::Instance(), &store);

    struct Row {
        const char* file;
        const char* section;
        const char* key;
        bool persisted;
    };
    const Row rows[] = {
        {"Game.cfg", "Gfx", "width", true},       {"game.CFG", "GFX", "WIDTH", true},
        {"Game.cfg", "Private", "x", false},      {"Other.cfg", "Listed", "k", false},
        {"Other.cfg", "Else", "k", true},         {"Input.ini", "Keys", "debug", false},
        {"Input.ini", "Keys", "jump", false},     {"Input.ini", "Mouse", "speed", false},
        {"Input.ini", "Mouse", "ACCEL", true},    {"Input.ini", "Mouse", "nameOnly", false},
        {"Input.ini", "Mouse", "typo", false},    {"Drop.cfg", "A", "x", false},
        {"Unknown.cfg", "S", "k", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + "/" + row.section + "/" + row.key);
        EXPECT_EQ(store.IsPersisted(InConfig(row.file).c_str(), row.section, row.key), row.persisted);
    }
    EXPECT_FALSE(store.IsPersisted("Game.cfg", "Gfx", "width")) << "only the configuration path";
}

TEST_F(PersistenceTest, SaveWritesSortedPrettyJsonByteForByte)
{
    const std::string elsewhere = work.Path() + "/elsewhere/Game.cfg";
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","persisted":true},{"name":"Other.cfg","persisted":true},
                      {"name":")" + elsewhere + R"(","persisted":true}]})");
    ConfigPersistence store;
    EXPECT_FALSE(store.IsDirty());
    const std::string game = InConfig("Game.cfg");
    const std::string other = InConfig("Other.cfg");
    store.RecordValue(game.c_str(), "Gfx", "width", "1920");
    store.RecordValue(game.c_str(), "Gfx", "Height", "768");
    store.RecordValue(game.c_str(), "Audio", "volume", "0.5");
    store.RecordValue(other.c_str(), "Else", "quote", "say \"hi\"\\");
    store.RecordValue(elsewhere.c_str(), "S", "k", "v");
    store.RecordValue(InConfig("Unknown.cfg").c_str(), "S", "k", "dropped");
    EXPECT_EQ(store.StoredValueCount(), 5u);
    ASSERT_TRUE(store.IsDirty());
    ASSERT_FALSE(store.SavePersistedSettings().IsFailed());
    EXPECT_FALSE(store.IsDirty());

    const std::string expected = WithCrLf(R"({
    "description": "The settings in this file are persisted server-side. This file is generated automatically. Editing it is not recommended. Modify SettingsToPersist.json to specify which settings are persisted.",
    "files": [
        {
            "name": "Game.cfg",
            "sections": [
                {
                    "name": "Audio",
                    "settings": [
                        {
                            "name": "volume",
                            "value": "0.5"
                        }
                    ]
                },
                {
                    "name": "Gfx",
                    "settings": [
                        {
                            "name": "Height",
                            "value": "768"
                        },
                        {
                            "name": "width",
                            "value": "1920"
                        }
                    ]
                }
            ]
        },
        {
            "name": "Other.cfg",
            "sections": [
                {
                    "name": "Else",
                    "settings": [
                        {
                            "name": "quote",
                            "value": "say \"hi\"\\"
                        }
                    ]
                }
            ]
        },
        {
            "name": "Game.cfg",
            "sections": [
                {
                    "name": "S",
                    "settings": [
                        {
                            "name": "k",
                            "value": "v"
                        }
                    ]
                }
            ]
        }
    ]
})");
    EXPECT_EQ(TempDir::ReadFile(GetPersistedSettingsPath()), expected);
    EXPECT_EQ(GetPersistedSettingsPath(), ConfigDir() + "PersistedSettings.json");

    // The same value again changes nothing; a save with nothing changed writes nothing.
    store.RecordValue(game.c_str(), "GFX", "WIDTH", "1920");
    EXPECT_FALSE(store.IsDirty());
    ASSERT_EQ(::unlink(GetPersistedSettingsPath().c_str()), 0);
    ASSERT_FALSE(store.SavePersistedSettings().IsFailed());
    EXPECT_EQ(TempDir::ReadFile(GetPersistedSettingsPath()), "");

    // A changed value keeps the spelling first recorded.
    store.RecordValue(game.c_str(), "GFX", "WIDTH", "800");
    EXPECT_TRUE(store.IsDirty());
    AString value;
    EXPECT_TRUE(store.GetPersistedValue(value, game.c_str(), "gfx", "width"));
    EXPECT_EQ(value.View(), "800");
    ASSERT_FALSE(store.SavePersistedSettings().IsFailed());
    const std::string saved = TempDir::ReadFile(GetPersistedSettingsPath());
    EXPECT_NE(saved.find("\"name\": \"width\",\r\n                            \"value\": \"800\""),
              std::string::npos);
}

TEST_F(PersistenceTest, EmptyStoreSavesAnEmptyFileList)
{
    work.WriteFile("Config/PersistedSettings.json", "{\"files\": [{\"name\": \"Game.cfg\"}]}");
    ConfigPersistence store;
    store.RecordValue("x", "y", "z", "w");
    EXPECT_FALSE(store.IsDirty());
    // No rule persists anything, so the store stays empty and its document lists no files.
    EXPECT_EQ(store.BuildPersistedSettingsText(),
              WithCrLf("{\n    \"description\": \"The settings in this file are persisted server-side. "
                       "This file is generated automatically. Editing it is not recommended. Modify "
                       "SettingsToPersist.json to specify which settings are persisted.\",\n"
                       "    \"files\": []\n}"));
}

TEST_F(PersistenceTest, LoadKeepsOnlyValuesTheRulesStillPersist)
{
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","sections":[{"name":"Gfx","persisted":true}]}]})");
    work.WriteFile("Config/PersistedSettings.json", R"({"description":"x","files":[
        {"name":"Game.cfg","sections":[
            {"name":"Gfx","settings":[{"name":"width","value":"1920"},{"name":"n","value":5},
                                      {"value":"no name"}]},
            {"name":"Audio","settings":[{"name":"volume","value":"0.5"}]}]},
        {"name":"Game.cfg","sections":"wrong type"},
        {"sections":[]}]})");
    ConfigPersistence store;
    EXPECT_EQ(store.StoredValueCount(), 1u);
    EXPECT_TRUE(store.IsDirty()) << "so the next save rewrites what survived";
    std::string text;
    EXPECT_TRUE(GetPersistedString(text, InConfig("Game.cfg").c_str(), "Gfx", "width"));
    EXPECT_EQ(text, "1920");
    ASSERT_FALSE(store.SavePersistedSettings().IsFailed());
    EXPECT_EQ(TempDir::ReadFile(GetPersistedSettingsPath()).find("volume"), std::string::npos);
}

TEST_F(PersistenceTest, WithoutAStoredFileValuesAreGatheredFromTheUsersFiles)
{
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","persisted":true},{"name":"Input.ini","persisted":true}]})");
    work.WriteFile("Config/Game.cfg", "[Gfx]\nwidth=800\n");
    work.WriteFile("Config/defaults/Game.cfg", "[Gfx]\nheight=600\n");
    work.WriteFile("Config/Input.ini", "[Keys]\njump=space\n");
    ConfigPersistence store;
    EXPECT_TRUE(store.IsDirty());
    EXPECT_EQ(store.StoredValueCount(), 2u) << "user files only, not their defaults";
    int32_t width = 0;
    EXPECT_TRUE(GetPersistedInt(width, GetGameCfgPath(), "Gfx", "width"));
    EXPECT_EQ(width, 800);
    std::string jump;
    EXPECT_TRUE(GetPersistedString(jump, GetInputIniPath(), "KEYS", "Jump"));
    EXPECT_EQ(jump, "space");
}

TEST_F(PersistenceTest, AFileKnownOnlyByItsBinaryFormGathersNothing)
{
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","persisted":true}]})");
    work.WriteFile("Config/Game.cfg", "[Gfx]\nwidth=800\n");
    work.WriteFile("Config/Game.cfgbin", Testing::BinaryTableBuilder().Add<int32_t>(0, "Gfx", "width", 1).Build());
    ConfigPersistence store;
    EXPECT_EQ(store.StoredValueCount(), 0u);
    EXPECT_FALSE(store.IsDirty());
}

TEST_F(PersistenceTest, FailedSaveIsReportedAndKeepsTheStoreDirty)
{
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","persisted":true}]})");
    ASSERT_EQ(::mkdir((ConfigDir()).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((ConfigDir() + "PersistedSettings.json").c_str(), 0755), 0);
    work.WriteFile("Config/PersistedSettings.json/keep", "x");
    ConfigPersistence store;
    store.RecordValue(InConfig("Game.cfg").c_str(), "S", "k", "v");
    auto saved = store.SavePersistedSettings();
    EXPECT_TRUE(saved.IsFailed());
    EXPECT_TRUE(store.IsDirty());
}

TEST_F(PersistenceTest, ConfigFilePathsJoinNamesOntoTheConfigurationDirectory)
{
    EXPECT_EQ(InConfig("Game.cfg"), ConfigDir() + "Game.cfg");
    EXPECT_EQ(InConfig("sub\\Input.ini"), ConfigDir() + "sub/Input.ini");
    EXPECT_EQ(InConfig("/abs/x.cfg"), "/abs/x.cfg");
    EXPECT_EQ(InConfig(std::string(300, 'a').c_str()), ConfigDir());
    EXPECT_STREQ(GetDefaultSettingsToPersistPath(), "DATA/CFG/defaults/SettingsToPersist.json");
}

}  // namespace
}  // namespace Vesk
