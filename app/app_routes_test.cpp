// The typed route forms of the App's local API: names, declared result and argument kinds, calls
// through the transport adapter, and a second registration of the same route.
#include "app/app_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"

namespace Vesk::Client {
namespace {

// Stands for the objects whose members the App registers (App, AppState, Clipboard).
struct RouteOwner {
    uint16_t Port() const { return 4711; }
    uint32_t CrashCount() const { return 3; }
    bool Ready() { return true; }
    double ZoomScale() { return 1.5; }
    const char* Clipboard() { return "clip"; }
    RemotingResult Trace()
    {
        RemotingResult result;
        result.value.SetString("trace");
        return result;
    }
    void Snapshot(std::vector<uint32_t> processIds, std::string context)
    {
        snapshotIds = std::move(processIds);
        snapshotContext = std::move(context);
    }
    void Ack(const uint32_t& requestId) { acked = requestId; }
    RemotingTypedResult<void> Elevate(const BuildInfo&)
    {
        return RemotingTypedResult<void>::Error(500, "Not implemented");
    }

    std::vector<uint32_t> snapshotIds;
    std::string snapshotContext;
    uint32_t acked = 0;
};

AppOptions Options()
{
    AppOptions options;
    options.arguments = {"--headless"};
    return options;
}

class AppRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { DeclareAppRecords(server); }

    // Calls a route's function through its transport adapter, as an HTTP transport does.
    RemotingResult Call(const char* name, const std::vector<BindingProperty>& values)
    {
        RemotingResult result;
        BindingFunction* function = server.FindFunction(name);
        RemotingFunctionInfo* info = function != nullptr ? server.FindFunctionInfo(function) : nullptr;
        if (info == nullptr || info->caller == nullptr) {
            result.SetError("no such route");
            return result;
        }
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : values)
            pointers.push_back(&value);
        BindingResult status;
        void* arguments = info->caller->CreateArguments(status, pointers, 0);
        if (status.ok)
            info->caller->Call(result, nullptr, arguments, 0);
        else
            result = std::move(status);
        info->caller->DestroyArguments(arguments);
        return result;
    }

    static BindingProperty Text(const char* text)
    {
        BindingProperty value;
        value.SetString(text);
        return value;
    }

    App app{Options(), nullptr, nullptr, nullptr};
    RemotingServer& server = app.GetServer();
    RouteOwner owner;
};

TEST_F(AppRoutesTest, EveryFormDeclaresItsKindsUnderTheRouteName)
{
    RegisterRestGetMember(server, "/veskclient/app-port", &owner, &RouteOwner::Port);
    RegisterRestGetMember(server, "/veskclient/ux-crash-count", &owner, &RouteOwner::CrashCount);
    RegisterRestGetMember(server, "/memory/v1/fe-processes-ready", &owner, &RouteOwner::Ready);
    RegisterRestGetMember(server, "/veskclient/zoom-scale", &owner, &RouteOwner::ZoomScale);
    RegisterRestGetMember(server, "/veskclient/clipboard", &owner, &RouteOwner::Clipboard);
    RegisterRestGetMember(server, "/veskclient/trace", &owner, &RouteOwner::Trace);
    RegisterRestGet(server, "/veskclient/app-name", [] { return std::string("TestApp"); });
    RegisterRestGet(server, "/system/v1/builds", [] { return BuildInfo{"b", "p", "v", "n"}; });
    RegisterRestPost(server, "/veskclient/addorupdatemetric",
                     [](const std::string&, const std::string&, const std::string&, const uint64_t&) {});
    RegisterRestPostMember(server, "/memory/v1/snapshot", &owner, &RouteOwner::Snapshot);
    RegisterRestPost(server, "/veskclient/new-args", [](const std::vector<std::string>&) {});
    RegisterRestPostMember(server, "/veskclient/v1/elevation-requests", &owner, &RouteOwner::Elevate);
    RegisterRestPutMember(server, "/veskclient/ux-state/ack", &owner, &RouteOwner::Ack);
    RegisterRestDelete(server, "/veskclient/splash", [] {});

    using K = BindingTypeKind;
    struct Row {
        const char* name;
        K result;
        K resultElement;
        std::vector<K> arguments;
        std::vector<K> argumentElements;
    } rows[] = {
        {"GetVeskclientAppPort", K::UInt16, K::None, {}, {}},
        {"GetVeskclientUxCrashCount", K::UInt32, K::None, {}, {}},
        {"GetMemoryV1FeProcessesReady", K::Bool, K::None, {}, {}},
        {"GetVeskclientZoomScale", K::Double, K::None, {}, {}},
        {"GetVeskclientClipboard", K::String, K::None, {}, {}},
        {"GetVeskclientTrace", K::Object, K::None, {}, {}},
        {"GetVeskclientAppName", K::String, K::None, {}, {}},
        {"GetSystemV1Builds", K::Struct, K::None, {}, {}},
        {"PostVeskclientAddorupdatemetric", K::None, K::None, {K::String, K::String, K::String, K::UInt64},
         {K::None, K::None, K::None, K::None}},
        {"PostMemoryV1Snapshot", K::None, K::None, {K::Vector, K::String}, {K::UInt32, K::None}},
        {"PostVeskclientNewArgs", K::None, K::None, {K::Vector}, {K::String}},
        {"PostVeskclientV1ElevationRequests", K::None, K::None, {K::Struct}, {K::None}},
        {"PutVeskclientUxStateAck", K::None, K::None, {K::UInt32}, {K::None}},
        {"DeleteVeskclientSplash", K::None, K::None, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingFunction* function = server.FindFunction(row.name);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->result.kind, row.result);
        EXPECT_EQ(function->result.elementKind, row.resultElement);
        ASSERT_EQ(function->arguments.size(), row.arguments.size());
        for (size_t i = 0; i < row.arguments.size(); ++i) {
            EXPECT_EQ(function->arguments[i].type.kind, row.arguments[i]) << i;
            EXPECT_EQ(function->arguments[i].type.elementKind, row.argumentElements[i]) << i;
        }
    }
    EXPECT_EQ(server.FindFunction("GetSystemV1Builds")->result.declaration,
              server.FindType(StaticType::Id<BuildInfo>()));

    // Calls convert the native results.
    EXPECT_EQ(Call("GetVeskclientAppPort", {}).value.GetUnsignedOr(0), 4711u);
    EXPECT_EQ(Call("GetVeskclientUxCrashCount", {}).value.GetUnsignedOr(0), 3u);
    EXPECT_TRUE(Call("GetMemoryV1FeProcessesReady", {}).value.GetBoolOr(false));
    EXPECT_DOUBLE_EQ(Call("GetVeskclientZoomScale", {}).value.GetDoubleOr(0), 1.5);
    std::string text;
    Call("GetVeskclientClipboard", {}).value.GetStringInto(text);
    EXPECT_EQ(text, "clip");
    Call("GetVeskclientTrace", {}).value.GetStringInto(text);
    EXPECT_EQ(text, "trace");
    Call("GetSystemV1Builds", {}).value.GetMember("patchlineVisibleName").GetStringInto(text);
    EXPECT_EQ(text, "n");

    BindingProperty ids = BindingProperty::NewCollection();
    ids.AppendElement().SetUnsigned(12);
    ids.AppendElement().SetUnsigned(34);
    RemotingResult snapshot = Call("PostMemoryV1Snapshot", {ids, Text("after login")});
    EXPECT_TRUE(snapshot.ok) << snapshot.GetErrorMessage();
    EXPECT_EQ(owner.snapshotIds, (std::vector<uint32_t>{12, 34}));
    EXPECT_EQ(owner.snapshotContext, "after login");
    // A first argument that is not a collection fails before the handler.
    owner.snapshotIds.clear();
    EXPECT_FALSE(Call("PostMemoryV1Snapshot", {Text("12"), Text("x")}).ok);
    EXPECT_TRUE(owner.snapshotIds.empty());

    EXPECT_TRUE(Call("PutVeskclientUxStateAck", {Text("9")}).ok);
    EXPECT_EQ(owner.acked, 9u);

    BindingProperty build = BindingProperty::NewStructure();
    build["branch"].SetString("b");
    RemotingResult failed = Call("PostVeskclientV1ElevationRequests", {build});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.GetErrorMessage(), "Not implemented");
    EXPECT_EQ(failed.responseInfo.statusCode, 500);
}

TEST_F(AppRoutesTest, ASecondRegistrationKeepsTheFirstAndPathsLoseOneTrailingSlash)
{
    RegisterRestGetMember(server, "/veskclient/app-port", &owner, &RouteOwner::Port).SetHelp("The port.");
    RemotingFunctionRegistrar second =
        RegisterRestGet(server, "/veskclient/app-port", [] { return uint16_t(1); });
    EXPECT_TRUE(second.IsInert());
    second.SetHelp("Another help.");
    BindingFunction* function = server.FindFunction("GetVeskclientAppPort");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->description, "The port.");
    EXPECT_EQ(Call("GetVeskclientAppPort", {}).value.GetUnsignedOr(0), 4711u);

    struct Row {
        const char* path;
        const char* name;
        const char* stored;
    } rows[] = {
        {"/veskclient/machine-id/", "GetVeskclientMachineId", "/veskclient/machine-id"},
        {"/", "Get", "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        RegisterRestGet(server, row.path, [] { return std::string("x"); });
        BindingFunction* declared = server.FindFunction(row.name);
        ASSERT_NE(declared, nullptr);
        RemotingFunctionInfo* info = server.FindFunctionInfo(declared);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->path, row.stored);
        EXPECT_EQ(info->httpMethod, kHttpMethodGet);
    }
}

TEST_F(AppRoutesTest, RecordsKeepTheirFirstDeclaration)
{
    DeclareAppRecords(server);  // a second time: every name is kept as first declared
    const BindingType* build = server.FindTypeByName("BuildInfo");
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build, server.FindType(StaticType::Id<BuildInfo>()));
    ASSERT_EQ(build->fields.size(), 4u);
    EXPECT_EQ(build->fields[0].name, "branch");
    EXPECT_EQ(build->fields[3].name, "patchlineVisibleName");
    EXPECT_EQ(server.FindTypeByName("ElevationAction")->values.size(), 1u);
    ASSERT_NE(server.FindEvent("OnJsonApiEvent"), nullptr);
}

}  // namespace
}  // namespace Vesk::Client
