// Conversion between BindingProperty values and AMF values.
#include <gtest/gtest.h>

#include <cmath>

#include "legacy/amf/amf_binding.h"
#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"

namespace Vesk::AMF {
namespace {

using Testing::Describe;

std::string Text(const BindingProperty& p)
{
    switch (p.GetKind()) {
    case BindingPropertyKind::Collection: {
        std::string text = "[";
        for (size_t i = 0; i < p.GetSize(); ++i)
            text += (i ? "," : "") + Text(p.GetElement(i));
        return text + "]";
    }
    case BindingPropertyKind::Structure: {
        std::string text = "{";
        bool first = true;
        for (auto it = p.MembersBegin(); it != p.MembersEnd(); ++it) {
            text += (first ? "\"" : ",\"") + it.Name() + "\":" + Text(it.Value());
            first = false;
        }
        return text + "}";
    }
    case BindingPropertyKind::String:
        return "\"" + p.ToString() + "\"";
    case BindingPropertyKind::Empty:
        return "";
    case BindingPropertyKind::Float:
        return Testing::Number(p.GetDoubleOr(0));
    default:
        return p.ToString();
    }
}

BindingProperty Signed(int64_t v)
{
    BindingProperty p;
    p.SetSigned(v);
    return p;
}

TEST(AmfBinding, ScalarsToAmf3)
{
    struct Row {
        const char* name;
        BindingProperty value;
        const char* expected;
    };
    auto make = [](auto set) {
        BindingProperty p;
        set(p);
        return p;
    };
    const Row rows[] = {
        {"empty", BindingProperty(), "null"},
        {"bool", make([](BindingProperty& p) { p.SetBool(true); }), "true"},
        {"signed max int", Signed(268435455), "i268435455"},
        {"signed above", Signed(268435456), "d268435456"},
        {"signed min int", Signed(-268435456), "i-268435456"},
        {"signed below", Signed(-268435457), "d-268435457"},
        {"unsigned small", make([](BindingProperty& p) { p.SetUnsigned(268435455); }), "i268435455"},
        {"unsigned large", make([](BindingProperty& p) { p.SetUnsigned(268435456); }), "d268435456"},
        {"float integral", make([](BindingProperty& p) { p.SetFloat(3.0); }), "i3"},
        {"float fraction", make([](BindingProperty& p) { p.SetFloat(3.5); }), "d3.5"},
        {"float large", make([](BindingProperty& p) { p.SetFloat(1e12); }), "d1000000000000"},
        {"float nan", make([](BindingProperty& p) { p.SetFloat(std::nan("")); }), "dnan"},
        {"float infinity", make([](BindingProperty& p) { p.SetFloat(INFINITY); }), "dinf"},
        {"float negative zero", make([](BindingProperty& p) { p.SetFloat(-0.0); }), "i0"},
        {"string", make([](BindingProperty& p) { p.SetString("s"); }), "'s'"},
        {"blob", make([](BindingProperty& p) { p.SetBlob(BindingProperty::Blob{1}); }), "undefined"},
        {"enum", make([](BindingProperty& p) { p.SetEnum({5, nullptr}); }), "i5"},
        {"empty collection", BindingProperty::NewCollection(), "[]"},
        {"collection", make([](BindingProperty& p) { p[1].SetBool(false); }), "[null,false]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Describe(BindingPropertyToAmf3(row.value)), row.expected);
    }
}

TEST(AmfBinding, StructuresTakeTheirClassFromTheRegistry)
{
    BindingProperty first;
    first["__class"].SetString("test.binding.Item");
    first["b"].SetSigned(1);
    first["a"].SetString("x");
    const Amf3Item one = BindingPropertyToAmf3(first);
    EXPECT_EQ(Describe(one), "test.binding.Item{a:'x',b:i1}");
    const SharedTraits registered = FindClass("test.binding.Item");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->sealedNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(one.AsObject(registered));

    // A later structure with a member the class lacks keeps it on the wire, through a copy of
    // the class for this value; the registered class is unchanged.
    BindingProperty second;
    second["__class"].SetString("test.binding.Item");
    second["a"].SetString("y");
    second["c"].SetBool(true);
    const Amf3Item two = BindingPropertyToAmf3(second);
    EXPECT_EQ(Describe(two), "test.binding.Item{a:'y',b:undefined,c:true}");
    EXPECT_EQ(registered->sealedNames.size(), 2u);
    AmfWriter writer;
    writer.WriteAmf3(two);
    const auto& bytes = writer.Output();
    AmfReader reader(bytes.data(), bytes.size());
    const Amf3Item back = reader.ReadAmf3();
    EXPECT_EQ(back.AsObject()->GetMember("c").GetType(), Amf3Type::True);

    BindingProperty anonymous;
    anonymous["z"].SetSigned(2);
    anonymous["y"].SetString("q");
    const Amf3Item three = BindingPropertyToAmf3(anonymous);
    EXPECT_EQ(Describe(three), "{+y:'q',+z:i2}");
    EXPECT_TRUE(three.AsObject()->GetClass()->dynamic);
}

TEST(AmfBinding, HintsGiveClassesToNestedStructures)
{
    auto inner = std::make_shared<Amf3Traits>();
    inner->className = "test.binding.Inner";
    inner->AddSealed("v");
    AmfTypeHint structureHint;
    structureHint.kind = 6;
    structureHint.traits = inner;
    AmfTypeHint listHint;
    listHint.kind = 8;
    listHint.element = &structureHint;

    BindingProperty list;
    list[0]["v"].SetSigned(1);
    list[0]["extra"].SetSigned(2);
    EXPECT_EQ(Describe(BindingPropertyToAmf3(list, listHint, true)), "[test.binding.Inner{v:i1}]");
    EXPECT_EQ(Describe(BindingPropertyToAmf3(list, listHint, false)), "[test.binding.Inner{v:i1,+extra:i2}]");
}

TEST(AmfBinding, AmfToBindingProperty)
{
    auto collectionClass = std::make_shared<Amf3Traits>();
    collectionClass->className = "flex.messaging.io.ArrayCollection";
    collectionClass->AddSealed("source");
    Amf3Item collection = MakeAmf3Object(collectionClass);
    Amf3Item source = MakeAmf3Array(2);
    source.AsArray()->dense[0] = Amf3Item::Integer(1);
    source.AsArray()->dense[1] = Amf3Item::Integer(2);
    collection.AsObject()->SetMember("source", source);

    Amf3Item withKey = MakeAmf3Array(1);
    withKey.AsArray()->dense[0] = Amf3Item::Integer(1);
    withKey.AsArray()->associative["k"] = Amf3Item::Integer(9);

    Amf3Item bytes = MakeAmf3ByteArray(1);
    (*bytes.AsByteArray())[0] = 0x80;

    Amf0Item typed = MakeAmf0Object();
    typed.AsObject()->className = "flex.messaging.io.ArrayCollection";
    Amf0Item list = MakeAmf0StrictArray(1);
    (*list.AsStrictArray())[0] = MakeAmf0String("s");
    typed.AsObject()->SetMember("source", list);

    Amf0Item plain = MakeAmf0Object();
    plain.AsObject()->SetMember("n", Amf0Item::Number(1.5));
    plain.AsObject()->SetMember("i", AmfValue(Amf3Item::Integer(-5)));

    struct Row {
        const char* name;
        AmfValue value;
        const char* expected;  // the BindingProperty as JSON-like text
    };
    auto text = [](const BindingProperty& p) { return Text(p); };
    const Row rows[] = {
        {"array collection", AmfValue(collection), "[1,2]"},
        {"array drops associative part", AmfValue(withKey), "[1]"},
        {"integer", AmfValue(Amf3Item::Integer(-5)), "-5"},
        {"byte array", AmfValue(bytes), "[-128]"},
        {"dictionary", AmfValue(Amf3Item::FromPayload(Amf3Type::Dictionary, PayloadRef(std::make_shared<Amf3Dictionary>()))), ""},
        {"amf0 ecma array", AmfValue(MakeAmf0EcmaArray()), ""},
        {"amf0 date", AmfValue(Amf0Item::Date(1000)), "1000"},
        {"amf0 array collection", AmfValue(typed), "[\"s\"]"},
        {"amf0 object", AmfValue(plain), "{\"i\":-5,\"n\":1.5}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(AmfValueToBindingProperty(row.value)), row.expected);
    }
    EXPECT_EQ(AmfValueToBindingProperty(AmfValue(Amf3Item::Integer(-5))).GetSignedOr(0), -5);
    EXPECT_EQ(AmfValueToBindingProperty(AmfValue(Amf3Item::Date(1000))).GetUnsignedOr(0), 1000u);
    EXPECT_EQ(text(Amf0ObjectToBindingProperty(*plain.AsObject())), "{\"i\":-5,\"n\":1.5}");
    AmfValue odd;
    odd.kind = 5;
    EXPECT_TRUE(AmfValueToBindingProperty(odd).IsEmpty());
}

TEST(AmfBinding, SelfReferencesAndExpansionAreBounded)
{
    // An object read from the wire that contains itself converts its inner self to empty.
    const auto selfBytes = Testing::Hex("03 00 01 61 07 00 00 00 01 62 01 01 00 00 09");
    AmfReader selfReader(selfBytes.data(), selfBytes.size());
    const BindingProperty converted = AmfValueToBindingProperty(selfReader.ReadAmf0());
    EXPECT_TRUE(converted.GetMember("a").IsEmpty());
    EXPECT_TRUE(converted.GetMember("b").GetBoolOr(false));

    // Levels of arrays each holding the level below twice: thirty levels (2^31 items expanded) fail
    // the read; twelve levels convert whole, both copies of every level.
    auto graph = [](int levels) {
        AmfWriter writer;
        Amf3Item level = MakeAmf3Array(0);
        for (int i = 0; i < levels; ++i) {
            Amf3Item next = MakeAmf3Array(2);
            next.AsArray()->dense[0] = level;
            next.AsArray()->dense[1] = level;
            level = next;
        }
        writer.WriteAmf3(level);
        return writer.TakeOutput();
    };
    const auto bomb = graph(30);
    EXPECT_LT(bomb.size(), 200u);
    AmfReader bombReader(bomb.data(), bomb.size());
    EXPECT_EQ(bombReader.ReadAmf3().GetType(), Amf3Type::Undefined);
    EXPECT_EQ(bombReader.Error().rfind("The values expand to more than", 0), 0u) << bombReader.Error();

    const auto bytes = graph(12);
    AmfReader reader(bytes.data(), bytes.size());
    const AmfValue value(reader.ReadAmf3());
    ASSERT_FALSE(reader.Failed()) << reader.Error();
    const BindingProperty whole = AmfValueToBindingProperty(value);
    const Amf0Item translated = value.ToAmf0();
    const BindingProperty* deepest = &whole;
    Amf0Item deepestTranslated = translated;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(deepest->GetSize(), 2u);
        deepest = &deepest->GetElement(1);
        ASSERT_EQ(deepestTranslated.GetMarker(), Amf0Marker::EcmaArray);
        deepestTranslated = deepestTranslated.AsEcmaArray()->at("1");
    }
    EXPECT_TRUE(deepest->IsCollection());
    EXPECT_EQ(deepestTranslated.GetMarker(), Amf0Marker::EcmaArray);
}

}  // namespace
}  // namespace Vesk::AMF
