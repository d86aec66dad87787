// A plug-in's calls through the plug-in manager: legacy data-service calls (InvokeJqzx) answered by
// a stand-in of the login plug-in's invoke route, and bodiless requests to a launcher-hosted
// plug-in answered by the launcher stand-in; both with their traces.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/conversion/field_converters.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/module_templates.h"
#include "plugin-manager/plugin_app_module.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::Json;
using Testing::StandInAnswer;
using Testing::StandInRequest;
using Testing::ToJson;

constexpr char kJqzxCaller[] = "vqx-be-test-jqzx";
constexpr char kJqzxStranger[] = "vqx-be-test-stranger";  // has not declared the login plug-in
constexpr char kInvokeError[] = "Error response for POST /qzv-login/v1/session/invoke: ";

struct JqzxGame {
    int64_t id = 0;
    std::string name;
};
struct JqzxMember {
    uint64_t summonerId = 0;
    std::string name;
};
struct JqzxJoin {
    int32_t queueId = 0;
    JqzxMember member;
};
struct JqzxUndeclared {
    int32_t value = 0;
};

// Declares legacy records with their class names and keeps its legacy traces (on its own queue).
class JqzxCallerPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        DeclareRecord<JqzxGame>("TestJqzxGame").AddField("id", &JqzxGame::id).AddField("name", &JqzxGame::name);
        DeclareRecord<JqzxMember>("TestJqzxMember")
            .AddField("summonerId", &JqzxMember::summonerId)
            .AddField("name", &JqzxMember::name);
        DeclareRecord<JqzxJoin>("TestJqzxJoin").AddField("queueId", &JqzxJoin::queueId).AddField("member", &JqzxJoin::member);
        AddJqzxClassName("TestJqzxGame", StaticType::Id<JqzxGame>(), "com.example.Game");
        AddJqzxClassName("TestJqzxMember", StaticType::Id<JqzxMember>(), "com.example.Member");
        AddJqzxClassName("TestJqzxJoin", StaticType::Id<JqzxJoin>(), "com.example.Join");
    }
    void TraceJqzxRequest(uint64_t requestId, uint32_t module, const std::string& destination, const std::string& method,
                          int32_t argumentCount, const BindingProperty& arguments) override
    {
        traces.push_back({requestId, module == GetModuleId(),
                          "call " + destination + "." + method + " " + std::to_string(argumentCount) + " " +
                              ToJson(arguments)});
        PluginAppModule::TraceJqzxRequest(requestId, module, destination, method, argumentCount, arguments);
    }
    void TraceJqzxResponse(uint64_t requestId, const std::string& destination, const std::string& method,
                           const std::string& typeName, bool noBody, bool success, const BindingProperty& result) override
    {
        traces.push_back({requestId, true,
                          "end " + destination + "." + method + " '" + typeName + "' " + (noBody ? "no-body " : "") +
                              (success ? "ok " : "failed ") + ToJson(result)});
        PluginAppModule::TraceJqzxResponse(requestId, destination, method, typeName, noBody, success, result);
    }
    struct Trace {
        uint64_t requestId;
        bool ownModule;
        std::string text;
    };
    std::vector<Trace> traces;
};

// The gateway stand-in: answers by the called method.
StandInAnswer GatewayAnswer(const StandInRequest& request)
{
    const std::string method = request.body ? request.body->GetMember("method").ToString() : "";
    static const std::map<std::string, StandInAnswer> answers = {
        {"getGame", StandInAnswer::Value(Json(R"({"typeName": "com.example.Game", "body": {"id": 7, "name": "Rift"}})"))},
        {"fault", StandInAnswer::Error(500, "JQZX invoke to gameService.fault failed: com.example.NoGameException, gone")},
        {"noSession", StandInAnswer::Error(404, "Can't invoke jqzx: No login session exists.")},
        {"emptyBody", StandInAnswer::Value(Json(R"({"typeName": ""})"))},
        {"nullBody", StandInAnswer::Value(Json(R"({"typeName": "com.example.Game", "body": null})"))},
        {"nothing", StandInAnswer::Value(BindingProperty())},
        {"otherClass", StandInAnswer::Value(Json(R"({"typeName": "com.example.Other", "body": {"id": 7}})"))},
        {"noClass", StandInAnswer::Value(Json(R"({"body": {"id": 7}})"))},
        {"badShape", StandInAnswer::Value(Json(R"({"typeName": "com.example.Game", "body": {"id": "seven"}})"))},
        {"notARecord", StandInAnswer::Value(Json(R"("oops")"))},
        {"badTypeName", StandInAnswer::Value(Json(R"({"typeName": 5, "body": {"id": 7}})"))},
        {"list", StandInAnswer::Value(Json(R"({"typeName": "flex.messaging.io.ArrayCollection",
                                              "body": [{"id": 1}, {"id": 2, "name": "b"}]})"))},
        {"text", StandInAnswer::Value(Json(R"({"typeName": "", "body": "pong"})"))},
    };
    auto found = answers.find(method);
    return found != answers.end() ? found->second : StandInAnswer::Error(400, "unexpected method " + method);
}

class JqzxInvokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.Handle(kHttpMethodPost, kJqzxInvokeUri, &GatewayAnswer);
        ASSERT_TRUE(harness.Start());
    }
    JqzxCallerPlugin& Caller(const char* id = kJqzxCaller) { return harness.Get<JqzxCallerPlugin>(id); }
    // The outcome as "ok <value as JSON>" or "failed <code> <message>".
    template <typename R, typename... Args>
    std::string Invoke(const std::string& method, const Args&... args)
    {
        return InvokeAs<R>(kJqzxCaller, method, args...);
    }
    template <typename R, typename... Args>
    std::string InvokeAs(const char* caller, const std::string& method, const Args&... args)
    {
        std::string outcome;
        EXPECT_TRUE(harness.RunOn(caller, [&] {
            JqzxCallerPlugin& plugin = Caller(caller);
            MaybeType<Failure, R> result = plugin.AwaitFuture(plugin.InvokeJqzx<R>("gameService", method, args...));
            if (result.IsFailed()) {
                outcome = "failed " + std::to_string(result.GetFailure().GetCode()) + " " +
                          (result.GetFailure().HasMessage() ? result.GetFailure().GetMessage() : "<none>");
            } else if constexpr (std::is_void_v<R>) {
                outcome = "ok";
            } else {
                BindingProperty value;
                std::string error;
                EXPECT_TRUE(ConvertNativeToValue(NativeTypeOf<R>(), &*result, plugin.GetBindingManager(), value, error))
                    << error;
                outcome = "ok " + ToJson(value);
            }
        }));
        return outcome;
    }
    std::vector<JqzxCallerPlugin::Trace> Traces(const char* id = kJqzxCaller)
    {
        std::vector<JqzxCallerPlugin::Trace> traces;
        EXPECT_TRUE(harness.RunOn(id, [&] { traces = Caller(id).traces; }));
        return traces;
    }

    Testing::PluginTestHarness harness{{
        Testing::StandIn("vqx-be-qzv-login"),
        Testing::TestPlugin<JqzxCallerPlugin>(kJqzxCaller, {"vqx-be-qzv-login"}),
        Testing::TestPlugin<JqzxCallerPlugin>(kJqzxStranger),
    }};
};

TEST_F(JqzxInvokeTest, ArgumentsTravelStampedWithTheirClassNamesAndTheAnswerComesBackTyped)
{
    const JqzxJoin join{420, {11, "ann"}};
    const std::vector<JqzxMember> others = {{12, "bo"}, {13, "cy"}};
    const uint64_t gameId = 18446744073709551615ull;
    const char* literal = "DEFAULT";
    EXPECT_EQ(Invoke<JqzxGame>("getGame", join, others, gameId, int32_t{-3}, std::string("text"), literal, "inline"),
              R"(ok {"id":7,"name":"Rift"})");

    const std::vector<StandInRequest> requests = harness.Requests("vqx-be-qzv-login");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, kHttpMethodPost);
    EXPECT_EQ(requests[0].path, kJqzxInvokeUri);
    EXPECT_EQ(requests[0].caller, kJqzxCaller);
    ASSERT_TRUE(requests[0].body);
    const std::string args =
        R"([{"__class":"com.example.Join","member":{"__class":"com.example.Member","name":"ann","summonerId":11},)"
        R"("queueId":420},[{"__class":"com.example.Member","name":"bo","summonerId":12},)"
        R"({"__class":"com.example.Member","name":"cy","summonerId":13}],18446744073709551615,-3,"text","DEFAULT",)"
        R"("inline"])";
    EXPECT_EQ(ToJson(*requests[0].body), R"({"args":)" + args + R"(,"destination":"gameService","method":"getGame"})");

    const std::vector<JqzxCallerPlugin::Trace> traces = Traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].requestId, traces[1].requestId);
    EXPECT_TRUE(traces[0].ownModule);
    EXPECT_EQ(traces[0].text, "call gameService.getGame 7 " + args);
    EXPECT_EQ(traces[1].text, R"(end gameService.getGame 'com.example.Game' ok {"id":7,"name":"Rift"})");

    // Without arguments the list is empty; each call has its own request id.
    EXPECT_EQ(Invoke<JqzxGame>("getGame"), R"(ok {"id":7,"name":"Rift"})");
    EXPECT_EQ(ToJson(*harness.Requests("vqx-be-qzv-login").back().body),
              R"({"args":[],"destination":"gameService","method":"getGame"})");
    const std::vector<JqzxCallerPlugin::Trace> more = Traces();
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(more[2].text, "call gameService.getGame 0 []");
    EXPECT_GT(more[2].requestId, traces[0].requestId);
}

TEST_F(JqzxInvokeTest, AnswersAndFailuresOfTypedAndVoidCalls)
{
    struct Row {
        const char* method;
        std::string typed;     // InvokeJqzx<JqzxGame>
        std::string untyped;   // InvokeJqzx<void>
    };
    const std::string fault = "JQZX invoke to gameService.fault failed: com.example.NoGameException, gone";
    const std::vector<Row> rows = {
        {"getGame", R"(ok {"id":7,"name":"Rift"})", "ok"},
        {"fault", "failed 500 " + std::string(kInvokeError) + fault, "failed 500 " + std::string(kInvokeError) + fault},
        {"noSession", "failed 404 " + std::string(kInvokeError) + "Can't invoke jqzx: No login session exists.",
         "failed 404 " + std::string(kInvokeError) + "Can't invoke jqzx: No login session exists."},
        // Only a call without a result value succeeds without a body.
        {"emptyBody", "failed 0 Empty JQZX response for gameService.emptyBody", "ok"},
        {"nullBody", "failed 0 Empty JQZX response for gameService.nullBody", "ok"},
        {"nothing", "failed 0 Empty JQZX response for gameService.nothing", "ok"},
        // The class name is checked before the body is looked at.
        {"otherClass",
         "failed 0 Expected 'com.example.Game' as JQZX response for gameService.otherClass, but got 'com.example.Other'",
         "ok"},
        {"noClass", "failed 0 Expected 'com.example.Game' as JQZX response for gameService.noClass, but got ''", "ok"},
        {"badShape", R"(failed 0 Couldn't convert JQZX DTO TestJqzxGame to C++ from {"id":"seven"})", "ok"},
        {"notARecord",
         "failed 0 Error converting response for POST /qzv-login/v1/session/invoke: the answer is not a PluginJqzxResponse",
         "ok"},
        {"badTypeName",
         "failed 0 Error converting response for POST /qzv-login/v1/session/invoke: the answer is not a PluginJqzxResponse",
         "ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        EXPECT_EQ(Invoke<JqzxGame>(row.method), row.typed);
        EXPECT_EQ(Invoke<void>(row.method), row.untyped);
    }
    // The gateway's status and text stay in the failure.
    ASSERT_TRUE(harness.RunOn(kJqzxCaller, [&] {
        JqzxCallerPlugin& plugin = Caller();
        MaybeType<Failure, void> result = plugin.AwaitFuture(plugin.InvokeJqzx<void>("gameService", "fault"));
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().GetCode(), 500);
        EXPECT_EQ(result.GetFailure().GetDetails().at("error").text, fault);
    }));
    // Results without a class name are converted whatever the answer names.
    EXPECT_EQ(Invoke<std::vector<JqzxGame>>("list"), R"(ok [{"id":1,"name":""},{"id":2,"name":"b"}])");
    EXPECT_EQ(Invoke<std::string>("text"), R"(ok "pong")");
    EXPECT_EQ(Invoke<std::string>("getGame"),
              R"(failed 0 Couldn't convert JQZX DTO string to C++ from {"id":7,"name":"Rift"})");
    EXPECT_EQ(Invoke<std::vector<JqzxGame>>("text"),
              R"(failed 0 Couldn't convert JQZX DTO vector<TestJqzxGame> to C++ from "pong")");
    EXPECT_EQ(Invoke<BindingProperty>("list"), R"(ok [{"id":1},{"id":2,"name":"b"}])");

    // Each outcome's trace: the answer's class name, whether a body came, success.
    const std::vector<JqzxCallerPlugin::Trace> traces = Traces();
    const auto endOf = [&](const std::string& method, bool typed) {
        int seen = 0;
        for (const JqzxCallerPlugin::Trace& trace : traces) {
            if (trace.text.rfind("end gameService." + method + " ", 0) == 0 && seen++ == (typed ? 0 : 1))
                return trace.text;
        }
        return std::string("none");
    };
    EXPECT_EQ(endOf("fault", true),
              R"(end gameService.fault '' no-body failed ")" + std::string(kInvokeError) + fault + "\"");
    EXPECT_EQ(endOf("emptyBody", true),
              R"(end gameService.emptyBody '' no-body failed "Empty JQZX response for gameService.emptyBody")");
    EXPECT_EQ(endOf("emptyBody", false), R"(end gameService.emptyBody '' no-body ok "")");
    EXPECT_EQ(endOf("otherClass", true),
              "end gameService.otherClass 'com.example.Other' failed \"Expected 'com.example.Game' as JQZX response for "
              "gameService.otherClass, but got 'com.example.Other'\"");
    EXPECT_EQ(endOf("badShape", true),
              R"(end gameService.badShape 'com.example.Game' failed )"
              R"("Couldn't convert JQZX DTO TestJqzxGame to C++ from {\"id\":\"seven\"}")");
}

TEST_F(JqzxInvokeTest, CallsThatCannotBeMadeSendNothing)
{
    // An argument without a declaration does not convert: nothing is sent, both traces are made.
    const std::string refused = Invoke<void>("getGame", std::string("first"), JqzxUndeclared{5}, std::string("third"));
    EXPECT_EQ(refused.rfind("failed 0 Couldn't convert JQZX call parameters: ", 0), 0u) << refused;
    EXPECT_TRUE(harness.Requests("vqx-be-qzv-login").empty());
    const std::vector<JqzxCallerPlugin::Trace> traces = Traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].text, R"(call gameService.getGame 3 ["first"])");
    EXPECT_EQ(traces[1].text.rfind("end gameService.getGame '' no-body failed \"Couldn't convert JQZX call parameters: ", 0),
              0u)
        << traces[1].text;

    // A plug-in that has not declared the login plug-in is refused by the manager.
    const std::string notDeclared = std::string(kInvokeError) + "Plugin \"" + kJqzxStranger +
                                    "\" has not declared a dependency upon \"/qzv-login/v1/session/invoke\".";
    EXPECT_EQ(InvokeAs<JqzxGame>(kJqzxStranger, "getGame"), "failed 412 " + notDeclared);
    EXPECT_EQ(InvokeAs<void>(kJqzxStranger, "getGame"), "failed 412 " + notDeclared);
    EXPECT_TRUE(harness.Requests("vqx-be-qzv-login").empty());
}

// ---- Bodiless requests to launcher-hosted plug-ins.

constexpr char kPenaltyCaller[] = "vqx-be-test-reform";

class ExternalCallerPlugin : public PluginAppModule {
public:
    void TraceExternalPluginRequest(uint64_t requestId, uint32_t module, const std::string& verb, const std::string& url,
                                    const std::vector<std::string>& arguments) override
    {
        traces.push_back(std::to_string(requestId) + " " + verb + " " + url + " " + std::to_string(arguments.size()) +
                         (module == GetModuleId() ? "" : " other module"));
    }
    void TraceExternalPluginResponse(uint64_t requestId, const std::string& verb, const std::string& url, bool succeeded,
                                     const BindingProperty& result) override
    {
        traces.push_back(std::to_string(requestId) + " " + verb + " " + url + (succeeded ? " ok " : " failed ") +
                         ToJson(result));
    }
    std::vector<std::string> traces;  // on the plug-in's queue
};

TEST(ExternalEmptyBodyTest, SendsNoBodyAndReportsTheLauncherPluginsAnswer)
{
    Testing::PluginTestHarness harness(
        {Testing::TestPlugin<ExternalCallerPlugin>(kPenaltyCaller, {"vqx-be-test-penalty"})});
    Testing::LauncherStandIn& launcher = harness.Launcher();
    launcher.SetScript([](const Testing::LauncherRequest& request) {
        if (request.target == "/test-penalty/v1/penalty-notifications/n-1")
            return Testing::LauncherAnswer{"204 No Content", "application/json", ""};
        if (request.target == "/test-penalty/v1/ack")
            return Testing::LauncherAnswer{"200 OK", "application/json", R"({"acknowledged": true})"};
        return Testing::LauncherAnswer{"404 Not Found", "application/json", R"({"message":"unknown notification"})"};
    });
    ASSERT_TRUE(harness.Start());
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            return harness.CallFromOutside(kHttpMethodGet, kExternalPluginsAvailabilityUri)
                       .value.GetMember("state")
                       .ToString() == "Connected";
        },
        20s));

    struct Row {
        int32_t method;
        const char* url;
        std::string outcome;
    };
    const std::vector<Row> rows = {
        {kHttpMethodPut, "/test-penalty/v1/penalty-notifications/n-1", "ok"},
        {kHttpMethodPost, "/test-penalty/v1/ack", "ok"},  // the answer's value is not read
        {kHttpMethodPut, "/test-penalty/v1/penalty-notifications/n-2",
         R"(failed 404 Error response for PUT /test-penalty/v1/penalty-notifications/n-2: Not Found: )"
         R"({"message":"unknown notification"})"},
        {kHttpMethodPost, "/test-other/v1/ack",
         "failed 412 Error response for POST /test-other/v1/ack: Plugin \"vqx-be-test-reform\" has not declared a "
         "dependency upon \"/test-other/v1/ack\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::string outcome;
        ASSERT_TRUE(harness.RunOn(kPenaltyCaller, [&] {
            MaybeType<Failure, void> result =
                harness.Get<ExternalCallerPlugin>(kPenaltyCaller).SendExternalPluginRequestEmptyBody(row.method, row.url);
            outcome = result.IsFailed() ? "failed " + std::to_string(result.GetFailure().GetCode()) + " " +
                                              result.GetFailure().GetMessage()
                                        : "ok";
        }));
        EXPECT_EQ(outcome, row.outcome);
    }

    std::vector<std::string> sent;
    for (const std::string& request : launcher.Requests()) {
        if (request.find("/test-") != std::string::npos)
            sent.push_back(request);
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("PUT /test-penalty/v1/penalty-notifications/n-1 Basic ", 0), 0u) << sent[0];
    EXPECT_EQ(sent[0].back(), ' ') << "no body: " << sent[0];
    EXPECT_EQ(sent[1].rfind("POST /test-penalty/v1/ack Basic ", 0), 0u) << sent[1];
    EXPECT_EQ(sent[1].back(), ' ') << "no body: " << sent[1];

    std::vector<std::string> traces;
    ASSERT_TRUE(harness.RunOn(kPenaltyCaller, [&] { traces = harness.Get<ExternalCallerPlugin>(kPenaltyCaller).traces; }));
    ASSERT_EQ(traces.size(), 2 * rows.size());
    const std::string first = traces[0].substr(0, traces[0].find(' '));
    EXPECT_EQ(traces[0], first + " PUT /test-penalty/v1/penalty-notifications/n-1 0");
    EXPECT_EQ(traces[1], first + R"( PUT /test-penalty/v1/penalty-notifications/n-1 ok )");
    EXPECT_EQ(traces[5].substr(traces[5].find(' ')),
              R"( PUT /test-penalty/v1/penalty-notifications/n-2 failed "Error response for PUT )"
              R"(/test-penalty/v1/penalty-notifications/n-2: Not Found: {\"message\":\"unknown notification\"}")");
}

}  // namespace
}  // namespace Vesk::Client
