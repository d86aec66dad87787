// Registration of local-API functions: names from routes, method and format tables, builders,
// collisions, adapters and the conversion of typed results.
#include "remoting/bindings/remoting_registration.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log_message.h"

namespace Vesk {
namespace {

struct Item {
    int32_t count = 0;
    std::string label;
};

std::string PropertyText(const BindingProperty& value) {
    std::string text;
    value.GetStringInto(text);
    return text;
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Write(uint32_t, uint64_t, const char* format, va_list args) {
        char buffer[1024];
        vsnprintf(buffer, sizeof(buffer), format, args);
        Lines().emplace_back(buffer);
    }
};

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.DeclareType(sizeof(Item), "Item", StaticType::Id<Item>(), false)
            .AddField("count", &Item::count)
            .AddField("label", &Item::label);
    }

    // Runs a function through its info's adapter with the given bound values.
    RemotingResult Run(BindingFunction* function, const std::vector<BindingProperty>& values,
                       const RemotingRequest* request = nullptr) {
        RemotingFunctionInfo* info = infos.FindFunctionInfo(function);
        RemotingResult result;
        if (info == nullptr || info->caller == nullptr) {
            result.SetError("no adapter");
            return result;
        }
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : values) {
            pointers.push_back(&value);
        }
        BindingResult status;
        void* arguments = info->caller->CreateArguments(status, pointers, 0);
        if (status.ok) {
            info->caller->Call(result, request, arguments, 0);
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

    BindingManager manager;
    RemotingFunctionInfoTable infos;
};

TEST(RemotingNamesTest, FunctionNamesFromRoutes) {
    struct Row {
        int32_t method;
        const char* path;
        const char* name;
    };
    const Row rows[] = {
        {kHttpMethodGet, "/client-config/v2/namespace/{namespace}", "GetClientConfigV2NamespaceByNamespace"},
        {kHttpMethodPost, "/qzv-lobby/v2/lobby", "PostQzvLobbyV2Lobby"},
        {kHttpMethodGet, "/data-store/v1/system-settings/{+path}", "GetDataStoreV1SystemSettingsByPath"},
        {kHttpMethodGet, "/{plugin}/assets/{+path}", "GetByPluginAssetsByPath"},
        {kHttpMethodNone, "/process-control/v1/process/quit", "ProcessControlV1ProcessQuit"},
        {kHttpMethodNone, "/first_piece/second.part", "FirstPieceSecondPart"},
        {kHttpMethodPut, "/first_piece/second.part", "PutFirstPieceSecondPart"},
        {kHttpMethodOptions, "/a", "OptionsA"},
        {kHttpMethodOther, "/a/b", "AB"},
        {kHttpMethodGet, "/x/{#frag}:9*", "GetXBy#frag:9*"},
        {kHttpMethodDelete, "/a!b", "DeleteAB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(RemotingFunctionNameFromRoute(row.method, row.path), row.name);
    }
    EXPECT_EQ(RemotingFunctionNameFromRoute(std::string_view("pATCH"), "/v1/x"), "PatchV1X");
}

TEST(RemotingNamesTest, MethodAndFormatTables) {
    EXPECT_EQ(HttpMethodFromName("GET"), kHttpMethodGet);
    EXPECT_EQ(HttpMethodFromName("gEt"), kHttpMethodGet);
    EXPECT_EQ(HttpMethodFromName("delete"), kHttpMethodDelete);
    EXPECT_EQ(HttpMethodFromName("PROPFIND"), kHttpMethodNone);
    EXPECT_EQ(HttpMethodFromName("GETS"), kHttpMethodNone);
    EXPECT_EQ(HttpMethodFromName(""), kHttpMethodNone);
    EXPECT_STREQ(HttpMethodName(kHttpMethodPut), "PUT");
    EXPECT_STREQ(HttpMethodName(kHttpMethodOther), "");
    EXPECT_STREQ(HttpMethodName(-1), "");
    EXPECT_EQ(HttpMethodFromInt(8), 8);
    EXPECT_EQ(HttpMethodFromInt(9), 0);
    EXPECT_EQ(HttpMethodFromInt(-3), 0);

    EXPECT_EQ(SerializedFormatFromName("json"), RemotingSerializedFormat::Json);
    EXPECT_EQ(SerializedFormatFromName("yaml"), RemotingSerializedFormat::Yaml);
    EXPECT_EQ(SerializedFormatFromName("msgpack"), RemotingSerializedFormat::MsgPack);
    EXPECT_EQ(SerializedFormatFromName("JSON"), RemotingSerializedFormat::None);
    EXPECT_EQ(SerializedFormatFromName("jsonx"), RemotingSerializedFormat::None);
    EXPECT_STREQ(SerializedFormatName(3), "msgpack");
    EXPECT_STREQ(SerializedFormatName(0), "");
}

TEST_F(RegistrationTest, RouteDeclarationWritesDescriptorAndInfo) {
    auto registrar = DeclareRoute<RemotingTypedResult<Item>(const HttpBaseTransportRequest*, const std::string&,
                                                            const uint32_t*)>(
        manager, infos, kHttpMethodGet, "/client-config/v2/namespace/{namespace}/",
        [](const HttpBaseTransportRequest* request, const std::string& name, const uint32_t* count) {
            Item item;
            item.label = name + (request != nullptr ? request->uri : std::string("-"));
            item.count = count != nullptr ? static_cast<int32_t>(*count) : -1;
            return RemotingTypedResult<Item>(item);
        },
        {"plugin-tag", ""});
    registrar.AddPathArgument("namespace").AddQueryArgument("count", "How many").SetHelp("Help text").SetRemarks(
        "Remarks");

    BindingFunction* function = manager.FindFunction("GetClientConfigV2NamespaceByNamespace");
    ASSERT_NE(function, nullptr);
    RemotingFunctionInfo* info = infos.FindFunctionInfo(function);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->path, "/client-config/v2/namespace/{namespace}");
    EXPECT_EQ(info->httpMethod, kHttpMethodGet);
    EXPECT_EQ(info->argumentLocations, (std::vector<int32_t>{kArgumentLocationPath, kArgumentLocationQuery}));
    EXPECT_EQ(function->tags, (std::vector<std::string>{"plugin-tag", ""}));
    EXPECT_EQ(function->description, "Help text");
    EXPECT_EQ(function->help, "Remarks");
    ASSERT_EQ(function->arguments.size(), 2u);
    EXPECT_EQ(function->arguments[0].name, "namespace");
    EXPECT_EQ(function->arguments[0].nameHash, BindingNameHash("namespace"));
    EXPECT_EQ(function->arguments[0].type.kind, BindingTypeKind::String);
    EXPECT_FALSE(function->arguments[0].optional);
    EXPECT_EQ(function->arguments[1].type.kind, BindingTypeKind::UInt32);
    EXPECT_TRUE(function->arguments[1].optional);
    EXPECT_EQ(function->result.kind, BindingTypeKind::Struct);
    EXPECT_EQ(function->result.declaration, manager.FindType(StaticType::Id<Item>()));
    EXPECT_EQ(info->caller->GetRequestType()->hash, StaticType::Id<HttpBaseTransportRequest>()->hash);
    EXPECT_EQ(info->caller->GetResultDeclaration(), function->result.declaration);
    EXPECT_STREQ(info->caller->GetArgumentName(1), "count");
    EXPECT_EQ(info->caller->GetArgumentName(2), nullptr);

    HttpBaseTransportRequest request;
    request.uri = "/u";
    RemotingResult result = Run(function, {Text("ns"), Text("7")}, &request);
    ASSERT_TRUE(result.ok) << result.GetErrorMessage();
    EXPECT_EQ(PropertyText(result.value.GetMember("label")), "ns/u");
    EXPECT_EQ(result.value.GetMember("count").GetSignedOr(0), 7);

    // Absent optional argument; no request record.
    result = Run(function, {Text("ns"), BindingProperty()});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value.GetMember("count").GetSignedOr(0), -1);
    EXPECT_EQ(PropertyText(result.value.GetMember("label")), "ns-");

    // Conversion failures stop before the handler.
    result = Run(function, {BindingProperty(), Text("7")});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.GetErrorMessage(), "A value for 'namespace' is required.");
    result = Run(function, {Text("ns"), Text("4294967296")});
    EXPECT_FALSE(result.ok);
}

TEST_F(RegistrationTest, SecondDeclarationIsInertAndLogged) {
    LogCapture log;
    int firstCalls = 0;
    int secondCalls = 0;
    using Sig = RemotingResult(const HttpBaseTransportRequest*, const std::string&);
    DeclareRoute<Sig>(manager, infos, kHttpMethodGet, "/client-config/v2/namespace/{namespace}",
                      [&firstCalls](const HttpBaseTransportRequest*, const std::string&) {
                          ++firstCalls;
                          return RemotingResult();
                      })
        .AddPathArgument("namespace", "first");
    EXPECT_TRUE(LogCapture::Lines().empty());

    auto second = DeclareRoute<Sig>(manager, infos, kHttpMethodGet, "/client-config/v2/namespace/{namespace}/",
                                    [&secondCalls](const HttpBaseTransportRequest*, const std::string&) {
                                        ++secondCalls;
                                        return RemotingResult();
                                    });
    EXPECT_TRUE(second.IsInert());
    second.AddPathArgument("other", "second").AddQueryArgument("extra").SetHelp("x").AddTag("t").SetThreadSafe();
    EXPECT_EQ(second.NextArgumentIndex(), 2u);

    BindingFunction* function = manager.FindFunction("GetClientConfigV2NamespaceByNamespace");
    ASSERT_NE(function, nullptr);
    ASSERT_EQ(function->arguments.size(), 1u);
    EXPECT_EQ(function->arguments[0].name, "namespace");
    EXPECT_EQ(function->arguments[0].description, "first");
    EXPECT_TRUE(function->description.empty());
    EXPECT_TRUE(function->tags.empty());
    EXPECT_FALSE(function->threadSafe);
    EXPECT_EQ(infos.FindFunctionInfo(function)->argumentLocations, (std::vector<int32_t>{kArgumentLocationPath}));
    EXPECT_TRUE(Run(function, {Text("a")}).ok);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    ASSERT_EQ(LogCapture::Lines().size(), 1u);

    // Two different routes with one name: the warning names both routes.
    DeclareRoute<Sig>(manager, infos, kHttpMethodPost, "/a-b/v1",
                      [](const HttpBaseTransportRequest*, const std::string&) { return RemotingResult(); });
    DeclareRoute<Sig>(manager, infos, kHttpMethodPost, "/a/b/v1",
                      [](const HttpBaseTransportRequest*, const std::string&) { return RemotingResult(); });
    ASSERT_EQ(LogCapture::Lines().size(), 2u);
    EXPECT_EQ(LogCapture::Lines()[1],
              "Route POST /a/b/v1 has the function name 'PostABV1' of the route POST /a-b/v1 declared before; the "
              "later route is ignored.");
    EXPECT_EQ(infos.FindFunctionInfo(manager.FindFunction("PostABV1"))->path, "/a-b/v1");

    // Functions reached by name log too.
    using Named = RemotingResult(const RemotingRequest*);
    RegisterRemotingFunction<Named>(manager, infos, "Exit", [](const RemotingRequest*) { return RemotingResult(); });
    RegisterRemotingFunction<Named>(manager, infos, "Exit", [](const RemotingRequest*) { return RemotingResult(); });
    ASSERT_EQ(LogCapture::Lines().size(), 3u);
    EXPECT_EQ(LogCapture::Lines()[2], "Function 'Exit' is already declared; the later declaration is ignored.");
}

TEST_F(RegistrationTest, RedeclaringAfterRemovalCreatesNewRecords) {
    using Sig = RemotingResult(const RemotingRequest*);
    auto first = RegisterRemotingFunction<Sig>(manager, infos, "Help",
                                               [](const RemotingRequest*) { return RemotingResult(); });
    BindingFunction* function = first.GetFunction();
    EXPECT_TRUE(infos.RemoveFunctionInfo(function));
    manager.RemoveFunction(function);
    auto again = RegisterRemotingFunction<Sig>(manager, infos, "Help",
                                               [](const RemotingRequest*) { return RemotingResult(); });
    EXPECT_FALSE(again.IsInert());
    EXPECT_NE(infos.FindFunctionInfo(again.GetFunction()), nullptr);
    EXPECT_EQ(infos.FunctionInfoCount(), 1u);
}

TEST_F(RegistrationTest, BuilderEdgeCases) {
    using Sig = RemotingResult(const RemotingRequest*);
    auto registrar = RegisterRemotingFunction<Sig>(manager, infos, "Bare",
                                                   [](const RemotingRequest*) { return RemotingResult(); });
    RemotingFunctionInfo* info = registrar.GetInfo();
    BindingFunction* function = registrar.GetFunction();
    EXPECT_EQ(function->result.kind, BindingTypeKind::Object);
    EXPECT_EQ(info->caller->GetRequestType()->hash, StaticType::Id<RemotingRequest>()->hash);

    struct PathRow {
        const char* in;
        const char* out;
    };
    for (const PathRow& row : {PathRow{"/", "/"}, PathRow{"/a/", "/a"}, PathRow{"/a//", "/a/"}, PathRow{"", ""}}) {
        SCOPED_TRACE(row.in);
        registrar.SetPath(row.in);
        EXPECT_EQ(info->path, row.out);
    }

    info->httpMethod = kHttpMethodOther;
    info->customMethod = "PROPFIND";
    registrar.SetHttpMethod(kHttpMethodGet);
    EXPECT_EQ(info->httpMethod, kHttpMethodGet);
    EXPECT_TRUE(info->customMethod.empty());

    registrar.AddTag("").AddTags({"a", ""}).AddTags("b", "", "c", "");
    EXPECT_EQ(function->tags, (std::vector<std::string>{"a", "", "b", "c"}));

    // Arguments declared on a handler that takes none: names, help and locations, no type.
    registrar.AddArgument("one", "h1", kArgumentLocationBody)
        .AddHeaderArgument("two", "h2")
        .AddBodyArgument("three");
    ASSERT_EQ(function->arguments.size(), 3u);
    EXPECT_EQ(function->arguments[2].name, "three");
    EXPECT_EQ(function->arguments[1].description, "h2");
    EXPECT_EQ(function->arguments[0].type.kind, BindingTypeKind::None);
    EXPECT_EQ(info->argumentLocations,
              (std::vector<int32_t>{kArgumentLocationBody, kArgumentLocationHeader, kArgumentLocationBody}));
    registrar.SetThreadSafe();
    EXPECT_TRUE(function->threadSafe);
}

TEST_F(RegistrationTest, DescriptorCallerRunsWithoutRequest) {
    using Sig = RemotingTypedResult<std::string>(const HttpBaseTransportRequest*, const std::string&);
    DeclareRoute<Sig>(manager, infos, kHttpMethodGet, "/echo/{text}",
                      [](const HttpBaseTransportRequest* request, const std::string& text) {
                          if (text == "missing") {
                              return RemotingTypedResult<std::string>(RemotingTypedResult<void>::NotFound());
                          }
                          return RemotingTypedResult<std::string>(text + (request == nullptr ? "!" : "?"));
                      });
    BindingFunction* function = manager.FindFunction("GetEchoByText");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->result.kind, BindingTypeKind::String);
    BindingProperty text = Text("hi");
    const BindingProperty* values[] = {&text};
    BindingResult status;
    void* block = function->caller->PrepareArguments(status, values);
    ASSERT_TRUE(status.ok);
    BindingResult result = manager.CallFunction(*function, block, nullptr);
    function->caller->FreeArguments(block);
    EXPECT_EQ(PropertyText(result.value), "hi!");

    RemotingResult missing = Run(function, {Text("missing")});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.GetErrorMessage(), "Not found");
    EXPECT_EQ(missing.responseInfo.statusCode, 404);
}

TEST_F(RegistrationTest, AdapterRefusesDescriptorOfOtherArgumentTypes) {
    // A plain binding function of the same name declared first with an int argument.
    manager.RegisterFunction<int(int)>("Shared", [](int value) { return value; });
    using Sig = RemotingResult(const RemotingRequest*, const std::string&);
    auto registrar = RegisterRemotingFunction<Sig>(manager, infos, "Shared",
                                                   [](const RemotingRequest*, const std::string&) {
                                                       return RemotingResult();
                                                   });
    EXPECT_FALSE(registrar.IsInert());
    RemotingResult result = Run(registrar.GetFunction(), {Text("x")});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.GetErrorMessage(), "Function 'Shared' was declared with other argument types.");
}

TEST_F(RegistrationTest, ServerHookRunsOnCreate) {
    struct ServerTable : RemotingFunctionInfoTable {
        int created = 0;
        void OnFunctionInfoCreated(RemotingFunctionInfo& info) override {
            ++created;
            info.requiredPrivilege = 3;
            info.authorisation = {{"role"}};
        }
    } table;
    using Sig = RemotingResult(const RemotingRequest*, const std::string*);
    auto registrar =
        RegisterRemotingFunction<Sig>(manager, table, "Guarded", [](const RemotingRequest*, const std::string*) {
            return RemotingResult();
        });
    EXPECT_EQ(table.created, 1);
    EXPECT_EQ(registrar.GetInfo()->requiredPrivilege, 3);
    EXPECT_EQ(registrar.GetInfo()->argumentLocations, (std::vector<int32_t>{kArgumentLocationAny}));
}

}  // namespace
}  // namespace Vesk
