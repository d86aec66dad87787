#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/binding/binding_builtins.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/field_converters.h"
#include "foundation/conversion/function_registration.h"

namespace Vesk {
namespace {

enum class Level : int32_t { Low = 1, High = 2 };

struct Foo {
    int32_t scale = 0;
    std::string label;
};

struct Payload {
    uint32_t id = 0;
    std::string text;
};

class FunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.DeclareType(4, "Level", StaticType::Id<Level>(), true).AddEnumValue("Low", 1).AddEnumValue("High", 2);
        manager.DeclareType(sizeof(Foo), "Foo", StaticType::Id<Foo>(), false)
            .AddField("scale", &Foo::scale, "", kBindingFieldRequired)
            .AddField("label", &Foo::label);
    }

    // Prepares, invokes and frees, as the local API does.
    BindingResult Call(BindingFunction& function, const std::vector<BindingProperty>& values) {
        std::vector<const BindingProperty*> arguments;
        for (const BindingProperty& value : values) {
            arguments.push_back(&value);
        }
        BindingResult status;
        void* block = function.caller->PrepareArguments(status, arguments);
        if (!status.ok) {
            function.caller->FreeArguments(block);
            return status;
        }
        BindingResult result = manager.CallFunction(function, block, nullptr);
        function.caller->FreeArguments(block);
        return result;
    }

    BindingManager manager;
};

TEST_F(FunctionTest, IntWithOptionalRecordIsCalledWithConvertedArguments) {
    std::vector<std::string> seen;
    BindingFunctionRegistrar registrar = manager.RegisterFunction<int(int, const Foo*)>(
        "Scale", [&seen](int value, const Foo* foo) {
            seen.push_back(foo != nullptr ? foo->label : "<none>");
            return foo != nullptr ? value * foo->scale : value;
        });
    ASSERT_FALSE(registrar.alreadyRegistered);
    registrar.AddArgument("value", "the input").AddArgument("foo").SetDescription("Scales a value.");
    BindingFunction& function = *registrar.GetFunction();
    ASSERT_EQ(function.arguments.size(), 2u);
    EXPECT_EQ(function.arguments[0].type.kind, BindingTypeKind::Int32);
    EXPECT_FALSE(function.arguments[0].optional);
    EXPECT_EQ(function.arguments[1].type.kind, BindingTypeKind::Struct);
    EXPECT_EQ(function.arguments[1].type.declaration, manager.FindType(StaticType::Id<Foo>()));
    EXPECT_TRUE(function.arguments[1].optional);
    EXPECT_EQ(function.result.kind, BindingTypeKind::Int32);
    EXPECT_STREQ(function.caller->GetArgumentName(1), "foo");

    std::vector<BindingProperty> arguments(2);
    arguments[0].SetString("21");
    arguments[1]["scale"].SetSigned(2);
    arguments[1]["label"].SetString("two");
    BindingResult result = Call(function, arguments);
    ASSERT_TRUE(result.ok) << result.GetErrorMessage();
    EXPECT_EQ(result.value.GetSignedOr(0), 42);

    // An absent optional argument arrives as null; a missing required one is reported.
    EXPECT_EQ(Call(function, {arguments[0]}).value.GetSignedOr(0), 21);
    EXPECT_EQ(seen, (std::vector<std::string>{"two", "<none>"}));
    EXPECT_EQ(Call(function, {}).GetErrorMessage(), "A value for 'value' is required.");
    BindingProperty badFoo;
    badFoo["label"].SetString("x");
    EXPECT_EQ(Call(function, {arguments[0], badFoo}).GetErrorMessage(),
              "Couldn't assign value to 'foo' of type Foo because the input structure doesn't have required field 'scale'.");
    BindingProperty tooBig;
    tooBig.SetSigned(1ll << 40);
    EXPECT_EQ(Call(function, {tooBig}).GetErrorMessage(), "Value 1099511627776 for 'value' of type int32 is out of range");
    EXPECT_EQ(seen.size(), 2u);  // the handler did not run for failed arguments
}

TEST_F(FunctionTest, SecondRegistrationKeepsTheFirstHandler) {
    int firstCalls = 0;
    int secondCalls = 0;
    manager.RegisterFunction<void()>("Ping", [&firstCalls] { ++firstCalls; }).SetDescription("first");
    int marker = 0;
    BindingFunctionRegistrar again =
        manager.RegisterFunction<void()>("Ping", [&secondCalls] { ++secondCalls; }, "key", &marker);
    EXPECT_TRUE(again.alreadyRegistered);
    again.SetDescription("second").AddArgument("ignored");
    EXPECT_EQ(again.nextArgumentIndex, 1u);
    BindingFunction& function = *again.GetFunction();
    EXPECT_EQ(function.description, "first");
    EXPECT_TRUE(function.arguments.empty());
    EXPECT_EQ(function.attachments.at("key"), &marker);
    BindingResult result = Call(function, {});
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.value.IsEmpty());
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(FunctionTest, ResultKindsAndPointerArguments) {
    auto records = manager.RegisterFunction<std::vector<Foo>(const std::string&, Level)>(
        "Make", [](const std::string& label, Level level) {
            return std::vector<Foo>{{static_cast<int32_t>(level), label}};
        });
    BindingFunction& make = *records.GetFunction();
    EXPECT_EQ(make.result.kind, BindingTypeKind::Vector);
    EXPECT_EQ(make.result.elementKind, BindingTypeKind::Struct);
    EXPECT_EQ(make.result.declaration, manager.FindType(StaticType::Id<Foo>()));
    records.AddArgument("label").AddArgument("level");
    std::vector<BindingProperty> arguments(2);
    arguments[0].SetString("x");
    arguments[1].SetString("High");
    BindingResult made = Call(make, arguments);
    ASSERT_TRUE(made.ok) << made.GetErrorMessage();
    EXPECT_EQ(made.value.GetElement(0).GetMember("scale").GetSignedOr(0), 2);
    arguments[1].SetString("Medium");
    EXPECT_EQ(Call(make, arguments).GetErrorMessage(), "Medium is not a valid Level enumeration value for 'level'.");

    auto flags = manager.RegisterFunction<BindingResult(const bool*, const Level*)>(
        "Flags", [](const bool* flag, const Level* level) {
            BindingResult result;
            result.value["flag"].SetBool(flag != nullptr && *flag);
            result.value["level"].SetSigned(level != nullptr ? static_cast<int>(*level) : 0);
            if (level == nullptr) {
                result.Fail("no level");
            }
            return result;
        });
    BindingFunction& flagsFunction = *flags.GetFunction();
    EXPECT_EQ(flagsFunction.arguments[0].type.kind, BindingTypeKind::Bool);
    EXPECT_TRUE(flagsFunction.arguments[0].optional);
    EXPECT_EQ(flagsFunction.arguments[1].type.kind, BindingTypeKind::Enum);
    EXPECT_EQ(flagsFunction.result.kind, BindingTypeKind::Object);
    std::vector<BindingProperty> flagArguments(2);
    flagArguments[0].SetBool(true);
    flagArguments[1].SetSigned(1);
    BindingResult both = Call(flagsFunction, flagArguments);
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(both.value.GetMember("level").GetSignedOr(0), 1);
    EXPECT_EQ(Call(flagsFunction, {flagArguments[0]}).GetErrorMessage(), "no level");

    // An adapter made without a function converts through the manager's declarations.
    using NoFunction = BindingConversionDetail::BindingCallerOf<Foo(int), Foo (*)(int)>;
    NoFunction caller(nullptr, &manager, [](int scale) { return Foo{scale, "bare"}; });
    BindingProperty seven;
    seven.SetSigned(7);
    const BindingProperty* argument = &seven;
    BindingResult status;
    void* block = caller.PrepareArguments(status, BindingArgumentValues(&argument, 1));
    ASSERT_TRUE(status.ok);
    BindingResult bare;
    caller.Invoke(bare, block, nullptr);
    caller.FreeArguments(block);
    EXPECT_EQ(bare.value.GetMember("label").ToString(), "bare");
    EXPECT_STREQ(caller.GetArgumentName(0), "");
}

TEST_F(FunctionTest, FireConvertsAndDeliversEvents) {
    manager.DeclareType(sizeof(Payload), "Payload", StaticType::Id<Payload>(), false)
        .AddField("id", &Payload::id)
        .AddField("text", &Payload::text);
    BindingEvent* event = manager.DeclareEvent("OnPayload", manager.FindType(StaticType::Id<Payload>())).event;
    BindingEvent* undeclared = manager.DeclareEvent("OnLost", nullptr).event;
    std::vector<std::string> received;
    for (uint32_t subscriber : {1u, 7u}) {
        manager.Subscribe("OnPayload", subscriber, [&received, subscriber](const BindingProperty& value) {
            received.push_back(std::to_string(subscriber) + "=" + value.GetMember("text").ToString());
        });
    }
    manager.Subscribe("OnLost", 1, [&received](const BindingProperty&) { received.push_back("lost"); });
    Payload payload{3, "hi"};
    manager.FireEvent(*event, &payload, 7);
    EXPECT_EQ(received, std::vector<std::string>{"7=hi"});
    received.clear();
    manager.FireEvent(*event, &payload, 0);
    EXPECT_EQ(received.size(), 2u);
    received.clear();
    manager.FireEvent(*undeclared, &payload, 0);  // no payload declaration: dropped silently
    EXPECT_TRUE(received.empty());
}

TEST(BuiltinsTest, DeclaredOnceAndAgainTheSame) {
    BindingManager manager;
    manager.DeclareBuiltins();
    ASSERT_TRUE(manager.HasBuiltins());
    const BindingType* state = manager.FindTypeByName("BindingAsyncState");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->isEnum);
    EXPECT_EQ(state->values.size(), 6u);
    EXPECT_EQ(state->values.at("Cancelling").number, 2);
    EXPECT_EQ(state->tags, (std::vector<std::string>{"$builtin", "async"}));
    const BindingType* callback = manager.FindType(StaticType::Id<BindingCallbackEvent>());
    ASSERT_NE(callback, nullptr);
    ASSERT_EQ(callback->fields.size(), 2u);
    EXPECT_EQ(callback->fields[1].type.kind, BindingTypeKind::Vector);
    EXPECT_EQ(callback->fields[1].type.elementKind, BindingTypeKind::Object);
    EXPECT_NE(manager.FindTypeByName("BindingHelpFormat"), nullptr);
    BindingEvent* onCallback = manager.FindEvent("OnCallback");
    ASSERT_NE(onCallback, nullptr);
    EXPECT_EQ(onCallback->payloadType, callback);
    EXPECT_EQ(onCallback->description, "Fired when a callback is invoked.");
    EXPECT_EQ(onCallback->tags, std::vector<std::string>{"$builtin"});

    const size_t typeCount = manager.SnapshotTypes().size();
    manager.DeclareBuiltins();
    EXPECT_EQ(manager.SnapshotTypes().size(), typeCount);
    EXPECT_EQ(manager.FindEvent("OnCallback")->tags, std::vector<std::string>{"$builtin"});

    std::string delivered;
    manager.Subscribe("OnCallback", 0, [&delivered](const BindingProperty& value) {
        delivered = std::to_string(value.GetMember("id").GetUnsignedOr(0)) + ":" +
                    value.GetMember("parameters").GetElement(1).ToString();
    });
    BindingCallbackEvent event;
    event.id = 5;
    event.parameters.resize(2);
    event.parameters[1].SetString("p");
    manager.FireEvent(*manager.FindEvent("OnCallback"), &event, 0);
    EXPECT_EQ(delivered, "5:p");
}

}  // namespace
}  // namespace Vesk
