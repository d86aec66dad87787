#include "Ecosystem/ServicesAPI/record_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/binding/binding_manager.h"
#include "remoting/formats/json_conversion.h"

namespace Vesk::ServicesAPI {
namespace {

struct Inner {
    AString name;
    int32_t count = 0;
    bool operator==(const Inner&) const = default;
};

// One field of every kind a services record uses.
struct Fixture {
    AString text;
    int64_t big = 0;
    int32_t small = 0;
    double ratio = 0;
    bool flag = false;
    BindingProperty any;
    Inner inner;
    Optional<AString> maybeText;
    Optional<int64_t> queueId;
    Optional<Inner> maybeInner;
    Array<AString> names;
    Array<int32_t> skinIds;
    Array<int64_t> bigIds;
    Array<Inner> inners;
    VectorMap<AString, AString> labels;
    VectorMap<AString, int32_t> counts;
    VectorMap<AString, Inner> items;
};

void Declare(BindingManager& manager)
{
    BindingStructBuilder inner = manager.DeclareType(sizeof(Inner), "Inner", StaticType::Id<Inner>(), false);
    AddServicesField(inner, "name", &Inner::name);
    AddServicesField(inner, "count", &Inner::count);
    BindingStructBuilder fixture = manager.DeclareType(sizeof(Fixture), "Fixture", StaticType::Id<Fixture>(), false);
    AddServicesField(fixture, "text", &Fixture::text);
    AddServicesField(fixture, "big", &Fixture::big);
    AddServicesField(fixture, "small", &Fixture::small);
    AddServicesField(fixture, "ratio", &Fixture::ratio);
    AddServicesField(fixture, "flag", &Fixture::flag);
    AddServicesField(fixture, "any", &Fixture::any);
    AddServicesField(fixture, "inner", &Fixture::inner);
    AddServicesField(fixture, "maybeText", &Fixture::maybeText);
    AddServicesField(fixture, "queueId", &Fixture::queueId);
    AddServicesField(fixture, "maybeInner", &Fixture::maybeInner);
    AddServicesField(fixture, "names", &Fixture::names);
    AddServicesField(fixture, "skinIds", &Fixture::skinIds);
    AddServicesField(fixture, "bigIds", &Fixture::bigIds);
    AddServicesField(fixture, "inners", &Fixture::inners);
    AddServicesField(fixture, "labels", &Fixture::labels);
    AddServicesField(fixture, "counts", &Fixture::counts);
    AddServicesField(fixture, "items", &Fixture::items);
}

class RecordConversionTest : public ::testing::Test {
protected:
    void SetUp() override { Declare(manager); }

    // Reads the JSON text into a fresh fixture; the error message, or "" when it read.
    std::string Read(const std::string& json, Fixture& out)
    {
        BindingResult parsed = ParseJsonToBindingProperty(json);
        EXPECT_TRUE(parsed.ok) << json;
        BindingResult status;
        AssignStructFromBindingProperty(status, &out, parsed.value, kTopLevelKey,
                                        GetBindingType(StaticType::Id<Fixture>(), &manager), &manager, 0);
        if (status.ok) {
            EXPECT_TRUE(ConvertFromBindingProperty(manager, out, parsed.value));
            return "";
        }
        return status.GetErrorMessage();
    }

    BindingManager manager;
};

TEST_F(RecordConversionTest, EveryKindRoundTripsThroughJsonText)
{
    Fixture full;
    full.text = "hello";
    full.big = -9007199254740993;
    full.small = -7;
    full.ratio = 2.5;
    full.flag = true;
    full.any["deep"][0] = BindingProperty();
    full.any["deep"][1].SetString("x");
    full.inner = {AString("in"), 3};
    full.maybeText.Set(AString(""));
    full.queueId.Set(420);
    full.maybeInner.Set(Inner{AString("opt"), 0});
    full.names = {AString("a"), AString("")};
    full.skinIds = {1, 0, -2};
    full.bigIds = {4294967296};
    full.inners = {Inner{AString("first"), 1}, Inner{}};
    full.labels["b"] = AString("lower b");
    full.labels["B"] = AString("upper B");
    full.labels["a"] = AString("lower a");
    full.counts["n"] = 0;
    full.items["slot"] = Inner{AString("item"), 9};

    auto text = SerializeToJsonText(full, manager, "");
    ASSERT_TRUE(text.HasValue());
    EXPECT_EQ(*text,
              "{\"any\":{\"deep\":[null,\"x\"]},\"big\":-9007199254740993,\"bigIds\":[4294967296],"
              "\"counts\":{\"n\":0},\"flag\":true,\"inner\":{\"count\":3,\"name\":\"in\"},"
              "\"inners\":[{\"count\":1,\"name\":\"first\"},{\"name\":\"\"}],\"items\":{\"slot\":{\"count\":9,"
              "\"name\":\"item\"}},\"labels\":{\"B\":\"upper B\",\"a\":\"lower a\",\"b\":\"lower b\"},"
              "\"maybeInner\":{\"name\":\"opt\"},\"maybeText\":\"\",\"names\":[\"a\",\"\"],\"queueId\":420,"
              "\"ratio\":2.5,\"skinIds\":[1,0,-2],\"small\":-7,\"text\":\"hello\"}");

    Fixture back;
    ASSERT_EQ(Read(*text, back), "");
    EXPECT_EQ(back.text, full.text);
    EXPECT_EQ(back.big, full.big);
    EXPECT_EQ(back.small, full.small);
    EXPECT_EQ(back.ratio, full.ratio);
    EXPECT_EQ(back.flag, full.flag);
    EXPECT_EQ(back.any, full.any);
    EXPECT_EQ(back.inner, full.inner);
    EXPECT_EQ(back.maybeText, full.maybeText);
    EXPECT_EQ(back.queueId, full.queueId);
    EXPECT_EQ(back.maybeInner, full.maybeInner);
    EXPECT_EQ(back.names, full.names);
    EXPECT_EQ(back.skinIds, full.skinIds);
    EXPECT_EQ(back.bigIds, full.bigIds);
    EXPECT_EQ(back.inners, full.inners);
    EXPECT_EQ(back.labels, full.labels);
    EXPECT_EQ(back.counts, full.counts);
    EXPECT_EQ(back.items, full.items);

    // Empty values: zeros, false and absent optionals are left out; texts, containers and nested
    // records are always written. An explicit 0 or false cannot be sent.
    Fixture empty;
    empty.queueId.Set(0);
    auto emptyText = SerializeToJsonText(empty, manager, nullptr);
    ASSERT_TRUE(emptyText.HasValue());
    EXPECT_EQ(*emptyText,
              "{\"bigIds\":[],\"counts\":{},\"inner\":{\"name\":\"\"},\"inners\":[],\"items\":{},\"labels\":{},"
              "\"names\":[],\"skinIds\":[],\"text\":\"\"}");
}

TEST_F(RecordConversionTest, AcceptedInputForms)
{
    struct Row {
        const char* json;
        void (*check)(const Fixture&);
    };
    const Row rows[] = {
        {R"({"big":"12"})", [](const Fixture& f) { EXPECT_EQ(f.big, 12); }},
        {R"({"big":"0x1F"})", [](const Fixture& f) { EXPECT_EQ(f.big, 31); }},
        {R"({"big":""})", [](const Fixture& f) { EXPECT_EQ(f.big, 0); }},
        // A leading zero is no octal prefix.
        {R"({"big":"010","small":" 09"})", [](const Fixture& f) {
             EXPECT_EQ(f.big, 10);
             EXPECT_EQ(f.small, 9);
         }},
        {R"({"big":2.9})", [](const Fixture& f) { EXPECT_EQ(f.big, 2); }},
        {R"({"queueId":9223372036854775807})", [](const Fixture& f) { EXPECT_FALSE(f.queueId.HasValue()); }},
        {R"({"queueId":"-5"})", [](const Fixture& f) { EXPECT_EQ(f.queueId.Value(), -5); }},
        {R"({"Text":"x","text":null,"unknown":1})", [](const Fixture& f) { EXPECT_EQ(f.text, AString("")); }},
        {R"({"skinIds":[null,5],"labels":{"k":null,"m":"v"}})", [](const Fixture& f) {
             EXPECT_EQ(f.skinIds, (Array<int32_t>{0, 5}));
             EXPECT_EQ(f.labels.size(), 1u);
             EXPECT_EQ(*f.labels.Find("m"), AString("v"));
         }},
        {R"({"flag":"1","maybeInner":{"count":"4"}})", [](const Fixture& f) {
             EXPECT_TRUE(f.flag);
             EXPECT_TRUE(f.maybeInner.HasValue());
             EXPECT_EQ(f.maybeInner.Value().count, 4);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        Fixture fixture;
        ASSERT_EQ(Read(row.json, fixture), "");
        row.check(fixture);
    }
}

TEST_F(RecordConversionTest, BadInputsFailWithTheirMessagesAndKeepWhatWasRead)
{
    struct Row {
        const char* json;
        const char* message;
    };
    const Row rows[] = {
        {R"({"text":12})", "Couldn't assign value to 'text' because the input is not a string."},
        {R"({"big":"12abc"})", "Value 12abc for 'big' of type int64 is in an incorrect format"},
        {R"({"big":"99999999999999999999"})", "Value 99999999999999999999 for 'big' of type int64 is out of range"},
        {R"({"skinIds":[1,2147483648]})", "Value 2147483648 for 'skinIds' of type int32 is out of range"},
        {R"({"small":true})", "Couldn't assign value to 'small' of type int32 because the input is of an invalid type bool."},
        {R"({"names":"x"})", "Couldn't assign value to 'names' of type vector because the input not a collection."},
        {R"({"labels":[]})", "Couldn't assign value to 'labels' of type map because the input not a structure."},
        {R"({"inner":5})", "Couldn't assign value to 'inner' of type Inner because the input not a structure."},
        {R"({"flag":"yes"})",
         "Value yes for 'flag' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", \"0\"."},
        {R"({"flag":-3})", "Couldn't assign value to 'flag' of type bool because the input is of an invalid type signed."},
        {R"({"counts":{"a":1,"b":"x"}})", "Value x for 'counts' of type int32 is in an incorrect format"},
        {R"({"maybeText":false})", "Couldn't assign value to 'maybeText' because the input is not a string."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        Fixture fixture;
        EXPECT_EQ(Read(row.json, fixture), row.message);
    }
    // Elements before the failing one stay read; the array keeps the input's length.
    Fixture partial;
    EXPECT_NE(Read(R"({"skinIds":[7,"8",2147483648,9]})", partial), "");
    EXPECT_EQ(partial.skinIds, (Array<int32_t>{7, 8, 0, 0}));
    Fixture mapped;
    EXPECT_NE(Read(R"({"counts":{"a":1,"b":"x","c":3}})", mapped), "");
    EXPECT_EQ(*mapped.counts.Find("a"), 1);
    EXPECT_EQ(mapped.counts.Find("c"), nullptr);
}

TEST_F(RecordConversionTest, TopLevelConversions)
{
    // An array of records: the failure names the top-level key and the record.
    Array<Inner> inners;
    Failure failure;
    BindingResult parsed = ParseJsonToBindingProperty(R"([{"name":"a"},{"name":"b"},7])");
    EXPECT_FALSE(ConvertFromBindingProperty(manager, inners, parsed.value, failure));
    EXPECT_STREQ(failure.GetMessage(), "Couldn't assign value to '<value>' of type Inner because the input not a structure.");
    ASSERT_EQ(inners.size(), 3u);
    EXPECT_EQ(inners[1].name, AString("b"));

    // Empty bodies never decode.
    Failure emptyFailure;
    EXPECT_FALSE(ConvertFromBindingProperty(manager, inners, BindingProperty(), emptyFailure));
    EXPECT_STREQ(emptyFailure.GetMessage(),
                 "Couldn't assign value to '<value>' of type vector because the input not a collection.");
    Fixture fixture;
    EXPECT_FALSE(ConvertFromBindingProperty(manager, fixture, BindingProperty()));
    bool flag = true;
    EXPECT_FALSE(DecodeJsonResponse("", flag, manager));
    EXPECT_TRUE(DecodeJsonResponse("\"true\"", flag, manager));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(DecodeJsonResponse("{", fixture, manager));

    // Plain values as request bodies.
    auto names = SerializeToJsonText(Array<AString>{AString("x"), AString("y")}, manager, "");
    ASSERT_TRUE(names.HasValue());
    EXPECT_EQ(*names, "[\"x\",\"y\"]");
    EXPECT_EQ(*SerializeToJsonText(Array<int64_t>{}, manager, ""), "[]");
    EXPECT_EQ(*SerializeToJsonText(AString("t"), manager, ""), "\"t\"");
    EXPECT_EQ(*SerializeToJsonText(false, manager, ""), "false");

    // A record not declared on this manager: the failure names the type, no text.
    BindingManager other;
    auto undeclared = SerializeToJsonText(fixture, other, "");
    ASSERT_TRUE(undeclared.IsFailed());
    const std::string message = undeclared.GetFailure().GetMessage();
    EXPECT_EQ(message.rfind("Failed to convert type ", 0), 0u) << message;
    EXPECT_NE(message.find("Fixture"), std::string::npos) << message;
    EXPECT_EQ(undeclared.GetFailure().GetDetails().at("type").text, StaticType::Name<Fixture>());
    BindingProperty untouched;
    untouched.SetString("kept");
    EXPECT_FALSE(ToBindingProperty(other, untouched, fixture));
    EXPECT_EQ(untouched.GetStringOr(message), "kept");

    // Optional strings from changing values.
    Optional<AString> optional(AString("old"));
    EXPECT_TRUE(ReadOptionalString(manager, BindingProperty(), optional));
    EXPECT_FALSE(optional.HasValue());
    BindingProperty number;
    number.SetSigned(3);
    optional.Set(AString("keep"));
    EXPECT_FALSE(ReadOptionalString(manager, number, optional));
    EXPECT_EQ(optional.Value(), AString("keep"));
    BindingProperty textValue;
    textValue.SetString("new");
    EXPECT_TRUE(ReadOptionalString(manager, textValue, optional));
    EXPECT_EQ(optional.Value(), AString("new"));
}

TEST_F(RecordConversionTest, DeclaringTwiceKeepsTheFirstFieldsAndReferencesFindRecords)
{
    BindingStructBuilder again = manager.DeclareType(sizeof(Inner), "Inner", StaticType::Id<Inner>(), false);
    AddServicesField(again, "extra", &Inner::count);
    const BindingType* inner = GetBindingType(StaticType::Id<Inner>(), &manager);
    ASSERT_NE(inner, nullptr);
    const BindingTypeRef arrayRef = ServicesTypeRefOf<Array<Inner>>(&manager);
    EXPECT_EQ(arrayRef.kind, BindingTypeKind::Vector);
    EXPECT_EQ(arrayRef.elementKind, BindingTypeKind::Struct);
    EXPECT_EQ(arrayRef.declaration, inner);
    const BindingTypeRef optionalRef = ServicesTypeRefOf<Optional<Inner>>(&manager);
    EXPECT_EQ(optionalRef.kind, BindingTypeKind::Struct);
    EXPECT_EQ(optionalRef.declaration, inner);
    EXPECT_EQ(ServicesTypeRefOf<Optional<int64_t>>(&manager).kind, BindingTypeKind::Int64);
    using CountMap = VectorMap<AString, int32_t>;
    EXPECT_EQ(ServicesTypeRefOf<CountMap>(&manager).elementKind, BindingTypeKind::Int32);
    EXPECT_NE(StaticType::Id<Optional<Inner>>()->hash, StaticType::Id<Inner>()->hash);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
