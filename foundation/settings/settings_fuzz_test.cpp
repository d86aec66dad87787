// Random and truncated inputs for every reader of user-editable settings: the text parser, the
// binary-table loader and the in-place key editor. They must never read outside their input (the
// sanitizer build checks this) and must refuse what is cut short.
#include <random>

#include "foundation/settings/config_binary.h"
#include "foundation/settings/config_file.h"
#include "foundation/settings/testing/settings_test_fixture.h"

namespace Vesk {
namespace {

using Testing::BinaryTableBuilder;

// Random text biased towards the characters the grammar cares about.
std::string RandomSettingsText(std::mt19937& random, size_t maxLength)
{
    static const char kAlphabet[] = "[]=#;'\" \t\r\n\0abcKEY*";
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string text(length(random), '\0');
    for (char& c : text)
        c = (random() % 4 == 0) ? static_cast<char>(anyByte(random)) : kAlphabet[pick(random)];
    return text;
}

TEST(SettingsFuzzTest, TextParserTakesAnyBytes)
{
    std::mt19937 random(20261217);
    Testing::CapturedLog().clear();
    SetLogWriter(&Testing::CaptureLogLine);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = RandomSettingsText(random, 200);
        ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
        file.ParseTextBytes(text, "fuzz.cfg", round % 2 == 0 ? 0u : static_cast<uint32_t>(ParseDefaults));
        // Every prefix of a well-formed file parses too.
        if (round % 100 == 0) {
            const std::string whole = "[S]\r\nk = \"v\" ; c\r\n[T]\r\nx=1\r\n" + text;
            for (size_t cut = 0; cut <= whole.size(); ++cut) {
                ConfigFile prefix("missing/defaults/x.cfg", "missing/x.cfg");
                prefix.ParseTextBytes(whole.substr(0, cut), "fuzz.cfg", 0);
            }
        }
        Testing::CapturedLog().clear();
    }
    SetLogWriter(nullptr);
}

TEST(SettingsFuzzTest, BinaryLoaderRefusesShortInputAndBoundsTexts)
{
    std::mt19937 random(77);
    const std::string valid = BinaryTableBuilder()
                                  .Add<int32_t>(0, "S", "a", 1)
                                  .AddBytes(2, "S", "b", {3})
                                  .AddBit("S", "c", true)
                                  .Add<std::array<float, 3>>(7, "S", "d", {1, 2, 3})
                                  .AddText("S", "e", "text")
                                  .Add<int64_t>(13, "S", "f", 5)
                                  .Build();
    const uint32_t keys[] = {ConfigKeyHash("S", "a"), ConfigKeyHash("S", "b"), ConfigKeyHash("S", "c"),
                             ConfigKeyHash("S", "d"), ConfigKeyHash("S", "e"), ConfigKeyHash("S", "f")};
    auto readEverything = [&](const ConfigBinaryTables& tables) {
        for (uint32_t key : keys) {
            int32_t i;
            int64_t l;
            float f;
            bool b;
            std::string s;
            tables.GetBinaryAsInt(key, i);
            tables.GetBinaryAsInt64(key, l);
            tables.GetBinaryAsFloat(key, f);
            tables.GetBinaryAsBool(key, b);
            tables.GetBinaryAsText(key, s);
        }
    };
    for (int round = 0; round < 4000; ++round) {
        std::string bytes = valid;
        const int mutation = round % 4;
        if (mutation == 0) {
            bytes.resize(random() % (valid.size() + 1));
        } else if (mutation == 1) {
            for (int flips = 0; flips < 4; ++flips)
                bytes[random() % bytes.size()] = static_cast<char>(random());
        } else if (mutation == 2) {
            bytes = RandomSettingsText(random, 300);
        } else {
            bytes[random() % 5] = static_cast<char>(random());  // header: lengths and flags
        }
        ConfigBinaryTables tables;
        std::string error;
        // Copied into an exact-size heap block so that any read past the end is caught.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        const bool loaded = tables.LoadBinaryBytes(exact.data(), exact.size(), error);
        if (mutation == 0 && bytes.size() < valid.size()) {
            EXPECT_FALSE(loaded);
        }
        if (!loaded) {
            EXPECT_FALSE(error.empty());
        }
        readEverything(tables);
    }
}

TEST(SettingsFuzzTest, KeyEditorTakesAnyText)
{
    std::mt19937 random(5);
    const char* names[] = {"S", "k", "KEY", "a*", "[", "=", " ", "\t#"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = RandomSettingsText(random, 160);
        const char* section = names[random() % 8];
        const char* key = names[random() % 8];
        ASSERT_TRUE(EditConfigText(text, section, key, "value"));
        EXPECT_NE(text.find(std::string(key) + "=value"), std::string::npos)
            << "the edited line is in the text";
    }
}

TEST(SettingsFuzzTest, KeyEditorWritesWhatTheParserReads)
{
    // Random text around a section and its key: whatever comes before or between them (stray
    // words, brackets, tab-indented comments), the edited value is the one the parser reads.
    std::mt19937 random(9);
    SetLogWriter(&Testing::CaptureLogLine);
    for (int round = 0; round < 3000; ++round) {
        const char* key = round % 2 == 0 ? "k" : "KEY";
        std::string text = RandomSettingsText(random, 30) + "[Sec]\r\n" + RandomSettingsText(random, 30) + key +
                           "=old\r\n" + RandomSettingsText(random, 30);
        const std::string before = text;
        ASSERT_TRUE(EditConfigText(text, "Sec", key, "value"));
        ConfigFile file("missing/defaults/x.cfg", "missing/x.cfg");
        file.ParseTextBytes(text, "fuzz.cfg", 0);
        std::string value;
        EXPECT_TRUE(file.FindText(value, ConfigKeyHash("Sec", key), nullptr)) << ::testing::PrintToString(before);
        EXPECT_EQ(value, "value") << ::testing::PrintToString(before);
        Testing::CapturedLog().clear();
    }
    SetLogWriter(nullptr);
}

}  // namespace
}  // namespace Vesk
