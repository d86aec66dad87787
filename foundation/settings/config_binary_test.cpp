// Binary settings tables: a fixture built by the test, lookups in table order, cross-type
// conversions, and damaged files refused.
#include "foundation/settings/config_binary.h"

#include "foundation/settings/testing/settings_test_fixture.h"

namespace Vesk {
namespace {

using Testing::BinaryTableBuilder;
using Testing::SettingsTest;

ConfigBinaryTables Load(const std::string& bytes)
{
    ConfigBinaryTables tables;
    std::string error;
    EXPECT_TRUE(tables.LoadBinaryBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error))
        << error;
    return tables;
}

uint32_t Key(const char* key) { return ConfigKeyHash("S", key); }

TEST(ConfigBinaryTest, EachTableYieldsItsValue)
{
    const auto tables = Load(BinaryTableBuilder()
                                 .Add<int32_t>(0, "S", "i32", -70000)
                                 .Add<float>(1, "S", "f", 2.9f)
                                 .AddBytes(2, "S", "tenths", {25})
                                 .Add<int16_t>(3, "S", "i16", -3)
                                 .AddBytes(4, "S", "u8", {200})
                                 .AddBit("S", "on", true)
                                 .AddBytes(6, "S", "v3b", {10, 20, 5})
                                 .Add<std::array<float, 3>>(7, "S", "v3f", {1.5f, -2.0f, 0.25f})
                                 .AddBytes(8, "S", "v2b", {1, 2})
                                 .Add<std::array<float, 2>>(9, "S", "v2f", {3.0f, 4.0f})
                                 .AddBytes(10, "S", "v4b", {0, 1, 2, 3})
                                 .Add<std::array<float, 4>>(11, "S", "v4f", {1, 2, 3, 4})
                                 .AddText("S", "text", "hello")
                                 .Add<int64_t>(13, "S", "i64", int64_t {1} << 40)
                                 .Build());
    struct Row {
        const char* key;
        const char* text;
    };
    const Row rows[] = {
        {"i32", "-70000"}, {"f", "2.9"},     {"tenths", "2.5"},  {"i16", "-3"},
        {"u8", "200"},     {"on", "1"},      {"v3b", "1 2 0.5"}, {"v3f", "1.5 -2 0.25"},
        {"v2b", "0.1 0.2"}, {"v2f", "3 4"},   {"v4b", "0 0.1 0.2 0.3"}, {"v4f", "1 2 3 4"},
        {"text", "hello"}, {"i64", "1099511627776"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        std::string text;
        EXPECT_TRUE(tables.GetBinaryAsText(Key(row.key), text));
        EXPECT_EQ(text, row.text);
    }
    int64_t integer = 0;
    EXPECT_TRUE(tables.GetBinaryInt(Key("i16"), integer));
    EXPECT_EQ(integer, -3);
    float vector[4] = {};
    EXPECT_TRUE(tables.GetBinaryVec4(Key("v4b"), vector));
    EXPECT_FLOAT_EQ(vector[3], 3 * 0.1f);
    std::string untouched = "keep";
    EXPECT_FALSE(tables.GetBinaryAsText(Key("absent"), untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST(ConfigBinaryTest, ConversionsFollowTheirLookupOrder)
{
    const auto tables = Load(BinaryTableBuilder()
                                 .Add<float>(1, "S", "f", 2.9f)
                                 .AddBytes(2, "S", "tenths", {25})
                                 .Add<int32_t>(0, "S", "both", 5)
                                 .Add<float>(1, "S", "both", 7.5f)
                                 .AddText("S", "both", "text")
                                 .AddText("S", "one", "1abc")
                                 .AddText("S", "true", "true")
                                 .AddText("S", "hex", "0x1F")
                                 .AddText("S", "word", "word")
                                 .Add<int32_t>(0, "S", "int", 1)
                                 .AddBit("S", "bit", true)
                                 .Add<int64_t>(13, "S", "big", (int64_t {1} << 33) + 9)
                                 .Build());
    int32_t i = -1;
    int64_t l = -1;
    float f = -1;
    bool b = false;
    std::string s;

    EXPECT_TRUE(tables.GetBinaryAsInt(Key("f"), i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(tables.GetBinaryAsFloat(Key("tenths"), f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_TRUE(tables.GetBinaryAsInt(Key("both"), i));
    EXPECT_EQ(i, 5) << "an integer before a float";
    EXPECT_TRUE(tables.GetBinaryAsFloat(Key("both"), f));
    EXPECT_FLOAT_EQ(f, 7.5f) << "a float before an integer";
    EXPECT_TRUE(tables.GetBinaryAsText(Key("both"), s));
    EXPECT_EQ(s, "text") << "a text before any number";
    EXPECT_TRUE(tables.GetBinaryAsInt(Key("big"), i));
    EXPECT_EQ(i, 9) << "the low 32 bits";
    EXPECT_TRUE(tables.GetBinaryAsInt64(Key("hex"), l));
    EXPECT_EQ(l, 31);
    l = 77;
    EXPECT_TRUE(tables.GetBinaryAsInt64(Key("word"), l));
    EXPECT_EQ(l, 77) << "found, but no number to read";
    EXPECT_TRUE(tables.GetBinaryAsInt(Key("one"), i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(tables.GetBinaryAsBool(Key("one"), b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(tables.GetBinaryAsBool(Key("true"), b));
    EXPECT_FALSE(b) << "only a leading 1 reads as true";
    EXPECT_TRUE(tables.GetBinaryAsInt(Key("bit"), i));
    EXPECT_EQ(i, 1);
    b = false;
    EXPECT_FALSE(tables.GetBinaryAsBool(Key("int"), b)) << "an integer is never a bool";
}

TEST(ConfigBinaryTest, BitTableSpansBytesAndKeysMustBeSortedAndUnique)
{
    BinaryTableBuilder builder;
    for (int i = 0; i < 9; ++i)
        builder.AddRaw(5, static_cast<uint32_t>(100 + i), std::string(1, i == 8 ? '\1' : '\0'));
    const std::string bytes = builder.Build();
    // Header 5, count 2, keys 36, bits: two bytes.
    EXPECT_EQ(bytes.size(), 5u + 2u + 36u + 2u);
    const auto tables = Load(bytes);
    bool bit = false;
    EXPECT_TRUE(tables.GetBinaryBool(108, bit));
    EXPECT_TRUE(bit);
    EXPECT_TRUE(tables.GetBinaryBool(107, bit));
    EXPECT_FALSE(bit);

    const auto duplicate = Load(BinaryTableBuilder()
                                    .AddRaw(0, 5, std::string("\1\0\0\0", 4))
                                    .AddRaw(0, 5, std::string("\2\0\0\0", 4))
                                    .AddRaw(0, 9, std::string("\3\0\0\0", 4))
                                    .Build());
    int64_t value = 0;
    EXPECT_FALSE(duplicate.GetBinaryInt(5, value)) << "a hash stored twice is never found";
    EXPECT_TRUE(duplicate.GetBinaryInt(9, value));

    const auto unsorted = Load(BinaryTableBuilder()
                                   .KeepOrder()
                                   .AddRaw(0, 50, std::string("\1\0\0\0", 4))
                                   .AddRaw(0, 10, std::string("\2\0\0\0", 4))
                                   .AddRaw(0, 30, std::string("\3\0\0\0", 4))
                                   .Build());
    EXPECT_FALSE(unsorted.GetBinaryInt(10, value)) << "the search assumes ascending keys";
}

TEST(ConfigBinaryTest, TextEntriesStayInsideTheStringData)
{
    const auto tables = Load(BinaryTableBuilder()
                                 .RawStrings(std::string("ok\0open", 7))
                                 .Add<uint16_t>(12, "S", "ok", 0)
                                 .Add<uint16_t>(12, "S", "unterminated", 3)
                                 .Add<uint16_t>(12, "S", "outside", 4000)
                                 .Build());
    std::string text = "keep";
    EXPECT_TRUE(tables.GetBinaryString(Key("ok"), text));
    EXPECT_EQ(text, "ok");
    text = "keep";
    EXPECT_FALSE(tables.GetBinaryString(Key("unterminated"), text));
    EXPECT_FALSE(tables.GetBinaryString(Key("outside"), text));
    EXPECT_EQ(text, "keep");
}

TEST(ConfigBinaryTest, EveryTruncationIsRefusedWithAReason)
{
    const std::string whole = BinaryTableBuilder()
                                  .Add<int32_t>(0, "S", "a", 1)
                                  .AddBit("S", "b", true)
                                  .Add<std::array<float, 4>>(11, "S", "c", {1, 2, 3, 4})
                                  .AddText("S", "d", "text")
                                  .Build();
    ConfigBinaryTables tables = Load(whole);
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        std::string error;
        EXPECT_FALSE(tables.LoadBinaryBytes(reinterpret_cast<const uint8_t*>(whole.data()), length, error));
        EXPECT_NE(error.find("cut short"), std::string::npos) << error;
        int32_t value = 0;
        EXPECT_TRUE(tables.GetBinaryAsInt(Key("a"), value)) << "a refused load keeps the tables";
    }
}

TEST_F(SettingsTest, LoadBinaryReadsThroughProvidersAndLogsDamage)
{
    ConfigBinaryTables tables;
    EXPECT_FALSE(tables.LoadBinary((work / "none.cfg").c_str()));
    EXPECT_TRUE(Testing::CapturedLog().empty());

    work.WriteFile("good.cfgbin", BinaryTableBuilder().Add<int32_t>(0, "S", "a", 42).Build());
    EXPECT_TRUE(tables.LoadBinary((work / "good.cfg").c_str()));
    int32_t value = 0;
    EXPECT_TRUE(tables.GetBinaryAsInt(Key("a"), value));
    EXPECT_EQ(value, 42);

    std::string damaged = BinaryTableBuilder().Add<int32_t>(0, "S", "a", 1).Build();
    damaged.resize(damaged.size() - 1);
    work.WriteFile("bad.cfgbin", damaged);
    EXPECT_FALSE(tables.LoadBinary((work / "bad.cfg").c_str()));
    EXPECT_EQ(LogCount("Ignoring damaged settings file " + work.Path() +
                       "/bad.cfgbin: table 0 is cut short in its values"),
              1u);
}

}  // namespace
}  // namespace Vesk
