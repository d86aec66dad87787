// The typed request family of a module against a recording core: values, error replies, bodies
// that do not convert, streamed replies, and the release of every reply exactly once.
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "plugin-manager/testing/module_test_plugin.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {
namespace {

using Testing::ModuleFixture;
using Testing::RecordingCore;
using Testing::TestItem;
using Testing::UndeclaredItem;

// Counts the release and close calls of every reply the fake answers.
struct Counters {
    static inline int releases = 0;
    static inline int closes = 0;
};

void CountingRelease(RemotingBindingResult* result)
{
    ++Counters::releases;
    ReleaseRemotingBindingResult(result);
}

// A scripted stream: each step gives some bytes and whether more follows, or fails.
struct ScriptedStream {
    struct Step {
        std::string bytes;
        bool more = false;
        bool fail = false;
    };
    std::deque<Step> steps;
    bool endless = false;  // answers 0 bytes with "more" for ever once the steps are used up
};

bool ScriptedRead(void* context, void* buffer, uint64_t* count, uint8_t* end, uint32_t)
{
    auto* stream = static_cast<ScriptedStream*>(context);
    if (stream->steps.empty()) {
        *count = 0;
        *end = stream->endless ? 0 : 1;
        return true;
    }
    ScriptedStream::Step step = stream->steps.front();
    stream->steps.pop_front();
    if (step.fail)
        return false;
    std::memcpy(buffer, step.bytes.data(), step.bytes.size());
    *count = step.bytes.size();
    *end = step.more ? 0 : 1;
    return true;
}

void ScriptedClose(void*)
{
    ++Counters::closes;
}

class RequestTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        Counters::releases = 0;
        Counters::closes = 0;
        Connect();
    }
    // Answers every request with the value, or a stream, with the counting release.
    void AnswerWith(const BindingProperty& value)
    {
        core.onRequest = [value](RemotingBindingResult* result, const RemotingBindingRequest*) {
            RecordingCore::AnswerValue(result, value);
            result->release.Set(&CountingRelease);
        };
    }
    void AnswerWithError(int32_t status, const std::string& message)
    {
        core.onRequest = [status, message](RemotingBindingResult* result, const RemotingBindingRequest*) {
            RecordingCore::AnswerError(result, status, message);
            result->release.Set(&CountingRelease);
        };
    }
    void AnswerWithStream(ScriptedStream& stream, uint64_t size)
    {
        core.onRequest = [&stream, size](RemotingBindingResult* result, const RemotingBindingRequest*) {
            RecordingCore::AnswerValue(result, BindingProperty());
            result->release.Set(&CountingRelease);
            result->bodyRead.Set(&ScriptedRead);
            result->bodyRelease.Set(&ScriptedClose);
            result->bodyUserData.Set(&stream);
            result->bodySize.Set(size);
        };
    }
};

TEST_F(RequestTest, ValuesErrorsAndConversionFailuresReleaseTheReplyOnce)
{
    const std::string url = "/test-unit/v1/items/1";
    {
        SCOPED_TRACE("a value converted to the caller's type");
        AnswerWith(ModuleFixture::ItemValue("one", 2));
        auto item = plugin->RequestLocal<TestItem>(kHttpMethodGet, url);
        ASSERT_FALSE(item.IsFailed()) << item.GetFailure().GetMessage();
        EXPECT_EQ(item->name, "one");
        EXPECT_EQ(item->count, 2);
        EXPECT_EQ(Counters::releases, 1);
    }
    {
        SCOPED_TRACE("an error reply keeps its status");
        AnswerWithError(404, "no such item");
        auto value = plugin->RequestLocal<BindingProperty>(kHttpMethodGet, url);
        ASSERT_TRUE(value.IsFailed());
        EXPECT_EQ(value.GetFailure().GetCode(), 404);
        EXPECT_STREQ(value.GetFailure().GetMessage(), "Error response for GET /test-unit/v1/items/1: no such item");
        EXPECT_EQ(Counters::releases, 2);
    }
    {
        SCOPED_TRACE("a reply that does not fit the caller's type");
        AnswerWith(Text("not a record"));
        auto item = plugin->RequestLocal<TestItem>(kHttpMethodGet, url);
        ASSERT_TRUE(item.IsFailed());
        EXPECT_EQ(item.GetFailure().GetCode(), 0);
        EXPECT_EQ(std::string(item.GetFailure().GetMessage()).rfind("Error converting response for GET " + url + ": ", 0),
                  0u)
            << item.GetFailure().GetMessage();
        EXPECT_EQ(Counters::releases, 3);
    }
    {
        SCOPED_TRACE("a body sent and its reply left unread");
        AnswerWith(Text("ok"));
        EXPECT_FALSE(plugin->SendLocalRequestVoid(kHttpMethodPost, url, TestItem{"sent", 9}).IsFailed());
        ASSERT_EQ(core.requestBodies.size(), 1u);
        EXPECT_EQ(core.requestBodies[0].GetMember("name").ToString(), "sent");
        EXPECT_EQ(Counters::releases, 4);
    }
    {
        SCOPED_TRACE("text and map bodies");
        std::unordered_map<std::string, std::string> map{{"k", "v"}};
        EXPECT_FALSE(plugin->SendLocalRequestVoid(kHttpMethodPut, url, std::string("text")).IsFailed());
        EXPECT_FALSE(plugin->SendLocalRequestVoid(kHttpMethodPut, url, map).IsFailed());
        ASSERT_EQ(core.requestBodies.size(), 3u);
        EXPECT_EQ(core.requestBodies[1].ToString(), "text");
        EXPECT_EQ(core.requestBodies[2].GetMember("k").ToString(), "v");
        EXPECT_EQ(Counters::releases, 6);
    }
}

TEST_F(RequestTest, ABodyThatDoesNotConvertIsNeverSent)
{
    AnswerWith(Text("ok"));
    const auto sent = plugin->SendLocalRequestVoid(kHttpMethodPost, "/test-unit/v1/odd", UndeclaredItem{1});
    ASSERT_TRUE(sent.IsFailed());
    EXPECT_EQ(sent.GetFailure().GetCode(), 400);
    EXPECT_STREQ(sent.GetFailure().GetMessage(),
                 "Request not sent: Error converting parameters for POST /test-unit/v1/odd: Couldn't convert native value "
                 "because it's an unregistered structure.");
    EXPECT_TRUE(core.requests.empty());
    EXPECT_EQ(Counters::releases, 0);
}

TEST_F(RequestTest, StreamedReplies)
{
    const std::string url = "/test-unit/v1/stream";
    {
        SCOPED_TRACE("one full chunk, a short one announcing more (one yield), then an empty end");
        ScriptedStream stream;
        std::string json = "\"" + std::string(4100, 'a') + "\"";
        stream.steps = {{json.substr(0, 4096), true, false}, {json.substr(4096), true, false}, {"", false, false}};
        AnswerWithStream(stream, json.size());
        core.yields = 0;
        auto value = plugin->RequestLocal<BindingProperty>(kHttpMethodGet, url);
        ASSERT_FALSE(value.IsFailed()) << value.GetFailure().GetMessage();
        EXPECT_EQ(value->ToString().size(), 4100u);
        EXPECT_EQ(core.yields, 1);
        EXPECT_EQ(Counters::closes, 1);
        EXPECT_EQ(Counters::releases, 1);
    }
    struct Row {
        const char* label;
        std::deque<ScriptedStream::Step> steps;
        bool endless;
    } rows[] = {
        {"the second chunk fails", {{std::string(4096, ' '), true, false}, {"", false, true}}, false},
        {"empty reads that keep announcing more", {{"[1", true, false}}, true},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.label);
        Counters::closes = 0;
        Counters::releases = 0;
        ScriptedStream stream;
        stream.steps = row.steps;
        stream.endless = row.endless;
        AnswerWithStream(stream, 0);
        auto value = plugin->RequestLocal<BindingProperty>(kHttpMethodGet, url);
        ASSERT_TRUE(value.IsFailed());
        EXPECT_EQ(value.GetFailure().GetCode(), 0);
        EXPECT_STREQ(value.GetFailure().GetMessage(),
                     "Error reading streamed response for GET /test-unit/v1/stream: Stream read error");
        EXPECT_EQ(Counters::closes, 1);
        EXPECT_EQ(Counters::releases, 1);
    }
}

TEST_F(RequestTest, ReadingAStreamByHand)
{
    ScriptedStream stream;
    stream.steps = {{std::string(4096, 'x'), true, false}, {std::string(4096, 'y'), true, false}, {"", false, true}};
    AnswerWithStream(stream, 3 * 4096);
    {
        LocalReply reply;
        ASSERT_FALSE(plugin->SendLocalRequestRaw(*reply, kHttpMethodGet, "/test-unit/v1/stream").IsFailed());
        std::unique_ptr<ResponseStream> taken = AppModule::TakeResponseStream(*reply);
        const auto bytes = plugin->ReadStream(*taken);
        ASSERT_TRUE(bytes.IsFailed());
        EXPECT_STREQ(bytes.GetFailure().GetMessage(), "Stream read error at offset 8192");
        EXPECT_EQ(Counters::closes, 0);  // the taken stream closes it, not the reply
    }
    EXPECT_EQ(Counters::closes, 1);
    EXPECT_EQ(Counters::releases, 1);

    ScriptedStream text;
    text.steps = {{"abc", true, false}, {"def", false, false}};
    AnswerWithStream(text, 6);
    LocalReply reply;
    ASSERT_FALSE(plugin->SendLocalRequestRaw(*reply, kHttpMethodGet, "/test-unit/v1/stream").IsFailed());
    auto taken = AppModule::TakeResponseStream(*reply);
    EXPECT_EQ(*plugin->ReadStreamAsString(*taken), "abcdef");
}

TEST_F(RequestTest, LauncherHostedRequestsGoTheirOwnWay)
{
    AnswerWith(ModuleFixture::ItemValue("ext", 1));
    auto value = plugin->ExternalPluginGet("/ext-chat/v1/me");
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(core.requests, std::vector<std::string>{"external 2 /ext-chat/v1/me"});
    EXPECT_EQ(Counters::releases, 1);
    auto typed = plugin->RequestExternalPlugin<TestItem>(kHttpMethodGet, "/ext-chat/v1/me", {{"name", "value"}});
    EXPECT_EQ(typed->name, "ext");
}

TEST(CoreApiResultStatusTest, KnownStatusesStayOthersBecomeOne)
{
    const int32_t rows[][2] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 1}, {-2, 1}, {100, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(CoreApiResultStatus(row[0]), row[1]);
    }
}

}  // namespace
}  // namespace Vesk::Client
