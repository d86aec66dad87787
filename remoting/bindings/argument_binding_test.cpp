// Argument binding: by name, by position, WAMP, console command lines and HTTP keyed values.
#include "remoting/bindings/argument_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/conversion/field_converters.h"
#include "remoting/bindings/command_syntax.h"

namespace Vesk {
namespace {

struct Pair {
    std::string name;
    int32_t value = 0;
};

std::string Str(const BindingProperty& value) {
    std::string text;
    value.GetStringInto(text);
    return text;
}

BindingProperty Int(int64_t number) {
    BindingProperty value;
    value.SetSigned(number);
    return value;
}

class ArgumentBindingTest : public ::testing::Test {
protected:
    // Declares a function with (name, kind, optional, location) arguments.
    struct Spec {
        const char* name;
        BindingTypeKind kind;
        bool optional;
        int32_t location;
    };
    BindingFunction& Declare(const std::vector<Spec>& arguments) {
        function = manager.CreateFunction("Fn", arguments.size(), false);
        info = RemotingFunctionInfo();
        info.function = function;
        for (size_t i = 0; i < arguments.size(); ++i) {
            BindingTypeRef type;
            type.kind = arguments[i].kind;
            if (type.kind == BindingTypeKind::Struct) {
                type.declaration = pairType;
            }
            manager.SetArgumentType(function, i, type, arguments[i].optional);
            function->arguments[i].name = arguments[i].name;
            info.argumentLocations.push_back(arguments[i].location);
        }
        return *function;
    }

    void SetUp() override {
        pairType = manager.DeclareType(sizeof(Pair), "Pair", StaticType::Id<Pair>(), false)
                       .AddField("name", &Pair::name)
                       .AddField("value", &Pair::value)
                       .declaration;
    }

    std::string Console(const std::string& text) {
        CommandLine line = ParseCommandLine(text);
        result = BindingResult();
        CheckCommandSyntax(line, result);
        BindCommandArguments(result, bound, *function, line);
        return result.ok ? "ok" : result.GetErrorMessage();
    }

    BindingManager manager;
    BindingType* pairType = nullptr;
    BindingFunction* function = nullptr;
    RemotingFunctionInfo info;
    BoundArgumentList bound;
    BindingResult result;
};

TEST_F(ArgumentBindingTest, NamedParams) {
    Declare({{"b", BindingTypeKind::Int32, false, 0}, {"a", BindingTypeKind::Int32, false, 0},
             {"id", BindingTypeKind::String, true, 2}});
    struct Row {
        std::vector<std::pair<std::string, BindingProperty>> members;
        const char* error;
    };
    const Row rows[] = {
        {{}, "Argument 'a' for 'Fn' is required."},
        {{{"zz", BindingProperty()}}, "Unknown argument 'zz' for 'Fn'."},
        {{{"a", Int(1)}, {"b", BindingProperty()}}, "Argument 'b' for 'Fn' is required."},
        {{{"a", Int(1)}, {"b", Int(2)}, {"id", Int(9)}}, nullptr},
    };
    for (const Row& row : rows) {
        BindingProperty params = BindingProperty::NewStructure();
        for (const auto& [name, value] : row.members) {
            params[name] = value;
        }
        RemotingStringMap path{{"id", "7"}, {"other", "x"}};
        result = BindingResult();
        BindJsonRpcNamedParams(result, bound, *function, params, &path);
        SCOPED_TRACE(row.error != nullptr ? row.error : "ok");
        if (row.error != nullptr) {
            EXPECT_EQ(result.GetErrorMessage(), row.error);
        } else {
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(bound[2].GetSignedOr(0), 9);  // the named value overrides the path parameter
        }
    }
}

TEST_F(ArgumentBindingTest, PositionalAndWamp) {
    Declare({{"id", BindingTypeKind::String, false, 2}, {"count", BindingTypeKind::Int32, false, 1}});
    RemotingStringMap path{{"id", "7"}};
    BindingProperty params = BindingProperty::NewCollection();
    params.AppendElement() = Int(5);
    BindJsonRpcPositionalParams(result, bound, *function, &info, params, &path);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(Str(bound[0]), "7");
    EXPECT_EQ(bound[1].GetSignedOr(0), 5);

    BindingProperty two = BindingProperty::NewCollection();
    two.AppendElement() = Int(5);
    two.AppendElement() = Int(6);
    result = BindingResult();
    BindJsonRpcPositionalParams(result, bound, *function, &info, two, &path);
    EXPECT_EQ(result.GetErrorMessage(), "Too many parameters specified for 'Fn'.");

    // By function name (no path parameters): the path argument stays empty and is required.
    BindingProperty one = BindingProperty::NewCollection();
    one.AppendElement() = Int(5);
    result = BindingResult();
    BindJsonRpcPositionalParams(result, bound, *function, &info, one, nullptr);
    EXPECT_EQ(result.GetErrorMessage(), "Argument 'id' for 'Fn' is required.");

    // No params: the first required argument in declaration order.
    Declare({{"b", BindingTypeKind::Int32, false, 0}, {"a", BindingTypeKind::Int32, false, 0}});
    BindingProperty none;
    result = BindingResult();
    BindJsonRpcPositionalParams(result, bound, *function, nullptr, none, nullptr);
    EXPECT_EQ(result.GetErrorMessage(), "Argument 'b' for 'Fn' is required.");

    // WAMP: a CALL without values for a function whose only argument is optional.
    Declare({{"x", BindingTypeKind::String, true, 0}});
    BindingProperty call = BindingProperty::NewCollection();
    call.AppendElement() = Int(2);
    call.AppendElement().SetString("callid");
    call.AppendElement().SetString("Fn");
    result = BindingResult();
    BindWampCallArguments(result, bound, *function, &info, call, nullptr);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_TRUE(bound[0].IsEmpty());
    call.AppendElement().SetString("v");
    BindWampCallArguments(result, bound, *function, &info, call, nullptr);
    EXPECT_EQ(Str(bound[0]), "v");
}

TEST_F(ArgumentBindingTest, CommandLines) {
    Declare({{"verbose", BindingTypeKind::Bool, false, 0}, {"count", BindingTypeKind::Int32, false, 0}});
    EXPECT_EQ(Console("Fn verbose 3"), "ok");
    EXPECT_TRUE(bound[0].GetBoolOr(false));
    EXPECT_EQ(Str(bound[1]), "3");
    EXPECT_EQ(Console("Fn VERBOSE 3"), "ok");
    EXPECT_EQ(Console("Fn 3 verbose"), "Too many parameters specified for 'Fn'.");
    EXPECT_EQ(Console("Fn 3"), "ok");
    EXPECT_FALSE(bound[0].GetBoolOr(true));
    EXPECT_EQ(Console("Fn _"), "Argument 'count' for 'Fn' is required.");
    EXPECT_EQ(Console("Fn"), "Argument 'count' for 'Fn' is required.");

    Declare({{"flag", BindingTypeKind::Bool, true, 0}, {"text", BindingTypeKind::String, true, 0}});
    EXPECT_EQ(Console("Fn _"), "ok");
    EXPECT_TRUE(bound[0].IsEmpty());
    EXPECT_TRUE(bound[1].IsEmpty());
    EXPECT_EQ(Console("Fn \"a b\""), "ok");
    EXPECT_EQ(Str(bound[1]), "a b");
    EXPECT_EQ(Console("Fn 'AQ=='"), "ok");
    EXPECT_EQ(Str(bound[1]), "AQ==");

    Declare({{"pair", BindingTypeKind::Struct, false, 0}});
    struct Row {
        const char* line;
        const char* message;
    };
    const Row rows[] = {
        {"Fn 5", "Scalar value passed to an argument that is of a complex type."},
        {"Fn (a, 1, 2)", "Too many tuple elements specified for type 'Pair'."},
        {"Fn (a, 1)", "ok"},
        {"Fn {Name: x}", "ok"},
        {"Fn {nope: x}", "Type 'Pair' doesn't have a field named 'nope'."},
        // A quoted key keeps its quotes, so it names no declared field.
        {"Fn {\"name\": x}", "Type 'Pair' doesn't have a field named '\"name\"'."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(Console(row.line), row.message);
    }
    EXPECT_EQ(Console("Fn {Name: x}"), "ok");
    EXPECT_EQ(Str(bound[0].GetMember("Name")), "x");
    EXPECT_EQ(Console("Fn (a, 1)"), "ok");
    EXPECT_EQ(Str(bound[0].GetMember("value")), "1");

    Declare({{"list", BindingTypeKind::Vector, false, 0}, {"any", BindingTypeKind::String, true, 0}});
    EXPECT_EQ(Console("Fn [1, \"x\", _]"), "ok");
    ASSERT_EQ(bound[0].GetSize(), 3u);
    EXPECT_EQ(Str(bound[0].GetElement(1)), "x");
    EXPECT_TRUE(bound[0].GetElement(2).IsEmpty());
    // A tuple for an argument without a declared type.
    EXPECT_EQ(Console("Fn [] (1)"), "Tuple value passed to an argument that is not of a user-defined type.");
}

TEST_F(ArgumentBindingTest, KeyedValues) {
    Declare({{"filter", BindingTypeKind::Object, true, 0}, {"flag", BindingTypeKind::Bool, false, 1},
             {"pair", BindingTypeKind::Struct, true, 1}, {"count", BindingTypeKind::Int32, false, 1},
             {"list", BindingTypeKind::Vector, true, 0}, {"h", BindingTypeKind::String, true, 0}});
    const ArgumentIndexMap indices = MakeArgumentIndexMap(*function);
    auto bind = [&](const char* key, const char* text, int32_t source) {
        result = BindingResult();
        BindKeyedArgument(result, bound, indices, *function, &info, key, text, "", source);
        return result.ok ? std::string("ok") : result.GetErrorMessage();
    };
    bound.assign(function->arguments.size(), BindingProperty());

    EXPECT_EQ(bind("filter.items.2.name", "value", 1), "ok");
    const BindingProperty& items = bound[0].GetMember("items");
    ASSERT_EQ(items.GetSize(), 3u);
    EXPECT_TRUE(items.GetElement(0).IsEmpty());
    EXPECT_EQ(Str(items.GetElement(2).GetMember("name")), "value");

    struct Row {
        const char* key;
        const char* text;
        int32_t source;
        const char* outcome;
    };
    const Row rows[] = {
        {"filter.items.08", "x", 1, "Index 08 is in an incorrect format"},
        {"filter.items.0x10", "x", 1, "Index 0x10 is in an incorrect format"},
        {"filter.items.1a", "x", 1, "Index 1a is in an incorrect format"},
        {"filter.items.4294967295", "x", 1, "Index 4294967295 is out of range"},
        {"filter.items.99999999999999999999999", "x", 1, "Index 99999999999999999999999 is out of range"},
        {"filter.items.1024", "x", 1, "Index 1024 is out of range"},
        {"filter.items.1023", "x", 1, "ok"},
        {"filter.items.0", "x", 1, "ok"},
        {"zz", "x", 1, "Unknown argument 'zz' for 'Fn'."},
        {"zz.a", "x", 1, "Unknown argument 'zz' for 'Fn'."},
        {"flag", "", 1, "ok"},
        {"pair", "", 1, "ok"},
        {"list", "", 1, "ok"},
        {"count", "", 1, "Expected value for argument 'count'."},
        {"h", "", 4, "ok"},
        {"count", "3", 4, "Argument 'count' for 'Fn' was specified in an invalid location."},
        {"h", "v", 4, "ok"},
        {"filter.", "v", 1, "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(bind(row.key, row.text, row.source), row.outcome);
    }
    EXPECT_TRUE(bound[1].GetBoolOr(false));
    EXPECT_TRUE(bound[2].IsStructure());
    EXPECT_TRUE(bound[4].IsCollection());
    EXPECT_EQ(bound[0].GetMember("items").GetSize(), 1024u);
    EXPECT_EQ(Str(bound[0].GetMember("")), "v");
}

}  // namespace
}  // namespace Vesk
