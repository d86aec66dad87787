#include "remoting/formats/yaml_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sys/wait.h>
#include <limits>
#include <string>

#include "foundation/binding/binding_manager.h"
#include "foundation/files/streams.h"
#include "foundation/values/binding_property.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Kind = BindingPropertyKind;

enum class Tone : int32_t { Soft = 1, Loud = 2 };

std::string Json(const BindingProperty& value) { return BindingPropertyToJson(value, nullptr, nullptr); }

std::string Yaml(const BindingProperty& value, const char* lineEnd = "\n") {
    return BindingPropertyToYaml(value, nullptr, lineEnd, false);
}

TEST(YamlParseTest, ScalarTyping) {
    struct Row {
        std::string text;
        const char* json;  // the value of "a" as compact JSON
        Kind kind;
    };
    const Row rows[] = {
        {"a: 1", "1", Kind::Unsigned},
        {"a: -1", "-1", Kind::Signed},
        {"a: 1.5", "1.5", Kind::Float},
        // A decimal point or an exponent makes a float, whatever its value.
        {"a: 1.0", "1.0", Kind::Float},
        {"a: 1e3", "1000.0", Kind::Float},
        {"a: 0.000000", "0.0", Kind::Float},
        {"a: -2.", "-2.0", Kind::Float},
        {"a: 0x1E", "30", Kind::Unsigned},
        {"a: 0x1A", "26", Kind::Unsigned},
        {"a: -0", "0", Kind::Unsigned},
        {"a: +7", "7", Kind::Unsigned},
        {"a: 'true'", "\"true\"", Kind::String},
        {"a: \"12\"", "\"12\"", Kind::String},
        {"a: yes", "true", Kind::Bool},
        {"a: Off", "false", Kind::Bool},
        {"a: ~", "null", Kind::Empty},
        {"a:", "null", Kind::Empty},
        {"a: NULL", "null", Kind::Empty},
        {"a: !!str 12", "\"12\"", Kind::String},
        {"a: !!int -12", "-12", Kind::Signed},
        {"a: !!int 0x10", "16", Kind::Unsigned},
        {"a: !!float 3", "3.0", Kind::Float},
        {"a: !!bool maybe", "null", Kind::Empty},
        {"a: !!bool on", "true", Kind::Bool},
        // Decimal integers are exact over the whole 64-bit ranges.
        {"a: 18446744073709551615", "18446744073709551615", Kind::Unsigned},
        {"a: 9007199254740993", "9007199254740993", Kind::Unsigned},
        {"a: -9223372036854775808", "-9223372036854775808", Kind::Signed},
        {"a: 18446744073709551616", "18446744073709553000.0", Kind::Float},
        {"a: -18446744073709551616", "-18446744073709553000.0", Kind::Float},
        {"a: -9223372036854775809", "-9223372036854775808", Kind::Signed},  // -2^63 as a double
        // Non-finite spellings stay text.
        {"a: .inf", "\".inf\"", Kind::String},
        {"a: inf", "\"inf\"", Kind::String},
        {"a: -inf", "\"-inf\"", Kind::String},
        {"a: nan", "\"nan\"", Kind::String},
        {"a: 1e999", "\"1e999\"", Kind::String},
        {"a: 12 monkeys", "\"12 monkeys\"", Kind::String},
        {"a: |\n  line\n", "\"line\\n\"", Kind::String},
        {"a: \"\\u00e9x\\0y\"", "\"\xc3\xa9x\"", Kind::String},  // texts end at an inner NUL
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = ParseYamlToBindingProperty(row.text);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        ASSERT_TRUE(result.value.HasMember("a"));
        const BindingProperty& a = result.value.GetMember("a");
        EXPECT_EQ(a.GetKind(), row.kind);
        std::string expected = "{\"a\":";
        expected += row.json;
        expected += '}';
        EXPECT_EQ(Json(result.value), expected);
    }
}

TEST(YamlParseTest, DocumentsAndStructure) {
    struct Row {
        std::string text;
        const char* json;
    };
    const Row rows[] = {
        {"", ""},
        {"# only a comment\n", ""},
        {"---\n...\n", ""},
        {"[1, two, 'three', null, [], {}]", R"([1,"two","three",null,[],{}])"},
        {"- a\n- b: 1\n  c: [x]\n", R"(["a",{"b":1,"c":["x"]}])"},
        {"'': 1\nb: 2", R"({"":1,"b":2})"},
        {"? k\n", R"({"k":null})"},
        // Repeated keys: sequences append, mappings merge, scalars replace, null keeps.
        {"a: [1]\na: [2]", R"({"a":[1,2]})"},
        {"a: {x: 1}\na: {y: 2}", R"({"a":{"x":1,"y":2}})"},
        {"a: {x: 1}\na: 5", R"({"a":5})"},
        {"a: [1]\na: 5\nb: 0", R"({"a":5,"b":0})"},
        {"a: 1\na: ~", R"({"a":1})"},
        // Tags on collections are taken as the collections they are.
        {"--- !!map\n? a\n", R"({"a":null})"},
        {"text", R"("text")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = ParseYamlToBindingProperty(row.text);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        EXPECT_EQ(Json(result.value), row.json);
    }
}

TEST(YamlParseTest, AnchorsAndAliases) {
    struct Row {
        std::string text;
        const char* json;
    };
    const Row rows[] = {
        {"a: &x [1, 2]\nb: *x", R"({"a":[1,2],"b":[1,2]})"},
        {"a: &x {k: [1, {z: 2}]}\nb: [*x, *x]", R"({"a":{"k":[1,{"z":2}]},"b":[{"k":[1,{"z":2}]},{"k":[1,{"z":2}]}]})"},
        {"a: &s text\nb: *s", R"({"a":"text","b":"text"})"},
        {"- &e 5\n- x\n- *e", R"([5,"x",5])"},
        // An anchored key gives its text to an alias.
        {"&k a: 1\nb: *k", R"({"a":1,"b":"a"})"},
        // The anchor's path is followed at the time of the alias.
        {"a: &x [1]\na: [2]\nb: *x", R"({"a":[1,2],"b":[1,2]})"},
        {"a: &x 1\na: *x", R"({"a":1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = ParseYamlToBindingProperty(row.text);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        EXPECT_EQ(Json(result.value), row.json);
    }
}

TEST(YamlParseTest, Errors) {
    struct Row {
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"a: !!null ~", "Unsupported YAML tag 'tag:yaml.org,2002:null'."},
        {"a: !custom x", "Unsupported YAML tag '!custom'."},
        {"a: !!binary aGk=", "Unsupported YAML tag 'tag:yaml.org,2002:binary'."},
        {"a: !!int 12x", "Value 12x for 'yaml' of type uint64_t is in an incorrect format"},
        {"a: !!int 99999999999999999999", "Value 99999999999999999999 for 'yaml' of type uint64_t is out of range"},
        {"a: !!int -99999999999999999999",
         "Value -99999999999999999999 for 'yaml' of type int64_t is out of range"},
        {"a: !!float abc", "Value abc for 'yaml' of type double is in an incorrect format"},
        {"a: !!float 1e999", "Value 1e999 for 'yaml' of type double is out of range"},
        {"!!int 12: x", "Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 1"},
        {"? [1, 2]\n: x", "Unexpected start of sequence. At line: 1 col: 3"},
        {"? {a: 1}\n: x", "Unexpected start of mapping. At line: 1 col: 3"},
        {"a: &x 1\nb: &x 2", "Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
        {"b: *y", "Undefined alias encountered: \"y\". At line: 1 col: 4"},
        {"a: &x [*x]", "Cannot deserialize cyclic aliases. Alias \"x\". At line: 1 col: 8"},
        {"a: &x {b: {c: *x}}", "Cannot deserialize cyclic aliases. Alias \"x\". At line: 1 col: 15"},
        // A mapping re-opened through a repeated key is open too.
        {"a: &x {b: 1}\na: {c: *x}", "Cannot deserialize cyclic aliases. Alias \"x\". At line: 2 col: 8"},
        {"a: &x k\n*x : 1", "Alias \"x\" cannot be used as a mapping key. At line: 2 col: 1"},
        {"a: 1\n---\nb: 2", "Multi-document YAML is not supported."},
        {"--- 1\n--- 2", "Multi-document YAML is not supported."},
        {"a: [1, 2", "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
        {"a: b: c", "YAML parser error: mapping values are not allowed in this context. At line: 0 col: 4"},
        {"a: \xff", "YAML parser error: invalid leading UTF-8 octet. At line: 0 col: 0"},
        {"a: \"x\x01\"", "YAML parser error: control characters are not allowed. At line: 0 col: 0"},
        {std::string("a: x\0y", 6), "YAML parser error: control characters are not allowed. At line: 0 col: 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        BindingResult result = ParseYamlToBindingProperty(row.text);
        EXPECT_FALSE(result.IsOk());
        EXPECT_EQ(result.GetErrorMessage(), row.message);
        EXPECT_EQ(result.value.GetSize(), 1u);  // only {"error": message}
    }
}

TEST(YamlParseTest, AnchorsInALaterDocumentStartAfresh) {
    BindingResult result = ParseYamlToBindingProperty("--- &x ~\n--- \nb: *x\n");
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetErrorMessage(), "Undefined alias encountered: \"x\". At line: 3 col: 4");
}

TEST(YamlParseTest, AliasExpansionIsBounded) {
    // Nine levels of ten aliases each would expand to 10^9 texts.
    std::string laughs = "a: &a [\"ha\",\"ha\",\"ha\",\"ha\",\"ha\",\"ha\",\"ha\",\"ha\",\"ha\",\"ha\"]\n";
    for (char level = 'b'; level <= 'i'; ++level) {
        const std::string previous(1, static_cast<char>(level - 1));
        laughs += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) laughs += (i != 0 ? ",*" : "*") + previous;
        laughs += "]\n";
    }
    BindingResult result = ParseYamlToBindingProperty(laughs);
    EXPECT_FALSE(result.IsOk());
    EXPECT_NE(result.GetErrorMessage().find("expands the document beyond 1000000 values"), std::string::npos)
        << result.GetErrorMessage();

    // Moderate reuse stays well inside the budget: four levels copy about 12,000 values.
    std::string reuse = laughs.substr(0, laughs.find("f: "));
    BindingResult fine = ParseYamlToBindingProperty(reuse);
    ASSERT_TRUE(fine.IsOk()) << fine.GetErrorMessage();
    EXPECT_EQ(fine.value.GetMember("e").GetElement(9).GetElement(9).GetElement(9).GetElement(9).GetElement(9).ToString(), "ha");
}

TEST(YamlParseTest, NestingIsLimited) {
    const auto flow = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(ParseYamlToBindingProperty(flow(kYamlMaxNestingDepth)).IsOk());
    BindingResult deep = ParseYamlToBindingProperty(flow(kYamlMaxNestingDepth + 1));
    EXPECT_FALSE(deep.IsOk());
    EXPECT_EQ(deep.GetErrorMessage(), "Nesting deeper than 512 levels. At line: 1 col: 513");
    EXPECT_FALSE(ParseYamlToBindingProperty(std::string(200000, '[')).IsOk());

    // An alias may not carry a deep value deeper than the limit either.
    const std::string anchored = "a: &d " + flow(500) + "\nb: " + std::string(20, '[') + "*d" + std::string(20, ']');
    BindingResult aliased = ParseYamlToBindingProperty(anchored);
    EXPECT_FALSE(aliased.IsOk());
    EXPECT_EQ(aliased.GetErrorMessage(), "Nesting deeper than 512 levels. At line: 2 col: 24");
}

BindingProperty FloatProperty(double v) {
    BindingProperty value;
    value.SetFloat(v);
    return value;
}

TEST(YamlWriteTest, ScalarForms) {
    struct Row {
        BindingProperty value;
        const char* yaml;
    };
    BindingProperty no;
    no.SetBool(false);
    BindingProperty minimum;
    minimum.SetSigned(INT64_MIN);
    BindingProperty maximum;
    maximum.SetUnsigned(UINT64_MAX);
    BindingProperty text;
    text.SetString(std::string("say \"hi\"\n\ttab \xc3\xa9 \x01 x", 20));
    BindingProperty blob;
    blob.SetBlob({1, 2, 3});
    BindingProperty tone;
    tone.SetEnum({2, StaticType::Id<Tone>()});
    const Row rows[] = {
        {BindingProperty(), ""},
        {no, "false\n"},
        {minimum, "-9223372036854775808\n"},
        {maximum, "18446744073709551615\n"},
        {FloatProperty(0.1), "0.100000\n"},
        {FloatProperty(1.5), "1.500000\n"},
        {FloatProperty(-2.0), "-2.000000\n"},
        // "%f" would lose these; they get the shortest exact exponent form.
        {FloatProperty(1e-7), "1.0e-07\n"},
        {FloatProperty(0.1234567), "1.234567e-01\n"},
        {FloatProperty(5e-324), "5.0e-324\n"},
        {FloatProperty(std::nan("")), ".nan\n"},
        {FloatProperty(std::numeric_limits<double>::infinity()), ".inf\n"},
        {FloatProperty(-std::numeric_limits<double>::infinity()), "-.inf\n"},
        {text, "\"say \\\"hi\\\"\\n\\ttab \xc3\xa9 \\x01 x\"\n"},
        {blob, "\"AQID\"\n"},
        {tone, "2\n"},
        {BindingProperty::NewCollection(), "[]\n"},
        {BindingProperty::NewStructure(), "{}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.yaml);
        EXPECT_EQ(Yaml(row.value), row.yaml);
    }
}

TEST(YamlWriteTest, BlockLayoutOrderAndLineEnds) {
    BindingProperty value = BindingProperty::NewStructure();
    value["b"].SetString(std::string("x"));
    value["a"].AppendElement().SetUnsigned(1);
    value["a"].AppendElement().SetBool(true);
    EXPECT_EQ(Yaml(value, "\r\n"), "a:\r\n- 1\r\n- true\r\nb: \"x\"\r\n");
    EXPECT_EQ(Yaml(value, "\r"), "a:\r- 1\r- true\rb: \"x\"\r");
    EXPECT_EQ(Yaml(value, nullptr), "a:\n- 1\n- true\nb: \"x\"\n");
    EXPECT_EQ(BindingPropertyToYaml(value, nullptr, "\n", true), "---\na:\n- 1\n- true\nb: \"x\"\n");

    BindingResult nested = ParseYamlToBindingProperty("k: {'': 1, 'x y': '', '123': [[1, 2], {z: {}}]}\nn: ~");
    ASSERT_TRUE(nested.IsOk());
    EXPECT_EQ(Yaml(nested.value),
              "k:\n"
              "    '': 1\n"
              "    123:\n"
              "    -   - 1\n"
              "        - 2\n"
              "    -   z: {}\n"
              "    x y: \"\"\n"
              "n: null\n");
}

TEST(YamlWriteTest, EnumNamesComeFromTheScope) {
    BindingManager manager;
    manager.DeclareType(4, "Tone", StaticType::Id<Tone>(), true).AddEnumValue("Soft", 1).AddEnumValue("Loud", 2);
    BindingProperty value = BindingProperty::NewCollection();
    value.AppendElement().SetEnum({2, StaticType::Id<Tone>()});
    value.AppendElement().SetEnum({9, StaticType::Id<Tone>()});
    EXPECT_EQ(BindingPropertyToYaml(value, &manager, "\n", false), "- \"Loud\"\n- 9\n");
}

TEST(YamlWriteTest, TextThatIsNotUtf8GivesNoOutput) {
    BindingProperty value = BindingProperty::NewStructure();
    value["ok"].SetUnsigned(1);
    value["bad"].SetString(std::string("\xff\xfe"));
    EXPECT_EQ(Yaml(value), "");
    BindingProperty badName = BindingProperty::NewStructure();
    badName[std::string("\xc3")].SetUnsigned(1);
    EXPECT_EQ(Yaml(badName), "");

    Testing::TempDir dir;
    auto written = WriteBindingPropertyToYamlFile(dir / "bad.yaml", value, nullptr, "\r\n", false);
    ASSERT_TRUE(written.IsFailed());
    EXPECT_STREQ(written.GetFailure().GetMessage(), "Failed to serialize BindingProperty");
    EXPECT_FALSE(FileExists((dir / "bad.yaml").c_str()));
}

TEST(YamlRoundTripTest, WrittenTextsReadBackUnchanged) {
    const char* texts[] = {
        "a:\n- 1\n- -2\n- 0.500000\n- \"s\"\n- true\n- null\nb: {}\nc: []\n",
        "-   -   - 1\n        - 18446744073709551615\n-   '': \"\"\n    x: -9223372036854775808\n",
        "\"line\\nbreak \\\"quoted\\\" \\t \xe6\x97\xa5\"\n",
        "k:\n    m: 123456.789000\n    n: 1.0e-07\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        BindingResult parsed = ParseYamlToBindingProperty(text);
        ASSERT_TRUE(parsed.IsOk()) << parsed.GetErrorMessage();
        EXPECT_EQ(Yaml(parsed.value), text);
    }
}

// Values whose kinds YAML keeps (blobs read back as text).
BindingProperty RoundTripSample() {
    BindingProperty value = BindingProperty::NewStructure();
    const char* tricky[] = {"true", "123", "", "null", "~", "a: b", "- x", "#c", " lead", "0x1A", "1e3",
                            "yes", "\xc3\xa9\xe6\x97\xa5", "\t\r\n", "'q'", "\"dq\"", "$$6", "..."};
    for (const char* text : tricky) value["texts"].AppendElement().SetString(std::string(text));
    value["numbers"].AppendElement().SetUnsigned(UINT64_MAX);
    value["numbers"].AppendElement().SetUnsigned(9007199254740993ULL);
    value["numbers"].AppendElement().SetSigned(INT64_MIN);
    value["numbers"].AppendElement().SetSigned(-1);
    for (double d : {0.1, 1e-7, -2.5, 1e300, 5e-324, 0.1234567, 3.141592653589793, 0.0, 1.0, -3.0, 1e3, 1e22})
        value["numbers"].AppendElement().SetFloat(d);
    value["flags"]["enabled"].SetBool(true);
    value["flags"]["disabled"].SetBool(false);
    value["flags"]["none"];
    value["keys"]["123"].SetUnsigned(1);
    value["keys"]["true"].SetUnsigned(2);
    value["keys"][""].SetUnsigned(3);
    value["keys"]["a: b"].SetUnsigned(4);
    value["nested"].AppendElement().AppendElement().MakeStructure();
    value["nested"].AppendElement()["x"].MakeCollection();
    return value;
}

TEST(YamlRoundTripTest, ValuesReadBackEqual) {
    const BindingProperty value = RoundTripSample();
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "crlf" : "lf");
        const std::string text = Yaml(value, lineEnd);
        ASSERT_FALSE(text.empty());
        BindingResult back = ParseYamlToBindingProperty(text);
        ASSERT_TRUE(back.IsOk()) << back.GetErrorMessage() << "\n" << text;
        EXPECT_TRUE(back.value == value) << Json(back.value) << "\n" << Json(value);
        EXPECT_EQ(Json(back.value), Json(value));  // kinds too: 1.0 stays a float
    }
}

// PyYAML (a YAML 1.1 reader) reads the written text to the same data; compared through JSON.
TEST(YamlRoundTripTest, PythonReadsTheWrittenText) {
    Testing::TempDir dir;
    BindingProperty value = RoundTripSample();
    ASSERT_TRUE(WriteBindingPropertyToYamlFile(dir / "ours.yaml", value, nullptr, "\r\n", true).HasValue());
    // One interpreter start (slow on a loaded machine): it also tells whether PyYAML is there.
    const std::string command =
        "python3 -c 'import json,sys\ntry:\n import yaml\nexcept ImportError:\n sys.exit(77)\n"
        "v=yaml.safe_load(open(sys.argv[1],encoding=\"utf-8\"))\n"
        "open(sys.argv[2],\"w\",encoding=\"utf-8\").write(json.dumps(v,ensure_ascii=False))' " +
        dir / "ours.yaml" + " " + dir / "python.json" + " 2>&1";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "python3 yaml not available";
    ASSERT_EQ(status, 0);
    BindingResult fromPython = ReadJsonFileToBindingProperty(dir / "python.json");
    ASSERT_TRUE(fromPython.IsOk()) << fromPython.GetErrorMessage();
    BindingResult ours = ParseJsonToBindingProperty(Json(value));
    EXPECT_EQ(Json(fromPython.value), Json(ours.value));
}

TEST(YamlFileTest, WriteAndReadBack) {
    Testing::TempDir dir;
    BindingResult value = ParseYamlToBindingProperty("b: [1, x]\na: {c: 2.5}\n");
    ASSERT_TRUE(value.IsOk());
    const std::string path = dir / "sub/v.yaml";
    ASSERT_TRUE(WriteBindingPropertyToYamlFile(path, value.value, nullptr, "\r\n", false).HasValue());
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "a:\r\n    c: 2.500000\r\nb:\r\n- 1\r\n- \"x\"\r\n");
    BindingResult back = ReadYamlFileToBindingProperty(path);
    ASSERT_TRUE(back.IsOk()) << back.GetErrorMessage();
    EXPECT_TRUE(back.value == value.value);

    // An empty value writes an empty file.
    ASSERT_TRUE(WriteBindingPropertyToYamlFile(path, BindingProperty(), nullptr, "\r\n", false).HasValue());
    EXPECT_TRUE(FileExists(path.c_str()));
    EXPECT_EQ(Testing::TempDir::ReadFile(path), "");

    BindingResult missing = ReadYamlFileToBindingProperty(dir / "none.yaml");
    EXPECT_FALSE(missing.IsOk());
    EXPECT_EQ(missing.GetErrorMessage().rfind("Error opening file", 0), 0u) << missing.GetErrorMessage();
}

TEST(YamlColourTest, ScalarsAndNamesAreColoured) {
    BindingResult result = ParseYamlToBindingProperty("a: [1, -2, 0.5, x, ~, true]\nb: {}");
    ASSERT_TRUE(result.IsOk());
    const std::string P = "\033[38;5;245m";
    const std::string N = "\033[38;5;158m";
    EXPECT_EQ(BindingResultToColoredYaml(result, nullptr, "\n", false),
              P + "a" + P + ":\n"
              "- " + N + "1" + P + "\n"
              "- " + N + "-2" + P + "\n"
              "- " + N + "0.500000" + P + "\n"
              "- \"\033[38;5;223mx" + P + "\"\n"
              "- \033[38;5;31mnull" + P + "\n"
              "- \033[38;5;31mtrue" + P + "\n" +
              P + "b" + P + ": {}\n");
    EXPECT_EQ(BindingResultToColoredYaml(BindingResult(), nullptr, "\n", false), "");
    EXPECT_EQ(BindingResultToColoredYaml(BindingResult::Failed("bad"), nullptr, "\r\n", false),
              "\033[38;5;124merror: \"bad\"\r\n\033[0m");
}

}  // namespace
}  // namespace Vesk
