#include "remoting/docs/remoting_help.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/conversion/field_converters.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

struct Leaf {
    std::string name;
};

struct Node {
    int32_t value = 0;
    std::vector<Node> children;
    std::vector<Leaf> leaves;
    std::map<std::string, int32_t> weights;
};

class RecordingTransport : public RemotingTransport {
public:
    void OnData(std::vector<RemotingFunctionCall*>&, std::vector<uint8_t>&, uint64_t&, bool&, const uint8_t*,
                size_t) override {}
    void DeliverEvent(const RemotingQueuedEvent&) override {}
    void Subscribe(const BindingEvent* event, int32_t format) override { subscribed.emplace_back(event, format); }
    void Unsubscribe(const BindingEvent* event) override { unsubscribed.push_back(event); }

    std::vector<std::pair<const BindingEvent*, int32_t>> subscribed;
    std::vector<const BindingEvent*> unsubscribed;
};

class RemotingHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.InitBuiltins();
        http.Init(false, false, "HTTP", 1, 1, "127.0.0.1:1000", nullptr, &server);
        webSocket.Init(true, false, "WebSocket", 2, 2, "127.0.0.1:1001", nullptr, &server);
    }

    // Runs a built-in through its transport adapter, as a transport's call would.
    RemotingResult Call(RemotingTransport& transport, const std::string& name,
                        const std::vector<BindingProperty>& values) {
        BindingFunction* function = server.FindFunction(name);
        EXPECT_NE(function, nullptr) << name;
        RemotingFunctionInfo* info = server.FindFunctionInfo(function);
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : values) {
            pointers.push_back(&value);
        }
        BindingResult status;
        void* arguments = info->caller->CreateArguments(status, pointers, 1);
        RemotingResult result;
        if (status.IsOk()) {
            RemotingRequest request;
            request.transport = &transport;
            request.callerKey = "caller";
            info->caller->Call(result, &request, arguments, 1);
        } else {
            result = std::move(status);
        }
        info->caller->DestroyArguments(arguments);
        return result;
    }

    static BindingProperty Text(const char* text) {
        BindingProperty value;
        value.SetString(text);
        return value;
    }

    RemotingServer server;
    RecordingTransport http;
    RecordingTransport webSocket;
};

TEST_F(RemotingHelpTest, BuiltinDeclarations) {
    struct Row {
        const char* name;
        const char* help;
        std::vector<std::string> tags;
        std::vector<std::string> arguments;
    };
    for (const Row& row :
         {Row{"Help", "Returns information on available functions and types", {"$builtin"}, {"target", "format"}},
          Row{"Subscribe", "Subscribes to a given event", {"$builtin"}, {"eventName", "format"}},
          Row{"Unsubscribe", "Unsubscribes from a given event", {"$builtin"}, {"eventName"}},
          Row{"Cancel", "Attempts to cancel an asynchronous operation", {"$builtin", "async"}, {"asyncToken"}},
          Row{"AsyncStatus", "Retrieves details on the current state of an asynchronous operation.",
              {"$builtin", "async"}, {"asyncToken"}},
          Row{"AsyncResult", "Retrieves the result of a completed asynchronous operation.", {"$builtin", "async"},
              {"asyncToken"}},
          Row{"AsyncDelete", "Cancels the asynchronous operation or removes its completion status.",
              {"$builtin", "async"}, {"asyncToken"}},
          Row{"Exit", "Closes the connection.", {"$builtin"}, {}}}) {
        SCOPED_TRACE(row.name);
        const BindingFunction* function = server.FindFunction(row.name);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->description, row.help);
        EXPECT_EQ(function->tags, row.tags);
        EXPECT_TRUE(function->threadSafe);
        std::vector<std::string> names;
        for (const BindingFunctionArgument& argument : function->arguments) {
            names.push_back(argument.name);
        }
        EXPECT_EQ(names, row.arguments);
        const RemotingFunctionInfo* info = server.FindFunctionInfo(function);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->path.empty());
    }
    EXPECT_EQ(server.FindFunction("Help")->help,
              "With no arguments, returns a list of all available functions and types along with a short "
              "description. If a function or type is specified, returns detailed information about it.");
    EXPECT_EQ(server.FindFunction("Help")->arguments[1].type.declaration, server.FindTypeByName("RemotingHelpFormat"));
    const BindingType* format = server.FindTypeByName("RemotingHelpFormat");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->tags, (std::vector<std::string>{"$builtin", "help"}));
    EXPECT_EQ(format->size, 4u);
    EXPECT_EQ(server.FindTypeByName("RemotingPrivilege")->size, 1u);
    // The binding layer's own format stays its own declaration.
    EXPECT_NE(server.FindType(StaticType::Id<BindingHelpFormat>()), format);
}

TEST_F(RemotingHelpTest, HelpWithoutArgumentsListsBriefTexts) {
    const RemotingResult result = Call(http, "Help", {});
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(result.value.GetMember("functions").GetMember("Help").ToString(),
              "Returns information on available functions and types");
    EXPECT_EQ(result.value.GetMember("functions").GetMember("Exit").ToString(), "Closes the connection.");
    EXPECT_EQ(result.value.GetMember("types").GetMember("RemotingPrivilege").ToString(),
              "Well-known privilege levels for bindable functions.");
    EXPECT_TRUE(result.value.GetMember("types").HasMember("RemotingHelpFormat"));
    EXPECT_TRUE(result.value.GetMember("types").HasMember("RemotingSerializedFormat"));
    EXPECT_TRUE(result.value.GetMember("events").HasMember("OnCallback"));
}

TEST_F(RemotingHelpTest, ConsoleDescriptionOfSubscribe) {
    const RemotingResult result = Call(http, "Help", {Text("Subscribe")});
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(BindingPropertyToJson(result.value),
              R"({"Subscribe":{"arguments":[{"eventName":{"description":"Name of the event to subscribe to",)"
              R"("type":"string"}},{"format":{"description":"Desired format to receive events in. If )"
              R"(unspecified, events will be sent in the active result format at the time.","optional":true,)"
              R"("type":{"RemotingSerializedFormat":{"description":"Serialization format for remoting requests )"
              R"(and results.","values":[{"name":"JSON","value":1},{"name":"YAML","value":2},)"
              R"({"name":"MsgPack","value":3}]}}}}],"description":"Subscribes to a given event",)"
              R"("returns":"object","usage":"Subscribe <eventName> [<format>]"}})");
    EXPECT_EQ(HelpUsageLine(*server.FindFunction("Help")), "Help [<target>] [<format>]");
}

TEST_F(RemotingHelpTest, PrivilegeTypeInBriefAndConsole) {
    const RemotingResult brief = Call(http, "Help", {Text("RemotingPrivilege"), Text("Brief")});
    EXPECT_EQ(BindingPropertyToJson(brief.value),
              R"({"RemotingPrivilege":"Well-known privilege levels for bindable functions."})");
    const RemotingResult console = Call(http, "Help", {Text("RemotingPrivilege")});
    EXPECT_EQ(BindingPropertyToJson(console.value),
              R"({"RemotingPrivilege":{"description":"Well-known privilege levels for bindable functions.",)"
              R"("values":[{"description":"Minimum possible privilege level.","name":"None","value":0},)"
              R"({"description":"Maximum privilege level for remote non-administrators.","name":"User","value":127},)"
              R"({"description":"Maximum privilege level for remote administrators.","name":"Admin","value":254},)"
              R"({"description":"Maximum possible privilege level. Used for in-process function calls.",)"
              R"("name":"Local","value":255}]}})");
}

TEST_F(RemotingHelpTest, NamesIgnoreCaseOverHttpOnly) {
    const RemotingResult overHttp = Call(http, "Help", {Text("subscribe"), Text("Brief")});
    EXPECT_EQ(BindingPropertyToJson(overHttp.value), R"({"Subscribe":"Subscribes to a given event"})");
    const RemotingResult overWebSocket = Call(webSocket, "Help", {Text("subscribe")});
    EXPECT_FALSE(overWebSocket.IsOk());
    EXPECT_EQ(overWebSocket.GetErrorMessage(), "Unknown function, type or event 'subscribe'.");
    EXPECT_EQ(http.FindFunctionByName("EXIT"), server.FindFunction("Exit"));
    EXPECT_EQ(webSocket.FindFunctionByName("EXIT"), nullptr);
    EXPECT_EQ(http.FindEventByName("oncallback"), server.FindEvent("OnCallback"));
    EXPECT_EQ(webSocket.FindEventByName("oncallback"), nullptr);
}

TEST_F(RemotingHelpTest, RecordsAndContainersInConsoleDescriptions) {
    server.DeclareType(sizeof(Leaf), "Leaf", StaticType::Id<Leaf>(), false).AddField("name", &Leaf::name);
    server.DeclareType(sizeof(Node), "Node", StaticType::Id<Node>(), false)
        .SetDescription("A tree node")
        .AddField("value", &Node::value, "The value")
        .AddField("children", &Node::children)
        .AddField("leaves", &Node::leaves)
        .AddField("weights", &Node::weights);
    // A function named like a type is described as the function.
    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const Node&)>(
        server, server, "Node", [](const RemotingRequest*, const Node&) { return RemotingResult(); })
        .AddArgument("node", {}, kArgumentLocationAny)
        .SetHelp("Takes a node");

    const RemotingResult function = Call(http, "Help", {Text("Node"), Text("Brief")});
    EXPECT_EQ(BindingPropertyToJson(function.value), R"({"Node":"Takes a node"})");

    const BindingType* node = server.FindTypeByName("Node");
    BindingProperty described;
    WriteHelpTypeDescription(described, MakeDeclarationTypeRef(node));
    const BindingProperty& fields = described.GetMember("Node").GetMember("fields");
    ASSERT_EQ(fields.GetSize(), 4u);
    EXPECT_EQ(BindingPropertyToJson(fields.GetElement(0)),
              R"({"value":{"description":"The value","offset":0,"optional":false,"type":"int32"}})");
    // A field without help text still has its description; the record inside itself ends at its name.
    EXPECT_EQ(fields.GetElement(1).GetMember("children").GetMember("description").ToString(), "");
    EXPECT_EQ(fields.GetElement(1).GetMember("children").GetMember("type").ToString(), "vector of Node");
    EXPECT_EQ(fields.GetElement(3).GetMember("weights").GetMember("type").ToString(), "map of int32");
    EXPECT_TRUE(fields.GetElement(2).GetMember("leaves").GetMember("type").IsString());

    // An argument without help text has no description.
    const RemotingResult console = Call(http, "Help", {Text("Node")});
    const BindingProperty& argument = console.value.GetMember("Node").GetMember("arguments").GetElement(0);
    EXPECT_FALSE(argument.GetMember("node").HasMember("description"));
    EXPECT_TRUE(argument.GetMember("node").GetMember("type").HasMember("Node"));

    struct Row {
        BindingTypeRef reference;
        const char* text;
    };
    const BindingType* leaf = server.FindTypeByName("Leaf");
    for (const Row& row : {Row{{BindingTypeKind::Vector, BindingTypeKind::Struct, leaf}, "vector of Leaf"},
                           Row{{BindingTypeKind::Map, BindingTypeKind::Int32, nullptr}, "map of int32"},
                           Row{{BindingTypeKind::Enum, BindingTypeKind::None, nullptr}, "enum"},
                           Row{{BindingTypeKind::Struct, BindingTypeKind::None, nullptr}, "struct"},
                           Row{{BindingTypeKind::Blob, BindingTypeKind::None, nullptr}, "blob"},
                           Row{{BindingTypeKind::None, BindingTypeKind::None, nullptr}, ""}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(HelpTypeText(row.reference), row.text);
    }
}

TEST_F(RemotingHelpTest, FunctionDescriptionWithRouteAndAsyncResult) {
    auto registrar = DeclareRoute<RemotingTypedResult<Leaf>(const RemotingRequest*, const bool*, int32_t)>(
        server, server, kHttpMethodOther, "/demo/v1/leaf",
        [](const RemotingRequest*, const bool*, int32_t) { return RemotingTypedResult<Leaf>(); });
    server.DeclareType(sizeof(Leaf), "Leaf", StaticType::Id<Leaf>(), false).AddField("name", &Leaf::name);
    registrar.AddArgument("verbose", {}, kArgumentLocationQuery).AddArgument("id", "Id", kArgumentLocationQuery);
    registrar.GetInfo()->customMethod = "PURGE";
    registrar.GetInfo()->requiredPrivilege = 127;
    registrar.GetInfo()->authorisation = {{"a", "b"}, {"c"}};
    BindingFunction* function = registrar.GetFunction();
    function->async = true;
    function->result = MakeDeclarationTypeRef(server.FindTypeByName("Leaf"));

    RemotingHelpCatalog catalog = RemotingHelpCatalog::FromServer(server);
    BindingProperty described;
    WriteHelpFunctionDescription(described, *function, catalog.FindInfo(function));
    EXPECT_EQ(described.GetMember("url").ToString(), "/demo/v1/leaf");
    EXPECT_EQ(described.GetMember("http_method").ToString(), "PURGE");
    EXPECT_EQ(described.GetMember("privilege").GetUnsignedOr(0), 127u);
    EXPECT_EQ(BindingPropertyToJson(described.GetMember("auth")), R"([["a","b"],["c"]])");
    EXPECT_EQ(BindingPropertyToJson(described.GetMember("async")),
              R"({"cancel":"OnDemoV1LeafCancel","failure":"OnDemoV1LeafFailure",)"
              R"("success":"OnDemoV1LeafSuccess","type":{"Leaf":{"fields":[{"name":{"description":"",)"
              R"("offset":0,"optional":false,"type":"string"}}]}}})");
    EXPECT_EQ(HelpUsageLine(*function), "DemoV1Leaf [verbose] <id>");
    EXPECT_FALSE(described.HasMember("help"));
}

TEST_F(RemotingHelpTest, FormatsWithoutWriters) {
    // Over a transport the argument conversion refuses numbers that name no format.
    BindingProperty format3;
    format3.SetSigned(3);
    EXPECT_EQ(Call(http, "Help", {BindingProperty(), format3}).GetErrorMessage(),
              "3 is not a valid RemotingHelpFormat enumeration value for 'format'.");
    const RemotingHelpCatalog catalog = RemotingHelpCatalog::FromServer(server);
    const int32_t three = 3;
    const BindingResult list3 = AnswerHelp(catalog, nullptr, &three, false);
    for (const char* member : {"functions", "types", "events"}) {
        EXPECT_TRUE(list3.value.HasMember(member)) << member;
        EXPECT_EQ(list3.value.GetMember(member).GetSize(), 0u) << member;
    }
    const int32_t six = 6;
    const BindingResult list6 = AnswerHelp(catalog, nullptr, &six, false);
    EXPECT_EQ(BindingPropertyToJson(list6.value), R"({"events":{},"functions":{},"types":{}})");
    const std::string target = "Exit";
    const BindingResult target6 = AnswerHelp(catalog, &target, &six, false);
    EXPECT_TRUE(target6.IsOk());
    EXPECT_TRUE(target6.value.IsEmpty());
    // Full writes the native records.
    const int32_t full = 1;
    const BindingResult fullList = AnswerHelp(catalog, nullptr, &full, false);
    EXPECT_GT(fullList.value.GetMember("functions").GetSize(), 0u);
}

TEST_F(RemotingHelpTest, ConsoleCommandSuggestions) {
    std::vector<const BindingFunction*> visible;
    std::vector<BindingFunction*> owned;
    for (const char* name : {"Help", "GetItems", "SetItems", "ItemsA", "ItemsB", "ListItems", "AddItems", "OtherItems",
                             "Exit"}) {
        BindingFunction* function = server.CreateFunction(name, 0, false);
        if (function == nullptr) {
            function = server.FindFunction(name);
        }
        visible.push_back(function);
        owned.push_back(function);
    }
    BindingResult failure;
    EXPECT_EQ(ResolveConsoleCommandName(failure, "hELP", visible), visible[0]);
    EXPECT_TRUE(failure.IsOk());

    struct Row {
        const char* typed;
        const char* expected;
    };
    for (const Row& row : {Row{"elp", R"({"error":{"message":"Unknown command 'elp'.","suggestions":["Help"]}})"},
                           Row{"el", R"({"error":"Unknown command 'el'."})"},
                           Row{"zzz", R"({"error":"Unknown command 'zzz'."})"},
                           Row{"ITEMS", R"({"error":{"message":"Unknown command 'ITEMS'.","suggestions":)"
                                        R"(["GetItems","SetItems","ItemsA","ItemsB","ListItems"]}})"}}) {
        SCOPED_TRACE(row.typed);
        BindingResult result;
        EXPECT_EQ(ResolveConsoleCommandName(result, row.typed, visible), nullptr);
        EXPECT_FALSE(result.IsOk());
        EXPECT_EQ(BindingPropertyToJson(result.value), row.expected);
    }

    RemotingFunctionCall call;
    EXPECT_EQ(webSocket.ResolveConsoleCommand("exit", call, owned), server.FindFunction("Exit"));
    EXPECT_EQ(webSocket.ResolveConsoleCommand("nope", call, owned), nullptr);
    EXPECT_EQ(call.result.GetErrorMessage(), "Unknown command 'nope'.");
}

TEST_F(RemotingHelpTest, SubscribeAndUnsubscribe) {
    const RemotingResult unknown = Call(webSocket, "Subscribe", {Text("Nope")});
    EXPECT_FALSE(unknown.IsOk());
    EXPECT_EQ(unknown.GetErrorMessage(), "Unknown event: Nope");
    EXPECT_EQ(Call(webSocket, "Unsubscribe", {Text("Nope")}).GetErrorMessage(), "Unknown event: Nope");

    EXPECT_TRUE(Call(webSocket, "Subscribe", {Text("OnCallback")}).IsOk());
    EXPECT_TRUE(Call(webSocket, "Subscribe", {Text("OnCallback"), Text("YAML")}).IsOk());
    const BindingEvent* event = server.FindEvent("OnCallback");
    ASSERT_EQ(webSocket.subscribed.size(), 2u);
    EXPECT_EQ(webSocket.subscribed[0], std::make_pair(event, 0));
    EXPECT_EQ(webSocket.subscribed[1], std::make_pair(event, 2));
    EXPECT_TRUE(Call(webSocket, "Unsubscribe", {Text("OnCallback")}).IsOk());
    EXPECT_EQ(webSocket.unsubscribed, std::vector<const BindingEvent*>{event});

    // Cancel answers success whatever it finds; Exit starts closing the transport.
    BindingProperty token;
    token.SetUnsigned(77);
    EXPECT_TRUE(Call(webSocket, "Cancel", {token}).IsOk());
    EXPECT_TRUE(webSocket.IsAlive());
    EXPECT_TRUE(Call(webSocket, "Exit", {}).IsOk());
    EXPECT_FALSE(webSocket.IsAlive());
}

TEST_F(RemotingHelpTest, InProcessBuiltins) {
    const RemotingResult subscribe = server.CallBuiltinInProcess(*server.FindFunction("Subscribe"));
    EXPECT_FALSE(subscribe.IsOk());
    EXPECT_EQ(subscribe.GetErrorMessage(), "Unsupported builtin function");
    EXPECT_EQ(subscribe.GetResponseInfo().statusCode, 400);
    const RemotingResult help = server.CallBuiltinInProcess(*server.FindFunction("Help"));
    ASSERT_TRUE(help.IsOk());
    EXPECT_TRUE(help.value.GetMember("functions").IsCollection());
    EXPECT_GT(help.value.GetMember("functions").GetSize(), 0u);
}

TEST(RemotingBuiltinsTest, InitBuiltinsAfterInitializeRegistersTheServersBuiltinsOnce) {
    RemotingServer server;
    server.Initialize();
    EXPECT_FALSE(server.HasFunction("Help"));
    server.InitBuiltins();
    const int32_t revision = server.GetServerRevision();
    for (const char* name : {"Help", "Subscribe", "Unsubscribe", "Cancel", "AsyncStatus", "AsyncResult",
                             "AsyncDelete", "Exit"}) {
        EXPECT_TRUE(server.HasFunction(name)) << name;
    }
    server.InitBuiltins();
    EXPECT_EQ(server.GetServerRevision(), revision);
}

}  // namespace
}  // namespace Vesk
