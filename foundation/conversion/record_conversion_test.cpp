#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk {
namespace {

enum class Mode : int32_t { Off = 0, Slow = 1, Fast = 2 };
enum class Unknown : int32_t { A = 1 };

struct Inner {
    int32_t a = 0;
    std::string s;
};

struct Outer {
    bool flag = false;
    int8_t i8 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    AString atext;
    Mode mode = Mode::Off;
    Inner inner;
    std::vector<Inner> inners;
    std::vector<int32_t> numbers;
    std::vector<std::string> words;
    std::map<std::string, std::string> tags;
    std::unordered_map<std::string, Inner> byName;
    std::optional<int32_t> maybe;
    std::optional<Inner> maybeInner;
    BindingProperty any;
};

struct WithUndeclared {
    int32_t first = 0;
    Unknown second = Unknown::A;
    Inner nested;  // declared below without Inner in the manager of some tests
};

class RecordConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.DeclareType(4, "Mode", StaticType::Id<Mode>(), true)
            .AddEnumValue("Off", 0)
            .AddEnumValue("Slow", 1)
            .AddEnumValue("Fast", 2);
        manager.DeclareType(sizeof(Inner), "Inner", StaticType::Id<Inner>(), false)
            .AddField("a", &Inner::a, "", kBindingFieldRequired)
            .AddField("s", &Inner::s);
        manager.DeclareType(sizeof(Outer), "Outer", StaticType::Id<Outer>(), false)
            .AddField("flag", &Outer::flag)
            .AddField("i8", &Outer::i8)
            .AddField("i32", &Outer::i32)
            .AddField("u32", &Outer::u32)
            .AddField("i64", &Outer::i64)
            .AddField("u64", &Outer::u64)
            .AddField("f", &Outer::f)
            .AddField("d", &Outer::d)
            .AddField("text", &Outer::text)
            .AddField("atext", &Outer::atext)
            .AddField("mode", &Outer::mode)
            .AddField("inner", &Outer::inner)
            .AddField("inners", &Outer::inners)
            .AddField("numbers", &Outer::numbers)
            .AddField("words", &Outer::words)
            .AddField("tags", &Outer::tags)
            .AddField("byName", &Outer::byName)
            .AddField("maybe", &Outer::maybe)
            .AddField("maybeInner", &Outer::maybeInner)
            .AddField("any", &Outer::any);
        outerType = manager.FindType(StaticType::Id<Outer>());
        ASSERT_NE(outerType, nullptr);
    }

    BindingResult ToValue(const Outer& record) {
        BindingResult result;
        ConvertStructToBindingProperty(result, &record, outerType, &manager);
        return result;
    }

    BindingResult FromValue(Outer& record, const BindingProperty& input) {
        BindingResult status;
        AssignStructFromBindingProperty(status, &record, input, "<value>", outerType, &manager, 0);
        return status;
    }

    BindingManager manager;
    const BindingType* outerType = nullptr;
};

TEST_F(RecordConversionTest, DeclaredFieldsCarryKindsAndDeclarations) {
    const BindingType& outer = *outerType;
    const BindingType* inner = manager.FindType(StaticType::Id<Inner>());
    auto field = [&](const char* name) -> const BindingFieldDescriptor& {
        for (const BindingFieldDescriptor& f : outer.fields) {
            if (f.name == name) return f;
        }
        ADD_FAILURE() << name;
        return outer.fields.front();
    };
    EXPECT_EQ(field("i8").type.kind, BindingTypeKind::Int8);
    EXPECT_EQ(field("atext").type.kind, BindingTypeKind::String);
    EXPECT_EQ(field("mode").type.kind, BindingTypeKind::Enum);
    EXPECT_EQ(field("mode").type.declaration, manager.FindType(StaticType::Id<Mode>()));
    EXPECT_EQ(field("inner").type.kind, BindingTypeKind::Struct);
    EXPECT_EQ(field("inners").type.kind, BindingTypeKind::Vector);
    EXPECT_EQ(field("inners").type.elementKind, BindingTypeKind::Struct);
    EXPECT_EQ(field("inners").type.declaration, inner);
    EXPECT_EQ(field("inners").typeId, StaticType::Id<std::vector<Inner>>());
    EXPECT_EQ(field("numbers").type.declaration, nullptr);
    EXPECT_EQ(field("tags").type.kind, BindingTypeKind::Map);
    EXPECT_EQ(field("tags").type.elementKind, BindingTypeKind::String);
    EXPECT_EQ(field("maybeInner").type.kind, BindingTypeKind::Struct);
    EXPECT_TRUE(field("maybeInner").optional);
    EXPECT_FALSE(field("inner").optional);
    EXPECT_EQ(field("any").type.kind, BindingTypeKind::Object);
}

TEST_F(RecordConversionTest, RoundTripBothWays) {
    Outer source;
    source.flag = true;
    source.i8 = -5;
    source.i32 = -70000;
    source.u32 = 4000000000u;
    source.i64 = std::numeric_limits<int64_t>::min();
    source.u64 = std::numeric_limits<uint64_t>::max();
    source.f = 1.5f;
    source.d = -2.25;
    source.text = "hello";
    source.atext = "world";
    source.mode = Mode::Fast;
    source.inner = {7, "in"};
    source.inners = {{1, "x"}, {2, "y"}};
    source.numbers = {3, 4};
    source.words = {"a", ""};
    source.tags = {{"k", "v"}};
    source.byName = {{"one", {1, "o"}}};
    source.maybe = 9;
    source.any["n"].SetSigned(1);

    BindingResult value = ToValue(source);
    ASSERT_TRUE(value.ok) << value.GetErrorMessage();
    EXPECT_EQ(value.value.GetMember("u64").GetUnsignedOr(0), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(value.value.GetMember("i8").GetSignedOr(0), -5);
    const TypedEnumValue noEnum;
    EXPECT_EQ(value.value.GetMember("mode").GetEnumOr(noEnum).value, 2);
    EXPECT_EQ(value.value.GetMember("inners").GetSize(), 2u);
    EXPECT_EQ(value.value.GetMember("byName").GetMember("one").GetMember("s").ToString(), "o");
    EXPECT_TRUE(value.value.HasMember("maybeInner"));  // no omit flag: written as an empty member
    EXPECT_TRUE(value.value.GetMember("maybeInner").IsEmpty());

    Outer target;
    target.maybeInner = Inner{5, "kept"};  // an empty input leaves an optional as it was
    BindingResult status = FromValue(target, value.value);
    ASSERT_TRUE(status.ok) << status.GetErrorMessage();
    EXPECT_TRUE(target.flag);
    EXPECT_EQ(target.i8, -5);
    EXPECT_EQ(target.i32, -70000);
    EXPECT_EQ(target.u32, 4000000000u);
    EXPECT_EQ(target.i64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(target.u64, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(target.f, 1.5f);
    EXPECT_EQ(target.d, -2.25);
    EXPECT_EQ(target.text, "hello");
    EXPECT_STREQ(target.atext.Data(), "world");
    EXPECT_EQ(target.mode, Mode::Fast);
    EXPECT_EQ(target.inner.a, 7);
    EXPECT_EQ(target.inner.s, "in");
    ASSERT_EQ(target.inners.size(), 2u);
    EXPECT_EQ(target.inners[1].s, "y");
    EXPECT_EQ(target.numbers, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(target.words, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(target.tags, source.tags);
    ASSERT_EQ(target.byName.count("one"), 1u);
    EXPECT_EQ(target.byName["one"].a, 1);
    EXPECT_EQ(target.maybe, 9);
    ASSERT_TRUE(target.maybeInner.has_value());
    EXPECT_EQ(target.maybeInner->s, "kept");
    EXPECT_TRUE(target.any == source.any);

    // And back again: the same value.
    BindingResult again = ToValue(target);
    ASSERT_TRUE(again.ok);
    target.maybeInner.reset();
    EXPECT_TRUE(ToValue(target).value == value.value);
}

// Every validation message, each from a structure holding one member.
TEST_F(RecordConversionTest, ValidationMessages) {
    struct Row {
        const char* member;
        std::function<void(BindingProperty&)> set;
        const char* message;
    };
    const Row rows[] = {
        {"i8", [](BindingProperty& v) { v.SetSigned(128); }, "Value 128 for 'i8' of type int8 is out of range"},
        {"i8", [](BindingProperty& v) { v.SetFloat(127.5); }, "Value 127.5 for 'i8' of type int8 is out of range"},
        {"i32", [](BindingProperty& v) { v.SetFloat(2147483647.5); },
         "Value 2.14748e+09 for 'i32' of type int32 is out of range"},
        {"i64", [](BindingProperty& v) { v.SetFloat(9223372036854775808.0); },
         "Value 9.22337e+18 for 'i64' of type int64 is out of range"},
        {"i64", [](BindingProperty& v) { v.SetUnsigned(9223372036854775808ull); },
         "Value 9223372036854775808 for 'i64' of type int64 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetSigned(-1); }, "Value -1 for 'u32' of type uint32 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetString("-1"); }, "Value -1 for 'u32' of type uint32 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetString(" -1"); }, "Value  -1 for 'u32' of type uint32 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetString("-0"); }, "Value -0 for 'u32' of type uint32 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetString("4294967296"); },
         "Value 4294967296 for 'u32' of type uint32 is out of range"},
        {"u32", [](BindingProperty& v) { v.SetFloat(-0.5); }, "Value -0.5 for 'u32' of type uint32 is out of range"},
        {"u64", [](BindingProperty& v) { v.SetString("18446744073709551616"); },
         "Value 18446744073709551616 for 'u64' of type uint64 is out of range"},
        {"i32", [](BindingProperty& v) { v.SetString("1e3"); },
         "Value 1e3 for 'i32' of type int32 is in an incorrect format"},
        {"i32", [](BindingProperty& v) { v.SetString("08"); },
         "Value 08 for 'i32' of type int32 is in an incorrect format"},
        {"i64", [](BindingProperty& v) { v.SetBool(true); },
         "Couldn't assign value to 'i64' of type int64 because the input is of an invalid type bool."},
        {"d", [](BindingProperty& v) { v.MakeCollection(); },
         "Couldn't assign value to 'd' of type double because the input is of an invalid type collection."},
        {"f", [](BindingProperty& v) { v.SetFloat(1e39); }, "Value 1e+39 for 'f' of type float is out of range"},
        {"d", [](BindingProperty& v) { v.SetString("1e999"); }, "Value 1e999 for 'd' of type double is out of range"},
        {"d", [](BindingProperty& v) { v.SetString("nan"); }, "Value nan for 'd' of type double is out of range"},
        {"d", [](BindingProperty& v) { v.SetString("1.5x"); },
         "Value 1.5x for 'd' of type double is in an incorrect format"},
        {"flag", [](BindingProperty& v) { v.SetString("TRUE"); },
         "Value TRUE for 'flag' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", \"0\"."},
        {"flag", [](BindingProperty& v) { v.SetSigned(1); },
         "Couldn't assign value to 'flag' of type bool because the input is of an invalid type signed."},
        {"text", [](BindingProperty& v) { v.SetSigned(42); },
         "Couldn't assign value to 'text' because the input is not a string."},
        {"atext", [](BindingProperty& v) { v.SetBool(false); },
         "Couldn't assign value to 'atext' because the input is not a string."},
        {"text", [](BindingProperty& v) { v.SetEnum({9, StaticType::Id<Mode>()}); },
         "9 is not a valid enumeration value for 'text'."},
        {"mode", [](BindingProperty& v) { v.SetSigned(7); }, "7 is not a valid Mode enumeration value for 'mode'."},
        {"mode", [](BindingProperty& v) { v.SetUnsigned(4294967297ull); },
         "4294967297 is not a valid Mode enumeration value for 'mode'."},
        {"mode", [](BindingProperty& v) { v.SetString("fast"); },
         "fast is not a valid Mode enumeration value for 'mode'."},
        {"mode", [](BindingProperty& v) { v.SetString("9"); }, "9 is not a valid Mode enumeration value for 'mode'."},
        {"mode", [](BindingProperty& v) { v.SetEnum({5, StaticType::Id<Unknown>()}); },
         "5 is not a valid Mode enumeration value for 'mode'."},
        {"mode", [](BindingProperty& v) { v.SetFloat(1.0); },
         "Couldn't assign value to 'mode' of enum type because the input is of an invalid type float."},
        {"inner", [](BindingProperty& v) { v.MakeCollection(); },
         "Couldn't assign value to 'inner' of type Inner because the input not a structure."},
        {"inner", [](BindingProperty& v) { v["s"].SetString("x"); },
         "Couldn't assign value to 'inner' of type Inner because the input structure doesn't have required field 'a'."},
        {"inner", [](BindingProperty& v) { v["a"].SetString("x"); },
         "Value x for 'a' of type int32 is in an incorrect format"},
        {"inners", [](BindingProperty& v) { v.SetString("x"); },
         "Couldn't assign value to 'inners' of type vector because the input not a collection."},
        {"inners", [](BindingProperty& v) { v[0]["a"].SetSigned(1); v[1]["s"].SetString("no a"); },
         "Couldn't assign value to 'inners' of type Inner because the input structure doesn't have required field 'a'."},
        {"numbers", [](BindingProperty& v) { v[0].SetString("z"); },
         "Value z for 'numbers' of type int32 is in an incorrect format"},
        {"words", [](BindingProperty& v) { v[0].SetSigned(1); },
         "Couldn't assign value to 'words' because the input is not a string."},
        {"tags", [](BindingProperty& v) { v.MakeCollection(); },
         "Couldn't assign value to 'tags' of type map because the input not a structure."},
        {"byName", [](BindingProperty& v) { v["k"].SetSigned(3); },
         "Couldn't assign value to 'byName' of type Inner because the input not a structure."},
        {"maybe", [](BindingProperty& v) { v.SetString("x"); },
         "Value x for 'maybe' of type int32 is in an incorrect format"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        BindingProperty input;
        row.set(input[row.member]);
        Outer record;
        BindingResult status = FromValue(record, input);
        EXPECT_FALSE(status.ok);
        EXPECT_EQ(status.GetErrorMessage(), row.message);
    }
}

TEST_F(RecordConversionTest, AcceptedInputs) {
    struct Row {
        const char* member;
        std::function<void(BindingProperty&)> set;
        std::function<void(const Outer&)> check;
    };
    const Row rows[] = {
        {"i32", [](BindingProperty& v) { v.SetString("0x10"); }, [](const Outer& o) { EXPECT_EQ(o.i32, 16); }},
        {"i32", [](BindingProperty& v) { v.SetString("010"); }, [](const Outer& o) { EXPECT_EQ(o.i32, 8); }},
        {"i32", [](BindingProperty& v) { v.SetString(""); }, [](const Outer& o) { EXPECT_EQ(o.i32, 0); }},
        {"i32", [](BindingProperty& v) { v.SetFloat(2.5); }, [](const Outer& o) { EXPECT_EQ(o.i32, 2); }},
        {"i32", [](BindingProperty& v) { v.SetFloat(-3.9); }, [](const Outer& o) { EXPECT_EQ(o.i32, -3); }},
        {"i32", [](BindingProperty& v) { v.SetEnum({2, StaticType::Id<Mode>()}); },
         [](const Outer& o) { EXPECT_EQ(o.i32, 2); }},
        {"u32", [](BindingProperty& v) { v.SetString("4294967295"); },
         [](const Outer& o) { EXPECT_EQ(o.u32, 4294967295u); }},
        {"u32", [](BindingProperty& v) { v.SetFloat(-0.0); }, [](const Outer& o) { EXPECT_EQ(o.u32, 0u); }},
        {"i64", [](BindingProperty& v) { v.SetFloat(-9223372036854775808.0); },
         [](const Outer& o) { EXPECT_EQ(o.i64, std::numeric_limits<int64_t>::min()); }},
        {"flag", [](BindingProperty& v) { v.SetString("1"); }, [](const Outer& o) { EXPECT_TRUE(o.flag); }},
        {"d", [](BindingProperty& v) { v.SetUnsigned(18446744073709551615ull); },
         [](const Outer& o) { EXPECT_EQ(o.d, 18446744073709551616.0); }},
        {"mode", [](BindingProperty& v) { v.SetString("Fast"); }, [](const Outer& o) { EXPECT_EQ(o.mode, Mode::Fast); }},
        {"mode", [](BindingProperty& v) { v.SetSigned(2); }, [](const Outer& o) { EXPECT_EQ(o.mode, Mode::Fast); }},
        {"mode", [](BindingProperty& v) { v.SetString("2"); }, [](const Outer& o) { EXPECT_EQ(o.mode, Mode::Fast); }},
        {"text", [](BindingProperty& v) { v.SetEnum({1, StaticType::Id<Mode>()}); },
         [](const Outer& o) { EXPECT_EQ(o.text, "Slow"); }},
        {"numbers", [](BindingProperty& v) { v[0].SetSigned(1); v[1]; v[2].SetSigned(3); },
         [](const Outer& o) { EXPECT_EQ(o.numbers, (std::vector<int32_t>{1, 0, 3})); }},
        {"tags", [](BindingProperty& v) { v["a"]; v["b"].SetString("x"); },
         [](const Outer& o) { EXPECT_EQ(o.tags, (std::map<std::string, std::string>{{"b", "x"}})); }},
        {"inners", [](BindingProperty& v) { v.MakeCollection(); }, [](const Outer& o) { EXPECT_TRUE(o.inners.empty()); }},
        {"any", [](BindingProperty& v) { v["deep"][0].SetBool(true); },
         [](const Outer& o) { EXPECT_TRUE(o.any.GetMember("deep").GetElement(0).GetBoolOr(false)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member);
        BindingProperty input;
        row.set(input[row.member]);
        input["unknownMember"].SetSigned(1);  // ignored
        Outer record;
        record.i64 = 1;  // a default that an absent member keeps
        BindingResult status = FromValue(record, input);
        ASSERT_TRUE(status.ok) << status.GetErrorMessage();
        row.check(record);
        if (std::string(row.member) != "i64") {
            EXPECT_EQ(record.i64, 1);
        }
    }
}

TEST_F(RecordConversionTest, TopLevelAndPartialAssignment) {
    Outer record;
    BindingResult status;
    status.Fail("earlier");
    AssignStructFromBindingProperty(status, &record, BindingProperty(), "<value>", outerType, &manager, 0);
    EXPECT_EQ(status.GetErrorMessage(), "A value for '<value>' is required.");

    BindingResult missing;
    BindingProperty input;
    input["i32"].SetSigned(1);
    AssignStructFromBindingProperty(missing, &record, input, "<value>", nullptr, &manager, 0);
    EXPECT_EQ(missing.GetErrorMessage(),
              "Couldn't assign value to '<value>' because the input is an unregistered structure or not a structure at all.");

    // A null member counts as missing: the field keeps its default.
    BindingProperty withNull;
    withNull["i32"];
    withNull["u32"].SetSigned(5);
    record.i32 = 42;
    ASSERT_TRUE(FromValue(record, withNull).ok);
    EXPECT_EQ(record.i32, 42);
    EXPECT_EQ(record.u32, 5u);

    // The failing element of a vector: the vector keeps its full length.
    BindingProperty bad;
    bad["inners"][0]["a"].SetSigned(1);
    bad["inners"][1]["s"].SetString("no a");
    bad["inners"][2]["a"].SetSigned(3);
    bad["text"].SetString("after");  // declared before: assigned; the walk stops at "inners"
    bad["numbers"][0].SetSigned(9);  // declared after: untouched
    Outer partial;
    EXPECT_FALSE(FromValue(partial, bad).ok);
    ASSERT_EQ(partial.inners.size(), 3u);
    EXPECT_EQ(partial.inners[0].a, 1);
    EXPECT_EQ(partial.inners[2].a, 0);
    EXPECT_EQ(partial.text, "after");
    EXPECT_TRUE(partial.numbers.empty());

    // A wrong kind for an optional keeps its former state.
    BindingProperty wrong;
    wrong["maybe"].SetString("x");
    Outer withOptional;
    withOptional.maybe = 4;
    EXPECT_FALSE(FromValue(withOptional, wrong).ok);
    EXPECT_EQ(withOptional.maybe, 4);
    BindingProperty nullOptional;
    nullOptional["maybe"];
    ASSERT_TRUE(FromValue(withOptional, nullOptional).ok);
    EXPECT_EQ(withOptional.maybe, 4);

    // A string where a vector is expected leaves it empty.
    BindingProperty stringForVector;
    stringForVector["numbers"].SetString("1");
    Outer vectorTarget;
    vectorTarget.numbers = {1, 2};
    EXPECT_FALSE(FromValue(vectorTarget, stringForVector).ok);
    EXPECT_TRUE(vectorTarget.numbers.empty());
}

struct Flagged {
    bool b = false;
    int32_t i = 0;
    double zero = 0.0;
    double negativeZero = -0.0;
    double nan = std::nan("");
    Mode mode = Mode::Off;
    std::optional<int32_t> unset;
    std::string text;
    std::vector<int32_t> list;
    Inner inner;
    int32_t duplicate = 0;
};

TEST_F(RecordConversionTest, OmitWhenEmptyFlag) {
    struct EmptyRecord {};
    manager.DeclareType(1, "EmptyRecord", StaticType::Id<EmptyRecord>(), false);
    manager.DeclareType(sizeof(Flagged), "Flagged", StaticType::Id<Flagged>(), false)
        .AddField("b", &Flagged::b, "", kBindingFieldOmitWhenEmpty)
        .AddField("i", &Flagged::i, "", kBindingFieldOmitWhenEmpty)
        .AddField("zero", &Flagged::zero, "", kBindingFieldOmitWhenEmpty)
        .AddField("negativeZero", &Flagged::negativeZero, "", kBindingFieldOmitWhenEmpty)
        .AddField("nan", &Flagged::nan, "", kBindingFieldOmitWhenEmpty)
        .AddField("mode", &Flagged::mode, "", kBindingFieldOmitWhenEmpty)
        .AddField("unset", &Flagged::unset, "", kBindingFieldOmitWhenEmpty)
        .AddField("text", &Flagged::text, "", kBindingFieldOmitWhenEmpty)
        .AddField("list", &Flagged::list, "", kBindingFieldOmitWhenEmpty)
        .AddField("dup", &Flagged::i)
        .AddField("dup", &Flagged::duplicate, "", kBindingFieldOmitWhenEmpty);
    Flagged record;
    record.i = 3;
    BindingResult result;
    result.value["preexisting"].SetBool(true);  // kept: the walk reuses a structure
    ConvertStructToBindingProperty(result, &record, manager.FindType(StaticType::Id<Flagged>()), &manager);
    ASSERT_TRUE(result.ok);
    std::vector<std::string> names;
    for (auto member = result.value.MembersBegin(); member != result.value.MembersEnd(); ++member) {
        names.push_back(member.Name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "i", "list", "preexisting", "text"}));
    EXPECT_EQ(result.value.GetMember("dup").GetSignedOr(0), 3);  // the later one was empty
    EXPECT_TRUE(result.value.GetMember("text").IsString());
}

TEST_F(RecordConversionTest, UnregisteredRecordsFailUnprefixed) {
    Outer record;
    BindingResult none;
    ConvertStructToBindingProperty(none, &record, nullptr, &manager);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.GetErrorMessage(), "Couldn't convert native value because it's an unregistered structure.");
    EXPECT_EQ(none.value.GetSize(), 1u);

    // A nested record and map values whose type another manager does not know.
    BindingManager other;
    other.DeclareType(sizeof(WithUndeclared), "WithUndeclared", StaticType::Id<WithUndeclared>(), false)
        .AddField("first", &WithUndeclared::first)
        .AddField("second", &WithUndeclared::second)
        .AddField("nested", &WithUndeclared::nested);
    WithUndeclared nested;
    nested.second = static_cast<Unknown>(77);  // an undeclared number converts without error
    BindingResult result;
    ConvertStructToBindingProperty(result, &nested, other.FindType(StaticType::Id<WithUndeclared>()), &other);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.GetErrorMessage(), "Couldn't convert native value because it's an unregistered structure.");
    EXPECT_FALSE(result.value.HasMember("first"));

    struct MapHolder {
        std::map<std::string, Inner> values;
    };
    other.DeclareType(sizeof(MapHolder), "MapHolder", StaticType::Id<MapHolder>(), false)
        .AddField("values", &MapHolder::values);
    MapHolder holder;
    holder.values["x"] = Inner{};
    BindingResult mapResult;
    ConvertStructToBindingProperty(mapResult, &holder, other.FindType(StaticType::Id<MapHolder>()), &other);
    EXPECT_EQ(mapResult.GetErrorMessage(), "Couldn't convert native value because it's an unregistered structure.");

    struct Bare {};
    BindingManager empty;
    empty.DeclareType(1, "Bare", StaticType::Id<Bare>(), false);
    Bare bare;
    BindingResult bareResult;
    ConvertStructToBindingProperty(bareResult, &bare, empty.FindType(StaticType::Id<Bare>()), &empty);
    EXPECT_TRUE(bareResult.ok);
    EXPECT_TRUE(bareResult.value.IsStructure());
    EXPECT_EQ(bareResult.value.GetSize(), 0u);
}

}  // namespace
}  // namespace Vesk
