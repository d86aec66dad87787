#include "modules/telemetry/event_collector.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/curl_library.h"
#include "test-support/capture_server.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;

CollectedEvent MakeEvent(const std::string& name, uint64_t timestamp, BindingProperty data)
{
    CollectedEvent event;
    event.name = name;
    event.timestampMs = timestamp;
    event.data = std::move(data);
    return event;
}

TEST(CollectedEventsJson, ExactBodyBytes)
{
    BindingProperty kinds = BindingProperty::NewStructure();
    kinds["b"].SetBool(true);
    kinds["f"].SetFloat(1.5);
    kinds["n"].SetSigned(-5);
    kinds["u"].SetUnsigned(7);
    kinds["z"];  // empty
    BindingProperty nested = BindingProperty::NewStructure();
    nested["s"].MakeStructure();
    nested["s"]["a"].SetSigned(1);
    BindingProperty text = BindingProperty::NewStructure();
    text["t"].SetString(std::string("\x01\t\"\xC3\xA9\\", 6));

    struct Case {
        const char* name;
        std::vector<CollectedEvent> batch;
        std::string body;
    };
    std::vector<Case> cases;
    cases.push_back({"empty batch", {}, "[]"});
    {
        std::vector<CollectedEvent> batch;
        batch.push_back(MakeEvent("e", 12, kinds));
        cases.push_back({"kinds", std::move(batch),
                         R"([{"messageType":"e","timestamp":"12","application":"app","b":"true","f":"1.500000",)"
                         R"("n":"-5","u":"7","z":""}])"});
    }
    {
        std::vector<CollectedEvent> batch;
        batch.push_back(MakeEvent("s", 1, nested));
        cases.push_back({"structure as escaped JSON", std::move(batch),
                         R"([{"messageType":"s","timestamp":"1","application":"app","s":"{\"a\":1}"}])"});
    }
    {
        std::vector<CollectedEvent> batch;
        batch.push_back(MakeEvent("x", 1, text));
        batch.push_back(MakeEvent("y", 2, BindingProperty()));
        cases.push_back({"escapes and two events", std::move(batch),
                         "[{\"messageType\":\"x\",\"timestamp\":\"1\",\"application\":\"app\",\"t\":\"\\u0001\\t\\\"\xC3\xA9\\\\\"},"
                         "{\"messageType\":\"y\",\"timestamp\":\"2\",\"application\":\"app\"}]"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteCollectedEventsJson(c.batch, "app"), c.body);
    }
}

TEST(CollectedEventsJson, EscapesEveryControlByte)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\b", "\\b"}, {"\f", "\\f"}, {"\n", "\\n"}, {"\r", "\\r"}, {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001F"}, {"\x7f", "\x7f"}, {"\xff", "\xff"},
    };
    for (const Case& c : cases) {
        std::string out;
        EscapeJsonText(c.in, out);
        EXPECT_EQ(out, c.out);
    }
}

// A sender that records batches; its Init and Send outcomes are set by the test.
class FakeSender final : public EventSender {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::vector<std::string>> batches;
        bool initOk = true;
        bool sendOk = true;
    };
    explicit FakeSender(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
    bool Init(int32_t) override { return shared->initOk; }
    void Shutdown() override {}
    bool IsReady() override { return true; }
    bool Send(const std::vector<CollectedEvent>& batch, const std::string&, const std::string&) override
    {
        std::lock_guard lock(shared->mutex);
        std::vector<std::string> names;
        for (const CollectedEvent& event : batch)
            names.push_back(event.name);
        shared->batches.push_back(names);
        return shared->sendOk;
    }
    std::shared_ptr<Shared> shared;
};

EventCollectorConfig ManualConfig()
{
    EventCollectorConfig config;
    config.useSenderThread = false;  // the test drives the flush checks
    config.applicationName = "app";
    config.maxQueuedEvents = 3;
    config.flushIntervalSeconds = 5;
    return config;
}

TEST(EventCollector, FlushRulesUnderAnInjectedClock)
{
    auto shared = std::make_shared<FakeSender::Shared>();
    uint64_t now = 1'000'000;
    EventCollector collector(ManualConfig(), [](const std::string&) {});
    collector.SetClockForTesting([&]() { return now; });
    ASSERT_TRUE(collector.Start(std::make_unique<FakeSender>(shared)));

    collector.Flush(false);  // nothing queued: nothing sent
    EXPECT_TRUE(shared->batches.empty());

    auto first = collector.Queue("a", BindingProperty());
    collector.Flush(false);  // the first non-empty check sends at once
    ASSERT_EQ(shared->batches.size(), 1u);
    EXPECT_TRUE(first.get().HasValue());

    now += 4000;  // within the interval, below the count: waits
    collector.Queue("b", BindingProperty());
    collector.Flush(false);
    EXPECT_EQ(shared->batches.size(), 1u);
    now += 1001;  // the interval has passed
    collector.Flush(false);
    ASSERT_EQ(shared->batches.size(), 2u);
    EXPECT_EQ(shared->batches[1], std::vector<std::string>{"b"});

    // Three waiting events send at once, within the interval.
    for (const char* name : {"c", "d", "e"})
        collector.Queue(name, BindingProperty());
    collector.Flush(false);
    ASSERT_EQ(shared->batches.size(), 3u);
    EXPECT_EQ(shared->batches[2].size(), 3u);

    // A failed batch fails each of its futures and is not sent again.
    shared->sendOk = false;
    auto failed = collector.Queue("f", BindingProperty());
    collector.Flush(true);
    CollectorOutcome outcome = failed.get();
    ASSERT_TRUE(outcome.IsFailed());
    EXPECT_STREQ(outcome.GetFailure().GetMessage(), "Failed to send event.");
    collector.Flush(true);
    EXPECT_EQ(shared->batches.size(), 4u);
}

TEST(EventCollector, QueueIsCapped)
{
    auto shared = std::make_shared<FakeSender::Shared>();
    EventCollectorConfig config = ManualConfig();
    config.queueLimit = 2;
    EventCollector collector(config, [](const std::string&) {});
    ASSERT_TRUE(collector.Start(std::make_unique<FakeSender>(shared)));
    collector.Queue("a", BindingProperty());
    collector.Queue("b", BindingProperty());
    CollectorFuture refused = collector.Queue("c", BindingProperty());
    ASSERT_EQ(refused.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(refused.get().IsFailed());
    collector.Flush(true);
    ASSERT_EQ(shared->batches.size(), 1u);
    EXPECT_EQ(shared->batches[0], (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collector.Queue("d", BindingProperty()).wait_for(0s) != std::future_status::ready);
}

TEST(EventCollector, NotConnectedFailsQueuedAndNewEvents)
{
    auto shared = std::make_shared<FakeSender::Shared>();
    shared->initOk = false;
    EventCollectorConfig config = ManualConfig();
    config.useSenderThread = true;
    config.tickMilliseconds = 20;
    auto collector = std::make_unique<EventCollector>(config, [](const std::string&) {});
    auto early = collector->Queue("early", BindingProperty());
    ASSERT_TRUE(collector->Start(std::make_unique<FakeSender>(shared)));
    ASSERT_EQ(early.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(early.get().IsFailed());
    ASSERT_TRUE(Testing::WaitFor([&]() { return !collector->IsConnected(); }));
    auto late = collector->Queue("late", BindingProperty());
    ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
    CollectorOutcome outcome = late.get();
    ASSERT_TRUE(outcome.IsFailed());
    EXPECT_STREQ(outcome.GetFailure().GetMessage(), "Failed to queue event because collector not connected");
    collector.reset();
    EXPECT_TRUE(shared->batches.empty());
}

TEST(EventCollector, ShutdownSendsWhatIsLeftAndLogsIt)
{
    auto shared = std::make_shared<FakeSender::Shared>();
    std::vector<std::string> lines;
    {
        EventCollectorConfig config = ManualConfig();
        config.maxQueuedEvents = 300;
        uint64_t now = 10'000;
        EventCollector collector(config, [&](const std::string& line) { lines.push_back(line); });
        collector.SetClockForTesting([&]() { return now; });
        ASSERT_TRUE(collector.Start(std::make_unique<FakeSender>(shared)));
        collector.Queue("x", BindingProperty());
        collector.Flush(false);
        for (const char* name : {"a", "b", "c"})
            collector.Queue(name, BindingProperty());
    }
    ASSERT_EQ(shared->batches.size(), 2u);
    EXPECT_EQ(shared->batches[1], (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "EventCollector: 3 events remaining after thread join");
    EXPECT_EQ(lines[1].rfind("Shut down EventCollector in ", 0), 0u);
    EXPECT_NE(lines[1].find("milliseconds"), std::string::npos);
}

TEST(EventCollector, PostsJsonToTheCollectionServiceOverTls)
{
    Testing::CaptureServer capture;
    EventCollectorConfig config;
    config.applicationName = "app";
    config.tickMilliseconds = 50;
    EventCollector collector(config, [](const std::string&) {});
    ASSERT_TRUE(collector.Start(HttpEventSenderConfig{capture.Url(), Testing::CaptureServer::CaPem()}));
    BindingProperty data = BindingProperty::NewStructure();
    data["k"].SetString("v");
    auto sent = collector.Queue("name", data);
    ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(sent.get().HasValue());
    ASSERT_EQ(capture.Count(), 1u);
    const Testing::CapturedRequest request = capture.Requests()[0];
    EXPECT_EQ(request.head.rfind("POST /messages HTTP/1.1\r\n", 0), 0u) << request.head;
    EXPECT_NE(request.head.find("Content-Type: application/json\r\n"), std::string::npos) << request.head;
    EXPECT_EQ(request.head.find("x-www-form-urlencoded"), std::string::npos);
    EXPECT_NE(request.head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(request.body.rfind("[{\"messageType\":\"name\",\"timestamp\":\"", 0), 0u) << request.body;
    EXPECT_NE(request.body.find("\"application\":\"app\",\"k\":\"v\"}]"), std::string::npos) << request.body;
}

TEST(EventCollector, UntrustedServerAndErrorStatusFailTheBatch)
{
    // Without the test authority the peer is not trusted; a status of 400 or more fails too.
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "status 500" : "untrusted");
        Testing::CaptureServer capture(trusted ? 500 : 200);
        EventCollectorConfig config;
        config.tickMilliseconds = 50;
        EventCollector collector(config, [](const std::string&) {});
        ASSERT_TRUE(collector.Start(
            HttpEventSenderConfig{capture.Url(), trusted ? Testing::CaptureServer::CaPem() : std::string()}));
        auto sent = collector.Queue("name", BindingProperty());
        ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(sent.get().IsFailed());
    }
}

// A sink that records what reaches it.
class RecordingSink final : public TelemetryEventSink {
public:
    CollectorFuture SendCollectorEvent(const std::string& eventName, const EventStringMap& data) override
    {
        names.push_back(eventName);
        maps.push_back(data);
        std::promise<CollectorOutcome> promise;
        promise.set_value(CollectorOutcome());
        return promise.get_future();
    }
    void SendDataApiEvent(const std::string& eventName, const EventStringMap& data) override
    {
        names.push_back("dataapi:" + eventName);
        maps.push_back(data);
    }
    std::vector<std::string> names;
    std::vector<EventStringMap> maps;
};

TEST(TelemetryEventBuilder, CommonDataGroupsAndCollisions)
{
    struct Case {
        const char* group;
        const char* commonKey;
        const char* storedKey;
        const char* eventKey;
        bool collides;
    };
    const Case cases[] = {
        {"common", "region", "common.region", "common.region", true},
        {"common", "region", "common.region", "region", false},
        {"", "patcher", "patcher", "patcher", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.eventKey);
        RecordingSink inner;
        TelemetryEventBuilder builder(&inner, "pre__", "api__", c.group);
        builder.SetCommonData(c.commonKey, "old");
        builder.SetCommonData(c.commonKey, "common-value");
        EXPECT_EQ(builder.CommonData().size(), 1u);
        EXPECT_EQ(builder.CommonData().count(c.storedKey), 1u);
        (void)builder.SendCollectorEvent("ev", {{c.eventKey, "event-value"}});
        builder.SendDataApiEvent("ev", {{c.eventKey, "event-value"}});
        ASSERT_EQ(inner.names, (std::vector<std::string>{"pre__ev", "dataapi:api__ev"}));
        for (const EventStringMap& map : inner.maps) {
            EXPECT_EQ(map.at(c.storedKey), "common-value");
            EXPECT_EQ(map.size(), c.collides ? 1u : 2u);
        }
    }
}

TEST(EventCollectorSink, LogTextAndFailedQueue)
{
    EXPECT_EQ(EventDataToLogText({{"a", "1"}, {"common.x", "2"}}), "a=1");
    EventCollectorSink sink(nullptr);  // no collector: the event fails at once
    CollectorFuture future = sink.SendCollectorEvent("e", {{"k", "v"}});
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(future.get().IsFailed());
}

// Without libcurl a batch fails like an unreachable service: the events are answered, never
// left waiting, and the collector keeps going.
TEST(EventCollector, WithoutLibcurlBatchesFailAndNothingIsSent)
{
    Detail::ResetCurlLibraryForTesting("libcurl-missing.so.0");
    Testing::CaptureServer capture;
    {
        EventCollectorConfig config;
        config.applicationName = "app";
        config.tickMilliseconds = 50;
        config.maxQueuedEvents = 1;
        EventCollector collector(config, [](const std::string&) {});
        ASSERT_TRUE(collector.Start(HttpEventSenderConfig{capture.Url(), Testing::CaptureServer::CaPem()}));
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto sent = collector.Queue("name", BindingProperty::NewStructure());
            ASSERT_EQ(sent.wait_for(20s), std::future_status::ready);
            EXPECT_FALSE(sent.get().HasValue());
        }
    }
    Detail::ResetCurlLibraryForTesting(kCurlLibraryName);
    EXPECT_EQ(capture.Count(), 0u);
}

}  // namespace
}  // namespace Vesk
