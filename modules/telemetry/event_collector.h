// The collector path of analytics events: EventCollector queues events and posts them in batches,
// one JSON array per HTTP POST, from its "EventCollector" thread; HttpEventSender is its libcurl
// transport; WriteCollectedEventsJson is the body format of every analytics event.
// TelemetryEventSink is the interface of event destinations; EventCollectorSink feeds a collector;
// TelemetryEventBuilder adds common data and a name prefix and hands each event on.
//
// Every queued event's future is fulfilled: with the send's outcome, or with a failure when the
// collector was not connected or is destroyed before the event could be sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

using CollectorOutcome = MaybeType<Failure, void>;
using CollectorFuture = std::future<CollectorOutcome>;
using EventStringMap = std::unordered_map<std::string, std::string>;
using CollectorLogFunction = std::function<void(const std::string& text)>;

struct EventCollectorConfig {
    bool useSenderThread = true;
    std::string hostName;
    std::string applicationName;
    uint64_t maxQueuedEvents = 300;
    uint64_t flushIntervalSeconds = 5;
    int32_t connectTimeoutMs = 30000;
    int32_t requestTimeoutMs = 5000;
    // How long the sender thread waits between two flush checks (one second).
    int64_t tickMilliseconds = 1000;
    // Events waiting at most; a further event fails at once (the queue is fed by the local API).
    uint64_t queueLimit = 10000;
};

struct CollectedEvent {
    std::string name;
    BindingProperty data;
    uint64_t timestampMs = 0;
};

// The transport of a collector.
class EventSender {
public:
    virtual ~EventSender() = default;
    virtual bool Init(int32_t connectTimeoutMs) = 0;
    virtual void Shutdown() = 0;
    virtual bool IsReady() = 0;
    virtual bool Send(const std::vector<CollectedEvent>& batch, const std::string& hostName,
                      const std::string& applicationName) = 0;
    virtual void OnEventQueued(const std::string& hostName, const std::string& applicationName,
                               const std::string& eventName)
    {
        (void)hostName;
        (void)applicationName;
        (void)eventName;
    }
};

struct HttpEventSenderConfig {
    std::string url;
    // Certificates (PEM) added to the trust store of every TLS context, besides the library's
    // default trust. Peer and host-name verification stay on.
    std::string trustedCertificatesPem;
};

// Creates the libcurl sender for a collector.
std::unique_ptr<EventSender> CreateHttpEventSender(const HttpEventSenderConfig& config, int32_t connectTimeoutMs,
                                                   int32_t requestTimeoutMs);

class EventCollector {
public:
    explicit EventCollector(EventCollectorConfig config, CollectorLogFunction log = {});
    // Stops the thread, sends what is queued once (when connected) and fails what is left.
    ~EventCollector();
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    // With the HTTP sender of the config.
    bool Start(const HttpEventSenderConfig& senderConfig);
    // With a given sender (tests and other transports).
    bool Start(std::unique_ptr<EventSender> sender);

    // Any thread.
    CollectorFuture Queue(const std::string& eventName, const BindingProperty& data);
    size_t QueuedCount();
    bool IsConnected() const { return !notConnected.load(); }

    // A flush check as the thread makes it each tick; forced sends whatever is queued.
    void Flush(bool forced);
    // The wall clock in milliseconds since 1970 (tests replace it).
    void SetClockForTesting(std::function<uint64_t()> wallMs) { clock = std::move(wallMs); }

private:
    void Run();
    void Log(const std::string& text) const;
    uint64_t NowMs() const;

    EventCollectorConfig config;
    CollectorLogFunction log;
    std::function<uint64_t()> clock;
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> notConnected{false};
    std::atomic<bool> stopRequested{false};
    std::condition_variable wake;
    uint64_t lastSendMs = 0;
    std::vector<CollectedEvent> queue;
    std::vector<std::promise<CollectorOutcome>> pending;
    std::unique_ptr<EventSender> sender;
    std::mutex sendMutex;  // one send at a time (the thread's tick and a forced flush)
};

// The JSON body of a batch: an array of flat objects, every value a string, no white space.
std::string WriteCollectedEventsJson(const std::vector<CollectedEvent>& batch, const std::string& applicationName);
void EscapeJsonText(const std::string& text, std::string& out);
// "key=value" pairs joined by "&", without keys holding "common.".
std::string EventDataToLogText(const EventStringMap& data);

class TelemetryEventSink {
public:
    virtual ~TelemetryEventSink() = default;
    virtual CollectorFuture SendCollectorEvent(const std::string& eventName, const EventStringMap& data) = 0;
    virtual void SendDataApiEvent(const std::string& eventName, const EventStringMap& data) = 0;
};

class EventCollectorSink final : public TelemetryEventSink {
public:
    // The collector may be null (no collector path): events then fail at once.
    explicit EventCollectorSink(EventCollector* collector) : collector(collector) {}
    CollectorFuture SendCollectorEvent(const std::string& eventName, const EventStringMap& data) override;
    void SendDataApiEvent(const std::string& eventName, const EventStringMap& data) override;

private:
    EventCollector* collector;
};

class TelemetryEventBuilder final : public TelemetryEventSink {
public:
    TelemetryEventBuilder(TelemetryEventSink* inner, std::string collectorNamePrefix, std::string dataApiNamePrefix,
                          std::string commonDataGroup);
    void SetCommonData(const std::string& key, const std::string& value);
    CollectorFuture SendCollectorEvent(const std::string& eventName, const EventStringMap& data) override;
    void SendDataApiEvent(const std::string& eventName, const EventStringMap& data) override;
    std::map<std::string, std::string> CommonData();

private:
    EventStringMap Merge(const std::string& eventName, const EventStringMap& data);

    TelemetryEventSink* inner;
    std::string collectorNamePrefix;
    std::string dataApiNamePrefix;
    std::string commonDataGroup;
    std::map<std::string, std::string> commonData;
    std::mutex mutex;
};

}  // namespace Vesk
