#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "foundation/astring.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
namespace {

const std::string kNone;

BindingProperty Make(const std::function<void(BindingProperty&)>& fill) {
    BindingProperty value;
    fill(value);
    return value;
}
BindingProperty Str(const char* text) {
    return Make([text](BindingProperty& v) { v.SetString(text); });
}
BindingProperty Signed(int64_t n) {
    return Make([n](BindingProperty& v) { v.SetSigned(n); });
}
BindingProperty Unsigned(uint64_t n) {
    return Make([n](BindingProperty& v) { v.SetUnsigned(n); });
}
BindingProperty Float(double d) {
    return Make([d](BindingProperty& v) { v.SetFloat(d); });
}
BindingProperty Bool(bool b) {
    return Make([b](BindingProperty& v) { v.SetBool(b); });
}
BindingProperty Enum(int32_t n) {
    return Make([n](BindingProperty& v) { v.SetEnum(TypedEnumValue{n, StaticType::Id<int>()}); });
}
BindingProperty Blob(std::initializer_list<uint8_t> bytes) {
    return Make([bytes](BindingProperty& v) { v.SetBlob(BindingProperty::Blob(bytes)); });
}
BindingProperty EmptyCollection() {
    return BindingProperty::NewCollection();
}
BindingProperty StructureWithOneMember() {
    return Make([](BindingProperty& v) { v["m"].SetSigned(0); });
}

TEST(BindingPropertyAccessTest, ExactKindGetters) {
    BindingProperty five = Unsigned(5);
    EXPECT_EQ(five.GetSignedOr(7), 7);
    EXPECT_EQ(five.GetIntegerOr(7), 5);
    EXPECT_EQ(five.ToInt64Or(7), 5);
    EXPECT_EQ(five.GetUnsignedOr(9), 5u);
    EXPECT_EQ(Float(-2.9).GetIntegerOr(0), -2);
    EXPECT_EQ(Str("5").GetIntegerOr(3), 3);
    EXPECT_EQ(Unsigned(UINT64_MAX).GetIntegerOr(0), -1);
    EXPECT_EQ(Float(1e300).GetIntegerOr(0), INT64_MAX);
    EXPECT_EQ(Signed(3).GetDoubleOr(0.5), 0.5);
    EXPECT_EQ(Signed(3).GetNumberOr(0.5), 3.0);
    EXPECT_EQ(Unsigned(UINT64_MAX).GetNumberOr(0), 18446744073709551616.0);
    EXPECT_EQ(Str("3").GetNumberOr(0.5), 0.5);
    EXPECT_TRUE(Bool(true).GetBoolOr(false));
    EXPECT_FALSE(Signed(1).GetBoolOr(false));
    EXPECT_EQ(&Signed(1).GetStringOr(kNone), &kNone);
    const BindingProperty::Blob noBytes;
    BindingProperty blob = Blob({1});
    EXPECT_EQ(blob.GetBlobOr(noBytes).size(), 1u);
    EXPECT_EQ(&Str("x").GetBlobOr(noBytes), &noBytes);
    const TypedEnumValue noEnum{-1, nullptr};
    BindingProperty e = Enum(4);
    EXPECT_EQ(e.GetEnumOr(noEnum).value, 4);
    EXPECT_EQ(Signed(4).GetEnumOr(noEnum).value, -1);
}

TEST(BindingPropertyAccessTest, IntoGetters) {
    std::string text = "unchanged";
    EXPECT_FALSE(Signed(1).GetStringInto(text));
    EXPECT_EQ(text, "unchanged");
    BindingProperty s = Str("hello");
    EXPECT_TRUE(s.GetStringInto(text));
    EXPECT_EQ(text, "hello");
    AString atext;
    EXPECT_TRUE(s.GetAString(atext));
    EXPECT_TRUE(atext.Equals("hello"));
    EXPECT_FALSE(Bool(true).GetAString(atext));
    bool flag = false;
    EXPECT_FALSE(Signed(1).GetBoolInto(flag));
    EXPECT_TRUE(Bool(true).GetBoolInto(flag));
    EXPECT_TRUE(flag);
}

TEST(BindingPropertyAccessTest, KindTestsAndNames) {
    struct Case {
        BindingProperty value;
        const char* name;
        bool isInteger, isNumber, isUnsigned;
    };
    Case cases[] = {
        {BindingProperty(), "empty", false, false, false},
        {Bool(true), "bool", false, false, false},
        {Signed(1), "signed", true, true, false},
        {Unsigned(1), "unsigned", true, true, true},
        {Float(1), "float", false, true, false},
        {Str("s"), "string", false, false, false},
        {Blob({1}), "blob", false, false, false},
        {Enum(1), "enum", false, false, false},
        {EmptyCollection(), "collection", false, false, false},
        {StructureWithOneMember(), "structure", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(BindingProperty::KindName(c.value.GetKind()), c.name);
        EXPECT_EQ(c.value.IsInteger(), c.isInteger);
        EXPECT_EQ(c.value.IsNumber(), c.isNumber);
        EXPECT_EQ(c.value.IsUnsigned(), c.isUnsigned);
    }
    EXPECT_STREQ(BindingProperty::KindName(9u), "structure");
    EXPECT_STREQ(BindingProperty::KindName(10u), "");
    EXPECT_STREQ(BindingProperty::KindName(0xFFFFFFFFu), "");
}

TEST(BindingPropertyAccessTest, GetSize) {
    struct Case {
        const char* name;
        BindingProperty value;
        size_t size;
    };
    Case cases[] = {
        {"empty", BindingProperty(), 0},      {"string", Str("h\xC3\xA9llo"), 6},
        {"empty string", Str(""), 0},         {"float", Float(2.5), 1},
        {"bool", Bool(false), 1},             {"enum", Enum(0), 1},
        {"blob", Blob({1, 2, 3}), 3},         {"collection", EmptyCollection(), 0},
        {"structure", StructureWithOneMember(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.GetSize(), c.size);
    }
}

TEST(BindingPropertyAccessTest, ToBool) {
    struct Case {
        const char* name;
        BindingProperty value;
        bool expected;
    };
    Case cases[] = {
        {"text true", Str("true"), true},       {"text 1", Str("1"), true},
        {"text True", Str("True"), false},      {"text TRUE", Str("TRUE"), false},
        {"text yes", Str("yes"), false},        {"text 0", Str("0"), false},
        {"text ' 1'", Str(" 1"), false},        {"empty text", Str(""), false},
        {"empty collection", EmptyCollection(), false},
        {"structure with a member", StructureWithOneMember(), true},
        {"empty structure", BindingProperty::NewStructure(), false},
        {"signed -1", Signed(-1), true},        {"unsigned 0", Unsigned(0), false},
        {"float -0.0", Float(-0.0), false},     {"float NaN", Float(std::nan("")), false},
        {"float 0.1", Float(0.1), true},        {"blob", Blob({0}), true},
        {"empty blob", Blob({}), false},        {"enum 0", Enum(0), false},
        {"enum -3", Enum(-3), true},            {"empty", BindingProperty(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToBool(), c.expected);
    }
}

TEST(BindingPropertyAccessTest, ToInt64Or) {
    struct Case {
        const char* name;
        BindingProperty value;
        int64_t expected;
    };
    Case cases[] = {
        {"hex", Str("0x10"), 16},
        {"upper hex", Str("0X1f"), 31},
        {"octal", Str("010"), 8},
        {"trailing junk", Str("12abc"), 12},
        {"no digits", Str("abc"), 0},
        {"empty text", Str(""), 0},
        {"leading space and sign", Str("  -42"), -42},
        {"plus sign", Str("+7"), 7},
        {"overflow saturates", Str("99999999999999999999"), INT64_MAX},
        {"underflow saturates", Str("-99999999999999999999"), INT64_MIN},
        {"decimal text stops at point", Str("3.9"), 3},
        {"bool", Bool(true), 1},
        {"unsigned max reinterpreted", Unsigned(UINT64_MAX), -1},
        {"float truncates", Float(-7.9), -7},
        {"enum sign-extended", Enum(-5), -5},
        {"empty gives default", BindingProperty(), 99},
        {"blob gives default", Blob({1}), 99},
        {"collection gives default", EmptyCollection(), 99},
        {"structure gives default", StructureWithOneMember(), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToInt64Or(99), c.expected);
    }
}

TEST(BindingPropertyAccessTest, ToUInt64Or) {
    struct Case {
        const char* name;
        BindingProperty value;
        uint64_t expected;
    };
    Case cases[] = {
        {"signed -1 wraps", Signed(-1), 18446744073709551615ull},
        {"text -1 negates modulo 2^64", Str("-1"), 18446744073709551615ull},
        {"hex", Str("0xff"), 255},
        {"octal", Str("017"), 15},
        {"no digits", Str("x"), 0},
        {"overflow saturates", Str("99999999999999999999"), UINT64_MAX},
        {"float 2^63 exact", Float(9223372036854775808.0), 9223372036854775808ull},
        {"float above 2^63", Float(1.5e19), 15000000000000000000ull},
        {"negative float wraps", Float(-1.0), 18446744073709551615ull},
        {"float truncates", Float(2.9), 2},
        {"enum sign-extended", Enum(-1), 18446744073709551615ull},
        {"bool", Bool(false), 0},
        {"empty gives default", BindingProperty(), 77},
        {"blob gives default", Blob({}), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToUInt64Or(77), c.expected);
    }
}

TEST(BindingPropertyAccessTest, ToDoubleOr) {
    struct Case {
        const char* name;
        BindingProperty value;
        double expected;
    };
    Case cases[] = {
        {"text", Str("2.5"), 2.5},
        {"text exponent", Str(" 1e3x"), 1000.0},
        {"hex text", Str("0x10"), 16.0},
        {"no number", Str("abc"), 0.0},
        {"bool", Bool(true), 1.0},
        {"signed", Signed(-3), -3.0},
        {"unsigned max rounds", Unsigned(UINT64_MAX), 18446744073709551616.0},
        {"unsigned 2^63+1 rounds", Unsigned(9223372036854775809ull), 9223372036854775808.0},
        {"enum", Enum(-2), -2.0},
        {"empty gives default", BindingProperty(), 0.25},
        {"collection gives default", EmptyCollection(), 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToDoubleOr(0.25), c.expected);
    }
    EXPECT_TRUE(std::isinf(Str("1e999").ToDoubleOr(0)));
}

TEST(BindingPropertyAccessTest, ToStringAndToAString) {
    struct Case {
        const char* name;
        BindingProperty value;
        const char* expected;
    };
    Case cases[] = {
        {"true", Bool(true), "true"},
        {"false", Bool(false), "false"},
        {"signed", Signed(-42), "-42"},
        {"signed min", Signed(INT64_MIN), "-9223372036854775808"},
        {"unsigned max", Unsigned(UINT64_MAX), "18446744073709551615"},
        {"float 2.0", Float(2.0), "2.000000"},
        {"float 1.5", Float(1.5), "1.500000"},
        {"float tiny", Float(1e-9), "0.000000"},
        {"text", Str("as is"), "as is"},
        {"blob abc", Blob({'a', 'b', 'c'}), "YWJj"},
        {"blob padded", Blob({'a'}), "YQ=="},
        {"empty blob", Blob({}), ""},
        {"enum", Enum(-7), "-7"},
        {"empty", BindingProperty(), ""},
        {"collection", EmptyCollection(), ""},
        {"structure", StructureWithOneMember(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToString(), c.expected);
        AString text = c.value.ToAString();
        EXPECT_TRUE(text.Equals(c.expected));
    }
    // "%f" of a large double is long; nothing is cut.
    EXPECT_EQ(Float(1e300).ToString().size(), 301u + 7u);
    EXPECT_TRUE(BindingProperty().ToAString().IsSharedEmpty());
}

TEST(BindingPropertyAccessTest, ScalarTextOfEveryKind) {
    struct Case {
        const char* name;
        BindingProperty value;
        std::string expected;
    };
    Case cases[] = {
        {"text", Str("EUW1"), "EUW1"},
        {"empty text", Str(""), ""},
        {"true", Bool(true), "true"},
        {"false", Bool(false), "false"},
        {"signed", Signed(-42), "-42"},
        {"unsigned max", Unsigned(UINT64_MAX), "18446744073709551615"},
        {"float", Float(1.5), "1.500000"},
        // Longer than a small fixed buffer: written whole.
        {"large float", Float(1e300), Float(1e300).ToString()},
        {"blob", Blob({'a'}), ""},
        {"enum", Enum(3), ""},
        {"empty", BindingProperty(), ""},
        {"collection", EmptyCollection(), ""},
        {"structure", StructureWithOneMember(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScalarText(c.value), c.expected);
    }
    EXPECT_EQ(ScalarText(Float(1e300)).size(), 301u + 7u);
}

TEST(BindingPropertyAccessTest, HasMember) {
    BindingProperty value = StructureWithOneMember();
    EXPECT_TRUE(value.HasMember("m"));
    EXPECT_TRUE(value.HasMember(std::string("m")));
    EXPECT_TRUE(value.HasMember(AString("m")));
    EXPECT_FALSE(value.HasMember("n"));
    EXPECT_FALSE(Str("m").HasMember("m"));
}

TEST(BindingPropertyAccessTest, ResetValueKeepsTheKind) {
    BindingProperty list;
    list[2].SetString("x");
    list.ResetValue();
    EXPECT_TRUE(list.IsCollection());
    EXPECT_EQ(list.GetSize(), 0u);
    EXPECT_EQ(list.GetDocument()->FindString("x"), nullptr);

    BindingProperty e = Enum(9);
    e.ResetValue();
    const TypedEnumValue noEnum;
    EXPECT_EQ(e.GetEnumOr(noEnum).value, 0);
    EXPECT_EQ(e.GetEnumOr(noEnum).type, StaticType::Id<int>());

    BindingProperty s = StructureWithOneMember();
    s.ResetValue();
    EXPECT_TRUE(s.IsStructure());
    EXPECT_EQ(s.GetSize(), 0u);

    BindingProperty text = Str("gone");
    BindingDocument* document = text.FindDocument();
    text.ResetValue();
    EXPECT_TRUE(text.IsString());
    EXPECT_EQ(text.GetSize(), 0u);
    EXPECT_EQ(document->FindString("gone"), nullptr);

    BindingProperty f = Float(-3.5);
    f.ResetValue();
    EXPECT_TRUE(f.IsFloat());
    EXPECT_FALSE(std::signbit(f.GetDoubleOr(1)));
    BindingProperty b = Blob({1, 2});
    b.ResetValue();
    EXPECT_EQ(b.GetKind(), BindingPropertyKind::Blob);
    EXPECT_EQ(b.GetSize(), 0u);
    BindingProperty empty;
    empty.ResetValue();
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(BindingPropertyAccessTest, AppendElement) {
    BindingProperty empty;
    empty.AppendElement().SetSigned(1);
    EXPECT_TRUE(empty.IsCollection());
    EXPECT_EQ(empty.GetSize(), 1u);
    empty.AppendElement().SetSigned(2);
    EXPECT_EQ(empty.GetElement(1).GetSignedOr(0), 2);
    BindingProperty text = Str("replaced");
    text.AppendElement();
    EXPECT_EQ(text.GetSize(), 1u);
    BindingProperty notCollection = Signed(1);
    notCollection.ReserveCollection(10);
    EXPECT_EQ(notCollection.GetSignedOr(0), 1);
}

}  // namespace
}  // namespace Vesk
