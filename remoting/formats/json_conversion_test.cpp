#include "remoting/formats/json_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <cstring>
#include <functional>
#include <random>
#include <limits>
#include <string>

#include "foundation/binding/binding_manager.h"
#include "foundation/files/streams.h"
#include "foundation/values/binding_property.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Kind = BindingPropertyKind;

enum class Shade : int32_t { Light = 1, Dark = 2 };

BindingResult Parse(const std::string& text) { return ParseJsonToBindingProperty(text); }

std::string Compact(const BindingProperty& value) { return BindingPropertyToJson(value, nullptr, nullptr); }

TEST(JsonParseTest, EmptyAndWhiteSpaceTextsGiveAnOkEmptyValue) {
    for (const char* text : {"", "  ", " \r\n\t ", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text != nullptr ? text : "(null)");
        BindingResult result = ParseJsonToBindingProperty(text);
        EXPECT_TRUE(result.IsOk());
        EXPECT_TRUE(result.value.IsEmpty());
    }
    // null parses too and stays empty.
    BindingResult null = Parse("null");
    EXPECT_TRUE(null.IsOk());
    EXPECT_TRUE(null.value.IsEmpty());
}

TEST(JsonParseTest, NumbersTakeTheKindTheirTextCalls) {
    struct Row {
        const char* text;
        Kind kind;
        std::function<bool(const BindingProperty&)> check;
    };
    const Row rows[] = {
        {"0", Kind::Unsigned, [](const BindingProperty& v) { return v.GetUnsignedOr(1) == 0; }},
        {"-0", Kind::Signed, [](const BindingProperty& v) { return v.GetSignedOr(1) == 0; }},
        {"-0.0", Kind::Float,
         [](const BindingProperty& v) { return v.GetDoubleOr(1) == 0.0 && std::signbit(v.GetDoubleOr(1)); }},
        {"18446744073709551615", Kind::Unsigned,
         [](const BindingProperty& v) { return v.GetUnsignedOr(0) == UINT64_MAX; }},
        {"18446744073709551616", Kind::Float,
         [](const BindingProperty& v) { return v.GetDoubleOr(0) == 18446744073709551616.0; }},
        {"-9223372036854775808", Kind::Signed, [](const BindingProperty& v) { return v.GetSignedOr(0) == INT64_MIN; }},
        {"-9223372036854775809", Kind::Float,
         [](const BindingProperty& v) { return v.GetDoubleOr(0) == -9223372036854775808.0; }},
        {"1e2", Kind::Float, [](const BindingProperty& v) { return v.GetDoubleOr(0) == 100.0; }},
        {"4294967296", Kind::Unsigned, [](const BindingProperty& v) { return v.GetUnsignedOr(0) == 4294967296u; }},
        {"-2147483649", Kind::Signed, [](const BindingProperty& v) { return v.GetSignedOr(0) == -2147483649LL; }},
        {"123456789012345678901234567890", Kind::Float,
         [](const BindingProperty& v) { return std::fabs(v.GetDoubleOr(0) / 1.2345678901234568e29 - 1) < 1e-15; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = Parse(row.text);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        EXPECT_EQ(result.value.GetKind(), row.kind);
        EXPECT_TRUE(row.check(result.value));
    }
}

TEST(JsonParseTest, ErrorsNameTheReasonAndOffset) {
    struct Row {
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"1 2", "Error: The document root must not be followed by other values. at offset 2."},
        {"[1,]", "Error: Invalid value. at offset 3."},
        {"{\"a\":1,}", "Error: Missing a name for object member. at offset 7."},
        {"{\"a\" 1}", "Error: Missing a colon after a name of object member. at offset 5."},
        {"{\"a\":1 \"b\":2}", "Error: Missing a comma or '}' after an object member. at offset 7."},
        {"[1 2]", "Error: Missing a comma or ']' after an array element. at offset 3."},
        {"\"\\u12G4\"", "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
        {"\"\\uD800x\"", "Error: The surrogate pair in string is invalid. at offset 1."},
        {"\"\\x\"", "Error: Invalid escape character in string. at offset 1."},
        {"\"abc", "Error: Missing a closing quotation mark in string. at offset 4."},
        {"1e400", "Error: Number too big to be stored in double. at offset 0."},
        {"1.", "Error: Miss fraction part in number. at offset 2."},
        {"1e", "Error: Miss exponent in number. at offset 2."},
        {"NaN", "Error: Invalid value. at offset 0."},
        {"Infinity", "Error: Invalid value. at offset 0."},
        {"[1] // comment", "Error: The document root must not be followed by other values. at offset 4."},
        {"{'a':1}", "Error: Missing a name for object member. at offset 1."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = Parse(row.text);
        EXPECT_FALSE(result.IsOk());
        EXPECT_EQ(result.GetErrorMessage(), row.message);
        // The failed value is exactly {"error": message}.
        EXPECT_EQ(result.value.GetSize(), 1u);
    }
}

TEST(JsonParseTest, ControlCharacterInAStringFails) {
    BindingResult result = Parse(std::string("\"a\x01\""));
    EXPECT_FALSE(result.IsOk());
    EXPECT_NE(result.GetErrorMessage().find("at offset 2."), std::string::npos) << result.GetErrorMessage();
}

TEST(JsonParseTest, RepeatedMembersMerge) {
    struct Row {
        const char* text;
        const char* merged;
    };
    const Row rows[] = {
        {R"({"a":[1],"a":[2]})", R"({"a":[1,2]})"},
        {R"({"a":1,"a":null})", R"({"a":1})"},
        {R"({"a":1,"a":"x"})", R"({"a":"x"})"},
        {R"({"o":{"x":1,"k":[1]},"o":{"y":2,"k":[3],"x":5}})", R"({"o":{"k":[1,3],"x":5,"y":2}})"},
        {R"({"a":[1],"a":5})", R"({"a":5})"},
        {R"({"a":{"x":1},"a":[2]})", R"({"a":[2]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = Parse(row.text);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        EXPECT_EQ(Compact(result.value), row.merged);
    }
}

TEST(JsonParseTest, NestingIsLimited) {
    const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        for (size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(Parse(nested(kJsonMaxNestingDepth, "[", "]")).IsOk());
    std::string objects512;
    for (size_t i = 0; i < kJsonMaxNestingDepth; ++i) objects512 += "{\"a\":";
    objects512 += "1";
    for (size_t i = 0; i < kJsonMaxNestingDepth; ++i) objects512 += "}";
    EXPECT_TRUE(Parse(objects512).IsOk());

    BindingResult tooDeep = Parse(nested(kJsonMaxNestingDepth + 1, "[", "]"));
    EXPECT_FALSE(tooDeep.IsOk());
    EXPECT_EQ(tooDeep.GetErrorMessage(), "Error: Nesting deeper than 512 levels. at offset 512.");

    // Far deeper input, unbalanced or not, fails the same way without exhausting the stack.
    const std::string hostile(1000000, '[');
    BindingResult deep = Parse(hostile);
    EXPECT_FALSE(deep.IsOk());
    EXPECT_EQ(deep.GetErrorMessage(), "Error: Nesting deeper than 512 levels. at offset 512.");
    std::string objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(Parse(objects).IsOk());
}

TEST(JsonParseTest, TextsEndAtAnEscapedNulAndKeepTheirBytes) {
    BindingResult nul = Parse(R"({"s":"x\u0000y","x":1})");
    ASSERT_TRUE(nul.IsOk());
    EXPECT_EQ(Compact(nul.value), R"({"s":"x","x":1})");
    BindingResult name = Parse(R"({"a\u0000b":1})");
    ASSERT_TRUE(name.IsOk());
    EXPECT_EQ(Compact(name.value), R"({"a":1})");

    // Escapes decode to UTF-8; bytes that are not valid UTF-8 are kept as they are.
    BindingResult unicode = Parse("[\"\\u00e9\\ud83d\\ude00\", \"\xff\xfe\"]");
    ASSERT_TRUE(unicode.IsOk());
    EXPECT_EQ(unicode.value.GetElement(0).ToString(), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(unicode.value.GetElement(1).ToString(), "\xff\xfe");

    // The std::string form stops at the first NUL byte.
    EXPECT_TRUE(Parse(std::string("{}\0garbage", 10)).IsOk());
}

BindingProperty Unsigned(uint64_t v) {
    BindingProperty value;
    value.SetUnsigned(v);
    return value;
}
BindingProperty Signed(int64_t v) {
    BindingProperty value;
    value.SetSigned(v);
    return value;
}
BindingProperty Float(double v) {
    BindingProperty value;
    value.SetFloat(v);
    return value;
}
BindingProperty Text(std::string v) {
    BindingProperty value;
    value.SetString(std::move(v));
    return value;
}

TEST(JsonWriteTest, ScalarForms) {
    struct Row {
        BindingProperty value;
        const char* json;
    };
    BindingProperty yes;
    yes.SetBool(true);
    BindingProperty blob;
    blob.SetBlob({1, 2, 3});
    BindingProperty shade;
    shade.SetEnum({2, StaticType::Id<Shade>()});
    const Row rows[] = {
        {BindingProperty(), ""},
        {yes, "true"},
        {Signed(-5), "-5"},
        {Signed(INT64_MIN), "-9223372036854775808"},
        {Unsigned(UINT64_MAX), "18446744073709551615"},
        {Float(1.0), "1.0"},
        {Float(0.0), "0.0"},
        {Float(-0.0), "-0.0"},
        {Float(1e21), "1e21"},
        {Float(0.1), "0.1"},
        {Float(1e-7), "1e-7"},
        {Float(123456.789), "123456.789"},
        {Float(std::nan("")), "null"},
        {Float(std::numeric_limits<double>::infinity()), "null"},
        {Text(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\0z", 18)),
         "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001F\x7f\xc3\xa9\\u0000z\""},
        {blob, "\"AQID\""},
        {shade, "2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(Compact(row.value), row.json);
    }
}

TEST(JsonWriteTest, ContainersAndMemberOrder) {
    BindingProperty value = BindingProperty::NewStructure();
    value["b"].SetString("x");
    value["a"].AppendElement().SetUnsigned(1);
    value["a"].AppendElement();  // empty element -> null
    value["a"].AppendElement().SetFloat(std::nan(""));
    value["e"].MakeCollection();
    value["o"].MakeStructure();
    EXPECT_EQ(Compact(value), R"({"a":[1,null,null],"b":"x","e":[],"o":{}})");
}

TEST(JsonWriteTest, EnumNamesComeFromTheScope) {
    BindingManager manager;
    manager.DeclareType(4, "Shade", StaticType::Id<Shade>(), true).AddEnumValue("Light", 1).AddEnumValue("Dark", 2);
    BindingProperty value = BindingProperty::NewCollection();
    value.AppendElement().SetEnum({2, StaticType::Id<Shade>()});
    value.AppendElement().SetEnum({7, StaticType::Id<Shade>()});
    EXPECT_EQ(BindingPropertyToJson(value, &manager, nullptr), R"(["Dark",7])");
    EXPECT_EQ(BindingPropertyToJson(value, nullptr, nullptr), R"([2,7])");
}

TEST(JsonWriteTest, IndentedTextUsesTabsAndTheLineEnd) {
    BindingResult parsed = Parse(R"({"b":{},"a":[1,{"x":"y"},[]]})");
    ASSERT_TRUE(parsed.IsOk());
    const std::string crlf = BindingPropertyToJson(parsed.value, nullptr, "\r\n");
    EXPECT_EQ(crlf,
              "{\r\n\t\"a\": [\r\n\t\t1,\r\n\t\t{\r\n\t\t\t\"x\": \"y\"\r\n\t\t},\r\n\t\t[]\r\n\t],\r\n\t\"b\": {}\r\n}");
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ(crlf[at - 1], '\r');
    }
    EXPECT_EQ(BindingPropertyToJson(parsed.value, nullptr, "\n"),
              "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"x\": \"y\"\n\t\t},\n\t\t[]\n\t],\n\t\"b\": {}\n}");
    EXPECT_EQ(BindingPropertyToJson(parsed.value, nullptr, ""), R"({"a":[1,{"x":"y"},[]],"b":{}})");
}

TEST(JsonWriteTest, DeepValuesAreWrittenWithoutRecursion) {
    BindingProperty value;
    BindingProperty* at = &value;
    for (int i = 0; i < 100000; ++i) at = &at->AppendElement();
    const std::string text = Compact(value);
    EXPECT_EQ(text.size(), 200004u);  // the innermost element is null
}

TEST(JsonRoundTripTest, CanonicalTextsSurviveParseAndWrite) {
    const char* texts[] = {
        "true",
        "false",
        "0",
        "-1",
        "1.5",
        "-0.0",
        "1e-7",
        "1.7976931348623157e308",
        "5e-324",
        "18446744073709551615",
        "-9223372036854775808",
        R"("")",
        R"("x\u001F\"\\/\b\f\n\r\t")",
        "\"\xe6\x97\xa5\xe6\x9c\xac\"",
        "[]",
        "{}",
        "[null,true,[[]],{\"\":{}}]",
        R"({"a":{"b":[1,-2,3.25,"x"]},"c":null,"d":{}})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        BindingResult parsed = Parse(text);
        ASSERT_TRUE(parsed.IsOk()) << parsed.GetErrorMessage();
        EXPECT_EQ(Compact(parsed.value), text);
        // The indented form reads back to the same value.
        BindingResult again = Parse(BindingPropertyToJson(parsed.value, nullptr, "\r\n"));
        ASSERT_TRUE(again.IsOk());
        EXPECT_TRUE(again.value == parsed.value);
    }
}

uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Every double reads back as the nearest double to its text, so what the writer wrote reads back
// to the same bits and repeated round trips do not drift.
TEST(JsonRoundTripTest, DoublesReadExactlyAndDoNotDrift) {
    const char* texts[] = {"66666066666606666606", "0.30000000000000004", "1.2345678901234567",
                           "123456789.12345679",   "2.2250738585072014e-308", "4.9406564584124654e-324",
                           "9.999999999999999e22", "1.7976931348623157e308", "0.1"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        BindingResult parsed = Parse(text);
        ASSERT_TRUE(parsed.IsOk()) << parsed.GetErrorMessage();
        ASSERT_EQ(parsed.value.GetKind(), Kind::Float);
        EXPECT_EQ(Bits(parsed.value.GetDoubleOr(0)), Bits(std::strtod(text, nullptr)));
        BindingProperty value = parsed.value;
        for (int trip = 0; trip < 3; ++trip) {
            BindingResult again = Parse(Compact(value));
            ASSERT_TRUE(again.IsOk());
            EXPECT_EQ(Bits(again.value.GetDoubleOr(0)), Bits(parsed.value.GetDoubleOr(0))) << Compact(value);
            value = again.value;
        }
    }

    std::mt19937_64 random(17);
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double number;
        std::memcpy(&number, &bits, sizeof(number));
        if (!std::isfinite(number)) {
            continue;
        }
        BindingProperty value;
        value.SetFloat(number);
        BindingResult read = Parse(Compact(value));
        if (!read.IsOk() || Bits(read.value.GetDoubleOr(0)) != bits) {
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// python3's json module reads what the writer wrote; its own re-serialisation reads back to the
// same value here.
TEST(JsonRoundTripTest, PythonReadsTheWrittenText) {
    Testing::TempDir dir;
    BindingProperty value = BindingProperty::NewStructure();
    value["text"].SetString(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\xf0\x9f\x98\x80\0z", 22));
    value["numbers"].AppendElement().SetUnsigned(UINT64_MAX);
    value["numbers"].AppendElement().SetSigned(INT64_MIN);
    value["numbers"].AppendElement().SetFloat(0.1);
    value["numbers"].AppendElement().SetFloat(-0.0);
    value["numbers"].AppendElement().SetFloat(1e300);
    value["numbers"].AppendElement().SetFloat(5e-324);
    value["numbers"].AppendElement().SetFloat(std::nan(""));
    value["numbers"].AppendElement().SetFloat(-std::numeric_limits<double>::infinity());
    value["blob"].SetBlob({0, 255, 7});
    value["nested"]["x"].AppendElement().MakeStructure();
    value["nested"]["\xc3\xa9 \"key\""].SetBool(false);
    value["empty"];
    struct Row {
        const char* name;
        const char* lineEnd;
    };
    const Row rows[] = {{"compact", nullptr}, {"indented", "\r\n"}};
    // Both texts go through one interpreter start (slow on a loaded machine).
    std::string files;
    for (const Row& row : rows) {
        ASSERT_TRUE(WriteBindingPropertyToJsonFile(dir / (std::string(row.name) + ".json"), value, nullptr, row.lineEnd)
                        .HasValue());
        files += " " + dir / (std::string(row.name) + ".json") + " " + dir / (std::string(row.name) + "-python.json");
    }
    const std::string command = "python3 -c 'import json,sys\nfor i in range(1, len(sys.argv), 2):\n"
                                " v=json.load(open(sys.argv[i],encoding=\"utf-8\"))\n"
                                " open(sys.argv[i+1],\"w\",encoding=\"utf-8\").write(json.dumps(v,ensure_ascii=False,"
                                "allow_nan=False))'" +
                                files + " 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3 not available";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ours = BindingPropertyToJson(value, nullptr, row.lineEnd);
        ASSERT_EQ(status, 0) << ours;
        BindingResult back = ReadJsonFileToBindingProperty(dir / (std::string(row.name) + "-python.json"));
        ASSERT_TRUE(back.IsOk()) << back.GetErrorMessage();
        EXPECT_EQ(Compact(back.value), Compact(Parse(ours).value));
    }
}

TEST(JsonFileTest, WriteAndReadBack) {
    Testing::TempDir dir;
    BindingResult value = Parse(R"({"a":[1,2],"b":"c"})");
    ASSERT_TRUE(WriteBindingPropertyToJsonFile(dir / "v.json", value.value, nullptr, "\r\n").HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(dir / "v.json"), "{\r\n\t\"a\": [\r\n\t\t1,\r\n\t\t2\r\n\t],\r\n\t\"b\": \"c\"\r\n}");
    BindingResult back = ReadJsonFileToBindingProperty(dir / "v.json");
    ASSERT_TRUE(back.IsOk());
    EXPECT_TRUE(back.value == value.value);
}

TEST(JsonFileTest, Failures) {
    Testing::TempDir dir;
    auto empty = WriteBindingPropertyToJsonFile(dir / "empty.json", BindingProperty(), nullptr, nullptr);
    ASSERT_TRUE(empty.IsFailed());
    EXPECT_STREQ(empty.GetFailure().GetMessage(), "Failed to serialize BindingProperty.");
    EXPECT_FALSE(FileExists((dir / "empty.json").c_str()));

    const std::string unopenable = dir / "missing/dir/v.json";
    auto open = WriteBindingPropertyToJsonFile(unopenable, Unsigned(1), nullptr, nullptr);
    ASSERT_TRUE(open.IsFailed());
    EXPECT_EQ(std::string(open.GetFailure().GetMessage()), "Couldn't open file: " + unopenable);
    EXPECT_EQ(open.GetFailure().GetDetails().at("filename").text, unopenable);

    auto full = WriteBindingPropertyToJsonFile("/dev/full", Unsigned(12345), nullptr, nullptr);
    ASSERT_TRUE(full.IsFailed());
    EXPECT_STREQ(full.GetFailure().GetMessage(), "Unable to write 5 bytes to /dev/full. Wrote 0 bytes.");

    BindingResult missing = ReadJsonFileToBindingProperty(dir / "none.json");
    EXPECT_FALSE(missing.IsOk());
    EXPECT_EQ(missing.GetErrorMessage(), "Couldn't read file: " + dir / "none.json");

    BindingResult bad = ReadJsonFileToBindingProperty(dir.WriteFile("bad.json", "[1,]"));
    EXPECT_EQ(bad.GetErrorMessage(), "Error: Invalid value. at offset 3.");
}

TEST(JsonColourTest, RendersScalarsAndLayout) {
    BindingProperty value = BindingProperty::NewStructure();
    value["a"].AppendElement().SetUnsigned(1);
    value["a"].AppendElement().SetString("x\"\n\xc3\xa9");
    value["b"].MakeStructure();
    value["c"];
    value["d"].SetFloat(0.1);
    value["e"].SetUnsigned(9007199254740992ULL);
    value["f"].SetSigned(-9007199254740992LL);
    value["g"].SetBlob({1, 2, 3});
    value["h"].SetFloat(1.0);
    const std::string P = "\033[38;5;245m";
    const std::string expected =
        "{\n"
        "    " + P + "\"a\"" + P + " : [\n"
        "        \033[38;5;158m1" + P + ",\n"
        "        \033[38;5;223m\"x\\\"\\n\xc3\xa9\"" + P + "\n"
        "    ],\n"
        "    " + P + "\"b\"" + P + " : {},\n"
        "    " + P + "\"c\"" + P + " : \033[38;5;31mnull" + P + ",\n"
        "    " + P + "\"d\"" + P + " : \033[38;5;158m0.10000000000000000555" + P + ",\n"
        "    " + P + "\"e\"" + P + " : \033[38;5;223m\"9007199254740992\"" + P + ",\n"
        "    " + P + "\"f\"" + P + " : \033[38;5;158m-9007199254740992" + P + ",\n"
        "    " + P + "\"g\"" + P + " : \033[38;5;183m\"AQID\"" + P + ",\n"
        "    " + P + "\"h\"" + P + " : \033[38;5;158m1" + P + "\n"
        "}\n";
    EXPECT_EQ(BindingPropertyToColoredJson(value, nullptr, "\n"), expected);
    EXPECT_EQ(BindingPropertyToColoredJson(BindingProperty(), nullptr, "\n"), "");
}

TEST(JsonColourTest, ResultsRenderFailuresInRed) {
    BindingResult ok;
    ok.value.SetBool(true);
    EXPECT_EQ(BindingResultToColoredJson(ok, nullptr, "\r\n"), "\033[38;5;31mtrue\033[38;5;245m\r\n");
    BindingResult failed = BindingResult::Failed("bad");
    EXPECT_EQ(BindingResultToColoredJson(failed, nullptr, "\r\n"),
              "\033[38;5;124m{\r\n\t\"error\": \"bad\"\r\n}\033[0m");
}

}  // namespace
}  // namespace Vesk
