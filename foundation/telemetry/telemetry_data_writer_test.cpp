#include "foundation/telemetry/telemetry_data_writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_message.h"
#include "test-support/loopback_server.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;
using Testing::WaitFor;

// A fake collection service on 127.0.0.1: records every request and answers with the next
// scripted status (then the default), optionally only after a delay.
class FakeCollector {
public:
    struct Request {
        std::string head;  // request line and header lines, as received
        std::string body;
    };

    FakeCollector() : server([this](Testing::Connection& connection) { Serve(connection); }) {}
    ~FakeCollector()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        changed.notify_all();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server.Port()) + "/collect"; }
    void Script(std::deque<int> statuses, int fallback = 200)
    {
        std::lock_guard<std::mutex> guard(lock);
        scripted = std::move(statuses);
        defaultStatus = fallback;
    }
    // Answers are held back this long (or until the collector is destroyed).
    void SetDelay(std::chrono::milliseconds value)
    {
        std::lock_guard<std::mutex> guard(lock);
        delay = value;
    }
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests.size();
    }

private:
    void Serve(Testing::Connection& connection)
    {
        std::optional<std::string> head = connection.ReadUntil("\r\n\r\n");
        if (!head)
            return;
        size_t length = 0;
        const size_t at = head->find("Content-Length: ");
        if (at != std::string::npos)
            length = std::stoul(head->substr(at + 16));
        std::optional<std::string> body = connection.ReadExactly(length);
        if (!body)
            return;
        int status;
        std::chrono::milliseconds wait;
        {
            std::unique_lock<std::mutex> guard(lock);
            requests.push_back(Request{*head, *body});
            status = defaultStatus;
            if (!scripted.empty()) {
                status = scripted.front();
                scripted.pop_front();
            }
            wait = delay;
            changed.wait_for(guard, wait, [this] { return released; });
        }
        const std::string answer = "{\"status\":" + std::to_string(status) + "}";
        connection.Write("HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
                         std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Request> requests;
    std::deque<int> scripted;
    int defaultStatus = 200;
    std::chrono::milliseconds delay{0};
    bool released = false;
    Testing::LoopbackServer server;  // last: stopped before the state its handlers use
};

// Collects the lines the writer logs.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t level, uint64_t categories, const char* format, va_list args)
    {
        char text[2048];
        vsnprintf(text, sizeof(text), format, args);
        std::lock_guard<std::mutex> guard(Lock());
        if (level == kLogLevelAlways && categories == kLogCategoryDbg)
            Lines().push_back(text);
    }
};

TelemetryEvent MakeEvent(const char* name, uint64_t timestamp, int64_t number)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["n"].SetSigned(number);  // size 1 + 8
    return TelemetryEvent(timestamp, std::make_unique<BindingTelemetryPayload>(std::move(value)), AString(name));
}

class TessikDataWriterTest : public ::testing::Test {
protected:
    TessikDataWriterSettings Settings()
    {
        TessikDataWriterSettings settings;
        settings.endpoint = collector.Url();
        settings.application = "app";
        settings.batchBytes = 1000000;
        settings.flushIntervalSeconds = 600;  // only Flush or a full batch sends, unless a test says otherwise
        settings.retryDelaySeconds = 0.01;
        settings.attempts = 3;
        settings.connectTimeoutSeconds = 5;
        settings.requestTimeoutSeconds = 5;
        return settings;
    }

    LogCapture log;
    FakeCollector collector;
};

TEST(TessikDataWriterBodyTest, EveryFieldIsAJsonString)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["text"].SetString("say \"hi\"\n");
    value["ratio"].SetFloat(0.5);
    value["delta"].SetSigned(3);
    value["count"].SetUnsigned(18446744073709551615ull);
    value["flag"].SetBool(false);
    value["blob"].SetBlob(BindingProperty::Blob{1});
    value["nested"]["x"].SetSigned(1);
    BindingProperty scalar;
    scalar.SetSigned(5);

    TelemetryEvent events[3];
    events[0] = TelemetryEvent(1700000000123, std::make_unique<BindingTelemetryPayload>(value), AString("a.b"));
    events[1] = TelemetryEvent(7, std::make_unique<BindingTelemetryPayload>(scalar), AString("scalar"));
    events[2].name.Assign("no.payload");
    EXPECT_EQ(TessikDataWriter::BuildRequestBody(events, 3, "client"),
              "[{\"messageType\":\"a.b\",\"timestamp\":\"1700000000123\",\"application\":\"client\","
              "\"count\":\"18446744073709551615\",\"delta\":\"3\",\"flag\":\"false\",\"ratio\":\"0.500000\","
              "\"text\":\"say \\\"hi\\\"\\n\"},"
              "{\"messageType\":\"scalar\",\"timestamp\":\"7\",\"application\":\"client\"},"
              "{\"messageType\":\"no.payload\",\"timestamp\":\"0\",\"application\":\"client\"}]");
    EXPECT_EQ(TessikDataWriter::BuildRequestBody(events, 0, "client"), "[]");
}

TEST(TessikDataWriterSettingsTest, Defaults)
{
    const TessikDataWriterSettings settings;
    EXPECT_EQ(settings.httpOptions.defaultAccept, "application/json");
    EXPECT_TRUE(settings.endpoint.empty());
    EXPECT_TRUE(settings.application.empty());
    EXPECT_EQ(settings.maxQueuedBytes, 1048576u);
    EXPECT_EQ(settings.batchBytes, 1048576u);
    EXPECT_EQ(settings.flushIntervalSeconds, 5.0);
    EXPECT_EQ(settings.attempts, 32u);
    EXPECT_EQ(settings.retryDelaySeconds, 1.0);
    EXPECT_EQ(settings.connectTimeoutSeconds, 30);
    EXPECT_EQ(settings.requestTimeoutSeconds, 60);
}

TEST_F(TessikDataWriterTest, FullBatchIsPostedAtOnceWithTheExactRequest)
{
    TessikDataWriterSettings settings = Settings();
    settings.batchBytes = 20;  // three events of 9 bytes exceed it
    TessikDataWriter writer(settings);
    writer.Write(MakeEvent("ev.one", 1, 1));
    writer.Write(MakeEvent("ev.two", 2, -2));
    EXPECT_EQ(writer.QueuedBytes(), 18u);
    writer.Write(MakeEvent("ev.three", 3, 3));
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));

    const FakeCollector::Request request = collector.Requests()[0];
    EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST /collect HTTP/1.1");
    EXPECT_NE(request.head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(request.head.find("\r\ncontent-type: application/json\r\n"), std::string::npos);
    // The batch takes events until their sizes reach the batch bytes: 9 + 9 + 9 >= 20.
    EXPECT_EQ(request.body,
              "[{\"messageType\":\"ev.one\",\"timestamp\":\"1\",\"application\":\"app\",\"n\":\"1\"},"
              "{\"messageType\":\"ev.two\",\"timestamp\":\"2\",\"application\":\"app\",\"n\":\"-2\"},"
              "{\"messageType\":\"ev.three\",\"timestamp\":\"3\",\"application\":\"app\",\"n\":\"3\"}]");
    EXPECT_TRUE(WaitFor([&] { return writer.QueuedCount() == 0; }));
    EXPECT_TRUE(log.Get().empty());
}

TEST_F(TessikDataWriterTest, EventLargerThanABatchGoesOnItsOwn)
{
    TessikDataWriterSettings settings = Settings();
    settings.batchBytes = 20;
    TessikDataWriter writer(settings);
    BindingProperty big = BindingProperty::NewStructure();
    big["text"].SetString(std::string(100, 'x'));
    writer.Write(TelemetryEvent(5, std::make_unique<BindingTelemetryPayload>(big), AString("big")));
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));
    EXPECT_NE(collector.Requests()[0].body.find(std::string(100, 'x')), std::string::npos);
}

TEST_F(TessikDataWriterTest, SmallBatchesGoOutOnFlushAndOnTheInterval)
{
    {
        TessikDataWriter writer(Settings());
        writer.Write(MakeEvent("flushed", 1, 1));
        std::future<void> flushed = writer.Flush();
        EXPECT_EQ(flushed.wait_for(0s), std::future_status::ready);
        ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));
        EXPECT_NE(collector.Requests()[0].body.find("\"flushed\""), std::string::npos);
    }
    TessikDataWriterSettings settings = Settings();
    settings.flushIntervalSeconds = 0.05;
    TessikDataWriter writer(settings);
    writer.Write(MakeEvent("timed", 1, 1));
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 2; }));
    EXPECT_NE(collector.Requests()[1].body.find("\"timed\""), std::string::npos);
}

TEST_F(TessikDataWriterTest, RejectionsAreRetriedThenDropped)
{
    struct Row {
        const char* name;
        std::deque<int> statuses;
        size_t requests;     // for the first batch
        size_t loggedLines;  // "Tessik Write Error" lines
    };
    const Row rows[] = {
        {"500 then 200", {500}, 2, 1},
        {"500 until the attempts are used", {500, 500, 500}, 3, 3},
        {"413 ends at once", {413}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCollector service;
        LogCapture rowLog;
        service.Script(row.statuses);
        TessikDataWriterSettings settings = Settings();
        settings.endpoint = service.Url();
        TessikDataWriter writer(settings);
        writer.Write(MakeEvent("first", 1, 1));
        writer.Flush();
        ASSERT_TRUE(WaitFor([&] { return service.Count() == row.requests; }));
        ASSERT_TRUE(WaitFor([&] { return rowLog.Get().size() == row.loggedLines; }));
        // The next batch holds only the new event: the first one is gone either way.
        writer.Write(MakeEvent("second", 2, 2));
        writer.Flush();
        ASSERT_TRUE(WaitFor([&] { return service.Count() == row.requests + 1; }));
        const std::vector<FakeCollector::Request> requests = service.Requests();
        for (size_t i = 0; i < row.requests; ++i)
            EXPECT_EQ(requests[i].body, requests[0].body);
        EXPECT_EQ(requests.back().body.find("\"first\""), std::string::npos);
        EXPECT_NE(requests.back().body.find("\"second\""), std::string::npos);
        const int status = row.statuses.front();
        EXPECT_EQ(rowLog.Get()[0], "Tessik Write Error [HTTP " + std::to_string(status) +
                                       "] Curl Error code = 0, errorString = '' body = '{\"status\":" +
                                       std::to_string(status) + "}'");
    }
}

TEST_F(TessikDataWriterTest, SlowResponseEndsTheAttemptsForItsBatch)
{
    collector.SetDelay(3000ms);
    TessikDataWriterSettings settings = Settings();
    settings.requestTimeoutSeconds = 1;
    TessikDataWriter writer(settings);
    writer.Write(MakeEvent("slow", 1, 1));
    writer.Flush();
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 1; }));
    EXPECT_NE(log.Get()[0].find("Curl Error code = 28"), std::string::npos) << log.Get()[0];
    EXPECT_EQ(collector.Count(), 1u);  // no retry
}

TEST_F(TessikDataWriterTest, OverdueResponseIsCancelledNotAwaited)
{
    // Without time-outs the client would wait for ever; the writer's own poll limit (here 0
    // polls) gives up, cancels the request and drops the batch.
    collector.SetDelay(60000ms);
    TessikDataWriterSettings settings = Settings();
    settings.connectTimeoutSeconds = 0;
    settings.requestTimeoutSeconds = 0;
    TessikDataWriter writer(settings);
    writer.Write(MakeEvent("overdue", 1, 1));
    writer.Flush();
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 1; }));
    EXPECT_EQ(log.Get()[0], "Tessik Write Error [HTTP 0] Curl Error code = 0, errorString = 'Cancelled' body = ''");
    EXPECT_LE(collector.Count(), 1u);
    EXPECT_EQ(writer.QueuedCount(), 0u);
}

TEST_F(TessikDataWriterTest, QueueCapDropsTheOldestEvents)
{
    struct Row {
        uint64_t cap;
        size_t expectedCount;
    };
    for (const Row row : {Row{20, 3}, Row{0, 10}}) {
        SCOPED_TRACE(row.cap);
        TessikDataWriterSettings settings = Settings();
        settings.endpoint = "http://127.0.0.1:9/unused";
        settings.maxQueuedBytes = row.cap;
        TessikDataWriter writer(settings);
        for (int i = 0; i < 10; ++i)
            writer.Write(MakeEvent("e", static_cast<uint64_t>(i), i));
        // With a cap of 20: 18 bytes queued are not over it, 27 are, so the queue is trimmed
        // to two events before each new one is added.
        EXPECT_EQ(writer.QueuedCount(), row.expectedCount);
        EXPECT_EQ(writer.QueuedBytes(), 9 * row.expectedCount);
        writer.SetEnabled(false);
        writer.Write(MakeEvent("dropped", 99, 99));
        EXPECT_EQ(writer.QueuedCount(), row.expectedCount);
    }
}

TEST_F(TessikDataWriterTest, DestructionSendsWhatIsQueuedOnce)
{
    {
        TessikDataWriter writer(Settings());
        writer.Write(MakeEvent("queued.at.exit", 1, 1));
    }
    ASSERT_EQ(collector.Count(), 1u);
    EXPECT_NE(collector.Requests()[0].body.find("\"queued.at.exit\""), std::string::npos);
}

TEST_F(TessikDataWriterTest, DestructionDuringARetryDelayDoesNotWait)
{
    collector.Script({}, 500);
    TessikDataWriterSettings settings = Settings();
    settings.retryDelaySeconds = 60;
    settings.attempts = 5;
    auto writer = std::make_unique<TessikDataWriter>(settings);
    writer->Write(MakeEvent("failing", 1, 1));
    writer->Flush();
    ASSERT_TRUE(WaitFor([&] { return log.Get().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    writer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(collector.Count(), 1u);
}

TEST_F(TessikDataWriterTest, DestructionWithARequestInFlightIsBounded)
{
    collector.SetDelay(60000ms);
    TessikDataWriterSettings settings = Settings();
    settings.shutdownAttemptMs = 500;
    auto writer = std::make_unique<TessikDataWriter>(settings);
    writer->Write(MakeEvent("in.flight", 1, 1));
    writer->Flush();
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 1; }));
    writer->Write(MakeEvent("left.over", 2, 2));
    const auto start = std::chrono::steady_clock::now();
    writer.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The worker leaves its request at once; the last attempt waits its bound, then gives up.
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 500ms + 2s);
    ASSERT_TRUE(WaitFor([&] { return collector.Count() == 2; }));
    EXPECT_NE(collector.Requests()[1].body.find("\"left.over\""), std::string::npos);
}

}  // namespace
}  // namespace Vesk
