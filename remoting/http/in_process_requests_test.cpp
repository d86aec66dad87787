// In-process requests: a plug-in's functions declared on its own manager, exported as C records,
// called through C request records (directly and through the server's binding module) and answered
// in C result records.
#include "remoting/http/in_process_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/values/message_pack_writer.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/http/plugin_binding_manager.h"
#include "remoting/server/plugin_binding_module.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

using Request = HttpBaseTransportRequest;

// A result body of a fixed text.
class TextStream final : public RemotingBodyStream {
public:
    explicit TextStream(std::string text) : text(std::move(text)) {}
    bool Read(void* buffer, size_t& count, bool& more, uint32_t) override {
        count = std::min(count, text.size() - position);
        std::memcpy(buffer, text.data() + position, count);
        position += count;
        more = position < text.size();
        return true;
    }
    uint64_t GetExpectedSize() const override { return text.size(); }

private:
    std::string text;
    size_t position = 0;
};

// A request record and the storage of its texts.
struct CRequest {
    RemotingBindingRequest record{};
    std::string path;
    std::vector<CRemotingArgument> arguments;
    std::vector<std::string> names;
    std::vector<CRemotingHeaderPair> headers;
    std::vector<std::string> headerTexts;
    std::string contentType;
    std::string body;

    CRequest(int32_t method, std::string requestPath) : path(std::move(requestPath)) {
        std::memset(static_cast<void*>(&record), 0, sizeof(record));
        record.httpMethod.Set(method);
        names.reserve(16);
        headerTexts.reserve(16);
    }
    ~CRequest() {
        for (CRemotingArgument& argument : arguments) {
            argument.value.Clear();
        }
    }
    CRequest& Argument(const char* name, const BindingProperty& value) {
        CRemotingArgument& argument = arguments.emplace_back();
        std::memset(static_cast<void*>(&argument), 0, sizeof(argument));
        if (name != nullptr) {
            argument.name.Set(names.emplace_back(name).c_str());
        }
        ConvertToCBindingProperty(argument.value, value, nullptr);
        return *this;
    }
    CRequest& Header(const std::string& name, const std::string& value) {
        CRemotingHeaderPair& pair = headers.emplace_back();
        pair.name.Set(headerTexts.emplace_back(name).c_str());
        pair.value.Set(headerTexts.emplace_back(value).c_str());
        return *this;
    }
    CRequest& Body(std::string type, std::string bytes) {
        contentType = std::move(type);
        body = std::move(bytes);
        return *this;
    }
    const RemotingBindingRequest* Get(void* userData = nullptr) {
        record.path.Set(path.c_str());
        record.arguments.Set(arguments.empty() ? nullptr : arguments.data());
        record.argumentCount.Set(static_cast<int32_t>(arguments.size()));
        record.headers.Set(headers.empty() ? nullptr : headers.data());
        record.headerCount.Set(static_cast<int32_t>(headers.size()));
        record.bodyContentType.Set(contentType.empty() ? nullptr : contentType.c_str());
        record.bodyData.Set(contentType.empty() ? nullptr : body.data());
        record.bodyLength.Set(static_cast<uint32_t>(body.size()));
        record.requestId.Set(77);
        record.userData.Set(userData);
        return &record;
    }
};

// A result record read back into a RemotingResult and released.
RemotingResult ReadBack(RemotingBindingResult& record) {
    RemotingResult result;
    RemotingResultFromC(result, record, nullptr);
    if (RemotingBindingResultRelease release = record.release.Get()) {
        release(&record);
    }
    return result;
}

BindingProperty Text(const std::string& text) {
    BindingProperty value;
    value.SetString(text);
    return value;
}

class InProcessRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Client::PluginBindingManager& m = plugin;
        DeclareRoute<RemotingResult(const Request*, const std::string&, int32_t, const std::string*)>(
            m, m, kHttpMethodGet, "/plug/v1/items/{id}",
            [](const Request* request, const std::string& id, int32_t count, const std::string* trace) {
                BindingProperty value = BindingProperty::NewStructure();
                value["id"].SetString(id);
                value["count"].SetSigned(count);
                value["trace"].SetString(trace != nullptr ? *trace : "none");
                value["uri"].SetString(request != nullptr ? request->uri : "no request");
                value["connection"].SetSigned(request != nullptr ? request->connectionId : -1);
                value["hasTransport"].SetBool(request != nullptr && request->transport != nullptr);
                return RemotingResult(std::move(value));
            })
            .AddPathArgument("id")
            .AddQueryArgument("count")
            .AddHeaderArgument("X-Trace");
        DeclareRoute<RemotingResult(const Request*, const std::string&, const std::string*, const std::string*)>(
            m, m, kHttpMethodGet, "/plug/v1/positional/{a}",
            [](const Request*, const std::string& a, const std::string* b, const std::string* c) {
                BindingProperty value = BindingProperty::NewStructure();
                value["a"].SetString(a);
                value["b"].SetString(b != nullptr ? *b : "-");
                value["c"].SetString(c != nullptr ? *c : "-");
                return RemotingResult(std::move(value));
            })
            .AddPathArgument("a")
            .AddArgument("b", "", kArgumentLocationAny)
            .AddArgument("c", "", kArgumentLocationAny);
        DeclareRoute<RemotingResult(const Request*, const BindingProperty&)>(
            m, m, kHttpMethodPost, "/plug/v1/body",
            [](const Request*, const BindingProperty& body) { return RemotingResult(body); })
            .AddBodyArgument("body");
        DeclareRoute<RemotingResult(const Request*)>(m, m, kHttpMethodGet, "/plug/v1/stream", [](const Request*) {
            RemotingResult result;
            result.SetBodyStream(std::make_unique<TextStream>("streamed from the plug-in"));
            result.GetResponseInfo().statusCode = 206;
            result.GetResponseInfo().contentEncoding = "identity";
            result.GetResponseInfo().headers["X-Part"] = "1";
            result.GetFormatOverride().Set(RemotingSerializedFormat::Yaml);
            return result;
        });
        DeclareRoute<RemotingResult(const Request*)>(m, m, kHttpMethodGet, "/plug/v1/plain", [](const Request*) {
            return RemotingResult(Text("plain"));
        });
        root = plugin.ExportDeclarations();
        for (const auto& [name, function] : plugin.SnapshotFunctions()) {
            if (RemotingFunctionInfo* info = plugin.FindFunctionInfo(function)) {
                routes.Insert(info->path, function, info, std::string());
            }
        }
    }

    // The user data of the exported function of that route's name.
    void* UserDataOf(const std::string& name) const {
        for (const CRemotingFunctionDeclaration* d = FirstFunctionDeclaration(root); d != nullptr; d = d->Next()) {
            if (name == d->binding.name.Get()) {
                return d->GetUserData();
            }
        }
        return nullptr;
    }

    RemotingResult CallTable(CRequest& request) {
        RemotingBindingResult record;
        std::memset(static_cast<void*>(&record), 0x5A, sizeof(record));  // cleared by the call
        InProcessCall(nullptr, &record, request.Get(), routes);
        return ReadBack(record);
    }

    Client::PluginBindingManager plugin;
    CRemotingExportRoot root{};
    RouteTable routes;
};

TEST_F(InProcessRequestsTest, BindsPathQueryHeadersAndPassesATransportlessRequest) {
    CRequest request(kHttpMethodGet, "/plug/v1/items/a%20b?count=5");
    request.Header("X-TRACE", "t-1");
    const RemotingResult result = CallTable(request);
    ASSERT_TRUE(result.ok) << result.GetErrorMessage();
    EXPECT_EQ(result.value.GetMember("id").ToString(), "a b");
    EXPECT_EQ(result.value.GetMember("count").ToInt64Or(0), 5);
    EXPECT_EQ(result.value.GetMember("trace").ToString(), "t-1");
    EXPECT_EQ(result.value.GetMember("uri").ToString(), "/plug/v1/items/a%20b?count=5");
    EXPECT_EQ(result.value.GetMember("connection").ToInt64Or(0), 77);
    EXPECT_FALSE(result.value.GetMember("hasTransport").GetBoolOr(true));

    CRequest noHeaders(kHttpMethodGet, "/plug/v1/items/7?count=1");
    EXPECT_EQ(CallTable(noHeaders).value.GetMember("trace").ToString(), "none");
}

TEST_F(InProcessRequestsTest, ArgumentArrayByNameAndPosition) {
    {
        SCOPED_TRACE("two unnamed values after one path variable fill the second and third arguments");
        CRequest request(kHttpMethodGet, "/plug/v1/positional/x");
        request.Argument(nullptr, Text("B")).Argument(nullptr, Text("C"));
        const RemotingResult result = CallTable(request);
        ASSERT_TRUE(result.ok) << result.GetErrorMessage();
        EXPECT_EQ(result.value.GetMember("a").ToString(), "x");
        EXPECT_EQ(result.value.GetMember("b").ToString(), "B");
        EXPECT_EQ(result.value.GetMember("c").ToString(), "C");
    }
    {
        SCOPED_TRACE("a named value wins over the query");
        CRequest request(kHttpMethodGet, "/plug/v1/items/1?count=5");
        BindingProperty nine;
        nine.SetSigned(9);
        request.Argument("count", nine);
        EXPECT_EQ(CallTable(request).value.GetMember("count").ToInt64Or(0), 9);
    }
    const std::string function = RemotingFunctionNameFromRoute(kHttpMethodGet, "/plug/v1/positional/{a}");
    struct Row {
        const char* name;
        int extra;  // unnamed values before the failing one
        std::string message;
    };
    for (const Row& row : {Row{"zzz", 0, "Unknown argument 'zzz' for '" + function + "'."},
                           Row{nullptr, 2, "Unknown argument '3' for '" + function + "'."}}) {
        SCOPED_TRACE(row.message);
        CRequest request(kHttpMethodGet, "/plug/v1/positional/x");
        for (int i = 0; i < row.extra; ++i) {
            request.Argument(nullptr, Text("v"));
        }
        request.Argument(row.name, Text("w"));
        const RemotingResult result = CallTable(request);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.GetErrorMessage(), row.message);
    }
}

TEST_F(InProcessRequestsTest, BodiesByContentType) {
    BindingProperty map = BindingProperty::NewStructure();
    map["k"].SetSigned(3);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeMessagePack(bytes, map, nullptr, false));
    const std::string packed(bytes.begin(), bytes.end());
    struct Row {
        const char* type;
        std::string body;
        bool ok;
        std::string expected;  // member "k" as text, or the error message (prefix)
    };
    for (const Row& row : {Row{"application/json", R"({"k": 3})", true, "3"},
                           Row{"application/x-yaml", "k: 3\n", true, "3"},
                           Row{"application/x-msgpack", packed, true, "3"},
                           Row{"application/x-msgpack", packed + "\x01", false, "Extra MessgePack data found in body"},
                           Row{"text/plain", "k=3", false, "Unsupported body content type"},
                           Row{"application/json", "{\"k\": ", false, "Error: "}}) {
        SCOPED_TRACE(row.type + (" " + row.body));
        CRequest request(kHttpMethodPost, "/plug/v1/body");
        request.Body(row.type, row.body);
        const RemotingResult result = CallTable(request);
        EXPECT_EQ(result.ok, row.ok);
        if (row.ok) {
            EXPECT_EQ(result.value.GetMember("k").ToString(), row.expected);
        } else {
            EXPECT_EQ(result.GetErrorMessage().rfind(row.expected, 0), 0u) << result.GetErrorMessage();
        }
    }
}

TEST_F(InProcessRequestsTest, UnmatchedRequestsAreInvalidFunctions) {
    using Row = std::pair<int32_t, const char*>;
    for (const auto& [method, path] : {Row{kHttpMethodGet, "/plug/v1/nothing"}, Row{kHttpMethodDelete, "/plug/v1/plain"},
                                       Row{0, "/plug/v1/plain"}}) {
        SCOPED_TRACE(path);
        CRequest request(method, path);
        RemotingBindingResult record{};
        InProcessCall(nullptr, &record, request.Get(), routes);
        EXPECT_EQ(record.httpStatus.Get(), 404);
        const RemotingResult result = ReadBack(record);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.GetErrorMessage(), "Invalid function");
    }
}

TEST_F(InProcessRequestsTest, ResultsCrossTheRecordBothWays) {
    {
        SCOPED_TRACE("empty encoding and no headers allocate nothing for them");
        RemotingResult plain(Text("plain"));
        RemotingBindingResult record{};
        RemotingResultToC(&record, plain, nullptr);
        EXPECT_EQ(record.contentEncoding.Get(), kRemotingBindingEmptyText);
        EXPECT_EQ(record.headers.Get(), nullptr);
        EXPECT_EQ(record.headerCount.Get(), 0u);
        EXPECT_EQ(record.formatPresent, 0);
        const RemotingResult back = ReadBack(record);
        EXPECT_EQ(back.value.ToString(), "plain");
        EXPECT_TRUE(back.GetResponseInfo().headers.empty());
    }
    {
        SCOPED_TRACE("everything else, a body stream included");
        CRequest request(kHttpMethodGet, "/plug/v1/stream");
        RemotingBindingResult record{};
        InProcessCall(nullptr, &record, request.Get(), routes);
        RemotingResult back;
        auto state = std::make_shared<RemotingBindingModuleState>();
        RemotingResultFromC(back, record, state);
        record.release.Get()(&record);
        EXPECT_EQ(back.GetResponseInfo().statusCode, 206);
        EXPECT_EQ(back.GetResponseInfo().contentEncoding, "identity");
        EXPECT_EQ(back.GetResponseInfo().headers.at("X-Part"), "1");
        EXPECT_TRUE(back.GetFormatOverride().engaged);
        EXPECT_EQ(back.GetFormatOverride().format, RemotingSerializedFormat::Yaml);
        ASSERT_NE(back.GetBodyStream(), nullptr);
        EXPECT_EQ(back.GetBodyStream()->GetExpectedSize(), 25u);
        char buffer[64];
        size_t count = sizeof(buffer);
        bool more = true;
        ASSERT_TRUE(back.GetBodyStream()->Read(buffer, count, more, 100));
        EXPECT_EQ(std::string(buffer, count), "streamed from the plug-in");
        EXPECT_FALSE(more);
    }
}

TEST_F(InProcessRequestsTest, ExportedEntriesServeTheServersCalls) {
    RemotingServer server;
    server.Initialize();
    std::unique_ptr<RemotingBindingModule> module = AddPluginDeclarations(server, root);
    auto call = [&](const std::string& name, std::vector<BindingProperty> values, const std::string& uri) {
        BindingFunction* function = server.FindFunction(name);
        EXPECT_NE(function, nullptr) << name;
        RemotingFunctionInfo* info = server.FindFunctionInfo(function);
        Request request;
        request.uri = uri;
        request.method = kHttpMethodGet;
        request.arguments = std::move(values);
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : request.arguments) {
            pointers.push_back(&value);
        }
        BindingResult status;
        void* arguments = info->caller->CreateArguments(status, BindingArgumentValues(pointers.data(), pointers.size()), 5);
        RemotingResult result;
        info->caller->Call(result, &request, arguments, 5);
        info->caller->DestroyArguments(arguments);
        return result;
    };
    const std::string items = RemotingFunctionNameFromRoute(kHttpMethodGet, "/plug/v1/items/{id}");
    BindingProperty count;
    count.SetSigned(4);
    {
        SCOPED_TRACE("over HTTP, with its path");
        const RemotingResult result = call(items, {Text("7"), count, Text("tr")}, "/plug/v1/items/7");
        ASSERT_TRUE(result.ok) << result.GetErrorMessage();
        EXPECT_EQ(result.value.GetMember("id").ToString(), "7");
        EXPECT_EQ(result.value.GetMember("count").ToInt64Or(0), 4);
        EXPECT_EQ(result.value.GetMember("trace").ToString(), "tr");
    }
    {
        SCOPED_TRACE("by name, without a path");
        const RemotingResult result = call(items, {Text("8"), count, BindingProperty()}, "");
        ASSERT_TRUE(result.ok) << result.GetErrorMessage();
        EXPECT_EQ(result.value.GetMember("id").ToString(), "8");
    }
    {
        SCOPED_TRACE("a streamed result whose module is retired fails its next read");
        RemotingResult result = call(RemotingFunctionNameFromRoute(kHttpMethodGet, "/plug/v1/stream"), {}, "/plug/v1/stream");
        ASSERT_NE(result.GetBodyStream(), nullptr);
        module->Retire();
        char buffer[8];
        size_t size = sizeof(buffer);
        bool more = true;
        EXPECT_FALSE(result.GetBodyStream()->Read(buffer, size, more, 100));
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(InProcessRequestsTest, UnregisteredFunctionsAnswerInvalidFunction) {
    const std::string name = RemotingFunctionNameFromRoute(kHttpMethodGet, "/plug/v1/plain");
    void* userData = UserDataOf(name);
    ASSERT_NE(userData, nullptr);
    CRequest request(kHttpMethodGet, "/plug/v1/plain");
    RemotingBindingResult record{};
    InProcessCallSingle(&record, request.Get(userData));
    EXPECT_EQ(ReadBack(record).value.ToString(), "plain");

    plugin.UnregisterFunction(plugin.FindFunction(name));
    InProcessCallSingle(&record, request.Get(userData));
    EXPECT_EQ(record.httpStatus.Get(), 404);
    EXPECT_EQ(ReadBack(record).GetErrorMessage(), "Invalid function");
}

TEST_F(InProcessRequestsTest, ExportDescribesTheRemotingPart) {
    const std::string name = RemotingFunctionNameFromRoute(kHttpMethodGet, "/plug/v1/items/{id}");
    const CRemotingFunctionDeclaration* found = nullptr;
    uint32_t count = 0;
    for (const CRemotingFunctionDeclaration* d = FirstFunctionDeclaration(root); d != nullptr; d = d->Next()) {
        ++count;
        if (name == d->binding.name.Get()) {
            found = d;
        }
    }
    EXPECT_EQ(count, root.functionCount.Get());
    EXPECT_EQ(count, 5u);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->path.Get(), "/plug/v1/items/{id}");
    EXPECT_EQ(found->httpMethod.Get(), kHttpMethodGet);
    EXPECT_EQ(found->entry.Get(), &InProcessCallSingle);
    std::vector<int32_t> locations;
    for (const CRemotingArgumentLocation* node = found->locations.Get(); node != nullptr; node = node->next.Get()) {
        locations.push_back(node->location.Get());
    }
    EXPECT_EQ(locations, (std::vector<int32_t>{kArgumentLocationPath, kArgumentLocationQuery, kArgumentLocationHeader}));
}

TEST(InProcessBuiltinsTest, BuiltinsAreAnsweredByTheServer) {
    RemotingServer server;
    server.Initialize();
    server.InitBuiltins();
    BindingFunction* help = server.FindFunction("Help");
    ASSERT_NE(help, nullptr);
    RouteTable routes;
    routes.Insert("/Help", help, server.FindFunctionInfo(help), std::string());
    CRequest request(kHttpMethodGet, "/Help");
    RemotingBindingResult record{};
    InProcessCall(&server, &record, request.Get(), routes);
    const RemotingResult result = ReadBack(record);
    EXPECT_TRUE(result.ok) << result.GetErrorMessage();
    EXPECT_FALSE(result.value.GetMember("functions").IsEmpty());
}

}  // namespace
}  // namespace Vesk
