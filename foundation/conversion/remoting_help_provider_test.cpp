#include "foundation/conversion/remoting_help_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk {
namespace {

struct HelpFoo {
    int32_t count = 0;
};

using HelpFormat = RemotingHelpProvider::HelpFormat;

class HelpProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.DeclareBuiltins();
        foo = manager.DeclareType(sizeof(HelpFoo), "Foo", StaticType::Id<HelpFoo>(), false)
                  .AddField("count", &HelpFoo::count, "How {many}")
                  .declaration;
    }

    // "Fetch": every text, flag and argument form set.
    BindingFunction* MakeFullFunction() {
        BindingFunction* function = manager.CreateFunction("Fetch", 2, false);
        manager.SetArgumentType(function, 0, {BindingTypeKind::Int32}, true);
        manager.SetArgumentType(function, 1, {BindingTypeKind::Bool}, false);
        function->arguments[0].name = "n";
        function->arguments[0].description = "Count of items";
        function->arguments[1].name = "flag";
        function->description = "Gets {x}";
        function->help = "-Use it";
        function->result = {BindingTypeKind::Vector, BindingTypeKind::Struct, foo};
        function->tags = {"core", "logging"};
        function->threadSafe = true;
        function->async = true;
        return function;
    }

    BindingManager manager;
    const BindingType* foo = nullptr;
};

TEST_F(HelpProviderTest, EpytextOfFunctionsTypesAndEventsIsExact) {
    BindingFunction* full = MakeFullFunction();
    BindingFunction* bare = manager.CreateFunction("Bare", 0, false);
    BindingEvent* silent = manager.DeclareEvent("OnSilent", foo).event;
    BindingEvent* tagged = manager.DeclareEvent("OnTagged", foo).SetDescription("Changed").AddTag("a").AddTag("b").event;

    struct Row {
        const char* label;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"full function", RemotingHelpProvider::EpytextFunctionText(*full),
         "Gets E{lb}xE{rb}\r\n\r\n"
         "E{-}Use it\r\n\r\n"
         "@param n: (optional) Count of items\r\n"
         "@type n: int32\r\n"
         "@type flag: bool\r\n"
         "@rtype: list[L{Foo}]\r\n"
         "@tags: core,logging\r\n"
         "@threadsafe: true\r\n"
         "@async: list[L{Foo}]\r\n"},
        {"bare function", RemotingHelpProvider::EpytextFunctionText(*bare), ""},
        {"record", RemotingHelpProvider::EpytextTypeText(*foo), "@ivar count: How {many}\r\n@type count: int32\r\n"},
        {"built-in record", RemotingHelpProvider::EpytextTypeText(*manager.FindTypeByName("BindingAsyncCancelEvent")),
         "Represents a cancelled asynchronous operation.\r\n\r\n"
         "@ivar asyncToken: Asynchronous operation token\r\n"
         "@type asyncToken: uint32\r\n"
         "@tags: $builtin,async\r\n"},
        {"enum by number", RemotingHelpProvider::EpytextTypeText(*manager.FindTypeByName("BindingAsyncState")),
         "Possible states of an asynchronous operation.\r\n\r\n"
         "@cvar None: (0) Invalid state\r\n"
         "@cvar Running: (1) The operation is in flight\r\n"
         "@cvar Cancelling: (2) A request to cancel the operation has been made\r\n"
         "@cvar Cancelled: (3) The operation was cancelled\r\n"
         "@cvar Succeeded: (4) The operation completed successfully\r\n"
         "@cvar Failed: (5) The operation encountered an error\r\n"
         "@tags: $builtin,async\r\n"
         "@size: 4\r\n"},
        {"event without description", RemotingHelpProvider::EpytextEventText(*silent), "\r\n\r\n"},
        {"event with tags", RemotingHelpProvider::EpytextEventText(*tagged), "Changed\r\n\r\n@tags: a,b\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST_F(HelpProviderTest, EnumValueWithoutDescriptionEndsAfterItsNumber) {
    enum class Small : int32_t { B = -1, A = 3 };
    const BindingType* small = manager.DeclareType(4, "Small", StaticType::Id<Small>(), true)
                                   .AddEnumValue("A", 3)
                                   .AddEnumValue("B", -1, "Minus")
                                   .declaration;
    EXPECT_EQ(RemotingHelpProvider::EpytextTypeText(*small), "@cvar B: (-1) Minus\r\n@cvar A: (3)\r\n@size: 4\r\n");
}

TEST(HelpTextTest, EscapeTypeNamesAndIdentifiers) {
    struct EscapeRow {
        std::string input;
        std::string expected;
    };
    const EscapeRow escapes[] = {
        {"-a{b}", "E{-}aE{lb}bE{rb}"}, {"a-b", "a-b"}, {"--", "E{-}-"}, {"", ""}, {"}{", "E{rb}E{lb}"},
    };
    for (const EscapeRow& row : escapes) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(EpytextEscape(row.input), row.expected);
    }

    BindingType fooType;
    fooType.name = "Foo";
    BindingType levelType;
    levelType.name = "Level";
    levelType.isEnum = true;
    struct TypeRow {
        const char* label;
        BindingTypeRef reference;
        std::string epytext;
        std::string type;
        std::string elementType;
    };
    const TypeRow types[] = {
        {"vector of records", {BindingTypeKind::Vector, BindingTypeKind::Struct, &fooType}, "list[L{Foo}]", "vector", "Foo"},
        {"map of strings", {BindingTypeKind::Map, BindingTypeKind::String, nullptr}, "dict[string]", "map", "string"},
        {"blob", {BindingTypeKind::Blob}, "bytearray", "blob", ""},
        {"enum", {BindingTypeKind::Enum, BindingTypeKind::None, &levelType}, "L{Level}", "Level", ""},
        {"undeclared enum", {BindingTypeKind::Enum}, "enum", "enum", ""},
        {"undeclared record", {BindingTypeKind::Struct}, "struct", "struct", ""},
        {"value", {BindingTypeKind::Object}, "object", "object", ""},
        {"callback", {BindingTypeKind::Callback}, "callback", "callback", ""},
        {"none", {BindingTypeKind::None}, "", "", ""},
        {"out of range", {static_cast<BindingTypeKind>(20)}, "", "", ""},
    };
    for (const TypeRow& row : types) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(EpytextTypeName(row.reference), row.epytext);
        const BindingFullTypeIdentifier identifier = BindingTypeRefToFullTypeIdentifier(row.reference);
        EXPECT_EQ(identifier.type, row.type);
        EXPECT_EQ(identifier.elementType, row.elementType);
    }

    EXPECT_EQ(JoinStringsQuoted({"core", "logging"}, ",", ""), "core,logging");
    EXPECT_EQ(JoinStringsQuoted({"a", "b", "c"}, ", ", "'"), "'a', 'b', 'c'");
    EXPECT_EQ(JoinStringsQuoted({}, ",", "'"), "");
}

TEST_F(HelpProviderTest, EmptyListsAndUnknownFormatsGiveThreeEmptyMembers) {
    for (int format : {1, 2, 3}) {
        SCOPED_TRACE(format);
        BindingProperty document;
        RemotingHelpProvider::WriteApiHelp(document, {MakeFullFunction()}, {}, {}, static_cast<HelpFormat>(format));
        if (format == 3) {
            EXPECT_TRUE(document.GetMember("functions").IsEmpty());
        }
        EXPECT_TRUE(document.HasMember("types"));
        EXPECT_TRUE(document.GetMember("types").IsEmpty());
        EXPECT_TRUE(document.GetMember("events").IsEmpty());
        EXPECT_EQ(document.GetSize(), 3u);
    }
}

TEST_F(HelpProviderTest, EpytextDocumentKeysItemsByName) {
    BindingProperty document;
    const BindingEvent* event = manager.FindEvent("OnCallback");
    RemotingHelpProvider::WriteApiHelp(document, {MakeFullFunction()}, {foo}, {event}, HelpFormat::Epytext);
    EXPECT_EQ(document.GetMember("functions").GetMember("Fetch").ToString().substr(0, 18), "Gets E{lb}xE{rb}\r\n");
    EXPECT_EQ(document.GetMember("types").GetMember("Foo").ToString(), "@ivar count: How {many}\r\n@type count: int32\r\n");
    EXPECT_EQ(document.GetMember("events").GetMember("OnCallback").ToString(),
              "Fired when a callback is invoked.\r\n\r\n@tags: $builtin\r\n");
}

TEST_F(HelpProviderTest, NativeFunctionRecordHoldsEveryMember) {
    BindingProperty document;
    BindingFunction* zeta = manager.CreateFunction("Zeta", 0, false);
    RemotingHelpProvider::WriteApiHelp(document, {zeta, MakeFullFunction()}, {}, {}, HelpFormat::Full);
    const BindingProperty& functions = document.GetMember("functions");
    ASSERT_EQ(functions.GetSize(), 2u);
    EXPECT_EQ(functions.GetElement(1).GetMember("name").ToString(), "Zeta");  // sorted by name

    const BindingProperty& fetch = functions.GetElement(0);
    EXPECT_EQ(fetch.GetMember("name").ToString(), "Fetch");
    EXPECT_TRUE(fetch.GetMember("nameSpace").IsString());  // empty texts are written too
    EXPECT_EQ(fetch.GetMember("description").ToString(), "Gets {x}");
    EXPECT_EQ(fetch.GetMember("help").ToString(), "-Use it");
    EXPECT_TRUE(fetch.GetMember("threadSafe").GetBoolOr(false));
    EXPECT_EQ(fetch.GetMember("async").ToString(), "Foo");
    EXPECT_EQ(fetch.GetMember("returns").GetMember("type").ToString(), "vector");
    EXPECT_EQ(fetch.GetMember("returns").GetMember("elementType").ToString(), "Foo");
    EXPECT_EQ(fetch.GetMember("tags").GetSize(), 2u);
    const BindingProperty& n = fetch.GetMember("arguments").GetElement(0);
    EXPECT_EQ(n.GetMember("name").ToString(), "n");
    EXPECT_EQ(n.GetMember("description").ToString(), "Count of items");
    EXPECT_EQ(n.GetMember("type").GetMember("type").ToString(), "int32");
    EXPECT_EQ(n.GetMember("type").GetMember("elementType").ToString(), "");
    EXPECT_TRUE(n.GetMember("optional").GetBoolOr(false));

    const BindingProperty& zetaHelp = functions.GetElement(1);
    EXPECT_EQ(zetaHelp.GetMember("async").ToString(), "");
    EXPECT_TRUE(zetaHelp.GetMember("arguments").IsCollection());
    EXPECT_EQ(zetaHelp.GetMember("returns").GetMember("type").ToString(), "");
}

TEST_F(HelpProviderTest, NativeTypeAndEventRecords) {
    BindingProperty document;
    const BindingType* state = manager.FindTypeByName("BindingAsyncState");
    RemotingHelpProvider::WriteApiHelp(document, {}, {state, foo}, {manager.FindEvent("OnCallback")}, HelpFormat::Full);
    const BindingProperty& types = document.GetMember("types");
    ASSERT_EQ(types.GetSize(), 2u);
    const BindingProperty& stateHelp = types.GetElement(0);  // "BindingAsyncState" < "Foo"
    EXPECT_EQ(stateHelp.GetMember("name").ToString(), "BindingAsyncState");
    EXPECT_EQ(stateHelp.GetMember("size").GetIntegerOr(0), 4);
    EXPECT_EQ(stateHelp.GetMember("fields").GetSize(), 0u);
    ASSERT_EQ(stateHelp.GetMember("values").GetSize(), 6u);
    const BindingProperty& first = stateHelp.GetMember("values").GetElement(0);  // name order
    EXPECT_EQ(first.GetMember("name").ToString(), "Cancelled");
    EXPECT_EQ(first.GetMember("value").GetIntegerOr(0), 3);

    const BindingProperty& fooHelp = types.GetElement(1);
    ASSERT_EQ(fooHelp.GetMember("fields").GetSize(), 1u);
    const BindingProperty& count = fooHelp.GetMember("fields").GetElement(0);
    EXPECT_EQ(count.GetMember("name").ToString(), "count");
    EXPECT_EQ(count.GetMember("offset").GetIntegerOr(-1), 0);
    EXPECT_EQ(count.GetMember("type").GetMember("type").ToString(), "int32");
    EXPECT_FALSE(count.GetMember("optional").GetBoolOr(true));
    EXPECT_EQ(fooHelp.GetMember("values").GetSize(), 0u);

    const BindingProperty& event = document.GetMember("events").GetElement(0);
    EXPECT_EQ(event.GetMember("name").ToString(), "OnCallback");
    EXPECT_EQ(event.GetMember("type").GetMember("type").ToString(), "BindingCallbackEvent");
    EXPECT_EQ(event.GetMember("type").GetMember("elementType").ToString(), "");
    EXPECT_EQ(event.GetMember("description").ToString(), "Fired when a callback is invoked.");
}

TEST(HelpProviderWithoutBuiltinsTest, NativeElementStaysEmpty) {
    BindingManager bare;
    BindingFunction* function = bare.CreateFunction("F", 0, false);
    BindingProperty document;
    RemotingHelpProvider::WriteApiHelp(document, {function}, {}, {}, HelpFormat::Full);
    ASSERT_EQ(document.GetMember("functions").GetSize(), 1u);
    EXPECT_TRUE(document.GetMember("functions").GetElement(0).IsEmpty());
}

TEST_F(HelpProviderTest, BuiltinsDeclareTheHelpRecordsInOrder) {
    const char* const names[] = {"BindingFullTypeIdentifier", "BindingFullArgumentHelp", "BindingFullFunctionHelp",
                                 "BindingFullEnumValueHelp",  "BindingFullFieldHelp",    "BindingFullTypeHelp",
                                 "BindingFullEventHelp",      "BindingFullApiHelp"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const BindingType* type = manager.FindTypeByName(name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->tags, (std::vector<std::string>{"$builtin", "help"}));
        for (const BindingFieldDescriptor& field : type->fields) {
            EXPECT_EQ(field.flags, 0);
            EXPECT_TRUE(field.description.empty());
            if (field.type.kind == BindingTypeKind::Struct ||
                (field.type.kind == BindingTypeKind::Vector && field.type.elementKind == BindingTypeKind::Struct)) {
                EXPECT_NE(field.type.declaration, nullptr) << field.name;
            }
        }
    }
    EXPECT_EQ(manager.FindTypeByName("BindingFullFunctionHelp")->fields.front().name, "name");
    EXPECT_EQ(manager.FindTypeByName("BindingFullTypeHelp")->fields[2].type.kind, BindingTypeKind::UInt32);
    EXPECT_EQ(manager.FindTypeByName("BindingFullEnumValueHelp")->fields[2].type.kind, BindingTypeKind::Int32);
}

}  // namespace
}  // namespace Vesk
