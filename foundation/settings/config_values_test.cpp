// Typed settings values: the text conversions, defaults and binary fallbacks, the texts written,
// and persisted keys answered from the store.
#include "foundation/settings/config_values.h"

#include "foundation/settings/testing/settings_test_fixture.h"

namespace Vesk {
namespace {

using Testing::BinaryTableBuilder;
using Testing::SettingsTest;
using Testing::TempDir;

TEST_F(SettingsTest, TextValuesConvertByType)
{
    const std::string path = work.WriteFile("Game.cfg",
                                            "[S]\n"
                                            "empty=\n"
                                            "upper=TRUE\n"
                                            "false=false\n"
                                            "word=word\n"
                                            "octal=010\n"
                                            "hex=0x10\n"
                                            "negative=-7\n"
                                            "fraction=2.5\n"
                                            "zero=0\n"
                                            "spaced=  12  \n");
    struct Row {
        const char* key;
        int32_t asInt;
        int64_t asInt64;
        float asFloat;
        bool asBool;
    };
    const Row rows[] = {
        {"empty", 0, 0, 0.0f, false},      {"upper", 1, 1, 0.0f, true},
        {"false", 0, 0, 0.0f, false},      {"word", 0, 0, 0.0f, false},
        {"octal", 10, 8, 10.0f, true},     {"hex", 0, 16, 16.0f, false},
        {"negative", -7, -7, -7.0f, true}, {"fraction", 2, 2, 2.5f, true},
        {"zero", 0, 0, 0.0f, false},
        {"spaced", 12, 12, 12.0f, true},   {"missing", 41, 42, 9.5f, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(GetConfigInt(path.c_str(), "S", row.key, 41), row.asInt);
        EXPECT_EQ(GetConfigInt64(path.c_str(), "s", row.key, 42), row.asInt64);
        EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", row.key, 9.5f), row.asFloat);
        EXPECT_EQ(GetConfigBool(path.c_str(), "S", row.key, true), row.asBool);
    }
    std::string text;
    GetConfigString(text, path.c_str(), "S", "empty", "default");
    EXPECT_EQ(text, "");
    GetConfigString(text, path.c_str(), "S", "missing", nullptr);
    EXPECT_EQ(text, "");
    GetConfigString(text, path.c_str(), "S", "octal", "default");
    EXPECT_EQ(text, "010");
}

TEST_F(SettingsTest, DefaultsBinaryFormFillsKeysMissingFromTheText)
{
    const std::string path = work.WriteFile("Game.cfg", "[S]\ntext=1.25\n");
    work.WriteFile("defaults/Game.cfg", "[S]\nother=1\n");
    work.WriteFile("defaults/Game.cfgbin", BinaryTableBuilder()
                                               .Add<float>(1, "S", "fromBinary", 3.5f)
                                               .Add<float>(1, "S", "text", 8.0f)
                                               .AddText("S", "label", "binary label")
                                               .Build());
    EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", "fromBinary", 1.0f), 3.5f);
    EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", "text", 1.0f), 1.25f);
    EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", "absent", 1.0f), 1.0f);
    std::string label;
    GetConfigString(label, path.c_str(), "S", "label", "default");
    EXPECT_EQ(label, "binary label");

    // A file known only by its user binary form answers from it alone.
    const std::string binaryOnly = work / "Only.cfg";
    work.WriteFile("Only.cfgbin", BinaryTableBuilder().Add<int16_t>(3, "S", "n", -12).Build());
    EXPECT_EQ(GetConfigInt(binaryOnly.c_str(), "S", "n", 5), -12);
    EXPECT_EQ(GetConfigInt(binaryOnly.c_str(), "S", "absent", 5), 5);
}

TEST_F(SettingsTest, SettersWriteTheirTextsAndDropTheCachedFile)
{
    const std::string path = work.WriteFile("Game.cfg", "[S]\r\nf=1\r\n");
    EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", "f", 0), 1.0f);

    SetConfigFloat(path.c_str(), "S", "f", 0.5f);
    SetConfigBool(path.c_str(), "S", "b", true);
    SetConfigInt64(path.c_str(), "S", "l", -(int64_t {1} << 40));
    EXPECT_TRUE(SetConfigString(path.c_str(), "S", "s", "text"));
    EXPECT_EQ(TempDir::ReadFile(path), "[S]\r\ns=text\r\nl=-1099511627776\r\nb=1\r\nf=0.5000\r\n");
    EXPECT_FLOAT_EQ(GetConfigFloat(path.c_str(), "S", "f", 0), 0.5f);
    EXPECT_TRUE(GetConfigBool(path.c_str(), "S", "b", false));
    EXPECT_EQ(GetConfigInt64(path.c_str(), "S", "l", 0), -(int64_t {1} << 40));

    // Missing folders are created; a value with a line break is refused and logged.
    const std::string nested = work / "a/b/c/Input.ini";
    EXPECT_TRUE(SetConfigString(nested.c_str(), "Keys", "jump", "[Space]"));
    EXPECT_EQ(TempDir::ReadFile(nested), "\r\n\r\n[Keys]\r\njump=[Space]");
    EXPECT_FALSE(SetConfigString(nested.c_str(), "Keys", "jump", "x\r\n[Other]"));
    EXPECT_EQ(TempDir::ReadFile(nested), "\r\n\r\n[Keys]\r\njump=[Space]");

    // A comment character is written as given, with a warning: it cannot read back whole.
    EXPECT_TRUE(SetConfigString(nested.c_str(), "Keys", "chat", "a;b"));
    EXPECT_EQ(LogCount("Value a;b for chat:Keys in " + nested + " holds a comment character"), 1u);
    std::string chat;
    GetConfigString(chat, nested.c_str(), "Keys", "chat", nullptr);
    EXPECT_EQ(chat, "a");

    // A path that can never be written fails after the retry, with the message.
    work.WriteFile("plain-file", "x");
    const std::string blocked = work / "plain-file/Game.cfg";
    EXPECT_FALSE(SetConfigString(blocked.c_str(), "S", "k", "v"));
    EXPECT_EQ(LogCount("Failed to write value v for k:S in " + blocked + ".\n"), 1u);
}

TEST_F(SettingsTest, PersistedKeysAnswerFromTheStore)
{
    const std::string gameCfg = GetGameCfgPath();
    work.WriteFile("Config/Game.cfg", "[Gfx]\nwidth=1024\nheight=768\n");
    work.WriteFile("DATA/CFG/defaults/SettingsToPersist.json",
                   R"({"files":[{"name":"Game.cfg","sections":[{"name":"Gfx","settings":[{"name":"width","persisted":true}]}]}]})");
    work.WriteFile("Config/PersistedSettings.json", R"({"files":[]})");
    {
        ConfigPersistence store;
        // Persisted, nothing stored: the default, not the file's value.
        EXPECT_EQ(GetConfigInt(gameCfg.c_str(), "Gfx", "width", 5), 5);
        EXPECT_EQ(GetConfigInt(gameCfg.c_str(), "Gfx", "height", 5), 768);

        EXPECT_TRUE(SetConfigString(gameCfg.c_str(), "GFX", "Width", "1920"));
        EXPECT_EQ(GetConfigInt(gameCfg.c_str(), "gfx", "WIDTH", 5), 1920);
        EXPECT_TRUE(store.IsDirty());

        // Another spelling of the path (back-slashes) is a different file to the rules.
        std::string other = gameCfg;
        other.replace(other.rfind('/'), 1, "\\");
        EXPECT_FALSE(store.IsPersisted(other.c_str(), "Gfx", "width"));
    }
    EXPECT_EQ(ConfigPersistence::Instance(), nullptr);
    EXPECT_EQ(GetConfigInt(gameCfg.c_str(), "Gfx", "width", 5), 1920) << "without a store, the file";
}

}  // namespace
}  // namespace Vesk
