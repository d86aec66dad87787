#include "foundation/binding/c_binding_api_description.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace Vesk {
namespace {

struct Foo {
    int32_t a = 0;
};
enum class Mode : int32_t { Off = 0, On = 1 };
struct Empty {};

class CApiDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        mode = manager.DeclareType(4, "Mode", StaticType::Id<Mode>(), true)
                   .AddEnumValue("On", 1, "Enabled")
                   .AddEnumValue("Off", 0)
                   .declaration;
        BindingStructBuilder foo = manager.DeclareType(sizeof(Foo), "Foo", StaticType::Id<Foo>(), false);
        foo.AddFieldDescriptor("a", "The a", 0, nullptr, {BindingTypeKind::Int32}, {}, 0, nullptr, false);
        foo.AddFieldDescriptor("mode", "", 4, nullptr, {BindingTypeKind::UInt8}, MakeDeclarationTypeRef(mode), 0,
                               nullptr, true);
        foo.AddTag("core").AddTag("logging");
        fooType = foo.declaration;
        manager.DeclareType(1, "Empty", StaticType::Id<Empty>(), false);
    }

    BindingManager manager;
    const BindingType* mode = nullptr;
    const BindingType* fooType = nullptr;
};

TEST_F(CApiDescriptionTest, EmptyManagerGivesThreeZeroCounts) {
    BindingManager empty;
    const CBindingApiDescription header = empty.BuildCApiDescription();
    EXPECT_EQ(header.functionCount.Get(), 0u);
    EXPECT_EQ(header.typeCount.Get(), 0u);
    EXPECT_EQ(header.eventCount.Get(), 0u);
    EXPECT_EQ(header.functions.Get(), nullptr);
}

TEST_F(CApiDescriptionTest, TypeReferencesCarryKindsAndDeclaredNames) {
    struct Row {
        const char* label;
        BindingTypeRef reference;
        uint32_t kind;
        uint32_t elementKind;
        std::string name;
    };
    const Row rows[] = {
        {"vector of records", {BindingTypeKind::Vector, BindingTypeKind::Struct, fooType}, 15, 17, "Foo"},
        {"vector of strings", {BindingTypeKind::Vector, BindingTypeKind::String, nullptr}, 15, 12, ""},
        {"enum", {BindingTypeKind::Enum, BindingTypeKind::None, mode}, 16, 0, "Mode"},
        {"map of enums", {BindingTypeKind::Map, BindingTypeKind::Enum, mode}, 19, 16, "Mode"},
        {"scalar ignores a declaration", {BindingTypeKind::Int32, BindingTypeKind::None, mode}, 6, 0, ""},
        {"kind out of range", {static_cast<BindingTypeKind>(25), static_cast<BindingTypeKind>(-1), nullptr}, 0, 0, ""},
    };
    const BindingTypeMap types = manager.SnapshotTypes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const CBindingTypeRef c = ToCBindingTypeRef(row.reference);
        EXPECT_EQ(c.kind.Get(), row.kind);
        EXPECT_EQ(c.elementKind.Get(), row.elementKind);
        EXPECT_EQ(std::string(c.name.Get()), row.name);
        const BindingTypeRef back = BindingTypeRefFromC(c, types);
        EXPECT_EQ(static_cast<uint32_t>(back.kind), row.kind);
        EXPECT_EQ(back.declaration, row.name.empty() ? nullptr : types.at(row.name));
    }
}

TEST_F(CApiDescriptionTest, TypesDescribeFieldsOrValuesAndLinkTheirRecords) {
    const CBindingApiDescription header = manager.BuildCApiDescription();
    ASSERT_EQ(header.typeCount.Get(), 3u);
    const CBindingTypeInfo* first = header.types.Get();
    int walked = 0;
    for (const CBindingTypeInfo* info = first; info != nullptr; info = info->next.Get(), ++walked) {
        EXPECT_EQ(info, first + walked);  // consecutive records, one record size apart
        const std::string name = info->name.Get();
        SCOPED_TRACE(name);
        if (name == "Foo") {
            EXPECT_EQ(info->size.Get(), sizeof(Foo));
            ASSERT_EQ(info->memberCount.Get(), 2u);
            EXPECT_EQ(info->values.Get(), nullptr);
            const CBindingFieldInfo* field = info->fields.Get();
            EXPECT_STREQ(field[0].name.Get(), "a");
            EXPECT_STREQ(field[0].description.Get(), "The a");
            EXPECT_EQ(field[0].type.kind.Get(), 6u);
            EXPECT_EQ(field[0].next.Get(), &field[1]);
            EXPECT_EQ(field[1].offset.Get(), 4u);
            EXPECT_EQ(field[1].type.kind.Get(), 16u);  // the alternative type wins
            EXPECT_STREQ(field[1].type.name.Get(), "Mode");
            EXPECT_EQ(field[1].optional, 1);
            EXPECT_EQ(field[1].next.Get(), nullptr);
            ASSERT_EQ(info->tagCount.Get(), 2u);
            EXPECT_STREQ(info->tags.Get()[0], "core");
            EXPECT_STREQ(info->tags.Get()[1], "logging");
        } else if (name == "Mode") {
            ASSERT_EQ(info->memberCount.Get(), 2u);
            EXPECT_EQ(info->fields.Get(), nullptr);
            const CBindingEnumeratorInfo* value = info->values.Get();
            EXPECT_STREQ(value[0].name.Get(), "Off");  // name order
            EXPECT_EQ(value[0].number.Get(), 0);
            EXPECT_STREQ(value[1].name.Get(), "On");
            EXPECT_STREQ(value[1].description.Get(), "Enabled");
            EXPECT_EQ(value[1].number.Get(), 1);
        } else {
            EXPECT_EQ(name, "Empty");  // a record without fields is written as an enum would be
            EXPECT_EQ(info->fields.Get(), nullptr);
            EXPECT_EQ(info->memberCount.Get(), 0u);
        }
    }
    EXPECT_EQ(walked, 3);
}

TEST_F(CApiDescriptionTest, FunctionsAndEventsPointAtTheManagersTexts) {
    BindingFunction* function = manager.CreateFunction("GetFoo", 2, false);
    function->nameSpace = "Test";
    function->description = "Gets a foo.";
    function->help = "Longer help.";
    function->threadSafe = true;
    function->async = true;
    function->result = MakeDeclarationTypeRef(fooType);
    function->tags = {"x"};
    manager.SetArgumentType(function, 0, {BindingTypeKind::String}, false);
    manager.SetArgumentType(function, 1, {BindingTypeKind::Int32}, true);
    function->arguments[0].name = "id";
    function->arguments[1].altType = MakeDeclarationTypeRef(mode);
    manager.CreateFunction("Other", 0, false)->altResult = {BindingTypeKind::Bool};
    manager.DeclareEvent("OnFoo", fooType).SetDescription("Foo changed.").AddTag("core");
    manager.DeclareEvent("OnNothing", nullptr);

    const CBindingApiDescription header = manager.BuildCApiDescription();
    ASSERT_EQ(header.functionCount.Get(), 2u);
    const CBindingFunctionInfo* info = header.functions.Get();
    if (std::string(info->name.Get()) != "GetFoo") {
        info = info->next.Get();
    }
    ASSERT_STREQ(info->name.Get(), "GetFoo");
    EXPECT_EQ(info->name.Get(), function->name.c_str());  // no copies
    EXPECT_STREQ(info->nameSpace.Get(), "Test");
    EXPECT_STREQ(info->description.Get(), "Gets a foo.");
    EXPECT_STREQ(info->help.Get(), "Longer help.");
    EXPECT_EQ(info->threadSafe, 1);
    EXPECT_STREQ(info->async.Get(), "Foo");
    EXPECT_EQ(info->result.kind.Get(), 17u);
    EXPECT_STREQ(info->result.name.Get(), "Foo");
    ASSERT_EQ(info->argumentCount.Get(), 2u);
    const CBindingArgumentInfo* argument = info->arguments.Get();
    EXPECT_STREQ(argument[0].name.Get(), "id");
    EXPECT_EQ(argument[0].type.kind.Get(), 12u);
    EXPECT_EQ(argument[0].optional, 0);
    EXPECT_EQ(argument[1].type.kind.Get(), 16u);
    EXPECT_EQ(argument[1].optional, 1);
    EXPECT_EQ(argument[1].next.Get(), nullptr);
    EXPECT_EQ(info->tagCount.Get(), 1u);
    unsigned char reserved[16] = {};
    EXPECT_EQ(std::memcmp(info->reserved, reserved, 16), 0);

    ASSERT_EQ(header.eventCount.Get(), 2u);
    for (const CBindingEventInfo* event = header.events.Get(); event != nullptr; event = event->next.Get()) {
        const std::string name = event->name.Get();
        SCOPED_TRACE(name);
        if (name == "OnFoo") {
            EXPECT_STREQ(event->payloadType.Get(), "Foo");
            EXPECT_STREQ(event->description.Get(), "Foo changed.");
            EXPECT_EQ(event->tagCount.Get(), 1u);
        } else {
            EXPECT_STREQ(event->payloadType.Get(), "");
        }
    }
}

TEST(CApiDescriptionLayoutTest, FieldsSitAtTheirPackedOffsets) {
    EXPECT_EQ(offsetof(CBindingApiDescription, types), 12u);
    EXPECT_EQ(offsetof(CBindingApiDescription, eventCount), 32u);
    EXPECT_EQ(offsetof(CBindingFunctionInfo, name), 24u);
    EXPECT_EQ(offsetof(CBindingFunctionInfo, result), 52u);
    EXPECT_EQ(offsetof(CBindingFunctionInfo, threadSafe), 84u);
    EXPECT_EQ(offsetof(CBindingFunctionInfo, async), 85u);
    EXPECT_EQ(offsetof(CBindingFunctionInfo, tagCount), 101u);
    EXPECT_EQ(offsetof(CBindingArgumentInfo, optional), 40u);
    EXPECT_EQ(offsetof(CBindingTypeInfo, size), 24u);
    EXPECT_EQ(offsetof(CBindingTypeInfo, fields), 48u);
    EXPECT_EQ(offsetof(CBindingTypeInfo, memberCount), 64u);
    EXPECT_EQ(offsetof(CBindingFieldInfo, type), 28u);
    EXPECT_EQ(offsetof(CBindingEnumeratorInfo, number), 24u);
    EXPECT_EQ(offsetof(CBindingEventInfo, tagCount), 48u);
}

}  // namespace
}  // namespace Vesk
