// TessikDataWriter: sends telemetry events to the analytics collection service. Producers hand it
// events from any thread; it queues clones under a cap on their estimated bytes, and its worker
// thread "TessikWriter" posts them in batches, one JSON array per HTTP request, with retries.
//
// When a batch goes out: at once when more than one batch's worth (batchBytes) is queued, and
// otherwise with whatever is queued at the end of each flush interval and after Flush, so that a
// quiet session still delivers its events. The destructor makes one last, bounded attempt with
// what is still queued. No wait of the worker is unbounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/http/http_client.h"
#include "foundation/system/array.h"
#include "foundation/system/sync_primitives.h"
#include "foundation/telemetry/telemetry_event.h"

namespace Vesk {

class ThreadHandle;

// The longest the destructor waits for its last attempt, unless the settings say otherwise.
inline constexpr uint32_t kTessikShutdownAttemptMs = 5000;

struct TessikDataWriterSettings {
    HttpClientOptions httpOptions;  // the requests' content type is "application/json"
    std::string endpoint;           // URL of the collection service
    std::string application;        // sent as "application" with every event
    uint64_t maxQueuedBytes = 1048576;  // 0: no cap
    uint64_t batchBytes = 1048576;
    double flushIntervalSeconds = 5.0;
    uint64_t attempts = 32;
    double retryDelaySeconds = 1.0;
    int32_t connectTimeoutSeconds = 30;
    int32_t requestTimeoutSeconds = 60;
    uint32_t shutdownAttemptMs = kTessikShutdownAttemptMs;  // the bound of the destructor's last attempt

    TessikDataWriterSettings() { httpOptions.defaultAccept = "application/json"; }
};

class TessikDataWriter : public TelemetryEventWriter {
public:
    // Copies the settings, creates the HTTP client and starts the worker. Throws
    // std::system_error (resource_unavailable_try_again) when the thread cannot be started.
    explicit TessikDataWriter(const TessikDataWriterSettings& settings);
    // Stops and joins the worker (a wait or retry delay in progress ends at once), then posts what
    // is still queued once, waiting at most the settings' shutdownAttemptMs; the rest is dropped.
    ~TessikDataWriter() override;
    TessikDataWriter(const TessikDataWriter&) = delete;
    TessikDataWriter& operator=(const TessikDataWriter&) = delete;

    // Any thread. Queues a clone of the event; drops the oldest events while the queue is over
    // its cap. A disabled writer drops the event.
    void Write(const TelemetryEvent& event) override;
    // Wakes the worker, which then sends what is queued (one batch per pass) without waiting
    // for the interval. Returns an already satisfied future; it does not wait for the send.
    virtual std::future<void> Flush();

    void SetEnabled(bool enable) { enabled.store(enable); }

    // Queued events and their estimated bytes (for diagnostics and tests).
    size_t QueuedCount();
    uint64_t QueuedBytes();

    // The JSON text posted for the events, in order (no white space, every value a string).
    // Exposed so that the body's form can be checked without a server.
    static std::string BuildRequestBody(const TelemetryEvent* events, size_t count, const std::string& application);

private:
    enum class SendOutcome { Done, Stopped };

    static void WorkerEntry(void* writer);
    void RunWorker();
    // Takes up to one batch (at least one event) from the front of the queue.
    void TakeBatch(Array<TelemetryEvent>& batch);
    SendOutcome SendBatch(const std::string& body);
    HttpRequest MakeRequest(const std::string& body, int32_t connectTimeoutSeconds, int32_t timeoutSeconds) const;
    void LogFailure(const HttpResponse& response) const;
    void SendLastBatch();

    const TessikDataWriterSettings settings;
    std::unique_ptr<HttpClient> client;
    std::unique_ptr<ThreadHandle> worker;
    std::atomic<bool> enabled{true};
    std::mutex queueLock;
    std::deque<TelemetryEvent> queue;
    uint64_t queuedBytes = 0;
    std::atomic<bool> stopping{false};
    Semaphore wake{0};
    Semaphore interrupt{0};
};

}  // namespace Vesk
