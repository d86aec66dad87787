// A fake plug-in whose export is built from C records in the test, copied into a server through a
// binding module, called through the server's execution path and retired.
#include "remoting/server/plugin_binding_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/binding/c_binding_property.h"
#include "foundation/values/binding_property.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_transport.h"
#include "remoting/server/remoting_users.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::WaitFor;
using namespace std::chrono_literals;

// ---- The fake plug-in's C side

// Answers a value through the C allocator and the standard release, as a plug-in would.
void Answer(RemotingBindingResult* result, const BindingProperty& value) {
    ConvertToCBindingProperty(result->status.value, value, nullptr);
    result->release.Set(&ReleaseRemotingBindingResult);
}

// Echoes what crossed the boundary: method, path, verb, request id, user data, headers, arguments.
void EchoEntry(RemotingBindingResult* result, const RemotingBindingRequest* request) {
    BindingProperty reply;
    reply["method"].SetSigned(request->httpMethod.Get());
    reply["path"].SetString(request->path.Get());
    reply["verb"].SetString(request->customVerb.Get());
    reply["requestId"].SetUnsigned(request->requestId.Get());
    reply["user"].SetString(static_cast<const char*>(request->userData.Get()));
    reply["headerCount"].SetSigned(request->headerCount.Get());
    const CRemotingHeaderPair* headers = request->headers.Get();
    for (int32_t i = 0; i < request->headerCount.Get(); ++i) {
        reply["headers"][headers[i].name.Get()].SetString(headers[i].value.Get());
    }
    const CRemotingArgument* arguments = request->arguments.Get();
    for (int32_t i = 0; i < request->argumentCount.Get(); ++i) {
        const char* name = arguments[i].name.Get();
        ConvertFromCBindingProperty(reply["args"][name != nullptr ? name : "?"], arguments[i].value);
    }
    reply["bodyIsNull"].SetBool(request->bodyData.Get() == nullptr && request->bodyLength.Get() == 0);
    Answer(result, reply);
}

// Fails with everything a result record can carry besides a body.
void FailEntry(RemotingBindingResult* result, const RemotingBindingRequest*) {
    SetErrorText(result->status, "The fake plug-in refused");
    result->httpStatus.Set(409);
    result->formatPresent = 1;
    result->format.Set(2);
    result->contentEncoding.Set(strdup("gzip"));
    auto* pair = static_cast<CRemotingHeaderPair*>(std::malloc(sizeof(CRemotingHeaderPair)));
    pair->name.Set(strdup("x-fake"));
    pair->value.Set(strdup("yes"));
    result->headers.Set(pair);
    result->headerCount.Set(1);
    result->release.Set(&ReleaseRemotingBindingResult);
}

// A streamed body held by the plug-in until the server releases it.
struct FakeBody {
    std::string data;
    size_t position = 0;
};
std::atomic<int> bodiesReleased{0};

bool ReadFakeBody(void* userData, void* buffer, uint64_t* count, uint8_t* end, uint32_t) {
    auto* body = static_cast<FakeBody*>(userData);
    const size_t n = std::min<size_t>(*count, body->data.size() - body->position);
    std::memcpy(buffer, body->data.data() + body->position, n);
    body->position += n;
    *count = n;
    *end = body->position == body->data.size() ? 1 : 0;
    return true;
}

void ReleaseFakeBody(void* userData) {
    delete static_cast<FakeBody*>(userData);
    ++bodiesReleased;
}

void StreamEntry(RemotingBindingResult* result, const RemotingBindingRequest*) {
    auto* body = new FakeBody{"streamed body bytes"};
    result->bodyRead.Set(&ReadFakeBody);
    result->bodyRelease.Set(&ReleaseFakeBody);
    result->bodySize.Set(body->data.size());
    result->bodyUserData.Set(body);
    result->contentEncoding.Set(kRemotingBindingEmptyText);
    result->release.Set(&ReleaseRemotingBindingResult);
}

// Blocks inside the plug-in until the test opens the gate.
struct EntryGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
};
EntryGate* entryGate = nullptr;

void BlockingEntry(RemotingBindingResult* result, const RemotingBindingRequest*) {
    {
        std::unique_lock lock(entryGate->mutex);
        ++entryGate->inside;
        entryGate->changed.notify_all();
        entryGate->changed.wait(lock, [] { return entryGate->open; });
    }
    BindingProperty value;
    value.SetString("released");
    Answer(result, value);
}

// Counts the calls that reach the plug-in, and those that arrive after retirement has returned.
std::atomic<int64_t> quickCalls{0};
std::atomic<bool> retiredReturned{false};
std::atomic<int64_t> callsAfterRetire{0};

void QuickEntry(RemotingBindingResult* result, const RemotingBindingRequest*) {
    ++quickCalls;
    if (retiredReturned.load()) {
        ++callsAfterRetire;
    }
    result->status.value.SetSigned(1);
}

// ---- The fake plug-in's export, built from plain descriptions. Every record and text lives in
// stable storage for the life of the object, as an export block would.

struct FakeArgument {
    std::string name;
    BindingTypeKind kind = BindingTypeKind::String;
    std::string typeName;
    bool optional = false;
    int32_t location = 0;
};

struct FakeFunction {
    std::string name;
    RemotingBindingEntry entry = &EchoEntry;
    const char* userData = "plug-in A";
    std::vector<FakeArgument> arguments;
    std::string path;
    int32_t method = kHttpMethodGet;
    const char* verb = nullptr;
    uint8_t privilege = 0;
    std::vector<std::string> tags;
    std::vector<std::vector<std::string>> authorisation;
    BindingTypeKind resultKind = BindingTypeKind::Object;
    std::string resultType;
};

struct FakeField {
    std::string name;
    BindingTypeKind kind;
    BindingTypeKind elementKind = BindingTypeKind::None;
    std::string typeName;
    uint32_t offset = 0;
};

class FakePluginExport {
public:
    void AddFunction(const FakeFunction& description) {
        CRemotingFunctionDeclaration& record = Zeroed(functions);
        record.binding.name.Set(Keep(description.name));
        record.binding.nameSpace.Set(Keep("Fake"));
        record.binding.description.Set(Keep("Help of " + description.name));
        record.binding.help.Set(Keep("Remarks of " + description.name));
        record.binding.threadSafe = 1;
        record.binding.async.Set(Keep(""));
        record.binding.result = TypeRef(description.resultKind, BindingTypeKind::None, description.resultType);
        record.SetUserData(const_cast<char*>(description.userData));
        record.entry.Set(description.entry);
        record.path.Set(Keep(description.path));
        record.httpMethod.Set(description.method);
        record.requiredPrivilege = description.privilege;
        record.customVerb.Set(description.verb);
        std::vector<const char*>& tags = tagLists.emplace_back();
        for (const std::string& tag : description.tags) {
            tags.push_back(Keep(tag));
        }
        record.binding.tags.Set(tags.data());
        record.binding.tagCount.Set(static_cast<uint32_t>(tags.size()));
        CBindingArgumentInfo* previousArgument = nullptr;
        CRemotingArgumentLocation* previousLocation = nullptr;
        for (const FakeArgument& argument : description.arguments) {
            CBindingArgumentInfo& info = Zeroed(arguments);
            info.name.Set(Keep(argument.name));
            info.description.Set(Keep("About " + argument.name));
            info.type = TypeRef(argument.kind, BindingTypeKind::None, argument.typeName);
            info.optional = argument.optional ? 1 : 0;
            Link(previousArgument, &info, record.binding.arguments);
            CRemotingArgumentLocation& location = Zeroed(locations);
            location.location.Set(argument.location);
            Link(previousLocation, &location, record.locations);
        }
        record.binding.argumentCount.Set(static_cast<uint32_t>(description.arguments.size()));
        CRemotingAuthorisationEntry* previousEntry = nullptr;
        for (const std::vector<std::string>& scopes : description.authorisation) {
            std::vector<const char*>& texts = tagLists.emplace_back();
            for (const std::string& scope : scopes) {
                texts.push_back(Keep(scope));
            }
            CRemotingAuthorisationEntry& entry = Zeroed(authorisations);
            entry.texts.Set(texts.data());
            entry.textCount.Set(static_cast<uint32_t>(texts.size()));
            Link(previousEntry, &entry, record.authorisation);
        }
        record.authorisationCount.Set(static_cast<uint32_t>(description.authorisation.size()));
    }

    void AddRecord(const std::string& name, uint32_t size, const std::vector<FakeField>& fieldList) {
        CBindingTypeInfo& type = Zeroed(types);
        type.name.Set(Keep(name));
        type.description.Set(Keep("The record " + name));
        type.size.Set(size);
        CBindingFieldInfo* previous = nullptr;
        for (const FakeField& field : fieldList) {
            CBindingFieldInfo& info = Zeroed(fields);
            info.name.Set(Keep(field.name));
            info.offset.Set(field.offset);
            info.type = TypeRef(field.kind, field.elementKind, field.typeName);
            Link(previous, &info, type.fields);
        }
        type.memberCount.Set(static_cast<uint32_t>(fieldList.size()));
    }

    void AddEnum(const std::string& name, const std::vector<std::pair<std::string, int32_t>>& valueList) {
        CBindingTypeInfo& type = Zeroed(types);
        type.name.Set(Keep(name));
        type.size.Set(4);
        CBindingEnumeratorInfo* previous = nullptr;
        for (const auto& [valueName, number] : valueList) {
            CBindingEnumeratorInfo& value = Zeroed(values);
            value.name.Set(Keep(valueName));
            value.number.Set(number);
            Link(previous, &value, type.values);
        }
        type.memberCount.Set(static_cast<uint32_t>(valueList.size()));
    }

    void AddEvent(const std::string& name, const std::string& payloadType) {
        CBindingEventInfo& event = Zeroed(events);
        event.name.Set(Keep(name));
        event.payloadType.Set(Keep(payloadType));
        event.description.Set(Keep("The event " + name));
        std::vector<const char*>& tags = tagLists.emplace_back();
        tags.push_back(Keep("fake"));
        event.tags.Set(tags.data());
        event.tagCount.Set(1);
    }

    // Links the top-level lists and fills the root.
    const CRemotingExportRoot& Root() {
        std::memset(static_cast<void*>(&root), 0, sizeof(root));
        for (size_t i = 0; i + 1 < functions.size(); ++i) {
            functions[i].binding.next.Set(&functions[i + 1].binding);
        }
        for (size_t i = 0; i + 1 < types.size(); ++i) {
            types[i].next.Set(&types[i + 1]);
        }
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            events[i].next.Set(&events[i + 1]);
        }
        root.functions.Set(functions.empty() ? nullptr : &functions.front().binding);
        root.functionCount.Set(static_cast<uint32_t>(functions.size()));
        root.types.Set(types.empty() ? nullptr : &types.front());
        root.typeCount.Set(static_cast<uint32_t>(types.size()));
        root.events.Set(events.empty() ? nullptr : &events.front());
        root.eventCount.Set(static_cast<uint32_t>(events.size()));
        return root;
    }

private:
    template <typename Record>
    static Record& Zeroed(std::deque<Record>& storage) {
        Record& record = storage.emplace_back();
        std::memset(static_cast<void*>(&record), 0, sizeof(Record));
        return record;
    }
    template <typename Node, typename Head>
    static void Link(Node*& previous, Node* node, Head& head) {
        if (previous == nullptr) {
            head.Set(node);
        } else {
            previous->next.Set(node);
        }
        previous = node;
    }
    const char* Keep(const std::string& text) { return texts.emplace_back(text).c_str(); }
    CBindingTypeRef TypeRef(BindingTypeKind kind, BindingTypeKind elementKind, const std::string& name) {
        CBindingTypeRef reference;
        reference.kind.Set(static_cast<uint32_t>(kind));
        reference.elementKind.Set(static_cast<uint32_t>(elementKind));
        reference.name.Set(Keep(name));
        return reference;
    }

    std::deque<std::string> texts;
    std::deque<std::vector<const char*>> tagLists;
    std::deque<CRemotingFunctionDeclaration> functions;
    std::deque<CBindingArgumentInfo> arguments;
    std::deque<CRemotingArgumentLocation> locations;
    std::deque<CRemotingAuthorisationEntry> authorisations;
    std::deque<CBindingTypeInfo> types;
    std::deque<CBindingFieldInfo> fields;
    std::deque<CBindingEnumeratorInfo> values;
    std::deque<CBindingEventInfo> events;
    CRemotingExportRoot root;
};

// A transport that only carries a protocol name, as the request's receiving transport.
class NamedTransport : public RemotingTransport {
public:
    NamedTransport(RemotingServer& server, const std::string& protocol) {
        Init(false, false, protocol, 1, 77, "127.0.0.1", nullptr, &server);
    }
    void OnData(std::vector<RemotingFunctionCall*>&, std::vector<uint8_t>&, uint64_t&, bool&, const uint8_t*,
                size_t) override {}
    void DeliverEvent(const RemotingQueuedEvent&) override {}
};

class PluginBindingModuleTest : public ::testing::Test {
protected:
    // Runs one call of `name` through the server's execution path, as a transport would hand it
    // over: the info's adapter makes the argument record, ExecuteCall runs it.
    RemotingResult Call(const std::string& name, std::vector<BindingProperty> values = {},
                        RemotingTransport* transport = nullptr, RemotingStringMap headers = {}) {
        BindingFunction* function = server.FindFunction(name);
        if (function == nullptr) {
            ADD_FAILURE() << "no function " << name;
            return {};
        }
        auto* call = new RemotingFunctionCall();
        call->function = function;
        call->functionInfo = server.FindFunctionInfo(function);
        call->connectionId = 77;
        auto request = std::make_unique<RemotingRequest>();
        request->transport = transport;
        request->connectionId = 77;
        request->method = kHttpMethodPost;
        request->uri = "/fake/v1/echo?x=1";
        request->headers = std::move(headers);
        request->arguments = std::move(values);
        call->request = request.get();
        call->requestType = StaticType::Id<RemotingRequest>();
        std::vector<const BindingProperty*> pointers;
        for (const BindingProperty& value : request->arguments) {
            pointers.push_back(&value);
        }
        BindingResult status;
        call->arguments = call->functionInfo->caller->CreateArguments(status, pointers, 77);
        server.ExecuteCall(call);
        RemotingResult result = std::move(call->result);
        RemotingServer::DestroyCall(call);
        return result;
    }

    static BindingProperty Text(const std::string& text) {
        BindingProperty value;
        value.SetString(text);
        return value;
    }

    static std::string StringOf(const BindingProperty& value) {
        static const std::string kNone = "<none>";
        return value.GetStringOr(kNone);
    }
    static std::string Member(const RemotingResult& result, const char* name) {
        return StringOf(result.value.GetMember(name));
    }

    RemotingServer server;
    FakePluginExport plugin;
};

TEST_F(PluginBindingModuleTest, CopiesTypesAndResolvesFieldsDeclaredLater) {
    server.DeclareType(8, "FakeTaken", StaticType::Id<void>(), false);
    plugin.AddRecord("FakeOuter", 24,
                     {{"inner", BindingTypeKind::Struct, BindingTypeKind::None, "FakeInner", 0},
                      {"colours", BindingTypeKind::Vector, BindingTypeKind::Enum, "FakeColour", 8},
                      {"count", BindingTypeKind::Int32, BindingTypeKind::None, "", 20}});
    plugin.AddRecord("FakeInner", 4, {{"id", BindingTypeKind::UInt32, BindingTypeKind::None, "", 0}});
    plugin.AddEnum("FakeColour", {{"Red", 1}, {"Blue", 2}});
    plugin.AddRecord("FakeTaken", 99, {});
    plugin.AddEvent("OnFakeChanged", "FakeOuter");
    plugin.AddEvent("OnFakeUntyped", "");
    auto module = AddPluginDeclarations(server, plugin.Root());

    const BindingType* outer = server.FindTypeByName("FakeOuter");
    const BindingType* inner = server.FindTypeByName("FakeInner");
    const BindingType* colour = server.FindTypeByName("FakeColour");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(outer->size, 24u);
    EXPECT_EQ(outer->description, "The record FakeOuter");
    ASSERT_EQ(outer->fields.size(), 3u);
    EXPECT_EQ(outer->fields[0].type.kind, BindingTypeKind::Struct);
    EXPECT_EQ(outer->fields[0].type.declaration, inner);
    EXPECT_EQ(outer->fields[1].type.elementKind, BindingTypeKind::Enum);
    EXPECT_EQ(outer->fields[1].type.declaration, colour);
    EXPECT_EQ(outer->fields[2].offset, 20u);
    EXPECT_EQ(outer->fields[2].type.declaration, nullptr);
    EXPECT_TRUE(colour->isEnum);
    ASSERT_EQ(colour->values.size(), 2u);
    EXPECT_EQ(colour->values.at("Blue").number, 2);
    // The plug-in's types are not native types of the server.
    EXPECT_EQ(server.FindType(StaticType::Id<void>()), nullptr);
    // The server keeps its own declaration of a taken name.
    EXPECT_EQ(server.FindTypeByName("FakeTaken")->size, 8u);

    const BindingEvent* changed = server.FindEvent("OnFakeChanged");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->payloadType, outer);
    EXPECT_EQ(changed->description, "The event OnFakeChanged");
    EXPECT_EQ(changed->tags, std::vector<std::string>{"fake"});
    ASSERT_NE(server.FindEvent("OnFakeUntyped"), nullptr);
    EXPECT_EQ(server.FindEvent("OnFakeUntyped")->payloadType, nullptr);
}

TEST_F(PluginBindingModuleTest, CopiesRouteOfEachFunction) {
    struct Row {
        const char* label;
        int32_t method;
        const char* verb;
        std::vector<int32_t> locations;
        int32_t expectedMethod;
        std::string expectedVerb;
        std::vector<int32_t> expectedLocations;
    };
    const std::vector<Row> rows = {
        {"plain get", kHttpMethodGet, nullptr, {2, 1}, kHttpMethodGet, "", {2, 1}},
        {"location 7 becomes any", kHttpMethodPost, nullptr, {1, 7, 5}, kHttpMethodPost, "", {1, 0, 5}},
        {"negative location", kHttpMethodPut, nullptr, {-1}, kHttpMethodPut, "", {0}},
        {"other verb without text", kHttpMethodOther, nullptr, {}, kHttpMethodOther, "", {}},
        {"other verb with text", kHttpMethodOther, "PURGE", {}, kHttpMethodOther, "PURGE", {}},
        {"verb text ignored for a known method", kHttpMethodDelete, "PURGE", {}, kHttpMethodDelete, "", {}},
        {"method out of range", 12, nullptr, {}, kHttpMethodNone, "", {}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        FakeFunction function;
        function.name = "FakeRoute" + std::to_string(i);
        function.path = "/fake/v1/route" + std::to_string(i);
        function.method = rows[i].method;
        function.verb = rows[i].verb;
        for (size_t a = 0; a < rows[i].locations.size(); ++a) {
            function.arguments.push_back({"arg" + std::to_string(a), BindingTypeKind::String, "", false,
                                          rows[i].locations[a]});
        }
        plugin.AddFunction(function);
    }
    auto module = AddPluginDeclarations(server, plugin.Root());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        BindingFunction* function = server.FindFunction("FakeRoute" + std::to_string(i));
        ASSERT_NE(function, nullptr);
        RemotingFunctionInfo* info = server.FindFunctionInfo(function);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->path, "/fake/v1/route" + std::to_string(i));
        EXPECT_EQ(info->httpMethod, rows[i].expectedMethod);
        EXPECT_EQ(info->customMethod, rows[i].expectedVerb);
        EXPECT_EQ(info->argumentLocations, rows[i].expectedLocations);
        EXPECT_EQ(info->caller->GetRequestType(), StaticType::Id<RemotingRequest>());
    }
}

TEST_F(PluginBindingModuleTest, CopiesDescriptorTagsPrivilegeAndAuthorisation) {
    RemotingRegistrationContext context;
    context.requiredPrivilege = 9;
    context.authorisationEntries = {{"server.scope"}};
    server.SetRegistrationContext(context);
    plugin.AddRecord("FakeItem", 8, {});
    FakeFunction function;
    function.name = "GetFakeV1Items";
    function.path = "/fake/v1/items/{id}/";
    function.privilege = 2;
    function.tags = {"Plugin fake", "", "items"};
    function.authorisation = {{"fake.read", "fake.list"}, {"admin"}};
    function.arguments = {{"id", BindingTypeKind::UInt32, "", false, 2},
                          {"filter", BindingTypeKind::Struct, "FakeItem", true, 1}};
    function.resultKind = BindingTypeKind::Vector;
    function.resultType = "FakeItem";
    plugin.AddFunction(function);
    auto module = AddPluginDeclarations(server, plugin.Root());

    BindingFunction* copied = server.FindFunction("GetFakeV1Items");
    ASSERT_NE(copied, nullptr);
    const RemotingFunctionInfo* info = server.FindFunctionInfo(copied);
    EXPECT_EQ(info->path, "/fake/v1/items/{id}/");
    EXPECT_EQ(info->requiredPrivilege, 2);
    const std::vector<std::vector<std::string>> expectedAuthorisation = {
        {"server.scope"}, {"fake.read", "fake.list"}, {"admin"}};
    EXPECT_EQ(info->authorisation, expectedAuthorisation);
    const std::vector<std::string> expectedTags = {kRemotingBindingModuleTag, "Plugin fake", "items"};
    EXPECT_EQ(copied->tags, expectedTags);
    EXPECT_EQ(copied->nameSpace, "Fake");
    EXPECT_EQ(copied->description, "Help of GetFakeV1Items");
    EXPECT_EQ(copied->help, "Remarks of GetFakeV1Items");
    EXPECT_TRUE(copied->threadSafe);
    ASSERT_EQ(copied->arguments.size(), 2u);
    EXPECT_EQ(copied->arguments[0].name, "id");
    EXPECT_EQ(copied->arguments[0].description, "About id");
    EXPECT_EQ(copied->arguments[0].type.kind, BindingTypeKind::UInt32);
    EXPECT_FALSE(copied->arguments[0].optional);
    EXPECT_TRUE(copied->arguments[1].optional);
    EXPECT_EQ(copied->arguments[1].type.declaration, server.FindTypeByName("FakeItem"));
    EXPECT_EQ(copied->result.kind, BindingTypeKind::Vector);
    EXPECT_EQ(copied->result.declaration, server.FindTypeByName("FakeItem"));
}

TEST_F(PluginBindingModuleTest, FirstPluginKeepsASharedFunctionName) {
    FakeFunction first;
    first.name = "FakeShared";
    plugin.AddFunction(first);
    FakePluginExport second;
    FakeFunction other = first;
    other.userData = "plug-in B";
    other.path = "/other/v1/path";
    second.AddFunction(other);

    const int32_t before = server.GetServerRevision();
    auto moduleA = AddPluginDeclarations(server, plugin.Root());
    auto moduleB = AddPluginDeclarations(server, second.Root());
    EXPECT_GT(server.GetServerRevision(), before);

    EXPECT_EQ(Member(Call("FakeShared"), "user"), "plug-in A");
    EXPECT_EQ(server.FindFunctionInfo(server.FindFunction("FakeShared"))->path, "");
    // Retiring the plug-in that serves the name leaves no one to serve it.
    moduleA->Retire();
    const RemotingResult gone = Call("FakeShared");
    EXPECT_FALSE(gone.IsOk());
    EXPECT_EQ(gone.GetErrorMessage(), kFunctionNoLongerAvailable);
}

TEST_F(PluginBindingModuleTest, CallCarriesArgumentsAndHeadersOnlyFromHttp) {
    FakeFunction echo;
    echo.name = "FakeEcho";
    echo.arguments = {{"text", BindingTypeKind::String, "", false, 0}, {"count", BindingTypeKind::Int64, "", false, 0}};
    plugin.AddFunction(echo);
    auto module = AddPluginDeclarations(server, plugin.Root());
    NamedTransport http(server, "HTTP/1.1");
    NamedTransport websocket(server, "WebSocket");
    const RemotingStringMap headers = {{"accept", "application/json"}, {"x-fake", "1"}};

    struct Row {
        const char* label;
        RemotingTransport* transport;
        int64_t expectedHeaders;
    };
    for (const Row& row : {Row{"HTTP", &http, 2}, Row{"WebSocket", &websocket, 0}, Row{"no transport", nullptr, 0}}) {
        SCOPED_TRACE(row.label);
        BindingProperty count;
        count.SetSigned(42);
        const RemotingResult result = Call("FakeEcho", {Text("hello"), count}, row.transport, headers);
        ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
        EXPECT_EQ(result.value.GetMember("headerCount").GetSignedOr(-1), row.expectedHeaders);
        EXPECT_EQ(Member(result, "path"), "/fake/v1/echo?x=1");
        EXPECT_EQ(result.value.GetMember("method").GetSignedOr(-1), kHttpMethodPost);
        EXPECT_EQ(result.value.GetMember("requestId").GetUnsignedOr(0), 77u);
        EXPECT_EQ(Member(result, "user"), "plug-in A");
        EXPECT_EQ(StringOf(result.value.GetMember("args").GetMember("text")), "hello");
        EXPECT_EQ(result.value.GetMember("args").GetMember("count").GetSignedOr(0), 42);
        EXPECT_TRUE(result.value.GetMember("bodyIsNull").GetBoolOr(false));
    }
    const RemotingResult overHttp = Call("FakeEcho", {Text("x")}, &http, headers);
    EXPECT_EQ(StringOf(overHttp.value.GetMember("headers").GetMember("x-fake")), "1");

    // Without a transport's request the call still reaches the plug-in, with an empty path.
    const BindingResult direct = server.CallFunction(*server.FindFunction("FakeEcho"), nullptr, nullptr);
    ASSERT_TRUE(direct.IsOk());
    EXPECT_EQ(StringOf(direct.value.GetMember("path")), "");
}

TEST_F(PluginBindingModuleTest, FailedResultCarriesStatusFormatEncodingAndHeaders) {
    FakeFunction failing;
    failing.name = "FakeFail";
    failing.entry = &FailEntry;
    plugin.AddFunction(failing);
    auto module = AddPluginDeclarations(server, plugin.Root());

    const RemotingResult result = Call("FakeFail");
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetErrorMessage(), "The fake plug-in refused");
    EXPECT_EQ(result.GetResponseInfo().statusCode, 409);
    EXPECT_TRUE(result.GetFormatOverride().engaged);
    EXPECT_EQ(result.GetFormatOverride().format, RemotingSerializedFormat::Yaml);
    EXPECT_EQ(result.GetResponseInfo().contentEncoding, "gzip");
    EXPECT_EQ(result.GetResponseInfo().headers.at("x-fake"), "yes");
}

TEST_F(PluginBindingModuleTest, BodyStreamReadsUntilTheModuleRetires) {
    FakeFunction streaming;
    streaming.name = "FakeStream";
    streaming.entry = &StreamEntry;
    plugin.AddFunction(streaming);
    auto module = AddPluginDeclarations(server, plugin.Root());
    const int releasedBefore = bodiesReleased.load();

    RemotingResult first = Call("FakeStream");
    ASSERT_TRUE(first.IsOk());
    ASSERT_NE(first.GetBodyStream(), nullptr);
    EXPECT_EQ(first.GetBodyStream()->GetExpectedSize(), 19u);
    EXPECT_EQ(first.GetResponseInfo().contentEncoding, "");
    char buffer[8];
    size_t count = sizeof(buffer);
    bool more = false;
    ASSERT_TRUE(first.GetBodyStream()->Read(buffer, count, more, 0));
    EXPECT_EQ(std::string(buffer, count), "streamed");
    EXPECT_TRUE(more);

    RemotingResult second = Call("FakeStream");
    module->Retire();
    // Once the module is gone a read fails without calling into the plug-in.
    count = sizeof(buffer);
    EXPECT_FALSE(second.GetBodyStream()->Read(buffer, count, more, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(more);
    first.SetBodyStream(nullptr);
    second.SetBodyStream(nullptr);
    EXPECT_EQ(bodiesReleased.load() - releasedBefore, 2);
}

TEST_F(PluginBindingModuleTest, RetireWaitsForCallsInsideAndTurnsNewOnesAway) {
    EntryGate gate;
    entryGate = &gate;
    FakeFunction blocking;
    blocking.name = "FakeBlock";
    blocking.entry = &BlockingEntry;
    plugin.AddFunction(blocking);
    FakeFunction echo;
    echo.name = "FakeEcho";
    plugin.AddFunction(echo);
    auto module = AddPluginDeclarations(server, plugin.Root());

    auto inFlight = std::async(std::launch::async, [this] { return Call("FakeBlock"); });
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(gate.mutex);
        return gate.inside == 1;
    }));
    EXPECT_EQ(module->CallsInFlight(), 1);
    auto retiring = std::async(std::launch::async, [&] { module->Retire(); });

    // Retirement turns away new calls of every function of the module while the first one is
    // still inside the plug-in.
    ASSERT_TRUE(WaitFor([&] { return !Call("FakeEcho").IsOk(); }));
    const RemotingResult refused = Call("FakeBlock");
    EXPECT_EQ(refused.GetErrorMessage(), kFunctionNoLongerAvailable);
    EXPECT_EQ(refused.GetResponseInfo().statusCode, 404);
    EXPECT_EQ(retiring.wait_for(0s), std::future_status::timeout);

    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_EQ(retiring.wait_for(10s), std::future_status::ready);
    const RemotingResult finished = inFlight.get();
    EXPECT_TRUE(finished.IsOk());
    EXPECT_EQ(StringOf(finished.value), "released");
    EXPECT_TRUE(module->IsRetired());
    EXPECT_EQ(gate.inside, 1);
    entryGate = nullptr;
}

TEST_F(PluginBindingModuleTest, RetireEndsUnderSteadyCalls) {
    FakeFunction quick;
    quick.name = "FakeQuick";
    quick.entry = &QuickEntry;
    plugin.AddFunction(quick);
    auto module = AddPluginDeclarations(server, plugin.Root());
    quickCalls = 0;
    retiredReturned = false;
    callsAfterRetire = 0;

    std::atomic<bool> stop{false};
    std::atomic<int64_t> refusedAfterRetire{0};
    std::atomic<int64_t> wrongAfterRetire{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                const bool retiredBefore = retiredReturned.load();
                const RemotingResult result = Call("FakeQuick");
                if (retiredBefore) {
                    if (!result.IsOk() && result.GetErrorMessage() == kFunctionNoLongerAvailable &&
                        result.GetResponseInfo().statusCode == 404) {
                        ++refusedAfterRetire;
                    } else {
                        ++wrongAfterRetire;
                    }
                }
            }
        });
    }
    ASSERT_TRUE(WaitFor([] { return quickCalls.load() > 200; }));
    auto retiring = std::async(std::launch::async, [&] {
        module->Retire();
        retiredReturned = true;
    });
    const bool finished = retiring.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(finished) << "retirement did not end while calls kept coming";
    EXPECT_TRUE(WaitFor([&] { return refusedAfterRetire.load() > 50; }));
    stop = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    if (!finished) {
        retiring.wait();
    }
    EXPECT_EQ(callsAfterRetire.load(), 0);
    EXPECT_EQ(wrongAfterRetire.load(), 0);
}

TEST(RemotingBindingRecordsTest, ReleaseFreesWhatTheRecordOwnsAndZeroesIt) {
    RemotingBindingResult record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    BindingProperty value;
    value["list"][2].SetString("deep");
    ConvertToCBindingProperty(record.status.value, value, nullptr);
    SetErrorText(record.status, "owned error");
    record.contentEncoding.Set(kRemotingBindingEmptyText);
    ReleaseRemotingBindingResult(&record);
    const RemotingBindingResult zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof(record)), 0);
    ReleaseRemotingBindingResult(&record);  // a second release finds nothing to free
    ReleaseRemotingBindingResult(nullptr);
}

}  // namespace
}  // namespace Vesk
