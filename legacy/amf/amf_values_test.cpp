// The AMF value model: shared payloads, typed access and its messages, object member rules,
// equality and order of AMF3 items, translation into AMF0 form, and the class registry.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "legacy/amf/amf_values.h"
#include "legacy/amf/testing/amf_test_util.h"

namespace Vesk::AMF {
namespace {

using Testing::Describe;
using Testing::LogCapture;

SharedTraits SealedClass(const std::string& name, std::initializer_list<const char*> members, bool dynamic = false)
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = name;
    traits->dynamic = dynamic;
    for (const char* member : members)
        traits->AddSealed(member);
    return traits;
}

TEST(AmfValues, CopiesSharePayloads)
{
    const auto traits = SealedClass("Shared", {"a"});
    Amf3Item original = MakeAmf3Object(traits);
    Amf3Item copy = original;
    ASSERT_TRUE(copy.AsObject()->SetMember("a", Amf3Item::Integer(3)));
    EXPECT_EQ(original.AsObject()->GetMember("a").GetInteger(), 3);

    Amf3Item assigned;
    assigned.Assign(original);
    EXPECT_EQ(assigned, original);

    Amf0Item text = MakeAmf0String("t");
    Amf0Item textCopy = text;
    textCopy.AsString()->append("u");
    EXPECT_EQ(*text.AsString(), "tu");
}

TEST(AmfValues, TypedAccessAndItsMessages)
{
    LogCapture capture;
    EXPECT_EQ(AmfValue(Amf3Item::Integer(1)).AsString(), "");
    EXPECT_FALSE(AmfValue(Amf3Item::Integer(1)).AsBool());
    EXPECT_TRUE(capture.Contains("AMF: AMF3 item (type: 4) was incorrectly cast to a Amf3Boolean."));
    capture.Take();
    EXPECT_FALSE(AmfValue(Amf0Item::Number(1)).AsBool());
    EXPECT_TRUE(capture.Take().empty());
    EXPECT_TRUE(AmfValue(Amf0Item::Boolean(true)).AsBool());
    EXPECT_TRUE(AmfValue(Amf3Item(Amf3Type::True)).AsBool());

    EXPECT_FALSE(Amf3Item::Integer(1).AsObject());
    EXPECT_FALSE(MakeAmf3Object().AsObject(SealedClass("Other", {})));
    EXPECT_EQ(AmfValue(MakeAmf3String(std::string("s"))).AsString(), "s");
    EXPECT_TRUE(AmfValue(MakeAmf0String("s")).AsSharedString());

    struct Row {
        const char* name;
        AmfValue value;
        bool defined;
        bool object;
    };
    const Row rows[] = {
        {"amf0 null", AmfValue(Amf0Item(Amf0Marker::Null)), false, false},
        {"amf0 undefined", AmfValue(), false, false},
        {"amf0 object", AmfValue(MakeAmf0Object()), true, true},
        {"amf3 null", AmfValue(Amf3Item(Amf3Type::Null)), false, false},
        {"amf3 false", AmfValue(Amf3Item(Amf3Type::False)), true, false},
        {"amf3 object", AmfValue(MakeAmf3Object()), true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.IsDefined(), row.defined);
        EXPECT_EQ(row.value.IsObject(), row.object);
    }
    AmfValue odd;
    odd.kind = 7;
    EXPECT_FALSE(odd.IsDefined());
    EXPECT_FALSE(odd.AsBool());
}

TEST(AmfValues, SealedMemberRules)
{
    LogCapture capture;
    const auto traits = SealedClass("Rules", {"s", "b", "n"});
    Amf3Item item = MakeAmf3Object(traits);
    auto object = item.AsObject();

    EXPECT_TRUE(object->SetMember("s", MakeAmf3String(std::string("x"))));
    EXPECT_FALSE(object->SetMember("s", Amf3Item()));
    EXPECT_TRUE(capture.Contains("AMF: Failed to set AMF3 Object member. The member 's' of the AMF3 class "
                                 "'Rules' already has a defined type. It cannot be undefined."));
    EXPECT_FALSE(object->SetMember("s", Amf3Item::Integer(1)));
    EXPECT_TRUE(capture.Contains("Type mismatch for member 's' of the AMF3 class 'Rules'."));

    EXPECT_TRUE(object->SetMember("b", Amf3Item(Amf3Type::False)));
    EXPECT_TRUE(object->SetMember("b", Amf3Item(Amf3Type::True)));
    EXPECT_EQ(object->GetMember("b").GetType(), Amf3Type::True);

    EXPECT_TRUE(object->SetMember("n", Amf3Item(Amf3Type::Undefined)));
    EXPECT_TRUE(object->SetMember("n", Amf3Item(Amf3Type::Null)));
    EXPECT_FALSE(object->SetMember("n", Amf3Item::Integer(1)));  // null only takes null now
    EXPECT_TRUE(object->SetMember("n", Amf3Item(Amf3Type::Null)));

    EXPECT_FALSE(object->SetMember("zz", Amf3Item::Integer(1)));
    EXPECT_TRUE(capture.Contains("AMF: Failed to set AMF3 Object member. 'zz' is not a valid member name for "
                                 "the AMF3 class 'Rules'."));

    // A dynamic member of a class that is not dynamic cannot be read back by name.
    object->dynamicMembers["d"] = Amf3Item::Integer(1);
    capture.Take();
    EXPECT_EQ(object->GetMember("d").GetType(), Amf3Type::Undefined);
    EXPECT_TRUE(capture.Contains("AMF: Failed to get AMF3 Object member. 'd' is not a valid member name for "
                                 "the AMF3 class 'Rules'."));
    Amf3Item dynamicItem = MakeAmf3Object();
    dynamicItem.AsObject()->dynamicMembers["d"] = Amf3Item::Integer(2);
    EXPECT_EQ(dynamicItem.AsObject()->GetMember("d").GetInteger(), 2);
}

TEST(AmfValues, EqualityAndTotalOrder)
{
    const std::string text = "same";
    Amf3Item a = MakeAmf3String(text);
    Amf3Item b = MakeAmf3String(text);
    Amf3Item aCopy = a;
    EXPECT_EQ(Amf3Item::Integer(7), Amf3Item::Integer(7));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a, aCopy);
    EXPECT_EQ(Amf3Item(Amf3Type::Null), Amf3Item(Amf3Type::Null));
    EXPECT_FALSE(Amf3Item::Integer(1) == Amf3Item::Double(1));
    EXPECT_EQ(Amf3Item::Double(std::nan("")), Amf3Item::Double(2));

    // NaN keys: a strict weak order, so a dictionary keeps one NaN key and every number.
    Amf3Dictionary dictionary;
    const double keys[] = {std::nan(""), 1.0, -std::nan(""), -INFINITY, 2.0, std::nan(""), 1.0};
    for (double key : keys)
        dictionary.entries[Amf3Item::Double(key)] = Amf3Item::Integer(1);
    EXPECT_EQ(dictionary.entries.size(), 4u);
    EXPECT_TRUE(std::isnan(dictionary.entries.rbegin()->first.GetDouble()));
    EXPECT_FALSE(Amf3Item::Double(std::nan("")) < Amf3Item::Double(std::nan("")));
    EXPECT_TRUE(Amf3Item::Double(5) < Amf3Item::Double(std::nan("")));
    EXPECT_TRUE(Amf3Item(Amf3Type::Null) < Amf3Item::Integer(0));
    EXPECT_FALSE(Amf3Item(Amf3Type::True) < Amf3Item(Amf3Type::True));
}

TEST(AmfValues, TranslationToAmf0)
{
    Amf3Item array = MakeAmf3Array(2);
    array.AsArray()->dense[0] = MakeAmf3String(std::string("a"));
    array.AsArray()->dense[1] = MakeAmf3String(std::string("b"));
    array.AsArray()->associative["1"] = MakeAmf3String(std::string("c"));
    EXPECT_EQ(Describe(AmfValue(array).ToAmf0()), "ecma{0:'a',1:'c'}");

    Amf3Item bytes = MakeAmf3ByteArray(1);
    (*bytes.AsByteArray())[0] = 0xFF;
    EXPECT_EQ(Describe(AmfValue(bytes).ToAmf0()), "[-1]");

    const auto traits = SealedClass("T", {"x"}, true);
    Amf3Item object = MakeAmf3Object(traits);
    object.AsObject()->SetMember("x", Amf3Item::Integer(4));
    object.AsObject()->dynamicMembers["dropped"] = Amf3Item(Amf3Type::True);
    EXPECT_EQ(Describe(AmfValue(object).ToAmf0()), "{x:4}");

    struct Row {
        Amf3Item item;
        const char* expected;
    };
    const Row rows[] = {
        {Amf3Item(Amf3Type::Null), "null"},         {Amf3Item(Amf3Type::True), "true"},
        {Amf3Item::Integer(-3), "-3"},              {Amf3Item::Double(0.5), "0.5"},
        {Amf3Item::Date(9), "date(9)"},             {Amf3Item(), "undefined"},
        {Amf3Item(Amf3Type::VectorInt), "undefined"}, {Amf3Item(Amf3Type::Dictionary), "undefined"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(Describe(AmfValue(row.item).ToAmf0()), row.expected);
    }
    // An object that contains itself translates its inner self to undefined instead of looping.
    Amf3Item loop = MakeAmf3Object();
    loop.AsObject()->dynamicMembers["self"] = loop;
    Amf3Item holder = MakeAmf3Array(1);
    holder.AsArray()->dense[0] = holder;
    EXPECT_EQ(Describe(AmfValue(holder).ToAmf0()), "ecma{0:undefined}");
    holder.AsArray()->dense[0] = Amf3Item();  // break the cycle made here
    loop.AsObject()->dynamicMembers.clear();
}

TEST(AmfValues, ClassRegistry)
{
    EXPECT_FALSE(FindClass(""));
    MakeAmf3Object();  // anonymous definitions are never found
    EXPECT_FALSE(FindClass(""));

    const SharedTraits first = CreateClass("test.values.Twice", false, false);
    const SharedTraits second = CreateClass("test.values.Twice", true, true);
    EXPECT_NE(first, second);
    EXPECT_EQ(FindClass("test.values.Twice"), first);

    auto built = std::make_shared<Amf3Traits>();
    built->className = "test.values.Twice";
    EXPECT_EQ(RegisterClass(built), first);

    // Registration from many threads at once keeps one winner per name.
    std::vector<std::thread> threads;
    std::vector<SharedTraits> winners(8);
    for (size_t i = 0; i < winners.size(); ++i)
        threads.emplace_back([i, &winners] {
            auto traits = std::make_shared<Amf3Traits>();
            traits->className = "test.values.Race";
            winners[i] = RegisterClass(traits);
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& winner : winners)
        EXPECT_EQ(winner, FindClass("test.values.Race"));
}

TEST(AmfValues, Amf0ObjectMembers)
{
    Amf0Object object;
    EXPECT_TRUE(object.SetMember("a", AmfValue(Amf0Item::Number(1))));
    EXPECT_FALSE(object.SetMember("a", AmfValue(Amf0Item::Number(2))));
    EXPECT_EQ(object.FindMember("a").amf0.GetNumber(), 2);
    EXPECT_EQ(&object.FindMember("none"), &EmptyAmfValue());
    EXPECT_EQ(MakeAmf0StrictArray(3).AsStrictArray()->size(), 3u);
    EXPECT_EQ(MakeAmf3Array(2).AsArray()->dense.size(), 2u);
    EXPECT_EQ(MakeAmf3ByteArray(4).AsByteArray()->size(), 4u);
}

}  // namespace
}  // namespace Vesk::AMF
